/*
 * Counts the bytes that all claims on one budget hold together in one atomic total, without a
 * lock. A claim adds or returns only the difference from what it held before.
 */
#include "memorybudget.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace receiver {

bool MemoryBudget::Claim::Hold(std::uint64_t bytes) {
  // Giving back is never refused, which the destructor's Hold(0) relies on.
  if (bytes <= m_held) {
    m_budget.m_claimed.fetch_sub(m_held - bytes);
    m_held = bytes;
    return true;
  }
  const std::uint64_t more = bytes - m_held;
  std::uint64_t claimed = m_budget.m_claimed.load();
  // A failed exchange reloads claimed, so the test runs again on the newest total.
  do {
    // The subtraction cannot wrap: with a budget of 100 and 70 claimed, 31 more is refused.
    if (m_budget.m_bytes != 0 && (claimed > m_budget.m_bytes || more > m_budget.m_bytes - claimed))
      return false;
  } while (!m_budget.m_claimed.compare_exchange_weak(claimed, claimed + more));
  m_held = bytes;
  return true;
}

std::uint64_t DefaultMemoryBudget() {
  std::uint64_t memory = 0;
#if defined(_WIN32)
  MEMORYSTATUSEX status;
  // The call fails unless the size is set first.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status))
    memory = std::min<std::uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0)
    memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    memory = memory == 0 ? limit.rlim_cur : std::min<std::uint64_t>(memory, limit.rlim_cur);
#endif
  // A machine that tells nothing: 1 GB.
  return memory != 0 ? memory / 4 : std::uint64_t{1} << 30;
}

// Megabytes are rounded up: 1500000 bytes show as 2 MB.
std::string OverBudgetText(const std::string& what, std::uint64_t budget) {
  return "receiver: " + what + " would pass the receiver's memory budget of " +
         std::to_string(budget / 1000000 + (budget % 1000000 != 0 ? 1 : 0)) + " MB (--memory-mb)";
}

}  // namespace receiver
