#include "wire/bytes.h"

#include "wire/text.h"

#include <algorithm>

namespace rzwire {

namespace {

void StoreLE64(std::uint8_t* out, std::uint64_t value) {
  if (kLittleEndianHost) {
    std::memcpy(out, &value, 8);
  } else {
    for (int i = 0; i < 8; ++i)
      out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint64_t LoadLE64(const std::uint8_t* in) {
  return static_cast<std::uint64_t>(LoadLE32(in)) | (static_cast<std::uint64_t>(LoadLE32(in + 4)) << 32);
}

// Copies count 4-byte values, turning each around on a big-endian host.
void CopyWords32(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  if (kLittleEndianHost) {
    std::memcpy(out, in, 4 * count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value;
    std::memcpy(&value, in + 4 * i, 4);
    StoreLE32(out + 4 * i, value);
  }
}

// May run in place on a big-endian host, as Reader::Words32 does: each value is loaded whole
// before its 4 bytes are overwritten.
void ReadWords32(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  if (kLittleEndianHost) {
    std::memcpy(out, in, 4 * count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = LoadLE32(in + 4 * i);
    std::memcpy(out + 4 * i, &value, 4);
  }
}

}  // namespace

// The floor of 8 lets the largest single value fit an empty piece. m_capacity leaves out the
// headroom: pieces of 100 bytes make a buffer of 116, written from 16 on.
Writer::Writer(std::size_t pieceBytes, Sink sink)
    : m_pieceBytes(std::max<std::size_t>(pieceBytes, 8)), m_sink(std::move(sink)) {
  m_buffer.resize(kPieceHeadroom + m_pieceBytes);
  m_offset = kPieceHeadroom;
  m_capacity = m_pieceBytes;
}

Writer Writer::HandingBuffers(std::size_t pieceBytes, BufferSink sink) {
  Writer writer(pieceBytes, nullptr);
  writer.m_bufferSink = std::move(sink);
  return writer;
}

Writer Writer::Counter() {
  Writer writer;
  writer.m_counting = true;
  return writer;
}

// Reached when a value does not fit in what is left. A collecting writer grows; one in pieces
// sends what it has: with pieces of 100 bytes and 96 written, an 8-byte value sends a piece of 96
// and starts the next.
std::uint8_t* Writer::MakeRoom(std::size_t size) {
  if (m_counting) {
    m_handedOn += size;
    // The caller stores its value through the pointer in any case, so it gets 8 bytes that nobody
    // reads.
    return m_spill;
  }
  if (m_failed)
    return m_spill;
  if (m_pieceBytes != 0) {
    if (!HandOn())
      return m_spill;
  } else {
    // At least doubling keeps the copying in proportion to what is written. At 60 of 64 bytes, an
    // 8-byte value gives max(64, 128, 68) = 128.
    std::size_t capacity = std::max<std::size_t>({64, 2 * m_capacity, m_size + size});
    m_buffer.resize(capacity);
    m_capacity = capacity;
  }
  std::uint8_t* at = m_buffer.data() + m_offset + m_size;
  m_size += size;
  return at;
}

bool Writer::HandOn() {
  if (m_failed)
    return false;
  if (m_size == 0)
    return true;
  const bool handed =
      m_bufferSink ? m_bufferSink(m_buffer, m_offset, m_size) : m_sink(m_buffer.data() + m_offset, m_size);
  if (m_buffer.size() < m_offset + m_pieceBytes)
    m_buffer.resize(m_offset + m_pieceBytes);
  if (!handed) {
    m_failed = true;
    return false;
  }
  m_handedOn += m_size;
  m_size = 0;
  return true;
}

bool Writer::Flush() {
  return m_pieceBytes == 0 ? true : HandOn();
}

// size is the whole capacity wanted, not an addition to it. Writers in pieces keep their fixed
// buffer.
void Writer::Reserve(std::size_t size) {
  if (m_pieceBytes == 0 && !m_counting && size > m_capacity) {
    m_buffer.resize(size);
    m_capacity = size;
  }
}

// For a collecting writer. m_capacity must follow the buffer down, or the next Room call would
// hand out a place past its end.
const std::vector<std::uint8_t>& Writer::Data() {
  m_buffer.resize(m_size);
  m_capacity = m_size;
  return m_buffer;
}

std::vector<std::uint8_t> Writer::Take() {
  m_buffer.resize(m_size);
  std::vector<std::uint8_t> out = std::move(m_buffer);
  m_buffer.clear();
  m_size = 0;
  m_capacity = 0;
  return out;
}

void Writer::U16(std::uint16_t value) {
  std::uint8_t* out = Room(2);
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void Writer::U64(std::uint64_t value) {
  StoreLE64(Room(8), value);
}

void Writer::F32(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  U32(bits);
}

void Writer::F64(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  U64(bits);
}

// Unlike a value from Room, a run is split wherever a piece ends: 250 bytes into empty pieces of
// 100 send two full ones and leave 50 in the buffer.
void Writer::Bytes(const void* data, std::size_t size) {
  // Has to come before the loop, which would not end for a counting writer: its capacity stays 0
  // and Reserve leaves it alone.
  if (m_counting) {
    m_handedOn += size;
    return;
  }
  const std::uint8_t* in = static_cast<const std::uint8_t*>(data);
  while (size > 0 && !m_failed) {
    if (m_capacity == m_size) {
      if (m_pieceBytes != 0) {
        HandOn();
        continue;
      }
      Reserve(std::max(2 * m_capacity, m_size + size));
    }
    std::size_t piece = std::min(size, m_capacity - m_size);
    std::memcpy(m_buffer.data() + m_offset + m_size, in, piece);
    m_size += piece;
    in += piece;
    size -= piece;
  }
}

void Writer::Words32(const void* data, std::size_t count) {
  if (kLittleEndianHost) {
    Bytes(data, 4 * count);
    return;
  }
  const std::uint8_t* in = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t word[4];
    CopyWords32(word, in + 4 * i, 1);
    Bytes(word, 4);
  }
}

// Copies as many whole elements as fit straight into the buffer. With 30 of 100 bytes used and
// 12-byte elements, 5 go in at once (60 bytes) and Bytes splits the sixth into 10 and 2.
void Writer::Words32(const void* data, std::size_t count, std::size_t words, std::size_t stride) {
  const std::size_t elementBytes = 4 * words;
  if (stride == elementBytes) {
    Words32(data, count * words);
    return;
  }
  if (m_counting) {
    m_handedOn += count * elementBytes;
    return;
  }
  const std::uint8_t* in = static_cast<const std::uint8_t*>(data);
  while (count > 0 && !m_failed) {
    std::size_t fit = (m_capacity - m_size) / elementBytes;
    if (fit == 0 && m_pieceBytes == 0) {
      // Asks for all remaining elements, so a collecting writer grows at most once per call.
      Reserve(std::max(2 * m_capacity, m_size + count * elementBytes));
      continue;
    }
    if (fit == 0) {  // the element that straddles two pieces
      Words32(in, words);
      in += stride;
      --count;
      continue;
    }
    fit = std::min(fit, count);
    std::uint8_t* out = m_buffer.data() + m_offset + m_size;
    for (std::size_t i = 0; i < fit; ++i, in += stride, out += elementBytes)
      CopyWords32(out, in, words);
    m_size += fit * elementBytes;
    count -= fit;
  }
}

void Writer::Text(const std::string& text) {
  const std::size_t size = Utf8PrefixLength(text, kMaxTextBytes);
  U32(static_cast<std::uint32_t>(size));
  Bytes(text.data(), size);
}

void Writer::Text16(const std::u16string& text) {
  U32(static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text)
    U16(static_cast<std::uint16_t>(unit));
}

// offset counts from the first byte ever written. The 4 bytes must be there already, as nothing
// here grows the buffer.
void Writer::PatchU32(std::size_t offset, std::uint32_t value) {
  StoreLE32(m_buffer.data() + m_offset + (offset - m_handedOn), value);
}

// A piece longer than the block still has coming is refused before any of it is read. An empty one
// is accepted, and the calling loops ask again.
bool Reader::NextPiece() {
  if (m_pieces == nullptr || m_later == 0)
    return Fail();
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!m_pieces->Next(data, size) || size > m_later)
    return Fail();
  m_data = data;
  m_size = size;
  m_offset = 0;
  m_later -= size;
  return true;
}

// Joins the bytes in m_gathered, so that the caller sees one run: a U64 with 3 bytes at hand takes
// those and 5 from the next piece. The buffer is used again by the next gathered read. Checking
// Left before the resize keeps a size beyond the block from allocating.
const std::uint8_t* Reader::Gather(std::size_t size) {
  if (m_failed || size > Left()) {
    Fail();
    return nullptr;
  }
  m_gathered.resize(size);
  std::size_t done = 0;
  while (done < size) {
    if (m_offset == m_size && !NextPiece())
      return nullptr;
    std::size_t piece = std::min(size - done, m_size - m_offset);
    std::memcpy(m_gathered.data() + done, m_data + m_offset, piece);
    m_offset += piece;
    done += piece;
  }
  return m_gathered.data();
}

bool Reader::U8(std::uint8_t& value) {
  const std::uint8_t* in = Take(1);
  if (in == nullptr)
    return false;
  value = *in;
  return true;
}

bool Reader::U16(std::uint16_t& value) {
  const std::uint8_t* in = Take(2);
  if (in == nullptr)
    return false;
  value = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
  return true;
}

bool Reader::U32(std::uint32_t& value) {
  const std::uint8_t* in = Take(4);
  if (in == nullptr)
    return false;
  value = LoadLE32(in);
  return true;
}

bool Reader::U64(std::uint64_t& value) {
  const std::uint8_t* in = Take(8);
  if (in == nullptr)
    return false;
  value = LoadLE64(in);
  return true;
}

bool Reader::I32(std::int32_t& value) {
  std::uint32_t bits;
  if (!U32(bits))
    return false;
  value = static_cast<std::int32_t>(bits);
  return true;
}

bool Reader::F32(float& value) {
  std::uint32_t bits;
  if (!U32(bits))
    return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool Reader::F64(double& value) {
  std::uint64_t bits;
  if (!U64(bits))
    return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool Reader::Bool(bool& value) {
  std::uint8_t byte;
  if (!U8(byte))
    return false;
  if (byte > 1)
    return Fail();
  value = byte == 1;
  return true;
}

bool Reader::Bytes(void* data, std::size_t size) {
  if (m_failed || size > Left())
    return Fail();
  std::uint8_t* out = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    if (m_offset == m_size && !NextPiece())
      return false;
    std::size_t piece = std::min(size, m_size - m_offset);
    std::memcpy(out, m_data + m_offset, piece);
    m_offset += piece;
    out += piece;
    size -= piece;
  }
  return true;
}

bool Reader::Words32(void* data, std::size_t count) {
  if (!Bytes(data, 4 * count))
    return false;
  if (!kLittleEndianHost) {
    std::uint8_t* words = static_cast<std::uint8_t*>(data);
    ReadWords32(words, words, count);
  }
  return true;
}

bool Reader::View(const std::uint8_t*& data, std::size_t size) {
  const std::uint8_t* in = Take(size);
  if (in == nullptr)
    return false;
  data = in;
  return true;
}

bool Reader::Text(std::string& text, std::uint32_t maxBytes) {
  std::uint32_t size;
  if (!Count(size, 1, maxBytes))
    return false;
  if (size == 0) {
    text.clear();
    return true;
  }
  const std::uint8_t* in = Take(size);
  if (in == nullptr)
    return false;
  text.assign(reinterpret_cast<const char*>(in), size);
  return true;
}

bool Reader::Text16(std::u16string& text, std::uint32_t maxUnits) {
  std::uint32_t units;
  if (!Count(units, 2, maxUnits))
    return false;
  if (units == 0) {
    text.clear();
    return true;
  }
  const std::uint8_t* in = Take(2 * std::size_t{units});
  if (in == nullptr)
    return false;
  text.resize(units);
  for (std::uint32_t i = 0; i < units; ++i)
    text[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  return true;
}

// 1000 elements of 8 bytes need 8000 bytes left. The product is taken in 64 bits, as a 32-bit one
// could wrap to a small number and pass.
bool Reader::ListCount(std::uint32_t& count, std::size_t elementBytes, std::uint32_t limit) {
  if (!U32(count))
    return false;
  if (count > limit)
    return Fail();
  // A product, not a quotient: a list count is read for every list of every mesh.
  if (std::uint64_t{count} * elementBytes > Left())
    return Fail();
  return true;
}

// Ready is capped by m_later, because a source may report more than belongs to this block, as the
// default answer does.
std::uint64_t Reader::AtHand(std::uint64_t enough) const {
  if (m_failed)
    return 0;
  const std::uint64_t here = m_size - m_offset;
  return m_pieces == nullptr || here >= enough ? here : here + std::min(m_pieces->Ready(), m_later);
}

bool Reader::Await() {
  if (m_failed || m_pieces == nullptr || !m_pieces->Fetch())
    return Fail();
  return true;
}

bool Reader::Count(std::uint32_t& count, std::size_t elementBytes, std::uint32_t limit) {
  if (!ListCount(count, elementBytes, limit))
    return false;
  if (m_pieces != nullptr) {
    const std::uint64_t needed = std::uint64_t{count} * elementBytes;
    const std::uint64_t here = m_size - m_offset;
    // Bytes at hand count first: 100 elements of 8 bytes with 300 at hand wait until the source
    // has 500 ready.
    while (needed > here && needed - here > m_pieces->Ready()) {
      if (!m_pieces->Fetch())
        return Fail();
    }
  }
  return true;
}

}  // namespace rzwire
