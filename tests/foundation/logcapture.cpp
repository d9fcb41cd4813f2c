/*
 * Records what the logging code sends out and supplies the helpers that tests compare it with.
 * Debugger text arrives through a platform hook in one process-wide list, while sink messages go
 * to a list inside the recording object; each list has its own mutex. The fixture resets the
 * process-wide log state around a test and installs its sink in between. Readers get copies, so
 * they can inspect them while more text arrives.
 */
#include "logcapture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

namespace foundation {
namespace {

// The hook is a plain function, so what it captures lives here.
std::mutex capturedMutex;
std::vector<DebuggerText> captured;

void Capture(const char* text, bool wide) {
  std::lock_guard<std::mutex> lock(capturedMutex);
  captured.push_back(DebuggerText{text, wide});
}

}  // namespace

const char* const kDatePattern =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

// Clears first, so texts from an earlier capture are gone before the hook starts adding new ones.
// The list and the hook are shared by the whole process, so captures must not overlap.
DebuggerCapture::DebuggerCapture() {
  Clear();
  platform::testing::SetDebugOutputHook(&Capture);
}

// Unhooks before clearing; in the other order a text could arrive in between and stay behind.
DebuggerCapture::~DebuggerCapture() {
  platform::testing::SetDebugOutputHook(nullptr);
  Clear();
}

std::vector<DebuggerText> DebuggerCapture::Texts() const {
  std::lock_guard<std::mutex> lock(capturedMutex);
  return captured;
}

void DebuggerCapture::Clear() {
  std::lock_guard<std::mutex> lock(capturedMutex);
  captured.clear();
}

void RecordingSink::OutputText(const char* text) {
  std::lock_guard<std::mutex> lock(mutex);
  messages.emplace_back(text);
}

std::vector<std::string> RecordingSink::Messages() const {
  std::lock_guard<std::mutex> lock(mutex);
  return messages;
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  messages.clear();
}

TempFolder::TempFolder() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate = base / ("rz-foundation-" + std::to_string(random()));
    // False means that the folder already existed, so another random number is tried and a folder
    // made by someone else is not adopted.
    if (std::filesystem::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TempFolder::Text() const {
  return path.u8string();
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Moves past the LF: "a\n\n" gives "a" and "", then start equals the size and the loop ends.
    start = end + 1;
  }
  return lines;
}

U16String Units(std::initializer_list<std::uint16_t> units) {
  U16String out;
  for (std::uint16_t unit : units)
    out += static_cast<U16>(unit);
  return out;
}

U16String W(const char16_t* text) {
  U16String out;
  for (; *text != 0; ++text)
    out += static_cast<U16>(*text);
  return out;
}

void LogTest::SetUp() {
  ResetLogState();
  DIZAdi::SetDebugSink(&sink);
}

void LogTest::TearDown() {
  ResetLogState();
}

void LogTest::ResetLogState() {
  DIZAdi::OpenLogFile(nullptr);
  DIZAdi::SetDebugSink(nullptr);
  platform::testing::LimitFileWrites(SIZE_MAX);
}

std::string LogTest::LogPath(const char* name) const {
  return (temp.Path() / name).u8string();
}

}  // namespace foundation
