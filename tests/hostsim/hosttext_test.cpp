// hostsim's texts for the exports: UTF-8 from its files and command line to the library's
// UTF-16 and back, where an ill-formed sequence becomes one U+FFFD and what follows is read on.
#include <gtest/gtest.h>

#include <string>

#include "hosttext.h"

namespace {

using hostsim::U16String;

U16String Units(const std::u16string& text) {
  return U16String(text.begin(), text.end());
}

TEST(HostTextTest, EachIllFormedSequenceBecomesOneReplacementCharacter) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
      {"\xC0\xAFx", u"\uFFFDx"},          // an overlong "/": lead and continuation together
      {"\xED\xA0\x80x", u"\uFFFDx"},      // an encoded surrogate
      {"\xF4\x90\x80\x80x", u"\uFFFDx"},  // beyond U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},          // cut short by another character
      {"\xE2\x82", u"\uFFFD"},            // cut short by the end
      {"\x80\xFF", u"\uFFFD\uFFFD"},      // no lead byte
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hostsim::ToU16(c.utf8), Units(c.wide)) << c.utf8;

  const U16String lone = Units(u"a\xDC00\xD834\xDD1E\xD800");
  EXPECT_EQ(hostsim::FromU16(lone.c_str()), "a\xEF\xBF\xBD\xF0\x9D\x84\x9E\xEF\xBF\xBD");
  EXPECT_EQ(hostsim::FromU16(nullptr), "");
}

}  // namespace
