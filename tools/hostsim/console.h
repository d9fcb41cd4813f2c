// The terminal side of a run: progress per step, Ctrl-C as the cancel request.
#ifndef HOSTSIM_CONSOLE_H
#define HOSTSIM_CONSOLE_H

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace hostsim {

// Installs the Ctrl-C handler (SIGINT, or the console control handler on Windows). The first
// Ctrl-C asks to cancel; a second one ends the process at once with 130.
void InstallCancelHandler();
bool CancelRequested();

// True when `stream` is a terminal.
bool IsTerminal(std::FILE* stream);

// Sets the console up for UTF-8 output (Windows); nothing elsewhere.
void PrepareConsole();

// Shows the library's progress steps on `stream`: a bar redrawn in place on a terminal, plain
// lines otherwise ("step <label>", then "done <label> ..." when the next one starts; with the
// step names shown, "step <name> (<label>)" and "done <name> ..."). Update may be called from
// another thread than the others.
class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* stream, bool terminal, bool quiet, bool showStepNames = false);
  void BeginStep(const std::string& name, int positions);
  void Update(int position);
  // Ends the current step's line.
  void Finish();
  // Prints a line of its own, without breaking the bar.
  void Message(const std::string& text);

  // A readable label for a step name of the library.
  static std::string Label(const std::string& step);

 private:
  void EndStepLocked();
  void DrawLocked(bool force);

  std::mutex mutex_;
  std::FILE* stream_;
  bool terminal_;
  bool showStepNames_;
  bool quiet_;
  bool active_ = false;
  std::string step_;
  int positions_ = 0;
  int position_ = -1;
  int drawnPosition_ = -2;
  bool finished_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace hostsim

#endif  // HOSTSIM_CONSOLE_H
