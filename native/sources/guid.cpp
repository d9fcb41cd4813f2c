#include "guid.h"

#include "debugout.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool HyphenBefore(int byteIndex) {
  return byteIndex == 4 || byteIndex == 6 || byteIndex == 8 || byteIndex == 10;
}

std::uint64_t ReadLittleEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

Guid ParseGuid(const char* text) {
  RZ_CHECK_POINTER(text);
  Guid guid{};
  const char* p = text;
  for (int i = 0; i < 16; ++i) {
    if (HyphenBefore(i)) {
      RZ_ASSERT(*p == '-');
      ++p;
    }
    // Reading stops at the first bad character, so a short text fails at its NUL.
    int high = HexDigit(*p);
    RZ_ASSERT(high >= 0);
    ++p;
    int low = HexDigit(*p);
    RZ_ASSERT(low >= 0);
    ++p;
    guid.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return guid;
}

ObjectId ToObjectId(const Guid& guid) {
  return ReadLittleEndian(guid.bytes) + ReadLittleEndian(guid.bytes + 8);
}

bool IsNullGuid(const Guid& guid) {
  for (std::uint8_t b : guid.bytes) {
    if (b != 0)
      return false;
  }
  return true;
}

std::string GuidToString(const Guid& guid) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (HyphenBefore(i))
      text += '-';
    text += kDigits[guid.bytes[i] >> 4];
    text += kDigits[guid.bytes[i] & 0x0F];
  }
  return text;
}
