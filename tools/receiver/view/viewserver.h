// The receiver's live view: an HTTP server (httpserver.h) that serves a page showing the documents
// the receiver holds and, for the chosen one, its current scene in 3D, and that tells the page
// of every committed exchange through an event stream (Server-Sent Events), so it updates
// without a reload. It serves the page's own files, the event stream and the documents'
// scene.gltf with the buffers and images it names; nothing else of the data folder.
//
// It answers only requests whose Host is one of its own names (viewhost.h), so that no web page
// can read it through a name of its own; beyond loopback, only a browser that logged in with the
// one-time link the receiver prints at start (viewlogin.h). The event streams are limited in number; for one
// more, the oldest ends, so that a page that comes always gets its stream.
//
// The receiver tells it of each commit through Committed (ReceiverOptions::stored).
// Threads: Start and Stop from one thread; Committed from any (the exchanges' threads). Requests
// are served by the server's own threads.
#ifndef RECEIVER_VIEW_VIEWSERVER_H
#define RECEIVER_VIEW_VIEWSERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store.h"
#include "view/httpserver.h"

namespace receiver {

struct ViewOptions {
  // Names besides the view's own address and the loopback ones that a request may give as its
  // Host (--view-host); a request with another is answered 421.
  std::vector<std::string> hosts;
  HttpLimits http;
  std::size_t maxEventStreams = 16;  // for one more, the oldest ends
  // Beyond loopback: for how long after the start the login link is good (viewlogin.h).
  std::chrono::steady_clock::duration loginLifetime = std::chrono::minutes(15);
};

class ViewServer {
 public:
  ViewServer();
  ~ViewServer();  // stops
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Listens at address ("HOST:PORT", viewaddress.h) and serves the documents of dataFolder;
  // false with problem when the address is bad or cannot be had, or when this build of the
  // receiver has no view.
  bool Start(const std::string& address, const std::string& dataFolder, std::string& problem,
             const ViewOptions& options = ViewOptions());
  // Ends the event streams and stops serving. Idempotent.
  void Stop();
  // The page's address, "http://HOST:PORT/", once started.
  std::string Url() const;
  std::uint16_t Port() const;
  // Beyond loopback, the one-time login link "http://HOST:PORT/?login=CODE"; empty on loopback.
  // It is a secret: shown to the user, never logged.
  std::string LoginUrl() const;

  // The document's exchange committed: its glTF in folder is the new scene.
  void Committed(const StoredDocument& document, const std::string& folder);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace receiver

#endif  // RECEIVER_VIEW_VIEWSERVER_H
