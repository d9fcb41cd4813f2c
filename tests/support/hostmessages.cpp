/*
 * Keeps the callback's texts in one mutex-guarded vector: Record appends a copy of each text as it
 * arrives, and readers get a copy of the whole vector, so a test can walk it while further
 * messages come in.
 */
#include "support/hostmessages.h"

#include <mutex>

#include "support/hosttext.h"

namespace rztest {
namespace {
std::mutex recordedMutex;
std::vector<std::u16string> recorded;
}  // namespace

void HostMessages::Record(const RaZuzozEderad_U16* text) {
  std::lock_guard<std::mutex> lock(recordedMutex);
  recorded.emplace_back(reinterpret_cast<const char16_t*>(text));
}

std::vector<std::u16string> HostMessages::Texts() {
  std::lock_guard<std::mutex> lock(recordedMutex);
  return recorded;
}

std::vector<std::string> HostMessages::Lines() {
  std::vector<std::string> lines;
  for (const std::u16string& text : Texts())
    lines.push_back(Utf8(text));
  return lines;
}

void HostMessages::Clear() {
  std::lock_guard<std::mutex> lock(recordedMutex);
  recorded.clear();
}

}  // namespace rztest
