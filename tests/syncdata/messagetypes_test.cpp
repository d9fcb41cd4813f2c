// The table of message types (wire/messagetypes.h) against the protocol's document, the frame
// reader's check of each type and its limit, and every type's payload through its decoder.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wire/protocol.h"

namespace {

using rzwire::MessageType;

// The number a type has in a frame's header, and the key under which the documented rows are
// looked up.
std::uint16_t Number(MessageType type) {
  return static_cast<std::uint16_t>(type);
}

// ---- docs/protocol.md's table of types ----

struct DocumentedType {
  // Cell texts as the document has them, trimmed but not interpreted; LimitText turns the limit
  // into a number later.
  std::string name;
  std::string direction;
  std::string limit;
};

// A cell of blanks alone gives an empty string. That case is tested before the substr, whose
// length would mean nothing without a first character.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Splits a row that starts with '|', which the caller has checked, so line is not empty here. The
// closing '|' adds no empty cell, because getline fails once nothing is left after it: "| 1 |
// begin |" gives "1" and "begin".
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream row(line.substr(1));  // after the leading '|'
  std::string cell;
  while (std::getline(row, cell, '|'))
    cells.push_back(Trimmed(cell));
  return cells;
}

// The rows of the table whose head is "| Type | Message | Direction | Payload limit |", by number.
std::map<unsigned, DocumentedType> DocumentedTypes(const std::string& path, std::string& problem) {
  // Trouble is appended to problem and reading goes on where it can, so problem has to be empty on
  // entry for the caller to take an empty one as success.
  std::ifstream file(path);
  if (!file) {
    problem = "cannot read " + path;
    return {};
  }
  std::map<unsigned, DocumentedType> types;
  bool inTable = false;
  for (std::string line; std::getline(file, line);) {
    // A table ends at the first line that is not a row. Without this reset, the numbered rows of a
    // later table with four columns would be taken for message types.
    if (line.empty() || line[0] != '|') {
      inTable = false;
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    if (cells.size() == 4 && cells[0] == "Type" && cells[1] == "Message") {
      inTable = true;
      continue;
    }
    if (!inTable || cells.size() != 4 || cells[0].find_first_not_of("0123456789") != std::string::npos)
      continue;  // the rule under the head
    const unsigned number = static_cast<unsigned>(std::stoul(cells[0]));
    // emplace leaves the first row in place when a number comes again, so the repeat is reported
    // instead of silently replacing it.
    if (!types.emplace(number, DocumentedType{cells[1], cells[2], cells[3]}).second)
      problem += "type " + cells[0] + " is documented twice; ";
  }
  // Catches a renamed or reshaped table head, after which no row would be collected.
  if (types.empty())
    problem += "no table of message types in " + path;
  return types;
}

// A documented limit as its number: sums of products of numbers ("131,201"), powers ("2^20")
// and sizes ("64 MiB"). Sets ok to false for any other text.
class LimitText {
 public:
  explicit LimitText(const std::string& text) : m_text(text) {}

  // Recursive descent, one method for each level, loosest first: sum, product, power, size,
  // digits. "4 + 2 × 2^10" becomes 4 + (2 × 1024) = 2052. All of them move the same m_at forward,
  // so an object gives its value once.
  std::uint64_t Value(bool& ok) {
    std::uint64_t sum = Product();
    while (Take("+"))
      sum += Product();
    Skip();
    // Text left over makes the limit invalid: "100 bytes" yields 100 but stops at the "b", so ok
    // is false.
    ok = m_ok && m_at == m_text.size();
    return sum;
  }

 private:
  std::uint64_t Product() {
    std::uint64_t product = Power();
    while (Take("\xC3\x97"))  // ×
      product *= Power();
    return product;
  }
  std::uint64_t Power() {
    // Base and exponent are each one size, and a power takes a single "^": in "2^3^2" the second
    // one stays unread and Value reports the text as bad.
    std::uint64_t base = Size();
    if (!Take("^"))
      return base;
    std::uint64_t power = 1;
    // Multiplies base in exponent times, so "2^20" gives 1048576 and an exponent of 0 gives 1.
    for (std::uint64_t exponent = Size(); exponent > 0; --exponent)
      power *= base;
    return power;
  }
  std::uint64_t Size() {
    const std::uint64_t number = Digits();
    // The shift multiplies by 1024 twice: "64 MiB" is 64 << 20 = 67108864. Take skips blanks
    // first, so "64MiB" reads the same.
    if (Take("MiB"))
      return number << 20;
    if (Take("KiB"))
      return number << 10;
    return number;
  }
  std::uint64_t Digits() {
    Skip();
    std::uint64_t number = 0;
    bool any = false;
    for (; m_at < m_text.size() &&
           (std::isdigit(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == ',');
         ++m_at) {
      // Commas are passed over wherever they stand among the digits, so "131,201" reads as 131201.
      // They do not count as a digit: a lone "," still fails.
      if (m_text[m_at] != ',') {
        number = number * 10 + static_cast<std::uint64_t>(m_text[m_at] - '0');
        any = true;
      }
    }
    // Once false, m_ok stays false. A missing operand, as in "4 +", therefore spoils the whole
    // text even though parsing carries on with 0.
    m_ok = m_ok && any;
    return number;
  }
  // Moves past token only when it matches, and otherwise skips just the blanks, so callers can try
  // one token after another. At the end of the text compare sees an empty rest and finds no match.
  bool Take(const char* token) {
    Skip();
    const std::string wanted(token);
    if (m_text.compare(m_at, wanted.size(), wanted) != 0)
      return false;
    m_at += wanted.size();
    return true;
  }
  void Skip() {
    while (m_at < m_text.size() && m_text[m_at] == ' ')
      ++m_at;
  }

  std::string m_text;
  std::size_t m_at = 0;
  bool m_ok = true;
};

// The arrow is spelled as its UTF-8 bytes, because the result is compared byte for byte with the
// document's cell.
const char* DirectionText(rzwire::Direction direction) {
  return direction == rzwire::Direction::kToReceiver ? "sender \xE2\x86\x92 receiver"
                                                     : "receiver \xE2\x86\x92 sender";
}

TEST(MessageTypes, AreTheTypesOfTheProtocolDocumentWithTheirNamesDirectionsAndLimits) {
  std::string problem;
  const std::map<unsigned, DocumentedType> documented =
      DocumentedTypes(std::string(RZ_SOURCE_DIR) + "/docs/protocol.md", problem);
  // Stops here, since a table that is unreadable or has a number twice would only cause misleading
  // failures below.
  ASSERT_TRUE(problem.empty()) << problem;

  // Checks code against document, and the loop after it document against code; each finds the
  // entries that the other side lacks.
  for (const rzwire::MessageInfo& message : rzwire::kMessages) {
    const unsigned number = Number(message.type);
    const auto row = documented.find(number);
    if (row == documented.end()) {
      ADD_FAILURE() << "type " << number << " (" << message.name
                    << ") is missing from docs/protocol.md's table of message types";
      continue;
    }
    EXPECT_EQ(row->second.name, message.name) << "type " << number;
    EXPECT_EQ(row->second.direction, DirectionText(message.direction)) << "type " << number;
    bool ok = false;
    const std::uint64_t limit = LimitText(row->second.limit).Value(ok);
    EXPECT_TRUE(ok) << "type " << number << ": the limit \"" << row->second.limit << "\" is no number";
    EXPECT_EQ(limit, message.maxPayload) << "type " << number << " (" << message.name << ")";
  }
  for (const auto& row : documented) {
    EXPECT_TRUE(rzwire::KnownType(static_cast<std::uint16_t>(row.first)))
        << "type " << row.first << " (" << row.second.name
        << ") of docs/protocol.md is missing from wire/messagetypes.h";
  }
}

// ---- the frame reader ----

bool HeaderPasses(std::uint16_t type, std::uint32_t length, std::string& problem) {
  // Sends a type and length through the encoder and back. The header's fields are compared only
  // after the decoder accepted them, and problem is cleared so that no text from an earlier call
  // remains.
  std::uint8_t bytes[rzwire::kFrameHeaderBytes];
  rzwire::EncodeFrameHeader(type, length, bytes);
  rzwire::FrameHeader header;
  problem.clear();
  return rzwire::DecodeFrameHeader(bytes, header, problem) && header.type == type && header.length == length;
}

TEST(MessageTypes, EveryTypeOfTheTableIsReadUpToItsLimitAndNoOtherNumber) {
  std::string problem;
  for (const rzwire::MessageInfo& message : rzwire::kMessages) {
    const std::uint16_t type = Number(message.type);
    // Both sides are C strings, so their text has to be compared; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(rzwire::MessageName(message.type), message.name);
    EXPECT_EQ(rzwire::MaxPayload(type), message.maxPayload) << message.name;
    // Tries both sides of the border: a length equal to the limit passes, and one byte more is
    // refused with the message's name and that length.
    EXPECT_TRUE(HeaderPasses(type, message.maxPayload, problem)) << message.name << ": " << problem;
    EXPECT_FALSE(HeaderPasses(type, message.maxPayload + 1, problem)) << message.name;
    EXPECT_EQ(problem, std::string(message.name) + " of " + std::to_string(message.maxPayload + 1) +
                           " bytes is over its limit");
  }
  // This is the first free number as long as the table's types run from 1 without a gap.
  const std::uint16_t beyond = static_cast<std::uint16_t>(rzwire::kMessageCount + 1);
  for (const std::uint16_t unknown : {std::uint16_t{0}, beyond, std::uint16_t{0x7FFF}}) {
    EXPECT_FALSE(HeaderPasses(unknown, 0, problem)) << unknown;
    EXPECT_EQ(problem, "unknown message type " + std::to_string(unknown));
    EXPECT_STREQ(rzwire::MessageName(static_cast<MessageType>(unknown)), "unknown");
  }
}

// ---- the payloads ----

rzwire::SyncRecord DocumentRecord() {
  // Fills in the texts as well as the numbers, narrow and UTF-16, so that the cuts made below also
  // fall inside texts of variable length.
  rzwire::SyncRecord record;
  record.dataType = rzwire::kDataDocument;
  record.documentGuid = 0xABCDEF;
  record.collapseKey = "key";
  record.texturePath = u"C:\\textures";
  return record;
}

struct Sample {
  MessageType type;
  std::vector<std::uint8_t> payload;
};

// One valid payload of each type.
std::vector<Sample> Samples() {
  rzwire::SyncRecord node;
  node.dataType = rzwire::kDataNode;
  node.objectGuid = 77;
  // The values go to the members by position, so a member added or moved in BeginReply shifts what
  // they mean here.
  const rzwire::BeginReply beginReply{
      100, 1, 0, 1, 3, 2, "/data/0000000000ABCDEF/textures", rzwire::kCompressionZstd};
  // A new message type needs an entry here, or the count in the test below fails. The lists hold
  // several elements where that adds borders to cut at, such as two groups of different length and
  // an image with an empty name.
  return {
      {MessageType::kBegin, rzwire::EncodeBegin(DocumentRecord(), rzwire::kCompressionZstd)},
      {MessageType::kBeginReply, rzwire::EncodeBeginReply(beginReply)},
      {MessageType::kGroupQuery, rzwire::EncodeGroupQuery({{1, 2, 3}, {4}})},
      {MessageType::kGroupReply, rzwire::EncodeIds({9, 8, 7})},
      {MessageType::kDelete, rzwire::EncodeIds({6})},
      {MessageType::kDeleteReply, rzwire::EncodeCount(1)},
      {MessageType::kGuidQuery, rzwire::EncodeGuidQuery({DocumentRecord(), node, node, DocumentRecord()})},
      {MessageType::kGuidReply, rzwire::EncodeGuidReply({16, 1, 12})},
      {MessageType::kSceneBegin, rzwire::EncodeSceneBegin(12345)},
      {MessageType::kSceneChunk, {1, 2, 3}},
      {MessageType::kSceneEnd, rzwire::EncodeSceneEnd({1, 0xC0FFEE})},
      {MessageType::kSceneReply, rzwire::EncodeSceneReply({5, 2, 1, 1, 2})},
      {MessageType::kEnd, {}},
      {MessageType::kEndReply, {}},
      {MessageType::kError, rzwire::EncodeError({rzwire::kErrorBadScene, "invalid scene"})},
      {MessageType::kBusy, {}},
      {MessageType::kHeartbeat, {}},
      {MessageType::kImageQuery,
       rzwire::EncodeImageQuery({rzwire::ImageEntry{{1, 2, 3}, "crate.png"}, rzwire::ImageEntry{{4}, ""}})},
      {MessageType::kImageReply, rzwire::EncodeImageReply({true, false, true})},
      {MessageType::kImageBegin, rzwire::EncodeImageBegin(rzwire::ImageBegin{{9}, 1234})},
      {MessageType::kImageChunk, {4, 5}},
      {MessageType::kImageEnd, rzwire::EncodeImageEnd(rzwire::ImageEnd{3, true})},
      {MessageType::kImageStored, rzwire::EncodeImageStored(true)},
  };
}

// The types whose payload has no inner form: {1, 2, 3} cut to {1, 2} is still a valid chunk, so
// the cut and lengthened checks cannot apply. Only an empty one is refused.
bool RawBytes(MessageType type) {
  return type == MessageType::kSceneChunk || type == MessageType::kImageChunk;
}

// Each payload parses as its type, and no cut or lengthened one does: a count larger than what
// follows, a length past the end and bytes left over are all malformed.
TEST(MessageTypes, EachTypesPayloadParsesWholeAndNeitherCutNorLengthened) {
  const std::vector<Sample> samples = Samples();
  // Exactly one sample for each type of the table, so that no type goes untested unnoticed.
  for (const rzwire::MessageInfo& message : rzwire::kMessages) {
    std::size_t found = 0;
    for (const Sample& sample : samples)
      found += sample.type == message.type ? 1 : 0;
    EXPECT_EQ(found, 1u) << "the samples hold " << found << " payloads of " << message.name;
  }
  for (const Sample& sample : samples) {
    const char* name = rzwire::MessageName(sample.type);
    EXPECT_TRUE(rzwire::ParsesAs(sample.type, sample.payload)) << name;
    EXPECT_LE(sample.payload.size(), rzwire::MaxPayload(Number(sample.type))) << name;
    if (RawBytes(sample.type)) {
      EXPECT_FALSE(rzwire::ParsesAs(sample.type, {})) << "an empty " << name;
      continue;
    }
    // Tries each shorter length from 0 up. A type with an empty payload has none, and is tested
    // only by the added byte.
    for (std::size_t length = 0; length < sample.payload.size(); ++length) {
      std::vector<std::uint8_t> prefix(sample.payload.begin(),
                                       sample.payload.begin() + static_cast<std::ptrdiff_t>(length));
      prefix.shrink_to_fit();  // the address sanitizer sees a read past the cut
      EXPECT_FALSE(rzwire::ParsesAs(sample.type, prefix)) << name << ", length " << length;
    }
    std::vector<std::uint8_t> longer = sample.payload;
    longer.push_back(0);
    EXPECT_FALSE(rzwire::ParsesAs(sample.type, longer)) << name << " with a byte more";
  }
  // An empty payload is valid for some types, such as the end, so this refusal must come from the
  // type number.
  EXPECT_FALSE(rzwire::ParsesAs(static_cast<MessageType>(0), {}));
}

// A limit that is too small refuses valid messages; one that is too large lets a peer announce
// more than any message can hold. A message of a fixed form at its largest fills its limit (the
// begin's: FrameReader.TheLargestBeginFitsItsLimit).
TEST(MessageTypes, TheLargestMessageOfEachFixedFormFillsItsLimitExactly) {
  rzwire::BeginReply beginReply;
  // Texts are filled to kMaxTextBytes and lists to their maximum count; in the other messages the
  // size does not depend on the values.
  beginReply.textureFolder.assign(rzwire::kMaxTextBytes, 'f');
  const Sample largest[] = {
      {MessageType::kBeginReply, rzwire::EncodeBeginReply(beginReply)},
      {MessageType::kDeleteReply, rzwire::EncodeCount(~0u)},
      {MessageType::kSceneBegin, rzwire::EncodeSceneBegin(~std::uint64_t{0})},
      {MessageType::kSceneEnd, rzwire::EncodeSceneEnd({~0u, ~0u})},
      {MessageType::kSceneReply, rzwire::EncodeSceneReply({1, 2, 3, 4, 5})},
      {MessageType::kError,
       rzwire::EncodeError({rzwire::kErrorStorage, std::string(rzwire::kMaxTextBytes, 'e')})},
      {MessageType::kImageBegin, rzwire::EncodeImageBegin(rzwire::ImageBegin{{1}, 1})},
      {MessageType::kImageEnd, rzwire::EncodeImageEnd(rzwire::ImageEnd{1, false})},
      {MessageType::kImageStored, rzwire::EncodeImageStored(false)},
      {MessageType::kImageReply, rzwire::EncodeImageReply(std::vector<bool>(rzwire::kMaxImages, true))},
      {MessageType::kGuidReply, rzwire::EncodeGuidReply(std::vector<std::int32_t>(rzwire::kMaxRecords, 4))},
  };
  for (const Sample& sample : largest) {
    const char* name = rzwire::MessageName(sample.type);
    // Equality, where the samples above only had to stay within the limit. A field added to one of
    // these encoders fails here until maxPayload follows, and then the document's table has to
    // follow too.
    EXPECT_EQ(sample.payload.size(), rzwire::MaxPayload(Number(sample.type))) << name;
    EXPECT_TRUE(rzwire::ParsesAs(sample.type, sample.payload)) << name;
  }
}

}  // namespace
