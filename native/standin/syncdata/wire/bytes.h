// Little-endian byte writing and bounds-checked reading, the ground layer of the wire format.
//
// A Writer either collects everything it is given (Data, Take), or, made with a piece size and a
// sink, hands its bytes on in pieces of that size as they fill up, so that a large block is
// never held whole (the scene goes out this way, straight from the pieces into the socket).
//
// A Reader never reads past the block it was given: every read checks the bytes left first and
// fails (returns false, and keeps failing) instead. Counts are checked against the bytes left
// before a caller allocates anything for them (Count). The block may be one run of bytes, or
// arrive in pieces (ReaderPieces) that the reader takes one after the other.
#ifndef RZWIRE_BYTES_H
#define RZWIRE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rzwire {

#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

inline void StoreLE32(std::uint8_t* out, std::uint32_t value) {
  if (kLittleEndianHost) {
    std::memcpy(out, &value, 4);
  } else {
    for (int i = 0; i < 4; ++i)
      out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline std::uint32_t LoadLE32(const std::uint8_t* in) {
  std::uint32_t value;
  if (kLittleEndianHost) {
    std::memcpy(&value, in, 4);
    return value;
  }
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

class Writer {
 public:
  // Gets each full piece (size bytes at piece) and, from Flush, the last one; answers false to
  // stop: the writer then drops everything it is given (Failed). The kPieceHeadroom bytes just
  // before piece belong to the sink too, so that it can put a frame header there and send
  // header and piece in one write.
  using Sink = std::function<bool(std::uint8_t* piece, std::size_t size)>;
  static constexpr std::size_t kPieceHeadroom = 16;

  // Gets each full piece in the buffer that holds it (size bytes at offset, the kPieceHeadroom
  // bytes before them the sink's too) and may keep that buffer, leaving another in its place
  // (of any size: the writer grows it to a piece's), so that a piece goes on without a copy.
  using BufferSink =
      std::function<bool(std::vector<std::uint8_t>& buffer, std::size_t offset, std::size_t size)>;

  Writer() = default;
  // Pieces of pieceBytes (at least 8), the last one shorter; a value is never split, so a
  // piece may end up to 7 bytes short.
  Writer(std::size_t pieceBytes, Sink sink);
  // The same, each piece handed over in its buffer.
  static Writer HandingBuffers(std::size_t pieceBytes, BufferSink sink);
  // A writer that keeps nothing and only counts (Size): what a block will take before it is
  // written.
  static Writer Counter();

  void U8(std::uint8_t value) { *Room(1) = value; }
  void U16(std::uint16_t value);
  void U32(std::uint32_t value) { StoreLE32(Room(4), value); }
  void U64(std::uint64_t value);
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void F32(float value);
  void F64(double value);
  void Bool(bool value) { U8(value ? 1 : 0); }
  void Bytes(const void* data, std::size_t size);
  // count 4-byte values (u32, i32 or f32, as the host keeps them) from data, in wire order.
  void Words32(const void* data, std::size_t count);
  // count elements of words 4-byte values each, the first at data and each stride bytes after
  // the one before: the heads of larger structs go out without being gathered first.
  void Words32(const void* data, std::size_t count, std::size_t words, std::size_t stride);
  // A UTF-8 text: u32 byte count, then the bytes; at most kMaxTextBytes of them (wire/text.h),
  // a longer text cut at the last whole character within them.
  void Text(const std::string& text);
  // A UTF-16 text: u32 code-unit count, then the units.
  void Text16(const std::u16string& text);
  // Overwrites 4 bytes at offset (a length written once its block is known). Not for a writer
  // in pieces.
  void PatchU32(std::size_t offset, std::uint32_t value);

  // Every byte written so far, handed on or not.
  std::size_t Size() const { return m_handedOn + m_size; }
  const std::vector<std::uint8_t>& Data();
  std::vector<std::uint8_t> Take();
  void Reserve(std::size_t size);
  // Hands the last, partly filled piece on; false when the sink stopped the writer.
  bool Flush();
  bool Failed() const { return m_failed; }
  // Made by Counter: keeps nothing, so a caller may count what it would write.
  bool Counting() const { return m_counting; }

 private:
  // Room for size bytes (size at most 8) at the end of what is written.
  std::uint8_t* Room(std::size_t size) {
    if (m_capacity - m_size < size)
      return MakeRoom(size);
    std::uint8_t* at = m_buffer.data() + m_offset + m_size;
    m_size += size;
    return at;
  }
  std::uint8_t* MakeRoom(std::size_t size);
  bool HandOn();

  std::vector<std::uint8_t> m_buffer;
  std::size_t m_offset = 0;    // where the bytes start in m_buffer (the headroom of a piece)
  std::size_t m_size = 0;      // bytes written since the last piece went
  std::size_t m_capacity = 0;  // bytes that fit from m_offset
  std::size_t m_handedOn = 0;
  std::size_t m_pieceBytes = 0;  // 0: the writer collects
  Sink m_sink;
  BufferSink m_bufferSink;  // instead of m_sink
  bool m_failed = false;
  bool m_counting = false;
  std::uint8_t m_spill[8];  // where writes go once the sink stopped the writer
};

// The pieces of a block that a Reader reads in turn. A source whose pieces are still arriving
// (a network) says how many bytes it holds ready, and fetches more on request: a reader asks
// for them before it lets a count allocate, so that memory follows what has arrived.
class ReaderPieces {
 public:
  virtual ~ReaderPieces() = default;
  // The next piece; false when there is none. A piece stays valid until the next call.
  virtual bool Next(const std::uint8_t*& data, std::size_t& size) = 0;
  // Bytes that Next can hand over without waiting.
  virtual std::uint64_t Ready() const { return ~std::uint64_t{0}; }
  // Waits for the next piece; false when none will come.
  virtual bool Fetch() { return false; }
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_total(size) {}
  // A block of total bytes in pieces; a piece that is missing or runs past total fails the read.
  Reader(ReaderPieces& pieces, std::uint64_t total) : m_pieces(&pieces), m_later(total), m_total(total) {}

  bool U8(std::uint8_t& value);
  bool U16(std::uint16_t& value);
  bool U32(std::uint32_t& value);
  bool U64(std::uint64_t& value);
  bool I32(std::int32_t& value);
  bool F32(float& value);
  bool F64(double& value);
  // Only 0 and 1 are booleans.
  bool Bool(bool& value);
  bool Bytes(void* data, std::size_t size);
  // count 4-byte values into data, as the host keeps them.
  bool Words32(void* data, std::size_t count);
  // Points at the next size bytes and steps over them; valid until the next read.
  bool View(const std::uint8_t*& data, std::size_t size);
  bool Text(std::string& text, std::uint32_t maxBytes);
  bool Text16(std::u16string& text, std::uint32_t maxUnits);
  // A u32 count of elements of at least elementBytes each: false when it exceeds limit or
  // cannot fit in what is left. With pieces still arriving it returns once the bytes of the
  // elements are there.
  bool Count(std::uint32_t& count, std::size_t elementBytes, std::uint32_t limit);
  // The same checks without waiting: for a list that is read as its bytes arrive (AtHand).
  bool ListCount(std::uint32_t& count, std::size_t elementBytes, std::uint32_t limit);

  // Bytes that can be read now without waiting for a piece; once the piece at hand holds
  // enough, the pieces still arriving are not asked.
  std::uint64_t AtHand(std::uint64_t enough = ~std::uint64_t{0}) const;
  // Bytes read so far and at hand: what has arrived of the block (at least enough of them are
  // counted when they are there).
  std::uint64_t Arrived(std::uint64_t enough = ~std::uint64_t{0}) const {
    return m_failed ? 0 : m_total - Left() + AtHand(enough);
  }
  // Waits for the next piece; false (and failed) when none will come.
  bool Await();

  // Bytes of the block read so far.
  std::uint64_t Consumed() const { return m_total - (m_size - m_offset + m_later); }
  std::size_t Left() const { return m_failed ? 0 : static_cast<std::size_t>(m_size - m_offset + m_later); }
  bool AtEnd() const { return !m_failed && m_offset == m_size && m_later == 0; }
  bool Failed() const { return m_failed; }
  // Marks the block as malformed (a value out of range found by the caller).
  bool Fail() {
    m_failed = true;
    return false;
  }

 private:
  // The next size bytes in one run (gathered across pieces when they straddle two), or null.
  const std::uint8_t* Take(std::size_t size) {
    if (!m_failed && size <= m_size - m_offset) {
      const std::uint8_t* at = m_data + m_offset;
      m_offset += size;
      return at;
    }
    return Gather(size);
  }
  const std::uint8_t* Gather(std::size_t size);
  bool NextPiece();

  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_offset = 0;
  ReaderPieces* m_pieces = nullptr;
  std::uint64_t m_later = 0;  // bytes of the pieces not taken yet
  std::uint64_t m_total = 0;
  std::vector<std::uint8_t> m_gathered;
  bool m_failed = false;
};

}  // namespace rzwire

#endif  // RZWIRE_BYTES_H
