/*
 * Splits the view's address into host and port, and joins them again for display and URLs.
 * ParseViewAddress picks the form by its colons and leading bracket, then checks host and port in
 * one place, setting address only when both pass.
 */
#include "viewaddress.h"

namespace receiver {

namespace {

bool ParsePort(const std::string& text, std::uint16_t& port) {
  // Five digits at most keep value within 99999, so it cannot overflow before the range check.
  if (text.empty() || text.size() > 5)
    return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535)
    return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool ParseViewAddress(const std::string& text, ViewAddress& address, std::string& problem) {
  ViewAddress parsed;
  std::string port;
  if (text.find(':') == std::string::npos) {
    parsed.host = "127.0.0.1";
    port = text;
  } else if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      problem = "bad view address " + text + " (an IPv6 address is written [ADDRESS]:PORT)";
      return false;
    }
    // For "[::1]:8080" the bracket closes at 4, which gives the host "::1" and the port text from
    // position 6, "8080".
    parsed.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    // First and last colon differ, as in "::1:8080", where host and port cannot be told apart.
    if (text.find(':') != colon) {
      problem = "bad view address " + text + " (an IPv6 address is written [ADDRESS]:PORT)";
      return false;
    }
    parsed.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (parsed.host.empty()) {
    problem = "bad view address " + text + " (no host; give HOST:PORT)";
    return false;
  }
  if (!ParsePort(port, parsed.port)) {
    problem = "bad view port in " + text + " (0 to 65535)";
    return false;
  }
  address = parsed;
  return true;
}

std::string FormatViewAddress(const ViewAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace receiver
