// A mesh announced larger than the process can hold fails at the export with std::bad_alloc,
// and the builder goes on as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "support/guidtext.h"
#include "support/hosttext.h"
#include "support/logcapture.h"
#include "support/matrices.h"

namespace {

using rztest::HostText;
using rztest::kIdentity;
using rztest::kNullGuid;

}  // namespace

TEST(OversizedMesh, AMeshTooLargeToHoldFailsAtTheExportAndTheBuilderGoesOn) {
  const char* const object = "0B000000-0000-0000-0000-0000000000B1";
  void* sync = RaZuzozEderad_CreateSynchronizer(nullptr);
  ASSERT_NE(sync, nullptr);
  // The test never calls Synchronize, so nothing here connects to the address; the object builder
  // is driven directly.
  RaZuzozEderad_InitSyncData(sync, HostText(u"plan.3dm"), "D0C00000-0000-0000-0000-000000000001", 1,
                             RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, "127.0.0.1");
  RaZuzozEderad_CreateDataNode(sync, object, kNullGuid, kNullGuid, 1, 0);
  void* builder = RaZuzozEderad_ObjectBuilder_New(sync, object, kIdentity);
  ASSERT_NE(builder, nullptr);

  rztest::DebuggerCapture debugger;
  struct Counts {
    std::uint32_t vertices, faces, uvs, normals;
  };
  // In 32-bit arithmetic, 0x80000000 times any even element size is 0, so a byte count computed
  // that way would look like an empty mesh. The second row keeps 3 vertices, so the faces and UVs
  // alone must cause the failure.
  const Counts counts[] = {{0x80000000u, 1, 0, 0}, {3, 0x80000000u, 0x80000000u, 0}, {0xFFFFFFF0u, 0, 0, 0}};
  for (const Counts& c : counts) {
    debugger.Clear();
    RaZuzozEderad_ObjectBuilder_StartMesh(builder, c.vertices, c.faces, c.uvs, c.normals);
    // Comparing the whole list requires exactly one line per attempt, which is why the capture is
    // cleared before each.
    EXPECT_EQ(debugger.WideTexts(),
              std::vector<std::string>{
                  "RaZuzozEderad_ObjectBuilder_StartMesh - Caught exception \"std::bad_alloc\"\n"});
  }
  debugger.Clear();
  // This is the same builder that has just failed three times; the announced 3, 1, 1 and 3 match
  // the calls below.
  RaZuzozEderad_ObjectBuilder_StartMesh(builder, 3, 1, 1, 3);
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddVertice(builder, float(i), 0, 0);
  RaZuzozEderad_ObjectBuilder_AddFace(builder, 0, 1, 2, 0, RAZUZOZEDERAD_NO_BACK_MATERIAL);
  RaZuzozEderad_ObjectBuilder_AddUVFace(builder, 0, 0, 1, 0, 0, 1);
  for (int i = 0; i < 3; ++i)
    RaZuzozEderad_ObjectBuilder_AddNormal(builder, 0, 0, 1);
  EXPECT_EQ(RaZuzozEderad_ObjectBuilder_Finish(builder, 0), RAZUZOZEDERAD_RESULT_SUCCESS);
  const std::vector<std::string> lines = debugger.WideTexts();
  // The streamed front() is evaluated only when the expectation fails, and then the list has an
  // entry.
  EXPECT_TRUE(lines.empty()) << lines.front();

  RaZuzozEderad_ObjectBuilder_Delete(builder);
  RaZuzozEderad_DeleteSynchronizer(sync);
}
