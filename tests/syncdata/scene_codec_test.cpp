// The scene's byte form: what goes in comes out, and a scene that does not hold together is
// refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "wire/protocol.h"
#include "wire/scene.h"

namespace {

// A group with a triangle under it, an instance of the triangle, a camera and one material.
rzwire::SceneModel TinyScene() {
  rzwire::SceneModel scene;
  scene.fileName = "C:\\models\\tiny.3dm";
  scene.unit = 4;
  scene.scale = 1.0;

  rzwire::SceneNode group;
  group.name = "Layer";
  group.hasRecord = true;
  group.record.dataType = rzwire::kDataNode;
  group.record.objectGuid = 100;
  group.object = rzwire::kObjectGroup;

  rzwire::SceneNode triangle;
  triangle.parent = 0;
  triangle.hasRecord = true;
  triangle.record.objectGuid = 101;
  triangle.object = rzwire::kObjectMesh;
  triangle.mesh.faceMode = 2;
  triangle.mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  rzwire::Face face;
  face.index[1] = 1;
  face.index[2] = 2;
  face.materialId = 3;
  triangle.mesh.faces = {face};
  rzwire::UvwChannel uvw;
  uvw.mapChannel = 1;
  uvw.faces = {rzwire::ChannelFace{{0, 1, 2}, 0}};
  uvw.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  triangle.mesh.uvwChannels = {uvw};
  rzwire::NormalChannel normals;
  normals.smoothingGroups = 0xFFFFFFFFu;
  normals.faces = {rzwire::ChannelFace{{0, 0, 0}, rzwire::kFaceFlagNoNormals}};
  triangle.mesh.normalChannels = {normals};
  rzwire::MatrixKey key;
  key.matrix[12] = 5.0f;
  triangle.keys = {key};

  rzwire::SceneNode instance;
  instance.parent = 0;
  instance.object = rzwire::kObjectInstance;
  instance.instance.sourceIndex = 1;
  instance.instance.hasSourceRecord = true;
  instance.instance.sourceRecord = triangle.record;

  rzwire::SceneNode camera;
  camera.object = rzwire::kObjectCamera;
  camera.camera.fov = 1.5707963267948966;
  camera.camera.farClip = 100000.0;

  scene.nodes = {group, triangle, instance, camera};

  rzwire::Material material;
  material.materialId = 3;
  material.name = "Red";
  material.diffuse = 0xFF0000FFu;
  material.hasSubstitution = true;
  material.substitution = "{00000000-0000-0000-0000-000000000001},modulate_color";
  material.hasRecord = true;
  material.record.dataType = rzwire::kDataMaterial;
  material.record.objectGuid = 200;
  rzwire::MaterialMap map;
  map.path = "C:\\textures\\red.png";
  map.type = 1;
  map.propertyValues = 1;
  map.propertiesSet = 3;
  material.maps = {map};
  scene.materials = {material};
  return scene;
}

std::vector<std::uint8_t> Encode(const rzwire::SceneModel& scene) {
  rzwire::Writer writer;
  rzwire::EncodeScene(scene, writer);
  return writer.Take();
}

TEST(SceneCodec, DecodesWhatWasEncoded) {
  std::vector<std::uint8_t> bytes = Encode(TinyScene());
  rzwire::SceneModel decoded;
  std::string problem;
  ASSERT_TRUE(rzwire::DecodeScene(bytes.data(), bytes.size(), decoded, problem)) << problem;
  EXPECT_EQ(Encode(decoded), bytes);
  ASSERT_EQ(decoded.nodes.size(), 4u);
  EXPECT_EQ(decoded.fileName, "C:\\models\\tiny.3dm");
  EXPECT_EQ(decoded.nodes[1].mesh.points[1].x, 1.0f);
  EXPECT_EQ(decoded.nodes[1].keys[0].matrix[12], 5.0f);
  EXPECT_EQ(decoded.nodes[2].instance.sourceRecord.objectGuid, 101u);
  EXPECT_EQ(decoded.materials[0].substitution, "{00000000-0000-0000-0000-000000000001},modulate_color");
  EXPECT_EQ(decoded.materials[0].maps[0].propertiesSet, 3);
}

TEST(SceneCodec, RejectsEveryTruncatedLength) {
  std::vector<std::uint8_t> bytes = Encode(TinyScene());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    std::unique_ptr<std::uint8_t[]> prefix(new std::uint8_t[length == 0 ? 1 : length]);
    if (length != 0)
      std::memcpy(prefix.get(), bytes.data(), length);
    rzwire::SceneModel decoded;
    std::string problem;
    EXPECT_FALSE(rzwire::DecodeScene(prefix.get(), length, decoded, problem)) << "length " << length;
    EXPECT_FALSE(problem.empty());
  }
}

TEST(SceneCodec, RejectsScenesThatDoNotHoldTogether) {
  struct Case {
    const char* what;
    std::function<void(rzwire::SceneModel&)> spoil;
    const char* problem;  // a part of the reason given
  };
  const Case cases[] = {
      {"a parent after its child", [](rzwire::SceneModel& s) { s.nodes[0].parent = 2; }, "parent index 2"},
      {"a node its own parent", [](rzwire::SceneModel& s) { s.nodes[1].parent = 1; }, "parent index 1"},
      {"a parent below -1", [](rzwire::SceneModel& s) { s.nodes[3].parent = -2; }, "parent index -2"},
      {"an instance of a node outside the list",
       [](rzwire::SceneModel& s) { s.nodes[2].instance.sourceIndex = 4; }, "instance source index 4"},
      {"an instance of itself", [](rzwire::SceneModel& s) { s.nodes[2].instance.sourceIndex = 2; },
       "instance source index 2"},
      {"a face beyond the points", [](rzwire::SceneModel& s) { s.nodes[1].mesh.faces[0].index[2] = 3; },
       "face 0 names point 3 of 3"},
      {"a UVW face beyond its points",
       [](rzwire::SceneModel& s) { s.nodes[1].mesh.uvwChannels[0].points.resize(2); },
       "UVW face 0 names point 2 of 2"},
      {"a UVW channel with another face count",
       [](rzwire::SceneModel& s) { s.nodes[1].mesh.uvwChannels[0].faces.push_back({}); },
       "UVW channel has 2 faces"},
      {"a normal face with normals beyond the vectors",
       [](rzwire::SceneModel& s) { s.nodes[1].mesh.normalChannels[0].faces[0].flags = 0; },
       "normal face 0 names point 0 of 0"},
  };
  for (const Case& c : cases) {
    rzwire::SceneModel scene = TinyScene();
    c.spoil(scene);
    std::vector<std::uint8_t> bytes = Encode(scene);
    rzwire::SceneModel decoded;
    std::string problem;
    EXPECT_FALSE(rzwire::DecodeScene(bytes.data(), bytes.size(), decoded, problem)) << c.what;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
  }

  std::vector<std::uint8_t> bytes = Encode(TinyScene());
  bytes.push_back(0);
  rzwire::SceneModel decoded;
  std::string problem;
  EXPECT_FALSE(rzwire::DecodeScene(bytes.data(), bytes.size(), decoded, problem));
  EXPECT_EQ(problem, "1 bytes after the scene");
}

}  // namespace
