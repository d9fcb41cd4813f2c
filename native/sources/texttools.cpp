/*
 * Formats printf-style text and converts strings between UTF-8, UTF-16 and the SDK's CXWString.
 * The strict converters decode one character at a time and throw on malformed input; ConvertLogged
 * catches that, so callers see a log line and an untouched output, whereas null arguments throw
 * straight to them. The length and cut functions instead accept any UTF-16 and share one byte
 * count per character, so a measured length and a cut agree.
 */
#include "texttools.h"

#include <cstdint>
#include <ctime>
#include <stdexcept>

#include "debugout.h"
#include "utfcodec.h"

namespace {

// Holds results of up to 10240 characters plus the NUL; a longer one costs a second formatting
// pass.
constexpr std::size_t kStackBufferSize = 10241;

[[noreturn]] void BadConversion() {
  throw std::range_error("bad conversion");
}

// Strict UTF-8 decoding into UTF-16.
U16String DecodeUtf8(const char* text) {
  U16String out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    // SIZE_MAX because the length isn't known: only the terminating NUL, which is no continuation
    // byte, can end a sequence cut short.
    const rzutf::Decoded c = rzutf::DecodeUtf8(p, SIZE_MAX);
    if (!c.valid)
      BadConversion();
    rzutf::AppendUtf16(out, c.codePoint);
    p += c.units;
  }
  return out;
}

// The next character of a NUL-terminated UTF-16 text, which must be well-formed.
rzutf::Decoded NextUtf16(const U16* text, std::size_t i) {
  // Reading text[i + 1] stays inside the text only because callers stop at the NUL: with text[i]
  // nonzero, the next unit is at worst the NUL itself.
  const rzutf::Decoded c =
      rzutf::DecodeUtf16(static_cast<std::uint16_t>(text[i]), static_cast<std::uint16_t>(text[i + 1]));
  if (!c.valid)
    BadConversion();
  return c;
}

// Strict UTF-16 decoding into UTF-8.
std::string DecodeUtf16(const U16* text) {
  std::string out;
  for (std::size_t i = 0; text[i] != 0;) {
    const rzutf::Decoded c = NextUtf16(text, i);
    rzutf::AppendUtf8(out, c.codePoint);
    i += c.units;
  }
  return out;
}

// The length of a well-formed UTF-16 text: every high surrogate followed by a low one, no low
// surrogate alone.
std::size_t CheckedUtf16Length(const U16* text) {
  std::size_t i = 0;
  while (text[i] != 0)
    i += NextUtf16(text, i).units;
  return i;
}

// Runs a conversion; a failure is logged under name and leaves output unchanged.
template <class Output, class Convert>
void ConvertLogged(const char* name, Output* output, Convert convert) {
  // The result is built whole before the assignment, so a throw halfway through leaves no partial
  // text in output.
  try {
    *output = convert();
  } catch (const std::exception& e) {
    DIZAdi::Printf2DB(1, "%s - Caught exception \"%s\"", name, e.what());
  } catch (...) {
    DIZAdi::Printf2DB(1, "%s - Caught unknown exception", name);
  }
}

}  // namespace

std::string vStringFormat(const char* format, std::va_list arguments) {
  if (format == nullptr)
    throw std::runtime_error("vStringFormat - inFmt is null");
  std::va_list second;
  // The first vsnprintf uses up arguments, so the second pass needs its own copy, ended on each
  // path out.
  va_copy(second, arguments);
  char buffer[kStackBufferSize];
  int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  if (length < 0) {
    va_end(second);
    throw std::runtime_error("vStringFormat - vsnprintf return an error");
  }
  if (static_cast<std::size_t>(length) < kStackBufferSize) {
    va_end(second);
    return std::string(buffer);  // up to the first NUL
  }
  // Room for the NUL inside the string's own characters: writing the one behind them is not ours.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  int again = std::vsnprintf(&text[0], text.size(), format, second);
  va_end(second);
  if (again < 0)
    throw std::runtime_error("vStringFormat - vsnprintf return an error");
  if (again != length)
    throw std::runtime_error("vStringFormat - vsnprintf return an inconsistant size");
  // Drops the extra NUL: a length of 10241 allocates 10242 characters and returns 10241.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string StringFormat(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // vStringFormat can throw, and va_end must still run before the exception leaves.
  try {
    std::string text = vStringFormat(format, arguments);
    va_end(arguments);
    return text;
  } catch (...) {
    va_end(arguments);
    throw;
  }
}

void Utf8ToUtf16(const char* input, U16String* output, const U16* defaultText) {
  if (output == nullptr)
    throw std::runtime_error("Utf8ToUtf16 - outString is null");
  if (input == nullptr) {
    if (defaultText == nullptr)
      throw std::runtime_error("Utf8ToUtf16 - string is null");
    *output = defaultText;
    return;
  }
  ConvertLogged("Utf8ToUtf16", output, [input] { return DecodeUtf8(input); });
}

// Malformed input gives an empty string, null input throws.
U16String Utf8ToUtf16(const char* input) {
  U16String output;
  Utf8ToUtf16(input, &output, nullptr);
  return output;
}

void Utf16ToUtf8(const U16* input, std::string* output, const char* defaultText) {
  if (output == nullptr)
    throw std::runtime_error("Utf16ToUtf8 - outString is null");
  if (input == nullptr) {
    if (defaultText == nullptr)
      throw std::runtime_error("Utf16ToUtf8 - string is null");
    *output = defaultText;
    return;
  }
  ConvertLogged("Utf16ToUtf8", output, [input] { return DecodeUtf16(input); });
}

quenlix::CXWString ToQuenlixString(const char* text) {
  U16String wide = Utf8ToUtf16(text);
  return quenlix::CXWString(wide.c_str(), wide.size());
}

// Goes through c_str(), so text after an embedded NUL is lost.
quenlix::CXWString ToQuenlixString(const std::string& text) {
  return ToQuenlixString(text.c_str());
}

// Null gives an empty string here instead of throwing. The units are copied as they are once the
// length check has found them well-formed.
quenlix::CXWString ToQuenlixStringOptional(const U16* text) {
  quenlix::CXWString output;
  if (text != nullptr)
    ConvertLogged("Utf16ToUtf8", &output,
                  [text] { return quenlix::CXWString(text, CheckedUtf16Length(text)); });
  return output;
}

namespace {

// The UTF-8 bytes of the character at units[i] and the units it takes (2 for a pair).
std::size_t CharacterBytes(const U16* units, std::size_t size, std::size_t i, std::size_t& taken) {
  U16 unit = units[i];
  taken = 1;
  if (unit < 0x80)
    return 1;
  if (unit < 0x800)
    return 2;
  // An unpaired surrogate falls through to 3 bytes and one unit, so counting never fails; the
  // bound on i + 1 covers a high surrogate at the very end.
  if (rzutf::IsHighSurrogate(unit) && i + 1 < size && rzutf::IsLowSurrogate(units[i + 1])) {
    taken = 2;
    return 4;
  }
  return 3;
}

}  // namespace

std::size_t Utf8Length(const quenlix::CXWString& text) {
  const U16* units = reinterpret_cast<const U16*>(text.GetBuffer());
  std::size_t size = text.GetLength();
  std::size_t bytes = 0;
  // CharacterBytes sets taken before the loop step adds it.
  for (std::size_t i = 0, taken = 0; i < size; i += taken)
    bytes += CharacterBytes(units, size, i, taken);
  return bytes;
}

// Keeps the longest run of whole characters within maxBytes and returns true only if it cut. With
// a limit of 4, characters of 1, 2 and 3 bytes keep the first two: 1 + 2 = 3 fits, 3 + 3 = 6
// doesn't. A text of exactly maxBytes stays whole.
bool CutToUtf8Bytes(quenlix::CXWString& text, std::size_t maxBytes) {
  const U16* units = reinterpret_cast<const U16*>(text.GetBuffer());
  std::size_t size = text.GetLength();
  std::size_t bytes = 0;
  for (std::size_t i = 0, taken = 0; i < size; i += taken) {
    std::size_t next = CharacterBytes(units, size, i, taken);
    if (bytes + next > maxBytes) {
      // The assignment may replace the buffer units points into, so nothing reads units
      // afterwards.
      text = quenlix::CXWString(text.GetBuffer(), i);
      return true;
    }
    bytes += next;
  }
  return false;
}

std::string GetDateTimeString() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The call inside RZ_ASSERT fills local, so the macro must evaluate its argument in every build;
  // the same goes for buffer below.
  RZ_ASSERT(platform::LocalTime(now, &local));
  char buffer[256];
  RZ_ASSERT(platform::AscTime(local, buffer, sizeof buffer));
  return buffer;
}
