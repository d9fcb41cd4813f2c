#include "objparser.h"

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

}  // namespace

void ObjParser::Parse(std::string_view block) {
  const char* p = block.data();
  const char* const end = p + block.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lineEnd == nullptr)
      lineEnd = end;
    ParseLine(SkipBlanks(p, lineEnd), lineEnd);
    p = lineEnd + 1;
  }
}

void ObjParser::ParseLine(const char* p, const char* end) {
  if (p == end || *p == '#')
    return;
  const char* word = p;
  while (p < end && !IsBlank(*p))
    ++p;
  const std::string_view keyword(word, static_cast<std::size_t>(p - word));
  if (keyword == "v") {
    float xyz[3] = {0, 0, 0};
    const bool read = ReadFloat(p, end, xyz[0]) && ReadFloat(p, end, xyz[1]) && ReadFloat(p, end, xyz[2]);
    // The vertex counts even when unreadable, so that the indices of the file stay right.
    ++vertices_;
    statements_.Vertex(xyz[0], xyz[1], xyz[2]);
    if (!read)
      statements_.Skipped("v");
  } else if (keyword == "vt") {
    float uv[2] = {0, 0};
    const bool read = ReadFloat(p, end, uv[0]) && ReadFloat(p, end, uv[1]);
    ++uvs_;
    statements_.TextureCoordinate(uv[0], uv[1]);
    if (!read)
      statements_.Skipped("vt");
  } else if (keyword == "vn") {
    float xyz[3] = {0, 0, 0};
    const bool read = ReadFloat(p, end, xyz[0]) && ReadFloat(p, end, xyz[1]) && ReadFloat(p, end, xyz[2]);
    ++normals_;
    statements_.Normal(xyz[0], xyz[1], xyz[2]);
    if (!read)
      statements_.Skipped("vn");
  } else if (keyword == "f") {
    ParseFace(p, end);
  } else if (keyword == "o") {
    statements_.Group(Rest(p, end));
  } else if (keyword == "g") {
    // Several group names stand for one group here, named by all of them.
    std::string joined;
    for (p = SkipBlanks(p, end); p < end; p = SkipBlanks(p, end)) {
      const char* start = p;
      while (p < end && !IsBlank(*p))
        ++p;
      joined.append(joined.empty() ? "" : " ").append(start, static_cast<std::size_t>(p - start));
    }
    statements_.Group(joined);
  } else if (keyword == "usemtl") {
    statements_.UseMaterial(Rest(p, end));
  } else if (keyword == "mtllib") {
    statements_.MaterialLibrary(Rest(p, end));
  } else if (keyword == "l") {
    statements_.Line();
  } else if (keyword == "p") {
    statements_.Point();
  } else if (keyword == "s" || keyword == "mg" || keyword == "lod" || keyword == "shadow_obj" ||
             keyword == "trace_obj" || keyword == "usemap" || keyword == "maplib") {
    // Smoothing groups and display settings: nothing the scene takes.
  } else {
    statements_.Skipped(keyword);
  }
}

void ObjParser::ParseFace(const char* p, const char* end) {
  corners_.clear();
  for (;;) {
    p = SkipBlanks(p, end);
    if (p == end)
      break;
    ObjCorner corner;
    corner.vertex = ReadIndex(p, end, vertices_);
    if (p < end && *p == '/') {
      ++p;
      if (p < end && *p != '/')
        corner.uv = ReadIndex(p, end, uvs_);
      if (p < end && *p == '/') {
        ++p;
        corner.normal = ReadIndex(p, end, normals_);
      }
    }
    if (p < end && !IsBlank(*p)) {
      // Something that is no index: the face is unreadable from here on.
      corner.vertex = ObjCorner::kInvalid;
      while (p < end && !IsBlank(*p))
        ++p;
    }
    corners_.push_back(corner);
  }
  statements_.Face(corners_.data(), corners_.size());
}

}  // namespace hostsim
