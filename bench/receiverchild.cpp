/*
 * Runs a receiver in a process of its own, so that its peak memory is counted apart from the
 * benchmark's. The parent starts its own executable again with a --receiver= argument, which main
 * must hand to RunReceiverChild, and talks to it over two pipes on the child's standard input and
 * output. The exchange is one line each way at a time: "ready" from the child, "q" from the
 * parent, then a line of figures. The store's folder outlives Finish and goes with the parent's
 * object, so its files can be read until then.
 */
#include "receiverchild.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "documentfolder.h"
#include "receiver.h"
#include "store.h"
#include "processheap.h"
#include "processmemory.h"

extern char** environ;

namespace bench {

namespace {

// The store's files: everything under the folder but the glTF output, which the receiver
// writes from the store and which is no part of it.
std::uint64_t StoredBytes(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  // A folder that is missing or cannot be walked ends the loop quietly with the total so far.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error))
      continue;
    std::string extension = it->path().extension().string();
    if (extension == ".gltf" || extension == ".bin" || extension == ".glb")
      continue;
    total += it->file_size(error);
  }
  return total;
}

// The bytes of the meshes the store holds, as the documents' files name them.
std::uint64_t MeshBytes(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() != receiver::kDocumentFileName)
      continue;
    receiver::StoredDocument document;
    std::string problem;
    // A document that does not load is left out of the sum rather than ending the count.
    if (!receiver::LoadDocument(it->path().string(), document, problem))
      continue;
    for (const auto& entry : document.nodes) {
      if (entry.second.kind == receiver::ObjectKind::kMesh)
        total += entry.second.meshPlace.length;
    }
  }
  return total;
}

void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Reads byte by byte so that nothing after the newline is taken from the pipe and lost to the next
// call. False means the end or an error came first; line then holds the unfinished text.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n')
      return true;
    line += c;
  }
  return false;
}

}  // namespace

ReceiverChild::ReceiverChild(const std::string& address, bool compression) {
  static int serial = 0;
  // The process id keeps parallel runs apart and the serial the children of one run: the second
  // child of process 4321 gets rz-sync-bench-4321-2.
  m_folder = (std::filesystem::temp_directory_path() /
              ("rz-sync-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
                 .string();
  std::filesystem::remove_all(m_folder);
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0)
    Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, down[0], 0);
  posix_spawn_file_actions_adddup2(&actions, up[1], 1);
  // The child drops the parent's ends; holding the write end of its own input, it would never see
  // that pipe end.
  posix_spawn_file_actions_addclose(&actions, down[1]);
  posix_spawn_file_actions_addclose(&actions, up[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string argument = "--receiver=" + m_folder + "," + address + "," + (compression ? "on" : "off");
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0)
    Die("posix_spawn");
  // The parent closes the child's ends as well. With up[1] still open here, a child that died
  // before its first line would leave ReadLine waiting forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(down[0]);
  ::close(up[1]);
  m_pid = pid;
  m_toChild = down[1];
  m_fromChild = up[0];
  std::string line;
  // Blocks until the receiver has started, so a caller can connect as soon as the constructor
  // returns. On a failed start the line holds the child's reason.
  if (!ReadLine(m_fromChild, line) || line != "ready") {
    std::fprintf(stderr, "sync_bench: the receiver did not start: %s\n", line.c_str());
    std::exit(1);
  }
}

// Works once: later calls return a default result, as does a reply that does not parse. The child
// is reaped here, and m_pid = -1 keeps the destructor from signalling a process that is gone.
ReceiverPeak ReceiverChild::Finish() {
  ReceiverPeak peak;
  if (m_pid < 0)
    return peak;
  if (::write(m_toChild, "q\n", 2) != 2)
    Die("write");
  std::string line;
  if (ReadLine(m_fromChild, line)) {
    unsigned long long hwm = 0, stored = 0, meshes = 0;
    if (std::sscanf(line.c_str(), "peak %llu stored %llu meshes %llu", &hwm, &stored, &meshes) == 3) {
      peak.peakBytes = hwm;
      peak.storedBytes = stored;
      peak.meshBytes = meshes;
    }
  }
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
  return peak;
}

ReceiverChild::~ReceiverChild() {
  if (m_pid >= 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  ::close(m_toChild);
  ::close(m_fromChild);
  std::error_code error;
  std::filesystem::remove_all(m_folder, error);
}

int RunReceiverChild(const std::string& argument) {
  receiver::SetUpProcessHeap();
  receiver::ReceiverOptions options;
  std::string folder = argument;
  options.address = kReceiverAddress;
  const std::size_t comma = argument.find(',');
  if (comma != std::string::npos) {
    folder = argument.substr(0, comma);
    const std::size_t second = argument.find(',', comma + 1);
    options.address = argument.substr(comma + 1, second - comma - 1);
    options.compression = second == std::string::npos || argument.substr(second + 1) != "off";
  }
  options.dataFolder = folder;
  // Standard output is the pipe to the parent, so log lines go to standard error, and those with
  // result=ok are dropped.
  options.log = [](const std::string& line) {
    if (line.find("result=ok") == std::string::npos)
      std::fprintf(stderr, "receiver: %s\n", line.c_str());
  };
  receiver::Receiver server(options);
  std::string problem;
  if (!server.Start(problem)) {
    std::printf("failed %s\n", problem.c_str());
    return 1;
  }
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush the parent would wait for this line while
  // the child waits for its "q".
  std::fflush(stdout);
  std::string line;
  ReadLine(0, line);  // the parent's "q", or the end of the pipe
  server.WaitIdle(600000);
  // The files are measured only after the receiver has gone idle and stopped.
  server.Stop();
  std::printf("peak %llu stored %llu meshes %llu\n", static_cast<unsigned long long>(StatusBytes("VmHWM:")),
              static_cast<unsigned long long>(StoredBytes(folder)),
              static_cast<unsigned long long>(MeshBytes(folder)));
  std::fflush(stdout);
  return 0;
}

}  // namespace bench
