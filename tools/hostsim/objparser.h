// The statements of OBJ text: what each line (or lines continued with a backslash) says, with its numbers
// read and its indices made absolute, for blocks of whole lines. Blocks of one file can be read side by side
// once the attributes before each are counted; what the statements mean is ObjSceneBuilder's.
#ifndef HOSTSIM_OBJPARSER_H
#define HOSTSIM_OBJPARSER_H

#include "hostscene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

// One corner of a face: indices from 0 into the file's vertices, texture coordinates and normals;
// kNone where the corner gives none, kInvalid where it names one not defined before it.
struct ObjCorner {
  static constexpr std::int64_t kNone = -1;
  static constexpr std::int64_t kInvalid = -2;
  std::int64_t vertex = kNone, uv = kNone, normal = kNone;
};

// How many `v`, `vt` and `vn` statements came before.
struct ObjAttributeCounts {
  std::int64_t vertices = 0, uvs = 0, normals = 0;
};

// The statements of one block of lines, in order. The attributes are kept apart: the faces of a
// block name only attributes defined before them, so they may be taken first.
struct ObjBlock {
  struct Statement {
    enum class Kind : std::uint8_t { kFace, kGroup, kUseMaterial, kMaterialLibrary };
    Kind kind;
    // kFace: corners [first, first + count); the others: the name, text [first, first + count).
    std::uint32_t first, count;
  };
  std::vector<Vector3> positions;  // as the file gives them
  std::vector<std::array<float, 2>> uvs;
  std::vector<Vector3> normals;
  std::vector<ObjCorner> corners;
  std::vector<Statement> statements;
  // `o` and `g` give the rest of the line (a group's several names joined by a space); `usemtl`
  // the whole rest, spaces included; `mtllib` the rest, one or more file names.
  std::string text;
  std::size_t faces = 0;
  std::size_t lines = 0, points = 0;           // `l` and `p`, which hostsim leaves out
  std::size_t unreadableNumbers = 0;           // `v`, `vt`, `vn` with a number that could not be read
  std::size_t colouredVertices = 0;            // `v` with a colour, which the host's meshes cannot carry
  std::map<std::string, std::size_t> skipped;  // statements hostsim does not read, by keyword

  std::string_view Text(const Statement& statement) const {
    return std::string_view(text).substr(statement.first, statement.count);
  }
};

// Counts the attributes of `lines` (whole lines; the last may lack its line end).
ObjAttributeCounts CountAttributes(std::string_view lines);

// Reads `lines` into `block`, `before` being the attributes of the file before them.
void ParseObjBlock(std::string_view lines, const ObjAttributeCounts& before, ObjBlock& block);

}  // namespace hostsim

#endif  // HOSTSIM_OBJPARSER_H
