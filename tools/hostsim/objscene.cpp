/*
 * Reads an OBJ file into a scene, using threads for the counting, parsing and building.
 * ReadObjScene fills a window of text blocks, counts their attributes, parses them with the
 * resulting start counts, and hands the window to one building thread while the other window is
 * filled. That thread feeds ObjSceneBuilder::Add in file order, which matters because shapes, the
 * current material and the vertex lists carry over from block to block. Finish may run only after
 * the last block is built, since it turns the material indices held in the faces into scene ids
 * and reports what was left out.
 */
#include "objscene.h"

#include "hosttext.h"
#include "objmaterials.h"
#include "objparser.h"
#include "objtext.h"
#include "polygon.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// Held by faces that come before any `usemtl`; Finish replaces it with the default material's id.
constexpr std::uint32_t kNoMaterial = 0xFFFFFFFF;
// Upper limit for the blocks in a window, and so for the threads that count or parse them.
constexpr std::size_t kMaxThreads = 8;

// Runs task(0) to task(count - 1), each on a thread of its own but the last, which runs here.
template <typename Task>
void SideBySide(std::size_t count, Task&& task) {
  std::vector<std::thread> threads;
  // `i` is copied because the loop goes on changing it. `task` can be shared by reference because
  // the threads are joined before this function returns. With a count of 4, three threads start
  // and task(3) runs here.
  for (std::size_t i = 0; i + 1 < count; ++i)
    threads.emplace_back([&task, i]() { task(i); });
  if (count > 0)
    task(count - 1);
  for (std::thread& thread : threads)
    thread.join();
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The receiver draws a triangle only when its corners span some area: the same test here keeps
// the triangles hostsim sends equal to those the receiver keeps.
bool HasArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  // Widened to double before subtracting: the result multiplies four edge lengths together, which
  // could overflow or vanish in float.
  const double e[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
  const double f[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
  const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  // |n| > 1e-30 and finite, without the root.
  const double squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // The bound is 1e-30 squared. A NaN fails the first comparison and infinity the second, so
  // triangles with unusable coordinates are refused as well.
  return squared > 1e-60 && squared <= std::numeric_limits<double>::max();
}

// Builds the scene's objects from the statements of one OBJ file, block after block.
class ObjSceneBuilder {
 public:
  ObjSceneBuilder(const ObjReadOptions& options, MaterialLibraries& libraries,
                  std::vector<std::string>& warnings)
      : zUp_(options.zUp), backMaterials_(!options.singleSided), libraries_(libraries), warnings_(warnings) {}

  // Room for what the whole file is expected to hold, so that its lists are not copied as they
  // grow. The first shape gets room for all faces: a shape that needs less gives it back.
  void Expect(std::size_t vertices, std::size_t uvs, std::size_t normals, std::size_t faces) {
    // Has to run while no block is being added, because it reallocates the lists that Add writes
    // to.
    positions_.reserve(vertices);
    uvs_.reserve(uvs);
    normals_.reserve(normals);
    mesh_.vertices.reserve(vertices);
    // The mesh's normals run parallel to its vertices, and its texture faces to its faces, so they
    // are sized by those counts and not by the number of `vn` or `vt`.
    mesh_.normals.reserve(normals != 0 ? vertices : 0);
    meshVertexSource_.reserve(vertices);
    cornerSlots_.reserve(vertices);
    mesh_.faces.reserve(faces);
    mesh_.uvFaces.reserve(uvs != 0 ? faces : 0);
  }
  void Add(const ObjBlock& block);

  // Ends the last shape, names each face's material and says what was left out. Moves the
  // objects and materials into `scene`.
  void Finish(Scene& scene);

 private:
  // A file vertex's first mesh vertex in the current shape; its others (with other normals) are
  // in extraCorners_.
  struct CornerSlot {
    // The slot counts as filled only while this equals shapeStamp_. Stamps start at 1, so a new
    // slot with 0 is empty.
    std::uint32_t shape = 0;
    std::int32_t normal = -1;
    std::uint32_t meshVertex = 0;
  };

  void Face(const ObjCorner* corners, std::size_t count);
  void UseMaterial(std::string_view name);
  // With y up, (1, 2, 3) becomes (1, -3, 2). This is a quarter turn about the x axis and no
  // mirroring, so faces keep their winding and the same mapping serves normals.
  Vector3 HostAxes(float x, float y, float z) const { return zUp_ ? Vector3{x, y, z} : Vector3{x, -z, y}; }
  std::uint32_t MeshVertex(std::int64_t vertex, std::int64_t normal);
  void FinishShape();
  // For a shape some of whose corners have no normal: one mesh vertex per file vertex, no normals.
  void DropNormals();

  bool zUp_;
  bool backMaterials_;
  MaterialLibraries& libraries_;
  std::vector<std::string>& warnings_;

  // Indexed by the file-wide vertex number, from 0; it grows through the whole file because a face
  // may name a vertex from a much earlier block.
  std::vector<Vector3> positions_;  // in the host's axes
  std::vector<std::array<float, 2>> uvs_;
  std::vector<Vector3> normals_;  // in the host's axes

  // The shape being read.
  std::string shapeName_;
  Mesh mesh_;
  std::vector<std::uint32_t> meshVertexSource_;  // the file vertex of each mesh vertex
  // Cleared by the first corner without a usable normal; FinishShape then drops the normals of the
  // whole shape.
  bool allNormals_ = true;
  bool anyUv_ = false;
  // Raising this empties every corner slot at once, without a pass over a list as long as the
  // file's vertices.
  std::uint32_t shapeStamp_ = 1;
  std::vector<CornerSlot> cornerSlots_;  // by file vertex
  // Mesh vertices for a file vertex used with a second or further normal, by vertex and normal.
  // Its keys hold no stamp, so it must be cleared for each shape.
  std::unordered_map<std::uint64_t, std::uint32_t> extraCorners_;

  // Materials by the names `usemtl` gives; faces hold an index into usedMaterials_ until Finish.
  std::vector<std::string> usedMaterials_;
  std::unordered_map<std::string, std::uint32_t> usedMaterialIndex_;
  // Stays in force across `o` and `g`, until the next `usemtl`.
  std::uint32_t currentMaterial_ = kNoMaterial;

  std::vector<Object> objects_;
  // How many shapes had each name so far, to keep object keys distinct.
  std::map<std::string, int> seenNames_;
  // Scratch lists for one face, kept as members so that their memory is used again.
  std::vector<Vector3> polygon_;
  std::vector<Triangle> triangles_;
  std::size_t lines_ = 0, points_ = 0, unreadableNumbers_ = 0, colouredVertices_ = 0;
  std::size_t shortFaces_ = 0, badFaces_ = 0, flatTriangles_ = 0, crossingPolygons_ = 0;
  std::map<std::string, std::size_t> skippedStatements_;
};

// Attributes go in before the statements, since the faces of this block may name them. Taking
// later ones early does no harm: the parser has already marked any index that points past its face
// as invalid.
void ObjSceneBuilder::Add(const ObjBlock& block) {
  for (const Vector3& p : block.positions)
    positions_.push_back(HostAxes(p[0], p[1], p[2]));
  uvs_.insert(uvs_.end(), block.uvs.begin(), block.uvs.end());
  for (const Vector3& n : block.normals)
    normals_.push_back(HostAxes(n[0], n[1], n[2]));
  // Old slots keep their contents, because a shape may go on from the block before.
  cornerSlots_.resize(positions_.size());
  for (const ObjBlock::Statement& statement : block.statements) {
    switch (statement.kind) {
      case ObjBlock::Statement::Kind::kFace:
        Face(block.corners.data() + statement.first, statement.count);
        break;
      case ObjBlock::Statement::Kind::kGroup:
        // The faces gathered so far belong to the old name, so the shape is closed before the name
        // changes.
        FinishShape();
        shapeName_ = NameToUtf8(block.Text(statement));
        break;
      case ObjBlock::Statement::Kind::kUseMaterial:
        // A material change does not end the shape; one mesh can hold faces of several materials.
        UseMaterial(block.Text(statement));
        break;
      case ObjBlock::Statement::Kind::kMaterialLibrary:
        libraries_.Read(block.Text(statement), warnings_);
        break;
    }
  }
  lines_ += block.lines;
  points_ += block.points;
  unreadableNumbers_ += block.unreadableNumbers;
  colouredVertices_ += block.colouredVertices;
  for (const auto& [keyword, count] : block.skipped)
    skippedStatements_[keyword] += count;
}

void ObjSceneBuilder::Face(const ObjCorner* corners, std::size_t count) {
  if (count < 3) {
    ++shortFaces_;
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    // Catches both kNone and kInvalid. One such corner drops the whole face, whereas a bad texture
    // coordinate or normal index does not.
    if (corners[k].vertex < 0) {
      ++badFaces_;
      return;
    }
  }
  triangles_.clear();
  if (count == 3) {
    triangles_.push_back({0, 1, 2});
  } else {
    polygon_.clear();
    for (std::size_t k = 0; k < count; ++k)
      polygon_.push_back(positions_[static_cast<std::size_t>(corners[k].vertex)]);
    // The triangles are used even when this returns false; the polygon is then only counted for a
    // warning.
    if (!TriangulatePolygon(polygon_.data(), count, triangles_))
      ++crossingPolygons_;
  }
  for (const Triangle& triangle : triangles_) {
    // A triangle's numbers are positions within this face's corner list, not file indices.
    const ObjCorner& a = corners[triangle[0]];
    const ObjCorner& b = corners[triangle[1]];
    const ObjCorner& c = corners[triangle[2]];
    // Tested before MeshVertex is called, so that a dropped triangle adds no vertices to the mesh.
    if (!HasArea(positions_[static_cast<std::size_t>(a.vertex)],
                 positions_[static_cast<std::size_t>(b.vertex)],
                 positions_[static_cast<std::size_t>(c.vertex)])) {
      ++flatTriangles_;
      continue;
    }
    Mesh::Face face;
    face.v0 = MeshVertex(a.vertex, a.normal);
    face.v1 = MeshVertex(b.vertex, b.normal);
    face.v2 = MeshVertex(c.vertex, c.normal);
    face.materialId = currentMaterial_;
    mesh_.faces.push_back(face);
    // Corners without texture coordinates get (0, 0). An entry is added for each face regardless,
    // to keep uvFaces in step with faces; FinishShape clears the list if no corner had any.
    float uv[6] = {0, 0, 0, 0, 0, 0};
    const ObjCorner* triangleCorners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
      const std::int64_t index = triangleCorners[k]->uv;
      if (index >= 0) {
        anyUv_ = true;
        uv[2 * k] = uvs_[static_cast<std::size_t>(index)][0];
        uv[2 * k + 1] = uvs_[static_cast<std::size_t>(index)][1];
      }
    }
    mesh_.uvFaces.push_back({uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]});
  }
}

// Finds or makes the mesh vertex for a pair of file vertex and normal. The slot answers for the
// first normal a vertex is used with in the shape, which avoids a hash lookup; extraCorners_ holds
// the others.
inline std::uint32_t ObjSceneBuilder::MeshVertex(std::int64_t vertex, std::int64_t normal) {
  // kNone and kInvalid both become -1, so such corners share one mesh vertex.
  if (normal < 0) {
    allNormals_ = false;
    normal = -1;
  }
  const auto newVertex = [&]() {
    const auto index = static_cast<std::uint32_t>(mesh_.vertices.size());
    mesh_.vertices.push_back(positions_[static_cast<std::size_t>(vertex)]);
    // The zero normal only holds the place, keeping both lists equally long; DropNormals removes
    // it with the rest.
    mesh_.normals.push_back(normal >= 0 ? normals_[static_cast<std::size_t>(normal)] : Vector3{0, 0, 0});
    meshVertexSource_.push_back(static_cast<std::uint32_t>(vertex));
    return index;
  };
  CornerSlot& slot = cornerSlots_[static_cast<std::size_t>(vertex)];
  if (slot.shape != shapeStamp_) {
    slot.shape = shapeStamp_;
    slot.normal = static_cast<std::int32_t>(normal);
    slot.meshVertex = newVertex();
    return slot.meshVertex;
  }
  if (slot.normal == normal)
    return slot.meshVertex;
  // The vertex fills the upper 32 bits, the normal plus one the lower, so that no normal (-1)
  // becomes 0. Take vertex 5 used with normal 2 and then 3: the slot keeps normal 2, and normal 3
  // goes under 5 << 32 | 4.
  const std::uint64_t key = static_cast<std::uint64_t>(vertex) << 32 | static_cast<std::uint32_t>(normal + 1);
  const auto found = extraCorners_.find(key);
  if (found != extraCorners_.end())
    return found->second;
  const std::uint32_t index = newVertex();
  extraCorners_.emplace(key, index);
  return index;
}

void ObjSceneBuilder::DropNormals() {
  // A new stamp makes the slots read as empty, so they can serve here as the table from file
  // vertex to new mesh vertex.
  ++shapeStamp_;
  std::vector<Vector3> vertices;
  std::vector<std::uint32_t> remap(mesh_.vertices.size());
  for (std::size_t i = 0; i < mesh_.vertices.size(); ++i) {
    // Mesh vertices that came from one file vertex fall together: sources 7, 7, 9 give the remap
    // 0, 0, 1 and leave two vertices.
    CornerSlot& slot = cornerSlots_[meshVertexSource_[i]];
    if (slot.shape != shapeStamp_) {
      slot.shape = shapeStamp_;
      slot.meshVertex = static_cast<std::uint32_t>(vertices.size());
      vertices.push_back(mesh_.vertices[i]);
    }
    remap[i] = slot.meshVertex;
  }
  for (Mesh::Face& face : mesh_.faces) {
    face.v0 = remap[face.v0];
    face.v1 = remap[face.v1];
    face.v2 = remap[face.v2];
  }
  mesh_.vertices = std::move(vertices);
  mesh_.normals.clear();
}

void ObjSceneBuilder::FinishShape() {
  // A shape without faces makes no object, so an `o` followed directly by a `g` leaves no empty
  // one behind.
  if (!mesh_.faces.empty()) {
    if (!allNormals_)
      DropNormals();
    if (!anyUv_)
      mesh_.uvFaces.clear();
    // What the first shape was given ahead and did not use.
    if (mesh_.faces.capacity() > 2 * mesh_.faces.size() + 1024) {
      // The margin in the test lets ordinary growth pass: a shape of 100 faces is trimmed only if
      // it had room for more than 1224.
      mesh_.vertices.shrink_to_fit();
      mesh_.normals.shrink_to_fit();
      mesh_.faces.shrink_to_fit();
      mesh_.uvFaces.shrink_to_fit();
    }
    Object object;
    object.name = shapeName_.empty() ? "Object " + std::to_string(objects_.size() + 1) : shapeName_;
    // The count before this shape: the first "Wheel" gets the key "shape:Wheel", the second
    // "shape:Wheel#1".
    const int occurrence = seenNames_[object.name]++;
    object.key =
        "shape:" + object.name + (occurrence == 0 ? std::string() : "#" + std::to_string(occurrence));
    object.layer = 0;
    object.backMaterials = backMaterials_;
    object.meshes.push_back(std::move(mesh_));
    objects_.push_back(std::move(object));
  }
  // The old mesh may have been moved from, so the next shape starts with a fresh one.
  mesh_ = Mesh();
  meshVertexSource_.clear();
  allNormals_ = true;
  anyUv_ = false;
  ++shapeStamp_;
  extraCorners_.clear();
}

void ObjSceneBuilder::UseMaterial(std::string_view name) {
  std::string utf8 = NameToUtf8(name);
  const auto found = usedMaterialIndex_.find(utf8);
  if (found != usedMaterialIndex_.end()) {
    currentMaterial_ = found->second;
    return;
  }
  // An index into usedMaterials_, not a scene id: ids are settled only in Finish, since a `mtllib`
  // further down can still define the name.
  currentMaterial_ = static_cast<std::uint32_t>(usedMaterials_.size());
  usedMaterialIndex_.emplace(utf8, currentMaterial_);
  usedMaterials_.push_back(std::move(utf8));
}

void ObjSceneBuilder::Finish(Scene& scene) {
  // No group statement follows the last shape, so it is closed here.
  FinishShape();
  scene.materials = libraries_.Materials(warnings_);
  std::map<std::string, std::uint32_t> idByName;
  for (const Material& material : scene.materials)
    idByName.emplace(material.name, material.id);
  // Materials numbers its results from 0 without gaps, so their count is the next free id, and the
  // default material, if added, lands at that position.
  const auto defaultId = static_cast<std::uint32_t>(scene.materials.size());
  const std::string files = libraries_.FilesRead();
  // Names that are not found keep the default id. The warning comes once per name, however many
  // faces use it.
  std::vector<std::uint32_t> idOfUsed(usedMaterials_.size(), defaultId);
  for (std::size_t i = 0; i < usedMaterials_.size(); ++i) {
    const auto found = idByName.find(usedMaterials_[i]);
    if (found != idByName.end()) {
      idOfUsed[i] = found->second;
    } else {
      warnings_.push_back(
          "material \"" + usedMaterials_[i] + "\" is not defined " +
          (files.empty() ? std::string("(the file names no material file with mtllib)") : "in " + files) +
          "; its faces get the grey \"Default\" material");
    }
  }
  bool usesDefault = false;
  for (Object& object : objects_) {
    for (Mesh& mesh : object.meshes) {
      for (Mesh::Face& face : mesh.faces) {
        // kNoMaterial must be sorted out first, as it is no index into idOfUsed.
        face.materialId = face.materialId == kNoMaterial ? defaultId : idOfUsed[face.materialId];
        usesDefault = usesDefault || face.materialId == defaultId;
      }
    }
  }
  if (usesDefault) {
    Material material;
    material.key = "default";
    material.name = "Default";
    material.id = defaultId;
    scene.materials.push_back(material);
  }
  scene.objects = std::move(objects_);

  if (lines_ != 0 || points_ != 0) {
    warnings_.push_back(Count(lines_, "line", "lines") + " and " + Count(points_, "point", "points") +
                        " left out (only faces become geometry)");
  }
  if (colouredVertices_ != 0)
    warnings_.push_back("vertex colours left out: the host's meshes carry none");
  if (flatTriangles_ != 0)
    warnings_.push_back(Count(flatTriangles_, "triangle", "triangles") + " without area left out");
  if (shortFaces_ != 0)
    warnings_.push_back(Count(shortFaces_, "face", "faces") + " of fewer than three corners left out");
  if (badFaces_ != 0) {
    warnings_.push_back(Count(badFaces_, "face", "faces") +
                        " left out: a corner names no vertex defined before it");
  }
  if (crossingPolygons_ != 0) {
    warnings_.push_back(Count(crossingPolygons_, "polygon", "polygons") +
                        " cross themselves: their triangles may cover more or less than they do");
  }
  if (unreadableNumbers_ != 0) {
    warnings_.push_back(Count(unreadableNumbers_, "vertex statement", "vertex statements") +
                        " with a number that could not be read (taken as 0)");
  }
  for (const auto& [keyword, count] : skippedStatements_) {
    warnings_.push_back(Count(count, "statement", "statements") + " \"" + NameToUtf8(keyword) +
                        "\" left out (hostsim does not read them)");
  }
}

}  // namespace

// Returns false with `error` set when the file cannot be opened or read, or yields no triangles.
// In the last case Finish has already run, so `warnings` may tell why nothing was left.
bool ReadObjScene(const fs::path& file, const ObjReadOptions& options, Scene& scene,
                  std::vector<std::string>& warnings, std::string& error) {
  scene = Scene();
  TextFileReader reader;
  std::string problem;
  if (!reader.Open(file, problem)) {
    // "cannot open: no such file" becomes "cannot open FILE: no such file".
    const std::string open = "cannot open";
    error = problem.rfind(open, 0) == 0 ? open + " " + PathToUtf8(file) + problem.substr(open.size())
                                        : PathToUtf8(file) + ": " + problem;
    return false;
  }
  // Made absolute first, because a bare name such as "car.obj" has no parent path.
  MaterialLibraries libraries(fs::absolute(file).parent_path());
  ObjSceneBuilder builder(options, libraries, warnings);
  // A few blocks at a time: their attributes are counted side by side, so that each block knows
  // the indices before it; then they are parsed side by side; then built into the scene in order,
  // on a thread of its own while the next blocks are read and parsed.
  const std::size_t width = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  struct Window {
    std::vector<std::string> texts;
    std::vector<ObjAttributeCounts> counts, before;
    std::vector<ObjBlock> blocks;
    std::size_t size = 0;
  };
  // One window is built while the other is read and parsed; `w ^= 1` swaps them.
  Window windows[2];
  for (Window& window : windows) {
    window.texts.resize(width);
    window.counts.resize(width);
    window.before.resize(width);
    window.blocks.resize(width);
  }
  std::thread building;
  ObjAttributeCounts total;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // A size of 0 fails the test below, so that no room is reserved.
  const double fileSize = ec ? 0.0 : static_cast<double>(size);  // 0: no regular file, no guess
  double textSize = 0;
  bool first = true;
  for (int w = 0;; w ^= 1) {
    Window& window = windows[w];
    std::size_t& n = window.size;
    n = 0;
    while (n < width && reader.Next(window.texts[n]))
      textSize += static_cast<double>(window.texts[n++].size());
    // A window that is not full means the text has ended. If it ends exactly with a full window,
    // one more round with n = 0 closes the loop.
    const bool more = n == width;
    SideBySide(n, [&](std::size_t i) { window.counts[i] = CountAttributes(window.texts[i]); });
    std::size_t faces = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // A running sum: blocks with 100, 50 and 70 vertices start at 0, 100 and 150, and the next
      // window starts at 220.
      window.before[i] = total;
      total.vertices += window.counts[i].vertices;
      total.uvs += window.counts[i].uvs;
      total.normals += window.counts[i].normals;
    }
    SideBySide(n, [&](std::size_t i) { ParseObjBlock(window.texts[i], window.before[i], window.blocks[i]); });
    for (std::size_t i = 0; i < n; ++i)
      faces += window.blocks[i].faces;
    // Waits for the previous window. This keeps the blocks in order, leaves the builder to one
    // thread at a time, and frees the other window for the next round.
    if (building.joinable())
      building.join();
    if (first && more && textSize > 0 && fileSize > textSize) {
      // A guess from the first blocks, as if the rest were like them. Files that give their
      // vertices first get too much room for vertices, which costs address space only: pages are
      // touched when they are written.
      const double scale = 1.05 * fileSize / textSize;
      // If the first window held a tenth of the file, the scale is 10.5 and 2000 vertices counted
      // there reserve room for 21000.
      const auto times = [scale](std::int64_t count) {
        return static_cast<std::size_t>(static_cast<double>(count) * scale);
      };
      builder.Expect(times(total.vertices), times(total.uvs), times(total.normals),
                     times(static_cast<std::int64_t>(faces)));
    }
    first = false;
    building = std::thread([&builder, &window]() {
      for (std::size_t i = 0; i < window.size; ++i)
        builder.Add(window.blocks[i]);
    });
    if (!more)
      break;
  }
  // The loop starts a thread before it can break, so there is one to join. It must end before any
  // return, since destroying a joinable thread terminates the program.
  building.join();
  if (reader.Failed()) {
    error = "cannot read " + PathToUtf8(file);
    return false;
  }
  builder.Finish(scene);

  scene.title = PathToUtf8(file.filename());
  scene.documentPath = HostPath(file);
  scene.documentKey = "obj:" + scene.documentPath;
  // The single layer at index 0, which FinishShape gives to its objects.
  Layer layer;
  layer.key = "file";
  layer.name = PathToUtf8(file.filename());
  scene.layers.push_back(layer);
  if (scene.objects.empty()) {
    error = PathToUtf8(file) + " has no triangles";
    return false;
  }
  return true;
}

}  // namespace hostsim
