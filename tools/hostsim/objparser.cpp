#include "objparser.h"

#include "objtext.h"

#include <charconv>
#include <cstring>
#include <string>

namespace hostsim {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p))
    ++p;
  return p;
}

// The rest of the line without its leading and trailing blanks.
std::string_view Rest(const char* p, const char* end) {
  p = SkipBlanks(p, end);
  while (end > p && IsBlank(end[-1]))
    --end;
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

// Reads the next number of the line into `value`; a missing one leaves it as it is. False when
// something stands there that is no number.
bool ReadFloat(const char*& p, const char* end, float& value) {
  p = SkipBlanks(p, end);
  if (p == end)
    return true;
  const char* start = p;
  if (*start == '+')
    ++start;  // from_chars takes no plus sign; some writers put one
  const std::from_chars_result result = std::from_chars(start, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small or too large for a float: read it as the nearest one the way a double would.
    double wide = 0;
    const std::from_chars_result again = std::from_chars(start, end, wide);
    if (again.ec != std::errc())
      return false;
    value = static_cast<float>(wide);
    p = again.ptr;
    return true;
  }
  if (result.ec != std::errc() || (result.ptr < end && !IsBlank(*result.ptr)))
    return false;
  p = result.ptr;
  return true;
}

std::size_t WordCount(const char* p, const char* end) {
  std::size_t count = 0;
  for (p = SkipBlanks(p, end); p < end; p = SkipBlanks(p, end)) {
    ++count;
    while (p < end && !IsBlank(*p))
      ++p;
  }
  return count;
}

// The line's keyword: its first word.
std::string_view Keyword(const char*& p, const char* end) {
  const char* word = p;
  while (p < end && !IsBlank(*p))
    ++p;
  return std::string_view(word, static_cast<std::size_t>(p - word));
}

// Calls `line` with the start (past its blanks) and end of each statement of `lines`: a line, or
// lines joined where a backslash at a line's end continues it on the next (the backslash, the
// line end and the blanks around them become one blank); comments are not continued.
template <typename Line>
void ForEachLine(std::string_view lines, Line&& line) {
  const char* p = lines.data();
  const char* const end = p + lines.size();
  const auto lineEndOf = [end](const char* from) {
    const char* found =
        static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    return found == nullptr ? end : found;
  };
  std::string joined;
  while (p < end) {
    const char* lineEnd = lineEndOf(p);
    p = SkipBlanks(p, lineEnd);
    // A comment ends with its line, backslash or not (a folder's name may end in one).
    if (p == lineEnd || *p == '#' || !ContinuesOnNextLine(p, lineEnd)) {
      line(p, lineEnd);
      p = lineEnd + 1;
      continue;
    }
    joined.clear();
    for (;;) {
      if (!ContinuesOnNextLine(p, lineEnd)) {
        joined.append(p, lineEnd);
        break;
      }
      const char* cut = lineEnd;
      while (*--cut != '\\') {
      }
      while (cut > p && IsBlank(cut[-1]))
        --cut;
      joined.append(p, cut).push_back(' ');
      p = lineEnd + 1;
      if (p >= end)
        break;
      lineEnd = lineEndOf(p);
      p = SkipBlanks(p, lineEnd);
    }
    p = lineEnd + 1;
    const char* text = joined.data();
    line(SkipBlanks(text, text + joined.size()), text + joined.size());
  }
}

// One index of a corner: `count` is how many of its kind were read before the face, for the
// negative (relative) form.
std::int64_t ReadIndex(const char*& p, const char* end, std::int64_t count) {
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || *p < '0' || *p > '9')
    return ObjCorner::kInvalid;
  std::int64_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (value < (std::int64_t{1} << 40))
      value = value * 10 + (*p - '0');
    ++p;
  }
  const std::int64_t index = negative ? count - value : value - 1;
  return value == 0 || index < 0 || index >= count ? ObjCorner::kInvalid : index;
}

class BlockParser {
 public:
  BlockParser(const ObjAttributeCounts& before, ObjBlock& block) : counts_(before), block_(block) {}

  void Line(const char* p, const char* end) {
    if (p == end || *p == '#')
      return;
    const std::string_view keyword = Keyword(p, end);
    if (keyword == "v") {
      Vector3 xyz = {0, 0, 0};
      // The vertex counts even when unreadable, so that the indices of the file stay right.
      if (!(ReadFloat(p, end, xyz[0]) && ReadFloat(p, end, xyz[1]) && ReadFloat(p, end, xyz[2])))
        ++block_.unreadableNumbers;
      // A colour follows as three more numbers ("v x y z r g b"); a fourth alone is a weight.
      if (WordCount(p, end) >= 3)
        ++block_.colouredVertices;
      block_.positions.push_back(xyz);
      ++counts_.vertices;
    } else if (keyword == "vt") {
      std::array<float, 2> uv = {0, 0};
      if (!(ReadFloat(p, end, uv[0]) && ReadFloat(p, end, uv[1])))
        ++block_.unreadableNumbers;
      block_.uvs.push_back(uv);
      ++counts_.uvs;
    } else if (keyword == "vn") {
      Vector3 xyz = {0, 0, 0};
      if (!(ReadFloat(p, end, xyz[0]) && ReadFloat(p, end, xyz[1]) && ReadFloat(p, end, xyz[2])))
        ++block_.unreadableNumbers;
      block_.normals.push_back(xyz);
      ++counts_.normals;
    } else if (keyword == "f") {
      Face(p, end);
    } else if (keyword == "o") {
      Name(ObjBlock::Statement::Kind::kGroup, Rest(p, end));
    } else if (keyword == "g") {
      // Several group names stand for one group here, named by all of them.
      std::string joined;
      for (p = SkipBlanks(p, end); p < end; p = SkipBlanks(p, end)) {
        const char* start = p;
        while (p < end && !IsBlank(*p))
          ++p;
        joined.append(joined.empty() ? "" : " ").append(start, static_cast<std::size_t>(p - start));
      }
      Name(ObjBlock::Statement::Kind::kGroup, joined);
    } else if (keyword == "usemtl") {
      Name(ObjBlock::Statement::Kind::kUseMaterial, Rest(p, end));
    } else if (keyword == "mtllib") {
      Name(ObjBlock::Statement::Kind::kMaterialLibrary, Rest(p, end));
    } else if (keyword == "l") {
      ++block_.lines;
    } else if (keyword == "p") {
      ++block_.points;
    } else if (keyword == "s" || keyword == "mg" || keyword == "lod" || keyword == "shadow_obj" ||
               keyword == "trace_obj" || keyword == "usemap" || keyword == "maplib") {
      // Smoothing groups and display settings: nothing the scene takes.
    } else {
      ++block_.skipped[std::string(keyword)];
    }
  }

 private:
  void Name(ObjBlock::Statement::Kind kind, std::string_view name) {
    block_.statements.push_back(
        {kind, static_cast<std::uint32_t>(block_.text.size()), static_cast<std::uint32_t>(name.size())});
    block_.text += name;
  }

  void Face(const char* p, const char* end) {
    const std::size_t first = block_.corners.size();
    for (;;) {
      p = SkipBlanks(p, end);
      if (p == end)
        break;
      ObjCorner corner;
      corner.vertex = ReadIndex(p, end, counts_.vertices);
      if (p < end && *p == '/') {
        ++p;
        if (p < end && *p != '/')
          corner.uv = ReadIndex(p, end, counts_.uvs);
        if (p < end && *p == '/') {
          ++p;
          corner.normal = ReadIndex(p, end, counts_.normals);
        }
      }
      if (p < end && !IsBlank(*p)) {
        // Something that is no index: the corner names nothing.
        corner.vertex = ObjCorner::kInvalid;
        while (p < end && !IsBlank(*p))
          ++p;
      }
      block_.corners.push_back(corner);
    }
    ++block_.faces;
    block_.statements.push_back({ObjBlock::Statement::Kind::kFace, static_cast<std::uint32_t>(first),
                                 static_cast<std::uint32_t>(block_.corners.size() - first)});
  }

  ObjAttributeCounts counts_;
  ObjBlock& block_;
};

}  // namespace

ObjAttributeCounts CountAttributes(std::string_view lines) {
  ObjAttributeCounts counts;
  ForEachLine(lines, [&](const char* p, const char* end) {
    if (p == end || *p != 'v')
      return;
    const std::string_view keyword = Keyword(p, end);
    counts.vertices += keyword == "v" ? 1 : 0;
    counts.uvs += keyword == "vt" ? 1 : 0;
    counts.normals += keyword == "vn" ? 1 : 0;
  });
  return counts;
}

void ParseObjBlock(std::string_view lines, const ObjAttributeCounts& before, ObjBlock& block) {
  // Cleared, not replaced: a block read into again keeps its memory.
  block.positions.clear();
  block.uvs.clear();
  block.normals.clear();
  block.corners.clear();
  block.statements.clear();
  block.text.clear();
  block.lines = block.points = block.unreadableNumbers = block.colouredVertices = 0;
  block.skipped.clear();
  block.faces = 0;
  BlockParser parser(before, block);
  ForEachLine(lines, [&](const char* p, const char* end) { parser.Line(p, end); });
}

}  // namespace hostsim
