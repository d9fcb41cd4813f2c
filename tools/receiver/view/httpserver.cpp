/*
 * Accepts connections, collects each request's head without blocking, and has a handler answer it
 * on another thread. The serving thread runs Loop, which polls the listener together with the
 * waiting connections; ReadSome gathers a head, ReadHead parses it, and HandOn passes the socket
 * to a thread that runs Answer. From then on that thread owns the socket and closes it. Listen
 * comes before Start, because Loop polls the socket it bound. The atomic stop flag is shared by
 * the serving and answering threads, which look at it between short waits.
 */
#include "httpserver.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "connectionthreads.h"

namespace receiver {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices of this length, so that a stop is seen soon.
constexpr int kSliceMs = 100;
// After its response, a connection is read until the client closes, this long at most, so that
// what the client sent and the server did not read cannot reset the connection before the
// client has read the response.
constexpr int kDrainMs = 1000;

// A status without a case here is sent with its own number but the text of 500, so a handler that
// uses a new status needs a case for it.
const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast drops fractions, so 1 is added: with 0.4 ms left, poll would otherwise get 0 and the
  // caller would spin. 2500 ms left gives 100, and a deadline 5 ms past gives 0.
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, kSliceMs)));
}

std::string RemoteAddress(const sockaddr_storage& address, socklen_t size) {
  char host[NI_MAXHOST] = {};
  // The numeric form needs no name lookup, which could block the serving thread. Addresses that
  // fail here share the empty string and count as one address in MakeRoom.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return std::string();
  }
  return host;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t size = std::strlen(b);
  if (a.size() != size)
    return false;
  for (std::size_t i = 0; i < size; ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool PercentDecode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // An escape cut off by the end of the text counts as broken: "%4" fails, while "%2F" gives 2 *
    // 16 + 15 = 47, a '/'. On failure, decoded holds the part before the escape.
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0)
      return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads a request's head (its lines up to the empty one); the status to answer it with when it
// cannot be served as a GET or HEAD request, or 0.
int ReadHead(const std::string& head, HttpRequest& request) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  // The method ends at the first space and the version starts after the last one, so a line with a
  // single space has no target. Further spaces land in the target, which is refused for them
  // below.
  if (firstSpace == std::string::npos || firstSpace == lastSpace || firstSpace == 0)
    return 400;
  request.method = line.substr(0, firstSpace);
  const std::string target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string version = line.substr(lastSpace + 1);
  if (version.compare(0, 7, "HTTP/1.") != 0 || target.empty() || target[0] != '/' ||
      target.find(' ') != std::string::npos) {
    return 400;
  }
  // The path is cut off before it is decoded, so an encoded "%3F" stays part of the path and does
  // not start a query.
  const std::size_t pathEnd = target.find_first_of("?#");
  if (!PercentDecode(target.substr(0, pathEnd), request.path))
    return 400;
  // For "/a?x=1#f", pathEnd is 2 and the '#' is at 6, so 6 - 2 - 1 = 3 characters are taken,
  // "x=1". Without a '#' the count is huge and substr stops at the end of the text.
  if (pathEnd != std::string::npos && target[pathEnd] == '?')
    request.query = target.substr(pathEnd + 1, target.find('#', pathEnd) - pathEnd - 1);
  bool hostSeen = false;
  // ReadSome's text ends with the last field's line break, so after that field lineEnd + 2 equals
  // head.size() and the loop ends.
  while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string field =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (field.empty())
      break;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0)
      return 400;
    if (EqualsIgnoringCase(field.substr(0, colon), "host")) {
      // Two Host headers are refused rather than one being picked, so request.host cannot be
      // ambiguous to the handler.
      if (hostSeen)
        return 400;
      hostSeen = true;
      request.host = Trim(field.substr(colon + 1));
    } else if (EqualsIgnoringCase(field.substr(0, colon), "cookie")) {
      request.cookie += (request.cookie.empty() ? "" : "; ") + Trim(field.substr(colon + 1));
    }
  }
  // Tested before the method, so a POST without a Host header gets 400, not 405.
  if (!hostSeen)
    return 400;
  if (request.method != "GET" && request.method != "HEAD")
    return 405;
  return 0;
}

}  // namespace

// limits and stop are kept by reference, so both must outlive the response. Impl holds them, and
// its answering threads are joined before it is destroyed.
HttpResponse::HttpResponse(int socket, bool head, const HttpLimits& limits, const std::atomic<bool>& stop)
    : m_socket(socket),
      m_head(head),
      m_limits(limits),
      m_stop(stop),
      m_rate(limits.minReadRate, std::chrono::milliseconds(limits.readWindowMs)) {}

bool HttpResponse::Start(int status, const std::string& contentType, std::int64_t length,
                         const std::vector<HttpHeader>& headers) {
  // A second Start sends nothing and returns false, so a response has at most one head.
  if (m_started)
    return false;
  m_started = true;
  m_bounded = length >= 0;
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  text += "Content-Type: " + contentType + "\r\n";
  if (m_bounded)
    text += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const HttpHeader& header : headers)
    text += header.name + ": " + header.value + "\r\n";
  text += "Connection: close\r\n\r\n";
  return SendBytes(text.data(), text.size());
}

bool HttpResponse::Write(const char* data, std::size_t size) {
  // The head still carries the Content-Length given to Start, so a HEAD request learns the size a
  // GET would have.
  if (m_head)
    return !m_broken;
  return SendBytes(data, size);
}

bool HttpResponse::Send(int status, const std::string& contentType, const std::string& body,
                        const std::vector<HttpHeader>& headers) {
  return Start(status, contentType, static_cast<std::int64_t>(body.size()), headers) &&
         Write(body.data(), body.size());
}

bool HttpResponse::SendBytes(const char* data, std::size_t size) {
  std::size_t done = 0;
  // Counted from this call, so each write of a stream gets the full time, and the quiet spells
  // between events are not held against the client.
  const Clock::time_point streamDeadline =
      Clock::now() + std::chrono::milliseconds(m_limits.streamWriteTimeoutMs);
  while (!m_broken && done < size) {
    const ssize_t sent = ::send(m_socket, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      // Bytes are added with no time here, and time with no bytes after the poll below. Only
      // waiting for the client counts, not the time the handler takes to produce the next piece.
      if (m_bounded)
        m_rate.Add(Clock::duration(0), static_cast<std::uint64_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    // A stop is looked at only when the socket takes no more bytes, so data that can go out at
    // once still does. m_broken is never reset: later writes fail without trying.
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || m_stop.load()) {
      m_broken = true;
      break;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = m_bounded ? m_rate.Deadline(start) : streamDeadline;
    if (start >= deadline) {
      m_broken = true;  // the client does not read, or too slowly
      break;
    }
    // The result of poll is not needed, since the next send shows whether there is room, an error
    // or still nothing.
    pollfd entry{m_socket, POLLOUT, 0};
    ::poll(&entry, 1, MillisecondsUntil(deadline));
    if (m_bounded)
      m_rate.Add(Clock::now() - start, 0);
  }
  return !m_broken;
}

// The waiting list has no lock because only Loop and the methods it calls touch it. listener and
// port are set by Listen before the serving thread exists.
struct HttpServer::Impl {
  Impl(Handler given, HttpLimits limits)
      : handler(std::move(given)), limits(limits), answering(limits.maxAnswering) {}

  // A connection whose request's head has not come whole yet.
  struct Waiting {
    int socket;
    std::string address;
    // Set once at accept and not moved by arriving bytes, so a client that sends its head a byte
    // at a time still runs out of time.
    Clock::time_point deadline;
    std::string head;
  };

  void Loop();
  void AcceptAll();
  // Reads what came; true when the connection is done waiting (answered, handed on or closed).
  bool ReadSome(Waiting& waiting);
  // A status of 0 leaves the answer to the handler; another one is sent as an error without
  // calling it.
  void HandOn(Waiting& waiting, int status, HttpRequest request);
  void MakeRoom();
  void Answer(int socket, const HttpRequest& request, int status);
  void Close(int socket);

  Handler handler;
  const HttpLimits limits;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread serving;
  std::list<Waiting> waiting;   // the serving thread's; in the order of accept
  ConnectionThreads answering;  // the serving thread's, then Stop's
};

void HttpServer::Impl::Loop() {
  std::vector<pollfd> entries;
  while (!stop.load()) {
    entries.clear();
    entries.push_back(pollfd{listener, POLLIN, 0});
    for (const Waiting& connection : waiting)
      entries.push_back(pollfd{connection.socket, POLLIN, 0});
    ::poll(entries.data(), entries.size(), kSliceMs);
    const Clock::time_point now = Clock::now();
    // Entry 0 is the listener, so the first waiting connection has entry 1. The index also
    // advances past an erased connection, whose entry is still in the vector.
    std::size_t index = 1;
    for (auto it = waiting.begin(); it != waiting.end(); ++index) {
      const bool ready = (entries[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      // Reading comes before the deadline test, so a head that is complete by now is served even
      // if its time has just run out.
      bool done = ready && ReadSome(*it);
      if (!done && now >= it->deadline) {
        Close(it->socket);  // its whole head did not come in time
        done = true;
      }
      it = done ? waiting.erase(it) : std::next(it);
    }
    // New connections are accepted only after the walk, because AcceptAll and MakeRoom change the
    // list that the entries were built from.
    if ((entries[0].revents & POLLIN) != 0)
      AcceptAll();
  }
  // Connections already handed on are not in this list; their answering threads close them.
  for (const Waiting& connection : waiting)
    Close(connection.socket);
  waiting.clear();
}

void HttpServer::Impl::AcceptAll() {
  // The bound brings the loop back to the waiting connections during a rush. Those not accepted
  // yet stay in the listen queue, and the next poll reports them.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int socket =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0)
      return;
    // Room is made before the new connection is added, so it cannot be the one that is closed.
    // maxWaiting must be at least 1, because MakeRoom needs a list that is not empty.
    if (waiting.size() >= limits.maxWaiting)
      MakeRoom();
    waiting.push_back(Waiting{socket,
                              RemoteAddress(address, size),
                              Clock::now() + std::chrono::milliseconds(limits.requestTimeoutMs),
                              {}});
  }
}

// Closes the connection that has waited longest, of the address with most connections waiting:
// a new connection always gets its turn, and one address gives way before any other.
void HttpServer::Impl::MakeRoom() {
  std::map<std::string, std::size_t> counts;
  for (const Waiting& connection : waiting)
    ++counts[connection.address];
  // With A, B, A and C waiting, A counts 2 and its older connection goes. In a tie the address
  // that sorts first as text gives way, not the one that has waited longest.
  const auto crowded = std::max_element(counts.begin(), counts.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
  // The list is in the order of accept, so the first match is the one that has waited longest.
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->address == crowded->first) {
      Close(it->socket);
      waiting.erase(it);
      return;
    }
  }
}

bool HttpServer::Impl::ReadSome(Waiting& connection) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(connection.socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    // The client closed or the connection failed before the head was whole, so there is no request
    // to answer.
    if (got <= 0) {
      Close(connection.socket);
      return true;
    }
    // The end mark may be split between two reads, so the search starts three bytes back: if the
    // 100 bytes so far end in "\r\n\r", it starts at 97 and finds the mark once "\n" arrives.
    const std::size_t searchFrom = connection.head.size() < 3 ? 0 : connection.head.size() - 3;
    connection.head.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = connection.head.find("\r\n\r\n", searchFrom);
    // The limit includes the empty line, so with 16384 the mark may start at 16380 at the latest.
    // A mark found beyond that falls through to the 431 below.
    if (end != std::string::npos && end + 4 <= limits.maxHeadBytes) {
      HttpRequest request;
      // The line break of the last field is kept and the empty line dropped. Bytes after the head
      // are ignored, as the connection carries one request.
      const int status = ReadHead(connection.head.substr(0, end + 2), request);
      HandOn(connection, status, std::move(request));
      return true;
    }
    if (connection.head.size() > limits.maxHeadBytes) {
      HandOn(connection, 431, HttpRequest());
      return true;
    }
  }
}

void HttpServer::Impl::HandOn(Waiting& connection, int status, HttpRequest request) {
  request.remote = connection.address;
  const int socket = connection.socket;
  // The lambda copies the socket and the request, because the Waiting entry is erased from the
  // list as soon as ReadSome returns true.
  if (answering.Start([this, socket, request, status] { Answer(socket, request, status); }))
    return;
  // Every answering thread is taken: a short answer fits into the socket's buffer at once.
  static const char kBusy[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
      "Retry-After: 1\r\nConnection: close\r\n\r\nbusy\n";
  // One attempt that does not block, since this runs on the serving thread. The size leaves out
  // the literal's closing NUL, and the length of 5 counts "busy" and its line break.
  const ssize_t sent = ::send(socket, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;
  ::shutdown(socket, SHUT_WR);
  // Closed without the draining that Answer does, which would hold up all the other connections.
  Close(socket);
}

void HttpServer::Impl::Answer(int socket, const HttpRequest& request, int status) {
  {
    // After a 431 the request is empty, so its method is not HEAD and the text body is sent.
    HttpResponse response(socket, request.method == "HEAD", limits, stop);
    if (status == 405) {
      response.Send(405, "text/plain; charset=utf-8", "only GET and HEAD\n", {{"Allow", "GET, HEAD"}});
    } else if (status != 0) {
      response.Send(status, "text/plain; charset=utf-8", std::string(StatusText(status)) + "\n");
    } else {
      handler(request, response);
      // A handler that returns without starting a response would leave the client with an empty
      // reply, so a 500 is sent in its place.
      if (!response.Started())
        response.Send(500, "text/plain; charset=utf-8", "no answer\n");
    }
  }
  ::shutdown(socket, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
  char sink[4096];
  while (!stop.load() && Clock::now() < deadline) {
    pollfd entry{socket, POLLIN, 0};
    // Nothing has come within this slice, or poll failed; either way the stop flag and the
    // deadline are tested again.
    if (::poll(&entry, 1, MillisecondsUntil(deadline)) <= 0)
      continue;
    const ssize_t got = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT);
    // 0 means the client has closed its side, which ends the wait early. Bytes that do arrive are
    // thrown away.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      break;
  }
  Close(socket);
}

void HttpServer::Impl::Close(int socket) {
  ::close(socket);
}

HttpServer::HttpServer(Handler handler, HttpLimits limits) : m_impl(new Impl(std::move(handler), limits)) {}

HttpServer::~HttpServer() {
  // The serving thread must have ended before the listener is closed, or it could poll a
  // descriptor number that the system has since given to something else.
  Stop();
  if (m_impl->listener >= 0)
    ::close(m_impl->listener);
}

bool HttpServer::Listen(const std::string& host, std::uint16_t port, std::string& problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    problem = gai_strerror(resolved);
    return false;
  }
  int socket = -1;
  // A name can resolve to several addresses, such as an IPv6 and an IPv4 one; the first that can
  // be bound and listened on is used, and only that one.
  for (addrinfo* address = found; address != nullptr && socket < 0; address = address->ai_next) {
    // The listener does not block, so accept4 in AcceptAll fails once the queue is empty instead
    // of holding the serving thread.
    socket = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
      continue;
    // Not SO_REUSEPORT, with which a second server, of anyone, would share the port and its
    // requests instead of finding it taken.
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(socket, address->ai_addr, address->ai_addrlen) != 0 || ::listen(socket, 128) != 0) {
      // Read before the socket is closed, since close may change errno.
      problem = std::strerror(errno);
      ::close(socket);
      socket = -1;
    }
  }
  ::freeaddrinfo(found);
  if (socket < 0)
    return false;
  // For port 0 the system has picked the port, so the real one is read back from the socket. The
  // field to read depends on the address family.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size);
  m_impl->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  m_impl->listener = socket;
  return true;
}

std::uint16_t HttpServer::Port() const {
  return m_impl->port;
}

// Not to be called twice without Stop in between: assigning to a std::thread that is still
// joinable ends the program.
void HttpServer::Start() {
  Impl& impl = *m_impl;
  impl.stop.store(false);
  impl.serving = std::thread([&impl] { impl.Loop(); });
}

void HttpServer::Stop() {
  Impl& impl = *m_impl;
  impl.stop.store(true);
  // Joined first, so that HandOn cannot start another answer while the answering threads are being
  // joined. It is not joinable when Start never ran or Stop ran before, as can be when the
  // destructor calls this.
  if (impl.serving.joinable())
    impl.serving.join();
  impl.answering.Join();
}

}  // namespace receiver
