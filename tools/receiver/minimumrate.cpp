#include "minimumrate.h"

namespace receiver {

namespace {

// Marks closer together than window / kMarksPerWindow are merged: the marks a window holds stay
// few however the bytes come.
constexpr int kMarksPerWindow = 64;

}  // namespace

MinimumRate::MinimumRate(std::uint64_t bytesPerSecond, std::chrono::milliseconds window)
    : m_windowBytes(bytesPerSecond * static_cast<std::uint64_t>(window.count()) / 1000), m_window(window) {
  m_marks.push_back(Mark{Clock::duration(0), 0});
}

MinimumRate::Clock::time_point MinimumRate::Deadline(Clock::time_point now) const {
  if (m_windowBytes == 0)
    return Clock::time_point::max();
  // With nothing more, the window that starts at the first mark past what the window must hold
  // is the first that fails.
  for (const Mark& mark : m_marks) {
    if (mark.bytes + m_windowBytes > m_bytes)
      return now + (mark.at + m_window - m_waited);
  }
  return now;  // not reached: the last mark holds every byte
}

void MinimumRate::Add(Clock::duration waited, std::uint64_t got) {
  m_waited += waited;
  m_bytes += got;
  if (got == 0)
    return;
  if (m_waited - m_marks.back().at < m_window / kMarksPerWindow)
    m_marks.back().bytes = m_bytes;
  else
    m_marks.push_back(Mark{m_waited, m_bytes});
  // Marks that no window can fail from any more.
  while (m_marks.size() > 1 && m_marks.front().bytes + m_windowBytes <= m_bytes)
    m_marks.pop_front();
}

}  // namespace receiver
