// The library's debugger output, captured: every message it logs reaches the debugger twice, as
// a wide text (the message with its line end) and as a narrow one, and tests read either.
#ifndef RZ_TESTS_SUPPORT_LOGCAPTURE_H
#define RZ_TESTS_SUPPORT_LOGCAPTURE_H

#include <string>
#include <vector>

namespace rztest {

// One text that reached the debugger output: the wide form arrives converted to UTF-8.
struct DebuggerText {
  std::string text;
  bool wide;
};

// Captures the debugger output from construction to destruction. The output hook is one for the
// process, so one capture lives at a time; the texts may come from any thread.
class DebuggerCapture {
 public:
  DebuggerCapture();
  ~DebuggerCapture();
  DebuggerCapture(const DebuggerCapture&) = delete;
  DebuggerCapture& operator=(const DebuggerCapture&) = delete;

  // Every text, wide and narrow, in the order they came.
  std::vector<DebuggerText> Texts() const;
  // The wide texts as they came, each one message with its line end.
  std::vector<std::string> WideTexts() const;
  // The messages: the wide texts without their line end.
  std::vector<std::string> Lines() const;
  // The messages that start with prefix.
  std::vector<std::string> Matching(const std::string& prefix) const;
  bool Contains(const std::string& line) const;
  // True when some text, wide or narrow, holds part.
  bool AnyTextHolds(const std::string& part) const;
  void Clear();
};

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_LOGCAPTURE_H
