/*
 * Runs a program with posix_spawn and follows it by polling. Start launches the child with its
 * output sent to files, Wait collects its end, and Signal and the destructor act only on a child
 * not yet collected. They share pid_ and exited_, where a positive pid_ means that a child was
 * started. WaitForText polls a file in the same rhythm, so a test can wait for output before it
 * goes on.
 */
#include "support/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace rztest {

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie is left behind.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile) {
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  // Filled only once words is complete, because a growing vector would move the strings and leave
  // these pointers dangling.
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Takes program as a path without searching PATH, and returns the error number instead of
  // setting errno.
  const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    pid_ = -1;
  return error == 0;
}

bool ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0)
    return false;
  if (exited_)
    return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the pid may be given to another process, so this flag stops later signals and
      // waits.
      exited_ = true;
      if (WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status))
        termSignal_ = WTERMSIG(status);
      return true;
    }
    // Checked after the poll, so a timeout of 0 still looks once.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_)
    ::kill(pid_, signal);
}

bool WaitForText(const std::filesystem::path& file, const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A file that does not exist yet reads as empty, so waiting may start before it is created.
  while (ReadFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace rztest
