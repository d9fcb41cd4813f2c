#include "debugout.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "texttools.h"

namespace DIZAdi {
namespace {

// The file and the lock that keeps a message and its LF together. The lock covers only file
// access: nothing that can log or raise a failure runs under it, so the nested logging of a
// failed conversion and the flush before a failure's throw never wait for it.
std::mutex logMutex;
std::FILE* logFile = nullptr;
std::atomic<CDebugOut*> debugSink{nullptr};

// A start or close line; the date may raise the assertion failure.
std::string DatedLine(const char* format) {
  return StringFormat(format, GetDateTimeString().c_str());
}

bool LogIsOpen() {
  std::lock_guard<std::mutex> lock(logMutex);
  return logFile != nullptr;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void WriteToFile(const std::string& message) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logFile == nullptr)
    return;
  bool ok = platform::WriteFile(logFile, message.data(), message.size()) == message.size();
  ok = platform::WriteFile(logFile, "\n", 1) == 1 && ok;
  if (!ok)
    platform::OutputDebugStringA("Printf2DB - Error when writting to log\n");
  std::fflush(logFile);
}

[[noreturn]] void ThrowLocated(const char* format, const char* file, int line) {
  FlushLog();
  char buffer[1000];
  std::snprintf(buffer, sizeof buffer, format, file, line);
  throw std::runtime_error(buffer);
}

}  // namespace

void OpenLogFile(const char* path) {
  if (LogIsOpen()) {
    // Made before the file is touched: when the date fails, the current file stays open.
    std::string closeLine = DatedLine("Log file closed at %s\n");
    std::lock_guard<std::mutex> lock(logMutex);
    if (logFile != nullptr) {
      if (platform::WriteFile(logFile, closeLine.data(), closeLine.size()) != closeLine.size())
        platform::OutputDebugStringA("Printf2DB - Error when writting to log\n");
      std::fclose(logFile);
      logFile = nullptr;
    }
  }
  if (path == nullptr)
    return;
  platform::U16String widePath;
  Utf8ToUtf16(path, &widePath, nullptr);
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFileForWriting(widePath.c_str()));
  if (file == nullptr && errno != 0) {
    char text[512];
    platform::ErrorText(errno, text, sizeof text);
    platform::OutputDebugStringA(text);
  }
  if (file != nullptr) {
    // Until the start line is written the file is ours alone, and closed again if the date fails.
    std::string startLine = DatedLine("Log file start at %s\n");
    if (platform::WriteFile(file.get(), startLine.data(), startLine.size()) != startLine.size())
      platform::OutputDebugStringA("Printf2DB - Error when writting to log\n");
    std::lock_guard<std::mutex> lock(logMutex);
    logFile = file.release();
  } else {
    Printf2DB(1, "OpenLogFile - Can't open \"%s\"", path);
  }
}

void Printf2DB(int /*level: carried, never consulted*/, const char* format, ...) {
  try {
    std::va_list arguments;
    va_start(arguments, format);
    std::string message;
    try {
      message = vStringFormat(format, arguments);
    } catch (...) {
      va_end(arguments);
      throw;
    }
    va_end(arguments);
    WriteToFile(message);
    if (CDebugOut* sink = debugSink.load())
      sink->OutputText(message.c_str());
    platform::U16String wide = Utf8ToUtf16(message.c_str());
    wide += platform::U16('\n');
    platform::OutputDebugStringW(wide.c_str());
  } catch (...) {
    platform::OutputDebugStringA("Printf2DB - Catch an exception\n");
  }
}

void FlushLog() {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logFile != nullptr)
    std::fflush(logFile);
}

void SetDebugSink(CDebugOut* sink) {
  debugSink.store(sink);
}
CDebugOut* GetDebugSink() {
  return debugSink.load();
}

void ThrowPointerNull(const char* file, int line) {
  ThrowLocated("Pointer NULL at \"%s:%d\"", file, line);
}
void ThrowAssertionFailed(const char* file, int line) {
  ThrowLocated("Assertion failed at \"%s:%d\"", file, line);
}

}  // namespace DIZAdi
