/*
 * Appends JSON to one string as the calls arrive. Keys and values first pass through BeforeValue,
 * which places commas from a stack of one flag per open container and a mark that a key was just
 * written. Nothing checks the nesting, so the caller must pair each Begin with its End and give
 * each key one value.
 */
#include "jsonwriter.h"

#include <charconv>
#include <cstdio>

namespace receiver {

void JsonWriter::BeforeValue() {
  // The comma, if one was due, already went in before the key.
  if (m_afterKey) {
    m_afterKey = false;
    return;
  }
  if (!m_hasItems.empty()) {
    if (m_hasItems.back() != 0)
      m_text += ',';
    m_hasItems.back() = 1;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  m_text += '{';
  m_hasItems.push_back(0);
}

void JsonWriter::EndObject() {
  m_text += '}';
  // Uncovers the parent's flag, if any, which was set before the brace opened, so the next sibling
  // gets its comma.
  m_hasItems.pop_back();
}

void JsonWriter::BeginArray() {
  BeforeValue();
  m_text += '[';
  m_hasItems.push_back(0);
}

void JsonWriter::EndArray() {
  m_text += ']';
  m_hasItems.pop_back();
}

JsonWriter& JsonWriter::Key(const char* key) {
  BeforeValue();
  // Keys are the writer's own names: nothing in them needs escaping.
  m_text += '"';
  m_text += key;
  m_text += "\":";
  m_afterKey = true;  // the value that follows belongs to the key
  return *this;
}

void JsonWriter::String(const std::string& text) {
  BeforeValue();
  AppendQuoted(text);
}

void JsonWriter::AppendQuoted(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  m_text += '"';
  std::size_t plain = 0;  // the run of characters that go as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c != '"' && c != '\\' && byte >= 0x20) {
      ++plain;
      continue;
    }
    // The pending run ends just before i and goes out in one append.
    m_text.append(text, i - plain, plain);
    plain = 0;
    if (c == '"' || c == '\\') {
      m_text += '\\';
      m_text += c;
    } else if (byte < 0x20) {
      m_text += "\\u00";
      m_text += kHex[byte >> 4];
      m_text += kHex[byte & 0x0F];
    }
  }
  m_text.append(text, text.size() - plain, plain);
  m_text += '"';
}

void JsonWriter::Number(double value) {
  BeforeValue();
  char text[32];
  // Gives the shortest form that reads back as the same double, at most 24 characters; no
  // terminator is written, so result.ptr marks the end.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  m_text.append(text, result.ptr);
}

void JsonWriter::Integer(std::uint64_t value) {
  BeforeValue();
  char text[24];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  m_text.append(text, result.ptr);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  m_text += value ? "true" : "false";
}

void JsonWriter::Raw(const std::string& json) {
  BeforeValue();
  m_text += json;
}

}  // namespace receiver
