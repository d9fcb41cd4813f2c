/*
 * Sends the given number of bytes over one loopback connection within this process and returns the
 * seconds it took. The calling thread listens, starts a reader thread that accepts and drains the
 * connection, then connects and writes. The clock stops only after the reader is joined, so bytes
 * still in the socket buffers when the last send returns are timed too.
 */
#include "rawtransfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "receiverchild.h"

namespace bench {

namespace {

constexpr std::size_t kWriteBytes = 1u << 20;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

}  // namespace

double RawTransferSeconds(std::uint64_t bytes) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(listener >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets bind pick a free port; getsockname writes it back into address, which the client
  // then connects to.
  address.sin_port = 0;
  ::inet_pton(AF_INET, kReceiverAddress, &address.sin_addr);
  Check(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  Check(::listen(listener, 1) == 0, "listen");
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

  std::vector<char> source(kWriteBytes, 'x');  // touched before the clock starts
  // The socket is listening already, so the connect below need not wait for this thread to reach
  // accept.
  std::thread reader([listener, bytes] {
    int peer = ::accept(listener, nullptr, nullptr);
    std::vector<char> sink(kWriteBytes);
    std::uint64_t got = 0;
    while (got < bytes) {
      ssize_t n = ::recv(peer, sink.data(), sink.size(), 0);
      if (n <= 0)
        break;
      got += static_cast<std::uint64_t>(n);
    }
    ::close(peer);
  });

  auto start = std::chrono::steady_clock::now();
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(client >= 0, "socket");
  int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Check(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  std::uint64_t sent = 0;
  while (sent < bytes) {
    // The last piece is the remainder: 2.5 MiB go as 1, 1 and 0.5. send may take less than asked,
    // so sent grows by what it returns.
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBytes, bytes - sent));
    ssize_t n = ::send(client, source.data(), piece, MSG_NOSIGNAL);
    Check(n > 0, "send");
    sent += static_cast<std::uint64_t>(n);
  }
  reader.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(client);
  ::close(listener);
  return seconds;
}

}  // namespace bench
