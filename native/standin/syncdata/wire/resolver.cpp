/*
 * Runs each getaddrinfo call on a detached thread and lets the caller wait with a deadline and a
 * cancel test. Caller and worker share one reference-counted lookup, whose mutex settles which
 * came first, the answer or the caller's leaving. A caller that leaves early adds to a global
 * count, which the worker takes off again when it finishes; new lookups are refused while that
 * count is at its limit.
 */
#include "wire/resolver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace rzwire {

namespace {

std::atomic<ResolveHook> resolveHook{nullptr};
std::atomic<int> abandoned{0};
// Lookups that may still run on after their callers left; each holds one thread.
constexpr int kMaxAbandonedLookups = 8;
// How often a waiting caller asks whether it is cancelled.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);

// One lookup, shared by the caller and the worker; the last of the two releases it.
class Lookup : public ResolvedAddresses {
 public:
  ~Lookup() override {
    if (m_found != nullptr)
      freeaddrinfo(m_found);
  }
  const addrinfo* First() const override { return m_found; }

  void Run(const std::string& host, const std::string& service) {
    if (ResolveHook hook = resolveHook.load())
      hook(host.c_str());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    std::uint32_t code = static_cast<std::uint32_t>(rc);
#if !defined(_WIN32)
    // The detail is in errno here, which must be read before another call on this thread can
    // change it.
    if (rc == EAI_SYSTEM)
      code = static_cast<std::uint32_t>(errno);
#endif
    std::lock_guard<std::mutex> lock(m_mutex);
    m_found = rc == 0 ? found : nullptr;
    m_rc = rc;
    m_code = code;
    m_finished = true;
    // Wait marks its leaving under the same mutex, so each count it adds is taken off exactly
    // once.
    if (m_abandoned)
      abandoned.fetch_sub(1);
    m_done.notify_all();
  }

  // Waits for the answer; false when the deadline or the cancel came first, and then the
  // lookup is left to finish alone.
  bool Wait(Clock::time_point deadline, const std::function<bool()>& cancelled, ResolveResult& result) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_finished) {
        result.status = m_rc == 0 ? ResolveStatus::kOk : ResolveStatus::kNotFound;
        result.code = m_code;
        return true;
      }
      Clock::time_point now = Clock::now();
      if (now >= deadline) {
        result.status = ResolveStatus::kTimeout;
        break;
      }
      // The callback runs unlocked, so a slow one does not keep the worker from storing its
      // answer.
      lock.unlock();
      bool stop = cancelled && cancelled();
      lock.lock();
      // An answer that arrived during the callback wins over the cancel.
      if (stop && !m_finished) {
        result.status = ResolveStatus::kCancelled;
        break;
      }
      // Wakes at the answer, at the deadline or 20 ms after now, whichever comes first, to ask
      // about the cancel again.
      Clock::time_point until = std::min(deadline, now + kCancelSlice);
      m_done.wait_until(lock, until, [this] { return m_finished; });
    }
    m_abandoned = true;
    abandoned.fetch_add(1);
    return false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  bool m_abandoned = false;
  int m_rc = 0;
  std::uint32_t m_code = 0;
  addrinfo* m_found = nullptr;
};

}  // namespace

void SetResolveHook(ResolveHook hook) {
  resolveHook.store(hook);
}

ResolveResult Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                      const std::function<bool()>& cancelled) {
  ResolveResult result;
  if (abandoned.load() >= kMaxAbandonedLookups) {
    result.status = ResolveStatus::kTimeout;
    return result;
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    // The lambda holds its own copies of host and the shared pointer, since the worker may outlive
    // this call.
    std::thread([lookup, host, service = std::to_string(port)] { lookup->Run(host, service); }).detach();
  } catch (const std::system_error& failure) {
    result.status = ResolveStatus::kError;
    result.code = static_cast<std::uint32_t>(failure.code().value());
    return result;
  }
  // Wait also returns true for a failed lookup; addresses then stays null.
  if (lookup->Wait(deadline, cancelled, result) && result.status == ResolveStatus::kOk)
    result.addresses = lookup;
  return result;
}

}  // namespace rzwire
