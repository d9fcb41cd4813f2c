#include "viewserver.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <list>
#include <mutex>

#include <nlohmann/json.hpp>

#include "documentindex.h"
#include "gltfexport.h"
#include "listentoken.h"
#include "nofollowpaths.h"
#include "viewaddress.h"
#include "viewhost.h"
#include "viewlogin.h"
#include "viewrequest.h"
#include "webassets.h"

namespace fs = std::filesystem;

namespace receiver {

namespace {

// A comment line this often finds out a page that went away, and keeps proxies from closing.
constexpr std::chrono::seconds kEventKeepAlive(15);
// How often an event stream looks whether it must end.
constexpr std::chrono::milliseconds kEventSlice(250);
constexpr std::size_t kFileChunk = 256 * 1024;
constexpr const char* kText = "text/plain; charset=utf-8";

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
    // A page that shows the glTF before applies the change, and loads nothing else.
    nlohmann::json patch = nlohmann::json::parse(document.patch, nullptr, false);
    if (!document.patch.empty() && !patch.is_discarded())
      list.back()["patch"] = std::move(patch);
  }
  const nlohmann::json body = {{"documents", list}};
  // A host's file name need not be valid UTF-8: replaced, it still shows.
  return "event: documents\ndata: " + body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n\n";
}

}  // namespace

struct ViewServer::Impl {
  // An open event stream; a newer one may end it.
  struct Stream {
    std::atomic<bool> ended{false};
  };

  std::unique_ptr<HttpServer> http;
  std::unique_ptr<DocumentIndex> index;
  std::unique_ptr<ViewLogin> login;
  ViewAddress address;
  ViewOptions options;
  bool started = false;
  std::mutex streamsMutex;
  std::list<std::shared_ptr<Stream>> streams;  // oldest first

  void Handle(const HttpRequest& request, HttpResponse& response);
  void ServeAsset(const std::string& name, HttpResponse& response);
  void ServeEvents(const HttpRequest& request, HttpResponse& response);
  void ServeDocumentFile(const ViewRequest& request, HttpResponse& response);
  std::shared_ptr<Stream> OpenStream();
  void CloseStream(const std::shared_ptr<Stream>& stream);
};

const std::vector<HttpHeader> kNoSniff = {{"X-Content-Type-Options", "nosniff"}};

void ViewServer::Impl::Handle(const HttpRequest& request, HttpResponse& response) {
  if (!IsViewHost(request.host, address, options.hosts)) {
    response.Send(421, kText, "this view answers only to its own address (--view-host adds a name)\n",
                  kNoSniff);
    return;
  }
  if (!login->Admit(request, response))
    return;
  const ViewRequest what = ReadViewRequest(request.path);
  switch (what.kind) {
    case ViewRequestKind::kBad:
      response.Send(400, kText, "bad path\n", kNoSniff);
      return;
    case ViewRequestKind::kUnknown:
      response.Send(404, kText, "not found\n", kNoSniff);
      return;
    case ViewRequestKind::kAsset:
      ServeAsset(what.asset, response);
      return;
    case ViewRequestKind::kEvents:
      ServeEvents(request, response);
      return;
    case ViewRequestKind::kDocument:
      ServeDocumentFile(what, response);
      return;
  }
}

void ViewServer::Impl::ServeAsset(const std::string& name, HttpResponse& response) {
  const WebAsset* asset = FindWebAsset(name.c_str());
  if (asset == nullptr) {
    response.Send(404, kText, "not found\n", kNoSniff);
    return;
  }
  // The page loads only its own files, and the blobs it makes of the scene's buffers and images.
  const std::vector<HttpHeader> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' blob: data:; connect-src 'self' blob: data:; "
       "object-src 'none'; base-uri 'none'; frame-ancestors 'none'"},
      {"Cache-Control", "no-cache"}};
  if (response.Start(200, asset->contentType, static_cast<std::int64_t>(asset->size), headers))
    response.Write(reinterpret_cast<const char*>(asset->data), asset->size);
}

std::shared_ptr<ViewServer::Impl::Stream> ViewServer::Impl::OpenStream() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard<std::mutex> lock(streamsMutex);
  if (streams.size() >= options.maxEventStreams && !streams.empty()) {
    streams.front()->ended.store(true);
    streams.pop_front();
  }
  streams.push_back(stream);
  return stream;
}

void ViewServer::Impl::CloseStream(const std::shared_ptr<Stream>& stream) {
  std::lock_guard<std::mutex> lock(streamsMutex);
  streams.remove(stream);
}

// Each stream holds an answering thread for as long as it is open. A page that went away, or
// a client that never reads, is found out by the writes; and as the number of streams is
// limited, the oldest one ends for a new one: a page that comes (again) always gets its stream.
void ViewServer::Impl::ServeEvents(const HttpRequest& request, HttpResponse& response) {
  const std::vector<HttpHeader> headers = {{"X-Content-Type-Options", "nosniff"},
                                           {"Cache-Control", "no-store"}};
  if (!response.Start(200, "text/event-stream", -1, headers) || request.method == "HEAD")
    return;
  const std::shared_ptr<Stream> stream = OpenStream();
  std::uint64_t seen = index->Generation();  // before the list: a change in between is sent again
  std::string message = "retry: 1000\n\n" + DocumentsEvent(index->Documents());
  bool open = response.Write(message.data(), message.size());
  std::chrono::steady_clock::time_point written = std::chrono::steady_clock::now();
  while (open && !stream->ended.load() && !index->Closed()) {
    const std::uint64_t now = index->WaitForChange(seen, kEventSlice);
    if (stream->ended.load() || index->Closed())
      break;
    if (now != seen) {
      seen = now;
      message = DocumentsEvent(index->Documents());
    } else if (std::chrono::steady_clock::now() - written >= kEventKeepAlive) {
      message = ": keep-alive\n\n";
    } else {
      continue;
    }
    open = response.Write(message.data(), message.size());
    written = std::chrono::steady_clock::now();
  }
  CloseStream(stream);
}

void ViewServer::Impl::ServeDocumentFile(const ViewRequest& request, HttpResponse& response) {
  fs::path file;
  if (!index->FindFile(request.key, request.file, file)) {
    response.Send(404, kText, "not found\n", kNoSniff);
    return;
  }
  std::ifstream stream;
  OpenNoFollow(file, stream);
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  stream.seekg(0, std::ios::beg);
  if (!stream || size < 0) {
    response.Send(404, kText, "not found\n", kNoSniff);
    return;
  }
  // The page keeps what it fetched by URI; it asks again only for the glTF, which must be new.
  const std::vector<HttpHeader> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", request.file == "scene.gltf" ? "no-store" : "no-cache"}};
  if (!response.Start(200, ContentTypeOf(file), size, headers))
    return;
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::streamoff>(size, kFileChunk)));
  std::streamoff left = size;
  while (left > 0) {
    stream.read(chunk.data(), static_cast<std::streamsize>(std::min<std::streamoff>(left, kFileChunk)));
    const std::streamsize got = stream.gcount();
    if (got <= 0 || !response.Write(chunk.data(), static_cast<std::size_t>(got)))
      return;  // a file cut short: the client sees the body end before its length
    left -= got;
  }
}

ViewServer::ViewServer() : m_impl(new Impl) {}

ViewServer::~ViewServer() {
  Stop();
}

bool ViewServer::Start(const std::string& address, const std::string& dataFolder, std::string& problem,
                       const ViewOptions& options) {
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
  impl.options = options;
  try {
    impl.login = std::make_unique<ViewLogin>(!IsLoopbackAddress(impl.address.host), options.loginLifetime);
  } catch (const std::exception& caught) {
    problem = caught.what();
    return false;
  }
  impl.index = std::make_unique<DocumentIndex>(data);
  impl.index->Scan();
  impl.http = std::make_unique<HttpServer>(
      [&impl](const HttpRequest& request, HttpResponse& response) { impl.Handle(request, response); },
      options.http);
  std::string reason;
  if (!impl.http->Listen(impl.address.host, impl.address.port, reason)) {
    problem = "the view cannot listen at " + FormatViewAddress(impl.address) + ": " + reason +
              " (is the port taken, or the address not one of this machine's?)";
    impl.http.reset();
    return false;
  }
  impl.address.port = impl.http->Port();
  impl.login->SetPort(impl.address.port);
  impl.http->Start();
  impl.started = true;
  return true;
}

void ViewServer::Stop() {
  Impl& impl = *m_impl;
  if (!impl.started)
    return;
  impl.index->Close();  // the event streams end
  impl.http->Stop();
  impl.http.reset();
  impl.started = false;
}

std::string ViewServer::Url() const {
  return "http://" + FormatViewAddress(m_impl->address) + "/";
}

std::string ViewServer::LoginUrl() const {
  if (!m_impl->login || !m_impl->login->Required())
    return std::string();
  return Url() + "?login=" + m_impl->login->Code();
}

std::uint16_t ViewServer::Port() const {
  return m_impl->address.port;
}

void ViewServer::Committed(const StoredDocument& document, const std::string& /*folder*/) {
  if (!m_impl->index)
    return;
  // The glTF's files as its writer knows them: a large glTF need not be read to serve them.
  std::set<std::string> files;
  const bool known = GltfFilesOf(document, files);
  m_impl->index->Committed(DocumentKey(document.documentId), document.fileName, GltfPatchOf(document),
                           known ? &files : nullptr);
}

}  // namespace receiver
