// Little-endian byte writing and bounds-checked reading, the ground layer of the wire format.
//
// A Reader never reads past the block it was given: every read checks the bytes left first and
// fails (returns false, and keeps failing) instead. Counts are checked against the bytes left
// before a caller allocates anything for them (Count).
#ifndef RZWIRE_BYTES_H
#define RZWIRE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rzwire {

class Writer {
 public:
  void U8(std::uint8_t value) { m_bytes.push_back(value); }
  void U16(std::uint16_t value);
  void U32(std::uint32_t value);
  void U64(std::uint64_t value);
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void F32(float value);
  void F64(double value);
  void Bool(bool value) { U8(value ? 1 : 0); }
  void Bytes(const void* data, std::size_t size);
  // A UTF-8 text: u32 byte count, then the bytes.
  void Text(const std::string& text);
  // A UTF-16 text: u32 code-unit count, then the units.
  void Text16(const std::u16string& text);
  // Overwrites 4 bytes at offset (a length written once its block is known).
  void PatchU32(std::size_t offset, std::uint32_t value);

  std::size_t Size() const { return m_bytes.size(); }
  const std::vector<std::uint8_t>& Data() const { return m_bytes; }
  std::vector<std::uint8_t> Take() { return std::move(m_bytes); }
  void Reserve(std::size_t size) { m_bytes.reserve(size); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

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
  // Points at the next size bytes and steps over them.
  bool View(const std::uint8_t*& data, std::size_t size);
  bool Text(std::string& text, std::uint32_t maxBytes);
  bool Text16(std::u16string& text, std::uint32_t maxUnits);
  // A u32 count of elements of at least elementBytes each: false when it exceeds limit or
  // cannot fit in what is left.
  bool Count(std::uint32_t& count, std::size_t elementBytes, std::uint32_t limit);

  std::size_t Left() const { return m_failed ? 0 : m_size - m_offset; }
  bool AtEnd() const { return !m_failed && m_offset == m_size; }
  bool Failed() const { return m_failed; }
  // Marks the block as malformed (a value out of range found by the caller).
  bool Fail() {
    m_failed = true;
    return false;
  }

 private:
  bool Need(std::size_t size);

  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_offset = 0;
  bool m_failed = false;
};

}  // namespace rzwire

#endif  // RZWIRE_BYTES_H
