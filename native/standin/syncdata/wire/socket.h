// TCP sockets for the sender and the receiver: POSIX sockets, or Winsock 2 on Windows. Every
// socket is non-blocking and every wait has a time limit, so no call here can hang.
//
// Error codes are the system's: errno on POSIX, WSAGetLastError() on Windows, and for a name
// that does not resolve the getaddrinfo result.
#ifndef RZWIRE_SOCKET_H
#define RZWIRE_SOCKET_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "wire/compression.h"
#include "wire/protocol.h"

namespace rzwire {

using Clock = std::chrono::steady_clock;

enum class ConnectStatus { kOk, kNotFound, kRefused, kTimeout, kError, kCancelled };

struct ConnectResult {
  ConnectStatus status = ConnectStatus::kOk;
  std::uint32_t code = 0;
};

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool IsOpen() const { return m_handle != kInvalid; }
  void Close();
  // Tells the peer that nothing more will be sent.
  void ShutdownSend();

  // Resolves host (IPv4 and IPv6) and connects to the first address that answers, all within
  // timeoutMs. cancelled (may be empty) is asked every few tens of milliseconds throughout, the
  // name's lookup included; true ends the connect with kCancelled.
  static ConnectResult Connect(const std::string& host, std::uint16_t port, int timeoutMs, Socket& out,
                               const std::function<bool()>& cancelled = {});
  // Binds address:port; with listen false the port is bound but takes no connections, so
  // connecting to it is refused.
  static bool Listen(const std::string& address, std::uint16_t port, bool listen, Socket& out,
                     std::uint32_t& code, std::string& problem);
  // Waits up to timeoutMs for a connection; kTimeout when none came.
  IoResult Accept(int timeoutMs, Socket& out);
  // The port the socket is bound to.
  std::uint16_t LocalPort() const;
  // True when the connected peer is this machine's loopback: 127.0.0.0/8, ::1, or an IPv4
  // loopback address mapped into IPv6.
  bool PeerIsLoopback() const;
  // The numeric address of the peer of a connected socket; empty when it has none.
  std::string RemoteAddress() const;

  // Sends everything before deadline; stop (may be null) ends the wait early with kStopped.
  IoResult SendAll(const std::uint8_t* data, std::size_t size, Clock::time_point deadline,
                   const std::atomic<bool>* stop = nullptr);
  // Without waiting: whether bytes have arrived that nobody read yet (waiting), or the peer has
  // closed the connection (kClosed) or it broke.
  IoResult Unread(bool& waiting);
  // Receives 1 to size bytes before deadline.
  IoResult ReceiveSome(std::uint8_t* data, std::size_t size, std::size_t& got, Clock::time_point deadline,
                       const std::atomic<bool>* stop = nullptr);

 private:
#if defined(_WIN32)
  using Handle = std::uintptr_t;
  static constexpr Handle kInvalid = ~static_cast<Handle>(0);
#else
  using Handle = int;
  static constexpr Handle kInvalid = -1;
#endif
  explicit Socket(Handle handle) : m_handle(handle) {}
  // Waits until the socket can be read (or written); kTimeout, kStopped or kOk.
  IoResult Wait(bool forWriting, Clock::time_point deadline, const std::atomic<bool>* stop) const;

  Handle m_handle = kInvalid;
};

// Reads frames from a socket: every read must complete before the deadline.
class SocketSource : public ByteSource {
 public:
  SocketSource(Socket& socket, Clock::time_point deadline, const std::atomic<bool>* stop = nullptr)
      : m_socket(socket), m_deadline(deadline), m_stop(stop) {}
  IoResult ReadSome(std::uint8_t* data, std::size_t size, std::size_t& got) override {
    return m_socket.ReceiveSome(data, size, got, m_deadline, m_stop);
  }

 private:
  Socket& m_socket;
  Clock::time_point m_deadline;
  const std::atomic<bool>* m_stop;
};

// Writes one frame (header and payload) before deadline. With a compressor (the exchange agreed
// on compression), a payload of kCompressFromBytes and more goes out compressed when that makes
// it smaller.
IoResult SendFrame(Socket& socket, MessageType type, const std::vector<std::uint8_t>& payload,
                   Clock::time_point deadline, const std::atomic<bool>* stop = nullptr,
                   FrameCompressor* compressor = nullptr);

inline Clock::time_point DeadlineIn(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace rzwire

#endif  // RZWIRE_SOCKET_H
