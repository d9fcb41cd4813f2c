// The receiver executable as a user meets it: its help, a bad command line, and the reasons it
// cannot start, each with its message and exit code.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/childprocess.h"
#include "support/files.h"
#include "support/loopbackaddresses.h"
#include "support/sandboxfolder.h"

namespace {

namespace fs = std::filesystem;

// The tests that start a receiver here pass no port, so they share the default one and cannot run
// at the same time on one machine.
constexpr const char* kAddress = rztest::loopback::kReceiverCommandLine;

// The exit code stays at -1 when the program does not start or does not end in time, so a
// comparison with an expected code fails then too.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program arguments...` to its end (10 s at most).
Outcome RunProgram(const rztest::SandboxFolder& sandbox, const std::string& program,
                   const std::vector<std::string>& arguments) {
  // Runs in one sandbox use the same two file names, which is why the contents are read into the
  // outcome before returning.
  const fs::path out = sandbox.Path() / "stdout.txt";
  const fs::path err = sandbox.Path() / "stderr.txt";
  rztest::ChildProcess child;
  Outcome outcome;
  if (!child.Start(program, arguments, out, err) || !child.Wait(10000))
    return outcome;
  outcome.exitCode = child.ExitCode();
  outcome.out = rztest::ReadFile(out);
  outcome.err = rztest::ReadFile(err);
  return outcome;
}

Outcome RunReceiver(const rztest::SandboxFolder& sandbox, const std::vector<std::string>& arguments) {
  return RunProgram(sandbox, RZ_RECEIVER_EXE, arguments);
}

TEST(ReceiverCommandLine, HelpGoesToStandardOutputAndEndsWell) {
  const rztest::SandboxFolder sandbox("rz-receiver-cli");
  for (const char* help : {"--help", "-h"}) {
    const Outcome outcome = RunReceiver(sandbox, {help});
    EXPECT_EQ(outcome.exitCode, 0) << help;
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(outcome.out.rfind("usage: receiver", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("--data DIR"), std::string::npos);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(ReceiverCommandLine, ABadCommandLineSaysWhatIsWrongAndExits64) {
  const rztest::SandboxFolder sandbox("rz-receiver-cli");
  const std::string data = sandbox.Inside("data");
  struct Case {
    std::vector<std::string> arguments;
    const char* firstLine;
  };
  // A known option before the unknown one must not hide it, a last --data has no value left to
  // take, and port 70000 is above 65535, the largest there is.
  const Case cases[] = {
      {{"--bogus"}, "receiver: unknown option --bogus\n"},
      {{"--data", data, "--bogus", "1"}, "receiver: unknown option --bogus\n"},
      {{"--data"}, "receiver: --data needs a value\n"},
      {{"--listen", kAddress}, "receiver: --data is required: the folder for the stored documents\n"},
      {{"--data", data, "--port", "70000"}, "receiver: bad port 70000\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunReceiver(sandbox, c.arguments);
    EXPECT_EQ(outcome.exitCode, 64) << c.firstLine;
    EXPECT_EQ(outcome.err.rfind(c.firstLine, 0), 0u) << outcome.err;
    // The hint is searched for anywhere, because it comes after the line that names the mistake.
    EXPECT_NE(outcome.err.find("(receiver --help shows the options)\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(ReceiverCommandLine, AnAddressInUseIsNamedWithWhatToDo) {
  const rztest::SandboxFolder sandbox("rz-receiver-cli");
  rztest::ChildProcess first;
  const fs::path firstOut = sandbox.Path() / "first.txt";
  ASSERT_TRUE(first.Start(RZ_RECEIVER_EXE, {"--listen", kAddress, "--data", sandbox.Inside("one")}, firstOut,
                          sandbox.Path() / "first-err.txt"));
  // Without this wait the second receiver could take the address first, and the wrong one of the
  // two would fail.
  ASSERT_TRUE(rztest::WaitForText(firstOut, "receiver listening", 10000));

  // The second receiver gets a data folder of its own, so the address is all that the two compete
  // for.
  const Outcome second = RunReceiver(sandbox, {"--listen", kAddress, "--data", sandbox.Inside("two")});
  EXPECT_EQ(second.exitCode, 69);
  // The std::string comes first because two character pointers cannot be added. The escaped bytes
  // are a dash in UTF-8, and the space after them ends the last escape.
  EXPECT_EQ(second.err, std::string("receiver: cannot listen at ") + kAddress +
                            ":4768: address already in use \xE2\x80\x94 is another receiver running? "
                            "(--listen, --port)\n");
  const Outcome unknown =
      RunReceiver(sandbox, {"--listen", std::string(70, 'x'), "--data", sandbox.Inside("two")});
  EXPECT_EQ(unknown.exitCode, 69);
  EXPECT_NE(unknown.err.find(":4768: the address does not resolve (--listen)\n"), std::string::npos)
      << unknown.err;
  EXPECT_EQ(unknown.err.find("error"), std::string::npos) << unknown.err;
  // The first receiver must have outlived both failed starts, and it must end with code 0 when
  // asked to stop.
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.Wait(10000));
  EXPECT_EQ(first.ExitCode(), 0);
}

TEST(ReceiverCommandLine, ADataFolderThatCannotBeWrittenIsRefusedAtStart) {
  const rztest::SandboxFolder sandbox("rz-receiver-cli");
  // A path under a regular file cannot be made, by root either.
  rztest::WriteFile(sandbox.Path() / "plain", "a file");
  const Outcome underFile =
      RunReceiver(sandbox, {"--listen", kAddress, "--data", sandbox.Inside("plain/data")});
  EXPECT_EQ(underFile.exitCode, 73);
  EXPECT_EQ(underFile.err, "receiver: cannot make the data folder " + sandbox.Inside("plain/data") +
                               ": not a directory (--data)\n");

  // A read-only mount of the folder, in a mount namespace of its own: refused by root too.
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "a read-only mount needs root and unshare";
  // Reached only by root with unshare installed. Elsewhere the test is reported as skipped, though
  // the checks above have already run.
  const std::string data = sandbox.Inside("readonly");
  fs::create_directories(data);
  // The folder is first bound onto itself, since the read-only remount needs a mount point of its
  // own. The && chain keeps the receiver from starting on a writable folder if a mount fails, and
  // exec puts the receiver in place of the shell, so the exit code is its own. RZ_RECEIVER_EXE
  // joins the neighbouring text and so has to be a string literal.
  const std::string command = "mount --bind '" + data + "' '" + data + "' && mount -o remount,bind,ro '" +
                              data + "' && exec '" RZ_RECEIVER_EXE "' --listen " + kAddress + " --data '" +
                              data + "'";
  // With -m the mounts exist only in the namespace of this process and are gone when it ends, so
  // the sandbox folder itself stays writable.
  const Outcome readOnly = RunProgram(sandbox, "/usr/bin/unshare", {"-m", "sh", "-c", command});
  // Standard error is printed on a mismatch because a failed mount would show up here, with its
  // own exit code and message.
  EXPECT_EQ(readOnly.exitCode, 73) << readOnly.err;
  EXPECT_EQ(readOnly.err, "receiver: cannot write in the data folder " + data +
                              ": read-only file system (--data names a folder the receiver can write)\n");
  EXPECT_EQ(readOnly.out, "");
}

}  // namespace
