// The stand-in receiver: listens for senders, serves one exchange per document at a time
// (exchanges of different documents side by side) and keeps what it was sent under its data
// folder (store.h). The executable is a thin main over ReceiverMain; tests run a Receiver
// in-process on an address of their own.
//
// Threads: Start runs a listening thread, which only accepts; each connection is served on a
// thread of its own, of a bounded number. A connection for a document whose exchange runs gets
// a busy answer there; one for a document whose exchange only writes its glTF waits for it.
// Every public call may come from any thread.
#ifndef RECEIVER_RECEIVER_H
#define RECEIVER_RECEIVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store.h"

namespace receiver {

// Ways to misbehave on purpose, for tests.
enum class Fault {
  kNone,
  kRefuse,        // answer the begin with an error reply
  kStall,         // accept, read, never answer
  kDropMidScene,  // close the connection once the scene has begun
  kGarbage,       // answer the begin with bytes that are no frame
  kBusy,          // answer the begin with busy
  kStallScene,    // serve the exchange but never answer the scene
};

bool ParseFault(const std::string& text, Fault& fault);
const char* FaultName(Fault fault);

struct ReceiverOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 4768;  // 0: any free port (see Receiver::Port)
  std::string dataFolder;     // made when missing
  // The shared secret every begin must hold (listentoken.h); required, and read from the token
  // file by the command line, when address is not a loopback one. Empty: none asked for.
  std::string token;
  Fault fault = Fault::kNone;
  // How long an exchange waits while its sender sends nothing (heartbeats count) before it ends
  // the exchange, applying nothing more of it.
  int idleTimeoutMs = 10000;
  // How long a new connection may take, from its accept, to send its whole first frame.
  int beginTimeoutMs = 5000;
  // Connections that may wait for their first frame at once; for one more, the one that has
  // waited longest, of the address with most of them waiting, is closed.
  std::size_t maxWaitingConnections = 512;
  // Exchanges (each of its own document) that may run at once. For one more, the exchange that
  // has waited longest for its next request gives way (with an error); when none waits for one,
  // the new one is answered busy.
  std::size_t maxExchanges = 64;
  // The largest scene taken, in bytes; 0: any that the disk has room for. A larger one is
  // refused (error 5) with a text that names this limit.
  std::uint64_t maxSceneBytes = 0;
  // The memory that the exchanges' decoded scenes and lists may take together, in bytes
  // (memorybudget.h); 0: a quarter of the machine's memory. A scene or a list that would pass
  // it is refused (error 5) with a text that names it.
  std::uint64_t memoryBudget = 0;
  // A scene that has begun must come at this least rate, in bytes a second, over any
  // sceneRateWindowMs of it (a shorter scene: within that time); a slower one is ended with an
  // error. 0: no least rate.
  std::uint64_t sceneMinRate = 64 * 1024;
  int sceneRateWindowMs = 10000;
  // One line per exchange; printed to stdout when not set. Called on the exchange's thread,
  // one call at a time.
  std::function<void(const std::string& line)> log;
  // Called once the glTF of an exchange's commit is written (after the exchange's last answer,
  // documentfolder.h), with the document as stored and its folder (absolute, UTF-8), on the
  // exchange's thread, one call at a time (exchanges of other documents go on meanwhile). The
  // document is the receiver's own, not a copy: read it during the call only.
  std::function<void(const StoredDocument& document, const std::string& folder)> stored;
  // Whether exchanges may compress their frames when the sender offers it (it does so only
  // over links other than loopback); --compression off answers every offer with none.
  bool compression = true;
  // --view HOST:PORT: where the executable serves its live view page (view/viewserver.h); empty: no view.
  std::string view;
  // --view-host NAME: names besides the view's own address under which it may be reached.
  std::vector<std::string> viewHosts;
};

class Receiver {
 public:
  explicit Receiver(ReceiverOptions options);
  ~Receiver();  // stops
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Binds, listens and starts serving; false with problem when the address cannot be had.
  bool Start(std::string& problem);
  // Ends the running exchanges (without an answer) and stops listening. Idempotent.
  void Stop();
  std::uint16_t Port() const;

  void SetFault(Fault fault);
  // A copy of what is stored of the document (loaded from its folder when not in memory yet;
  // while an exchange has changes of the document that it has not committed or dropped yet, or
  // writes the glTF of its commit, this waits for them); false when nothing is stored.
  bool GetDocument(std::uint64_t documentId, StoredDocument& document) const;
  // The document's folder and texture folder (absolute, UTF-8); they exist once an exchange of
  // the document has begun.
  std::string DocumentFolder(std::uint64_t documentId) const;
  std::string TextureFolder(std::uint64_t documentId) const;
  std::string DocumentFile(std::uint64_t documentId) const;
  // Exchanges served to their end or failure, busy answers excluded.
  std::uint32_t ExchangeCount() const;
  // Waits until no connection is open (no exchange runs or writes its glTF, no connection waits
  // for its first frame); false when one still is after timeoutMs.
  bool WaitIdle(int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Reads "--listen ADDRESS --data DIR [--port N] [--fault NAME] [--idle-timeout SECONDS]
// [--max-scene-mb N] [--min-scene-rate KIB] [--compression on|off] [--view HOST:PORT]
// [--view-host NAME]...".
bool ParseArguments(int argc, const char* const* argv, ReceiverOptions& options, std::string& problem);
// The executable: parses, starts, serves until SIGINT/SIGTERM. Returns the exit code.
int ReceiverMain(int argc, const char* const* argv);

}  // namespace receiver

#endif  // RECEIVER_RECEIVER_H
