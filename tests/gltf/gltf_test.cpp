// The receiver's glTF output: a small layered cube written by hand into a StoredDocument, its
// structure read back, and every file checked by the Khronos glTF validator.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "gltfexport.h"
#include "store.h"
#include "support/sandboxfolder.h"
#include "texturetransform.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using receiver::ObjectKind;
using receiver::StoredDocument;
using receiver::StoredMaterial;
using receiver::StoredNode;

// Writes small documents built in memory as glTF through receiver::WriteGltf and checks what comes
// back: the JSON, the numbers in its buffers, the copied images and the notes on what was left
// out. Most tests start from LayeredCube and then spoil, extend or move it inside the fixture's
// own sandbox folder. Elements decodes accessors, and Validate runs the external validator through
// node; where that is not installed, the tests still make their own checks first. The tests of
// reuse and patches write one document repeatedly, since it carries the earlier text from one
// write to the next.
constexpr double kPi = 3.14159265358979323846;
// Node ids are the keys of document.nodes. A parentId of 0 puts a node at the root, so no node
// here takes 0 as its id.
constexpr std::uint64_t kLayerId = 0x10;
constexpr std::uint64_t kCubeId = 0x11;
constexpr std::uint64_t kInstanceAId = 0x12;
constexpr std::uint64_t kInstanceBId = 0x13;
constexpr std::uint64_t kCameraId = 0x14;
// The key of a stored material is not the number its faces use: red is stored under 0x20 while
// faces refer to it as 1. Keeping the two ranges apart makes a mix-up of them show in the tests.
constexpr std::uint64_t kRedId = 0x20;
constexpr std::uint64_t kCheckerId = 0x21;
constexpr std::uint32_t kRedMaterial = 1;
constexpr std::uint32_t kCheckerMaterial = 2;
// Red 0xFF, green 0x80, blue 0x40, alpha 0xFF: red in the low byte.
constexpr std::uint32_t kRedDiffuse = 0xFF4080FFu;

// The offset sits in elements 12 to 14, and elements 0 to 2, 4 to 6 and 8 to 10 hold the images of
// the x, y and z axes. The other matrix helpers and the tests that edit single elements rely on
// this layout.
rzwire::Matrix Translation(float x, float y, float z) {
  rzwire::Matrix m = rzwire::IdentityMatrix();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// A quarter turn about Z, then the translation.
rzwire::Matrix TurnedAndMoved(float x, float y, float z) {
  rzwire::Matrix m = Translation(x, y, z);
  // The x axis goes to (0, 1, 0) and the y axis to (-1, 0, 0), a counter-clockwise turn seen from
  // above. As a quaternion its z and w are both the root of one half, which the hierarchy test
  // expects for "Cube B".
  m[0] = 0;
  m[1] = 1;
  m[4] = -1;
  m[5] = 0;
  return m;
}

// The unit cube, one side as two triangles each, every side with its own normal and the whole
// texture: 8 points, 12 faces, 24 distinct corners. The top wears the checker, the rest is red.
rzwire::Mesh UnitCube() {
  rzwire::Mesh mesh;
  // Points 0 to 3 go round the bottom and 4 to 7 lie straight above them, so point i + 4 is point
  // i raised by 1.
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  struct Side {
    std::uint32_t corner[4];  // counter-clockwise seen from outside
    rzwire::Vec3 normal;
    std::uint32_t material;
  };
  // The order of the sides fixes the face numbers that other tests use: side s gives faces 2s and
  // 2s + 1. So faces 0 and 1 are the bottom, 2 and 3 the top and 4 the first half of the front.
  const Side sides[] = {
      {{0, 3, 2, 1}, {0, 0, -1}, kRedMaterial},     // bottom
      {{4, 5, 6, 7}, {0, 0, 1}, kCheckerMaterial},  // top
      {{0, 1, 5, 4}, {0, -1, 0}, kRedMaterial},     // front
      {{1, 2, 6, 5}, {1, 0, 0}, kRedMaterial},      // right
      {{2, 3, 7, 6}, {0, 1, 0}, kRedMaterial},      // back
      {{3, 0, 4, 7}, {-1, 0, 0}, kRedMaterial},     // left
  };
  rzwire::UvwChannel uvw;
  // The same number as the channel of the checker's map in LayeredCube, which ties that texture to
  // these coordinates.
  uvw.mapChannel = 1;
  // Four points serve all six sides: corner k of every side takes point k, so each side shows the
  // whole image.
  uvw.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  rzwire::NormalChannel normals;
  for (std::uint32_t s = 0; s < 6; ++s) {
    const Side& side = sides[s];
    normals.vectors.push_back(side.normal);
    // Each side is cut along the diagonal from its corner 0 to its corner 2. The top {4, 5, 6, 7}
    // becomes the triangles 4, 5, 6 and 4, 6, 7, which keep the turning direction of the side.
    const std::uint32_t halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& half : halves) {
      rzwire::Face face;
      rzwire::ChannelFace uvFace;
      rzwire::ChannelFace normalFace;
      for (int k = 0; k < 3; ++k) {
        face.index[k] = side.corner[half[k]];
        uvFace.index[k] = half[k];
        // All three corners take the side's one normal. Corners are shared within a side but not
        // across an edge, which gives 6 x 4 = 24 distinct ones.
        normalFace.index[k] = s;
      }
      face.materialId = side.material;
      // The three lists grow in step: entry i of each channel describes the corners of mesh face
      // i. A face added to only one of them would shift the rest.
      mesh.faces.push_back(face);
      uvw.faces.push_back(uvFace);
      normals.faces.push_back(normalFace);
    }
  }
  mesh.uvwChannels.push_back(uvw);
  mesh.normalChannels.push_back(normals);
  return mesh;
}

// Fills in what the nodes of these tests have in common; mesh, camera and keys are left to the
// caller. Both parent fields get the same value, and any kind but kNone is marked as having
// geometry.
StoredNode Node(std::uint64_t id, std::uint64_t parent, const char* name, ObjectKind kind) {
  StoredNode node;
  node.id = id;
  node.parentId = parent;
  node.recordParentId = parent;
  node.name = name;
  node.kind = kind;
  node.hasGeometry = kind != ObjectKind::kNone;
  return node;
}

// Places the instance in the layer. Tests that want it elsewhere overwrite parentId afterwards,
// and keys[0].matrix is what they change to move it.
StoredNode Instance(std::uint64_t id, const char* name, std::uint64_t source, const rzwire::Matrix& matrix) {
  StoredNode node = Node(id, kLayerId, name, ObjectKind::kInstance);
  node.hasInstanceSource = true;
  node.instanceSourceId = source;
  node.keys.push_back({0, matrix});
  return node;
}

// The layer "Layer 01" holds the cube and two instances of it; the view's camera sits at the
// root. The checker material's image is textureFolder/checker.png.
StoredDocument LayeredCube(const fs::path& textureFolder) {
  StoredDocument document;
  document.documentId = 0x1234;
  document.exchanges = 1;
  // A Windows path on every platform: the root node of the glTF is to be named after its last
  // part, "layered cube.3dm", also where a backslash is no separator.
  document.fileName = "C:\\Models\\layered cube.3dm";
  document.nodes[kLayerId] = Node(kLayerId, 0, "Layer 01", ObjectKind::kGroup);
  StoredNode cube = Node(kCubeId, kLayerId, "Cube", ObjectKind::kMesh);
  // The cube gets a mesh but no key, so it has no placement of its own and its glTF node must
  // carry no translation.
  cube.mesh = UnitCube();
  document.nodes[kCubeId] = cube;
  document.nodes[kInstanceAId] = Instance(kInstanceAId, "Cube A", kCubeId, Translation(10, 0, 0));
  document.nodes[kInstanceBId] = Instance(kInstanceBId, "Cube B", kCubeId, TurnedAndMoved(0, 10, 2));
  StoredNode camera = Node(kCameraId, 0, "Perspective", ObjectKind::kCamera);
  camera.nodeType = 3;
  // In radians, as glTF wants it; the hierarchy test expects the same number back as yfov.
  camera.camera.fov = kPi / 2;
  camera.camera.nearClip = 100.0;
  camera.camera.farClip = 100000.0;
  camera.camera.focusDistance = 100000.0;
  camera.keys.push_back({0, Translation(0, -50, 5)});
  document.nodes[kCameraId] = camera;

  StoredMaterial red;
  red.id = kRedId;
  red.material.materialId = kRedMaterial;
  red.material.name = "Red";
  red.material.diffuse = kRedDiffuse;
  document.materials[kRedId] = red;
  StoredMaterial checker;
  checker.id = kCheckerId;
  checker.material.materialId = kCheckerMaterial;
  checker.material.name = "Checker";
  checker.material.diffuse = 0xFFFFFFFFu;
  checker.material.hasSubstitution = true;
  // This text has to come out unchanged in the material's extras.
  checker.material.substitution = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0},modulate_color";
  rzwire::MaterialMap map;
  // An absolute path. The texture folder decides what the writer makes of it: a glTF beside that
  // folder refers to the image where it is, one elsewhere gets a copy.
  map.path = (textureFolder / "checker.png").u8string();
  map.type = 1;
  map.channel = 1;
  checker.material.maps.push_back(map);
  document.materials[kCheckerId] = checker;
  return document;
}

// A 2x2 checker: black and white, or white and black.
std::vector<unsigned char> CheckerPixels(bool inverted = false) {
  const unsigned char dark = inverted ? 255 : 0;
  const unsigned char light = inverted ? 0 : 255;
  // Three bytes a pixel in two rows, dark then light and light then dark, 12 bytes in all.
  return {dark, dark, dark, light, light, light, light, light, light, dark, dark, dark};
}

// The assertion leaves only this helper: after a failed write the test is marked as failed, but
// the caller goes on. The last argument of the write is the length of a row, two pixels of three
// bytes.
void WritePng(const fs::path& file, bool inverted = false) {
  const std::vector<unsigned char> pixels = CheckerPixels(inverted);
  ASSERT_NE(stbi_write_png(file.u8string().c_str(), 2, 2, 3, pixels.data(), 2 * 3), 0) << file;
}

// Gives a texture in a format that glTF itself does not take, so that the writer has to convert
// it.
void WriteBmp(const fs::path& file) {
  const std::vector<unsigned char> pixels = CheckerPixels();
  ASSERT_NE(stbi_write_bmp(file.u8string().c_str(), 2, 2, 3, pixels.data()), 0) << file;
}

// Parsing with exceptions turned off gives a discarded value for a missing or malformed file.
// Callers must ask is_discarded() before they look inside.
json ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return json::parse(in, nullptr, false);
}

// Read as binary so that files can be compared byte for byte. A file that cannot be opened reads
// as the empty text.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the first match only, which matters where a repeated layer brings the same names twice.
// The pointer leads into the given JSON and holds as long as that lives unchanged.
const json* NodeNamed(const json& gltf, const std::string& name) {
  for (const json& node : gltf["nodes"]) {
    if (node.value("name", "") == name)
      return &node;
  }
  return nullptr;
}

std::string ReadText(const fs::path& file);

// The bytes of one of the glTF's buffers: a .bin file in the glTF's folder.
std::vector<unsigned char> BufferBytes(const json& gltf, const fs::path& folder, std::size_t buffer) {
  const std::string uri = gltf["buffers"][buffer]["uri"].get<std::string>();
  const std::string text = ReadText(folder / fs::u8path(uri));
  return std::vector<unsigned char>(text.begin(), text.end());
}

// An accessor's elements, one component after the other.
template <typename T>
std::vector<T> Elements(const json& gltf, const fs::path& folder, const json& accessorIndex) {
  // An accessor leads to a buffer view and the view to a buffer. T must match the accessor's
  // component type, because the bytes are copied as they are.
  const json& accessor = gltf["accessors"][accessorIndex.get<std::size_t>()];
  const json& view = gltf["bufferViews"][accessor["bufferView"].get<std::size_t>()];
  const std::vector<unsigned char> bytes = BufferBytes(gltf, folder, view["buffer"].get<std::size_t>());
  const std::string type = accessor["type"].get<std::string>();
  // Every type but VEC3 and VEC2 counts as one component, which is right for the SCALAR accessors
  // of indices.
  const std::size_t components = type == "VEC3" ? 3 : type == "VEC2" ? 2 : 1;
  const std::size_t count = accessor["count"].get<std::size_t>();
  // Without a byteStride the elements lie close together: a VEC3 of floats then steps by 12 bytes.
  const std::size_t stride = view.value("byteStride", components * sizeof(T));
  // The view's offset in the buffer and the accessor's in the view add up, and either may be
  // absent, meaning 0.
  const std::size_t offset =
      view.value("byteOffset", std::size_t{0}) + accessor.value("byteOffset", std::size_t{0});
  std::vector<T> values(count * components);
  for (std::size_t i = 0; i < count; ++i) {
    // An element that reaches past the end of the buffer is not copied and stays 0, so a file with
    // wrong offsets fails a comparison instead of reading foreign memory.
    if (offset + i * stride + components * sizeof(T) <= bytes.size())
      std::memcpy(values.data() + i * components, bytes.data() + offset + i * stride, components * sizeof(T));
  }
  return values;
}

std::vector<float> Floats(const json& gltf, const fs::path& folder, const json& accessorIndex) {
  return Elements<float>(gltf, folder, accessorIndex);
}

std::vector<std::uint32_t> Indices(const json& gltf, const fs::path& folder, const json& accessorIndex) {
  const int type = gltf["accessors"][accessorIndex.get<std::size_t>()]["componentType"].get<int>();
  // 5125 is glTF's code for 32-bit unsigned integers. Any other type is read as 16-bit and
  // widened, so that callers handle one type only.
  if (type == 5125)
    return Elements<std::uint32_t>(gltf, folder, accessorIndex);
  const std::vector<std::uint16_t> narrow = Elements<std::uint16_t>(gltf, folder, accessorIndex);
  return std::vector<std::uint32_t>(narrow.begin(), narrow.end());
}

// A missing array counts as empty. The key is looked up first because the const operator[] of the
// JSON library must not be given a key that is absent.
std::size_t CountOf(const json& gltf, const char* key) {
  return gltf.contains(key) ? gltf[key].size() : 0;
}

// On POSIX std::system returns a wait status from which the exit code has to be taken; a process
// that ended by a signal gives -1, which no check for 0 accepts.
int ExitCodeOf(int status) {
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// The command goes through the shell, which is what makes the redirections in the callers'
// commands work.
int Run(const std::string& command) {
  return ExitCodeOf(std::system(command.c_str()));
}

std::string Quoted(const fs::path& path) {
  return "\"" + path.u8string() + "\"";
}

const fs::path& ValidatorScript() {
  static const fs::path script = fs::u8path(RZ_SOURCE_DIR) / "tests" / "gltf" / "validator" / "validate.js";
  return script;
}

// Why the validator cannot run here; empty when it can.
const std::string& ValidatorMissing(const fs::path& scratch) {
  // Worked out once per process: the first caller's scratch folder takes the output of node, and
  // later calls return the stored answer without looking at their argument.
  static const std::string missing = [&scratch]() -> std::string {
    const fs::path folder = ValidatorScript().parent_path();
    if (!fs::exists(folder / "node_modules" / "gltf-validator" / "package.json")) {
      return "the glTF validator is not installed in " + folder.u8string() +
             " (bash scripts/install-gltf-validator.sh installs it)";
    }
    const fs::path out = scratch / "node-version.txt";
    // Both output streams go to the scratch file to keep them out of the test's own output; only
    // the exit code counts.
    if (Run("node --version > " + Quoted(out) + " 2>&1") != 0)
      return "node is not installed (it runs the glTF validator)";
    return std::string();
  }();
  return missing;
}

// The counts begin at -1, so a run that gave no report cannot pass for one with 0 errors.
struct Validation {
  int exitCode = -1;
  int errors = -1;
  int warnings = -1;
  std::string messages;  // one line per issue
};

// Leaves two files beside the one it checks, for example scene.gltf.report.json and
// scene.gltf.summary.txt. A validator that does not start or writes no JSON ends up as "no report"
// with its error output, and the counts stay at -1.
Validation Validate(const fs::path& file) {
  Validation result;
  const fs::path report = file.u8string() + ".report.json";
  const fs::path summary = file.u8string() + ".summary.txt";
  result.exitCode = Run("node " + Quoted(ValidatorScript()) + " " + Quoted(file) + " > " + Quoted(report) +
                        " 2> " + Quoted(summary));
  const json parsed = ReadJson(report);
  if (parsed.is_discarded() || !parsed.contains("issues")) {
    result.messages = "no report: " + ReadText(summary);
    return result;
  }
  const json& issues = parsed["issues"];
  result.errors = issues.value("numErrors", -1);
  result.warnings = issues.value("numWarnings", -1);
  // Gathers every issue the report lists into one text, which the tests print when a count is not
  // 0.
  for (const json& message : issues["messages"]) {
    result.messages += "  severity " + std::to_string(message.value("severity", -1)) + " " +
                       message.value("code", "") + " at " + message.value("pointer", "") + ": " +
                       message.value("message", "") + "\n";
  }
  return result;
}

class GltfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(TextureFolder());
    WritePng(TextureFolder() / "checker.png");
  }
  // RZ_GLTF_KEEP=1 keeps the files, to look at them.
  void TearDown() override {
    const char* keep = std::getenv("RZ_GLTF_KEEP");
    // Unset, empty or beginning with 0 means that the files go; any other value tells the sandbox
    // to keep them.
    if (keep != nullptr && *keep != '\0' && *keep != '0') {
      std::printf("kept %s\n", m_root.u8string().c_str());
      m_sandbox.Keep();
    }
  }

  // Below the folder that GltfFile() names by default, so images there can be referred to in place
  // as textures/... without a copy.
  fs::path TextureFolder() const { return m_root / "textures"; }
  fs::path GltfFile(const std::string& stem = "scene") const { return m_root / (stem + ".gltf"); }

  // Writes the document and reads the file back; a failed write fails the test.
  json Write(StoredDocument document, const fs::path& file, receiver::GltfWritten* written = nullptr) {
    // The document is taken by value, so what WriteGltf keeps in it for the next write is lost to
    // the caller. Tests of reuse and patches must therefore call WriteGltf on their own document.
    std::string error;
    EXPECT_TRUE(receiver::WriteGltf(document, TextureFolder().u8string(), file.u8string(), written, &error))
        << error;
    // A text that does not parse is reported here but still returned, so callers stop on
    // is_discarded() themselves before indexing into it.
    json gltf = ReadJson(file);
    EXPECT_FALSE(gltf.is_discarded()) << file << " is no JSON";
    return gltf;
  }

  // Named after the running test, which tells the folders apart when they are kept.
  rztest::SandboxFolder m_sandbox{std::string("rz_gltf_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // A reference into m_sandbox. Members are initialised in the order of their declaration, so this
  // one has to stay below it.
  const fs::path& m_root = m_sandbox.Path();
};

TEST_F(GltfTest, TheLayeredCubeValidatesWithoutErrorsOrWarnings) {
  Write(LayeredCube(TextureFolder()), GltfFile());
  // Asked only after the write, so that a machine without the validator still tests that the file
  // is written and parses.
  const std::string& missing = ValidatorMissing(m_root);
  if (!missing.empty())
    GTEST_SKIP() << "not validated: " << missing;
  const Validation validation = Validate(GltfFile());
  EXPECT_EQ(validation.exitCode, 0);
  EXPECT_EQ(validation.errors, 0) << validation.messages;
  EXPECT_EQ(validation.warnings, 0) << validation.messages;
}

TEST_F(GltfTest, TheLayeredCubeKeepsItsHierarchyItsSharedMeshItsMaterialsAndItsCamera) {
  const json gltf = Write(LayeredCube(TextureFolder()), GltfFile());
  ASSERT_FALSE(gltf.is_discarded());

  // The Y-up root above the layer and the camera; the cube and its two instances in the layer.
  ASSERT_EQ(CountOf(gltf, "nodes"), 6u);
  EXPECT_EQ(gltf["scene"], 0);
  ASSERT_EQ(gltf["scenes"][0]["nodes"], json::array({0}));
  const json& root = gltf["nodes"][0];
  // Only the last part of the stored Windows path is left.
  EXPECT_EQ(root["name"], "layered cube.3dm");
  ASSERT_EQ(root["rotation"].size(), 4u);
  // A turn by -90 degrees about X, which brings the host's Z-up scene to glTF's Y-up. It sits on
  // the root alone, so all matrices below stay in the host's axes.
  EXPECT_NEAR(root["rotation"][0].get<double>(), -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(root["rotation"][3].get<double>(), std::sqrt(0.5), 1e-12);
  ASSERT_EQ(root["children"].size(), 2u);
  const json& layer = gltf["nodes"][root["children"][0].get<std::size_t>()];
  EXPECT_EQ(layer["name"], "Layer 01");
  EXPECT_EQ(layer["children"].size(), 3u);
  EXPECT_EQ(gltf["nodes"][root["children"][1].get<std::size_t>()]["name"], "Perspective");

  // One mesh, drawn by the cube and both instances, each at its own place.
  ASSERT_EQ(CountOf(gltf, "meshes"), 1u);
  const json* cube = NodeNamed(gltf, "Cube");
  const json* a = NodeNamed(gltf, "Cube A");
  const json* b = NodeNamed(gltf, "Cube B");
  ASSERT_TRUE(cube != nullptr && a != nullptr && b != nullptr);
  EXPECT_EQ((*cube)["mesh"], 0);
  EXPECT_EQ((*a)["mesh"], 0);
  EXPECT_EQ((*b)["mesh"], 0);
  // A node without a placement leaves the property out rather than writing zeros.
  EXPECT_FALSE(cube->contains("translation"));
  EXPECT_EQ((*a)["translation"], json::array({10.0, 0.0, 0.0}));
  EXPECT_FALSE(a->contains("rotation"));
  EXPECT_EQ((*b)["translation"], json::array({0.0, 10.0, 2.0}));
  ASSERT_EQ((*b)["rotation"].size(), 4u);  // a quarter turn about Z
  // Looser than for the root, since this turn is derived from a matrix of floats.
  EXPECT_NEAR((*b)["rotation"][2].get<double>(), std::sqrt(0.5), 1e-7);
  EXPECT_NEAR((*b)["rotation"][3].get<double>(), std::sqrt(0.5), 1e-7);
  EXPECT_FALSE(b->contains("scale"));

  // Two primitives, one per material id, over the same 24 corners; texture coordinates only
  // where the checker needs them.
  const json& primitives = gltf["meshes"][0]["primitives"];
  ASSERT_EQ(primitives.size(), 2u);
  const json& accessors = gltf["accessors"];
  const json& redSides = primitives[0]["attributes"];
  const json& top = primitives[1]["attributes"];
  // These compare accessor numbers, not contents: equal numbers mean that both primitives use the
  // same stored vertices and differ only in their indices.
  EXPECT_EQ(redSides["POSITION"], top["POSITION"]);
  EXPECT_EQ(redSides["NORMAL"], top["NORMAL"]);
  EXPECT_FALSE(redSides.contains("TEXCOORD_0"));
  ASSERT_TRUE(top.contains("TEXCOORD_0"));
  EXPECT_EQ(accessors[top["POSITION"].get<std::size_t>()]["count"], 24);
  EXPECT_EQ(accessors[top["POSITION"].get<std::size_t>()]["min"], json::array({0.0, 0.0, 0.0}));
  EXPECT_EQ(accessors[top["POSITION"].get<std::size_t>()]["max"], json::array({1.0, 1.0, 1.0}));
  EXPECT_EQ(accessors[top["NORMAL"].get<std::size_t>()]["count"], 24);
  EXPECT_EQ(accessors[top["TEXCOORD_0"].get<std::size_t>()]["count"], 24);
  // Five sides of two triangles with three corners each make 30; the one side left makes 6.
  EXPECT_EQ(accessors[primitives[0]["indices"].get<std::size_t>()]["count"], 30);  // the five red sides
  EXPECT_EQ(accessors[primitives[1]["indices"].get<std::size_t>()]["count"], 6);   // the top

  // On the top, u and v follow x and y, v turned over for glTF's top-down images; its normal is +Z.
  const std::vector<float> positions = Floats(gltf, m_root, top["POSITION"]);
  const std::vector<float> normals = Floats(gltf, m_root, top["NORMAL"]);
  const std::vector<float> uvs = Floats(gltf, m_root, top["TEXCOORD_0"]);
  const std::vector<std::uint32_t> topCorners = Indices(gltf, m_root, primitives[1]["indices"]);
  ASSERT_EQ(topCorners.size(), 6u);
  // Only corners that the checker's primitive uses are looked at. The one at (1, 0, 1), for
  // instance, must have u = 1 and v = 1 - 0 = 1.
  for (std::uint32_t corner : topCorners) {
    ASSERT_LT(corner, 24u);
    EXPECT_EQ(positions[3 * corner + 2], 1.0f);
    EXPECT_EQ(normals[3 * corner + 2], 1.0f);
    EXPECT_EQ(uvs[2 * corner], positions[3 * corner]);
    EXPECT_EQ(uvs[2 * corner + 1], 1.0f - positions[3 * corner + 1]);
  }

  ASSERT_EQ(CountOf(gltf, "materials"), 2u);
  const json& red = gltf["materials"][primitives[0]["material"].get<std::size_t>()];
  EXPECT_EQ(red["name"], "Red");
  const json& colour = red["pbrMetallicRoughness"]["baseColorFactor"];
  ASSERT_EQ(colour.size(), 4u);
  EXPECT_DOUBLE_EQ(colour[0].get<double>(), 1.0);
  // The bytes of the colour divided by 255, with no change of colour space on the way.
  EXPECT_DOUBLE_EQ(colour[1].get<double>(), 128.0 / 255.0);
  EXPECT_DOUBLE_EQ(colour[2].get<double>(), 64.0 / 255.0);
  EXPECT_DOUBLE_EQ(colour[3].get<double>(), 1.0);
  EXPECT_FALSE(red["pbrMetallicRoughness"].contains("baseColorTexture"));
  const json& checker = gltf["materials"][primitives[1]["material"].get<std::size_t>()];
  EXPECT_EQ(checker["name"], "Checker");
  EXPECT_EQ(checker["extras"]["substitution"], "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0},modulate_color");
  // The material names a texture and the texture its image, so two steps lead to the file.
  const std::size_t texture = checker["pbrMetallicRoughness"]["baseColorTexture"]["index"].get<std::size_t>();
  const std::size_t image = gltf["textures"][texture]["source"].get<std::size_t>();
  EXPECT_EQ(gltf["images"][image]["uri"], "textures/checker.png");

  ASSERT_EQ(CountOf(gltf, "cameras"), 1u);
  const json& perspective = gltf["cameras"][0]["perspective"];
  EXPECT_DOUBLE_EQ(perspective["yfov"].get<double>(), kPi / 2);
  EXPECT_DOUBLE_EQ(perspective["znear"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(perspective["zfar"].get<double>(), 100000.0);
  EXPECT_EQ((*NodeNamed(gltf, "Perspective"))["camera"], 0);
}

TEST_F(GltfTest, DegenerateInputIsLeftOutAndTheFileStillValidates) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // spoil changes a fresh layered cube and check reads the result. A case without a check still
  // has to be written, parse and pass the validator.
  struct Case {
    const char* what;
    std::function<void(StoredDocument&)> spoil;
    std::function<void(const json&)> check;  // may be empty
  };
  // Gives a reference into the document, so the cases change the stored mesh itself.
  const auto cube = [](StoredDocument& d) -> rzwire::Mesh& { return d.nodes[kCubeId].mesh; };
  // Gives -1 for a primitive that is not there, so a comparison fails without reading past the
  // array. It relies on a first mesh being present.
  const auto indexCount = [](const json& gltf, std::size_t primitive) {
    const json& primitives = gltf["meshes"][0]["primitives"];
    if (primitive >= primitives.size())
      return -1;
    return gltf["accessors"][primitives[primitive]["indices"].get<std::size_t>()]["count"].get<int>();
  };
  const Case cases[] = {
      {"a face index outside the points", [&](StoredDocument& d) { cube(d).faces[0].index[1] = 99; },
       [&](const json& gltf) { EXPECT_EQ(indexCount(gltf, 0), 27); }},
      {"a UVW index outside its points",
       [&](StoredDocument& d) { cube(d).uvwChannels[0].faces[0].index[2] = 99; }, nullptr},
      {"a normal index outside its vectors",
       [&](StoredDocument& d) { cube(d).normalChannels[0].faces[3].index[0] = 99; }, nullptr},
      {"a face flagged as without normals",
       [&](StoredDocument& d) { cube(d).normalChannels[0].faces[0].flags = rzwire::kFaceFlagNoNormals; },
       nullptr},
      {"channels with fewer faces than the mesh",
       [&](StoredDocument& d) {
         // Three entries for twelve faces: the faces beyond them lose their coordinates or normals
         // but are not dropped, so the two primitives still add up to 30 + 6 = 36 indices.
         cube(d).uvwChannels[0].faces.resize(3);
         cube(d).normalChannels[0].faces.resize(3);
       },
       [&](const json& gltf) { EXPECT_EQ(indexCount(gltf, 0) + indexCount(gltf, 1), 36); }},
      {"a face without area",
       [&](StoredDocument& d) { cube(d).faces[4].index[1] = cube(d).faces[4].index[0]; },
       [&](const json& gltf) { EXPECT_EQ(indexCount(gltf, 0), 27); }},
      // The corner (1, 1, 1): the whole top goes, and three red faces.
      {"a point that is no number", [&](StoredDocument& d) { cube(d).points[6].x = kNaN; },
       [&](const json& gltf) {
         // Both triangles of the top use point 6, so the checker's primitive disappears
         // altogether.
         ASSERT_EQ(gltf["meshes"][0]["primitives"].size(), 1u);
         // Of the red faces, both on the right side and one on the back use the point: 30 - 9 = 21
         // indices are left.
         EXPECT_EQ(indexCount(gltf, 0), 30 - 3 * 3);
       }},
      {"a normal of no length and one that is no number",
       [&](StoredDocument& d) {
         // Vector 0 belongs to the bottom and vector 1 to the top, so the two primitives each meet
         // one unusable normal.
         cube(d).normalChannels[0].vectors[0] = {0, 0, 0};
         cube(d).normalChannels[0].vectors[1].y = kNaN;
       },
       nullptr},
      {"a UVW point that is no number", [&](StoredDocument& d) { cube(d).uvwChannels[0].points[1].y = kNaN; },
       nullptr},
      {"a mesh with no points", [&](StoredDocument& d) { cube(d).points.clear(); },
       [](const json& gltf) {
         // The mesh goes, but the nodes that would have shown it stay in the hierarchy.
         EXPECT_EQ(CountOf(gltf, "meshes"), 0u);
         EXPECT_EQ(CountOf(gltf, "nodes"), 6u);
       }},
      {"a mesh with no faces", [&](StoredDocument& d) { cube(d).faces.clear(); },
       [](const json& gltf) { EXPECT_EQ(CountOf(gltf, "meshes"), 0u); }},
      {"a mesh without channels",
       [&](StoredDocument& d) {
         cube(d).uvwChannels.clear();
         cube(d).normalChannels.clear();
       },
       [](const json& gltf) {
         // Without texture coordinates the checker cannot be bound.
         EXPECT_EQ(CountOf(gltf, "textures"), 0u);
         EXPECT_FALSE(gltf["meshes"][0]["primitives"][0]["attributes"].contains("NORMAL"));
       }},
      {"an instance whose source is unknown",
       [](StoredDocument& d) { d.nodes[kInstanceAId].instanceSourceId = 0x999; },
       [](const json& gltf) { EXPECT_FALSE(NodeNamed(gltf, "Cube A")->contains("mesh")); }},
      {"an instance without a source",
       [](StoredDocument& d) { d.nodes[kInstanceAId].hasInstanceSource = false; }, nullptr},
      {"an instance of a camera",
       [](StoredDocument& d) { d.nodes[kInstanceAId].instanceSourceId = kCameraId; }, nullptr},
      {"instances of each other",
       [](StoredDocument& d) {
         // Following the sources would lead round for ever; the writer has to stop and still keep
         // both nodes.
         d.nodes[kInstanceAId].instanceSourceId = kInstanceBId;
         d.nodes[kInstanceBId].instanceSourceId = kInstanceAId;
       },
       [](const json& gltf) { EXPECT_EQ(CountOf(gltf, "nodes"), 6u); }},
      {"an instance of its own layer",
       [](StoredDocument& d) { d.nodes[kInstanceAId].instanceSourceId = kLayerId; }, nullptr},
      {"parents in a cycle", [](StoredDocument& d) { d.nodes[kLayerId].parentId = kCubeId; },
       [](const json& gltf) { EXPECT_EQ(CountOf(gltf, "nodes"), 6u); }},
      {"a node that is its own parent", [](StoredDocument& d) { d.nodes[kLayerId].parentId = kLayerId; },
       nullptr},
      {"a parent that is unknown", [](StoredDocument& d) { d.nodes[kCubeId].parentId = 0x999; },
       [](const json& gltf) { EXPECT_EQ(gltf["nodes"][0]["children"].size(), 3u); }},
      {"a matrix that is no number",
       [&](StoredDocument& d) { d.nodes[kInstanceAId].keys[0].matrix[13] = kNaN; },
       [](const json& gltf) { EXPECT_FALSE(NodeNamed(gltf, "Cube A")->contains("translation")); }},
      {"a sheared, mirrored matrix",
       [](StoredDocument& d) {
         rzwire::Matrix& m = d.nodes[kInstanceBId].keys[0].matrix;
         m[4] = 0.5f;  // shear
         m[10] = -2;   // mirror
       },
       nullptr},
      {"a matrix that flattens", [](StoredDocument& d) { d.nodes[kInstanceBId].keys[0].matrix[10] = 0; },
       nullptr},
      {"a face whose material is unknown", [&](StoredDocument& d) { cube(d).faces[0].materialId = 77; },
       [](const json& gltf) { EXPECT_EQ(gltf["meshes"][0]["primitives"].size(), 3u); }},
      {"a texture whose image is missing",
       [](StoredDocument& d) { d.materials[kCheckerId].material.maps[0].path = "C:\\Textures\\missing.png"; },
       [](const json& gltf) { EXPECT_EQ(CountOf(gltf, "images"), 0u); }},
      {"names that are not UTF-8",
       [](StoredDocument& d) {
         d.nodes[kCubeId].name = "Cube \xFF\xC0\x80";
         d.materials[kRedId].material.name = "Red \xED\xA0\x80";
         d.fileName = "\xE2\x82";
       },
       [](const json& gltf) {
         // Each of the three bad bytes becomes a U+FFFD of its own.
         EXPECT_NE(NodeNamed(gltf, "Cube \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), nullptr);
       }},
      {"names that JSON must escape",
       [](StoredDocument& d) { d.nodes[kCubeId].name = "Cube \"1\" \\ \t\x01"; },
       [](const json& gltf) { EXPECT_NE(NodeNamed(gltf, "Cube \"1\" \\ \t\x01"), nullptr); }},
      {"a camera with no field of view and no clipping",
       [&](StoredDocument& d) {
         d.nodes[kCameraId].camera.fov = 0;
         d.nodes[kCameraId].camera.nearClip = -1;
         d.nodes[kCameraId].camera.farClip = static_cast<double>(kNaN);
       },
       nullptr},
      {"a camera wider than half a turn", [](StoredDocument& d) { d.nodes[kCameraId].camera.fov = 4.0; },
       nullptr},
      {"a two-sided mesh and a transparent material",
       [&](StoredDocument& d) {
         cube(d).faceMode = 2;
         d.materials[kRedId].material.transparency = 0.5f;
       },
       [](const json& gltf) {
         const json& red =
             gltf["materials"][gltf["meshes"][0]["primitives"][0]["material"].get<std::size_t>()];
         // A face mode of 2 shows up on the material, since in glTF it is the material and not the
         // mesh that says whether both sides are drawn.
         EXPECT_EQ(red["doubleSided"], true);
         EXPECT_EQ(red["alphaMode"], "BLEND");
       }},
      {"an empty document", [](StoredDocument& d) { d = StoredDocument(); },
       [](const json& gltf) { EXPECT_EQ(CountOf(gltf, "nodes"), 1u); }},
  };

  const std::string& missing = ValidatorMissing(m_root);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that no damage carries over to the next.
    StoredDocument document = LayeredCube(TextureFolder());
    c.spoil(document);
    // A file for each case (case1.gltf, case2.gltf and so on) keeps the reports apart and lets
    // kept files be matched to the table.
    const fs::path file = GltfFile("case" + std::to_string(++number));
    const json gltf = Write(document, file);
    if (gltf.is_discarded())
      continue;
    if (c.check)
      c.check(gltf);
    if (!missing.empty())
      continue;
    const Validation validation = Validate(file);
    // Only errors count here; the undamaged cube is the one that must also pass without warnings.
    EXPECT_EQ(validation.errors, 0) << validation.messages;
    EXPECT_EQ(validation.exitCode, 0);
  }
  // Comes after the loop, so that every case has been written and checked by then.
  if (!missing.empty())
    GTEST_SKIP() << "written and read back, but not validated: " << missing;
}

TEST_F(GltfTest, AnInstanceOfALayerRepeatsTheLayersNodesBelowIt) {
  StoredDocument document = LayeredCube(TextureFolder());
  StoredNode copy = Instance(0x30, "Layer copy", kLayerId, Translation(0, 0, 20));
  // Instance() places it in the layer, which would put the copy inside its own source; at the root
  // it can repeat the layer without containing itself.
  copy.parentId = 0;
  document.nodes[copy.id] = copy;
  const json gltf = Write(document, GltfFile());
  ASSERT_FALSE(gltf.is_discarded());

  // The layer's three cubes once more, below the copy; still one mesh.
  EXPECT_EQ(CountOf(gltf, "nodes"), 6u + 4u);
  EXPECT_EQ(CountOf(gltf, "meshes"), 1u);
  const json* layerCopy = NodeNamed(gltf, "Layer copy");
  ASSERT_NE(layerCopy, nullptr);
  ASSERT_EQ((*layerCopy)["children"].size(), 3u);
  for (const json& child : (*layerCopy)["children"]) {
    EXPECT_EQ(gltf["nodes"][child.get<std::size_t>()]["mesh"], 0);
  }

  const std::string& missing = ValidatorMissing(m_root);
  if (!missing.empty())
    GTEST_SKIP() << "not validated: " << missing;
  const Validation validation = Validate(GltfFile());
  EXPECT_EQ(validation.errors, 0) << validation.messages;
  EXPECT_EQ(validation.warnings, 0) << validation.messages;
}

TEST_F(GltfTest, InstancesNestedToRepeatEachOtherMillionsOfTimesAreCutWithANote) {
  // Twenty groups, each holding two instances of the one before: 2^20 repeats of the cube from
  // some sixty nodes. The glTF stops at a bound that follows the document's own size.
  StoredDocument document = LayeredCube(TextureFolder());
  std::uint64_t previous = kLayerId;
  for (std::uint64_t level = 1; level <= 20; ++level) {
    // Steps of 4 leave room for the group and its two instances: level 1 takes 0x1004 to 0x1006,
    // level 2 starts at 0x1008.
    const std::uint64_t group = 0x1000 + level * 4;
    document.nodes[group] = Node(group, 0, "Level", ObjectKind::kGroup);
    for (std::uint64_t copy = 1; copy <= 2; ++copy) {
      StoredNode instance = Instance(group + copy, "Copy", previous, Translation(0, 0, 2.0f * copy));
      instance.parentId = group;
      document.nodes[instance.id] = instance;
    }
    // The next level repeats the group just built, which doubles the number of cubes at each step.
    previous = group;
  }
  receiver::GltfWritten written;
  const json gltf = Write(document, GltfFile(), &written);
  ASSERT_FALSE(gltf.is_discarded());
  // The layered cube's 5 nodes and 20 x 3 more are 65; with the root and 65536 the limit is 65602.
  const std::size_t limit = document.nodes.size() + 1 + (std::size_t{1} << 16);
  EXPECT_LE(CountOf(gltf, "nodes"), limit);
  // The scene is cut at the limit, not refused: a large part of it must still be there.
  EXPECT_GT(CountOf(gltf, "nodes"), limit / 2);
  // One note for the whole cut, not one for each instance left out.
  ASSERT_EQ(written.notes.size(), 1u);
  EXPECT_EQ(written.notes[0], "instances left out past " + std::to_string(limit) +
                                  " nodes: the scene repeats more than the receiver writes");
}

// A material with one bitmap map per path, for the faces of material id materialId.
void AddTexturedMaterial(StoredDocument& document, std::uint64_t id, std::uint32_t materialId,
                         const std::vector<std::string>& paths) {
  // Replaces a material already stored under the id. The channel and the matrix of the maps keep
  // their defaults, and the maps stand in the order of the paths.
  StoredMaterial material;
  material.id = id;
  material.material.materialId = materialId;
  material.material.diffuse = 0xFFFFFFFFu;
  for (const std::string& path : paths) {
    rzwire::MaterialMap map;
    map.path = path;
    map.type = 1;
    material.material.maps.push_back(map);
  }
  document.materials[id] = material;
}

// The layered cube with a second cube whose faces use material ids 3 (the first six) and 4.
StoredDocument TwoCubes(const fs::path& textureFolder) {
  StoredDocument document = LayeredCube(textureFolder);
  StoredNode second = Node(0x40, kLayerId, "Second cube", ObjectKind::kMesh);
  second.mesh = UnitCube();
  // The first six faces are the bottom, the top and the front. Material ids 3 and 4 stay unknown
  // until a test adds materials for them.
  for (std::size_t f = 0; f < second.mesh.faces.size(); ++f)
    second.mesh.faces[f].materialId = f < 6 ? 3 : 4;
  document.nodes[second.id] = second;
  return document;
}

TEST_F(GltfTest, TextureFolderImagesAreCopiedBesideAGltfElsewhereAndOtherFormatsBecomePng) {
  // The glTF goes to its own folder, so the texture folder is not below it.
  const fs::path output = m_root / "out";
  WriteBmp(TextureFolder() / "bricks.bmp");
  StoredDocument document = TwoCubes(TextureFolder());
  // The host's path of a texture the library copied: found by its name in the texture folder.
  AddTexturedMaterial(document, 0x41, 3, {"nowhere.png", "C:\\Users\\host\\Textures\\checker.png"});
  AddTexturedMaterial(document, 0x42, 4, {(TextureFolder() / "bricks.bmp").u8string()});

  const fs::path file = output / "scene.gltf";
  receiver::GltfWritten written;
  const json gltf = Write(document, file, &written);
  ASSERT_FALSE(gltf.is_discarded());
  // One image per file: the checker, by two paths, and the bricks.
  std::vector<std::string> uris;
  for (const json& image : gltf["images"])
    uris.push_back(image["uri"].get<std::string>());
  ASSERT_EQ(uris.size(), 2u);
  // The 7 stands for "images/" and the 17 for the dash with its 16 digits. Only the length, the
  // start and the end are compared, not the digits themselves.
  const auto named = [](const std::string& uri, const std::string& stem, const std::string& extension) {
    // images/<stem>-<16 hexadecimal digits><extension>
    return uri.size() == 7 + stem.size() + 17 + extension.size() &&
           uri.rfind("images/" + stem + "-", 0) == 0 &&
           uri.compare(uri.size() - extension.size(), extension.size(), extension) == 0;
  };
  EXPECT_TRUE(named(uris[0], "checker", ".png")) << uris[0];
  EXPECT_TRUE(named(uris[1], "bricks", ".png")) << uris[1];
  // A PNG is copied byte for byte, while the bitmap below has to come out with the signature of a
  // PNG.
  EXPECT_EQ(ReadText(output / fs::u8path(uris[0])), ReadText(TextureFolder() / "checker.png"));
  EXPECT_EQ(ReadText(output / fs::u8path(uris[1])).substr(0, 4), "\x89PNG");
  EXPECT_EQ(written.images.size(), 2u);
  // Only the first path of material 3 gets a note: the writer goes on to its next map and finds
  // the checker there.
  ASSERT_EQ(written.notes.size(), 1u);
  EXPECT_NE(written.notes[0].find("\"nowhere.png\" left out: it is not in the texture folder"),
            std::string::npos)
      << written.notes[0];

  // Written again, the copies keep their names; once the source changes, its copy's name does.
  EXPECT_EQ(Write(document, file)["images"], gltf["images"]);
  // Only the time changes and the bytes stay the same, so a copy's name has to follow the file's
  // modification time too.
  fs::last_write_time(TextureFolder() / "checker.png",
                      fs::last_write_time(TextureFolder() / "checker.png") + std::chrono::seconds(5));
  const json changed = Write(document, file);
  EXPECT_NE(changed["images"][0]["uri"], gltf["images"][0]["uri"]);
  EXPECT_EQ(changed["images"][1]["uri"], gltf["images"][1]["uri"]);

  const std::string& missing = ValidatorMissing(m_root);
  if (!missing.empty())
    GTEST_SKIP() << "not validated: " << missing;
  const Validation validation = Validate(file);
  EXPECT_EQ(validation.errors, 0) << validation.messages;
  EXPECT_EQ(validation.warnings, 0) << validation.messages;
}

// A host map matrix with the linear part [a b; c d] and the offset (tu, tv), in the layout of a
// node's matrix: u' = a u + b v + tu, v' = c u + d v + tv.
rzwire::Matrix MapMatrix(float a, float b, float c, float d, float tu, float tv) {
  rzwire::Matrix m = rzwire::IdentityMatrix();
  // The letters follow the rows of the formula, but the array runs by columns, which is why b goes
  // to element 4 and c to element 1.
  m[0] = a;
  m[4] = b;
  m[1] = c;
  m[5] = d;
  m[12] = tu;
  m[13] = tv;
  return m;
}

TEST(TextureTransformTest, AMapMatrixPlacesTheImageInGltfWhereItPlacesItOnTheHostsUvs) {
  const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
  struct Case {
    const char* what;
    rzwire::Matrix matrix;
  };
  // The first two cases are used again by their index below, so new ones belong at the end.
  const Case cases[] = {
      {"offset and scale (an MTL map's -o and -s)", MapMatrix(2, 0, 0, 0.5f, 0.25f, 0.125f)},
      {"mirrored in u", MapMatrix(-1, 0, 0, 1, 1, 0)},
      {"mirrored in v", MapMatrix(1, 0, 0, -1, 0, 1)},
      {"turned by 30 degrees", MapMatrix(float(c30), float(-s30), float(s30), float(c30), 0.5f, -0.25f)},
      {"turned and scaled unevenly",
       MapMatrix(float(2 * c30), float(-0.5 * s30), float(2 * s30), float(0.5 * c30), 0, 0)},
      {"turned by a quarter", MapMatrix(0, -1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const receiver::TextureTransform t = receiver::TextureTransformOf(c.matrix);
    const double cosine = std::cos(t.rotation), sine = std::sin(t.rotation);
    // Three points not on one line already fix such a mapping; the other two, one of them outside
    // the image, confirm it.
    for (const auto& uv : {std::array<double, 2>{0, 0}, {1, 0}, {0, 1}, {0.3, 0.7}, {2.5, -1.5}}) {
      // Where the host puts the image point of (u, v), with v up ...
      const rzwire::Matrix& m = c.matrix;
      const double hostU = m[0] * uv[0] + m[4] * uv[1] + m[12];
      const double hostV = m[1] * uv[0] + m[5] * uv[1] + m[13];
      // ... and where a glTF viewer puts it from the glTF's coordinates (u, 1 - v).
      const double u = uv[0], v = 1 - uv[1];
      // The order that KHR_texture_transform lays down: scale first, then the turn, then the
      // offset.
      const double gltfU = t.scale[0] * cosine * u + t.scale[1] * sine * v + t.offset[0];
      const double gltfV = -t.scale[0] * sine * u + t.scale[1] * cosine * v + t.offset[1];
      EXPECT_NEAR(gltfU, hostU, 1e-6) << "at " << uv[0] << ", " << uv[1];
      // The image's rows count downwards in glTF, so the expected v is the host's turned over.
      EXPECT_NEAR(gltfV, 1 - hostV, 1e-6) << "at " << uv[0] << ", " << uv[1];
    }
  }
  // -s 2 0.5 and -o 0.25 0.125 are glTF's scale (2, 0.5) and offset (0.25, 1 - 0.5 - 0.125):
  // no turn.
  const receiver::TextureTransform placed = receiver::TextureTransformOf(cases[0].matrix);
  EXPECT_FALSE(placed.hasRotation);
  EXPECT_NEAR(placed.scale[0], 2, 1e-9);
  EXPECT_NEAR(placed.scale[1], 0.5, 1e-9);
  EXPECT_NEAR(placed.offset[0], 0.25, 1e-9);
  EXPECT_NEAR(placed.offset[1], 0.375, 1e-9);
  // A mirror image is a negative scale, not a half turn.
  const receiver::TextureTransform mirrored = receiver::TextureTransformOf(cases[1].matrix);
  EXPECT_FALSE(mirrored.hasRotation);
  EXPECT_EQ(mirrored.scale[0], -1);
  // The identity, and a matrix with a value that is no number, place nothing.
  EXPECT_TRUE(receiver::TextureTransformOf(rzwire::IdentityMatrix()).IsIdentity());
  // A value that is no number makes the whole matrix count as absent, not just the one entry.
  EXPECT_TRUE(receiver::TextureTransformOf(MapMatrix(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0, 0))
                  .IsIdentity());
}

TEST_F(GltfTest, AMapsMatrixTravelsAsKhrTextureTransformListedAmongTheExtensionsUsed) {
  StoredDocument document = TwoCubes(TextureFolder());
  AddTexturedMaterial(document, 0x41, 3, {(TextureFolder() / "checker.png").u8string()});
  AddTexturedMaterial(document, 0x42, 4, {(TextureFolder() / "checker.png").u8string()});
  // Only material 4 gets a placement. Material 3 uses the same image without one, which shows that
  // the transform belongs to the material's use and not to the image.
  document.materials[0x42].material.maps[0].matrix = MapMatrix(2, 0, 0, 0.5f, 0.25f, 0.125f);

  const json gltf = Write(document, GltfFile());
  ASSERT_FALSE(gltf.is_discarded());
  EXPECT_EQ(gltf["extensionsUsed"], json::array({"KHR_texture_transform"}));
  int placed = 0, plain = 0;
  for (const json& material : gltf["materials"]) {
    // A material without a texture, such as the red one, gives an empty object here and is passed
    // over.
    const json& texture = material["pbrMetallicRoughness"].value("baseColorTexture", json::object());
    if (texture.empty())
      continue;
    if (!texture.contains("extensions")) {
      ++plain;
      continue;
    }
    ++placed;
    const json& transform = texture["extensions"]["KHR_texture_transform"];
    ASSERT_EQ(transform["offset"].size(), 2u);
    EXPECT_NEAR(transform["offset"][0].get<double>(), 0.25, 1e-6);
    EXPECT_NEAR(transform["offset"][1].get<double>(), 0.375, 1e-6);
    ASSERT_EQ(transform["scale"].size(), 2u);
    EXPECT_NEAR(transform["scale"][0].get<double>(), 2, 1e-6);
    EXPECT_NEAR(transform["scale"][1].get<double>(), 0.5, 1e-6);
    // With no turn the property is left out, not written as 0.
    EXPECT_FALSE(transform.contains("rotation"));
  }
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(plain, 2);  // the checker of the layered cube and material 3: identity matrices

  // Without a placed map, no extension is used.
  EXPECT_FALSE(Write(TwoCubes(TextureFolder()), GltfFile("plain")).contains("extensionsUsed"));

  const std::string& missing = ValidatorMissing(m_root);
  if (!missing.empty())
    GTEST_SKIP() << "not validated: " << missing;
  const Validation validation = Validate(GltfFile());
  EXPECT_EQ(validation.errors, 0) << validation.messages;
  EXPECT_EQ(validation.warnings, 0) << validation.messages;
}

#ifndef _WIN32
TEST_F(GltfTest, MapsThatLeadOutOfTheTextureFolderAreLeftOutWithTheirReasonAndNothingIsCopied) {
  // Beside the texture folder and not below it, so every path into it leads out of the folder that
  // the writer may read.
  const fs::path outside = m_root / "outside";
  fs::create_directories(outside);
  // The inverted pattern gives this image other bytes than checker.png.
  WritePng(outside / "secret.png", true);
  // A pipe outside: opening it would block the writer for ever.
  ASSERT_EQ(mkfifo((outside / "pipe.png").c_str(), 0600), 0);
  // The link itself lies in the texture folder; its target decides that it is refused.
  fs::create_symlink(outside / "secret.png", TextureFolder() / "link.png");
  fs::create_directories(TextureFolder() / "folder.png");
  ASSERT_EQ(mkfifo((TextureFolder() / "fifo.png").c_str(), 0600), 0);
  std::ofstream(TextureFolder() / "notes.png") << "no image at all";
  {
    // The signature is that of a real PNG, so it is the size that rules the file out.
    std::ofstream huge(TextureFolder() / "huge.png", std::ios::binary);
    huge.write("\x89PNG\r\n\x1A\n", 8);
  }
  // 1 GiB, four times the limit of 256 MiB that the note names.
  fs::resize_file(TextureFolder() / "huge.png", std::uintmax_t{1} << 30);  // sparse

  struct Case {
    std::string path;
    const char* reason;
  };
  // All of these become maps of one material, and the notes must come in the same order, as the
  // loop at the end compares them by index.
  const Case cases[] = {
      {"/etc/passwd", "it is not in the texture folder"},
      {(outside / "secret.png").u8string(), "it is not in the texture folder"},
      {(outside / "pipe.png").u8string(), "it is not in the texture folder"},
      {"../outside/secret.png", "it names a parent folder"},
      {(TextureFolder() / ".." / "outside" / "secret.png").u8string(), "it names a parent folder"},
      {"..\\..\\secret.png", "it names a parent folder"},
      {"C:\\Textures\\", "it names no file"},
      {"link.png", "it is a link out of the texture folder"},
      {"folder.png", "it is no regular file"},
      {"fifo.png", "it is no regular file"},
      {"notes.png", "it is no image the receiver reads"},
      {"huge.png", "it is larger than 256 MiB"},
  };
  StoredDocument document = LayeredCube(TextureFolder());
  std::vector<std::string> paths;
  for (const Case& c : cases)
    paths.push_back(c.path);
  document.materials[kCheckerId].material.maps.clear();
  // Stored under the checker's own id, so it takes that material's place and the top of the cube
  // uses these maps.
  AddTexturedMaterial(document, kCheckerId, kCheckerMaterial, paths);
  receiver::GltfWritten written;
  const json gltf = Write(document, GltfFile(), &written);
  EXPECT_EQ(CountOf(gltf, "images"), 0u);
  // Not even the folder for copies may appear when there is nothing to copy.
  EXPECT_FALSE(fs::exists(m_root / "images"));
  ASSERT_EQ(written.notes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(written.notes[i], "texture \"" + cases[i].path + "\" left out: " + cases[i].reason);
  }
}
#endif

TEST_F(GltfTest, AFileThatCannotBeWrittenIsAFailureWithItsReasonAndTheOldFileStays) {
  StoredDocument document = LayeredCube(TextureFolder());
  Write(document, GltfFile());
  const std::string before = ReadText(GltfFile());

  // A folder where a file is.
  std::ofstream(m_root / "blocker") << "a file";
  std::string error;
  // A regular file cannot have anything below it, so the output path can be neither created nor
  // opened.
  EXPECT_FALSE(receiver::WriteGltf(document, TextureFolder().u8string(),
                                   (m_root / "blocker" / "scene.gltf").u8string(), nullptr, &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(
      receiver::WriteGltf(document, "", (m_root / "blocker" / "scene.gltf").u8string(), nullptr, nullptr));

  // The target is a folder: the new file cannot take its place, and no partial file is left.
  fs::create_directories(m_root / "taken.gltf" / "inside");
  // Emptied first, so that the reason of the failure before cannot pass for that of this one.
  error.clear();
  EXPECT_FALSE(receiver::WriteGltf(document, TextureFolder().u8string(), (m_root / "taken.gltf").u8string(),
                                   nullptr, &error));
  EXPECT_NE(error, "");
  // The new text first goes to a file with this ending and then takes the target's place, which is
  // how the old file survives a failed write.
  EXPECT_FALSE(fs::exists(m_root / "taken.gltf.partial"));

  // A rewrite replaces the file whole.
  StoredDocument changed = document;
  changed.nodes.erase(kInstanceBId);
  const json gltf = Write(changed, GltfFile());
  EXPECT_EQ(CountOf(gltf, "nodes"), 5u);
  EXPECT_NE(ReadText(GltfFile()), before);
  EXPECT_FALSE(fs::exists(GltfFile().u8string() + ".partial"));
}

}  // namespace

// A write after one where only names and transforms changed reuses the text of the one before;
// its file is the same, byte for byte, as one built whole, also for a node the glTF repeats.
TEST_F(GltfTest, AWriteAfterAMoveOrARenameIsTheTextOfAWholeOne) {
  StoredDocument document = LayeredCube(TextureFolder());
  document.materials.at(kCheckerId).material.maps.clear();
  // Makes the glTF show the layer's nodes twice, so that a change to one of them has to reach both
  // places in the reused text.
  StoredNode copy = Instance(0x30, "Layer copy", kLayerId, Translation(0, 0, 20));
  copy.parentId = 0;
  document.nodes[copy.id] = copy;
  const fs::path file = GltfFile();
  std::string error;
  ASSERT_TRUE(receiver::WriteGltf(document, TextureFolder().u8string(), file.u8string(), nullptr, &error))
      << error;
  // The first write must leave something to reuse, or the comparisons below would say nothing.
  ASSERT_NE(document.gltfKept, nullptr);

  struct Change {
    const char* what;
    bool reused;  // whether the text before is reused, else built whole
    std::function<void(StoredDocument&)> make;
  };
  // The changes add up in one document, so their order matters: the removal comes last, and the
  // new names are still looked for at the end.
  const Change changes[] = {
      {"a move", true,
       [](StoredDocument& d) { d.nodes.at(kInstanceAId).keys[0].matrix = Translation(-3, 4, 5.5f); }},
      {"a repeated group renamed", true,
       [](StoredDocument& d) { d.nodes.at(kLayerId).name = "Layer \"renamed\""; }},
      {"a repeated group moved", true,
       [](StoredDocument& d) {
         // The layer has had no key so far, so this gives it its first placement.
         d.nodes.at(kLayerId).keys.push_back({0, TurnedAndMoved(1, 2, 3)});
       }},
      {"nothing", true, [](StoredDocument&) {}},
      {"a mesh sent again as it was", true,
       [](StoredDocument& d) { d.nodes.at(kCubeId).gltfBuffer.replaced = true; }},
      {"a mesh sent again changed", false,
       [](StoredDocument& d) {
         // The flag says that the mesh was sent again. The case before sets it with the same
         // points and expects reuse; here a point has moved as well, which calls for a whole new
         // text.
         d.nodes.at(kCubeId).gltfBuffer.replaced = true;
         d.nodes.at(kCubeId).mesh.points[0].x += 0.5f;
       }},
      {"a mesh renamed", false, [](StoredDocument& d) { d.nodes.at(kCubeId).name = "Cube renamed"; }},
      {"a node removed", false, [](StoredDocument& d) { d.nodes.erase(kInstanceBId); }},
  };
  for (const Change& change : changes) {
    change.make(document);
    // Every write stands for a further exchange; the number is also written to the file and read
    // back below.
    ++document.generation;
    // Reuse shows in the kept object: the same one afterwards means that its text was used,
    // another that the text was built whole.
    const receiver::GltfKept* before = document.gltfKept.get();
    receiver::GltfWritten written;
    ASSERT_TRUE(receiver::WriteGltf(document, TextureFolder().u8string(), file.u8string(), &written, &error))
        << error;
    EXPECT_EQ(document.gltfKept.get() == before, change.reused) << change.what;
    EXPECT_FALSE(written.buffers.empty()) << change.what;
    const std::string text = ReadText(file);
    // Without the kept text the same document is built whole, into the same file. What this write
    // keeps is also the starting point of the next change.
    document.gltfKept.reset();
    ASSERT_TRUE(receiver::WriteGltf(document, TextureFolder().u8string(), file.u8string(), nullptr, &error))
        << error;
    EXPECT_EQ(text, ReadText(file)) << change.what;
    std::uint32_t generation = 0;
    ASSERT_TRUE(receiver::GltfGenerationOf(file.u8string(), generation));
    EXPECT_EQ(generation, document.generation);
  }
  const json gltf = ReadJson(file);
  EXPECT_NE(NodeNamed(gltf, "Layer \"renamed\""), nullptr);
  EXPECT_NE(NodeNamed(gltf, "Cube renamed"), nullptr);
}

// A document of many meshes draws them in batches: each object's node keeps its name and its
// range of a batch's vertices, placed where the node shows it, in few draw calls and little text a
// node. A move of one object is a patch of the text before (its node's text, its batch's buffer
// anew) that gives the text now; a change of more than that is none.
TEST_F(GltfTest, ManyMeshesAreDrawnInBatchesAndAMoveIsAPatchOfTheTextBefore) {
  // With 24 vertices a cube this makes 36000, which fits into a single batch of at most 65534.
  constexpr int kObjects = 1500;
  // Divisible by 3, so this cube starts out mirrored; the later move also takes the mirroring
  // away.
  constexpr int kMoved = 777;
  StoredDocument document;
  document.documentId = 0x4321;
  document.fileName = "many.3dm";
  document.nodes[kLayerId] = Node(kLayerId, 0, "Layer 01", ObjectKind::kGroup);
  const auto nameOf = [](int i) { return "Cube " + std::to_string(i); };
  for (int i = 0; i < kObjects; ++i) {
    StoredNode cube = Node(0x1000 + i, kLayerId, nameOf(i).c_str(), ObjectKind::kMesh);
    cube.mesh = UnitCube();
    // Every third one mirrored: its faces must still face outwards.
    rzwire::Matrix place = Translation(static_cast<float>(2 * i), 0, 0);
    if (i % 3 == 0)
      place[10] = -1;
    cube.keys.push_back({0, place});
    document.nodes[cube.id] = cube;
  }
  const fs::path file = GltfFile();
  // Written in place: the document keeps what the next write makes its patch from.
  const auto write = [&]() {
    std::string error;
    EXPECT_TRUE(receiver::WriteGltf(document, TextureFolder().u8string(), file.u8string(), nullptr, &error))
        << error;
    return ReadJson(file);
  };
  const json before = write();
  // Bounds the text at 200 bytes a node on average, so that vertex data and repeated structure
  // stay out of the JSON.
  EXPECT_LT(fs::file_size(file), 200u * before["nodes"].size());
  std::size_t primitives = 0;
  for (const json& mesh : before["meshes"])
    primitives += mesh["primitives"].size();
  EXPECT_LE(primitives, 4u) << "two materials, 24 vertices a cube, at most 65534 a batch";
  // After the first write there is no earlier text that a patch could start from, and the answer
  // is empty.
  EXPECT_EQ(receiver::GltfPatchOf(document), "");

  // Each object's part of its batch is the cube where its node places it.
  const auto partPoints = [&](const json& gltf, int i) {
    const json* node = NodeNamed(gltf, nameOf(i));
    EXPECT_NE(node, nullptr) << nameOf(i);
    EXPECT_FALSE(node->contains("mesh"));
    // The part holds the number of the batch's mesh, the first vertex and the count of vertices.
    const json& part = (*node)["extras"]["part"];
    const json& primitive = gltf["meshes"][part[0].get<std::size_t>()]["primitives"][0];
    const std::vector<float> points = Floats(gltf, m_root, primitive["attributes"]["POSITION"]);
    const std::size_t first = part[1].get<std::size_t>();
    EXPECT_EQ(part[2], 24);
    // Three floats a vertex, so vertex numbers are multiplied by 3 to cut out this cube's range.
    return std::vector<float>(points.begin() + 3 * first, points.begin() + 3 * (first + 24));
  };
  // The smallest value along one axis: the start index picks x, y or z, and each step of 3 goes to
  // the next vertex.
  const auto lowest = [](const std::vector<float>& points, int axis) {
    float low = points[axis];
    for (std::size_t k = axis; k < points.size(); k += 3)
      low = std::min(low, points[k]);
    return low;
  };
  // Cubes 0 and 777 are mirrored, 1 and 1499 are not. The spacing of 2 gives each a lowest x of
  // its own, so a swapped range would show.
  for (int i : {0, 1, kMoved, kObjects - 1}) {
    const std::vector<float> points = partPoints(before, i);
    EXPECT_FLOAT_EQ(lowest(points, 0), 2.0f * i) << nameOf(i);
    EXPECT_FLOAT_EQ(lowest(points, 2), i % 3 == 0 ? -1.0f : 0.0f) << nameOf(i);
  }
  // Each face of a cube turns the way its corners' normals point, the mirrored ones too.
  for (int i : {0, 1}) {
    const json& part = (*NodeNamed(before, nameOf(i)))["extras"]["part"];
    const std::uint32_t first = part[1].get<std::uint32_t>();
    const json& batch = before["meshes"][part[0].get<std::size_t>()];
    const json& attributes = batch["primitives"][0]["attributes"];
    const std::vector<float> points = Floats(before, m_root, attributes["POSITION"]);
    const std::vector<float> normals = Floats(before, m_root, attributes["NORMAL"]);
    int faces = 0;
    for (const json& primitive : batch["primitives"]) {
      const std::vector<std::uint32_t> corners = Indices(before, m_root, primitive["indices"]);
      for (std::size_t k = 0; k + 2 < corners.size(); k += 3) {
        // The batch also holds the other cubes' faces. The first corner is enough to tell them
        // apart, because a face uses vertices of one cube only.
        if (corners[k] < first || corners[k] >= first + 24)
          continue;
        const float* a = &points[3 * corners[k]];
        const float* b = &points[3 * corners[k + 1]];
        const float* c = &points[3 * corners[k + 2]];
        // The cross product of the two edges points to the side from which the corners run
        // counter-clockwise; a positive product with the normal means both agree. Mirroring
        // reverses that order, so the writer has to swap corners for such cubes.
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float turn[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                               u[0] * v[1] - u[1] * v[0]};
        const float* n = &normals[3 * corners[k]];
        EXPECT_GT(turn[0] * n[0] + turn[1] * n[1] + turn[2] * n[2], 0.0f) << nameOf(i) << " face " << k / 3;
        ++faces;
      }
    }
    // All twelve faces must have been met across the batch's primitives, else a missing one would
    // go unnoticed.
    EXPECT_EQ(faces, 12) << nameOf(i);
  }
  const std::string& missing = ValidatorMissing(m_root);
  // No skip here when the validator is missing, since the checks of the patch still follow and do
  // not need it.
  if (missing.empty()) {
    const Validation validation = Validate(file);
    EXPECT_EQ(validation.errors, 0) << validation.messages;
    EXPECT_EQ(validation.warnings, 0) << validation.messages;
  }

  // Keeps the cube's x and drops its mirroring, so its lowest z goes from -1 to 5.
  document.nodes.at(0x1000 + kMoved).keys[0].matrix = Translation(2.0f * kMoved, 0, 5);
  ++document.generation;
  const json after = write();
  EXPECT_FLOAT_EQ(lowest(partPoints(after, kMoved), 2), 5.0f);
  const json patch = json::parse(receiver::GltfPatchOf(document), nullptr, false);
  ASSERT_TRUE(patch.is_object()) << receiver::GltfPatchOf(document);
  // A patch only fits the text of the generation it starts from, so it names both ends.
  EXPECT_EQ(patch["from"], document.generation - 1);
  EXPECT_EQ(patch["to"], document.generation);
  ASSERT_EQ(patch["nodes"].size(), 1u);
  // An entry is a pair: the index in the earlier text, then what takes its place. For a node that
  // is the whole node, for a buffer its new file name.
  EXPECT_EQ(patch["nodes"][0][1]["name"], nameOf(kMoved));
  ASSERT_EQ(patch["buffers"].size(), 1u);
  // Applies the patch to the text before, as someone who holds only that text would.
  json patched = before;
  for (const json& node : patch["nodes"])
    patched["nodes"][node[0].get<std::size_t>()] = node[1];
  for (const json& buffer : patch["buffers"])
    patched["buffers"][buffer[0].get<std::size_t>()]["uri"] = buffer[1];
  json shown = after;
  for (json* gltf : {&patched, &shown}) {
    // The patch carries nodes and buffer names alone. What it does not cover, such as the bounds
    // of the accessors, is taken out of both sides before they are compared.
    gltf->erase("asset");
    for (json& accessor : (*gltf)["accessors"]) {
      accessor.erase("min");
      accessor.erase("max");
    }
  }
  EXPECT_EQ(patched, shown);
  const fs::path changedBuffer = m_root / patch["buffers"][0][1].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(changedBuffer)) << changedBuffer;
  // The text written from the one before is the text built whole.
  StoredDocument afresh = document;
  // The copy gives up the kept text, so it is built from the document alone.
  afresh.gltfKept.reset();
  std::string error;
  ASSERT_TRUE(
      receiver::WriteGltf(afresh, TextureFolder().u8string(), GltfFile("whole").u8string(), nullptr, &error))
      << error;
  EXPECT_EQ(ReadText(file), ReadText(GltfFile("whole")));
  // An exchange with nothing changed: the same text but the generation, and an empty patch.
  ++document.generation;
  write();
  const json unchanged = json::parse(receiver::GltfPatchOf(document), nullptr, false);
  EXPECT_EQ(unchanged["nodes"].size(), 0u);
  EXPECT_EQ(unchanged["buffers"].size(), 0u);

  // Patch entries replace nodes by their index and cannot take one out, so the whole text has to
  // be fetched again.
  document.nodes.erase(0x1000 + 3);
  ++document.generation;
  write();
  EXPECT_EQ(receiver::GltfPatchOf(document), "") << "a node removed is no patch";
}
