// The live view's HTTP/1.1 server: small, for a page on the user's own machine, and made so that
// no client can hold it:
// - One thread accepts and reads the head of every request itself, without a thread per
//   connection: a request's whole head must arrive within the request limit of its accept, or
//   the connection is closed. At most maxWaiting connections wait for their head; for one more,
//   the one that has waited longest, of the address with most of them waiting, is closed.
// - A whole head goes to a thread of a bounded number, which answers it and closes the
//   connection: one request per connection, so no connection waits between requests. When
//   every thread is taken, the request is answered 503 at once.
// - A response must be read at a least rate (minimumrate.h), or its connection is closed.
//
// Threads: Listen, Start and Stop from one thread; the handler is called on the answering
// threads, any number at a time.
#ifndef RECEIVER_VIEW_HTTPSERVER_H
#define RECEIVER_VIEW_HTTPSERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "minimumrate.h"

namespace receiver {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // as sent: "GET", "HEAD"...
  std::string path;    // percent-decoded, without its query
  std::string query;   // after the '?', as sent
  std::string host;    // the Host header's value, as sent
  std::string cookie;  // the Cookie headers' values, as sent ("; " between two headers)
  std::string remote;  // the client's numeric address
};

struct HttpLimits {
  int requestTimeoutMs = 5000;        // for the whole head of a request, from its accept
  std::size_t maxWaiting = 32;        // connections waiting for their head at once
  std::size_t maxAnswering = 48;      // requests answered at once
  std::size_t maxHeadBytes = 16384;   // a longer head is answered 431
  std::uint64_t minReadRate = 65536;  // bytes a second a client must read of a response...
  int readWindowMs = 5000;            // ...over any window of this length
  int streamWriteTimeoutMs = 5000;    // for each write of a response without a length
};

// One response to one request; the connection closes after it.
class HttpResponse {
 public:
  HttpResponse(int socket, bool head, const HttpLimits& limits, const std::atomic<bool>& stop);

  // The status line and headers. length: the body's bytes, or -1 for a body that ends with the
  // connection (an event stream). False when the client is gone.
  bool Start(int status, const std::string& contentType, std::int64_t length,
             const std::vector<HttpHeader>& headers = {});
  // Body bytes (none go out for a HEAD request); false when the client is gone or does not read.
  bool Write(const char* data, std::size_t size);
  // A whole response with a text body.
  bool Send(int status, const std::string& contentType, const std::string& body,
            const std::vector<HttpHeader>& headers = {});
  bool Started() const { return m_started; }

 private:
  bool SendBytes(const char* data, std::size_t size);

  const int m_socket;
  const bool m_head;
  const HttpLimits& m_limits;
  const std::atomic<bool>& m_stop;
  bool m_started = false;
  bool m_bounded = true;  // the body has a length: it must be read at the least rate
  bool m_broken = false;
  MinimumRate m_rate;
};

class HttpServer {
 public:
  // Answers one request. Requests that are no HTTP, too long, or of another method than GET
  // and HEAD are answered by the server itself.
  using Handler = std::function<void(const HttpRequest& request, HttpResponse& response)>;

  HttpServer(Handler handler, HttpLimits limits);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (a name or a numeric address; port 0: any free port); false with problem.
  bool Listen(const std::string& host, std::uint16_t port, std::string& problem);
  std::uint16_t Port() const;
  // Serves on a thread of its own until Stop.
  void Start();
  // Stops accepting, closes the connections that wait, and waits for the answers under way
  // (a handler that waits must end when its own stop comes, see ViewServer::Stop).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace receiver

#endif  // RECEIVER_VIEW_HTTPSERVER_H
