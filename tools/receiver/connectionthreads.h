// The threads that serve the receiver's connections, one per connection, so that no connection
// waits for another, and no more than a limit at once, so that no number of connections makes
// the receiver run threads without end. A thread that has finished is joined when the next one
// starts, and Join waits for all of them.
//
// Threads: Start and Join from one thread (the receiver's listener, then its Stop).
#ifndef RECEIVER_CONNECTIONTHREADS_H
#define RECEIVER_CONNECTIONTHREADS_H

#include <atomic>
#include <cstddef>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

namespace receiver {

class ConnectionThreads {
 public:
  explicit ConnectionThreads(std::size_t limit) : m_limit(limit) {}
  ~ConnectionThreads() { Join(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs task (a callable, which may own what it works on) on a thread of its own; false, and
  // task destroyed unrun, when the limit's threads run or the system has no thread to give.
  template <typename Task>
  bool Start(Task task) {
    JoinFinished();
    if (m_entries.size() >= m_limit)
      return false;
    m_entries.emplace_back();
    Entry& entry = m_entries.back();
    try {
      entry.thread = std::thread([&entry, run = std::move(task)]() mutable {
        run();
        entry.finished.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      m_entries.pop_back();
      return false;
    }
    return true;
  }
  // Waits for every thread started.
  void Join();

 private:
  struct Entry {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  void JoinFinished();

  const std::size_t m_limit;
  std::list<Entry> m_entries;  // a list: each thread holds on to its own entry
};

}  // namespace receiver

#endif  // RECEIVER_CONNECTIONTHREADS_H
