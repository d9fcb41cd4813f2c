// A mesh announced larger than the process can hold fails at the export with std::bad_alloc,
// and the builder goes on as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "platform.h"

namespace {

std::vector<std::string> lines;
void Capture(const char* text, bool wide) {
  if (wide)
    lines.push_back(text);
}

const RaZuzozEderad_U16* W(const char16_t* text) {
  return reinterpret_cast<const RaZuzozEderad_U16*>(text);
}

}  // namespace

TEST(OversizedMesh, AMeshTooLargeToHoldFailsAtTheExportAndTheBuilderGoesOn) {
  const char* const object = "0B000000-0000-0000-0000-0000000000B1";
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  void* sync = RaZuzozEderad_CreateSynchronizer(nullptr);
  ASSERT_NE(sync, nullptr);
  RaZuzozEderad_InitSyncData(sync, W(u"plan.3dm"), "D0C00000-0000-0000-0000-000000000001", 1, 0, 0, 0, 1.0,
                             "127.0.0.1");
  RaZuzozEderad_CreateDataNode(sync, object, "00000000-0000-0000-0000-000000000000",
                               "00000000-0000-0000-0000-000000000000", 1, 0);
  void* builder = RaZuzozEderad_ObjectBuilder_New(sync, object, identity);
  ASSERT_NE(builder, nullptr);

  platform::testing::SetDebugOutputHook(&Capture);
  struct Counts {
    std::uint32_t vertices, faces, uvs, normals;
  };
  const Counts counts[] = {{0x80000000u, 1, 0, 0}, {3, 0x80000000u, 0x80000000u, 0}, {0xFFFFFFF0u, 0, 0, 0}};
  for (const Counts& c : counts) {
    lines.clear();
    RaZuzozEderad_ObjectBuilder_StartMesh(builder, c.vertices, c.faces, c.uvs, c.normals);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "RaZuzozEderad_ObjectBuilder_StartMesh - Caught exception \"std::bad_alloc\"\n"});
  }
  lines.clear();
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 1, 3);
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), 0, 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, 0xFFFFFFFFu);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
  EXPECT_EQ(RaZuzozEderad_ObjectBuilder_Finish(builder, 0), 0);
  EXPECT_TRUE(lines.empty()) << lines.front();
  platform::testing::SetDebugOutputHook(nullptr);

  RaZuzozEderad_ObjectBuilder_Delete(builder);
  RaZuzozEderad_DeleteSynchronizer(sync);
}
