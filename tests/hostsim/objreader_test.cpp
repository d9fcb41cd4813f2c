// The OBJ reader on a file of many blocks, read side by side: the same scene whether its faces
// name vertices from the file's start or relative to themselves, or are written over several
// lines, across every block boundary.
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

enum class Writing { kAbsolute, kRelative, kContinued };

// Strips of quads, each strip a shape of its own with its vertices just before its faces, every
// other strip with a material; about 40 MB, so that it spans many blocks. Continued, each face
// is written over lines with Windows line ends, a backslash ending all but its last.
std::string StripsFile(Writing writing) {
  const bool relative = writing == Writing::kRelative;
  const bool continued = writing == Writing::kContinued;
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
        text += " " + std::to_string(index) + (continued && corner != corners[3] ? " \\\r\n " : "");
      }
      text += continued ? "\r\n" : "\n";
    }
    vertices += 2 * (columns + 1);
  }
  return text;
}

void ExpectSameStrips(const hostsim::Scene& a, const hostsim::Scene& b) {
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

TEST(ObjReaderTest, AFileOfManyBlocksReadsTheSameWithAbsoluteRelativeAndContinuedFaces) {
  const rztest::SandboxFolder sandbox("objreader-test");
  const fs::path& folder = sandbox.Path();
  const Writing writings[] = {Writing::kAbsolute, Writing::kRelative, Writing::kContinued};
  hostsim::Scene scenes[3];
  for (int k = 0; k < 3; ++k) {
    const fs::path file = folder / ("strips" + std::to_string(k) + ".obj");
    std::ofstream(file, std::ios::binary) << StripsFile(writings[k]);
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(hostsim::ReadObjScene(file, hostsim::ObjReadOptions(), scenes[k], warnings, error)) << error;
    for (const std::string& warning : warnings)
      EXPECT_EQ(warning.find("left out"), std::string::npos) << warning;
  }
  const hostsim::Scene& a = scenes[0];
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(k == 1 ? "relative" : "continued");
    ExpectSameStrips(a, scenes[k]);
  }
}

}  // namespace
