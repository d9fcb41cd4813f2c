// What the builder tests share: a synchroniser after a sync set-up with one registered object
// node, whose message callback records every logged line, a builder for that node, and plain
// views of the object that finishing hangs on the node.
#ifndef RZ_TESTS_OBJECTBUILDER_BUILDERFIXTURE_H
#define RZ_TESTS_OBJECTBUILDER_BUILDERFIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "quenlix/scenesdk.h"
#include "support/guidtext.h"
#include "support/matrices.h"

namespace buildertest {

using rztest::kIdentity;
using rztest::kNullGuid;

constexpr const char* kDocument = "D0C00000-0000-0000-0000-000000000001";
constexpr const char* kObject = "0B000000-0000-0000-0000-0000000000B1";
constexpr const char* kUnregistered = "0B000000-0000-0000-0000-0000000000FF";
constexpr std::uint32_t kNone = RAZUZOZEDERAD_NO_BACK_MATERIAL;

using Vec3 = std::array<float, 3>;
using Triangle = std::array<std::uint32_t, 3>;

// One face of the object's face list as the receiver would read it.
struct Face {
  Triangle corners;
  std::uint32_t materialId;
  std::uint32_t backMaterialId;
  bool operator==(const Face& other) const {
    return corners == other.corners && materialId == other.materialId &&
           backMaterialId == other.backMaterialId;
  }
};
void PrintTo(const Face& face, std::ostream* out);

// One face of the normal channel: its indices and whether it carries the no-normals flag.
struct NormalFace {
  Triangle normals;
  bool noNormals;
  bool operator==(const NormalFace& other) const {
    return normals == other.normals && noNormals == other.noNormals;
  }
};
void PrintTo(const NormalFace& face, std::ostream* out);

std::vector<Vec3> PointsOf(const quenlix::C3DPointList* list);
std::vector<Triangle> TrianglesOf(const quenlix::CFaceList* list);
std::vector<Face> FacesOf(const quenlix::C3DObject* object);
const quenlix::CUVWChannel* UVChannelOf(const quenlix::C3DObject* object);
const quenlix::CSpecNormalChannel* NormalChannelOf(const quenlix::C3DObject* object);
std::vector<NormalFace> NormalFacesOf(const quenlix::CSpecNormalChannel* channel);

// Bit-exact float comparison, so that -0.0 and 0.0 or two NaNs are told apart where it matters.
MATCHER_P(SameBits, expected, "") {
  return std::memcmp(&arg, &expected, sizeof(expected)) == 0;
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Hx4Rhino::CSynchronizer* Sync() const { return static_cast<Hx4Rhino::CSynchronizer*>(sync); }
  // The node registered under guid, or null.
  quenlix::C3DSceneNode* Node(const char* guid = kObject) const;
  // The object finishing attached to the node, or null.
  const quenlix::C3DObject* Object(const char* guid = kObject) const;
  // Registers one more object node.
  void AddNode(const char* guid);
  // Makes `builder` for the node, replacing the previous builder.
  void NewBuilder(const float* matrix = kIdentity, const char* guid = kObject);
  int Finish(int twoSided = 0) { return RaZuzozEderad_ObjectBuilder_Finish(builder, twoSided); }

  // A mesh of the given vertices and triangles, announced with consistent counts; normals, when
  // given, one per vertex.
  void AddMesh(const std::vector<Vec3>& vertices, const std::vector<Triangle>& triangles,
               const std::vector<Vec3>& normals = {}, std::uint32_t materialId = 0);

  // Every message logged since the set-up, UTF-8.
  std::vector<std::string> Messages() const;
  void ClearMessages();
  // The message a failure caught by an export leaves, up to the line number of the check.
  static std::string CaughtPrefix(const std::string& exportName, const char* failure, const char* file);

  void* sync = nullptr;
  void* builder = nullptr;
};

}  // namespace buildertest

#endif  // RZ_TESTS_OBJECTBUILDER_BUILDERFIXTURE_H
