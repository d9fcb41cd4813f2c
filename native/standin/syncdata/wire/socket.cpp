/*
 * Opens, accepts and uses TCP connections through POSIX sockets or Winsock, turning the system's
 * error codes into the statuses of ConnectResult and IoResult. The two platform blocks supply the
 * same few helpers and constants, so the code after them is mostly shared. Connect resolves a name
 * and tries its addresses in turn; Listen binds a port, from which Accept makes further sockets.
 * Sending and receiving try the system call first, and wait in Socket::Wait only when it would
 * block. The waits are cut into slices, so that deadlines, stop flags and cancellation are looked
 * at between them.
 */
#include "wire/socket.h"

#include "wire/resolver.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace rzwire {

namespace {

#if defined(_WIN32)
using NativeHandle = SOCKET;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
// Winsock reports a non-blocking connect still under way as WSAEWOULDBLOCK, where POSIX has
// EINPROGRESS, so two names share one value here.
constexpr int kInProgress = WSAEWOULDBLOCK;
constexpr int kInterrupted = WSAEINTR;
constexpr int kRefusedCode = WSAECONNREFUSED;

// Read it straight after the call that failed: a later system call may replace the code.
std::uint32_t LastError() {
  return static_cast<std::uint32_t>(WSAGetLastError());
}

// These codes mean that the connection itself is gone. FromCode reports them as kReset instead of
// kError, and Accept takes them as no connection yet.
bool IsBroken(int code) {
  return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENETRESET || code == WSAESHUTDOWN ||
         code == WSAENOTCONN || code == WSAETIMEDOUT;
}

// Winsock is started once for the process and left running: the process ends it.
bool StartSockets() {
  // A local static is initialised once even when several threads arrive together. A failed start
  // is remembered too: later calls return false without trying again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void CloseHandle(NativeHandle handle) {
  closesocket(handle);
}

bool MakeNonBlocking(NativeHandle handle) {
  u_long on = 1;
  return ioctlsocket(handle, FIONBIO, &on) == 0;
}
#else
using NativeHandle = int;
constexpr int kWouldBlock = EWOULDBLOCK;
constexpr int kInProgress = EINPROGRESS;
constexpr int kInterrupted = EINTR;
constexpr int kRefusedCode = ECONNREFUSED;

std::uint32_t LastError() {
  return static_cast<std::uint32_t>(errno);
}

bool IsBroken(int code) {
  return code == ECONNRESET || code == ECONNABORTED || code == EPIPE || code == ENOTCONN || code == ETIMEDOUT;
}

bool StartSockets() {
  return true;
}

void CloseHandle(NativeHandle handle) {
  ::close(handle);
}

bool MakeNonBlocking(NativeHandle handle) {
  // The present flags are read first and written back with O_NONBLOCK added, since F_SETFL
  // replaces the whole set.
  int flags = ::fcntl(handle, F_GETFL, 0);
  return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

// POSIX lets EAGAIN and EWOULDBLOCK be different numbers, so both are accepted there.
bool IsWouldBlock(int code) {
#if !defined(_WIN32)
  if (code == EAGAIN)
    return true;
#endif
  return code == kWouldBlock;
}

// Turns off the gathering of small writes, which could hold back a short frame until earlier data
// is acknowledged. The result is ignored because the connection works without the option.
void SetNoDelay(NativeHandle handle) {
  int on = 1;
  setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Milliseconds until deadline, at least 0; a stop flag makes the waits short so it is seen.
int WaitSlice(Clock::time_point deadline, const std::atomic<bool>* stop) {
  // The cast drops the fraction, so 1 is added: with 0.4 ms left the wait is 1 ms, not a spin of
  // zero waits. At 5 ms past the deadline the sum is -4, which becomes 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
  if (left < 0)
    left = 0;
  if (stop != nullptr && left > 50)
    left = 50;
  // The cap keeps the value within an int. A deadline further off than 1,000,000 ms is still kept,
  // since the callers loop and ask for another slice.
  return static_cast<int>(std::min<long long>(left, 1000000));
}

// Waits until handle is ready for reading (or writing) for at most ms; >0 ready, 0 not yet, <0 failed.
int WaitReady(NativeHandle handle, bool forWriting, int ms) {
#if defined(_WIN32)
  // One set only: a socket in two sets of one select() trips Wine's server. A broken connection
  // shows as readable (or writable) all the same, and the call that follows reports it.
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(handle, &ready);
  timeval limit;
  // select() takes seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
  limit.tv_sec = ms / 1000;
  limit.tv_usec = (ms % 1000) * 1000;
  int rc = select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, nullptr, &limit);
  return rc == SOCKET_ERROR ? -1 : rc;
#else
  pollfd entry{};
  entry.fd = handle;
  entry.events = forWriting ? POLLOUT : POLLIN;
  // poll() also returns above 0 for an error or a hang-up, though neither is asked for in events.
  // The caller's next socket call then finds out which it was.
  int rc = ::poll(&entry, 1, ms);
  // A signal counts as not ready yet, so the caller checks its deadline and waits again instead of
  // failing.
  if (rc < 0 && errno == EINTR)
    return 0;
  return rc;
#endif
}

// The pending connect's socket error once it is settled (0: connected); timedOut when the
// deadline came first, stopped when cancelled said so. A failed connect never becomes writable on
// Windows (it shows only in the error set, which WaitReady does not use), so the socket error is
// read between short waits.
int WaitConnected(NativeHandle handle, Clock::time_point deadline, const std::function<bool()>& cancelled,
                  bool& timedOut, bool& stopped) {
  timedOut = false;
  stopped = false;
  for (;;) {
    // Asked before each wait. The 0 returned here, as on a timeout, does not mean connected: the
    // caller must look at stopped and timedOut before the code.
    if (cancelled && cancelled()) {
      stopped = true;
      return 0;
    }
    int slice = std::min(WaitSlice(deadline, nullptr), 50);
    int rc = WaitReady(handle, true, slice);
    int error = 0;
    socklen_t size = sizeof error;
    // The error is read whatever WaitReady returned, and before rc is judged, because a socket
    // whose connect failed can be reported writable as well.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
      return static_cast<int>(LastError());
    }
    if (error != 0)
      return error;
    if (rc > 0)
      return 0;
    if (rc < 0)
      return static_cast<int>(LastError());
    // Tested after the wait and the error check, so a connect that has just succeeded wins over a
    // deadline that has just passed.
    if (Clock::now() >= deadline) {
      timedOut = true;
      return 0;
    }
  }
}

// Connections the system may queue before they are accepted: room for a burst of hundreds.
constexpr int kListenBacklog = 1024;

IoResult Failure(IoStatus status, std::uint32_t code) {
  return IoResult{status, code, {}};
}

IoResult FromCode(int code) {
  return Failure(IsBroken(code) ? IoStatus::kReset : IoStatus::kError, static_cast<std::uint32_t>(code));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, assigning a socket to itself would close its handle. Otherwise the old
  // handle is closed first, and the other socket is emptied so that just one of them owns the
  // handle.
  if (this != &other) {
    Close();
    m_handle = other.m_handle;
    other.m_handle = kInvalid;
  }
  return *this;
}

void Socket::Close() {
  if (m_handle != kInvalid)
    CloseHandle(static_cast<NativeHandle>(m_handle));
  // Marking the socket closed makes a second Close, or the destructor after it, do nothing.
  m_handle = kInvalid;
}

void Socket::ShutdownSend() {
  // Only the sending half is shut: the peer reads what was sent and then the end of the stream,
  // while this side can still receive.
  if (m_handle == kInvalid)
    return;
#if defined(_WIN32)
  shutdown(static_cast<NativeHandle>(m_handle), SD_SEND);
#else
  ::shutdown(m_handle, SHUT_WR);
#endif
}

IoResult Socket::Wait(bool forWriting, Clock::time_point deadline, const std::atomic<bool>* stop) const {
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_acquire))
      return Failure(IoStatus::kStopped, 0);
    // With a stop flag a slice is at most 50 ms, so a raised flag is noticed about that soon.
    // After the deadline the slice is 0, which still gives one look at the socket before kTimeout.
    int slice = WaitSlice(deadline, stop);
    int rc = WaitReady(static_cast<NativeHandle>(m_handle), forWriting, slice);
    if (rc > 0)
      return IoResult{};
    if (rc < 0)
      return FromCode(static_cast<int>(LastError()));
    if (Clock::now() >= deadline)
      return Failure(IoStatus::kTimeout, 0);
  }
}

// One deadline covers the lookup and all the addresses, so a slow first address leaves less time
// for the next. out is closed at the start and is set only on success.
ConnectResult Socket::Connect(const std::string& host, std::uint16_t port, int timeoutMs, Socket& out,
                              const std::function<bool()>& cancelled) {
  out.Close();
  if (!StartSockets())
    return ConnectResult{ConnectStatus::kError, LastError()};
  // The name's lookup counts against the same limit as the connect itself.
  Clock::time_point deadline = DeadlineIn(timeoutMs);
  ResolveResult resolved = Resolve(host, port, deadline, cancelled);
  switch (resolved.status) {
    case ResolveStatus::kOk:
      break;
    case ResolveStatus::kNotFound:
      return ConnectResult{ConnectStatus::kNotFound, resolved.code};
    case ResolveStatus::kTimeout:
      return ConnectResult{ConnectStatus::kTimeout, 0};
    case ResolveStatus::kCancelled:
      return ConnectResult{ConnectStatus::kCancelled, 0};
    case ResolveStatus::kError:
      return ConnectResult{ConnectStatus::kError, resolved.code};
  }
  const addrinfo* found = resolved.addresses->First();

  ConnectResult outcome{ConnectStatus::kError, 0};
  bool refused = false;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    NativeHandle handle = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    // The candidate owns the handle from here on, so each continue, break or return closes it
    // unless it was moved to out. A failed socket() gives the value of kInvalid, which is what
    // IsOpen tests.
    Socket candidate(static_cast<Handle>(handle));
    if (!candidate.IsOpen()) {
      outcome.code = LastError();
      continue;
    }
    if (!MakeNonBlocking(handle)) {
      outcome.code = LastError();
      continue;
    }
    int code = 0;
    if (connect(handle, address->ai_addr, static_cast<socklen_t>(address->ai_addrlen)) != 0) {
      code = static_cast<int>(LastError());
      // A connect interrupted by a signal goes on in the background, so it is waited for like one
      // in progress instead of being called again.
      if (code == kInProgress || code == kInterrupted) {
        bool timedOut = false;
        bool stopped = false;
        code = WaitConnected(handle, deadline, cancelled, timedOut, stopped);
        // Cancellation and timeout end the whole attempt, not just this address, and so replace
        // any outcome kept from earlier ones.
        if (stopped) {
          outcome = ConnectResult{ConnectStatus::kCancelled, 0};
          break;
        }
        if (timedOut) {
          outcome = ConnectResult{ConnectStatus::kTimeout, 0};
          break;
        }
      }
    }
    // Reached with 0 either when connect() succeeded at once or when WaitConnected saw it succeed.
    if (code == 0) {
      SetNoDelay(handle);
      out = std::move(candidate);
      return ConnectResult{};
    }
    if (code == kRefusedCode)
      refused = true;
    outcome.code = static_cast<std::uint32_t>(code);
    if (Clock::now() >= deadline) {
      outcome = ConnectResult{ConnectStatus::kTimeout, 0};
      break;
    }
  }
  // A refusal by one address outweighs other errors: if the first refuses and the second is
  // unreachable, the result is kRefused, not the second's code. A timeout or a cancellation still
  // comes first.
  if (outcome.status != ConnectStatus::kTimeout && outcome.status != ConnectStatus::kCancelled && refused) {
    return ConnectResult{ConnectStatus::kRefused, static_cast<std::uint32_t>(kRefusedCode)};
  }
  return outcome;
}

// Tries the resolved addresses in order and keeps the first that can be bound. When none can, code
// and problem describe the last one tried.
bool Socket::Listen(const std::string& address, std::uint16_t port, bool listen, Socket& out,
                    std::uint32_t& code, std::string& problem) {
  out.Close();
  code = 0;
  if (!StartSockets()) {
    code = LastError();
    problem = "the sockets cannot be started";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // This is getaddrinfo's own result, not a LastError code.
    code = static_cast<std::uint32_t>(rc);
    problem = "the address " + address + " does not resolve";
    return false;
  }
  problem = "nothing to bind at " + address;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    NativeHandle handle = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    Socket candidate(static_cast<Handle>(handle));
    if (!candidate.IsOpen()) {
      code = LastError();
      problem = "no socket";
      continue;
    }
    int on = 1;
#if defined(_WIN32)
    // On Windows SO_REUSEADDR could let another socket bind the same port, so exclusive use is
    // asked for instead. On POSIX SO_REUSEADDR lets a restarted listener bind while old
    // connections are still in TIME_WAIT.
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    // Keeps an IPv6 socket from also claiming the IPv4 side of the port, so that a separate IPv4
    // socket can be bound to the same number.
    if (entry->ai_family == AF_INET6) {
      setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (!MakeNonBlocking(handle)) {
      code = LastError();
      problem = "no non-blocking socket";
      continue;
    }
    if (bind(handle, entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen)) != 0) {
      code = LastError();
      problem = "cannot bind " + address + " port " + service;
      continue;
    }
    // The parameter named listen hides the system function, hence the leading colons.
    if (listen && ::listen(handle, kListenBacklog) != 0) {
      code = LastError();
      problem = "cannot listen at " + address + " port " + service;
      continue;
    }
    out = std::move(candidate);
    freeaddrinfo(found);
    // Earlier addresses may have left a message and a code behind; success clears both.
    problem.clear();
    code = 0;
    return true;
  }
  freeaddrinfo(found);
  return false;
}

IoResult Socket::Accept(int timeoutMs, Socket& out) {
  IoResult ready = Wait(false, DeadlineIn(timeoutMs), nullptr);
  if (!ready.Ok())
    return ready;
  NativeHandle handle = accept(static_cast<NativeHandle>(m_handle), nullptr, nullptr);
  Socket accepted(static_cast<Handle>(handle));
  if (!accepted.IsOpen()) {
    int code = static_cast<int>(LastError());
    // The peer may have given up between the wake-up and the accept.
    if (IsWouldBlock(code) || code == kInterrupted || IsBroken(code))
      return Failure(IoStatus::kTimeout, 0);
    return Failure(IoStatus::kError, static_cast<std::uint32_t>(code));
  }
  // Set explicitly because an accepted socket does not inherit the non-blocking mode on every
  // system.
  if (!MakeNonBlocking(handle))
    return Failure(IoStatus::kError, LastError());
  SetNoDelay(handle);
  out = std::move(accepted);
  return IoResult{};
}

// Asks the system, so a socket bound to port 0 gives the port that was actually assigned. 0 stands
// for a failed query or another address family.
std::uint16_t Socket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(static_cast<NativeHandle>(m_handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

bool Socket::PeerIsLoopback() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(static_cast<NativeHandle>(m_handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return false;
  if (address.ss_family == AF_INET) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    return bytes[0] == 127;
  }
  if (address.ss_family == AF_INET6) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    static const std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes, kLoopback, 16) == 0 ||
           (std::memcmp(bytes, kMappedPrefix, 12) == 0 && bytes[12] == 127);
  }
  return false;
}

std::string Socket::RemoteAddress() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(static_cast<NativeHandle>(m_handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return std::string();
  char host[NI_MAXHOST] = {};
  // NI_NUMERICHOST gives the address as digits without a reverse name lookup, which could wait on
  // the network.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return std::string();
  }
  return host;
}

IoResult Socket::SendAll(const std::uint8_t* data, std::size_t size, Clock::time_point deadline,
                         const std::atomic<bool>* stop) {
  std::size_t done = 0;
  while (done < size) {
    // At most 1 MiB is offered at a time, which also fits the int length Winsock takes. The system
    // may accept less, so done grows by what was sent, not by piece.
    std::size_t piece = std::min<std::size_t>(size - done, 1u << 20);
#if defined(_WIN32)
    int sent = send(static_cast<NativeHandle>(m_handle), reinterpret_cast<const char*>(data + done),
                    static_cast<int>(piece), 0);
#else
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE, which becomes kReset,
    // instead of raising SIGPIPE, which by default ends the process.
    ssize_t sent = ::send(m_handle, data + done, piece, MSG_NOSIGNAL);
#endif
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    int code = static_cast<int>(LastError());
    if (code == kInterrupted)
      continue;
    if (!IsWouldBlock(code))
      return FromCode(code);
    // The deadline and the stop flag are looked at only when the send would block. If the wait
    // fails, part of the data may already have gone out, so the frame cannot simply be sent again
    // on this connection.
    IoResult ready = Wait(true, deadline, stop);
    if (!ready.Ok())
      return ready;
  }
  return IoResult{};
}

IoResult Socket::Unread(bool& waiting) {
  waiting = false;
  // A wait of 0 ms just asks for the present state. Readable can mean data, a close or an error,
  // and the peek below tells them apart.
  int rc = WaitReady(static_cast<NativeHandle>(m_handle), false, 0);
  if (rc < 0)
    return FromCode(static_cast<int>(LastError()));
  if (rc == 0)
    return IoResult{};
  char byte = 0;
  for (;;) {
#if defined(_WIN32)
    // MSG_PEEK leaves the byte in the queue, so the next ReceiveSome still gets it.
    int peeked = recv(static_cast<NativeHandle>(m_handle), &byte, 1, MSG_PEEK);
#else
    ssize_t peeked = ::recv(m_handle, &byte, 1, MSG_PEEK);
#endif
    if (peeked > 0) {
      waiting = true;
      return IoResult{};
    }
    if (peeked == 0)
      return Failure(IoStatus::kClosed, 0);
    int code = static_cast<int>(LastError());
    if (code == kInterrupted)
      continue;
    // Readiness was reported but nothing is there after all: waiting stays false and the
    // connection counts as intact.
    if (IsWouldBlock(code))
      return IoResult{};
    return FromCode(code);
  }
}

// Returns after the first successful read, which may bring less than size. The read comes before
// the wait, so bytes already here are delivered even after the deadline. size must be at least 1,
// because a read of zero bytes returns 0 and would pass for a close.
IoResult Socket::ReceiveSome(std::uint8_t* data, std::size_t size, std::size_t& got,
                             Clock::time_point deadline, const std::atomic<bool>* stop) {
  got = 0;
  for (;;) {
    std::size_t piece = std::min<std::size_t>(size, 1u << 20);
#if defined(_WIN32)
    int received =
        recv(static_cast<NativeHandle>(m_handle), reinterpret_cast<char*>(data), static_cast<int>(piece), 0);
#else
    ssize_t received = ::recv(m_handle, data, piece, 0);
#endif
    if (received > 0) {
      got = static_cast<std::size_t>(received);
      return IoResult{};
    }
    // A read of 0 bytes is the peer's orderly end of sending, kept apart from the kReset of a
    // broken connection.
    if (received == 0)
      return Failure(IoStatus::kClosed, 0);
    int code = static_cast<int>(LastError());
    if (code == kInterrupted)
      continue;
    if (!IsWouldBlock(code))
      return FromCode(code);
    IoResult ready = Wait(false, deadline, stop);
    if (!ready.Ok())
      return ready;
  }
}

IoResult SendFrame(Socket& socket, MessageType type, const std::vector<std::uint8_t>& payload,
                   Clock::time_point deadline, const std::atomic<bool>* stop, FrameCompressor* compressor) {
  // Header and payload leave in one write, so a small request is one segment.
  if (compressor != nullptr && payload.size() >= kCompressFromBytes) {
    std::vector<std::uint8_t> frame;
    // Compress is given the header's size so that the frame has room for it in front of the
    // compressed bytes. On false the plain frame below is sent.
    if (compressor->Compress(payload.data(), payload.size(), kFrameHeaderBytes, frame)) {
      // The compressed form is marked by a bit joined to the type. The length written is that of
      // the compressed payload without the header: a frame of kFrameHeaderBytes + 500 bytes states
      // 500.
      EncodeFrameHeader(static_cast<std::uint16_t>(static_cast<std::uint16_t>(type) | kCompressedFrame),
                        static_cast<std::uint32_t>(frame.size() - kFrameHeaderBytes), frame.data());
      return socket.SendAll(frame.data(), frame.size(), deadline, stop);
    }
  }
  std::vector<std::uint8_t> frame = MakeFrame(type, payload);
  return socket.SendAll(frame.data(), frame.size(), deadline, stop);
}

}  // namespace rzwire
