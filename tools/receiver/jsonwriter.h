// JSON written straight into a string, in order: the glTF of a large scene is mostly numbers,
// and building a tree of values first would cost more than the scene's own data.
#ifndef RECEIVER_JSONWRITER_H
#define RECEIVER_JSONWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next value in the current object.
  JsonWriter& Key(const char* key);
  // Takes UTF-8; the caller makes it valid.
  void String(const std::string& text);
  void Number(double value);  // finite values only
  void Integer(std::uint64_t value);
  void Bool(bool value);
  // Text that is one whole JSON value already.
  void Raw(const std::string& json);

  const std::string& Text() const { return m_text; }
  // The text so far; what follows is written as if it were still there.
  std::string Take() {
    std::string text = std::move(m_text);
    m_text.clear();
    return text;
  }

 private:
  void BeforeValue();
  void AppendQuoted(const std::string& text);

  std::string m_text;
  std::vector<unsigned char> m_hasItems;  // per open container: whether it has an item yet
  bool m_afterKey = false;
};

}  // namespace receiver

#endif  // RECEIVER_JSONWRITER_H
