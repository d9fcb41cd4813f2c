// A program run as a child process, its output kept in files, for tests that drive executables.
// POSIX only.
#ifndef RZ_TESTS_SUPPORT_CHILDPROCESS_H
#define RZ_TESTS_SUPPORT_CHILDPROCESS_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rztest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child that is still running.
  ~ChildProcess();

  // Starts `program` with `arguments`; stdout and stderr go to the two files.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile);
  // Waits for the end; false when it is still running after `timeoutMs`.
  bool Wait(int timeoutMs);
  void Signal(int signal);

  bool Exited() const { return exited_; }
  // The exit code, or -1 when the child ended by a signal.
  int ExitCode() const { return exitCode_; }
  int TermSignal() const { return termSignal_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
};

// Waits until `file` contains `text`; false after `timeoutMs`.
bool WaitForText(const std::filesystem::path& file, const std::string& text, int timeoutMs);

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_CHILDPROCESS_H
