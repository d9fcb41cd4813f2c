// The statements of OBJ text, one line at a time: what each line says, with its numbers read and
// its indices made absolute. What they mean for the scene is the caller's (ObjStatements).
#ifndef HOSTSIM_OBJPARSER_H
#define HOSTSIM_OBJPARSER_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hostsim {

// One corner of a face: indices from 0 into the vertices, texture coordinates and normals read
// so far; kNone where the corner gives none, kInvalid where it names one that does not exist.
struct ObjCorner {
  static constexpr std::int64_t kNone = -1;
  static constexpr std::int64_t kInvalid = -2;
  std::int64_t vertex = kNone, uv = kNone, normal = kNone;
};

class ObjStatements {
 public:
  virtual ~ObjStatements() = default;
  virtual void Vertex(float x, float y, float z) = 0;
  virtual void TextureCoordinate(float u, float v) = 0;
  virtual void Normal(float x, float y, float z) = 0;
  virtual void Face(const ObjCorner* corners, std::size_t count) = 0;
  // `o` and `g`: the name is the rest of the line (a group's several names joined by a space).
  virtual void Group(std::string_view name) = 0;
  // `usemtl`: the whole rest of the line, spaces included.
  virtual void UseMaterial(std::string_view name) = 0;
  // `mtllib`: the rest of the line, one or more file names.
  virtual void MaterialLibrary(std::string_view files) = 0;
  virtual void Line() = 0;   // `l`
  virtual void Point() = 0;  // `p`
  // A statement hostsim does not read (curves, surfaces, ...) or a number it could not read.
  virtual void Skipped(std::string_view keyword) = 0;
};

// Reads OBJ lines in blocks. Indices count from the start of the file, so one parser reads all
// the blocks of one file, in order.
class ObjParser {
 public:
  explicit ObjParser(ObjStatements& statements) : statements_(statements) {}
  // `block` holds whole lines (the last one may lack its line end).
  void Parse(std::string_view block);

 private:
  void ParseLine(const char* p, const char* end);
  void ParseFace(const char* p, const char* end);

  ObjStatements& statements_;
  std::int64_t vertices_ = 0, uvs_ = 0, normals_ = 0;
  std::vector<ObjCorner> corners_;
};

}  // namespace hostsim

#endif  // HOSTSIM_OBJPARSER_H
