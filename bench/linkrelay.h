// A network link on loopback: a relay that takes connections at one address and forwards each
// to another, holding every byte back as a link of the given rate and one-way delay would, in
// both directions. The link's buffer holds what is in flight and half a megabyte more; a
// sender that fills it waits, as it would for a real link.
#ifndef RZ_BENCH_LINKRELAY_H
#define RZ_BENCH_LINKRELAY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct LinkShape {
  double bitsPerSecond = 100e6;
  int oneWayDelayMs = 10;
};

class LinkRelay {
 public:
  // Listens at listenAddress:port and connects each connection to targetAddress:port.
  LinkRelay(const std::string& listenAddress, const std::string& targetAddress, std::uint16_t port,
            LinkShape shape);
  ~LinkRelay();  // ends every connection
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

 private:
  struct Connection;
  void AcceptLoop();

  std::string m_target;
  std::uint16_t m_port;
  LinkShape m_shape;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Connection>> m_connections;
  std::thread m_accepting;
};

}  // namespace bench

#endif  // RZ_BENCH_LINKRELAY_H
