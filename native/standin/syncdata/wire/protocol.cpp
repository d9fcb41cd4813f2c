/*
 * Turns the protocol's messages into byte payloads and back, and carries those payloads in frames
 * behind a 12-byte header. Outgoing data passes from an Encode function to MakeFrame. Incoming
 * data passes from a ByteSource through ReadFrame, which checks the header before it reads or
 * decompresses the payload, and then to the Decode function of the frame's type. The decoders
 * share one rule: a payload is accepted only when its fields parse and no byte is left over. The
 * scene checksum at the end stands apart from the frames and keeps its state between calls, so its
 * bytes must be added in stream order.
 */
#include "wire/protocol.h"

#include <algorithm>
#include <cstring>

#include "wire/bytes.h"
#include "wire/recorddelta.h"
#include "wire/scene.h"

namespace rzwire {

const char* MessageName(MessageType type) {
  const MessageInfo* info = FindMessage(static_cast<std::uint16_t>(type));
  return info != nullptr ? info->name : "unknown";
}

std::uint32_t MaxPayload(std::uint16_t type) {
  const MessageInfo* info = FindMessage(type);
  return info != nullptr ? info->maxPayload : 0;
}

namespace {

// Writes the lowest byte first whatever the host's own byte order is: kFrameMagic, 0x46575A52,
// goes out as 52 5A 57 46, which reads "RZWF".
void PutU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to unsigned before its shift. Left as int, a top byte of 0x80 or more
// shifted by 24 would reach the sign bit.
std::uint32_t GetU32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

// Layout: magic at 0, version at 4, type at 6, length at 8, each lowest byte first. out must have
// room for kFrameHeaderBytes. The length is that of the payload alone, without the header.
void EncodeFrameHeader(std::uint16_t type, std::uint32_t length, std::uint8_t* out) {
  PutU32(out, kFrameMagic);
  out[4] = static_cast<std::uint8_t>(kProtocolVersion);
  out[5] = static_cast<std::uint8_t>(kProtocolVersion >> 8);
  out[6] = static_cast<std::uint8_t>(type);
  out[7] = static_cast<std::uint8_t>(type >> 8);
  PutU32(out + 8, length);
}

// bytes must hold kFrameHeaderBytes. The fields of header are filled in before the type and the
// length are judged, so after false they may hold values that were refused.
bool DecodeFrameHeader(const std::uint8_t* bytes, FrameHeader& header, std::string& problem) {
  if (GetU32(bytes) != kFrameMagic) {
    problem = "no frame magic";
    return false;
  }
  std::uint16_t version = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  // Only an exact match passes, so a change to the wire form that raises kProtocolVersion cuts off
  // peers of both older and newer versions here, before their type or length is looked at.
  if (version != kProtocolVersion) {
    problem = "protocol version " + std::to_string(version);
    return false;
  }
  const std::uint16_t type = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
  // The top bit of the type is a flag and not part of the number: 0x8005 gives compressed = true
  // and type 5. It must be masked off before the type is looked up.
  header.compressed = (type & kCompressedFrame) != 0;
  header.type = static_cast<std::uint16_t>(type & ~kCompressedFrame);
  header.length = GetU32(bytes + 8);
  // The size check below cannot stand in for this one: MaxPayload is 0 for an unknown type, and a
  // frame of length 0 would pass it.
  if (!KnownType(header.type)) {
    problem = "unknown message type " + std::to_string(header.type);
    return false;
  }
  // Runs before any of the payload is read, so a refused length costs no memory. A length equal to
  // the limit passes.
  if (header.length > MaxPayload(header.type)) {
    problem = std::string(MessageName(static_cast<MessageType>(header.type))) + " of " +
              std::to_string(header.length) + " bytes is over its limit";
    return false;
  }
  return true;
}

// Puts header and payload into one buffer: a payload of 5 bytes gives a frame of 17. The type is
// written as given and kCompressedFrame is not added, so this is the form for payloads that are
// not compressed.
std::vector<std::uint8_t> MakeFrame(MessageType type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame(kFrameHeaderBytes + payload.size());
  EncodeFrameHeader(static_cast<std::uint16_t>(type), static_cast<std::uint32_t>(payload.size()),
                    frame.data());
  // The data() of an empty vector may be null, which memcpy must not be given even for a size of
  // 0.
  if (!payload.empty())
    std::memcpy(frame.data() + kFrameHeaderBytes, payload.data(), payload.size());
  return frame;
}

IoResult MemorySource::ReadSome(std::uint8_t* data, std::size_t size, std::size_t& got) {
  got = 0;
  // The end is reported only by the read after the last byte, with got at 0. A read that reaches
  // the end still succeeds with what was there.
  if (m_offset == m_size)
    return IoResult{IoStatus::kClosed, 0, {}};
  // m_offset never passes m_size, so the subtraction cannot wrap. With 10 bytes held and 8 of them
  // read, a request for 4 gets 2.
  got = std::min(size, m_size - m_offset);
  std::memcpy(data, m_data + m_offset, got);
  m_offset += got;
  return IoResult{};
}

namespace {

// Repeats short reads until size bytes are there. It relies on ReadSome giving at least one byte
// on success, as the loop would not advance otherwise. A failure midway returns the source's own
// status, and the bytes taken until then are gone from the stream. A size of 0 succeeds without
// touching the source.
IoResult ReadExact(ByteSource& source, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    IoResult result = source.ReadSome(data + done, size - done, got);
    if (!result.Ok())
      return result;
    done += got;
  }
  return IoResult{};
}

// Reads length bytes into payload. Room for up to 1 MiB at once (a whole scene chunk): a larger
// payload grows with what has arrived, so a false length costs at most that. A payload that held
// as many bytes before (a scene chunk's buffer, read into again and again) is read into as it is,
// not cleared first: every byte of it is read over.
IoResult ReadPayload(ByteSource& source, std::uint32_t length, std::vector<std::uint8_t>& payload) {
  constexpr std::size_t kPiece = 64u << 10;
  const std::size_t atOnce = std::min<std::size_t>(length, kMaxChunkPayload);
  if (payload.size() > atOnce)
    payload.resize(atOnce);
  else if (payload.size() < atOnce)
    payload.resize(atOnce);
  IoResult result = ReadExact(source, payload.data(), atOnce);
  // Reached only by a length above kMaxChunkPayload. Each piece must arrive in full before room is
  // made for the next: 100,000 bytes beyond the first read come as pieces of 65,536 and 34,464.
  while (result.Ok() && payload.size() < length) {
    std::size_t before = payload.size();
    std::size_t piece = std::min<std::size_t>(kPiece, length - before);
    // May move the buffer, so the read below takes payload.data() anew instead of keeping a
    // pointer across pieces.
    payload.resize(before + piece);
    result = ReadExact(source, payload.data() + before, piece);
  }
  // A partly read payload is not left for the caller to mistake for a whole one. clear() keeps the
  // capacity for the next read.
  if (!result.Ok())
    payload.clear();
  return result;
}

}  // namespace

// An uncompressed payload is read straight into frame.payload. A compressed one goes first into
// the decompressor's own buffer and from there into frame.payload. Once frame.type is set, a
// failure can still follow, so only the result tells whether the frame holds a message.
IoResult ReadFrame(ByteSource& source, Frame& frame, FrameDecompressor* decompressor) {
  std::uint8_t header[kFrameHeaderBytes];
  // A stream that ends between two frames shows up here with the source's own status, kClosed for
  // a MemorySource, and not as kMalformed.
  IoResult result = ReadExact(source, header, sizeof header);
  if (!result.Ok())
    return result;
  FrameHeader decoded;
  std::string problem;
  if (!DecodeFrameHeader(header, decoded, problem))
    return IoResult{IoStatus::kMalformed, 0, problem};
  frame.type = decoded.type;
  const char* name = MessageName(static_cast<MessageType>(decoded.type));
  if (!decoded.compressed)
    return ReadPayload(source, decoded.length, frame.payload);
  // A message without payload has to come as an uncompressed frame. The flag together with a
  // length of 0 is refused.
  if (decoded.length == 0)
    return IoResult{IoStatus::kMalformed, 0, std::string("empty compressed ") + name};
  if (decompressor == nullptr)
    return IoResult{IoStatus::kMalformed, 0, std::string("compressed ") + name + " where none was agreed"};
  // A reference and not a copy: the buffer belongs to the decompressor and lives on between
  // frames, so that chunk after chunk can reuse its memory.
  std::vector<std::uint8_t>& incoming = decompressor->Incoming();
  result = ReadPayload(source, decoded.length, incoming);
  if (!result.Ok())
    return result;
  // The header check held only the compressed bytes to the type's limit. The limit is passed again
  // here for the decompressed size, which can be far larger.
  const bool decompressed = decompressor->Decompress(incoming.data(), incoming.size(),
                                                     MaxPayload(decoded.type), frame.payload, problem);
  // The buffer stays for the next chunk, but not at the size of a large query.
  if (incoming.capacity() > kMaxChunkPayload)
    std::vector<std::uint8_t>().swap(incoming);
  // Looked at only after the buffer was trimmed, so that a failed decompression also gives back an
  // oversized buffer.
  if (!decompressed) {
    frame.payload.clear();
    return IoResult{IoStatus::kMalformed, 0, std::string(name) + ": " + problem};
  }
  return IoResult{};
}

// ---- Messages ----

namespace {

// The count comes first, then 8 bytes for each id: three ids take 4 + 24 = 28 bytes.
void PutIds(const std::vector<std::uint64_t>& ids, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(ids.size()));
  for (std::uint64_t id : ids)
    writer.U64(id);
}

// Count is given the 8 bytes an id takes and the limit kMaxIds, and ids is resized only once it
// has accepted the number. The single reads go unchecked, since Failed() at the end covers them.
// AtEnd is left to the callers because a group query holds two such lists in a row.
bool GetIds(Reader& reader, std::vector<std::uint64_t>& ids) {
  std::uint32_t count = 0;
  if (!reader.Count(count, 8, kMaxIds))
    return false;
  ids.resize(count);
  for (std::uint64_t& id : ids)
    reader.U64(id);
  return !reader.Failed();
}

Reader ReaderOf(const std::vector<std::uint8_t>& payload) {
  return Reader(payload.data(), payload.size());
}

// A message of a fixed form names its fields once, in their order on the wire (Fields below):
// the encoder hands them to a Put, the decoder to a Get, so that the two cannot drift apart.
struct Put {
  // Adds const, so that one Fields signature accepts a const message when encoding. Get has the
  // same alias without const, since decoding writes into the message.
  template <class Message>
  using Of = const Message;
  Writer& writer;
  void U32(std::uint32_t value) { writer.U32(value); }
  void I32(std::int32_t value) { writer.I32(value); }
  void U64(std::uint64_t value) { writer.U64(value); }
  void Bool(bool value) { writer.Bool(value); }
  // No length goes in front: a digest has a fixed size that both sides know.
  void Digest(const ImageDigest& digest) { writer.Bytes(digest.data(), digest.size()); }
  void Text(const std::string& text) { writer.Text(text); }  // cut to kMaxTextBytes by the writer
};

struct Get {
  template <class Message>
  using Of = Message;
  Reader& reader;
  void U32(std::uint32_t& value) { reader.U32(value); }
  void I32(std::int32_t& value) { reader.I32(value); }
  void U64(std::uint64_t& value) { reader.U64(value); }
  void Bool(bool& value) { reader.Bool(value); }
  void Digest(ImageDigest& digest) { reader.Bytes(digest.data(), digest.size()); }
  // The same bound that the writer cuts to, so a text written by Put is not too long for Get.
  void Text(std::string& text) { reader.Text(text, kMaxTextBytes); }
};

// Io is deduced from the first argument alone, and the message's type then picks the overload. The
// order of the lines is the wire form: moving, adding or removing one changes the bytes for both
// directions at once, and a peer built before the change no longer understands them.
template <class Io>
void Fields(Io& io, typename Io::template Of<BeginReply>& reply) {
  io.I32(reply.software);
  io.U32(reply.major);
  io.U32(reply.minor);
  io.U32(reply.dataVersion);
  io.I32(reply.syncMode);
  io.I32(reply.collapseMode);
  io.Text(reply.textureFolder);
  io.U32(reply.compression);
  io.U64(reply.maxImageBytes);
}

template <class Io>
void Fields(Io& io, typename Io::template Of<SceneEnd>& end) {
  io.U32(end.chunks);
  io.U32(end.checksum);
}

// All five counts have the same width. Two builds that differ in their order would still parse
// each other's reply, but with the numbers swapped.
template <class Io>
void Fields(Io& io, typename Io::template Of<SceneReply>& reply) {
  io.U32(reply.nodes);
  io.U32(reply.meshes);
  io.U32(reply.instances);
  io.U32(reply.cameras);
  io.U32(reply.materials);
}

template <class Io>
void Fields(Io& io, typename Io::template Of<ImageBegin>& begin) {
  io.Digest(begin.digest);
  io.U64(begin.size);
}

template <class Io>
void Fields(Io& io, typename Io::template Of<ImageEnd>& end) {
  io.U32(end.chunks);
  io.Bool(end.whole);
}

template <class Io>
void Fields(Io& io, typename Io::template Of<ErrorReply>& error) {
  io.U32(error.code);
  io.Text(error.text);
}

// put only refers to writer, so the bytes that Fields wrote are collected from writer itself.
template <class Message>
std::vector<std::uint8_t> EncodeFields(const Message& message) {
  Writer writer;
  Put put{writer};
  Fields(put, message);
  return writer.Take();
}

// A Reader keeps failing once one field did not parse, so the fields are read to the end.
template <class Message>
bool DecodeFields(const std::vector<std::uint8_t>& payload, Message& message) {
  Reader reader = ReaderOf(payload);
  Get get{reader};
  Fields(get, message);
  // The one check of the whole message: it refuses leftover bytes, and the field reads above,
  // whose results are not looked at, rely on it to report their failure too.
  return reader.AtEnd();
}

}  // namespace

std::vector<std::uint8_t> EncodeBegin(const SyncRecord& document, std::uint32_t offered,
                                      const std::string& token) {
  Writer writer;
  EncodeSizedRecord(document, writer);
  writer.U32(offered);
  // An empty token writes nothing, not even a length of 0. The payload then ends after offered,
  // which is how DecodeBegin tells that there is none.
  if (!token.empty())
    writer.Text(token);
  return writer.Take();
}

bool DecodeBegin(const std::vector<std::uint8_t>& payload, SyncRecord& document, std::uint32_t& offered,
                 std::string* token) {
  Reader reader = ReaderOf(payload);
  if (!DecodeSizedRecord(reader, document) || !reader.U32(offered))
    return false;
  // The token is read even when the caller passes no place for it. Otherwise its bytes would be
  // left over and the final AtEnd would refuse a valid begin.
  std::string held;
  if (!reader.AtEnd() && !reader.Text(held, kMaxTokenBytes))
    return false;
  if (token != nullptr)
    *token = std::move(held);
  return reader.AtEnd();
}

std::vector<std::uint8_t> EncodeBeginReply(const BeginReply& reply) {
  return EncodeFields(reply);
}

bool DecodeBeginReply(const std::vector<std::uint8_t>& payload, BeginReply& reply) {
  return DecodeFields(payload, reply);
}

// Each list carries its own count: one modified and two deleted ids take 4 + 8 + 4 + 16 = 32
// bytes.
std::vector<std::uint8_t> EncodeGroupQuery(const GroupQuery& query) {
  Writer writer;
  PutIds(query.modified, writer);
  PutIds(query.deleted, writer);
  return writer.Take();
}

// The order must match the encoder's, as only the first list's count tells where the second
// begins. The && stops at the first list that fails.
bool DecodeGroupQuery(const std::vector<std::uint8_t>& payload, GroupQuery& query) {
  Reader reader = ReaderOf(payload);
  return GetIds(reader, query.modified) && GetIds(reader, query.deleted) && reader.AtEnd();
}

std::vector<std::uint8_t> EncodeIds(const std::vector<std::uint64_t>& ids) {
  Writer writer;
  PutIds(ids, writer);
  return writer.Take();
}

bool DecodeIds(const std::vector<std::uint8_t>& payload, std::vector<std::uint64_t>& ids) {
  Reader reader = ReaderOf(payload);
  return GetIds(reader, ids) && reader.AtEnd();
}

std::vector<std::uint8_t> EncodeCount(std::uint32_t count) {
  Writer writer;
  writer.U32(count);
  return writer.Take();
}

bool DecodeCount(const std::vector<std::uint8_t>& payload, std::uint32_t& count) {
  Reader reader = ReaderOf(payload);
  return reader.U32(count) && reader.AtEnd();
}

// The count goes out before any record, so it must be known beforehand and Add must be called
// exactly that many times. The first record is coded against DefaultRecord(), the same one
// DecodeGuidQuery starts from.
GuidQueryWriter::GuidQueryWriter(Writer& writer, std::uint32_t count)
    : m_writer(writer), m_previous(&DefaultRecord()) {
  m_writer.U32(count);
}

// Records A, B, C are coded as A against the default, B against A and C against B. Only the
// address of the last record is kept, and it moves on after the encoding, which still needs the
// one before.
void GuidQueryWriter::Add(const SyncRecord& record) {
  EncodeRecordDelta(*m_previous, record, m_writer);
  m_previous = &record;
}

// The records stay in place in their vector during the loop, so the pointer that query keeps to
// the previous one remains valid.
std::vector<std::uint8_t> EncodeGuidQuery(const std::vector<SyncRecord>& records) {
  Writer writer;
  GuidQueryWriter query(writer, static_cast<std::uint32_t>(records.size()));
  for (const SyncRecord& record : records)
    query.Add(record);
  return writer.Take();
}

bool DecodeGuidQuery(const std::vector<std::uint8_t>& payload,
                     const std::function<void(const SyncRecord&)>& each) {
  Reader reader = ReaderOf(payload);
  std::uint32_t count = 0;
  if (!reader.Count(count, kMinRecordDeltaBytes, kMaxRecords))
    return false;
  // Serves as base and result at once: after each step it holds the record just read, against
  // which the next one is coded. It must therefore not be reset inside the loop.
  SyncRecord record = DefaultRecord();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!DecodeRecordDelta(reader, record))
      return false;
    each(record);
  }
  return reader.AtEnd();
}

// Cleared first because the callback only appends. push_back copies the record, which is needed as
// the next step overwrites it.
bool DecodeGuidQuery(const std::vector<std::uint8_t>& payload, std::vector<SyncRecord>& records) {
  records.clear();
  return DecodeGuidQuery(payload, [&](const SyncRecord& record) { records.push_back(record); });
}

std::vector<std::uint8_t> EncodeGuidReply(const std::vector<std::int32_t>& modes) {
  Writer writer;
  writer.U32(static_cast<std::uint32_t>(modes.size()));
  for (std::int32_t mode : modes)
    writer.I32(mode);
  return writer.Take();
}

// Each mode takes 4 bytes, so five modes make 24 bytes with the count. The reads in the loop go
// unchecked and AtEnd decides at the end.
bool DecodeGuidReply(const std::vector<std::uint8_t>& payload, std::vector<std::int32_t>& modes) {
  Reader reader = ReaderOf(payload);
  std::uint32_t count = 0;
  if (!reader.Count(count, 4, kMaxRecords))
    return false;
  modes.resize(count);
  for (std::int32_t& mode : modes)
    reader.I32(mode);
  return reader.AtEnd();
}

std::vector<std::uint8_t> EncodeSceneBegin(std::uint64_t totalBytes) {
  Writer writer;
  writer.U64(totalBytes);
  return writer.Take();
}

bool DecodeSceneBegin(const std::vector<std::uint8_t>& payload, std::uint64_t& totalBytes) {
  Reader reader = ReaderOf(payload);
  return reader.U64(totalBytes) && reader.AtEnd();
}

std::vector<std::uint8_t> EncodeSceneEnd(const SceneEnd& end) {
  return EncodeFields(end);
}

bool DecodeSceneEnd(const std::vector<std::uint8_t>& payload, SceneEnd& end) {
  return DecodeFields(payload, end);
}

std::vector<std::uint8_t> EncodeSceneReply(const SceneReply& reply) {
  return EncodeFields(reply);
}

bool DecodeSceneReply(const std::vector<std::uint8_t>& payload, SceneReply& reply) {
  return DecodeFields(payload, reply);
}

std::vector<std::uint8_t> EncodeImageQuery(const std::vector<ImageEntry>& images) {
  Writer writer;
  writer.U32(static_cast<std::uint32_t>(images.size()));
  for (const ImageEntry& image : images) {
    writer.Bytes(image.digest.data(), image.digest.size());
    // A name over the limit is sent empty and not cut, as a cut name would be that of another
    // file. The entry itself stays, so the positions in the reply still match those in the query.
    // A name of exactly kMaxTextBytes is kept.
    writer.Text(image.name.size() > kMaxTextBytes ? std::string() : image.name);
  }
  return writer.Take();
}

bool DecodeImageQuery(const std::vector<std::uint8_t>& payload, std::vector<ImageEntry>& images) {
  Reader reader = ReaderOf(payload);
  std::uint32_t count = 0;
  // The least an entry can take: its digest and the 4-byte length of an empty name.
  if (!reader.Count(count, kImageDigestBytes + 4, kMaxImages))
    return false;
  images.resize(count);
  for (ImageEntry& image : images) {
    if (!reader.Bytes(image.digest.data(), image.digest.size()) || !reader.Text(image.name, kMaxTextBytes))
      return false;
  }
  return reader.AtEnd();
}

std::vector<std::uint8_t> EncodeImageReply(const std::vector<bool>& wanted) {
  Writer writer;
  writer.U32(static_cast<std::uint32_t>(wanted.size()));
  for (bool one : wanted)
    writer.Bool(one);
  return writer.Take();
}

bool DecodeImageReply(const std::vector<std::uint8_t>& payload, std::vector<bool>& wanted) {
  Reader reader = ReaderOf(payload);
  std::uint32_t count = 0;
  if (!reader.Count(count, 1, kMaxImages))
    return false;
  wanted.assign(count, false);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The elements of a vector<bool> are packed bits that cannot bind to a bool&, so each value
    // passes through a local.
    bool one = false;
    if (!reader.Bool(one))
      return false;
    wanted[i] = one;
  }
  return reader.AtEnd();
}

std::vector<std::uint8_t> EncodeImageBegin(const ImageBegin& begin) {
  return EncodeFields(begin);
}

bool DecodeImageBegin(const std::vector<std::uint8_t>& payload, ImageBegin& begin) {
  return DecodeFields(payload, begin);
}

std::vector<std::uint8_t> EncodeImageEnd(const ImageEnd& end) {
  return EncodeFields(end);
}

bool DecodeImageEnd(const std::vector<std::uint8_t>& payload, ImageEnd& end) {
  return DecodeFields(payload, end);
}

std::vector<std::uint8_t> EncodeImageStored(bool kept) {
  Writer writer;
  writer.Bool(kept);
  return writer.Take();
}

bool DecodeImageStored(const std::vector<std::uint8_t>& payload, bool& kept) {
  Reader reader = ReaderOf(payload);
  // The result is not looked at here; AtEnd below stands for both a payload too short and one too
  // long.
  reader.Bool(kept);
  return reader.AtEnd();
}

std::vector<std::uint8_t> EncodeError(const ErrorReply& error) {
  return EncodeFields(error);
}

bool DecodeError(const std::vector<std::uint8_t>& payload, ErrorReply& error) {
  return DecodeFields(payload, error);
}

// Runs the real decoder of the type into locals that are thrown away, so its answer follows the
// decoders without rules of its own, apart from the chunks and the empty messages.
bool ParsesAs(MessageType type, const std::vector<std::uint8_t>& payload) {
  switch (type) {
    case MessageType::kBegin: {
      SyncRecord document;
      std::uint32_t offered = 0;
      std::string token;
      return DecodeBegin(payload, document, offered, &token);
    }
    case MessageType::kBeginReply: {
      BeginReply reply;
      return DecodeBeginReply(payload, reply);
    }
    case MessageType::kGroupQuery: {
      GroupQuery query;
      return DecodeGroupQuery(payload, query);
    }
    case MessageType::kGroupReply:
    case MessageType::kDelete: {
      std::vector<std::uint64_t> ids;
      return DecodeIds(payload, ids);
    }
    case MessageType::kDeleteReply: {
      std::uint32_t removed = 0;
      return DecodeCount(payload, removed);
    }
    case MessageType::kGuidQuery:
      // The callback does nothing, so the records are parsed one after another without a list of
      // them being built.
      return DecodeGuidQuery(payload, [](const SyncRecord&) {});
    case MessageType::kGuidReply: {
      std::vector<std::int32_t> modes;
      return DecodeGuidReply(payload, modes);
    }
    case MessageType::kSceneBegin: {
      std::uint64_t total = 0;
      return DecodeSceneBegin(payload, total);
    }
    case MessageType::kSceneChunk:
    case MessageType::kImageChunk:
      return !payload.empty();  // the next bytes of the scene or the image, never none
    case MessageType::kSceneEnd: {
      SceneEnd end;
      return DecodeSceneEnd(payload, end);
    }
    case MessageType::kSceneReply: {
      SceneReply reply;
      return DecodeSceneReply(payload, reply);
    }
    case MessageType::kEnd:
    case MessageType::kEndReply:
    case MessageType::kBusy:
    case MessageType::kHeartbeat:
      return payload.empty();
    case MessageType::kError: {
      ErrorReply error;
      return DecodeError(payload, error);
    }
    case MessageType::kImageQuery: {
      std::vector<ImageEntry> images;
      return DecodeImageQuery(payload, images);
    }
    case MessageType::kImageReply: {
      std::vector<bool> wanted;
      return DecodeImageReply(payload, wanted);
    }
    case MessageType::kImageBegin: {
      ImageBegin begin;
      return DecodeImageBegin(payload, begin);
    }
    case MessageType::kImageEnd: {
      ImageEnd end;
      return DecodeImageEnd(payload, end);
    }
    case MessageType::kImageStored: {
      bool kept = false;
      return DecodeImageStored(payload, kept);
    }
  }
  return false;  // a number that is no type
}

namespace {

// Both ends must use the same multipliers to get the same checksum. The starting lanes in the
// class declaration repeat the values of kPrime1 and kPrime2 as literals, so a change to either
// has to be made there as well.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// bits must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
std::uint64_t RotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// Mixes one word into a lane. The arithmetic is unsigned and wraps on purpose, and the old lane
// value goes into the new one, so the order of the words matters.
std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  return RotateLeft(lane + word * kPrime2, 31) * kPrime1;
}

std::uint64_t Word64(const std::uint8_t* in) {
  return static_cast<std::uint64_t>(LoadLE32(in)) | (static_cast<std::uint64_t>(LoadLE32(in + 4)) << 32);
}

}  // namespace

// The same step as the loop in Add, for a block gathered in m_pending. The two must stay alike, or
// the checksum would depend on how the bytes were cut into pieces.
void Checksum::Block(const std::uint8_t* block) {
  for (int lane = 0; lane < 4; ++lane)
    m_lanes[lane] = Round(m_lanes[lane], Word64(block + 8 * lane));
}

// Tops up a block begun earlier, then takes whole blocks straight from data, then keeps the rest.
// With 20 bytes pending, adding 50 uses 12 to fill the block, 32 in one loop step, and leaves 6
// pending.
void Checksum::Add(const std::uint8_t* data, std::size_t size) {
  m_total += size;
  if (m_pendingBytes != 0) {
    std::size_t take = std::min(size, sizeof m_pending - m_pendingBytes);
    std::memcpy(m_pending + m_pendingBytes, data, take);
    m_pendingBytes += take;
    data += take;
    size -= take;
    // All of data went into a block that is still not full, so there is nothing to mix yet.
    if (m_pendingBytes < sizeof m_pending)
      return;
    Block(m_pending);
    m_pendingBytes = 0;
  }
  // The lanes are worked on as locals: data is a byte pointer and may alias the members, which
  // would otherwise have to be stored and loaded again at each step.
  std::uint64_t a = m_lanes[0], b = m_lanes[1], c = m_lanes[2], d = m_lanes[3];
  for (; size >= 32; data += 32, size -= 32) {
    a = Round(a, Word64(data));
    b = Round(b, Word64(data + 8));
    c = Round(c, Word64(data + 16));
    d = Round(d, Word64(data + 24));
  }
  m_lanes[0] = a;
  m_lanes[1] = b;
  m_lanes[2] = c;
  m_lanes[3] = d;
  // Fewer than 32 bytes are left and m_pending is empty at this point, so the rest goes to its
  // start.
  if (size != 0) {
    std::memcpy(m_pending, data, size);
    m_pendingBytes = size;
  }
}

// Works on a copy of the state, so it can be asked at any point and more bytes may be added
// afterwards.
std::uint32_t Checksum::Value() const {
  std::uint64_t h = RotateLeft(m_lanes[0], 1) + RotateLeft(m_lanes[1], 7) + RotateLeft(m_lanes[2], 12) +
                    RotateLeft(m_lanes[3], 18);
  for (std::uint64_t lane : m_lanes)
    h = (h ^ Round(0, lane)) * kPrime1 + kPrime4;
  // Brings the length into the result, counted over all Add calls, including the bytes still
  // pending.
  h += m_total;
  // Only the first m_pendingBytes count: what lies behind them in m_pending is left from earlier
  // blocks.
  for (std::size_t i = 0; i < m_pendingBytes; ++i)
    h = RotateLeft(h ^ (m_pending[i] * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace rzwire
