#include "startup.h"

#include "debugout.h"
#include "platform.h"

namespace startup {
namespace {
std::string addinFolder;
std::string logFolder;

// The log of the run before is kept beside the new one, so that a failure's log outlives the
// retry: the current log is ended first (its close line), then renamed, replacing the one kept
// before. Only a regular file is renamed.
void KeepPreviousLog(const std::string& path, const std::string& previous) {
  DIZAdi::OpenLogFile(nullptr);
  platform::U16String from;
  platform::U16String to;
  Utf8ToUtf16(path.c_str(), &from, nullptr);
  Utf8ToUtf16(previous.c_str(), &to, nullptr);
  platform::RenameRegularFile(from.c_str(), to.c_str());
}
}  // namespace

void Initialize(const U16* addin, const U16* log) {
  Utf16ToUtf8(addin, &addinFolder, nullptr);
  Utf16ToUtf8(log, &logFolder, nullptr);
  // Only the platform's own separator counts: on Windows "D:/logs/" becomes "D:/logs/\".
  if (!logFolder.empty() && logFolder.back() != platform::kPathSeparator) {
    logFolder += platform::kPathSeparator;
  }
  std::string path = logFolder + "dizadi.log";
  KeepPreviousLog(path, logFolder + "dizadi.1.log");
  DIZAdi::OpenLogFile(path.c_str());
  DIZAdi::Printf2DB(2, "Addin folder is \"%s\"", addinFolder.c_str());
  DIZAdi::Printf2DB(2, "RaZuzozEderad version %s", RZ_VERSION);
}

const std::string& AddinFolder() {
  return addinFolder;
}
const std::string& LogFolder() {
  return logFolder;
}

}  // namespace startup
