// One exchange per document at a time: an exchange holds its document's lock from its begin
// to its end, so exchanges of different documents run side by side and a second one of the
// same document is turned away (busy) at once instead of waiting. The number of documents held
// at once has a limit, so that senders cannot make the receiver run threads without end.
//
// Threads: every call may come from any thread.
#ifndef RECEIVER_DOCUMENTLOCKS_H
#define RECEIVER_DOCUMENTLOCKS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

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

  // Takes the document's lock into hold; false when an exchange of it runs, or as many
  // exchanges as the limit allows.
  bool TryLock(std::uint64_t documentId, Hold& hold) {
    hold.Release();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held.size() >= m_limit || !m_held.insert(documentId).second)
      return false;
    hold.m_owner = this;
    hold.m_id = documentId;
    return true;
  }

 private:
  void Unlock(std::uint64_t documentId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.erase(documentId);
  }

  const std::size_t m_limit;
  std::mutex m_mutex;
  std::set<std::uint64_t> m_held;
};

}  // namespace receiver

#endif  // RECEIVER_DOCUMENTLOCKS_H
