// The builder's exports at the boundary: null handles, failed creation, Finish's results.
#include <functional>

#include "builderfixture.h"

namespace buildertest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Compared as text through CaughtPrefix, so it has to read exactly as the path in the logged
// message.
const char* const kExportSource = "native/sources/razuzozederad.cpp";

using BuilderExportTest = BuilderTest;

// The call is wrapped in a std::function so that exports with different parameters fit one table;
// the row for Finish also checks the returned code.
struct NullBuilderCase {
  const char* exportName;
  std::function<void()> call;
};

// The table is written by hand, so a new export that takes a builder needs a row of its own. New
// is tested apart because it takes no builder.
TEST_F(BuilderExportTest, EveryExportGivenANullBuilderLogsOneFailureNamingItself) {
  const NullBuilderCase cases[] = {
      {"RaZuzozEderad_ObjectBuilder_Delete", [] { RaZuzozEderad_ObjectBuilder_Delete(nullptr); }},
      {"RaZuzozEderad_ObjectBuilder_StartMesh",
       [] { RaZuzozEderad_ObjectBuilder_StartMesh(nullptr, 3, 1, 1, 3); }},
      {"RaZuzozEderad_ObjectBuilder_AddVertice",
       [] { RaZuzozEderad_ObjectBuilder_AddVertice(nullptr, 1, 2, 3); }},
      {"RaZuzozEderad_ObjectBuilder_AddFace",
       [] { RaZuzozEderad_ObjectBuilder_AddFace(nullptr, 0, 1, 2, 0, kNone); }},
      {"RaZuzozEderad_ObjectBuilder_AddUVFace",
       [] { RaZuzozEderad_ObjectBuilder_AddUVFace(nullptr, 0, 0, 1, 0, 0, 1); }},
      {"RaZuzozEderad_ObjectBuilder_AddNormal",
       [] { RaZuzozEderad_ObjectBuilder_AddNormal(nullptr, 0, 0, 1); }},
      {"RaZuzozEderad_ObjectBuilder_Finish",
       [] { EXPECT_EQ(RaZuzozEderad_ObjectBuilder_Finish(nullptr, 0), RAZUZOZEDERAD_RESULT_FAILURE); }},
  };
  for (const NullBuilderCase& c : cases) {
    SCOPED_TRACE(c.exportName);
    // With the record emptied for each row, ElementsAre proves that this one call logged exactly
    // one line.
    ClearMessages();
    c.call();
    EXPECT_THAT(Messages(),
                ElementsAre(StartsWith(CaughtPrefix(c.exportName, "Pointer NULL", kExportSource))));
  }
}

struct FailedNewCase {
  const char* name;
  bool nullSync;
  const char* guid;
  const float* matrix;
};

TEST_F(BuilderExportTest, NewReturnsNullAfterALoggedFailure) {
  // Each row spoils one argument and keeps the others valid. The malformed GUID has the full
  // length but a G among its hexadecimal digits; the short one ends after two groups.
  const FailedNewCase cases[] = {
      {"null matrix", false, kObject, nullptr},
      {"null synchroniser", true, kObject, kIdentity},
      {"null GUID text", false, nullptr, kIdentity},
      {"malformed GUID text", false, "0B000000-0000-0000-0000-0000000000G1", kIdentity},
      {"short GUID text", false, "0B000000-0000", kIdentity},
  };
  for (const FailedNewCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearMessages();
    EXPECT_EQ(RaZuzozEderad_ObjectBuilder_New(c.nullSync ? nullptr : sync, c.guid, c.matrix), nullptr);
    EXPECT_THAT(Messages(), ElementsAre(StartsWith("RaZuzozEderad_ObjectBuilder_New - Caught exception \"")));
  }
  // The loop checks only the export's name, since the reason differs from row to row. The null
  // matrix is run again here to pin the reason and the source file as well.
  ClearMessages();
  EXPECT_EQ(RaZuzozEderad_ObjectBuilder_New(sync, kObject, nullptr), nullptr);
  EXPECT_THAT(Messages(), ElementsAre(StartsWith(CaughtPrefix("RaZuzozEderad_ObjectBuilder_New",
                                                              "Pointer NULL", kExportSource))));
}

TEST_F(BuilderExportTest, FinishReturnsZeroOnceTheObjectIsOnItsNodeAndDeleteLeavesItThere) {
  NewBuilder();
  AddMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Finish(), RAZUZOZEDERAD_RESULT_SUCCESS);
  RaZuzozEderad_ObjectBuilder_Delete(builder);
  // Keeps TearDown from deleting the builder again. The object is read only after the deletion,
  // which shows that the node keeps it without the builder.
  builder = nullptr;
  ASSERT_NE(Object(), nullptr);
  EXPECT_EQ(Object()->GetPointList()->GetSize(), 3u);
  EXPECT_THAT(Messages(), IsEmpty());
}

}  // namespace
}  // namespace buildertest
