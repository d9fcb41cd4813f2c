/*
 * Splits a map statement into its leading options and the image name behind them. ReadMtlMap walks
 * the text with Words, a cursor that rests on the start of a word or at the end, and looks up the
 * word there in kOptions, which tells whether numbers or one word follow. The first word not in
 * that table ends the options, and what remains is the image name.
 */
#include "mtlmap.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace hostsim {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Words of a statement, one after the other; the rest stays as written.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) { SkipBlanks(); }

  bool AtEnd() const { return at_ == text_.size(); }
  std::string_view Peek() const {
    std::size_t end = at_;
    while (end < text_.size() && !IsBlank(text_[end]))
      ++end;
    return text_.substr(at_, end - at_);
  }
  std::string_view Take() {
    const std::string_view word = Peek();
    at_ += word.size();
    SkipBlanks();
    return word;
  }
  // The next word as a number, when it is one.
  bool TakeNumber(float& value) {
    std::string_view word = Peek();
    if (!word.empty() && word[0] == '+')
      word.remove_prefix(1);
    double number = 0;
    const std::from_chars_result result = std::from_chars(word.data(), word.data() + word.size(), number);
    // The whole word has to be a number: in "-s 2 3.png" the parse of "3.png" stops before its
    // end, so the word stays in place and becomes the image name.
    if (word.empty() || result.ec != std::errc() || result.ptr != word.data() + word.size())
      return false;
    Take();
    // "inf" and "nan" parse as numbers too: the word is consumed, but `value` keeps what it held.
    if (std::isfinite(number))
      value = static_cast<float>(number);
    return true;
  }
  std::string_view Rest() const {
    std::size_t end = text_.size();
    while (end > at_ && IsBlank(text_[end - 1]))
      --end;
    return text_.substr(at_, end - at_);
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_]))
      ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

struct OptionKind {
  const char* name;
  int maxNumbers;           // numbers it takes at most; 0: one word
  const char* defaultWord;  // a word that leaves the option at its default; nullptr for none
};

constexpr OptionKind kOptions[] = {
    {"-o", 3, nullptr},    {"-s", 3, nullptr},          {"-t", 3, nullptr},      {"-mm", 2, nullptr},
    {"-blendu", 0, "on"},  {"-blendv", 0, "on"},        {"-cc", 0, "off"},       {"-clamp", 0, "off"},
    {"-bm", 0, nullptr},   {"-boost", 0, nullptr},      {"-texres", 0, nullptr}, {"-imfchan", 0, nullptr},
    {"-type", 0, nullptr}, {"-colorspace", 0, nullptr},
};

}  // namespace

bool ReadMtlMap(std::string_view statement, MtlMap& map) {
  map = MtlMap();
  Words words(statement);
  while (!words.AtEnd()) {
    const std::string_view name = words.Peek();
    const auto kind = std::find_if(std::begin(kOptions), std::end(kOptions),
                                   [&](const OptionKind& option) { return name == option.name; });
    if (kind == std::end(kOptions))
      break;  // the image's name
    words.Take();
    const std::string option(name);
    if (kind->maxNumbers == 0) {
      const std::string_view value = words.Take();
      // "-clamp off" leaves no trace, while "-clamp on" is recorded; an option without a default
      // word is recorded whatever its value.
      if (kind->defaultWord == nullptr || value != kind->defaultWord)
        map.others.push_back(option);
      continue;
    }
    // Numbers left out keep the present values, so "-s 2" gives (2, 1, 1) and "-o 0.5" gives (0.5,
    // 0, 0).
    std::array<float, 3> values = option == "-s"   ? map.scale
                                  : option == "-o" ? map.offset
                                                   : std::array<float, 3>{};
    int count = 0;
    while (count < kind->maxNumbers && words.TakeNumber(values[static_cast<std::size_t>(count)]))
      ++count;
    if (option == "-o") {
      map.offset = values;
    } else if (option == "-s") {
      map.scale = values;
    } else {
      map.others.push_back(option);
    }
  }
  map.image = std::string(words.Rest());
  return !map.image.empty();
}

}  // namespace hostsim
