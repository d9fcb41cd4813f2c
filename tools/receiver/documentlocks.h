// One exchange per document at a time: an exchange holds its document's lock from its begin
// to the end of its work, so exchanges of different documents run side by side and a second one
// of the same document is turned away (busy) at once instead of waiting. Only an exchange that
// has answered its end and still writes its glTF (Hold::Finishing) makes the next one of its
// document wait, for a bounded time: that sender goes on at once after the end reply and would
// otherwise be answered busy for work it cannot see. The number of documents held at once has
// a limit, so that senders cannot make the receiver run threads without end.
//
// Threads: every call may come from any thread.
#ifndef RECEIVER_DOCUMENTLOCKS_H
#define RECEIVER_DOCUMENTLOCKS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace receiver {

class DocumentLocks {
 public:
  explicit DocumentLocks(std::size_t limit) : m_limit(limit) {}
  DocumentLocks(const DocumentLocks&) = delete;
  DocumentLocks& operator=(const DocumentLocks&) = delete;

  // A document's lock while it lives, or nothing; the DocumentLocks must outlive it.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool Held() const { return m_owner != nullptr; }
    // The exchange has answered its end and only finishes its own work: the next exchange of
    // the document may wait for the lock instead of being turned away.
    void Finishing() {
      if (m_owner != nullptr)
        m_owner->MarkFinishing(m_id);
    }
    void Release() {
      if (m_owner != nullptr)
        m_owner->Unlock(m_id);
      m_owner = nullptr;
    }

   private:
    friend class DocumentLocks;
    DocumentLocks* m_owner = nullptr;
    std::uint64_t m_id = 0;
  };

  enum class Result {
    kLocked,  // the lock is in hold
    kHeld,    // an exchange of the document runs
    kFull,    // as many documents as the limit allows are held
  };

  // Takes the document's lock into hold. kHeld at once when an exchange of the document runs,
  // and kFull at once when as many exchanges as the limit allows run, unless waitForRoom (one of
  // them was asked to give way): then at the deadline. While the exchange holding the document
  // is still finishing, this waits for it until the deadline.
  Result TryLock(std::uint64_t documentId, Hold& hold, std::chrono::steady_clock::time_point deadline,
                 bool waitForRoom = false) {
    hold.Release();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait_until(lock, deadline, [&] {
      auto held = m_held.find(documentId);
      if (held != m_held.end())
        return !held->second;
      return !waitForRoom || m_held.size() < m_limit;
    });
    if (m_held.count(documentId) != 0)
      return Result::kHeld;
    if (m_held.size() >= m_limit)
      return Result::kFull;
    m_held.emplace(documentId, false);
    hold.m_owner = this;
    hold.m_id = documentId;
    return Result::kLocked;
  }

 private:
  void MarkFinishing(std::uint64_t documentId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held[documentId] = true;
  }
  void Unlock(std::uint64_t documentId) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_held.erase(documentId);
    }
    m_released.notify_all();
  }

  const std::size_t m_limit;
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::map<std::uint64_t, bool> m_held;  // document id: whether its exchange only finishes
};

}  // namespace receiver

#endif  // RECEIVER_DOCUMENTLOCKS_H
