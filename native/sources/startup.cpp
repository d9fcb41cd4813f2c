/*
 * Keeps the two start-up folders as process-wide UTF-8 strings and opens the log file in the
 * second one.
 */
#include "startup.h"

#include "debugout.h"
#include "platform.h"

namespace startup {
namespace {
std::string addinFolder;
std::string logFolder;
}  // namespace

void Initialize(const U16* addin, const U16* log) {
  // A null path throws here, as no default is given; an ill-formed one is logged and leaves the
  // folder unchanged.
  Utf16ToUtf8(addin, &addinFolder, nullptr);
  Utf16ToUtf8(log, &logFolder, nullptr);
  // Only the platform's own separator counts: on Windows "D:/logs/" becomes "D:/logs/\".
  if (!logFolder.empty() && logFolder.back() != platform::kPathSeparator) {
    logFolder += platform::kPathSeparator;
  }
  std::string path = logFolder + "dizadi.log";
  DIZAdi::OpenLogFile(path.c_str());
  DIZAdi::Printf2DB(2, "Addin folder is \"%s\"", addinFolder.c_str());
}

const std::string& AddinFolder() {
  return addinFolder;
}
const std::string& LogFolder() {
  return logFolder;
}

}  // namespace startup
