/*
 * Reads OBJ and MTL text in large blocks, turning UTF-16 into UTF-8 on the way. Open picks the
 * encoding from the first bytes; Fill then appends decoded data to text_, and Next cuts it after
 * the last complete statement and keeps the rest for the following call. Open must succeed before
 * Next, and Failed tells a read error from the end once Next returns false. In a file taken as
 * UTF-8, invalid bytes pass through the blocks unchanged, for NameToUtf8 or ReadTextFile to
 * convert.
 */
#include "objtext.h"

#include "filereasons.h"
#include "hosttext.h"
#include "utfcodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostsim {

namespace {

constexpr std::size_t kBlockSize = std::size_t{4} << 20;
constexpr std::size_t kHeadSize = std::size_t{64} << 10;

// Windows-1252 at 0x80 to 0x9F; the five bytes it leaves undefined keep their Latin-1 meaning.
constexpr char16_t kWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsUtf8(std::string_view text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const rzutf::Decoded c = rzutf::DecodeUtf8(bytes + i, text.size() - i);
    if (!c.valid)
      return false;
    i += c.units;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed, and 0x80 would then be negative and miss the table. As unsigned, 0x80
    // takes entry 0, U+20AC, while 0xE9 lies past the table and becomes U+00E9.
    const auto byte = static_cast<unsigned char>(c);
    rzutf::AppendUtf8(out, byte >= 0x80 && byte < 0xA0 ? kWindows1252[byte - 0x80] : char32_t{byte});
  }
  return out;
}

}  // namespace

// A line feed is not among the skipped blanks, so the scan stays within the line even though Next
// passes the start of its whole buffer as `begin`.
bool ContinuesOnNextLine(const char* begin, const char* lineEnd) {
  while (lineEnd > begin && (lineEnd[-1] == ' ' || lineEnd[-1] == '\t' || lineEnd[-1] == '\r' ||
                             lineEnd[-1] == '\f' || lineEnd[-1] == '\v'))
    --lineEnd;
  return lineEnd > begin && lineEnd[-1] == '\\';
}

std::string NameToUtf8(std::string_view bytes) {
  return IsUtf8(bytes) ? std::string(bytes) : Windows1252ToUtf8(bytes);
}

bool TextFileReader::Open(const std::filesystem::path& file, std::string& error) {
  // A folder opens as a file on some systems and fails only when read.
  std::error_code status;
  if (std::filesystem::is_directory(file, status)) {
    error = "cannot open: is a folder";
    return false;
  }
  // Cleared so that OpenReason is not given an error left by an earlier call.
  errno = 0;
  in_.open(file, std::ios::binary);
  if (!in_) {
    error = "cannot open: " + OpenReason(file, errno);
    return false;
  }
  std::string head(kHeadSize, '\0');
  in_.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in_.gcount()));
  atEnd_ = !in_;
  // Past the end of a short file this gives 0x100, which no byte equals, so the mark tests need no
  // length checks.
  const auto byte = [&](std::size_t i) {
    return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100;
  };
  std::size_t bom = 0;
  // UTF-32 has to be ruled out before UTF-16, because its little-endian mark FF FE 00 00 starts
  // with the UTF-16 mark FF FE.
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    bom = 3;
  } else if ((byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0) ||
             (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF)) {
    error = "encoding not supported (UTF-32); save it as UTF-8 or UTF-16";
    return false;
  } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
    encoding_ = TextEncoding::kUtf16LE;
    bom = 2;
  } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
    encoding_ = TextEncoding::kUtf16BE;
    bom = 2;
  } else if (head.size() >= 2 && byte(0) != 0 && byte(1) == 0) {
    // Without a mark: every OBJ and MTL file starts with an ASCII character.
    encoding_ = TextEncoding::kUtf16LE;
  } else if (head.size() >= 2 && byte(0) == 0 && byte(1) != 0) {
    encoding_ = TextEncoding::kUtf16BE;
  }
  if (encoding_ == TextEncoding::kUtf8) {
    if (head.find('\0') != std::string::npos) {
      error = "encoding not supported (it holds NUL bytes, so it is neither UTF-8 nor Latin-1 text)";
      return false;
    }
    text_.assign(head, bom, std::string::npos);
  } else {
    AppendUtf16(reinterpret_cast<const unsigned char*>(head.data()) + bom, head.size() - bom);
  }
  return true;
}

void TextFileReader::AppendUtf16(const unsigned char* bytes, std::size_t size) {
  const bool big = encoding_ == TextEncoding::kUtf16BE;
  std::size_t i = 0;
  // Takes one 16-bit unit; a high surrogate waits in pendingHigh_, even across reads.
  // Little-endian 3D D8 is kept as D83D, and 00 DE then gives DE00, completing U+1F600.
  const auto unit = [&](unsigned first, unsigned second) {
    const auto value = static_cast<char16_t>(big ? (first << 8 | second) : (second << 8 | first));
    if (pendingHigh_ != 0) {
      // The pair, or U+FFFD for the high surrogate alone and this unit read afresh.
      const rzutf::Decoded pair = rzutf::DecodeUtf16(pendingHigh_, value);
      pendingHigh_ = 0;
      rzutf::AppendUtf8(text_, pair.codePoint);
      if (pair.valid)
        return;
    }
    if (rzutf::IsHighSurrogate(value))
      pendingHigh_ = value;
    else
      rzutf::AppendUtf8(text_, rzutf::DecodeUtf16(value, 0).codePoint);
  };
  // The previous read ended in half a unit: its byte pairs with the first one here, and whole
  // units start at index 1.
  if (pendingByte_ >= 0 && size > 0) {
    unit(static_cast<unsigned>(pendingByte_), bytes[0]);
    pendingByte_ = -1;
    i = 1;
  }
  for (; i + 1 < size; i += 2)
    unit(bytes[i], bytes[i + 1]);
  if (i < size)
    pendingByte_ = bytes[i];
}

bool TextFileReader::Fill(std::size_t size) {
  if (atEnd_)
    return false;
  std::streamsize got = 0;
  if (encoding_ == TextEncoding::kUtf8) {
    const std::size_t old = text_.size();
    // A UTF-8 sequence split between two reads joins up again here, as the bytes are appended
    // unaltered.
    text_.resize(old + size);
    in_.read(text_.data() + old, static_cast<std::streamsize>(size));
    got = in_.gcount();
    text_.resize(old + static_cast<std::size_t>(got));
  } else {
    raw_.resize(size);
    in_.read(raw_.data(), static_cast<std::streamsize>(size));
    got = in_.gcount();
    AppendUtf16(reinterpret_cast<const unsigned char*>(raw_.data()), static_cast<std::size_t>(got));
  }
  if (!in_) {
    atEnd_ = true;
    // Reaching the end of the file sets eofbit and failbit, so badbit alone marks a read error.
    failed_ = in_.bad();
  }
  return got > 0;
}

bool TextFileReader::Next(std::string& block) {
  for (;;) {
    // The last line end that ends a statement; the line ends before searched_ continue theirs.
    std::size_t end = text_.find_last_of('\n');
    // With the lines "v 1", "f 1 2 \" and an unfinished " 3" in text_, the second line end is
    // passed over, the block becomes "v 1" and the whole face waits for more text.
    while (end != std::string::npos && end >= searched_ &&
           ContinuesOnNextLine(text_.data(), text_.data() + end)) {
      end = end == 0 ? std::string::npos : text_.find_last_of('\n', end - 1);
    }
    if (end != std::string::npos && end >= searched_) {
      // The block takes the buffer; the part statement after its end stays here.
      block.swap(text_);
      // Must come before the resize: after the swap the tail exists only in block.
      text_.assign(block, end + 1, std::string::npos);
      block.resize(end + 1);
      searched_ = 0;
      return true;
    }
    // Keeps the next pass from testing these line ends again when a statement runs over several
    // reads.
    searched_ = text_.size();
    if (!Fill(kBlockSize))
      break;
  }
  // The file ended inside a character. Clearing both fields lets the following call find nothing
  // left and return false instead of adding another U+FFFD.
  if (pendingHigh_ != 0 || pendingByte_ >= 0) {
    rzutf::AppendUtf8(text_, rzutf::kReplacement);
    pendingHigh_ = 0;
    pendingByte_ = -1;
  }
  block.swap(text_);
  text_.clear();
  searched_ = 0;
  return !block.empty();
}

bool ReadTextFile(const std::filesystem::path& file, std::string& utf8, std::string& error) {
  TextFileReader reader;
  if (!reader.Open(file, error))
    return false;
  utf8.clear();
  std::string block;
  while (reader.Next(block)) {
    const std::string_view lines(block);
    std::size_t start = 0;
    while (start < lines.size()) {
      std::size_t end = lines.find('\n', start);
      end = end == std::string_view::npos ? lines.size() : end + 1;
      const std::string_view line = lines.substr(start, end - start);
      // Decided line by line, so one Latin-1 name does not change how UTF-8 names on other lines
      // are read.
      if (IsUtf8(line)) {
        utf8 += line;
      } else {
        utf8 += Windows1252ToUtf8(line);
      }
      start = end;
    }
  }
  if (reader.Failed()) {
    error = "cannot read";
    return false;
  }
  return true;
}

}  // namespace hostsim
