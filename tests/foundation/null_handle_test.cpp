// Every export that takes a handle, given a null one: one caught null-pointer line naming the
// export, located in the exports' own file, and the export's failure result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "logfixture.h"
#include "support/matrices.h"

namespace foundation {
namespace {

using rztest::kIdentity;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls exports with a null handle and checks that the failure stays contained: one caught
// null-pointer line, and the failure result where the export has one. The table of Cases() wraps
// void, integer and pointer exports as closures that return std::intptr_t, so that one loop can
// run them. For each case the loop opens the log anew and empties the sink and the debugger
// record, makes the call, then compares the same line in all three places. IsConnectionReady has a
// test of its own, because it answers a null handle without logging.
const char* const kGuid = "00112233-4455-6677-8899-aabbccddeeff";
// A braced list of integers gets no terminator of its own, so the closing 0 has to be written out.
const RaZuzozEderad_U16 kName[] = {'n', 'a', 'm', 'e', 0};

// The result of an export without one.
const std::intptr_t kNoResult = -12345;

// Turns a returned handle into the integer that the table compares; a null pointer becomes 0, the
// failure result of the exports that create something.
std::intptr_t Pointer(void* result) {
  return reinterpret_cast<std::intptr_t>(result);
}

// The name is both the trace text of a failure and the literal start of the expected line's
// pattern, so it must be spelled exactly as the library logs it.
struct NullHandleCase {
  const char* exportName;
  // Stored rather than called, so that the export runs after the loop has opened the log and
  // emptied the records, not while the table is built.
  std::function<std::intptr_t()> call;  // every other argument valid
  // An export with a return value must answer exactly this; for a void one it is kNoResult.
  std::intptr_t failureResult;
};

const std::vector<NullHandleCase>& Cases() {
  // A closure ending in ", kNoResult" runs a void export and then yields the marker through the
  // comma operator. Its result check therefore passes whenever the call returns; what such a case
  // really tests is that no exception escapes and that the line is logged.
  static const std::vector<NullHandleCase> cases = {
      {"RaZuzozEderad_DeleteSynchronizer",
       [] { return RaZuzozEderad_DeleteSynchronizer(nullptr), kNoResult; }, kNoResult},
      {"RaZuzozEderad_SetUpCallback",
       [] {
         return RaZuzozEderad_SetUpCallback(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kNoResult;
       },
       kNoResult},
      {"RaZuzozEderad_InitSyncData",
       [] {
         return RaZuzozEderad_InitSyncData(nullptr, kName, kGuid, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0,
                                           "localhost"),
                kNoResult;
       },
       kNoResult},
      {"RaZuzozEderad_Synchronize", [] { return std::intptr_t{RaZuzozEderad_Synchronize(nullptr)}; },
       RAZUZOZEDERAD_RESULT_FAILURE},
      {"RaZuzozEderad_CreateHierarchyNode",
       [] {
         return Pointer(RaZuzozEderad_CreateHierarchyNode(nullptr, nullptr, kGuid, kName, kGuid, 1, "key"));
       },
       0},
      {"RaZuzozEderad_SetupView",
       [] { return RaZuzozEderad_SetupView(nullptr, kName, kGuid, kIdentity, 1), kNoResult; }, kNoResult},
      {"RaZuzozEderad_CreateDataNode",
       [] { return RaZuzozEderad_CreateDataNode(nullptr, kGuid, kGuid, kGuid, 1, 0), kNoResult; }, kNoResult},
      {"RaZuzozEderad_SetDataNode",
       [] { return RaZuzozEderad_SetDataNode(nullptr, kGuid, kName, 0, kName, 1), kNoResult; }, kNoResult},
      {"RaZuzozEderad_SetInstance",
       [] { return RaZuzozEderad_SetInstance(nullptr, kGuid, kGuid, kIdentity), kNoResult; }, kNoResult},
      {"RaZuzozEderad_AddModified", [] { return RaZuzozEderad_AddModified(nullptr, kGuid), kNoResult; },
       kNoResult},
      {"RaZuzozEderad_AddDeleted", [] { return RaZuzozEderad_AddDeleted(nullptr, kGuid), kNoResult; },
       kNoResult},
      {"RaZuzozEderad_Material_New",
       [] { return Pointer(RaZuzozEderad_Material_New(nullptr, kName, 1, kGuid, 1)); }, 0},
      {"RaZuzozEderad_Material_SetValues",
       [] { return RaZuzozEderad_Material_SetValues(nullptr, 0, 0, 0, 0.5, 0.5, 0.5), kNoResult; },
       kNoResult},
      {"RaZuzozEderad_Material_SetTextures",
       [] {
         return RaZuzozEderad_Material_SetTextures(nullptr, kName, RAZUZOZEDERAD_TEXTURE_DIFFUSE, 0, 0, 0, 0,
                                                   kIdentity),
                kNoResult;
       },
       kNoResult},
      {"RaZuzozEderad_Material_SetSubstitution",
       [] { return RaZuzozEderad_Material_SetSubstitution(nullptr, kGuid, 0, 0), kNoResult; }, kNoResult},
      {"RaZuzozEderad_ObjectBuilder_New",
       [] { return Pointer(RaZuzozEderad_ObjectBuilder_New(nullptr, kGuid, kIdentity)); }, 0},
      {"RaZuzozEderad_ObjectBuilder_Delete",
       [] { return RaZuzozEderad_ObjectBuilder_Delete(nullptr), kNoResult; }, kNoResult},
      {"RaZuzozEderad_ObjectBuilder_StartMesh",
       [] { return RaZuzozEderad_ObjectBuilder_StartMesh(nullptr, 3, 1, 1, 3), kNoResult; }, kNoResult},
      {"RaZuzozEderad_ObjectBuilder_AddVertice",
       [] { return RaZuzozEderad_ObjectBuilder_AddVertice(nullptr, 1, 2, 3), kNoResult; }, kNoResult},
      {"RaZuzozEderad_ObjectBuilder_AddFace",
       [] {
         return RaZuzozEderad_ObjectBuilder_AddFace(nullptr, 0, 1, 2, 0, RAZUZOZEDERAD_NO_BACK_MATERIAL),
                kNoResult;
       },
       kNoResult},
      {"RaZuzozEderad_ObjectBuilder_AddUVFace",
       [] { return RaZuzozEderad_ObjectBuilder_AddUVFace(nullptr, 0, 0, 1, 0, 0, 1), kNoResult; }, kNoResult},
      {"RaZuzozEderad_ObjectBuilder_AddNormal",
       [] { return RaZuzozEderad_ObjectBuilder_AddNormal(nullptr, 0, 0, 1), kNoResult; }, kNoResult},
      {"RaZuzozEderad_ObjectBuilder_Finish",
       [] { return std::intptr_t{RaZuzozEderad_ObjectBuilder_Finish(nullptr, 0)}; },
       RAZUZOZEDERAD_RESULT_FAILURE},
      {"RaZuzozEderad_SetString", [] { return RaZuzozEderad_SetString(nullptr, kName), kNoResult; },
       kNoResult},
  };
  return cases;
}

using NullHandleTest = LogTest;

TEST_F(NullHandleTest, EveryExportWritesOneCaughtNullPointerLineNamingItselfAndReturnsItsFailureResult) {
  for (const NullHandleCase& c : Cases()) {
    SCOPED_TRACE(c.exportName);
    // Opened before the two clears, so that nothing the opening itself may report counts as output
    // of the case.
    DIZAdi::OpenLogFile(LogPath().c_str());
    sink.Clear();
    debugger.Clear();

    EXPECT_EQ(c.call(), c.failureResult);

    // The dot before cpp is escaped and the line number left open, so that edits which move code
    // within the exports' file do not break the test.
    std::string pattern =
        std::string(c.exportName) +
        " - Caught exception \"Pointer NULL at \"native/sources/razuzozederad\\.cpp:[0-9]+\"\"";
    // A synchronisation's end, even at once, is followed by the line of its result (level 2).
    const bool synchronizes = std::string(c.exportName) == "RaZuzozEderad_Synchronize";
    const std::string resultLine = "RaZuzozEderad_Synchronize - result 1: failure";
    if (synchronizes) {
      EXPECT_THAT(sink.Messages(), ElementsAre(FullyMatches(pattern), resultLine));
      EXPECT_THAT(
          SplitLines(ReadFile(temp.Path() / "dizadi.log")),
          ElementsAre(::testing::StartsWith("Log file start at "), "", FullyMatches(pattern), resultLine));
    } else {
      EXPECT_THAT(sink.Messages(), ElementsAre(FullyMatches(pattern)));
      EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
                  ElementsAre(::testing::StartsWith("Log file start at "), "", FullyMatches(pattern)));
    }
    std::vector<DebuggerText> texts = debugger.Texts();
    // An assertion, because texts[0] is read next. Synchronize adds its result line, hence two
    // texts; the caught line comes first.
    ASSERT_EQ(texts.size(), synchronizes ? 2u : 1u);
    EXPECT_TRUE(texts[0].wide);
    // The debugger's text still has its line end, which SplitLines took off the lines of the file.
    EXPECT_THAT(texts[0].text, FullyMatches(pattern + "\n"));
  }
}

// A null handle is an ordinary question here with the answer 0, so neither the sink nor the
// debugger may receive anything.
TEST_F(NullHandleTest, IsConnectionReadyAnswersZeroAndWritesNothing) {
  EXPECT_EQ(RaZuzozEderad_IsConnectionReady(nullptr), 0);
  EXPECT_THAT(sink.Messages(), IsEmpty());
  EXPECT_THAT(debugger.Texts(), IsEmpty());
}

}  // namespace
}  // namespace foundation
