// The framed protocol between the sender and the receiver (docs/protocol.md): frame header, the
// messages and their byte forms, and the frame reader. The message types with their size limits
// are listed in wire/messagetypes.h.
#ifndef RZWIRE_PROTOCOL_H
#define RZWIRE_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wire/compression.h"
#include "wire/imagedigest.h"
#include "wire/messagetypes.h"
#include "wire/record.h"

namespace rzwire {

constexpr std::uint32_t kFrameMagic = 0x46575A52u;  // "RZWF"
// 2: the sender keeps an open exchange alive with heartbeats.
// 3: a scene of any size (no limit of its own in the scene begin); the begin offers
// compressions, the begin reply answers which one the exchange uses, and a frame's payload may
// then be compressed (kCompressedFrame); the GUID query codes each record against the one
// before it; the images that the scene's maps name travel before the scene, named by their
// content, and the begin reply states the receiver's limit of an image's size.
constexpr std::uint16_t kProtocolVersion = 3;
constexpr std::size_t kFrameHeaderBytes = 12;
constexpr std::uint16_t kReceiverPort = 4768;

// Set in a frame header's type when its payload is compressed (wire/compression.h).
constexpr std::uint16_t kCompressedFrame = 0x8000;

// The type's name (wire/messagetypes.h), "unknown" for a type that does not exist.
const char* MessageName(MessageType type);
// The largest payload a frame of the type may carry; 0 for a type that does not exist.
std::uint32_t MaxPayload(std::uint16_t type);

constexpr std::uint32_t kSenderChunkBytes = 256u << 10;
// Chunks that go out compressed are larger: each is compressed on its own, and a larger one
// gives the compression more to find repeats in.
constexpr std::uint32_t kCompressedChunkBytes = kMaxChunkPayload;
// The receiver's limit of one image's size when it states none of its own.
constexpr std::uint64_t kDefaultMaxImageBytes = std::uint64_t{256} << 20;

// Values that travel in records and answers; they are those of quenlix/syncdata.h.
enum DataType : std::int32_t { kDataNode = 1, kDataMaterial = 2, kDataDocument = 3 };
enum SyncModeValue : std::int32_t {
  kSyncNone = 0,
  kSyncNewDocument = 1,
  kSyncFullUpdate = 2,
  kSyncUpdate = 3
};
enum CollapseValue : std::int32_t { kCollapseNone = 0, kCollapseUseDocumentMode = 3 };
enum CheckMode : std::int32_t {
  kCheckNone = 0,
  kCheckNew = 1,
  kCheckMixed = 2,
  kCheckNode = 4,
  kCheckGeometry = 8,
  kCheckNodeAndGeometry = 12,
  kCheckSkip = 16,
};
constexpr std::int32_t kSoftwareKelvane = 100;

// Codes of an error reply.
enum ErrorCode : std::uint32_t {
  kErrorMalformed = 1,   // a frame or payload that does not parse
  kErrorOutOfOrder = 2,  // a request that does not fit the exchange's state
  kErrorBadScene = 3,    // a scene that parses but does not hold together
  kErrorRefused = 4,     // the receiver will not serve the exchange
  kErrorStorage = 5,     // the receiver could not keep what it was sent
  kErrorToken = 6,       // the begin holds no token, or another than the receiver's
};

struct Frame {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> payload;
};

struct FrameHeader {
  std::uint16_t type = 0;  // without kCompressedFrame
  std::uint32_t length = 0;
  bool compressed = false;
};

// type may carry kCompressedFrame.
void EncodeFrameHeader(std::uint16_t type, std::uint32_t length, std::uint8_t* out);
// Checks magic, version, type and the type's size limit (a compressed payload's own bytes are
// held to it too); problem says what failed.
bool DecodeFrameHeader(const std::uint8_t* bytes, FrameHeader& header, std::string& problem);
std::vector<std::uint8_t> MakeFrame(MessageType type, const std::vector<std::uint8_t>& payload);

// ---- Reading frames from a stream ----

enum class IoStatus {
  kOk,
  kClosed,     // the peer closed the stream (also: a memory source ran out)
  kTimeout,    // nothing arrived in time
  kReset,      // the connection broke
  kError,      // another failure of the system's sockets
  kMalformed,  // bytes that are no frame of this protocol
  kStopped,    // the reader's owner asked it to stop
};

struct IoResult {
  IoStatus status = IoStatus::kOk;
  std::uint32_t code = 0;  // the system's error number, when there is one
  std::string problem;     // for kMalformed
  bool Ok() const { return status == IoStatus::kOk; }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads between 1 and size bytes into data (got), or fails.
  virtual IoResult ReadSome(std::uint8_t* data, std::size_t size, std::size_t& got) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  IoResult ReadSome(std::uint8_t* data, std::size_t size, std::size_t& got) override;

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_offset = 0;
};

// Reads one frame. The payload buffer grows with what has arrived, so a header that announces
// more than follows costs no more memory than what was really sent. A compressed payload is
// decompressed with decompressor, within its type's limit; without one (no compression was
// agreed) it is malformed.
IoResult ReadFrame(ByteSource& source, Frame& frame, FrameDecompressor* decompressor = nullptr);

// ---- Messages ----

struct BeginReply {
  std::int32_t software = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t dataVersion = 0;
  std::int32_t syncMode = 0;
  std::int32_t collapseMode = 0;
  std::string textureFolder;      // UTF-8, absolute
  std::uint32_t compression = 0;  // the one compression of the begin's offer the exchange uses, or 0
  // The largest image the receiver takes; larger ones are not sent.
  std::uint64_t maxImageBytes = kDefaultMaxImageBytes;
};

// One image that the scene's maps name: its digest, and the file name of the map's path, under
// which the library may have copied it into the receiver's texture folder.
struct ImageEntry {
  ImageDigest digest{};
  std::string name;  // UTF-8
};

struct ImageBegin {
  ImageDigest digest{};
  std::uint64_t size = 0;
};

struct ImageEnd {
  std::uint32_t chunks = 0;
  // False when the sender could not read the image to its end as it was named: the receiver
  // drops what came of it.
  bool whole = false;
};

struct GroupQuery {
  std::vector<std::uint64_t> modified;
  std::vector<std::uint64_t> deleted;
};

struct SceneReply {
  std::uint32_t nodes = 0;
  std::uint32_t meshes = 0;
  std::uint32_t instances = 0;
  std::uint32_t cameras = 0;
  std::uint32_t materials = 0;
};

struct ErrorReply {
  std::uint32_t code = 0;
  std::string text;
};

struct SceneEnd {
  std::uint32_t chunks = 0;
  std::uint32_t checksum = 0;
};

// Every Decode needs the payload to hold exactly one message; out is unspecified when false.
// The begin: the document record, the compressions the sender offers (kCompression* bits), then
// the receiver's token when the sender has one (a receiver that listens beyond loopback asks for
// it); token is empty when the begin holds none.
std::vector<std::uint8_t> EncodeBegin(const SyncRecord& document, std::uint32_t offered,
                                      const std::string& token = std::string());
bool DecodeBegin(const std::vector<std::uint8_t>& payload, SyncRecord& document, std::uint32_t& offered,
                 std::string* token = nullptr);
std::vector<std::uint8_t> EncodeBeginReply(const BeginReply& reply);
bool DecodeBeginReply(const std::vector<std::uint8_t>& payload, BeginReply& reply);
std::vector<std::uint8_t> EncodeGroupQuery(const GroupQuery& query);
bool DecodeGroupQuery(const std::vector<std::uint8_t>& payload, GroupQuery& query);
// Group reply and deletions: one list of ids.
std::vector<std::uint8_t> EncodeIds(const std::vector<std::uint64_t>& ids);
bool DecodeIds(const std::vector<std::uint8_t>& payload, std::vector<std::uint64_t>& ids);
// Delete reply: how many objects were removed.
std::vector<std::uint8_t> EncodeCount(std::uint32_t count);
bool DecodeCount(const std::vector<std::uint8_t>& payload, std::uint32_t& count);
// GUID query: each record coded against the one before it (wire/recorddelta.h). The writer
// form appends the query of count records, handed over one by one, to a writer.
class GuidQueryWriter {
 public:
  GuidQueryWriter(Writer& writer, std::uint32_t count);
  // record must stay alive and unchanged until the next Add or the writer's end.
  void Add(const SyncRecord& record);

 private:
  Writer& m_writer;
  const SyncRecord* m_previous;
};
std::vector<std::uint8_t> EncodeGuidQuery(const std::vector<SyncRecord>& records);
// Hands each record to each in order, as it is read (the record handed over is reused for the
// next one); false for a malformed query, possibly after some records were handed over.
bool DecodeGuidQuery(const std::vector<std::uint8_t>& payload,
                     const std::function<void(const SyncRecord&)>& each);
bool DecodeGuidQuery(const std::vector<std::uint8_t>& payload, std::vector<SyncRecord>& records);
std::vector<std::uint8_t> EncodeGuidReply(const std::vector<std::int32_t>& modes);
bool DecodeGuidReply(const std::vector<std::uint8_t>& payload, std::vector<std::int32_t>& modes);
std::vector<std::uint8_t> EncodeSceneBegin(std::uint64_t totalBytes);
bool DecodeSceneBegin(const std::vector<std::uint8_t>& payload, std::uint64_t& totalBytes);
std::vector<std::uint8_t> EncodeSceneEnd(const SceneEnd& end);
bool DecodeSceneEnd(const std::vector<std::uint8_t>& payload, SceneEnd& end);
std::vector<std::uint8_t> EncodeSceneReply(const SceneReply& reply);
bool DecodeSceneReply(const std::vector<std::uint8_t>& payload, SceneReply& reply);
// The images: the query (each image once), the reply (whether the receiver wants each one, in
// the query's order), and each wanted image as begin, chunks (raw bytes) and end, answered with
// whether the receiver kept it.
std::vector<std::uint8_t> EncodeImageQuery(const std::vector<ImageEntry>& images);
bool DecodeImageQuery(const std::vector<std::uint8_t>& payload, std::vector<ImageEntry>& images);
std::vector<std::uint8_t> EncodeImageReply(const std::vector<bool>& wanted);
bool DecodeImageReply(const std::vector<std::uint8_t>& payload, std::vector<bool>& wanted);
std::vector<std::uint8_t> EncodeImageBegin(const ImageBegin& begin);
bool DecodeImageBegin(const std::vector<std::uint8_t>& payload, ImageBegin& begin);
std::vector<std::uint8_t> EncodeImageEnd(const ImageEnd& end);
bool DecodeImageEnd(const std::vector<std::uint8_t>& payload, ImageEnd& end);
std::vector<std::uint8_t> EncodeImageStored(bool kept);
bool DecodeImageStored(const std::vector<std::uint8_t>& payload, bool& kept);
std::vector<std::uint8_t> EncodeError(const ErrorReply& error);
bool DecodeError(const std::vector<std::uint8_t>& payload, ErrorReply& error);

// Whether payload is one whole message of the type, read by the type's decoder (a chunk's
// payload is raw bytes, the empty messages carry none). A switch over every type: a new one
// does not build without its case, and the tests and the fuzzer reach every type through it.
bool ParsesAs(MessageType type, const std::vector<std::uint8_t>& payload);

// The scene's checksum, carried by the scene's end: four 64-bit lanes over the bytes as
// little-endian words, 32 bytes a step, folded to 32 bits (docs/protocol.md, "Scene"). The
// lanes are independent, so it runs at memory speed; bytes may be added in pieces of any size.
class Checksum {
 public:
  void Add(const std::uint8_t* data, std::size_t size);
  std::uint32_t Value() const;

 private:
  void Block(const std::uint8_t* block);

  std::uint64_t m_lanes[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                              0 - 0x9E3779B185EBCA87ull};
  std::uint8_t m_pending[32] = {};
  std::size_t m_pendingBytes = 0;
  std::uint64_t m_total = 0;
};

}  // namespace rzwire

#endif  // RZWIRE_PROTOCOL_H
