// The debug log and the two failure primitives.
//
// Every message goes to three places: the log file (dizadi.log, one LF-ended line per message,
// flushed at once), the debug sink (the synchroniser set up last, which hands it to the host)
// and the debugger output. The level (1 errors, 2 information) is carried and never consulted.
//
// Names that log readers match stay exactly as they are, whatever a newer style would prefer:
// the namespaces Hx4Rhino and DIZAdi, the class names (CSynchronizer, CObjectBuilder, CMaterial,
// CSyncProblem, AutoEndExchange), the export names, and every message text passed to Printf2DB
// throughout the library, misspellings included ("writting", "returnd", "objet", "Can write").
//
// Threads: messages may come from any thread; a message and its line end stay together in the
// file. The log file and the debug sink are process-wide.
#ifndef RAZUZOZEDERAD_DEBUGOUT_H
#define RAZUZOZEDERAD_DEBUGOUT_H

namespace DIZAdi {

// Receives every logged message: UTF-8, without its line end.
class CDebugOut {
 public:
  virtual void OutputText(const char* text) = 0;

 protected:
  ~CDebugOut() = default;
};

// Ends the current log file (with its close line), then starts the file at path (UTF-8) when
// path is not null.
void OpenLogFile(const char* path);
// Formats and logs one message. Never throws.
void Printf2DB(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void FlushLog();

void SetDebugSink(CDebugOut* sink);
CDebugOut* GetDebugSink();

// Throw std::runtime_error "Pointer NULL at "file:line"" / "Assertion failed at "file:line"",
// after flushing the log.
[[noreturn]] void ThrowPointerNull(const char* file, int line);
[[noreturn]] void ThrowAssertionFailed(const char* file, int line);

}  // namespace DIZAdi

// The checks every unit uses. __FILE__ is relative to the repository root (the build maps the
// source folder away), so a failure never names the machine that built it.
#define RZ_CHECK_POINTER(pointer)                     \
  do {                                                \
    if ((pointer) == nullptr) {                       \
      ::DIZAdi::ThrowPointerNull(__FILE__, __LINE__); \
    }                                                 \
  } while (false)

#define RZ_ASSERT(condition)                              \
  do {                                                    \
    if (!(condition)) {                                   \
      ::DIZAdi::ThrowAssertionFailed(__FILE__, __LINE__); \
    }                                                     \
  } while (false)

#endif  // RAZUZOZEDERAD_DEBUGOUT_H
