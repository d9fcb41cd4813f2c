/*
 * Turns Ctrl-C into a flag the run can poll, and shows the progress of its steps. The interrupt
 * handler shares nothing with the display but the error stream's terminal; it only sets the flag.
 * The display's public calls take one mutex and leave the work to the helpers ending in Locked,
 * which expect it to be held. Beginning a step closes the one before, so Finish is needed only
 * after the last. A terminal gets a bar redrawn in place, other streams get lines at a step's
 * start and end.
 */
#include "console.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace hostsim {

namespace {

// Nothing here sets it back, so a cancel request holds until the process ends.
std::atomic<bool> cancelRequested{false};
// With a lock inside, a signal arriving while the interrupted thread held it would wait for
// itself.
static_assert(std::atomic<bool>::is_always_lock_free, "the Ctrl-C handler needs a lock-free flag");

// An array rather than a pointer, so that sizeof gives its length; the handlers subtract 1 for the
// closing zero.
const char kCancelNotice[] = "\nhostsim: cancel requested (Ctrl-C again to quit at once)\n";

#if defined(_WIN32)
// Windows calls this on a thread of its own. FALSE passes other events on to the next handler,
// while TRUE keeps the default one from ending the process.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    return FALSE;
  // exchange returns the old value: false on the first Ctrl-C, true on the second. 130 is the
  // shell convention of 128 plus SIGINT's number 2.
  if (cancelRequested.exchange(true))
    ::ExitProcess(130);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kCancelNotice, sizeof kCancelNotice - 1, &written, nullptr);
  return TRUE;
}
#else
// A signal can interrupt code that holds a stdio or heap lock, so only async-signal-safe calls
// such as write and _exit may be used here.
extern "C" void OnInterrupt(int) {
  if (cancelRequested.exchange(true))
    ::_exit(130);
  const ssize_t written = ::write(STDERR_FILENO, kCancelNotice, sizeof kCancelNotice - 1);
  (void)written;
}
#endif

}  // namespace

void InstallCancelHandler() {
#if defined(_WIN32)
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls that can be restarted carry on instead of failing with EINTR, so the
  // request is noticed where CancelRequested is asked.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
#endif
}

bool CancelRequested() {
  return cancelRequested.load();
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return ::_isatty(::_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

void PrepareConsole() {
#if defined(_WIN32)
  ::SetConsoleOutputCP(CP_UTF8);
  // The bar is redrawn with VT sequences, which the console interprets only when asked to.
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode fails for a stream redirected to a file or pipe, which is then left alone.
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode))
      ::SetConsoleMode(handle, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
  }
#endif
}

ProgressDisplay::ProgressDisplay(std::FILE* stream, bool terminal, bool quiet, bool showStepNames)
    : stream_(stream), terminal_(terminal), showStepNames_(showStepNames), quiet_(quiet) {}

std::string ProgressDisplay::Label(const std::string& step) {
  static const struct {
    const char* step;
    const char* label;
  } kLabels[] = {{"HxNativeConnect", "Connecting"},
                 {"HxNativeSelect", "Selecting"},
                 {"HxNativeConvert", "Converting"},
                 {"HxNativeCreateGeometry", "Creating geometry"},
                 {"HxNativeSend", "Sending"}};
  for (const auto& entry : kLabels) {
    if (step == entry.step)
      return entry.label;
  }
  return step;
}

void ProgressDisplay::BeginStep(const std::string& name, int positions) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (quiet_)
    return;
  // This must precede the assignments below, since it still prints the old step's name, count and
  // time.
  EndStepLocked();
  active_ = true;
  step_ = name;
  positions_ = positions;
  position_ = -1;
  // Neither -1 (nothing done yet) nor a real position, so the new step counts as not drawn.
  drawnPosition_ = -2;
  started_ = std::chrono::steady_clock::now();
  if (terminal_) {
    DrawLocked(true);
  } else if (!showStepNames_) {
    std::fprintf(stream_, "step %s\n", Label(name).c_str());
  } else if (positions > 0) {
    std::fprintf(stream_, "step %s (%s, %d positions)\n", name.c_str(), Label(name).c_str(), positions);
  } else {
    std::fprintf(stream_, "step %s (%s)\n", name.c_str(), Label(name).c_str());
  }
  std::fflush(stream_);
}

void ProgressDisplay::Update(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (quiet_ || !active_)
    return;
  // Positions count from 0 and only move forward; a late, lower one is ignored. The value is kept
  // off a terminal too, for the "done" line.
  if (position > position_)
    position_ = position;
  if (terminal_)
    DrawLocked(false);
}

void ProgressDisplay::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!quiet_)
    EndStepLocked();
}

void ProgressDisplay::Message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_ && active_)
    std::fputs("\r\033[K", stream_);
  std::fprintf(stream_, "%s\n", text.c_str());
  // Forced, because the time limits in DrawLocked could otherwise leave the bar erased.
  if (terminal_ && active_)
    DrawLocked(true);
  std::fflush(stream_);
}

// Calling Finish from BeginStep instead would lock the non-recursive mutex twice. Without an
// active step nothing happens, so ending twice does no harm.
void ProgressDisplay::EndStepLocked() {
  if (!active_)
    return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (terminal_) {
    // The finished bar stays on screen, followed by the time the step took.
    finished_ = positions_ <= 0;
    DrawLocked(true);
    finished_ = false;
    std::fprintf(stream_, "  %.1f s\n", seconds);
  } else {
    const std::string shown = showStepNames_ ? step_ : Label(step_);
    if (positions_ > 0) {
      std::fprintf(stream_, "done %s %d/%d %.1f s\n", shown.c_str(), position_ + 1, positions_, seconds);
    } else {
      std::fprintf(stream_, "done %s %.1f s\n", shown.c_str(), seconds);
    }
  }
  std::fflush(stream_);
  active_ = false;
}

void ProgressDisplay::DrawLocked(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // An unchanged position is redrawn at most every 200 ms, a changed one every 50 ms. A skipped
  // position is not lost: the next draw, or the forced one at the step's end, shows it.
  if (!force && position_ == drawnPosition_ && now - drawn_ < std::chrono::milliseconds(200))
    return;
  if (!force && now - drawn_ < std::chrono::milliseconds(50))
    return;
  drawn_ = now;
  drawnPosition_ = position_;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  if (positions_ > 0) {
    // Multiplying first keeps the fraction: position 2 of 8 gives 3 * 30 / 8 = 11 cells. A
    // position past the end still fills only the 30 cells.
    const int done = position_ < 0 ? 0 : (position_ + 1) * kWidth / positions_;
    for (int i = 0; i < kWidth; ++i)
      bar[i] = i < done ? '#' : '.';
  } else {
    // A step without positions shows that it is alive: a block that runs along the bar.
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count() / 100;
    // One cell per 100 ms: after 3.4 s, tick 34 lights cell 34 % 30 = 4.
    for (int i = 0; i < kWidth; ++i)
      bar[i] = (finished_ || i == ticks % kWidth) ? '#' : '.';
  }
  bar[kWidth] = 0;
  std::fprintf(stream_, "\r\033[K%-18s [%s]", Label(step_).c_str(), bar);
  if (positions_ > 0)
    std::fprintf(stream_, " %d/%d", position_ < 0 ? 0 : position_ + 1, positions_);
  std::fflush(stream_);
}

}  // namespace hostsim
