// Which names a request to the live view may give as its Host. A web page that a browser loads
// from a name of its own can have that name resolve to this machine later (DNS rebinding) and
// then read the view as its own origin; the browser still sends the page's name as the Host.
// So the view answers only requests whose Host is its own address, a loopback address or
// name ("localhost", "*.localhost", 127.0.0.0/8, ::1), any numeric address when it listens on
// every address, or a name the user gave (--view-host).
#ifndef RECEIVER_VIEW_VIEWHOST_H
#define RECEIVER_VIEW_VIEWHOST_H

#include <string>
#include <vector>

#include "viewaddress.h"

namespace receiver {

// host: a Host header's value ("NAME", "NAME:PORT", "[IPV6]:PORT"); names: the names given.
bool IsViewHost(const std::string& host, const ViewAddress& address, const std::vector<std::string>& names);

}  // namespace receiver

#endif  // RECEIVER_VIEW_VIEWHOST_H
