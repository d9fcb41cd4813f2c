#include "receiver.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "connectionroster.h"
#include "connectionthreads.h"
#include "documentfolder.h"
#include "folderdamage.h"
#include "documentlocks.h"
#include "gltfexport.h"
#include "imagestore.h"
#include "listentoken.h"
#include "logtext.h"
#include "memorybudget.h"
#include "minimumrate.h"
#include "nofollowpaths.h"
#include "scenechunks.h"
#include "scenelimits.h"
#include "startproblem.h"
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
// Threads beyond the waiting connections and the exchanges: for the answers to connections that
// are no exchange (an error to the first frame, busy), each of which ends within kLingerMs.
constexpr std::size_t kSpareThreads = 32;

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

// The receiver's state, shared by the listening thread and the connections' threads.
//
// The listener only accepts: each connection is served on a thread of its own, which reads the
// first frame within the begin limit and then runs the exchange while it holds its document's
// lock (or answers busy). So neither a silent connection nor a stalled exchange can delay
// another one; a stalled exchange holds its own document until its idle limit ends it, a scene
// that comes too slowly is ended by its least rate, and where every place is taken the roster
// (connectionroster.h) makes room for a new connection or document.
struct Service {
  explicit Service(ReceiverOptions given)
      : options(std::move(given)),
        fault(options.fault),
        connections(options.maxWaitingConnections + options.maxExchanges + kSpareThreads),
        locks(options.maxExchanges),
        roster(options.maxWaitingConnections),
        memory(options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget()) {}

  ReceiverOptions options;
  std::filesystem::path data;
  rzwire::Socket listener;
  std::atomic<bool> stop{false};
  std::atomic<Fault> fault;
  std::thread listening;
  ConnectionThreads connections;  // the listener's, then Stop's
  DocumentLocks locks;
  ConnectionRoster roster;
  MemoryBudget memory;
  mutable std::mutex logMutex;  // one log line at a time
  std::mutex storedMutex;       // one stored callback at a time

  mutable std::mutex mutex;  // everything below
  mutable std::map<std::uint64_t, StoredDocument> documents;
  // The data folder's paths are resolved without following links (nofollowpaths.h) from Start
  // to Stop.
  bool guarded = false;
  mutable std::set<std::uint64_t> digestsRead;  // documents whose buffers CheckFolder has read
  // Documents taken out of `documents` by their exchange (Session::CheckOut): their folder is
  // being written, so nobody else reads it until they are back.
  std::set<std::uint64_t> checkedOut;
  mutable std::condition_variable checkedIn;
  std::uint32_t exchangeCount = 0;

  std::filesystem::path FolderOf(std::uint64_t id) const { return data / DocumentKey(id); }
  std::filesystem::path FileOf(std::uint64_t id) const { return FolderOf(id) / kDocumentFileName; }
  std::filesystem::path TexturesOf(std::uint64_t id) const { return FolderOf(id) / kTexturesFolder; }

  // Every text in a line may come from a sender or a file (a document's name, a texture's
  // path): escaped, none of it can break the line or forge another.
  void Log(const std::string& line) const {
    const std::string escaped = EscapeLogText(line);
    std::lock_guard<std::mutex> lock(logMutex);
    if (options.log) {
      options.log(escaped);
      return;
    }
    std::printf("%s\n", escaped.c_str());
    std::fflush(stdout);
  }

  // Whether the document's folder is as the receiver left it (folderdamage.h); a damaged one is
  // cleared, so that its document starts afresh as new. Its buffers' bytes are read once per
  // start (the receiver's own writes keep them whole), at the start for the folders there then.
  // Mutex held, or before the receiver listens.
  bool CheckFolder(std::uint64_t id) const {
    const std::filesystem::path folder = FolderOf(id);
    std::string damage;
    try {
      damage = FindFolderDamage(folder, id, digestsRead.insert(id).second);
    } catch (const std::exception& caught) {
      damage = std::string("cannot be checked: ") + caught.what();
    }
    if (damage.empty())
      return true;
    std::string problem;
    if (!ClearDocumentFolder(folder, problem)) {
      Log("receiver: document " + DocumentKey(id) + " is damaged (" + damage + ") and " + problem);
      return false;
    }
    Log("receiver: document " + DocumentKey(id) + " starts afresh: " + damage);
    return true;
  }

  // Forgets the document held in memory, so that its folder is checked (CheckFolder) and its
  // file read again at its next use: after its folder failed a write, which a link put in place
  // of a folder or file makes fail (nofollowpaths.h). Mutex not held.
  void Forget(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    documents.erase(id);
  }

  // The stored document, loaded from its file on first use; null when none. Mutex held.
  StoredDocument* Lookup(std::uint64_t id) const {
    auto found = documents.find(id);
    if (found != documents.end())
      return &found->second;
    std::error_code error;
    std::filesystem::path file = FileOf(id);
    if (!CheckFolder(id))
      return nullptr;
    RecoverDocumentFolder(FolderOf(id).u8string());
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

  // Writes the glTF of a folder's stored state when the glTF there shows another one (its
  // receiver stopped before it got to it, or could not write it).
  void CatchUpGltf(const std::filesystem::path& folder) const {
    if (GltfIsCurrent(folder.u8string()))
      return;
    StoredDocument document;
    std::vector<std::string> notes;
    std::string problem;
    const std::string key = folder.filename().u8string();
    if (!LoadDocument((folder / kDocumentFileName).u8string(), document, problem)) {
      Log("receiver: document " + key + " is forgotten: " + problem);
      return;
    }
    const bool written = FinishCommit(document, folder.u8string(), notes, problem);
    for (const std::string& note : notes)
      Log("receiver: document " + key + ": " + note);
    if (!written)
      Log("receiver: document " + key + ": glTF not written: " + problem);
  }

  void ListenLoop();
  void Serve(rzwire::Socket socket, rzwire::Clock::time_point accepted,
             const ConnectionRoster::Ticket& ticket);
  // The exchange is over (its last answer may still be on its way).
  void ExchangeDone() {
    std::lock_guard<std::mutex> lock(mutex);
    ++exchangeCount;
  }
};

namespace {

// Lets the sender read the last answer before the connection goes: no more sending, then wait
// for the sender to close (a close with unread data would reset the connection instead).
void Linger(rzwire::Socket& socket, const std::atomic<bool>& stop) {
  socket.ShutdownSend();
  rzwire::Clock::time_point deadline = rzwire::DeadlineIn(kLingerMs);
  std::uint8_t sink[4096];
  std::size_t got = 0;
  while (socket.ReceiveSome(sink, sizeof sink, got, deadline, &stop).Ok()) {
  }
  socket.Close();
}

// Reads from a sender that may pause up to limitMs between any two pieces: the exchange ends
// once the sender has sent nothing, heartbeats included, for that long. Within a scene, its
// least rate (minimumrate.h) holds the sender too; tooSlow tells when that ended a read.
class SenderSource : public rzwire::ByteSource {
 public:
  SenderSource(rzwire::Socket& socket, int limitMs, const std::atomic<bool>& halt, MinimumRate* rate,
               bool& tooSlow)
      : m_socket(socket), m_limitMs(limitMs), m_halt(halt), m_rate(rate), m_tooSlow(tooSlow) {}
  rzwire::IoResult ReadSome(std::uint8_t* data, std::size_t size, std::size_t& got) override {
    const rzwire::Clock::time_point start = rzwire::Clock::now();
    const rzwire::Clock::time_point idle = start + std::chrono::milliseconds(m_limitMs);
    if (m_rate == nullptr)
      return m_socket.ReceiveSome(data, size, got, idle, &m_halt);
    const rzwire::Clock::time_point deadline = std::min(idle, m_rate->Deadline(start));
    rzwire::IoResult result = m_socket.ReceiveSome(data, size, got, deadline, &m_halt);
    m_rate->Add(rzwire::Clock::now() - start, got);
    if (result.status == rzwire::IoStatus::kTimeout && deadline < idle)
      m_tooSlow = true;
    return result;
  }

 private:
  rzwire::Socket& m_socket;
  int m_limitMs;
  const std::atomic<bool>& m_halt;
  MinimumRate* m_rate;
  bool& m_tooSlow;
};

// The compression an exchange uses: the first of the sender's offer that this receiver does, or
// none when it was started without compression.
std::uint32_t AcceptedCompression(std::uint32_t offered, bool compression) {
  const std::uint32_t both = compression ? offered & rzwire::CompressionsBuiltIn() : 0;
  return both & (~both + 1);  // the lowest bit set
}

// The error of an exchange that gave way to another document (ConnectionRoster::MakeRoom).
constexpr const char* kGaveWay =
    "the exchange gave way to another document: every exchange place was taken, and this exchange "
    "had waited longest for its next request";

// The requests after the begin come in this order, each at most once; every one may be left
// out. So an exchange makes progress or ends: only heartbeats can keep it open between two
// requests, and they come only from a sender whose host is still at work.
int RequestRank(rzwire::MessageType type) {
  switch (type) {
    case rzwire::MessageType::kGroupQuery:
      return 1;
    case rzwire::MessageType::kDelete:
      return 2;
    case rzwire::MessageType::kGuidQuery:
      return 3;
    case rzwire::MessageType::kImageQuery:
      return 4;
    case rzwire::MessageType::kImageBegin:
      return 5;  // once per image the reply asked for
    case rzwire::MessageType::kSceneBegin:
      return 6;
    case rzwire::MessageType::kEnd:
      return 7;
    // The begin, which only opens an exchange, the frames inside a request (chunks and ends),
    // the heartbeats between requests, and every message the receiver sends: no request.
    case rzwire::MessageType::kBegin:
    case rzwire::MessageType::kSceneChunk:
    case rzwire::MessageType::kSceneEnd:
    case rzwire::MessageType::kImageChunk:
    case rzwire::MessageType::kImageEnd:
    case rzwire::MessageType::kHeartbeat:
    case rzwire::MessageType::kBeginReply:
    case rzwire::MessageType::kGroupReply:
    case rzwire::MessageType::kDeleteReply:
    case rzwire::MessageType::kGuidReply:
    case rzwire::MessageType::kSceneReply:
    case rzwire::MessageType::kEndReply:
    case rzwire::MessageType::kError:
    case rzwire::MessageType::kBusy:
    case rzwire::MessageType::kImageReply:
    case rzwire::MessageType::kImageStored:
      return 0;
  }
  return 0;  // a number that is no type: the frame reader lets none through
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
// What a scene of total bytes holds in its chunks in flight (scenechunks.h): those ready for the
// decoder and those waiting to be written.
std::uint64_t SceneBuffersBytes(std::uint64_t total) {
  return std::min<std::uint64_t>(total, SceneChunks::kAheadBytes + 2 * rzwire::kMaxChunkPayload);
}

// What a scene decoded so far takes, and what its nodes and materials take once they are the
// document's: each node twice (in the scene, then in the document, with the table's own share),
// each material too. Texts longer than a node's own room and matrix keys are not counted: they
// take no more than they took on the wire, which the chunks' share bounds per chunk.
std::uint64_t DecodedSceneBytes(const rzwire::SceneModel& scene) {
  constexpr std::uint64_t kNodeBytes = sizeof(rzwire::SceneNode) + sizeof(StoredNode) + 64;
  constexpr std::uint64_t kMaterialBytes = sizeof(rzwire::Material) + sizeof(StoredMaterial) + 64;
  return static_cast<std::uint64_t>(scene.nodes.size()) * kNodeBytes +
         static_cast<std::uint64_t>(scene.materials.capacity()) * kMaterialBytes;
}

// What the answer to a GUID query of that many bytes may take: its records are answered as they
// are read and never held, and a record is at least four bytes on the wire.
std::uint64_t GuidQueryBytes(std::size_t payloadBytes) {
  const std::uint64_t records = std::min<std::uint64_t>(payloadBytes / 4 + 1, rzwire::kMaxRecords);
  return records * sizeof(std::int32_t);
}

class Session {
 public:
  Session(Service& owner, rzwire::Socket socket, ConnectionRoster::Ticket ticket)
      : m_owner(owner), m_socket(std::move(socket)), m_ticket(std::move(ticket)) {}

  // Serves the connection accepted at the time given, to its end: the exchange, then the glTF
  // of what it committed, then the sender's time to read the last answer.
  void Run(rzwire::Clock::time_point accepted) {
    try {
      if (!Exchange(accepted))
        return;
      Finish();
      WriteGltf();
    } catch (const std::bad_alloc&) {
      // Only this exchange ends: what it held is given back, its working copy dropped (the
      // stored state is read again when needed).
      m_uncommitted = true;
      m_gltfDue = false;
      if (!m_finished) {
        Refuse(rzwire::kErrorStorage, "receiver: not enough memory for the exchange");
      } else {
        CheckIn();
        m_documentLock.Release();
      }
    }
    if (m_lingerDue)
      Linger(m_socket, m_owner.stop);
  }

 private:
  // The first frame: whole within the begin limit of the connection's accept.
  rzwire::IoResult ReadFirst(rzwire::Frame& frame, rzwire::Clock::time_point accepted) {
    rzwire::SocketSource source(
        m_socket, accepted + std::chrono::milliseconds(m_owner.options.beginTimeoutMs), &m_ticket->halt);
    return rzwire::ReadFrame(source, frame);
  }
  // Once the begin reply agreed on a compression, frames may come compressed; they are
  // decompressed here, so everything after (the scene's checksum and mesh file included) sees
  // the payloads as they were before compression.
  rzwire::IoResult Read(rzwire::Frame& frame) {
    SenderSource source(m_socket, m_owner.options.idleTimeoutMs, m_ticket->halt, m_sceneRate, m_tooSlow);
    return rzwire::ReadFrame(source, frame, m_decompressor.get());
  }
  bool Reply(rzwire::MessageType type, const std::vector<std::uint8_t>& payload) {
    rzwire::IoResult sent =
        rzwire::SendFrame(m_socket, type, payload, rzwire::DeadlineIn(m_owner.options.idleTimeoutMs),
                          &m_owner.stop, m_compressor.get());
    if (!sent.Ok())
      m_result = "answer not sent: " + Describe(sent);
    return sent.Ok();
  }
  // Logs the exchange and frees the receiver for the next one, before the last answer goes out,
  // so a sender that goes on at once after it finds the receiver free, or finishing the glTF of
  // what this exchange committed (the next exchange of the document then waits for it).
  void Finish() {
    if (m_finished)
      return;
    m_finished = true;
    // The exchange is over: a begin of its document that comes meanwhile (its sender may go on
    // at once) waits for what is left to do here instead of being answered busy.
    m_documentLock.Finishing();
    CheckIn();
    m_owner.Log(Line());
    m_owner.ExchangeDone();
    if (!m_gltfDue)
      LeaveNoEmptyFolder();
  }
  void WriteGltf();
  // The begin makes the document's folder, for the texture folder it offers the sender (who
  // copies textures into it before the scene); an exchange that committed nothing of a document
  // that has no stored state removes it again, textures and all, so that begins alone leave
  // nothing on the disk. Done as the exchange finishes, while it still holds its document's
  // lock; then the lock goes.
  bool HasDocumentFile() const {
    std::error_code error;
    return std::filesystem::symlink_status(m_owner.FileOf(m_document.documentGuid), error).type() !=
           std::filesystem::file_type::not_found;
  }
  void LeaveNoEmptyFolder() {
    std::string problem;
    if (m_begun && !HasDocumentFile() &&
        !ClearDocumentFolder(m_owner.FolderOf(m_document.documentGuid), problem))
      m_owner.Log("receiver: document " + DocumentKey(m_document.documentGuid) + ": " + problem);
    m_documentLock.Release();
  }
  // The exchange changes its document in a working copy that it takes out of the receiver's
  // documents at its first change, so that nobody reads a state that is not committed (a
  // reader meanwhile gets the stored one), and nothing is copied. The document's lock keeps
  // other writers away.
  StoredDocument& CheckOut() {
    if (!m_checkedOut) {
      std::lock_guard<std::mutex> lock(m_owner.mutex);
      StoredDocument* stored = m_owner.Lookup(m_document.documentGuid);
      m_working = stored != nullptr ? std::move(*stored) : StoredDocument();
      m_workingStored = stored != nullptr;
      m_owner.documents.erase(m_document.documentGuid);
      m_owner.checkedOut.insert(m_document.documentGuid);
      m_checkedOut = true;
    }
    return m_working;
  }
  // Puts the working copy back once it is what is stored; changes that were never committed
  // (deletions, then a broken connection) are dropped, and the stored state is read again when
  // next needed. Returns the document as the receiver now holds it, or null.
  const StoredDocument* CheckIn() {
    if (!m_checkedOut)
      return nullptr;
    m_checkedOut = false;
    const bool keep = m_workingStored && !m_uncommitted && !m_folderFailed;
    m_uncommitted = false;
    m_folderFailed = false;
    StoredDocument* held = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_owner.mutex);
      if (keep) {
        held = &m_owner.documents[m_document.documentGuid];
        *held = std::move(m_working);
      }
      m_owner.checkedOut.erase(m_document.documentGuid);
      m_owner.checkedIn.notify_all();
    }
    m_working = StoredDocument();
    return held;
  }
  // Commits the working copy, with the scene applied to it first when there is one.
  bool Commit(rzwire::SceneModel* scene = nullptr, SceneCounts* counts = nullptr,
              SceneFile* sceneFile = nullptr);
  // Ends the exchange with an error answer; nothing of the failing request was applied.
  bool Refuse(rzwire::ErrorCode code, const std::string& text) {
    m_result = "error: " + text;
    Finish();
    rzwire::ErrorReply reply{code, text};
    m_lingerDue = rzwire::SendFrame(m_socket, rzwire::MessageType::kError, rzwire::EncodeError(reply),
                                    rzwire::DeadlineIn(kLingerMs), &m_owner.stop)
                      .Ok();
    return false;
  }
  bool Lost(const rzwire::IoResult& result) {
    if (result.status == rzwire::IoStatus::kStopped && m_ticket->yielded.load(std::memory_order_acquire))
      return Refuse(rzwire::kErrorRefused, kGaveWay);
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

  // False when the connection was no exchange (a probe, a silent one, or one answered busy).
  bool Exchange(rzwire::Clock::time_point accepted);
  bool TakeDocument(std::uint64_t documentId);
  void AnswerBusy();
  bool Begin(const rzwire::Frame& frame, bool isBegin, const rzwire::SyncRecord& document);
  bool Handle(const rzwire::Frame& frame, bool& ended);
  bool ReceiveScene(const rzwire::Frame& begin);
  bool ReceiveImage(const rzwire::Frame& begin);
  // The exchange's images on their way in (imagestore.h), made at the image query.
  ImageIntake& Images() {
    if (!m_images) {
      const std::uint64_t id = m_document.documentGuid;
      m_images.reset(
          new ImageIntake(m_owner.FolderOf(id), m_owner.TexturesOf(id), m_owner.options.maxImageBytes));
    }
    return *m_images;
  }
  // Reads a scene that is not taken to its end, then refuses it with the limit's text.
  bool SkipScene(std::uint64_t total, const std::string& limit);
  bool TakeScene(std::uint64_t total, const std::filesystem::path& folder);
  std::string TooSlow() const {
    return "the scene came slower than " + std::to_string(m_owner.options.sceneMinRate / 1024) +
           " KiB/s over " + std::to_string(m_owner.options.sceneRateWindowMs) + " ms";
  }
  bool StoreScene(rzwire::SceneModel& scene, SceneFile& sceneFile, std::uint64_t total);
  std::string Line() const;

  Service& m_owner;
  rzwire::Socket m_socket;
  ConnectionRoster::Ticket m_ticket;
  MemoryBudget::Claim m_memory{m_owner.memory};  // what the exchange decoded
  MinimumRate* m_sceneRate = nullptr;            // while a scene arrives
  bool m_tooSlow = false;                        // the scene came slower than its least rate
  DocumentLocks::Hold m_documentLock;            // from the begin to the end of the exchange's glTF
  rzwire::SyncRecord m_document;
  std::string m_token;  // the begin's
  bool m_begun = false;
  int m_lastRequestRank = 0;
  std::int32_t m_syncMode = 0;
  SceneCounts m_counts;
  std::uint32_t m_deleted = 0;
  std::string m_result = "unfinished";
  bool m_sceneStored = false;  // a normal run sends its scene before its end
  bool m_finished = false;
  StoredDocument m_working;  // while checked out
  bool m_checkedOut = false;
  bool m_folderFailed = false;   // the folder failed a write: the document is read again, checked first
  bool m_workingStored = false;  // the working copy is a stored state, or was changed from one
  bool m_uncommitted = false;    // it holds changes that are not committed yet
  std::string m_problem;         // why the last commit failed
  bool m_gltfDue = false;        // a commit's glTF is still to be written
  bool m_lingerDue = false;      // the last answer went out: the sender is let read it
  std::unique_ptr<ImageIntake> m_images;
  std::uint32_t m_offered = 0;  // the compressions the begin offered
  // Both set once the begin reply agreed on a compression.
  std::unique_ptr<rzwire::FrameCompressor> m_compressor;
  std::unique_ptr<rzwire::FrameDecompressor> m_decompressor;
};

bool Session::Exchange(rzwire::Clock::time_point accepted) {
  rzwire::Frame frame;
  // A sender begins at once: a connection that stays silent is dropped at the begin limit.
  rzwire::IoResult first = ReadFirst(frame, accepted);
  m_owner.roster.Move(m_ticket, ConnectionRoster::Stage::kInRequest);
  if (first.status == rzwire::IoStatus::kClosed || first.status == rzwire::IoStatus::kStopped ||
      first.status == rzwire::IoStatus::kTimeout) {
    return false;  // a connection without a frame (a probe, or a silent one) is no exchange
  }
  if (!first.Ok()) {
    if (first.status == rzwire::IoStatus::kMalformed) {
      Refuse(rzwire::kErrorMalformed, Describe(first));
    } else {
      Lost(first);
    }
    return true;
  }
  rzwire::SyncRecord document;
  bool isBegin = frame.type == static_cast<std::uint16_t>(rzwire::MessageType::kBegin) &&
                 rzwire::DecodeBegin(frame.payload, document, m_offered, &m_token) &&
                 document.dataType == rzwire::kDataDocument;
  if (isBegin && !TakeDocument(document.documentGuid)) {
    AnswerBusy();
    return false;
  }
  if (Begin(frame, isBegin, document)) {
    bool ended = false;
    while (!ended) {
      // Only a request ends the wait for the next one: heartbeats keep the exchange, but it
      // still waits, and so may give way to another document.
      m_owner.roster.Move(m_ticket, ConnectionRoster::Stage::kBetweenRequests);
      rzwire::IoResult result = Read(frame);
      while (result.Ok() && frame.type == static_cast<std::uint16_t>(rzwire::MessageType::kHeartbeat))
        result = Read(frame);  // the sender's host is at work: the idle limit starts again
      m_owner.roster.Move(m_ticket, ConnectionRoster::Stage::kInRequest);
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
  return true;
}

// The document's lock. When as many exchanges run as the receiver serves, the one that has
// waited longest for its next request gives way, and this one waits for its place.
bool Session::TakeDocument(std::uint64_t documentId) {
  const rzwire::Clock::time_point deadline = rzwire::DeadlineIn(m_owner.options.beginTimeoutMs);
  DocumentLocks::Result result = m_owner.locks.TryLock(documentId, m_documentLock, deadline);
  if (result == DocumentLocks::Result::kFull && m_owner.roster.MakeRoom())
    result = m_owner.locks.TryLock(documentId, m_documentLock, deadline, true);
  return result == DocumentLocks::Result::kLocked;
}

// Another exchange of the document runs (or as many as the receiver serves at once, none of
// which waits for a request): the sender is told so, and nothing of this connection counts as
// an exchange. The answer costs the receiver no wait: the sender has sent its whole begin and
// nothing after it, so the connection closes at once without losing the answer.
void Session::AnswerBusy() {
  if (rzwire::SendFrame(m_socket, rzwire::MessageType::kBusy, {}, rzwire::DeadlineIn(kLingerMs),
                        &m_owner.stop)
          .Ok()) {
    m_socket.ShutdownSend();
  }
  m_socket.Close();
}

std::string Session::Line() const {
  char text[256];
  std::snprintf(
      text, sizeof text,
      "exchange document=%s mode=%d nodes=%u meshes=%u instances=%u cameras=%u materials=%u deleted=%u",
      m_begun ? DocumentKey(m_document.documentGuid).c_str() : "-", m_syncMode, m_counts.nodes,
      m_counts.meshes, m_counts.instances, m_counts.cameras, m_counts.materials, m_deleted);
  std::string line = text;
  if (m_images && m_images->Received() + m_images->Imported() != 0) {
    line += " images=" + std::to_string(m_images->Received()) +
            " from-texture-folder=" + std::to_string(m_images->Imported());
  }
  return line + " result=" + m_result;
}

bool Session::Begin(const rzwire::Frame& frame, bool isBegin, const rzwire::SyncRecord& document) {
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
        Linger(m_socket, m_owner.stop);
      return false;
    case Fault::kGarbage: {
      static const char kNonsense[] = "HELLO? this is no frame of any protocol\r\n";
      m_result = "garbage on purpose";
      Finish();
      if (m_socket
              .SendAll(reinterpret_cast<const std::uint8_t*>(kNonsense), sizeof kNonsense - 1,
                       rzwire::DeadlineIn(kLingerMs), &m_owner.stop)
              .Ok()) {
        Linger(m_socket, m_owner.stop);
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
  // Before the document is looked at: a sender without the token learns nothing of it.
  if (!m_owner.options.token.empty() && !SameToken(m_token, m_owner.options.token)) {
    return Refuse(rzwire::kErrorToken, m_token.empty() ? "receiver: the begin holds no token (--token)"
                                                       : "receiver: the begin holds a wrong token (--token)");
  }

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
  MakeFoldersNoFollow(textures, error);
  if (error) {
    m_owner.Forget(document.documentGuid);
    return Refuse(rzwire::kErrorStorage, "cannot make the texture folder: " + error.message());
  }

  reply.software = rzwire::kSoftwareKelvane;
  reply.major = 1;
  reply.minor = 0;
  reply.dataVersion = rzwire::kRecordVersion;
  reply.syncMode = m_syncMode;
  reply.textureFolder = m_owner.options.offeredTextureFolder.empty() ? textures.u8string()
                                                                     : m_owner.options.offeredTextureFolder;
  reply.compression = AcceptedCompression(m_offered, m_owner.options.compression);
  reply.maxImageBytes = m_owner.options.maxImageBytes;
  if (!Reply(rzwire::MessageType::kBeginReply, rzwire::EncodeBeginReply(reply)))
    return false;
  if (reply.compression != 0) {
    m_compressor = std::make_unique<rzwire::FrameCompressor>();
    m_decompressor = std::make_unique<rzwire::FrameDecompressor>();
  }
  return true;
}

bool Session::Handle(const rzwire::Frame& frame, bool& ended) {
  const rzwire::MessageType type = static_cast<rzwire::MessageType>(frame.type);
  const int rank = RequestRank(type);
  const bool anotherImage = type == rzwire::MessageType::kImageBegin && rank == m_lastRequestRank;
  if (rank != 0 && rank <= m_lastRequestRank && !anotherImage) {
    return Refuse(rzwire::kErrorOutOfOrder,
                  std::string("unexpected ") + rzwire::MessageName(type) + ": out of the exchange's order");
  }
  m_lastRequestRank = rank;
  switch (type) {
    case rzwire::MessageType::kGroupQuery: {
      MemoryBudget::Claim list(m_owner.memory);
      if (!list.Hold(2 * frame.payload.size()))
        return Refuse(rzwire::kErrorStorage, OverBudgetText("the group query", m_owner.memory.Bytes()));
      rzwire::GroupQuery query;
      if (!rzwire::DecodeGroupQuery(frame.payload, query)) {
        return Refuse(rzwire::kErrorMalformed, "malformed group query");
      }
      // Every object the host changed is wanted again, whether its geometry is here or not.
      return Reply(rzwire::MessageType::kGroupReply, rzwire::EncodeIds(query.modified));
    }
    case rzwire::MessageType::kDelete: {
      MemoryBudget::Claim list(m_owner.memory);
      if (!list.Hold(frame.payload.size()))
        return Refuse(rzwire::kErrorStorage, OverBudgetText("the deletions", m_owner.memory.Bytes()));
      std::vector<std::uint64_t> ids;
      if (!rzwire::DecodeIds(frame.payload, ids))
        return Refuse(rzwire::kErrorMalformed, "malformed deletions");
      // Applied to the working copy now, so that the queries that follow see them; committed
      // with the scene, or at the end.
      const std::uint32_t removed = ApplyDeletions(CheckOut(), ids);
      m_uncommitted = m_uncommitted || removed > 0;
      m_deleted += removed;
      return Reply(rzwire::MessageType::kDeleteReply, rzwire::EncodeCount(removed));
    }
    case rzwire::MessageType::kGuidQuery: {
      // Each record is answered as it is read: the query's records are never held all at once.
      MemoryBudget::Claim list(m_owner.memory);
      if (!list.Hold(GuidQueryBytes(frame.payload.size())))
        return Refuse(rzwire::kErrorStorage, OverBudgetText("the GUID query", m_owner.memory.Bytes()));
      std::vector<std::int32_t> modes;
      bool read = false;
      if (m_checkedOut) {
        const StoredDocument* working = m_workingStored ? &m_working : nullptr;
        read = rzwire::DecodeGuidQuery(frame.payload, [&](const rzwire::SyncRecord& record) {
          modes.push_back(CheckModeFor(working, record, m_syncMode));
        });
      } else {
        std::lock_guard<std::mutex> lock(m_owner.mutex);
        const StoredDocument* stored = m_owner.Lookup(m_document.documentGuid);
        read = rzwire::DecodeGuidQuery(frame.payload, [&](const rzwire::SyncRecord& record) {
          modes.push_back(CheckModeFor(stored, record, m_syncMode));
        });
      }
      if (!read)
        return Refuse(rzwire::kErrorMalformed, "malformed GUID query");
      return Reply(rzwire::MessageType::kGuidReply, rzwire::EncodeGuidReply(modes));
    }
    case rzwire::MessageType::kImageQuery: {
      std::vector<rzwire::ImageEntry> images;
      if (!rzwire::DecodeImageQuery(frame.payload, images))
        return Refuse(rzwire::kErrorMalformed, "malformed image query");
      return Reply(rzwire::MessageType::kImageReply, rzwire::EncodeImageReply(Images().Answer(images)));
    }
    case rzwire::MessageType::kImageBegin:
      return ReceiveImage(frame);
    case rzwire::MessageType::kSceneBegin:
      return ReceiveScene(frame);
    case rzwire::MessageType::kEnd:
      if (!frame.payload.empty())
        return Refuse(rzwire::kErrorMalformed, "malformed end");
      if (m_uncommitted && !Commit())
        return Refuse(rzwire::kErrorStorage, m_problem);
      ended = true;
      // A run that a host cancels or that fails at the host still ends its exchange, without
      // its scene: what it did send is kept, but the synchronisation was not whole.
      if (m_result == "unfinished")
        m_result = m_sceneStored ? "ok" : "ended before its scene (the host stopped the synchronisation)";
      Finish();
      m_lingerDue = Reply(rzwire::MessageType::kEndReply, {});
      return true;
    // A second begin; a chunk or an end outside its scene or image; a heartbeat, which the
    // exchange's loop takes before it hands a frame here; and what only the receiver sends.
    case rzwire::MessageType::kBegin:
    case rzwire::MessageType::kSceneChunk:
    case rzwire::MessageType::kSceneEnd:
    case rzwire::MessageType::kImageChunk:
    case rzwire::MessageType::kImageEnd:
    case rzwire::MessageType::kHeartbeat:
    case rzwire::MessageType::kBeginReply:
    case rzwire::MessageType::kGroupReply:
    case rzwire::MessageType::kDeleteReply:
    case rzwire::MessageType::kGuidReply:
    case rzwire::MessageType::kSceneReply:
    case rzwire::MessageType::kEndReply:
    case rzwire::MessageType::kError:
    case rzwire::MessageType::kBusy:
    case rzwire::MessageType::kImageReply:
    case rzwire::MessageType::kImageStored:
      break;
  }
  // The frame reader lets no other number through (rzwire::KnownType).
  return Refuse(rzwire::kErrorOutOfOrder, std::string("unexpected ") + rzwire::MessageName(type));
}

// One image the image reply asked for: its chunks go to a temporary file as they come, and the
// whole is checked against its digest before it is kept for the commit (imagestore.h).
bool Session::ReceiveImage(const rzwire::Frame& begin) {
  rzwire::ImageBegin announced;
  if (!m_images || !rzwire::DecodeImageBegin(begin.payload, announced))
    return Refuse(m_images ? rzwire::kErrorMalformed : rzwire::kErrorOutOfOrder,
                  m_images ? "malformed image begin" : "an image before the image query");
  std::string problem;
  if (!m_images->Begin(announced, problem))
    return Refuse(rzwire::kErrorOutOfOrder, problem);
  std::uint32_t chunks = 0;
  for (;;) {
    rzwire::Frame frame;
    rzwire::IoResult result = Read(frame);
    if (!result.Ok()) {
      if (result.status == rzwire::IoStatus::kMalformed)
        return Refuse(rzwire::kErrorMalformed, Describe(result));
      return Lost(result);
    }
    if (frame.type == static_cast<std::uint16_t>(rzwire::MessageType::kImageChunk)) {
      ++chunks;
      if (!m_images->Add(frame.payload.data(), frame.payload.size(), problem))
        return Refuse(rzwire::kErrorMalformed, problem);
      continue;
    }
    rzwire::ImageEnd end;
    if (frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kImageEnd) ||
        !rzwire::DecodeImageEnd(frame.payload, end)) {
      return Refuse(rzwire::kErrorOutOfOrder, "image chunk or end expected");
    }
    bool kept = false;
    if (!m_images->End(end, chunks, kept, problem))
      return Refuse(problem.rfind("cannot write", 0) == 0 ? rzwire::kErrorStorage : rzwire::kErrorMalformed,
                    problem);
    return Reply(rzwire::MessageType::kImageStored, rzwire::EncodeImageStored(kept));
  }
}
// A write that failed while the disk has less than this free failed for room.
constexpr std::uint64_t kRoomAtHand = std::uint64_t{1} << 20;

bool Session::ReceiveScene(const rzwire::Frame& begin) {
  std::uint64_t total = 0;
  if (!rzwire::DecodeSceneBegin(begin.payload, total))
    return Refuse(rzwire::kErrorMalformed, "malformed scene begin");
  if (m_owner.fault.load() == Fault::kDropMidScene) {
    m_socket.Close();
    m_result = "dropped mid-scene on purpose";
    return false;
  }
  // From its begin to its end, the scene must come at its least rate: heartbeats have no place
  // in it, and a sender that drips it holds its place no longer than the rate's window.
  MinimumRate rate(m_owner.options.sceneMinRate,
                   std::chrono::milliseconds(m_owner.options.sceneRateWindowMs));
  m_sceneRate = &rate;
  struct RateScope {
    MinimumRate*& held;
    ~RateScope() { held = nullptr; }
  } rateScope{m_sceneRate};
  const std::filesystem::path folder = m_owner.FolderOf(m_document.documentGuid);
  // A scene that cannot be taken is refused before any of it is read (SkipScene).
  std::string limit = SceneLimitBefore(total, m_owner.options.maxSceneBytes, folder);
  // Its chunks in flight are claimed first; what it decodes, as it is decoded (TakeScene).
  if (limit.empty() && !m_memory.Hold(m_memory.Held() + SceneBuffersBytes(total)))
    limit = OverBudgetText("the scene", m_owner.memory.Bytes());
  if (!limit.empty())
    return SkipScene(total, limit);
  try {
    return TakeScene(total, folder);
  } catch (const std::bad_alloc&) {
    // The working copy may hold part of the scene: it is dropped, and read again when needed.
    m_uncommitted = true;
    return Refuse(rzwire::kErrorStorage, NoMemoryText(total));
  }
}

bool Session::SkipScene(std::uint64_t total, const std::string& limit) {
  // The answer goes out at once: a sender that watches for it while it sends stops there. The
  // scene's bytes are read on all the same, to its end or until the sender closes, so that one
  // that reads its answer only after the whole scene finds it waiting.
  Refuse(rzwire::kErrorStorage, limit);
  SceneChunks chunks([this](rzwire::Frame& frame) { return Read(frame); }, total);
  if (chunks.Drain()) {
    rzwire::Frame end;
    Read(end);
  }
  m_sceneRate = nullptr;
  return false;
}

bool Session::TakeScene(std::uint64_t total, const std::filesystem::path& folder) {
  // The scene's bytes go into the mesh file of the document's next generation as they arrive
  // (scenefile.h); the document is checked out from here, as its folder is being written.
  const std::uint32_t pack = CheckOut().generation + 1;
  SceneFile sceneFile(folder / kMeshesFolder / MeshFileName(pack), pack);
  // The scene is decoded as its chunks arrive, its meshes checked as they pass and kept only in
  // the scene's file: memory holds the nodes, never the geometry.
  SceneChunks chunks([this](rzwire::Frame& frame) { return Read(frame); }, total, &sceneFile);
  rzwire::SceneModel scene;
  std::string problem;
  // Before each chunk is decoded, what the scene holds so far is claimed; the decoding stops
  // where the claim would pass the budget.
  const std::uint64_t buffers = m_memory.Held();
  bool overBudget = false;
  chunks.AdmitEach([&] {
    overBudget = !m_memory.Hold(buffers + DecodedSceneBytes(scene));
    return !overBudget;
  });
  rzwire::Reader reader(chunks, total);
  const bool decoded = rzwire::DecodeScene(reader, scene, problem, rzwire::MeshLists::kChecked);
  const bool drained = chunks.Drain();
  chunks.Release();
  if (!drained) {
    if (m_tooSlow)
      return Refuse(rzwire::kErrorRefused, TooSlow());
    if (chunks.Refused())
      return Refuse(chunks.Refusal(), chunks.RefusalText());
    if (chunks.IoFailure().status == rzwire::IoStatus::kMalformed)
      return Refuse(rzwire::kErrorMalformed, Describe(chunks.IoFailure()));
    return Lost(chunks.IoFailure());
  }
  rzwire::Frame frame;
  rzwire::IoResult result = Read(frame);
  if (!result.Ok()) {
    if (m_tooSlow)
      return Refuse(rzwire::kErrorRefused, TooSlow());
    if (result.status == rzwire::IoStatus::kMalformed)
      return Refuse(rzwire::kErrorMalformed, Describe(result));
    return Lost(result);
  }
  m_sceneRate = nullptr;
  rzwire::SceneEnd end;
  if (frame.type != static_cast<std::uint16_t>(rzwire::MessageType::kSceneEnd) ||
      !rzwire::DecodeSceneEnd(frame.payload, end)) {
    return Refuse(rzwire::kErrorOutOfOrder, "scene end expected");
  }
  if (end.chunks != chunks.Chunks() || end.checksum != chunks.Checksum()) {
    return Refuse(rzwire::kErrorMalformed, "the scene's chunks or checksum do not match its end");
  }
  if (overBudget)
    return Refuse(rzwire::kErrorStorage, OverBudgetText("the scene", m_owner.memory.Bytes()));
  if (!decoded)
    return Refuse(rzwire::kErrorBadScene, "invalid scene: " + problem);
  if (m_owner.fault.load() == Fault::kStallScene) {
    Stall("stalled on the scene on purpose");
    return false;
  }
  // The disk filled up while the scene came: that is the cause to name, not the write.
  if (!sceneFile.Close() &&
      DiskLacksRoom(folder, std::max(total - std::min(total, sceneFile.Size()), kRoomAtHand)))
    return Refuse(rzwire::kErrorStorage, NoRoomText(total));
  return StoreScene(scene, sceneFile, total);
}

// Makes the working copy the stored document as one step (documentfolder.h); its glTF follows
// once the exchange has answered its end. Neither the receiver's mutex nor a copy of the
// document is needed: the working copy is this exchange's alone.
bool Session::Commit(rzwire::SceneModel* scene, SceneCounts* counts, SceneFile* sceneFile) {
  const std::uint64_t id = m_document.documentGuid;
  const std::string folder = m_owner.FolderOf(id).u8string();
  if (m_images && !m_images->Keep(m_problem)) {
    m_images->Unkeep();
    m_owner.Log("receiver: document " + DocumentKey(id) + ": not stored: " + m_problem);
    return false;
  }
  const bool committed =
      scene != nullptr ? CommitScene(m_working, *scene, m_syncMode, folder, *counts, m_problem, sceneFile)
                       : CommitDocument(m_working, folder, m_problem);
  if (!committed) {
    if (m_images)
      m_images->Unkeep();
    m_owner.Log("receiver: document " + DocumentKey(id) + ": not stored: " + m_problem);
    return false;
  }
  m_workingStored = true;
  m_uncommitted = false;
  m_gltfDue = true;
  return true;
}

// The glTF of what the exchange committed, written once its sender has its answers; readers of
// the document wait meanwhile, so what they get always has its glTF beside it. A glTF that
// cannot be written leaves the commit as it is: the next commit or the next start writes it.
void Session::WriteGltf() {
  if (!m_gltfDue)
    return;
  m_gltfDue = false;
  const std::uint64_t id = m_document.documentGuid;
  const std::string folder = m_owner.FolderOf(id).u8string();
  StoredDocument& document = CheckOut();
  std::vector<std::string> notes;
  std::string problem;
  const bool written = m_workingStored && FinishCommit(document, folder, notes, problem);
  for (const std::string& note : notes)
    m_owner.Log("receiver: document " + DocumentKey(id) + ": " + note);
  if (m_workingStored && !written) {
    m_owner.Log("receiver: document " + DocumentKey(id) + ": glTF not written: " + problem);
    m_folderFailed = true;
  }
  const StoredDocument* committed = CheckIn();
  // Read without the receiver's mutex: only this exchange, which holds the document's lock,
  // changes the document, and readers only read.
  if (written && m_owner.options.stored && committed != nullptr) {
    std::lock_guard<std::mutex> lock(m_owner.storedMutex);
    m_owner.options.stored(*committed, folder);
  }
  m_documentLock.Release();
}

bool Session::StoreScene(rzwire::SceneModel& scene, SceneFile& sceneFile, std::uint64_t total) {
  StoredDocument& changed = CheckOut();
  changed.documentId = m_document.documentGuid;
  changed.documentTime = m_document.documentTime;
  changed.collapseMode = m_document.collapseMode;
  changed.lastSyncMode = m_syncMode;
  changed.unit = m_document.documentUnit;
  changed.scale = m_document.documentScale;
  changed.fullUV = m_document.fullUV;
  m_uncommitted = true;
  SceneCounts counts;
  if (!Commit(&scene, &counts, &sceneFile)) {
    const bool noRoom = DiskLacksRoom(m_owner.FolderOf(m_document.documentGuid), kRoomAtHand);
    return Refuse(rzwire::kErrorStorage, noRoom ? NoRoomText(total) : m_problem);
  }
  CheckIn();
  m_sceneStored = true;
  m_counts.nodes += counts.nodes;
  m_counts.meshes += counts.meshes;
  m_counts.instances += counts.instances;
  m_counts.cameras += counts.cameras;
  m_counts.materials += counts.materials;
  rzwire::SceneReply reply{counts.nodes, counts.meshes, counts.instances, counts.cameras, counts.materials};
  return Reply(rzwire::MessageType::kSceneReply, rzwire::EncodeSceneReply(reply));
}

}  // namespace

void Service::Serve(rzwire::Socket socket, rzwire::Clock::time_point accepted,
                    const ConnectionRoster::Ticket& ticket) {
  {
    Session session(*this, std::move(socket), ticket);
    session.Run(accepted);
  }
  roster.Leave(ticket);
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
    rzwire::Clock::time_point acceptedAt = rzwire::Clock::now();
    // Room is made in the waiting list for every new connection; only when every thread is
    // taken is it closed at once (it goes with this scope), which costs the receiver nothing.
    ConnectionRoster::Ticket ticket = roster.Admit(connection.RemoteAddress());
    bool started = connections.Start([this, served = std::move(connection), acceptedAt, ticket]() mutable {
      Serve(std::move(served), acceptedAt, ticket);
    });
    if (!started)
      roster.Leave(ticket);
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
    problem = "cannot make the data folder " + impl.options.dataFolder + ": " + error.message() + " (--data)";
    return false;
  }
  if (!CheckDataFolder(impl.options.dataFolder, problem))
    return false;
  if (!impl.guarded && !GuardFolder(impl.data, error)) {
    problem = "cannot open the data folder " + impl.options.dataFolder + ": " + error.message() + " (--data)";
    return false;
  }
  impl.guarded = true;
  // A receiver killed during a commit, or before the glTF of one, left its document folders to
  // be put right.
  // Each is checked first (folderdamage.h).
  impl.digestsRead.clear();
  std::vector<std::uint64_t> ids;
  for (std::filesystem::directory_iterator it(impl.data, error), end; !error && it != end;
       it.increment(error)) {
    std::uint64_t id = 0;
    if (DocumentIdOfKey(it->path().filename().u8string(), id))
      ids.push_back(id);
  }
  for (std::uint64_t id : ids) {
    if (!impl.CheckFolder(id) || !std::filesystem::is_directory(impl.FolderOf(id), error))
      continue;
    try {
      RecoverDocumentFolder(impl.FolderOf(id).u8string());
      RemoveIncomingImages(impl.FolderOf(id));
      impl.CatchUpGltf(impl.FolderOf(id));
    } catch (const std::exception& caught) {
      impl.Log("receiver: document " + DocumentKey(id) + ": cannot be read: " + caught.what());
    }
  }
  error.clear();
  std::uint32_t code = 0;
  if (!rzwire::Socket::Listen(impl.options.address, impl.options.port, true, impl.listener, code, problem)) {
    problem = ListenProblem(impl.options.address, impl.options.port, problem, code);
    return false;
  }
  // Checked once the address is known to be good, so that a bad one is named as such first.
  if (!IsLoopbackAddress(impl.options.address) && impl.options.token.empty()) {
    impl.listener.Close();
    problem = "listening at " + impl.options.address +
              ", beyond loopback, needs a token that every sender gives (--token FILE)";
    return false;
  }
  impl.stop.store(false);
  impl.roster.Resume();
  impl.listening = std::thread([&impl] { impl.ListenLoop(); });
  return true;
}

void Receiver::Stop() {
  Impl& impl = *m_impl;
  impl.stop.store(true);
  impl.roster.HaltAll();
  if (impl.listening.joinable())
    impl.listening.join();
  impl.connections.Join();
  impl.listener.Close();
  if (impl.guarded)
    UnguardFolder(impl.data);
  impl.guarded = false;
}

std::uint16_t Receiver::Port() const {
  return m_impl->listener.LocalPort();
}

void Receiver::SetFault(Fault fault) {
  m_impl->fault.store(fault);
}

bool Receiver::GetDocument(std::uint64_t documentId, StoredDocument& document) const {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  // An exchange that changes the document has it; what is stored is known once it is back.
  m_impl->checkedIn.wait(lock, [&] { return m_impl->checkedOut.count(documentId) == 0; });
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
  return m_impl->roster.WaitEmpty(std::chrono::milliseconds(timeoutMs));
}

}  // namespace receiver
