/*
 * Implements the recording sink, the UTF-16 helpers and the log fixture. SetUp first returns the
 * process-wide log state to its defaults, then installs the sink, so the messages recorded belong
 * to the running test. TearDown repeats the reset.
 */
#include "logfixture.h"

namespace foundation {

const char* const kDatePattern =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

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

// Runs before the fixture's members are destroyed, so the log has dropped the sink and the file
// while both still exist.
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
