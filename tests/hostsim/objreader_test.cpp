// The OBJ reader on a file of many blocks, read side by side: the same scene whether its faces
// name vertices from the file's start or relative to themselves, across every block boundary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "objscene.h"
#include "support/sandboxfolder.h"

namespace {

namespace fs = std::filesystem;

// Strips of quads, each strip a shape of its own with its vertices just before its faces, every
// other strip with a material; about 40 MB, so that it spans many blocks.
std::string StripsFile(bool relative) {
  std::string text = "mtllib none.mtl\n";
  long vertices = 0;
  for (int strip = 0; strip < 1500; ++strip) {
    text += "o strip " + std::to_string(strip) + "\n";
    if (strip % 2 == 1)
      text += "usemtl paint " + std::to_string(strip % 7) + "\n";
    const int columns = 500;
    for (int c = 0; c <= columns; ++c) {
      text += "v " + std::to_string(c) + " " + std::to_string(strip) + " 0.25\n";
      text += "v " + std::to_string(c) + " " + std::to_string(strip + 1) + " -0.5\n";
    }
    for (int c = 0; c < columns; ++c) {
      const long a = vertices + 2 * c + 1;  // (c, strip), then (c, strip + 1), (c + 1, ...) ...
      const long corners[4] = {a, a + 2, a + 3, a + 1};
      text += "f";
      for (const long corner : corners) {
        const long index = relative ? corner - (vertices + 2 * (columns + 1)) - 1 : corner;
        text += " " + std::to_string(index);
      }
      text += "\n";
    }
    vertices += 2 * (columns + 1);
  }
  return text;
}

TEST(ObjReaderTest, AFileOfManyBlocksReadsTheSameWithAbsoluteAndRelativeIndices) {
  const rztest::SandboxFolder sandbox("objreader-test");
  const fs::path& folder = sandbox.Path();
  hostsim::Scene scenes[2];
  for (int relative = 0; relative < 2; ++relative) {
    const fs::path file = folder / (relative ? "relative.obj" : "absolute.obj");
    std::ofstream(file, std::ios::binary) << StripsFile(relative == 1);
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(hostsim::ReadObjScene(file, hostsim::ObjReadOptions(), scenes[relative], warnings, error))
        << error;
  }
  const hostsim::Scene& a = scenes[0];
  const hostsim::Scene& b = scenes[1];
  ASSERT_EQ(a.objects.size(), 1500u);
  ASSERT_EQ(b.objects.size(), 1500u);
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    SCOPED_TRACE(a.objects[i].name);
    EXPECT_EQ(a.objects[i].name, "strip " + std::to_string(i));
    EXPECT_EQ(b.objects[i].name, a.objects[i].name);
    const hostsim::Mesh& ma = a.objects[i].meshes.at(0);
    const hostsim::Mesh& mb = b.objects[i].meshes.at(0);
    ASSERT_EQ(ma.faces.size(), 1000u);
    ASSERT_EQ(ma.vertices.size(), 1002u);
    EXPECT_EQ(ma.vertices, mb.vertices);
    ASSERT_EQ(ma.faces.size(), mb.faces.size());
    for (std::size_t f = 0; f < ma.faces.size(); ++f) {
      EXPECT_TRUE(ma.faces[f].v0 == mb.faces[f].v0 && ma.faces[f].v1 == mb.faces[f].v1 &&
                  ma.faces[f].v2 == mb.faces[f].v2 && ma.faces[f].materialId == mb.faces[f].materialId);
    }
    // Read y-up: the file's y is the host's z, its z the host's -y.
    EXPECT_EQ(ma.vertices[0], (hostsim::Vector3{0, -0.25f, static_cast<float>(i)}));
  }
}

}  // namespace
