// Keeps an open exchange alive. The receiver ends an exchange whose sender has been silent for
// its idle limit, yet a host may rightly be silent for minutes between two requests (it builds
// geometry); so while no request is on the connection, a heartbeat frame goes out every
// interval, and the receiver can tell a busy host from a gone one.
//
// Threads: Start and Stop on the exchange's thread; the heartbeats go out on a thread of their
// own. Every use of the connection by the exchange happens inside a Quiet, so a heartbeat never
// falls inside a request or between a request and its reply. The socket must stay open (and
// must not be moved) from Start to Stop.
#ifndef KV2020_SYNCDATA_HEARTBEAT_H
#define KV2020_SYNCDATA_HEARTBEAT_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include "wire/socket.h"

namespace syncdata {

class Heartbeat {
 public:
  Heartbeat() = default;
  ~Heartbeat() { Stop(); }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  // Sends a heartbeat on socket whenever intervalMs have passed since the connection was last
  // used; each send may take sendLimitMs. A failed send ends the heartbeats and is reported to
  // the next Quiet.
  void Start(rzwire::Socket& socket, int intervalMs, int sendLimitMs);
  // Ends the heartbeats and waits for their thread; idempotent. May be called inside a Quiet.
  void Stop();

  // The connection belongs to the exchange while a Quiet lives (waiting for a heartbeat that
  // is on its way to finish); the next heartbeat is due an interval after the Quiet ends. A
  // Quiet that ends before Completed (by a failure, or an exception that the host's callback
  // threw) leaves the heartbeats off: a frame may be half written.
  class Quiet {
   public:
    explicit Quiet(Heartbeat& heartbeat);
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    // The failure of a heartbeat sent before; the connection is then unusable.
    const rzwire::IoResult& Failure() const { return m_failure; }
    // The request's reply has come: the connection is between two frames again.
    void Completed() { m_completed = true; }

   private:
    Heartbeat& m_heartbeat;
    rzwire::IoResult m_failure;
    bool m_completed = false;
  };

 private:
  void Run(rzwire::Socket& socket, int intervalMs, int sendLimitMs);

  std::thread m_thread;
  std::mutex m_mutex;  // everything below
  std::condition_variable m_changed;
  bool m_stop = false;
  bool m_sending = false;  // a heartbeat is on the connection
  bool m_quiet = false;    // the exchange has the connection
  rzwire::Clock::time_point m_lastUse;
  rzwire::IoResult m_failure;
};

}  // namespace syncdata

#endif  // KV2020_SYNCDATA_HEARTBEAT_H
