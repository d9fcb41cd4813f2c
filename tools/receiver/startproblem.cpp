/*
 * Turns start-up failures into sentences a user can act on, naming the option to change.
 * CheckDataFolder makes the folder and tries a real write in it, while ListenProblem words a
 * socket failure that has already happened. Both pass system error codes through Reason, so the
 * text fits inside a sentence. Nothing is shared between calls except errno, which the write check
 * clears and reads itself.
 */
#include "startproblem.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace receiver {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// The socket errors are WSAGetLastError's.
constexpr std::uint32_t kAddressInUse = 10048;
constexpr std::uint32_t kAddressNotAvailable = 10049;
constexpr std::uint32_t kAccessDenied = 10013;
int ProcessId() {
  return _getpid();
}
#else
// Here the socket errors are errno values, so the same three names serve the switch in
// ListenProblem on either platform.
constexpr std::uint32_t kAddressInUse = EADDRINUSE;
constexpr std::uint32_t kAddressNotAvailable = EADDRNOTAVAIL;
constexpr std::uint32_t kAccessDenied = EACCES;
int ProcessId() {
  return static_cast<int>(::getpid());
}
#endif

// The system's text, as part of a sentence: "Read-only file system" becomes "read-only file system".
std::string Reason(const std::error_code& error) {
  std::string text = error.message();
  if (!text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  // Trailing full stops and line ends go, because the callers append an option name in brackets.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

bool CheckDataFolder(const std::string& folder, std::string& problem) {
  std::error_code error;
  const fs::path path = fs::u8path(folder);
  fs::create_directories(path, error);
  // A path that exists as a plain file is turned into an error here, so it is refused before the
  // write is tried.
  if (!error && !fs::is_directory(path, error) && !error)
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    problem = "cannot make the data folder " + folder + ": " + Reason(error) + " (--data)";
    return false;
  }
  // The process id keeps two receivers that start on one folder from using the same probe file.
  const fs::path probe = path / (".receiver-write-check-" + std::to_string(ProcessId()));
  // Cleared so that an errno left by an earlier call is not given as the reason.
  errno = 0;
  std::ofstream file(probe, std::ios::binary | std::ios::trunc);
  file << "receiver";
  // Closing flushes the buffered text, so a full disk may show only here; the stream is tested
  // afterwards.
  file.close();
  const int written = errno;
  if (!file) {
    // EIO stands in when the stream failed but errno stayed 0.
    const std::error_code reason(written != 0 ? written : EIO, std::generic_category());
    fs::remove(probe, error);
    problem = "cannot write in the data folder " + folder + ": " + Reason(reason) +
              " (--data names a folder the receiver can write)";
    return false;
  }
  fs::remove(probe, error);
  return true;
}

std::string ListenProblem(const std::string& address, std::uint16_t port, const std::string& what,
                          std::uint32_t code) {
  // An address with a colon is IPv6 and gets brackets: "::1" and port 8080 give "[::1]:8080".
  const std::string where =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
  const std::string start = "cannot listen at " + where + ": ";
  // Tested before the code, since the code may then be the resolver's number and not a system
  // error.
  if (what.find("does not resolve") != std::string::npos)
    return start + "the address does not resolve (--listen)";
  switch (code) {
    case kAddressInUse:
      return start + "address already in use \xE2\x80\x94 is another receiver running? (--listen, --port)";
    case kAddressNotAvailable:
      return start + "the address is not one of this machine's (--listen)";
    case kAccessDenied:
      return start + "permission denied \xE2\x80\x94 ports below 1024 need privileges (--port)";
    default:
      break;
  }
  // Code 0 has no system error to describe, so the socket layer's own text is used.
  const std::string reason =
      code != 0 ? Reason(std::error_code(static_cast<int>(code), std::system_category())) : what;
  return start + reason + " (--listen, --port)";
}

}  // namespace receiver
