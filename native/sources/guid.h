// Object identifiers: the 16-byte Guid in the order of its text's digit pairs, and the 64-bit
// ObjectId derived from it.
#ifndef RAZUZOZEDERAD_GUID_H
#define RAZUZOZEDERAD_GUID_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct Guid {
  std::uint8_t bytes[16];

  // Byte-wise, unsigned: the order of the registry. Read as two big-endian halves, which orders
  // them as memcmp does without a call per comparison.
  bool operator<(const Guid& other) const {
    std::uint64_t high = BigEndianHalf(0), otherHigh = other.BigEndianHalf(0);
    return high != otherHigh ? high < otherHigh : BigEndianHalf(8) < other.BigEndianHalf(8);
  }
  bool operator==(const Guid& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
  bool operator!=(const Guid& other) const { return !(*this == other); }

 private:
  std::uint64_t BigEndianHalf(int first) const {
    const std::uint8_t* b = bytes + first;
    return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
           std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
           std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
  }
};

// For hashed containers keyed by Guid: every byte counts, and GUIDs that differ in one field
// only (as a host's often do) still spread over the buckets.
struct GuidHash {
  std::size_t operator()(const Guid& guid) const {
    std::uint64_t low, high;
    std::memcpy(&low, guid.bytes, 8);
    std::memcpy(&high, guid.bytes + 8, 8);
    std::uint64_t key = (low ^ (high * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
    return static_cast<std::size_t>(key ^ (key >> 32));
  }
};

using ObjectId = std::uint64_t;

// The 36 characters of a GUID's text and its terminating NUL.
using GuidText = std::array<char, 37>;

// Reads the 8-4-4-4-12 text (either case); characters after the 36th are not read. A null text
// raises the null-pointer failure, a malformed one the assertion failure.
Guid ParseGuid(const char* text);
// The sum modulo 2^64 of bytes 0-7 and bytes 8-15, each read little-endian.
ObjectId ToObjectId(const Guid& guid);
bool IsNullGuid(const Guid& guid);
// The 36-character text, upper case.
std::string GuidToString(const Guid& guid);
// The same text, NUL-terminated, without an allocation.
GuidText ToGuidText(const Guid& guid);

#endif  // RAZUZOZEDERAD_GUID_H
