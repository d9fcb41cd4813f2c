// The least rate a transfer must keep: over any window of the given length, at least
// bytesPerSecond × window bytes arrive. Only the time spent waiting for the sender counts (the
// time the reader spends on what arrived is its own), so a transfer is timed on a clock that
// runs only while a read waits. A transfer shorter than the window must arrive within it.
//
// Threads: one reader at a time.
#ifndef RECEIVER_MINIMUMRATE_H
#define RECEIVER_MINIMUMRATE_H

#include <chrono>
#include <cstdint>
#include <deque>

namespace receiver {

class MinimumRate {
 public:
  using Clock = std::chrono::steady_clock;

  MinimumRate(std::uint64_t bytesPerSecond, std::chrono::milliseconds window);

  // The latest time at which a read that starts at now may still bring its first byte.
  Clock::time_point Deadline(Clock::time_point now) const;
  // A read waited so long, and got so many bytes.
  void Add(Clock::duration waited, std::uint64_t got);

 private:
  struct Mark {
    Clock::duration at;   // on the waiting clock
    std::uint64_t bytes;  // received by then
  };

  const std::uint64_t m_windowBytes;
  const Clock::duration m_window;
  Clock::duration m_waited{0};
  std::uint64_t m_bytes = 0;
  // The marks the window may still start from, oldest first; marks closer together than a
  // small part of the window are merged, which only ever counts bytes a little earlier.
  std::deque<Mark> m_marks;
};

}  // namespace receiver

#endif  // RECEIVER_MINIMUMRATE_H
