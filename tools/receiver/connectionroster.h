// The receiver's open connections, each with where it stands, so that none can keep a place
// that another sender needs:
// - A new connection waits for its first frame in a list of limited length. When the list is
//   full, the connection that has waited longest, among those of the address that holds the
//   most places, is dropped to make room: a new connection always gets its turn, and one
//   address that keeps many silent connections open gives way before any other address.
// - When as many exchanges run as the receiver serves, the exchange that has waited longest for
//   its next request (heartbeats are no requests) gives way to a new document.
// A connection that must go is told through its halt flag, which its socket waits watch.
//
// Threads: every call may come from any thread.
#ifndef RECEIVER_CONNECTIONROSTER_H
#define RECEIVER_CONNECTIONROSTER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace receiver {

class ConnectionRoster {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Stage {
    kWaiting,          // for its first frame
    kBetweenRequests,  // an exchange waiting for its next request
    kInRequest,        // an exchange at work on a request (or anything else: a busy answer...)
  };

  // One open connection. The connection's own thread reads halt and yielded; the roster sets them.
  struct Entry {
    std::string address;
    Clock::time_point since;  // of its stage
    Stage stage = Stage::kWaiting;
    std::atomic<bool> halt{false};     // its waits end: the receiver stops, or it gives way
    std::atomic<bool> yielded{false};  // it gave way to another document
  };
  using Ticket = std::shared_ptr<Entry>;

  explicit ConnectionRoster(std::size_t maxWaiting) : m_maxWaiting(maxWaiting) {}
  ConnectionRoster(const ConnectionRoster&) = delete;
  ConnectionRoster& operator=(const ConnectionRoster&) = delete;

  // Registers a new connection from address as waiting for its first frame, making room first
  // when the list is full. Its place is kept until Leave.
  Ticket Admit(const std::string& address);
  // The connection's first frame has come, or its time for it is over.
  void Move(const Ticket& ticket, Stage stage);
  void Leave(const Ticket& ticket);
  // Asks the exchange that has waited longest for its next request to give way; false when no
  // exchange waits for one.
  bool MakeRoom();
  // Halts every connection, and every one admitted from now on.
  void HaltAll();
  // Admits connections unhalted again (a receiver started anew).
  void Resume();
  std::size_t Waiting() const;
  // Waits until no connection is open; false when one still is after timeout.
  bool WaitEmpty(std::chrono::milliseconds timeout) const;

 private:
  // The waiting connection to drop for a new one: the oldest of the address with most waiting.
  std::list<Ticket>::iterator Crowded();

  const std::size_t m_maxWaiting;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_left;
  std::list<Ticket> m_open;  // in the order of admission
  std::size_t m_waiting = 0;
  bool m_halting = false;
};

}  // namespace receiver

#endif  // RECEIVER_CONNECTIONROSTER_H
