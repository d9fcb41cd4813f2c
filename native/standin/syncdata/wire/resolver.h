// Name resolution within a time limit. The system's resolver cannot be interrupted or given a
// time limit portably, so each lookup runs on a worker thread of its own; the caller waits for
// its answer until its deadline or its cancel, and a lookup it stops waiting for finishes on
// its own and releases what it found.
#ifndef RZWIRE_RESOLVER_H
#define RZWIRE_RESOLVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "wire/socket.h"

struct addrinfo;

namespace rzwire {

enum class ResolveStatus { kOk, kNotFound, kTimeout, kCancelled, kError };

// The addresses of one lookup, released with the last holder.
class ResolvedAddresses {
 public:
  virtual ~ResolvedAddresses() = default;
  virtual const addrinfo* First() const = 0;
};

struct ResolveResult {
  ResolveStatus status = ResolveStatus::kOk;
  std::uint32_t code = 0;  // the resolver's result or the system's error number
  std::shared_ptr<const ResolvedAddresses> addresses;
};

// Resolves host for a TCP connection to port before deadline. cancelled (may be empty) is
// asked every few tens of milliseconds while the lookup runs; true gives up waiting. While 8
// lookups that their callers gave up on still run, a new one is refused at once (kTimeout), so
// that a resolver that never answers cannot gather threads without end.
ResolveResult Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                      const std::function<bool()>& cancelled);

// Called by every lookup before it asks the system, on the lookup's worker: lets tests make a
// slow resolver. Null removes it.
using ResolveHook = void (*)(const char* host);
void SetResolveHook(ResolveHook hook);

}  // namespace rzwire

#endif  // RZWIRE_RESOLVER_H
