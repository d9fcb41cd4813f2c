// SenderCallbacks: the client side of the exchange with the receiver (docs/protocol.md).
//
// An exchange is idle, open (begun, connection up) or broken (a call failed and closed the
// connection). A broken exchange fails every further call without touching the error it
// recorded, so the host learns the first cause; EndExchange or the next BeginExchange
// leaves that state. While an exchange is open, heartbeats keep it alive between the host's
// calls (heartbeat.h); every request holds them off from its first byte to its reply.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framepipe.h"
#include "heartbeat.h"
#include "imagefile.h"
#include "quenlix/syncdata.h"
#include "quenlix/syncdata_standin.h"
#include "receivertoken.h"
#include "recordblock.h"
#include "sceneimages.h"
#include "scenewriter.h"
#include "wire/protocol.h"
#include "wire/resolver.h"
#include "wire/scene.h"
#include "wire/socket.h"
#include "wire/text.h"

namespace quenlix {

namespace standin {

namespace {

constexpr int kDefaultConnectMs = 5000;
constexpr int kDefaultReplyMs = 10000;
constexpr int kDefaultHeartbeatMs = 2000;
std::atomic<int> connectOverride{0};
std::atomic<int> replyOverride{0};
std::atomic<int> heartbeatOverride{0};
std::atomic<std::uint64_t> lastSceneBytes{0};
std::atomic<std::uint64_t> lastSceneWireBytes{0};
std::atomic<int> loopbackCompression{-1};  // -1: from the environment
std::atomic<std::uint64_t> lastExchangeBytes{0};

void NoteSceneBytes(std::uint64_t bytes) {
  lastSceneBytes.store(bytes);
}

std::mutex reportMutex;  // the two below
QuenlixStandinImageReport lastImages{};
QuenlixStandinLog senderLog = nullptr;
void* senderLogUser = nullptr;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(reportMutex);
  if (senderLog != nullptr) {
    senderLog(line.c_str(), senderLogUser);
    return;
  }
  std::fprintf(stderr, "Kv2020-SyncData: %s\n", line.c_str());
}

void NoteImages(const QuenlixStandinImageReport& report) {
  std::lock_guard<std::mutex> lock(reportMutex);
  lastImages = report;
}

void NoteSceneWireBytes(std::uint64_t bytes) {
  lastSceneWireBytes.store(bytes);
}

bool CompressesOnLoopback() {
  const int set = loopbackCompression.load();
  if (set >= 0)
    return set == 1;
  const char* text = std::getenv("RZ_SENDER_COMPRESS_LOOPBACK");
  return text != nullptr && std::string(text) == "1";
}

// The compressions to offer on a connection: none to a receiver on this machine's loopback,
// where compressing costs more time than the bytes it saves.
std::uint32_t CompressionsFor(const rzwire::Socket& socket) {
  if (socket.PeerIsLoopback() && !CompressesOnLoopback())
    return 0;
  return rzwire::CompressionsBuiltIn();
}

void NoteFrameBytes(std::uint64_t payloadBytes) {
  lastExchangeBytes.fetch_add(rzwire::kFrameHeaderBytes + payloadBytes, std::memory_order_relaxed);
}

// Takes the variable only when its whole text is a number from 1 to 3600000, which is one hour in
// milliseconds. So "2500" gives 2500, while "10s", "0", "-5" and "3600001" all give the fallback,
// as does an unset or empty variable.
int FromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0')
    return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value <= 0 || value > 3600000)
    return fallback;
  return static_cast<int>(value);
}

}  // namespace

// The size is noted after the count and before the first byte goes out, so it also describes a
// scene whose sending then failed.
std::uint64_t LastSceneBytes() {
  return lastSceneBytes.load();
}

std::uint64_t LastSceneWireBytes() {
  return lastSceneWireBytes.load();
}

void SetSenderCompressesOnLoopback(bool compresses) {
  loopbackCompression.store(compresses ? 1 : 0);
}

std::uint64_t LastExchangeBytes() {
  return lastExchangeBytes.load();
}

}  // namespace standin
}  // namespace quenlix

void QuenlixStandin_GetImageReport(QuenlixStandinImageReport* report) {
  if (report == nullptr)
    return;
  std::lock_guard<std::mutex> lock(quenlix::standin::reportMutex);
  *report = quenlix::standin::lastImages;
}

void QuenlixStandin_SetSenderLog(QuenlixStandinLog log, void* user) {
  std::lock_guard<std::mutex> lock(quenlix::standin::reportMutex);
  quenlix::standin::senderLog = log;
  quenlix::standin::senderLogUser = user;
}

namespace quenlix {
namespace standin {

// A zero or negative argument removes that override. An exchange already open keeps the timeouts
// it began with.
void SetSenderTimeouts(int connectMs, int replyMs) {
  connectOverride.store(connectMs > 0 ? connectMs : 0);
  replyOverride.store(replyMs > 0 ? replyMs : 0);
}

void SetSenderHeartbeat(int intervalMs) {
  heartbeatOverride.store(intervalMs > 0 ? intervalMs : 0);
}

void SetResolveHook(ResolveHook hook) {
  rzwire::SetResolveHook(hook);
}

// Resolves each value on its own, in the order override, environment, default. The environment is
// read again on every call, so a change there counts from the next exchange or probe.
SenderTimeouts GetSenderTimeouts() {
  int connectMs = connectOverride.load();
  int replyMs = replyOverride.load();
  int heartbeatMs = heartbeatOverride.load();
  if (connectMs == 0)
    connectMs = FromEnvironment("RZ_SENDER_CONNECT_TIMEOUT_MS", kDefaultConnectMs);
  if (replyMs == 0)
    replyMs = FromEnvironment("RZ_SENDER_REPLY_TIMEOUT_MS", kDefaultReplyMs);
  if (heartbeatMs == 0)
    heartbeatMs = FromEnvironment("RZ_SENDER_HEARTBEAT_MS", kDefaultHeartbeatMs);
  return SenderTimeouts{connectMs, replyMs, heartbeatMs};
}

}  // namespace standin

namespace {

// Takes both values as plain int, so that constants of two unrelated enums can be compared without
// a cast at each use.
constexpr bool Same(int wire, int declared) {
  return wire == declared;
}
// These must agree because nothing translates between them: QueryGuids stores the modes from the
// wire directly in checkMode.
static_assert(Same(rzwire::kCheckSkip, CHECKGUID_SKIP) &&
                  Same(rzwire::kCheckNodeAndGeometry, CHECKGUID_NODE_AND_GEOMETRY) &&
                  Same(rzwire::kCheckMixed, CHECKGUID_MIXED) && Same(rzwire::kCheckNew, CHECKGUID_NEW) &&
                  Same(rzwire::kCheckGeometry, CHECKGUID_GEOMETRY),
              "the wire carries the check modes as they are declared");
// GetExchangeSyncMode and GetReceiverSoftware likewise hand out the receiver's numbers untouched.
static_assert(Same(rzwire::kSyncNewDocument, SYNCMODE_NEW_DOCUMENT) &&
                  Same(rzwire::kSyncUpdate, SYNCMODE_UPDATE) &&
                  Same(rzwire::kDataMaterial, SYNCDATA_MATERIAL) &&
                  Same(rzwire::kSoftwareKelvane, SOFTWARE_KELVANE),
              "the wire carries modes and data types as they are declared");

enum class ExchangeState { kIdle, kOpen, kBroken };

// The longest a scene's reply is waited for, however large the scene: about 24 days.
constexpr std::uint64_t kLongestReplyMs = 0x7FFFFFFF;
// The bytes of the scene chunks encoded ahead of the one being written: enough that the encoder
// seldom waits for the writing thread, nor that thread for the encoder, when either is held up
// for a moment on a busy machine (four chunks made the encoder wait for a third of the send),
// few enough that their buffers stay small. Progress, which counts the bytes written, is
// reported as chunks are queued: at most a sixteenth of the scene waits, so that it goes on to
// the scene's end in steps of that at most.
constexpr std::size_t kMostQueuedBytes = 8u << 20;
constexpr std::size_t kLeastQueuedChunks = 4;

std::size_t QueuedChunks(std::uint64_t sceneBytes, std::size_t chunkBytes) {
  const std::uint64_t bytes = std::min<std::uint64_t>(kMostQueuedBytes, sceneBytes / 16);
  return std::max<std::size_t>(kLeastQueuedChunks, static_cast<std::size_t>(bytes / chunkBytes));
}

SenderError ErrorOfConnect(rzwire::ConnectStatus status) {
  switch (status) {
    case rzwire::ConnectStatus::kOk:
      return SENDER_OK;
    case rzwire::ConnectStatus::kNotFound:
      return SENDER_HOST_NOT_FOUND;
    case rzwire::ConnectStatus::kRefused:
      return SENDER_CONNECT_REFUSED;
    case rzwire::ConnectStatus::kTimeout:
      return SENDER_CONNECT_TIMEOUT;
    case rzwire::ConnectStatus::kCancelled:
      return SENDER_CANCELLED;
    case rzwire::ConnectStatus::kError:
      break;
  }
  return SENDER_SOCKET_ERROR;
}

// An orderly close and a reset both count as a lost connection, since either way the reply will
// not come. A stopped wait has no code of its own and is reported as a socket error.
SenderError ErrorOfIo(rzwire::IoStatus status) {
  switch (status) {
    case rzwire::IoStatus::kOk:
      return SENDER_OK;
    case rzwire::IoStatus::kClosed:
    case rzwire::IoStatus::kReset:
      return SENDER_CONNECTION_LOST;
    case rzwire::IoStatus::kTimeout:
      return SENDER_REPLY_TIMEOUT;
    case rzwire::IoStatus::kMalformed:
      return SENDER_PROTOCOL_ERROR;
    case rzwire::IoStatus::kError:
    case rzwire::IoStatus::kStopped:
      break;
  }
  return SENDER_SOCKET_ERROR;
}

// How often a reply being waited for, or a long answer being read, gives the host its turn: its
// progress, and with it a cancel.
constexpr auto kReportEvery = std::chrono::milliseconds(50);
// Ids of a group reply taken in between two such turns.
constexpr int kIdsPerReport = 1 << 16;

// A reply gets one more reply limit for every this many bytes its header announces, so that a
// large one that keeps arriving is not cut off, while one that drips stays bounded.
constexpr std::uint32_t kReplyBytesPerLimit = 16u << 20;

// Reads a reply from the socket within replyMs (and more for a large one, see above), asking stop
// between reads and at least every kReportEvery while it waits; a true answer ends the read with
// kStopped.
class ReplySource : public rzwire::ByteSource {
 public:
  ReplySource(rzwire::Socket& socket, int replyMs, const std::function<bool()>& stop)
      : m_socket(socket), m_replyMs(replyMs), m_deadline(rzwire::DeadlineIn(replyMs)), m_stop(stop) {}
  rzwire::IoResult ReadSome(std::uint8_t* data, std::size_t size, std::size_t& got) override {
    rzwire::IoResult result = Receive(data, size, got);
    if (result.Ok())
      NoteHeader(data, got);
    return result;
  }

 private:
  // The frame header is the first bytes read: once it is whole, its length sets the deadline.
  void NoteHeader(const std::uint8_t* data, std::size_t got) {
    if (m_headerBytes == rzwire::kFrameHeaderBytes)
      return;
    std::size_t take = std::min(got, rzwire::kFrameHeaderBytes - m_headerBytes);
    std::copy(data, data + take, m_header + m_headerBytes);
    m_headerBytes += take;
    if (m_headerBytes < rzwire::kFrameHeaderBytes)
      return;
    std::uint32_t length =
        static_cast<std::uint32_t>(m_header[8]) | (static_cast<std::uint32_t>(m_header[9]) << 8) |
        (static_cast<std::uint32_t>(m_header[10]) << 16) | (static_cast<std::uint32_t>(m_header[11]) << 24);
    m_deadline +=
        std::chrono::milliseconds(static_cast<long long>(m_replyMs) * (length / kReplyBytesPerLimit));
  }
  rzwire::IoResult Receive(std::uint8_t* data, std::size_t size, std::size_t& got) {
    for (;;) {
      rzwire::Clock::time_point now = rzwire::Clock::now();
      if (m_stop && now >= m_nextReport) {
        m_nextReport = now + kReportEvery;
        if (m_stop())
          return rzwire::IoResult{rzwire::IoStatus::kStopped, 0, {}};
      }
      if (!m_stop)
        return m_socket.ReceiveSome(data, size, got, m_deadline);
      rzwire::IoResult result = m_socket.ReceiveSome(data, size, got, std::min(m_deadline, m_nextReport));
      if (result.status != rzwire::IoStatus::kTimeout || rzwire::Clock::now() >= m_deadline)
        return result;
    }
  }

  rzwire::Socket& m_socket;
  int m_replyMs;
  rzwire::Clock::time_point m_deadline;
  const std::function<bool()>& m_stop;
  rzwire::Clock::time_point m_nextReport = rzwire::Clock::now() + kReportEvery;
  std::uint8_t m_header[rzwire::kFrameHeaderBytes] = {};
  std::size_t m_headerBytes = 0;
};

}  // namespace

struct SenderCallbacks::Impl {
  ProgressCallback progress = nullptr;
  void* progressUser = nullptr;
  bool initialised = false;
  std::uint16_t port = rzwire::kReceiverPort;
  std::string host = "localhost";

  rzwire::Socket socket;
  syncdata::Heartbeat heartbeat;  // after socket, so that it stops before the socket closes
  ExchangeState state = ExchangeState::kIdle;
  standin::SenderTimeouts timeouts{0, 0, 0};
  rzwire::BeginReply receiver;
  // Both set while the exchange compresses (the begin reply agreed on a compression).
  std::unique_ptr<rzwire::FrameCompressor> compressor;
  std::unique_ptr<rzwire::FrameDecompressor> decompressor;
  SenderError error = SENDER_OK;
  std::uint32_t socketError = 0;
  // The text of the receiver's error answer (SENDER_RECEIVER_REFUSED): why it refused, and
  // which limit of its own a scene met.
  std::string refusal;

  // Records a failure; a broken connection makes the exchange broken.
  bool Fail(SenderError cause, std::uint32_t code, bool breaksExchange) {
    error = cause;
    socketError = code;
    // The heartbeat uses the same socket, so it has to stop before the socket closes.
    if (breaksExchange) {
      heartbeat.Stop();
      socket.Close();
      state = ExchangeState::kBroken;
    }
    return false;
  }

  // Any transport failure breaks the exchange: after a partly sent or partly read frame, the two
  // sides no longer agree on where the next one starts.
  bool FailIo(const rzwire::IoResult& result) { return Fail(ErrorOfIo(result.status), result.code, true); }

  // True when a request may go out now; otherwise the failure is recorded (or kept).
  bool CanRequest() {
    if (state == ExchangeState::kOpen)
      return true;
    if (state == ExchangeState::kBroken)
      return false;
    // Asking while idle is a caller's mistake and not a connection failure, so it is recorded and
    // nothing is closed.
    return Fail(SENDER_INVALID_STATE, 0, false);
  }

  // Reads the reply to the request just sent: an error or busy answer fails the exchange. While
  // it waits and reads, stop (may be empty) is asked now and then; true cancels the exchange.
  bool ReadReply(rzwire::MessageType expected, rzwire::Frame& reply, int replyMs,
                 const std::function<bool()>& stop = {}) {
    ReplySource source(socket, replyMs, stop);
    rzwire::IoResult result = rzwire::ReadFrame(source, reply, decompressor.get());
    if (result.status == rzwire::IoStatus::kStopped)
      return Fail(SENDER_CANCELLED, 0, true);
    if (!result.Ok())
      return FailIo(result);
    standin::NoteFrameBytes(reply.payload.size());
    if (reply.type == static_cast<std::uint16_t>(expected))
      return true;
    if (reply.type == static_cast<std::uint16_t>(rzwire::MessageType::kBusy)) {
      return Fail(SENDER_RECEIVER_BUSY, 0, true);
    }
    if (reply.type == static_cast<std::uint16_t>(rzwire::MessageType::kError)) {
      rzwire::ErrorReply answer;
      refusal = rzwire::DecodeError(reply.payload, answer) ? answer.text : std::string();
      return Fail(SENDER_RECEIVER_REFUSED, 0, true);
    }
    return Fail(SENDER_PROTOCOL_ERROR, 0, true);
  }

  // One request, then its reply: bytes that are there before a request goes out were sent
  // unasked, and would be taken for its reply.
  bool NothingUnasked() {
    bool waiting = false;
    rzwire::IoResult checked = socket.Unread(waiting);
    if (!checked.Ok())
      return FailIo(checked);
    if (waiting)
      return Fail(SENDER_PROTOCOL_ERROR, 0, true);
    return true;
  }

  // Sends a request and reads its reply; stop (may be empty) as for ReadReply.
  bool Request(rzwire::MessageType type, const std::vector<std::uint8_t>& payload,
               rzwire::MessageType expected, rzwire::Frame& reply, const std::function<bool()>& stop = {}) {
    if (!CanRequest())
      return false;
    if (payload.size() > rzwire::MaxPayload(static_cast<std::uint16_t>(type))) {
      return Fail(SENDER_PROTOCOL_ERROR, 0, true);  // more than one request can carry
    }
    syncdata::Heartbeat::Quiet quiet(heartbeat);
    if (!quiet.Failure().Ok())
      return FailIo(quiet.Failure());
    if (!NothingUnasked())
      return false;
    rzwire::IoResult sent = rzwire::SendFrame(socket, type, payload, rzwire::DeadlineIn(timeouts.replyMs),
                                              nullptr, compressor.get());
    if (!sent.Ok())
      return FailIo(sent);
    standin::NoteFrameBytes(payload.size());
    bool answered = ReadReply(expected, reply, timeouts.replyMs, stop);
    quiet.Completed();
    return answered;
  }

  // Reports progress; true when the callback asks to stop.
  bool Report(ProgressEvent event, std::uint32_t value) const {
    return progress != nullptr && progress(event, value, progressUser);
  }
  // The question a long wait asks between its steps: may the exchange go on?
  std::function<bool()> StopOn(ProgressEvent event) const {
    if (progress == nullptr)
      return {};
    return [this, event] { return Report(event, 0); };
  }

  bool SendScene(const C3DScene& scene);
  bool SendImages(const syncdata::SceneImages& images, QuenlixStandinImageReport& report);
  bool SendImage(const syncdata::SceneImage& image, bool& kept, std::uint64_t& onWire);
};

// Asks the receiver which of the scene's images it lacks and sends those, each in chunks read
// from its file as they go out.
bool SenderCallbacks::Impl::SendImages(const syncdata::SceneImages& images,
                                       QuenlixStandinImageReport& report) {
  report.named = static_cast<std::uint32_t>(images.Images().size());
  if (images.Images().empty())
    return true;
  std::vector<rzwire::ImageEntry> entries;
  for (const syncdata::SceneImage& image : images.Images())
    entries.push_back(rzwire::ImageEntry{image.digest, image.name});
  rzwire::Frame reply;
  if (!Request(rzwire::MessageType::kImageQuery, rzwire::EncodeImageQuery(entries),
               rzwire::MessageType::kImageReply, reply)) {
    return false;
  }
  std::vector<bool> wanted;
  if (!rzwire::DecodeImageReply(reply.payload, wanted) || wanted.size() != entries.size())
    return Fail(SENDER_PROTOCOL_ERROR, 0, true);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const syncdata::SceneImage& image = images.Images()[i];
    if (!wanted[i]) {
      ++report.held;
      continue;
    }
    bool kept = false;
    if (!SendImage(image, kept, report.wireBytes))
      return false;
    if (kept) {
      ++report.sent;
      report.sentBytes += image.size;
    } else {
      ++report.leftOut;
      standin::Log("image \"" + image.path + "\" left out: it changed while it was being sent");
    }
  }
  return true;
}

bool SenderCallbacks::Impl::SendImage(const syncdata::SceneImage& image, bool& kept, std::uint64_t& onWire) {
  syncdata::Heartbeat::Quiet quiet(heartbeat);
  if (!quiet.Failure().Ok())
    return FailIo(quiet.Failure());
  rzwire::IoResult sent =
      rzwire::SendFrame(socket, rzwire::MessageType::kImageBegin,
                        rzwire::EncodeImageBegin(rzwire::ImageBegin{image.digest, image.size}),
                        rzwire::DeadlineIn(timeouts.replyMs));
  if (!sent.Ok())
    return FailIo(sent);
  // The image is read again as it goes out: it must still be the bytes its digest names, or
  // the receiver is told to drop what came.
  syncdata::ImageFile file;
  std::string reason;
  bool whole = file.Open(image.path, reason) && file.Size() == image.size;
  rzwire::ImageHasher hasher;
  rzwire::ImageEnd end;
  // As the scene's chunks: compressed where the exchange agreed on it and the chunk gets
  // smaller (images already compressed in their format go out as they are).
  const std::size_t chunkBytes = compressor ? rzwire::kCompressedChunkBytes : rzwire::kSenderChunkBytes;
  std::vector<std::uint8_t> frame(rzwire::kFrameHeaderBytes + chunkBytes);
  std::vector<std::uint8_t> packed;
  std::uint64_t done = 0;
  while (whole && done < image.size) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, image.size - done));
    std::size_t got = 0;
    std::uint8_t* chunk = frame.data() + rzwire::kFrameHeaderBytes;
    if (!file.Read(chunk, piece, got, reason) || got == 0) {
      whole = false;
      break;
    }
    hasher.Add(chunk, got);
    std::uint8_t* out = frame.data();
    std::uint16_t type = static_cast<std::uint16_t>(rzwire::MessageType::kImageChunk);
    std::size_t payload = got;
    if (compressor && compressor->Compress(chunk, got, rzwire::kFrameHeaderBytes, packed)) {
      out = packed.data();
      type = static_cast<std::uint16_t>(type | rzwire::kCompressedFrame);
      payload = packed.size() - rzwire::kFrameHeaderBytes;
    }
    rzwire::EncodeFrameHeader(type, static_cast<std::uint32_t>(payload), out);
    sent = socket.SendAll(out, rzwire::kFrameHeaderBytes + payload, rzwire::DeadlineIn(timeouts.replyMs));
    if (!sent.Ok())
      return FailIo(sent);
    onWire += payload;
    ++end.chunks;
    done += got;
    if (Report(PROGRESS_PREPARE_SCENE, 60))
      return Fail(SENDER_CANCELLED, 0, true);
  }
  end.whole = whole && hasher.Finish() == image.digest;
  sent = rzwire::SendFrame(socket, rzwire::MessageType::kImageEnd, rzwire::EncodeImageEnd(end),
                           rzwire::DeadlineIn(timeouts.replyMs));
  if (!sent.Ok())
    return FailIo(sent);
  // The receiver checks the bytes against the digest and stores them before it answers.
  const int replyMs = timeouts.replyMs * static_cast<int>(1 + image.size / (16u << 20));
  rzwire::Frame reply;
  const bool answered = ReadReply(rzwire::MessageType::kImageStored, reply, replyMs);
  quiet.Completed();
  if (!answered)
    return false;
  if (!rzwire::DecodeImageStored(reply.payload, kept))
    return Fail(SENDER_PROTOCOL_ERROR, 0, true);
  kept = kept && end.whole;
  return true;
}

bool SenderCallbacks::Impl::SendScene(const C3DScene& scene) {
  if (Report(PROGRESS_PREPARE_SCENE, 60))
    return Fail(SENDER_CANCELLED, 0, true);
  // The images first: the scene's maps name them by the content the receiver then holds.
  QuenlixStandinImageReport imageReport{};
  syncdata::SceneImages images(scene, receiver.maxImageBytes);
  for (const std::string& line : images.LeftOut())
    standin::Log(line);
  imageReport.leftOut = static_cast<std::uint32_t>(images.LeftOut().size());
  const bool imagesSent = SendImages(images, imageReport);
  standin::NoteImages(imageReport);
  if (!imagesSent)
    return false;
  // Preparing is counting: the scene is written once to a writer that only counts, for the size
  // the scene's begin announces; its bytes are made only as they go out.
  syncdata::SceneWriter writer(scene, &images);
  std::uint64_t total = 0;
  std::uint32_t lastValue = 60;
  bool counted = writer.Count(total, [&](std::uint32_t perMille) {
    std::uint32_t value = 60 + perMille * 19 / 1000;
    if (value == lastValue)
      return false;
    lastValue = value;
    return Report(PROGRESS_PREPARE_SCENE, value);
  });
  if (!counted)
    return Fail(SENDER_CANCELLED, 0, true);
  if (Report(PROGRESS_PREPARE_SCENE, 80))
    return Fail(SENDER_CANCELLED, 0, true);
  standin::NoteSceneBytes(total);

  // From the scene's begin to its reply the connection carries nothing else.
  syncdata::Heartbeat::Quiet quiet(heartbeat);
  if (!quiet.Failure().Ok())
    return FailIo(quiet.Failure());
  if (!NothingUnasked())
    return false;
  rzwire::IoResult sent =
      rzwire::SendFrame(socket, rzwire::MessageType::kSceneBegin, rzwire::EncodeSceneBegin(total),
                        rzwire::DeadlineIn(timeouts.replyMs));
  if (!sent.Ok())
    return FailIo(sent);
  standin::NoteFrameBytes(8);
  // The scene is encoded a chunk at a time on this thread and handed to the pipe in the buffer
  // it was encoded in; a thread of the pipe adds it to the checksum and another writes it, a few
  // chunks behind, so that encoding, checksum and writing overlap: no copy of the scene is ever
  // made. Where the receiver asked for compression, a chunk is checksummed and compressed here,
  // into a buffer of its own made once for the scene, and the pipe copies it. Progress counts
  // the scene's bytes written, and a cancel stops at the next chunk. Nothing comes from the
  // receiver before the scene's end but a refusal, which it sends as soon as it knows: a look at
  // the connection before each chunk (one poll) stops the sending there.
  rzwire::Checksum checksum;
  rzwire::SceneEnd end;
  std::uint64_t done = 0;
  std::uint64_t onWire = 0;
  std::vector<std::uint8_t> packed;
  lastValue = 80;
  bool cancelled = false;
  bool failed = false;
  bool answeredEarly = false;  // the receiver answered before the scene's end: a refusal
  const std::size_t chunkBytes = compressor ? rzwire::kCompressedChunkBytes : rzwire::kSenderChunkBytes;
  syncdata::FramePipe pipe(socket, timeouts.replyMs, QueuedChunks(total, chunkBytes),
                           compressor ? nullptr : &checksum);
  auto chunks = rzwire::Writer::HandingBuffers(
      chunkBytes, [&](std::vector<std::uint8_t>& buffer, std::size_t offset, std::size_t size) {
        // A receiver that cannot take the scene answers at once: the rest is not sent.
        bool waiting = false;
        if (!socket.Unread(waiting).Ok() || waiting) {
          answeredEarly = true;
          return false;
        }
        const std::uint8_t* chunk = buffer.data() + offset;
        std::uint16_t type = static_cast<std::uint16_t>(rzwire::MessageType::kSceneChunk);
        std::size_t payloadBytes = size;
        bool pushed = false;
        if (compressor)
          checksum.Add(chunk, size);
        if (compressor && compressor->Compress(chunk, size, rzwire::kFrameHeaderBytes, packed)) {
          type = static_cast<std::uint16_t>(type | rzwire::kCompressedFrame);
          payloadBytes = packed.size() - rzwire::kFrameHeaderBytes;
          pushed = pipe.Push(type, packed.data() + rzwire::kFrameHeaderBytes, payloadBytes, size);
        } else {
          pushed = pipe.Hand(type, buffer, offset, size, size);
        }
        if (!pushed) {
          failed = true;
          return false;
        }
        ++end.chunks;
        done += size;
        onWire += payloadBytes;
        standin::NoteFrameBytes(payloadBytes);
        const std::uint64_t written = pipe.WrittenBytes();
        std::uint32_t value =
            80 + static_cast<std::uint32_t>(std::min<std::uint64_t>(written, total) * 19 / total);
        if (value != lastValue) {
          lastValue = value;
          if (Report(PROGRESS_SEND_SCENE, value)) {
            cancelled = true;
            return false;
          }
        }
        return true;
      });
  writer.Write(chunks, nullptr);
  chunks.Flush();
  if (cancelled) {
    pipe.Abandon();
    return Fail(SENDER_CANCELLED, 0, true);
  }
  if (answeredEarly) {
    pipe.Abandon();
    rzwire::Frame reply;
    ReadReply(rzwire::MessageType::kSceneReply, reply, timeouts.replyMs);
    // A refusal failed the exchange as it was read; a reply of a stored scene cannot come before
    // the scene's end.
    if (state != ExchangeState::kBroken)
      Fail(SENDER_PROTOCOL_ERROR, 0, true);
    return false;
  }
  sent = pipe.Finish();
  if (!sent.Ok())
    return FailIo(sent);
  if (failed)  // a write failed and named no failure: cannot happen, but never report success
    return Fail(SENDER_PROTOCOL_ERROR, 0, true);
  // The chunks still queued at the last report are written now.
  const std::uint32_t sentValue =
      80 + static_cast<std::uint32_t>(std::min<std::uint64_t>(done, total) * 19 / total);
  if (sentValue != lastValue && Report(PROGRESS_SEND_SCENE, sentValue))
    return Fail(SENDER_CANCELLED, 0, true);
  if (done != total)  // the count and the writing disagree: nothing the receiver could check
    return Fail(SENDER_PROTOCOL_ERROR, 0, true);
  standin::NoteSceneWireBytes(onWire);
  end.checksum = checksum.Value();
  sent = rzwire::SendFrame(socket, rzwire::MessageType::kSceneEnd, rzwire::EncodeSceneEnd(end),
                           rzwire::DeadlineIn(timeouts.replyMs));
  if (!sent.Ok())
    return FailIo(sent);
  standin::NoteFrameBytes(8);

  // The receiver checks and stores the whole scene before it answers: one reply limit more for
  // every 16 MiB, counted in 64 bits and held to what a deadline can take.
  const std::uint64_t limitMs = std::uint64_t(timeouts.replyMs) * (1 + total / (16u << 20));
  const int replyMs = static_cast<int>(std::min<std::uint64_t>(limitMs, kLongestReplyMs));
  rzwire::Frame reply;
  const bool answered = ReadReply(rzwire::MessageType::kSceneReply, reply, replyMs);
  quiet.Completed();
  if (!answered)
    return false;
  rzwire::SceneReply counts;
  if (!rzwire::DecodeSceneReply(reply.payload, counts))
    return Fail(SENDER_PROTOCOL_ERROR, 0, true);
  // The scene is with the receiver: a request to stop now comes too late to change anything.
  Report(PROGRESS_SEND_SCENE, 100);
  return true;
}

SenderCallbacks::SenderCallbacks() : m_impl(new Impl()) {}
// Sends no end request, so a host that wants the receiver told must call EndExchange first.
SenderCallbacks::~SenderCallbacks() {
  delete m_impl;
}

void SenderCallbacks::SetProgressCallback(ProgressCallback callback, void* user) {
  m_impl->progress = callback;
  m_impl->progressUser = user;
}

// Has to come before BeginExchange and CheckExchangeStatus, which both answer with an invalid
// state without it.
bool SenderCallbacks::InitSender() {
  m_impl->initialised = true;
  return true;
}

// Only stores the address. It is used at the next begin or probe, and an open exchange keeps its
// connection. An empty host means localhost.
void SenderCallbacks::SetServerConfig(std::uint16_t port, const CXWString& host) {
  m_impl->port = port;
  std::string text = rzwire::Utf16ToUtf8(syncdata::ToU16(host));
  m_impl->host = text.empty() ? "localhost" : text;
}

bool SenderCallbacks::BeginExchange(CSyncData* document,
                                    bool /*wait: the begin always waits for its reply*/) {
  Impl& impl = *m_impl;
  if (!impl.initialised || impl.state == ExchangeState::kOpen || document == nullptr) {
    return impl.Fail(SENDER_INVALID_STATE, 0, false);
  }
  impl.heartbeat.Stop();
  impl.socket.Close();
  impl.state = ExchangeState::kIdle;
  impl.receiver = rzwire::BeginReply();
  impl.compressor.reset();
  impl.decompressor.reset();
  impl.error = SENDER_OK;
  impl.socketError = 0;
  impl.refusal.clear();
  impl.timeouts = standin::GetSenderTimeouts();
  standin::lastExchangeBytes.store(0);

  // The host can stop the connect at any point: the name's lookup, the connect, the begin's reply.
  const std::function<bool()> stop = impl.StopOn(PROGRESS_CONNECT);
  rzwire::ConnectResult connected =
      rzwire::Socket::Connect(impl.host, impl.port, impl.timeouts.connectMs, impl.socket, stop);
  if (connected.status != rzwire::ConnectStatus::kOk) {
    impl.Fail(ErrorOfConnect(connected.status), connected.code, false);
    return false;
  }
  impl.state = ExchangeState::kOpen;

  rzwire::Frame reply;
  rzwire::BeginReply begun;
  const std::uint32_t offered = standin::CompressionsFor(impl.socket);
  if (!impl.Request(
          rzwire::MessageType::kBegin,
          rzwire::EncodeBegin(CSyncDataAccess::FieldsOf(*document), offered, syncdata::ReceiverToken()),
          rzwire::MessageType::kBeginReply, reply, stop)) {
    impl.state = ExchangeState::kIdle;  // nothing was begun: no EndExchange is owed
    return false;
  }
  // The receiver answers with one compression of the offer, or none.
  if (!rzwire::DecodeBeginReply(reply.payload, begun) ||
      (begun.compression != 0 && begun.compression != rzwire::kCompressionZstd) ||
      (begun.compression & ~offered) != 0) {
    impl.Fail(SENDER_PROTOCOL_ERROR, 0, true);
    impl.state = ExchangeState::kIdle;
    return false;
  }
  impl.receiver = begun;
  if (begun.compression != 0) {
    impl.compressor = std::make_unique<rzwire::FrameCompressor>();
    impl.decompressor = std::make_unique<rzwire::FrameDecompressor>();
  }
  document->SetTexturePath(syncdata::FromU16(rzwire::Utf8ToUtf16(begun.textureFolder)));
  impl.heartbeat.Start(impl.socket, impl.timeouts.heartbeatMs, impl.timeouts.replyMs);
  return true;
}

// The receiver's text for a refusal becomes the calling thread's last SDK exception, where a
// caller that learns of the refusal here finds why (the declarations offer no other way).
SenderError SenderCallbacks::GetError(std::uint32_t& socketError) const {
  socketError = m_impl->socketError;
  if (m_impl->error == SENDER_RECEIVER_REFUSED)
    XSetThreadException(CXException(m_impl->refusal.c_str()));
  return m_impl->error;
}

// Meant for use between exchanges. A probe opens a connection of its own and drops it on return,
// leaving the sender's state and recorded error as they were. Without a probe, it only confirms
// that no exchange is open.
SenderError SenderCallbacks::CheckExchangeStatus(bool probe, bool /*wait*/, void* /*reserved*/) {
  const Impl& impl = *m_impl;
  if (!impl.initialised || impl.state == ExchangeState::kOpen)
    return SENDER_INVALID_STATE;
  if (!probe)
    return SENDER_OK;
  rzwire::Socket socket;
  rzwire::ConnectResult connected =
      rzwire::Socket::Connect(impl.host, impl.port, standin::GetSenderTimeouts().connectMs, socket);
  return ErrorOfConnect(connected.status);
}

int SenderCallbacks::GetReceiverSoftware(std::uint32_t& major, std::uint32_t& minor,
                                         std::uint32_t& dataVersion) const {
  major = m_impl->receiver.major;
  minor = m_impl->receiver.minor;
  dataVersion = m_impl->receiver.dataVersion;
  return m_impl->receiver.software;
}

int SenderCallbacks::GetExchangeSyncMode() const {
  return m_impl->receiver.syncMode;
}
int SenderCallbacks::GetExchangeCollapseMode() const {
  return m_impl->receiver.collapseMode;
}

bool SenderCallbacks::QueryGroups(CXArray<std::uint64_t>& modified, CXArray<std::uint64_t>& deleted,
                                  CHashTable<std::uint64_t>& ids) {
  rzwire::GroupQuery query;
  for (int i = 0; i < modified.GetSize(); ++i)
    query.modified.push_back(modified[i]);
  for (int i = 0; i < deleted.GetSize(); ++i)
    query.deleted.push_back(deleted[i]);
  // A reply may hold millions of ids: the host keeps its progress, and its cancel, throughout.
  const std::function<bool()> stop = m_impl->StopOn(PROGRESS_QUERY);
  rzwire::Frame reply;
  if (!m_impl->Request(rzwire::MessageType::kGroupQuery, rzwire::EncodeGroupQuery(query),
                       rzwire::MessageType::kGroupReply, reply, stop)) {
    return false;
  }
  std::vector<std::uint64_t> wanted;
  if (!rzwire::DecodeIds(reply.payload, wanted))
    return m_impl->Fail(SENDER_PROTOCOL_ERROR, 0, true);
  std::vector<std::uint8_t>().swap(reply.payload);
  // Room for all of them at once: the list and the set grow once, not step by step.
  const int count = static_cast<int>(wanted.size());
  const int growBy = modified.GetGrowBy();
  modified.RemoveAll();
  modified.SetGrowBy(count);
  ids.Reserve(count);
  for (int i = 0; i < count; ++i) {
    if (i % kIdsPerReport == kIdsPerReport - 1 && stop && stop()) {
      modified.SetGrowBy(growBy);
      return m_impl->Fail(SENDER_CANCELLED, 0, true);
    }
    modified.Add(wanted[static_cast<std::size_t>(i)]);
    ids.Insert(wanted[static_cast<std::size_t>(i)]);
  }
  modified.SetGrowBy(growBy);
  return true;
}

bool SenderCallbacks::DeleteNodes(CXArray<std::uint64_t>& ids) {
  std::vector<std::uint64_t> list;
  for (int i = 0; i < ids.GetSize(); ++i)
    list.push_back(ids[i]);
  rzwire::Frame reply;
  if (!m_impl->Request(rzwire::MessageType::kDelete, rzwire::EncodeIds(list),
                       rzwire::MessageType::kDeleteReply, reply)) {
    return false;
  }
  std::uint32_t removed = 0;
  // The count has to be readable, but its value does not matter: a reply of zero removed nodes is
  // still a success.
  if (!rzwire::DecodeCount(reply.payload, removed))
    return m_impl->Fail(SENDER_PROTOCOL_ERROR, 0, true);
  return true;
}

bool SenderCallbacks::QueryGuids(CGuidActionArrayBase& actions) {
  const int count = actions.GetSize();
  rzwire::Writer writer;
  // An unchanged node takes its object id and the word of its fields that differ.
  writer.Reserve(4 + 16 * static_cast<std::size_t>(count));
  rzwire::GuidQueryWriter query(writer, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i)
    query.Add(CSyncDataAccess::FieldsOf(actions[i].record));
  rzwire::Frame reply;
  if (!m_impl->Request(rzwire::MessageType::kGuidQuery, writer.Data(), rzwire::MessageType::kGuidReply, reply,
                       m_impl->StopOn(PROGRESS_QUERY))) {
    return false;
  }
  std::vector<std::int32_t> modes;
  if (!rzwire::DecodeGuidReply(reply.payload, modes) || modes.size() != static_cast<std::size_t>(count)) {
    return m_impl->Fail(SENDER_PROTOCOL_ERROR, 0, true);
  }
  for (int i = 0; i < count; ++i)
    actions[i].checkMode = modes[static_cast<std::size_t>(i)];
  return true;
}

bool SenderCallbacks::SendScene(C3DScene* scene) {
  // Checked before the scene pointer, so that a null scene cannot replace the first cause kept by
  // a broken exchange.
  if (!m_impl->CanRequest())
    return false;
  // Nothing has been sent yet, so the exchange stays open and the host may go on with it.
  if (scene == nullptr)
    return m_impl->Fail(SENDER_INVALID_STATE, 0, false);
  return m_impl->SendScene(*scene);
}

bool SenderCallbacks::EndExchange() {
  Impl& impl = *m_impl;
  if (impl.state == ExchangeState::kBroken) {
    // Fail has already stopped the heartbeat and closed the socket, so only the state is left to
    // reset. The recorded cause stays readable through GetError.
    impl.state = ExchangeState::kIdle;
    return false;
  }
  // The exchange is over whatever happens here, a failure that throws included.
  struct Finish {
    Impl& impl;
    ~Finish() {
      impl.heartbeat.Stop();
      impl.socket.Close();
      impl.state = ExchangeState::kIdle;
    }
  } finish{impl};
  rzwire::Frame reply;
  // Without an open exchange this records an invalid state and returns false. The cleanup above
  // runs after the reply has been read.
  return impl.Request(rzwire::MessageType::kEnd, {}, rzwire::MessageType::kEndReply, reply);
}

}  // namespace quenlix
