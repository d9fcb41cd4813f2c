// The memory the receiver's exchanges may take together: what each one decodes (a scene's nodes
// and materials, a query's list) is claimed before it is decoded, and a claim that would pass
// the budget is refused, so that neither one large scene of small nodes nor many scenes at once
// can take the machine's memory.
#ifndef RECEIVER_MEMORYBUDGET_H
#define RECEIVER_MEMORYBUDGET_H

#include <atomic>
#include <cstdint>
#include <string>

namespace receiver {

class MemoryBudget {
 public:
  // bytes 0: no budget.
  explicit MemoryBudget(std::uint64_t bytes) : m_bytes(bytes) {}
  std::uint64_t Bytes() const { return m_bytes; }

  // What one exchange holds of the budget, given back when it goes.
  class Claim {
   public:
    explicit Claim(MemoryBudget& budget) : m_budget(budget) {}
    ~Claim() { Hold(0); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Makes the claim bytes, more or fewer than before; false, and the claim as it was, when
    // more would pass the budget.
    bool Hold(std::uint64_t bytes);
    std::uint64_t Held() const { return m_held; }

   private:
    MemoryBudget& m_budget;
    std::uint64_t m_held = 0;
  };

 private:
  const std::uint64_t m_bytes;
  std::atomic<std::uint64_t> m_claimed{0};
};

// A quarter of the machine's memory, or of the address space the process may take when that
// is less.
std::uint64_t DefaultMemoryBudget();

// The answer to a request whose decoded state would pass the budget; what: "the scene", "the
// GUID query".
std::string OverBudgetText(const std::string& what, std::uint64_t budget);

}  // namespace receiver

#endif  // RECEIVER_MEMORYBUDGET_H
