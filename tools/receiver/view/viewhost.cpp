#include "viewhost.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

namespace receiver {

namespace {

// A name in lower case, without a trailing dot (the same name, fully qualified).
std::string Normal(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (!name.empty() && name.back() == '.')
    name.pop_back();
  return name;
}

// The name of a Host value, without its port and brackets; empty when the value is no host.
std::string NameOf(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    return close == std::string::npos ? std::string() : Normal(host.substr(1, close - 1));
  }
  return Normal(host.substr(0, host.find(':')));
}

bool IsIpv4(const std::string& name, std::uint8_t& first) {
  in_addr address{};
  if (::inet_pton(AF_INET, name.c_str(), &address) != 1)
    return false;
  first = reinterpret_cast<const std::uint8_t*>(&address)[0];
  return true;
}

bool IsIpv6(const std::string& name) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool IsViewHost(const std::string& host, const ViewAddress& address, const std::vector<std::string>& names) {
  const std::string name = NameOf(host);
  if (name.empty())
    return false;
  if (name == Normal(address.host))
    return true;
  if (name == "localhost" || EndsWith(name, ".localhost") || name == "::1")
    return true;
  std::uint8_t first = 0;
  const bool ipv4 = IsIpv4(name, first);
  if (ipv4 && first == 127)
    return true;
  // Listening on every address, the view is reached by any of the machine's: a numeric
  // address is no name that a web page could make resolve elsewhere.
  const bool everywhere = address.host == "0.0.0.0" || address.host == "::";
  if (everywhere && (ipv4 || IsIpv6(name)))
    return true;
  for (const std::string& given : names) {
    if (name == Normal(given))
      return true;
  }
  return false;
}

}  // namespace receiver
