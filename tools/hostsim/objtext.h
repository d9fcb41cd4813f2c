// The text of OBJ and MTL files as modellers write them: UTF-8 (with or without a byte-order
// mark), UTF-16 (with a byte-order mark, or plainly shaped like it) and names in Latin-1, all
// handed on as UTF-8.
#ifndef HOSTSIM_OBJTEXT_H
#define HOSTSIM_OBJTEXT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace hostsim {

enum class TextEncoding { kUtf8, kUtf16LE, kUtf16BE };

// A name as UTF-8: kept when it is valid UTF-8, else read as Windows-1252 (Latin-1 with the
// printable characters that Windows puts at 0x80 to 0x9F), one character per byte.
std::string NameToUtf8(std::string_view bytes);

// Whether the line [begin, lineEnd) goes on in the next one: it ends in a backslash (blanks and a
// carriage return after it aside). OBJ and MTL statements may be written over several lines so.
bool ContinuesOnNextLine(const char* begin, const char* lineEnd);

// Reads a text file in blocks of whole statements, as UTF-8: a block never ends in a line that a
// backslash continues. Lines keep their ends ("\n" or "\r\n"); names in them may still be
// Latin-1 (see NameToUtf8).
class TextFileReader {
 public:
  // False with a message in `error` when the file cannot be opened or its encoding is one this
  // reader does not know (UTF-32, or bytes that are no text).
  bool Open(const std::filesystem::path& file, std::string& error);
  // The next block of whole lines, of some megabytes (the last line may lack its line end); false
  // at the end of the file or on a read error (see Failed).
  bool Next(std::string& block);
  bool Failed() const { return failed_; }
  TextEncoding Encoding() const { return encoding_; }

 private:
  // Appends up to `size` bytes of the file to `text_`, decoded; false when nothing more came.
  bool Fill(std::size_t size);
  void AppendUtf16(const unsigned char* bytes, std::size_t size);

  std::ifstream in_;
  TextEncoding encoding_ = TextEncoding::kUtf8;
  std::string text_;          // UTF-8: the part line that ended the last block, then what was read since
  std::string raw_;           // UTF-16 bytes as read, before decoding
  int pendingByte_ = -1;      // UTF-16: the first byte of a unit split by a read
  char16_t pendingHigh_ = 0;  // UTF-16: a high surrogate whose low half has not been read
  std::size_t searched_ = 0;  // how much of text_ is known to hold no statement's end
  bool atEnd_ = false;
  bool failed_ = false;
};

// Reads a whole (small) text file, such as an MTL file, as UTF-8, every line that is no valid
// UTF-8 read as Windows-1252. False with a message in `error` when it cannot be read.
bool ReadTextFile(const std::filesystem::path& file, std::string& utf8, std::string& error);

}  // namespace hostsim

#endif  // HOSTSIM_OBJTEXT_H
