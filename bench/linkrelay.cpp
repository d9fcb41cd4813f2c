/*
 * Forwards TCP connections while pacing their bytes to a chosen rate and delay. An accept thread
 * pairs each incoming socket with a new one to the target, and the pair gets two independent
 * one-way pipelines of two threads each. In a pipeline the reader stamps pieces with a due time
 * and queues them, and the writer sleeps until that time and sends. The count of queued bytes
 * holds the reader back, which leaves data in the socket and so slows the sender through TCP
 * itself. Teardown joins the accept thread first, then the pipelines' threads, and closes a
 * connection's descriptors last.
 */
#include "linkrelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The relay reads in pieces this large: at 100 Mbit/s one takes 1.3 ms of the link.
constexpr std::size_t kPieceBytes = 16u << 10;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

// Takes numeric IPv4 text only, since inet_pton resolves no names; anything else ends the process
// through Check.
sockaddr_in AddressOf(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  Check(::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1, "inet_pton");
  return address;
}

// One direction of a connection: a reading thread stamps each piece with the time it leaves
// the link's far end, a writing thread hands it on then.
class Direction {
 public:
  // The buffer is rate times delay plus 512 KiB: 100 Mbit/s with 10 ms gives 125,000 + 524,288 =
  // 649,288 bytes. The threads start in the body, once the members they use are built.
  Direction(int from, int to, LinkShape shape)
      : m_from(from),
        m_to(to),
        m_shape(shape),
        m_bufferBytes(static_cast<std::size_t>(shape.bitsPerSecond / 8 * shape.oneWayDelayMs / 1000) +
                      (512u << 10)) {
    m_reading = std::thread([this] { Read(); });
    m_writing = std::thread([this] { Write(); });
  }
  // The flags wake a thread waiting on the condition, the shutdowns one blocked in recv or send. A
  // writer asleep until a due time is not woken, so the joins can last that long.
  ~Direction() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = true;
      m_stopped = true;
    }
    m_changed.notify_all();
    ::shutdown(m_from, SHUT_RDWR);
    ::shutdown(m_to, SHUT_RDWR);
    m_reading.join();
    m_writing.join();
  }

 private:
  struct Piece {
    Clock::time_point due;
    std::vector<char> bytes;
  };

  void Read() {
    Clock::time_point linkFree = Clock::now();
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Checked before the read, so the queue can pass the limit by just under one piece.
        m_changed.wait(lock, [this] { return m_stopped || m_queued < m_bufferBytes; });
        if (m_stopped)
          return;
      }
      std::vector<char> bytes(kPieceBytes);
      const ssize_t got = ::recv(m_from, bytes.data(), bytes.size(), 0);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (got <= 0) {
        m_ended = true;
        m_changed.notify_all();
        return;
      }
      bytes.resize(static_cast<std::size_t>(got));
      const Clock::time_point now = Clock::now();
      // An idle link saves up no capacity: a piece arriving late starts from now.
      if (linkFree < now)
        linkFree = now;
      // The delay goes into the due time but not into linkFree, so it costs no rate. Two full
      // pieces read together at 0 ms, at 100 Mbit/s and 10 ms, are due at about 11.3 and 12.6 ms.
      linkFree += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(got) * 8 / m_shape.bitsPerSecond));
      m_queued += bytes.size();
      m_pieces.push_back(
          Piece{linkFree + std::chrono::milliseconds(m_shape.oneWayDelayMs), std::move(bytes)});
      m_changed.notify_all();
    }
  }

  void Write() {
    for (;;) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_ended || !m_pieces.empty(); });
        // The end of input lets the queue drain first; a stop drops the rest. Shutting only the
        // sending side leaves the opposite direction running.
        if (m_stopped || m_pieces.empty()) {
          ::shutdown(m_to, SHUT_WR);
          return;
        }
        piece = std::move(m_pieces.front());
        m_pieces.pop_front();
      }
      std::this_thread::sleep_until(piece.due);
      std::size_t sent = 0;
      while (sent < piece.bytes.size()) {
        const ssize_t n = ::send(m_to, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          ::shutdown(m_from, SHUT_RDWR);
          return;
        }
        sent += static_cast<std::size_t>(n);
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      // Counted until sent, not until dequeued, so a slow receiver fills the buffer too.
      m_queued -= piece.bytes.size();
      m_changed.notify_all();
    }
  }

  const int m_from;
  const int m_to;
  const LinkShape m_shape;
  const std::size_t m_bufferBytes;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Piece> m_pieces;
  std::size_t m_queued = 0;
  bool m_ended = false;
  bool m_stopped = false;
  std::thread m_reading;
  std::thread m_writing;
};

// Closed after both directions are done with it.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

// Members are destroyed in reverse order, so both directions join their threads before the
// descriptors close; moving the descriptors last would close sockets still in use.
struct LinkRelay::Connection {
  Connection(int clientFd, int serverFd, LinkShape shape)
      : client{clientFd}, server{serverFd}, up(clientFd, serverFd, shape), down(serverFd, clientFd, shape) {}
  Descriptor client;
  Descriptor server;
  Direction up;
  Direction down;
};

LinkRelay::LinkRelay(const std::string& listenAddress, const std::string& targetAddress, std::uint16_t port,
                     LinkShape shape)
    : m_target(targetAddress), m_port(port), m_shape(shape) {
  m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(m_listener >= 0, "socket");
  int on = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = AddressOf(listenAddress, port);
  Check(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  Check(::listen(m_listener, 16) == 0, "listen");
  m_accepting = std::thread([this] { AcceptLoop(); });
}

LinkRelay::~LinkRelay() {
  m_stop.store(true);
  m_accepting.join();
  ::close(m_listener);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.clear();
}

void LinkRelay::AcceptLoop() {
  while (!m_stop.load()) {
    pollfd ready{m_listener, POLLIN, 0};
    // The timeout lets the loop notice m_stop within about 50 ms when nobody connects.
    if (::poll(&ready, 1, 50) <= 0)
      continue;
    const int client = ::accept(m_listener, nullptr, nullptr);
    if (client < 0)
      continue;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = AddressOf(m_target, m_port);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0)
        ::close(server);
      continue;
    }
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.push_back(std::make_unique<Connection>(client, server, m_shape));
  }
}

}  // namespace bench
