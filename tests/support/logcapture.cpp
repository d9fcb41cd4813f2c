/*
 * Stores the texts that the debug output hook delivers in a process-wide, mutex-guarded vector.
 * Construction empties it and installs the hook; destruction removes the hook and empties it
 * again. The queries work on a copy made by Texts, so the mutex is not held while they search it.
 */
#include "support/logcapture.h"

#include <algorithm>
#include <mutex>

#include "platform.h"

namespace rztest {
namespace {

// The hook is a plain function, so what it captures lives here.
std::mutex capturedMutex;
std::vector<DebuggerText> captured;

void Capture(const char* text, bool wide) {
  std::lock_guard<std::mutex> lock(capturedMutex);
  captured.push_back(DebuggerText{text, wide});
}

}  // namespace

DebuggerCapture::DebuggerCapture() {
  Clear();
  platform::testing::SetDebugOutputHook(&Capture);
}

DebuggerCapture::~DebuggerCapture() {
  platform::testing::SetDebugOutputHook(nullptr);
  Clear();
}

std::vector<DebuggerText> DebuggerCapture::Texts() const {
  std::lock_guard<std::mutex> lock(capturedMutex);
  return captured;
}

std::vector<std::string> DebuggerCapture::WideTexts() const {
  std::vector<std::string> texts;
  for (const DebuggerText& text : Texts()) {
    if (text.wide)
      texts.push_back(text.text);
  }
  return texts;
}

std::vector<std::string> DebuggerCapture::Lines() const {
  std::vector<std::string> lines = WideTexts();
  // Takes off a single '\n', so "a\n\n" becomes "a\n", and a text without a line end stays as it
  // is.
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\n')
      line.pop_back();
  }
  return lines;
}

std::vector<std::string> DebuggerCapture::Matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    // A line shorter than prefix compares unequal rather than throwing, and an empty prefix
    // matches every line.
    if (line.compare(0, prefix.size(), prefix) == 0)
      out.push_back(line);
  }
  return out;
}

bool DebuggerCapture::Contains(const std::string& line) const {
  std::vector<std::string> lines = Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool DebuggerCapture::AnyTextHolds(const std::string& part) const {
  for (const DebuggerText& text : Texts()) {
    if (text.text.find(part) != std::string::npos)
      return true;
  }
  return false;
}

void DebuggerCapture::Clear() {
  std::lock_guard<std::mutex> lock(capturedMutex);
  captured.clear();
}

}  // namespace rztest
