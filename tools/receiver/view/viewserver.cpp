#include "viewserver.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "documentindex.h"
#include "viewaddress.h"
#include "viewrequest.h"
#include "webassets.h"

namespace fs = std::filesystem;

namespace receiver {

namespace {

// Enough for a few pages, each with its event stream, a keep-alive connection or two, and the
// parallel fetches of a scene's buffers and images.
constexpr std::size_t kWorkers = 16;
// Each event stream holds a worker for as long as it is open: a limit leaves workers for files.
constexpr int kMaxEventStreams = 8;
// A comment line this often finds out a page that went away, and keeps proxies from closing.
constexpr std::chrono::seconds kEventKeepAlive(15);
constexpr std::size_t kFileChunk = 256 * 1024;

const char* ContentTypeOf(const fs::path& file) {
  std::string extension = file.extension().u8string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (extension == ".gltf")
    return "model/gltf+json";
  if (extension == ".png")
    return "image/png";
  if (extension == ".jpg" || extension == ".jpeg")
    return "image/jpeg";
  return "application/octet-stream";
}

std::string DocumentsEvent(const std::vector<ViewDocument>& documents) {
  nlohmann::json list = nlohmann::json::array();
  for (const ViewDocument& document : documents) {
    list.push_back({{"key", document.key},
                    {"name", document.name},
                    {"revision", document.revision},
                    {"committed", document.committedMs}});
  }
  const nlohmann::json body = {{"documents", list}};
  // A host's file name need not be valid UTF-8: replaced, it still shows.
  return "event: documents\ndata: " + body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n\n";
}

void SetText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct ViewServer::Impl {
  httplib::Server http;
  std::unique_ptr<DocumentIndex> index;
  std::thread serving;
  std::atomic<int> streams{0};
  ViewAddress address;
  bool started = false;

  void Handle(const httplib::Request& request, httplib::Response& response);
  void ServeAsset(const std::string& name, httplib::Response& response);
  void ServeEvents(httplib::Response& response);
  void ServeDocumentFile(const ViewRequest& request, httplib::Response& response);
};

void ViewServer::Impl::Handle(const httplib::Request& request, httplib::Response& response) {
  response.set_header("X-Content-Type-Options", "nosniff");
  const ViewRequest what = ReadViewRequest(request.path);
  switch (what.kind) {
    case ViewRequestKind::kBad:
      SetText(response, 400, "bad path");
      return;
    case ViewRequestKind::kUnknown:
      SetText(response, 404, "not found");
      return;
    case ViewRequestKind::kAsset:
      ServeAsset(what.asset, response);
      return;
    case ViewRequestKind::kEvents:
      ServeEvents(response);
      return;
    case ViewRequestKind::kDocument:
      ServeDocumentFile(what, response);
      return;
  }
}

void ViewServer::Impl::ServeAsset(const std::string& name, httplib::Response& response) {
  const WebAsset* asset = FindWebAsset(name.c_str());
  if (asset == nullptr) {
    SetText(response, 404, "not found");
    return;
  }
  // The page loads only its own files, and the blobs it makes of the scene's buffers and images.
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' blob: data:; connect-src 'self' blob: data:; "
                      "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  response.set_header("Cache-Control", "no-cache");
  response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->contentType);
}

void ViewServer::Impl::ServeEvents(httplib::Response& response) {
  if (++streams > kMaxEventStreams) {
    --streams;
    SetText(response, 503, "too many event streams");
    return;
  }
  response.set_header("Cache-Control", "no-store");
  auto seen = std::make_shared<std::uint64_t>(0);
  auto first = std::make_shared<bool>(true);
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, seen, first](std::size_t, httplib::DataSink& sink) {
        std::string message;
        if (*first) {
          *first = false;
          *seen = index->Generation();  // before the list: a change in between is sent again
          message = "retry: 1000\n\n" + DocumentsEvent(index->Documents());
        } else {
          const std::uint64_t now = index->WaitForChange(*seen, kEventKeepAlive);
          if (index->Closed()) {
            sink.done();
            return true;
          }
          if (now != *seen) {
            *seen = now;
            message = DocumentsEvent(index->Documents());
          } else {
            message = ": keep-alive\n\n";
          }
        }
        return sink.write(message.data(), message.size());
      },
      [this](bool) { --streams; });
}

void ViewServer::Impl::ServeDocumentFile(const ViewRequest& request, httplib::Response& response) {
  fs::path file;
  if (!index->FindFile(request.key, request.file, file)) {
    SetText(response, 404, "not found");
    return;
  }
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  stream->seekg(0, std::ios::end);
  const std::streamoff size = stream->tellg();
  stream->seekg(0, std::ios::beg);
  if (!*stream || size < 0) {
    SetText(response, 404, "not found");
    return;
  }
  // The page keeps what it fetched by URI; it asks again only for the glTF, which must be new.
  response.set_header("Cache-Control", request.file == "scene.gltf" ? "no-store" : "no-cache");
  response.set_content_provider(static_cast<std::size_t>(size), ContentTypeOf(file),
                                [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  std::vector<char> chunk(std::min(length, kFileChunk));
                                  stream->seekg(static_cast<std::streamoff>(offset));
                                  stream->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                  const std::streamsize got = stream->gcount();
                                  return got > 0 && sink.write(chunk.data(), static_cast<std::size_t>(got));
                                });
}

ViewServer::ViewServer() : m_impl(new Impl) {}

ViewServer::~ViewServer() {
  Stop();
}

bool ViewServer::Start(const std::string& address, const std::string& dataFolder, std::string& problem) {
  Impl& impl = *m_impl;
  if (impl.started) {
    problem = "the view runs already";
    return false;
  }
  if (!ParseViewAddress(address, impl.address, problem))
    return false;
  std::error_code error;
  const fs::path data = fs::absolute(fs::u8path(dataFolder), error).lexically_normal();
  if (error) {
    problem = "bad data folder " + dataFolder + ": " + error.message();
    return false;
  }
  impl.index = std::make_unique<DocumentIndex>(data);
  impl.index->Scan();

  httplib::Server& http = impl.http;
  // Not the library's SO_REUSEPORT, with which a second server, of anyone, would share the port
  // and its requests instead of finding it taken.
  http.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_keep_alive_timeout(2);  // also how long Stop may wait for an idle connection
  http.set_read_timeout(5);
  http.set_write_timeout(5);
  http.set_payload_max_length(16 * 1024);
  http.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "GET" || request.method == "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    response.set_header("Allow", "GET, HEAD");
    SetText(response, 405, "only GET and HEAD");
    return httplib::Server::HandlerResponse::Handled;
  });
  http.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.Handle(request, response);
  });

  int port = impl.address.port;
  if (port == 0) {
    port = http.bind_to_any_port(impl.address.host);
  } else if (!http.bind_to_port(impl.address.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    problem = "the view cannot listen at " + FormatViewAddress(impl.address) +
              " (is the port taken, or the address not one of this machine's?)";
    return false;
  }
  impl.address.port = static_cast<std::uint16_t>(port);
  impl.serving = std::thread([&http] { http.listen_after_bind(); });
  // The library's stop does nothing before its loop runs, which would leave Stop waiting on an
  // accept that never returns. (A loop that ends at once, on a broken socket, is never seen
  // running: hence the bound.)
  for (int i = 0; i < 5000 && !http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl.started = true;
  return true;
}

void ViewServer::Stop() {
  Impl& impl = *m_impl;
  if (!impl.started)
    return;
  impl.index->Close();
  // The event streams end their responses cleanly before the connections go.
  for (int i = 0; i < 100 && impl.streams.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  impl.http.stop();
  if (impl.serving.joinable())
    impl.serving.join();
  impl.started = false;
}

std::string ViewServer::Url() const {
  return "http://" + FormatViewAddress(m_impl->address) + "/";
}

std::uint16_t ViewServer::Port() const {
  return m_impl->address.port;
}

void ViewServer::Committed(const StoredDocument& document, const std::string& /*folder*/) {
  if (m_impl->index)
    m_impl->index->Committed(DocumentKey(document.documentId), document.fileName);
}

}  // namespace receiver
