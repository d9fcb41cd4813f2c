/*
 * Joins connection threads and drops their entries, either waiting for all of them or taking only
 * those marked finished.
 */
#include "connectionthreads.h"

namespace receiver {

void ConnectionThreads::Join() {
  for (Entry& entry : m_entries) {
    if (entry.thread.joinable())
      entry.thread.join();
  }
  m_entries.clear();
}

void ConnectionThreads::JoinFinished() {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // Set as the thread's last step, so the join waits only for its exit.
    if (it->finished.load(std::memory_order_acquire)) {
      it->thread.join();
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace receiver
