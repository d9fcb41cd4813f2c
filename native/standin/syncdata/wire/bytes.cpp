#include "wire/bytes.h"

#include <cstring>

namespace rzwire {

void Writer::U16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  m_bytes.insert(m_bytes.end(), bytes, bytes + 2);
}

void Writer::U32(std::uint32_t value) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
}

void Writer::U64(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  m_bytes.insert(m_bytes.end(), bytes, bytes + 8);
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

void Writer::Bytes(const void* data, std::size_t size) {
  if (size == 0)
    return;
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

void Writer::Text(const std::string& text) {
  U32(static_cast<std::uint32_t>(text.size()));
  Bytes(text.data(), text.size());
}

void Writer::Text16(const std::u16string& text) {
  U32(static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text)
    U16(static_cast<std::uint16_t>(unit));
}

void Writer::PatchU32(std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    m_bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool Reader::Need(std::size_t size) {
  if (m_failed)
    return false;
  if (size > m_size - m_offset)
    return Fail();
  return true;
}

bool Reader::U8(std::uint8_t& value) {
  if (!Need(1))
    return false;
  value = m_data[m_offset++];
  return true;
}

bool Reader::U16(std::uint16_t& value) {
  if (!Need(2))
    return false;
  value = static_cast<std::uint16_t>(m_data[m_offset] | (m_data[m_offset + 1] << 8));
  m_offset += 2;
  return true;
}

bool Reader::U32(std::uint32_t& value) {
  if (!Need(4))
    return false;
  value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | m_data[m_offset + static_cast<std::size_t>(i)];
  m_offset += 4;
  return true;
}

bool Reader::U64(std::uint64_t& value) {
  if (!Need(8))
    return false;
  value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | m_data[m_offset + static_cast<std::size_t>(i)];
  m_offset += 8;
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
  if (!Need(size))
    return false;
  if (size != 0)
    std::memcpy(data, m_data + m_offset, size);
  m_offset += size;
  return true;
}

bool Reader::View(const std::uint8_t*& data, std::size_t size) {
  if (!Need(size))
    return false;
  data = m_data + m_offset;
  m_offset += size;
  return true;
}

bool Reader::Text(std::string& text, std::uint32_t maxBytes) {
  std::uint32_t size;
  if (!Count(size, 1, maxBytes))
    return false;
  text.assign(reinterpret_cast<const char*>(m_data + m_offset), size);
  m_offset += size;
  return true;
}

bool Reader::Text16(std::u16string& text, std::uint32_t maxUnits) {
  std::uint32_t units;
  if (!Count(units, 2, maxUnits))
    return false;
  text.resize(units);
  for (std::uint32_t i = 0; i < units; ++i) {
    std::uint16_t unit = 0;
    U16(unit);  // Count made sure the units are there
    text[i] = static_cast<char16_t>(unit);
  }
  return true;
}

bool Reader::Count(std::uint32_t& count, std::size_t elementBytes, std::uint32_t limit) {
  if (!U32(count))
    return false;
  if (count > limit)
    return Fail();
  if (elementBytes != 0 && count > (m_size - m_offset) / elementBytes)
    return Fail();
  return true;
}

}  // namespace rzwire
