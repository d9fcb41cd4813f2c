// Text: printf-style formatting, strict UTF-8 <-> UTF-16 conversion, the scene SDK's wide
// string and the date. Narrow strings hold UTF-8.
//
// A conversion rejects every ill-formed sequence (overlong forms, encoded surrogates, code points
// above U+10FFFF, lone surrogates): it logs "<name> - Caught exception "bad conversion"", leaves
// its output as it was and returns normally. Only the null checks throw.
#ifndef RAZUZOZEDERAD_TEXTTOOLS_H
#define RAZUZOZEDERAD_TEXTTOOLS_H

#include <cstdarg>
#include <string>

#include "platform.h"
#include "quenlix/xbase.h"

using U16 = platform::U16;
using U16String = platform::U16String;

std::string vStringFormat(const char* format, std::va_list arguments);
std::string StringFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// output becomes the UTF-16 form of input; a null input takes defaultText, or throws
// "Utf8ToUtf16 - string is null" when that is null too.
void Utf8ToUtf16(const char* input, U16String* output, const U16* defaultText);
// The UTF-16 form of input; empty when it is ill-formed. A null input throws.
U16String Utf8ToUtf16(const char* input);
void Utf16ToUtf8(const U16* input, std::string* output, const char* defaultText);

quenlix::CXWString ToQuenlixString(const char* text);
quenlix::CXWString ToQuenlixString(const std::string& text);
// The scene SDK's string of an optional UTF-16 text, checked as Utf16ToUtf8 checks it (and logged
// under that name when ill-formed, giving the empty text); null is the empty text. A node's name
// goes to the scene as the host gave it, so it need not travel through UTF-8 and back.
quenlix::CXWString ToQuenlixStringOptional(const U16* text);

// The UTF-8 byte count of a text of the scene SDK (a lone surrogate counts as the three bytes of
// the replacement character the wire puts in its place).
std::size_t Utf8Length(const quenlix::CXWString& text);
// Cuts text to at most maxBytes bytes of UTF-8, at the end of the last whole character that
// fits; true when it was cut.
bool CutToUtf8Bytes(quenlix::CXWString& text, std::size_t maxBytes);

// The local date and time in asctime form, with its trailing newline.
std::string GetDateTimeString();

#endif  // RAZUZOZEDERAD_TEXTTOOLS_H
