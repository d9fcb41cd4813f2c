#include "receiver.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "gltfexport.h"
#include "wire/protocol.h"
#include "wire/scene.h"
#include "wire/socket.h"

namespace receiver {

namespace {

struct FaultEntry {
  Fault fault;
  const char* name;
};
constexpr FaultEntry kFaults[] = {{Fault::kNone, "none"},
                                  {Fault::kRefuse, "refuse"},
                                  {Fault::kStall, "stall"},
                                  {Fault::kDropMidScene, "drop-mid-scene"},
                                  {Fault::kGarbage, "garbage"},
                                  {Fault::kBusy, "busy"},
                                  {Fault::kStallScene, "stall-scene"}};

// Answers to a connection that will not be served wait this long for the sender.
constexpr int kLingerMs = 1000;
// How long a new connection may take to send its begin.
constexpr int kBeginLimitMs = 10000;

}  // namespace

bool ParseFault(const std::string& text, Fault& fault) {
  for (const FaultEntry& entry : kFaults) {
    if (text == entry.name) {
      fault = entry.fault;
      return true;
    }
  }
  return false;
}

const char* FaultName(Fault fault) {
  for (const FaultEntry& entry : kFaults) {
    if (entry.fault == fault)
      return entry.name;
  }
  return "unknown";
}

// The receiver's state, shared by the listening thread and the exchange.
struct Service {
  explicit Service(ReceiverOptions given) : options(std::move(given)), fault(options.fault) {}

  ReceiverOptions options;
  std::filesystem::path data;
  rzwire::Socket listener;
  std::atomic<bool> stop{false};
  std::atomic<Fault> fault;
  std::thread listening;
  std::thread exchange;

  mutable std::mutex mutex;  // everything below
  mutable std::condition_variable idle;
  mutable std::map<std::uint64_t, StoredDocument> documents;
  bool exchangeRunning = false;
  std::uint32_t exchangeCount = 0;

  std::filesystem::path FolderOf(std::uint64_t id) const { return data / DocumentKey(id); }
  std::filesystem::path FileOf(std::uint64_t id) const { return FolderOf(id) / "document.rzs"; }
  std::filesystem::path TexturesOf(std::uint64_t id) const { return FolderOf(id) / "textures"; }

  void Log(const std::string& line) const {
    if (options.log) {
      options.log(line);
      return;
    }
    static std::mutex output;
    std::lock_guard<std::mutex> lock(output);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // The stored document, loaded from its file on first use; null when none. Mutex held.
  StoredDocument* Lookup(std::uint64_t id) const {
    auto found = documents.find(id);
    if (found != documents.end())
      return &found->second;
    std::error_code error;
    std::filesystem::path file = FileOf(id);
    if (!std::filesystem::exists(file, error))
      return nullptr;
    StoredDocument loaded;
    std::string problem;
    if (!LoadDocument(file.u8string(), loaded, problem)) {
      Log("receiver: document " + DocumentKey(id) + " is forgotten: " + problem);
      return nullptr;
    }
    return &(documents[id] = std::move(loaded));
  }

  void ListenLoop();
  void AnswerBusy(rzwire::Socket& socket);
  void Serve(rzwire::Socket socket);
  // The exchange is over (its last answer may still be on its way): a new one may begin.
  void ExchangeDone(bool counted) {
    std::lock_guard<std::mutex> lock(mutex);
    if (counted)
      ++exchangeCount;
    exchangeRunning = false;
    idle.notify_all();
  }
};

namespace {

// Lets the sender read the last answer before the connection goes: no more sending, then wait
// for the sender to close (a close with unread data would reset the connection instead).
void Linger(rzwire::Socket& socket) {
  socket.ShutdownSend();
  rzwire::Clock::time_point deadline = rzwire::DeadlineIn(kLingerMs);
  std::uint8_t sink[4096];
  std::size_t got = 0;
  while (socket.ReceiveSome(sink, sizeof sink, got, deadline).Ok()) {
  }
  socket.Close();
}

std::string Describe(const rzwire::IoResult& result) {
  switch (result.status) {
    case rzwire::IoStatus::kOk:
      return "ok";
    case rzwire::IoStatus::kClosed:
      return "closed by the sender";
    case rzwire::IoStatus::kTimeout:
      return "the sender went silent";
    case rzwire::IoStatus::kReset:
      return "connection broken (" + std::to_string(result.code) + ")";
    case rzwire::IoStatus::kError:
      return "socket error " + std::to_string(result.code);
    case rzwire::IoStatus::kMalformed:
      return "malformed frame: " + result.problem;
    case rzwire::IoStatus::kStopped:
      return "receiver stopped";
  }
  return "unknown";
}

// One exchange, from the begin to the end or the first failure.
class Session {
 public:
  Session(Service& owner, rzwire::Socket socket) : m_owner(owner), m_socket(std::move(socket)) {}

  void Run();

 private:
  rzwire::IoResult Read(rzwire::Frame& frame, int limitMs = 0) {
    int ms = limitMs > 0 && limitMs < m_owner.options.idleTimeoutMs ? limitMs : m_owner.options.idleTimeoutMs;
    rzwire::SocketSource source(m_socket, rzwire::DeadlineIn(ms), &m_owner.stop);
    return rzwire::ReadFrame(source, frame);
  }
  bool Reply(rzwire::MessageType type, const std::vector<std::uint8_t>& payload) {
    rzwire::IoResult sent = rzwire::SendFrame(
        m_socket, type, payload, rzwire::DeadlineIn(m_owner.options.idleTimeoutMs), &m_owner.stop);
    if (!sent.Ok())
      m_result = "answer not sent: " + Describe(sent);
    return sent.Ok();
  }
  // Logs the exchange and frees the receiver for the next one, before the last answer goes out,
  // so a sender that goes on at once after it finds the receiver free.
  void Finish() {
    if (m_finished)
      return;
    m_finished = true;
    WriteSceneFile();
    m_owner.Log(Line());
    m_owner.ExchangeDone(true);
  }
  // The document's current scene as glTF, for any viewer; written before the receiver counts
  // itself free, so the file is there once an exchange is over.
  void WriteSceneFile() {
    if (!m_changed)
      return;
    const std::uint64_t id = m_document.documentGuid;
    StoredDocument current;
    {
      std::lock_guard<std::mutex> lock(m_owner.mutex);
      if (const StoredDocument* stored = m_owner.Lookup(id))
        current = *stored;
    }
    std::string problem;
    if (!WriteGltf(current, m_owner.TexturesOf(id).u8string(),
                   (m_owner.FolderOf(id) / kGltfFileName).u8string(), &problem))
      m_owner.Log("receiver: document " + DocumentKey(id) + ": glTF not written: " + problem);
    // Told once the glTF is there, so that a reader of the folder sees the new scene.
    if (m_owner.options.stored)
      m_owner.options.stored(current, m_owner.FolderOf(id).u8string());
  }
  // Ends the exchange with an error answer; nothing of the failing request was applied.
  bool Refuse(rzwire::ErrorCode code, const std::string& text) {
    m_result = "error: " + text;
    Finish();
    rzwire::ErrorReply reply{code, text};
    if (rzwire::SendFrame(m_socket, rzwire::MessageType::kError, rzwire::EncodeError(reply),
                          rzwire::DeadlineIn(kLingerMs), &m_owner.stop)
            .Ok()) {
      Linger(m_socket);
    }
    return false;
  }
  bool Lost(const rzwire::IoResult& result) {
    m_result = Describe(result);
    return false;
  }
  // Reads on and answers nothing until the sender gives up.
  void Stall(const char* what) {
    m_result = what;
    rzwire::Frame frame;
    while (Read(frame).Ok()) {
    }
  }

  bool Begin(const rzwire::Frame& frame);
  bool Handle(const rzwire::Frame& frame, bool& ended);
  bool ReceiveScene(const rzwire::Frame& begin);
  bool StoreScene(const rzwire::SceneModel& scene);
  std::string Line() const;

  Service& m_owner;
  rzwire::Socket m_socket;
  rzwire::SyncRecord m_document;
  bool m_begun = false;
  std::int32_t m_syncMode = 0;
  SceneCounts m_counts;
  std::uint32_t m_deleted = 0;
  std::string m_result = "unfinished";
  bool m_finished = false;
  bool m_changed = false;  // something was stored: the document's glTF is due
};

void Session::Run() {
  rzwire::Frame frame;
  // A sender begins at once: a connection that stays silent must not hold the receiver long.
  rzwire::IoResult first = Read(frame, kBeginLimitMs);
  if (first.status == rzwire::IoStatus::kClosed || first.status == rzwire::IoStatus::kStopped) {
    m_owner.ExchangeDone(false);  // a connection without a frame (a probe) is no exchange
    return;
  }
  if (!first.Ok()) {
    if (first.status == rzwire::IoStatus::kMalformed) {
      Refuse(rzwire::kErrorMalformed, Describe(first));
    } else {
      Lost(first);
    }
    Finish();
    return;
  }
  if (Begin(frame)) {
    bool ended = false;
    while (!ended) {
      rzwire::IoResult result = Read(frame);
      if (!result.Ok()) {
        if (result.status == rzwire::IoStatus::kMalformed) {
          Refuse(rzwire::kErrorMalformed, Describe(result));
        } else {
          Lost(result);
        }
        break;
      }
      if (!Handle(frame, ended))
        break;
    }
  }
  Finish();
}

std::string Session::Line() const {
  char text[256];
  std::snprintf(
      text, sizeof text,
      "exchange document=%s mode=%d nodes=%u meshes=%u instances=%u cameras=%u materials=%u deleted=%u",
      m_begun ? DocumentKey(m_document.documentGuid).c_str() : "-", m_syncMode, m_counts.nodes,
      m_counts.meshes, m_counts.instances, m_counts.cameras, m_counts.materials, m_deleted);
  return std::string(text) + " result=" + m_result;
}

bool Session::Begin(const rzwire::Frame& frame) {
  rzwire::SyncRecord document;
  bool isBegin = frame.type == static_cast<std::uint16_t>(rzwire::MessageType::kBegin) &&
                 rzwire::DecodeBegin(frame.payload, document) && document.dataType == rzwire::kDataDocument;
  if (isBegin) {
    m_document = document;
    m_begun = true;
  }
  switch (m_owner.fault.load()) {
    case Fault::kStall:
      Stall("stalled on purpose");
      return false;
    case Fault::kRefuse:
      return Refuse(rzwire::kErrorRefused, "refused on purpose");
    case Fault::kBusy:
      m_result = "busy on purpose";
      Finish();
      if (Reply(rzwire::MessageType::kBusy, {}))
        Linger(m_socket);
      return false;
    case Fault::kGarbage: {
      static const char kNonsense[] = "HELLO? this is no frame of any protocol\r\n";
      m_result = "garbage on purpose";
      Finish();
      if (m_socket
              .SendAll(reinterpret_cast<const std::uint8_t*>(kNonsense), sizeof kNonsense - 1,
                       rzwire::DeadlineIn(kLingerMs), &m_owner.stop)
              .Ok()) {
        Linger(m_socket);
      }
      return false;
    }
    default:
      break;
  }
  if (frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kBegin)) {
    return Refuse(rzwire::kErrorOutOfOrder, "the exchange must begin with a begin request");
  }
  if (!isBegin)
    return Refuse(rzwire::kErrorMalformed, "the begin request holds no document record");

  rzwire::BeginReply reply;
  {
    std::lock_guard<std::mutex> lock(m_owner.mutex);
    const StoredDocument* stored = m_owner.Lookup(document.documentGuid);
    bool known = stored != nullptr && stored->IsKnown();
    if (!known) {
      m_syncMode = rzwire::kSyncNewDocument;
    } else if (document.synchroMode >= rzwire::kSyncNewDocument &&
               document.synchroMode <= rzwire::kSyncUpdate) {
      m_syncMode = document.synchroMode;
    } else {
      m_syncMode = rzwire::kSyncFullUpdate;
    }
    reply.collapseMode = document.collapseMode;
    if (document.collapseMode == rzwire::kCollapseUseDocumentMode) {
      reply.collapseMode = known ? stored->collapseMode : rzwire::kCollapseNone;
    }
  }
  std::filesystem::path textures = m_owner.TexturesOf(document.documentGuid);
  std::error_code error;
  std::filesystem::create_directories(textures, error);
  if (error)
    return Refuse(rzwire::kErrorStorage, "cannot make the texture folder: " + error.message());

  reply.software = rzwire::kSoftwareKelvane;
  reply.major = 1;
  reply.minor = 0;
  reply.dataVersion = rzwire::kRecordVersion;
  reply.syncMode = m_syncMode;
  reply.textureFolder = textures.u8string();
  return Reply(rzwire::MessageType::kBeginReply, rzwire::EncodeBeginReply(reply));
}

bool Session::Handle(const rzwire::Frame& frame, bool& ended) {
  switch (static_cast<rzwire::MessageType>(frame.type)) {
    case rzwire::MessageType::kGroupQuery: {
      rzwire::GroupQuery query;
      if (!rzwire::DecodeGroupQuery(frame.payload, query)) {
        return Refuse(rzwire::kErrorMalformed, "malformed group query");
      }
      // Every object the host changed is wanted again, whether its geometry is here or not.
      return Reply(rzwire::MessageType::kGroupReply, rzwire::EncodeIds(query.modified));
    }
    case rzwire::MessageType::kDelete: {
      std::vector<std::uint64_t> ids;
      if (!rzwire::DecodeIds(frame.payload, ids))
        return Refuse(rzwire::kErrorMalformed, "malformed deletions");
      std::uint32_t removed = 0;
      std::string problem;
      {
        std::lock_guard<std::mutex> lock(m_owner.mutex);
        StoredDocument* stored = m_owner.Lookup(m_document.documentGuid);
        if (stored != nullptr) {
          StoredDocument changed = *stored;
          removed = ApplyDeletions(changed, ids);
          if (removed == 0 || SaveDocument(changed, m_owner.FileOf(changed.documentId).u8string(), problem)) {
            *stored = std::move(changed);
            m_changed = m_changed || removed > 0;
          }
        }
      }
      if (!problem.empty())
        return Refuse(rzwire::kErrorStorage, problem);
      m_deleted += removed;
      return Reply(rzwire::MessageType::kDeleteReply, rzwire::EncodeCount(removed));
    }
    case rzwire::MessageType::kGuidQuery: {
      std::vector<rzwire::SyncRecord> records;
      if (!rzwire::DecodeGuidQuery(frame.payload, records)) {
        return Refuse(rzwire::kErrorMalformed, "malformed GUID query");
      }
      std::vector<std::int32_t> modes;
      modes.reserve(records.size());
      {
        std::lock_guard<std::mutex> lock(m_owner.mutex);
        const StoredDocument* stored = m_owner.Lookup(m_document.documentGuid);
        for (const rzwire::SyncRecord& record : records)
          modes.push_back(CheckModeFor(stored, record, m_syncMode));
      }
      return Reply(rzwire::MessageType::kGuidReply, rzwire::EncodeGuidReply(modes));
    }
    case rzwire::MessageType::kSceneBegin:
      return ReceiveScene(frame);
    case rzwire::MessageType::kEnd:
      if (!frame.payload.empty())
        return Refuse(rzwire::kErrorMalformed, "malformed end");
      ended = true;
      if (m_result == "unfinished")
        m_result = "ok";
      Finish();
      if (Reply(rzwire::MessageType::kEndReply, {}))
        Linger(m_socket);
      return true;
    default:
      return Refuse(
          rzwire::kErrorOutOfOrder,
          std::string("unexpected ") + rzwire::MessageName(static_cast<rzwire::MessageType>(frame.type)));
  }
}

bool Session::ReceiveScene(const rzwire::Frame& begin) {
  std::uint64_t total = 0;
  if (!rzwire::DecodeSceneBegin(begin.payload, total))
    return Refuse(rzwire::kErrorMalformed, "malformed scene begin");
  if (m_owner.fault.load() == Fault::kDropMidScene) {
    m_socket.Close();
    m_result = "dropped mid-scene on purpose";
    return false;
  }
  // Grows with what arrives, never by what the sender announced.
  std::vector<std::uint8_t> bytes;
  rzwire::Checksum checksum;
  std::uint32_t chunks = 0;
  rzwire::Frame frame;
  while (bytes.size() < total) {
    rzwire::IoResult result = Read(frame);
    if (!result.Ok()) {
      if (result.status == rzwire::IoStatus::kMalformed)
        return Refuse(rzwire::kErrorMalformed, Describe(result));
      return Lost(result);
    }
    if (frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kSceneChunk)) {
      return Refuse(rzwire::kErrorOutOfOrder, "scene chunk expected");
    }
    if (frame.payload.empty() || frame.payload.size() > total - bytes.size()) {
      return Refuse(rzwire::kErrorMalformed, "scene chunk past the scene's announced size");
    }
    checksum.Add(frame.payload.data(), frame.payload.size());
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    ++chunks;
  }
  rzwire::IoResult result = Read(frame);
  if (!result.Ok()) {
    if (result.status == rzwire::IoStatus::kMalformed)
      return Refuse(rzwire::kErrorMalformed, Describe(result));
    return Lost(result);
  }
  rzwire::SceneEnd end;
  if (frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kSceneEnd) ||
      !rzwire::DecodeSceneEnd(frame.payload, end)) {
    return Refuse(rzwire::kErrorOutOfOrder, "scene end expected");
  }
  if (end.chunks != chunks || end.checksum != checksum.Value()) {
    return Refuse(rzwire::kErrorMalformed, "the scene's chunks or checksum do not match its end");
  }
  rzwire::SceneModel scene;
  std::string problem;
  if (!rzwire::DecodeScene(bytes.data(), bytes.size(), scene, problem)) {
    return Refuse(rzwire::kErrorBadScene, "invalid scene: " + problem);
  }
  bytes = std::vector<std::uint8_t>();
  if (m_owner.fault.load() == Fault::kStallScene) {
    Stall("stalled on the scene on purpose");
    return false;
  }
  return StoreScene(scene);
}

bool Session::StoreScene(const rzwire::SceneModel& scene) {
  SceneCounts counts;
  std::string problem;
  {
    std::lock_guard<std::mutex> lock(m_owner.mutex);
    StoredDocument* stored = m_owner.Lookup(m_document.documentGuid);
    StoredDocument changed = stored != nullptr ? *stored : StoredDocument();
    changed.documentId = m_document.documentGuid;
    changed.documentTime = m_document.documentTime;
    changed.collapseMode = m_document.collapseMode;
    changed.lastSyncMode = m_syncMode;
    changed.unit = m_document.documentUnit;
    changed.scale = m_document.documentScale;
    changed.fullUV = m_document.fullUV;
    counts = ApplyScene(changed, scene, m_syncMode);
    if (SaveDocument(changed, m_owner.FileOf(changed.documentId).u8string(), problem)) {
      m_owner.documents[changed.documentId] = std::move(changed);
      m_changed = true;
    }
  }
  if (!problem.empty())
    return Refuse(rzwire::kErrorStorage, problem);
  m_counts.nodes += counts.nodes;
  m_counts.meshes += counts.meshes;
  m_counts.instances += counts.instances;
  m_counts.cameras += counts.cameras;
  m_counts.materials += counts.materials;
  rzwire::SceneReply reply{counts.nodes, counts.meshes, counts.instances, counts.cameras, counts.materials};
  return Reply(rzwire::MessageType::kSceneReply, rzwire::EncodeSceneReply(reply));
}

}  // namespace

void Service::AnswerBusy(rzwire::Socket& socket) {
  rzwire::Frame frame;
  rzwire::SocketSource source(socket, rzwire::DeadlineIn(kLingerMs), &stop);
  rzwire::ReadFrame(source, frame);  // the begin it will not serve
  if (rzwire::SendFrame(socket, rzwire::MessageType::kBusy, {}, rzwire::DeadlineIn(kLingerMs), &stop).Ok()) {
    Linger(socket);
  }
}

void Service::Serve(rzwire::Socket socket) {
  Session session(*this, std::move(socket));
  session.Run();
}

void Service::ListenLoop() {
  while (!stop.load()) {
    rzwire::Socket connection;
    rzwire::IoResult accepted = listener.Accept(100, connection);
    if (!accepted.Ok()) {
      if (accepted.status != rzwire::IoStatus::kTimeout)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    bool running;
    {
      std::lock_guard<std::mutex> lock(mutex);
      running = exchangeRunning;
      if (!running)
        exchangeRunning = true;
    }
    if (running) {
      AnswerBusy(connection);
      continue;
    }
    if (exchange.joinable())
      exchange.join();
    exchange = std::thread([this, served = std::move(connection)]() mutable { Serve(std::move(served)); });
  }
}

struct Receiver::Impl : Service {
  using Service::Service;
};

Receiver::Receiver(ReceiverOptions options) : m_impl(new Impl(std::move(options))) {}

Receiver::~Receiver() {
  Stop();
}

bool Receiver::Start(std::string& problem) {
  Impl& impl = *m_impl;
  if (impl.listening.joinable()) {
    problem = "the receiver runs already";
    return false;
  }
  if (impl.options.dataFolder.empty()) {
    problem = "no data folder";
    return false;
  }
  std::error_code error;
  impl.data =
      std::filesystem::absolute(std::filesystem::u8path(impl.options.dataFolder), error).lexically_normal();
  if (!error)
    std::filesystem::create_directories(impl.data, error);
  if (error) {
    problem = "cannot make the data folder " + impl.options.dataFolder + ": " + error.message();
    return false;
  }
  std::uint32_t code = 0;
  if (!rzwire::Socket::Listen(impl.options.address, impl.options.port, true, impl.listener, code, problem)) {
    problem += " (error " + std::to_string(code) + ")";
    return false;
  }
  impl.stop.store(false);
  impl.listening = std::thread([&impl] { impl.ListenLoop(); });
  return true;
}

void Receiver::Stop() {
  Impl& impl = *m_impl;
  impl.stop.store(true);
  if (impl.listening.joinable())
    impl.listening.join();
  if (impl.exchange.joinable())
    impl.exchange.join();
  impl.listener.Close();
}

std::uint16_t Receiver::Port() const {
  return m_impl->listener.LocalPort();
}

void Receiver::SetFault(Fault fault) {
  m_impl->fault.store(fault);
}

bool Receiver::GetDocument(std::uint64_t documentId, StoredDocument& document) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  const StoredDocument* stored = m_impl->Lookup(documentId);
  if (stored == nullptr)
    return false;
  document = *stored;
  return true;
}

std::string Receiver::DocumentFolder(std::uint64_t documentId) const {
  return m_impl->FolderOf(documentId).u8string();
}
std::string Receiver::TextureFolder(std::uint64_t documentId) const {
  return m_impl->TexturesOf(documentId).u8string();
}
std::string Receiver::DocumentFile(std::uint64_t documentId) const {
  return m_impl->FileOf(documentId).u8string();
}

std::uint32_t Receiver::ExchangeCount() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->exchangeCount;
}

bool Receiver::WaitIdle(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  return m_impl->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return !m_impl->exchangeRunning; });
}

}  // namespace receiver
