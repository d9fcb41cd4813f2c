// Where the live view listens, as the command line gives it: "HOST:PORT", "[IPV6]:PORT", or a
// bare "PORT" on loopback (127.0.0.1), as the exchange port defaults to loopback too.
#ifndef RECEIVER_VIEW_VIEWADDRESS_H
#define RECEIVER_VIEW_VIEWADDRESS_H

#include <cstdint>
#include <string>

namespace receiver {

struct ViewAddress {
  std::string host;        // a name or a numeric address, without brackets
  std::uint16_t port = 0;  // 0: any free port
};

// False with problem when text is none of the three forms or the port is not 0 to 65535.
bool ParseViewAddress(const std::string& text, ViewAddress& address, std::string& problem);

// host:port, with brackets around an IPv6 address: the form a URL needs.
std::string FormatViewAddress(const ViewAddress& address);

}  // namespace receiver

#endif  // RECEIVER_VIEW_VIEWADDRESS_H
