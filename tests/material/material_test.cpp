// Materials through the exports: creation with the sync record, colours and factors, and the
// substitution text.
#include <cstdint>
#include <string>
#include <vector>

#include "materialfixture.h"

namespace materialtest {
namespace {

// The material's custom data holds the substitution text as a string under this key, apart from
// the sync record that RecordOf reads from the same place.
constexpr std::uint32_t kSubstitutionKey = 0x4E537562u;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The check is non-fatal, since a function that returns a value cannot use ASSERT. When no record
// is found the test is marked as failed and carries on with the record as it stands.
quenlix::CSyncData RecordOf(quenlix::C3DMaterial* material) {
  quenlix::CSyncData record;
  EXPECT_TRUE(record.GetSyncData(material->GetCustomData()));
  return record;
}

// A missing entry gives a marker that no expected text equals, so it cannot be confused with an
// entry that holds empty text.
std::string SubstitutionOf(quenlix::C3DMaterial* material) {
  quenlix::CXWString text;
  if (!material->GetCustomData()->GetString(kSubstitutionKey, text))
    return "<none>";
  return Narrow(text);
}

// Channels are given as r, g, b, a, whereas the packed colours of these tests carry alpha in the
// top byte: 0xFF8040C0 is checked as 0x80, 0x40, 0xC0, 0xFF.
void ExpectColour(const quenlix::CRGBColor& colour, int r, int g, int b, int a) {
  EXPECT_EQ(colour.r, r);
  EXPECT_EQ(colour.g, g);
  EXPECT_EQ(colour.b, b);
  EXPECT_EQ(colour.a, a);
}

// The name has a letter outside ASCII, so it has to survive the way from UTF-16 to the scene and
// back to UTF-8. The time has its top bit set and differs in every byte, so narrowing it to 32
// bits or rounding it through a double would show.
TEST_F(MaterialTest, NewMaterialJoinsTheSceneWithItsIdNameAndRecord) {
  platform::U16String name = Wide(u8"Stahl \u00fc");
  void* handle = RaZuzozEderad_Material_New(sync, name.c_str(), 7, kMaterialGuid, 0xFEDCBA9876543210ull);
  ASSERT_NE(handle, nullptr);

  std::vector<quenlix::C3DMaterial*> materials = SceneMaterials();
  ASSERT_EQ(materials.size(), 1u);
  quenlix::C3DMaterial* material = materials[0];
  EXPECT_EQ(MaterialOf(handle), material);
  EXPECT_EQ(material->GetMaterialID(), 7u);
  EXPECT_EQ(Narrow(material->GetName()), u8"Stahl \u00fc");

  quenlix::CSyncData record = RecordOf(material);
  EXPECT_EQ(record.GetDataType(), quenlix::SYNCDATA_MATERIAL);
  EXPECT_EQ(record.GetObjectGuid(), ObjectIdOf(kMaterialGuid));
  EXPECT_EQ(record.GetModifiedTime(), 0xFEDCBA9876543210ull);
  EXPECT_THAT(Messages(), IsEmpty());

  // The synchroniser keeps the handle and releases it with the scene.
  ASSERT_EQ(Sync()->Materials().size(), 1u);
  EXPECT_EQ(Sync()->Materials()[0].get(), handle);
}

// A null name is reported but is no failure: the caller still gets a handle, and the material's
// name has length zero.
TEST_F(MaterialTest, NewMaterialWithoutANameIsNamedEmptyAndSaysSo) {
  void* handle = RaZuzozEderad_Material_New(sync, nullptr, 3, kMaterialGuid, 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(MaterialOf(handle)->GetName().GetLength(), 0u);
  EXPECT_THAT(Messages(), ElementsAre("RaZuzozEderad_Material_New - no mat name"));
}

// 0xD800 opens a surrogate pair and needs a low surrogate after it, which 'A' is not. The whole
// name is dropped, not just the bad unit, and the material is still created.
TEST_F(MaterialTest, NewMaterialWithAnIllFormedNameIsNamedEmpty) {
  const RaZuzozEderad_U16 name[] = {0xD800, 'A', 0};
  void* handle = RaZuzozEderad_Material_New(sync, name, 3, kMaterialGuid, 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(MaterialOf(handle)->GetName().GetLength(), 0u);
  EXPECT_THAT(Messages(), ElementsAre("Utf16ToUtf8 - Caught exception \"bad conversion\""));
}

// This synchroniser never goes through RaZuzozEderad_InitSyncData, so it stands for a caller that
// creates materials too early. It has no callback of its own; the line its case logs is still read
// from the fixture's recorder.
TEST_F(MaterialTest, NewMaterialFailsWithOneLineAndNoMaterial) {
  void* unprepared = RaZuzozEderad_CreateSynchronizer(nullptr);
  ASSERT_NE(unprepared, nullptr);
  struct Case {
    const char* what;
    void* synchronizer;
    const char* guid;
    const char* line;
  };
  // Each expected text is the start of a line and stops before the source line number, so edits
  // that shift code in those sources do not break the test. The row without set-up leaves the file
  // name open as well.
  const Case cases[] = {
      {"null synchroniser", nullptr, kMaterialGuid,
       "RaZuzozEderad_Material_New - Caught exception \"Pointer NULL at \"native/sources/razuzozederad.cpp:"},
      {"no sync set-up", unprepared, kMaterialGuid,
       "RaZuzozEderad_Material_New - Caught exception \"Pointer NULL at \"native/sources/"},
      {"null GUID", sync, nullptr,
       "RaZuzozEderad_Material_New - Caught exception \"Pointer NULL at \"native/sources/guid.cpp:"},
      {"bad digit", sync, "4D000000-0000-0000-0000-0000000000G1",
       "RaZuzozEderad_Material_New - Caught exception \"Assertion failed at \"native/sources/guid.cpp:"},
      {"short text", sync, "4D000000-0000",
       "RaZuzozEderad_Material_New - Caught exception \"Assertion failed at \"native/sources/guid.cpp:"},
  };
  platform::U16String name = Wide("Steel");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing for each case makes the count below mean one line per failed call.
    ClearMessages();
    EXPECT_EQ(RaZuzozEderad_Material_New(c.synchronizer, name.c_str(), 1, c.guid, 1), nullptr);
    std::vector<std::string> lines = Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(c.line));
    // A failed call must leave nothing half made, neither a material in the scene nor a handle
    // kept by the synchroniser. Both lists start empty, because this test never creates a material
    // successfully.
    EXPECT_THAT(SceneMaterials(), IsEmpty());
    EXPECT_THAT(Sync()->Materials(), IsEmpty());
  }
  // TearDown deletes only the fixture's own synchroniser, so this one is released here.
  RaZuzozEderad_DeleteSynchronizer(unprepared);
}

TEST_F(MaterialTest, SetValuesConvertsColoursByteByByteAndFactorsToSinglePrecision) {
  void* handle = NewMaterial();
  quenlix::C3DMaterial* material = MaterialOf(handle);
  // The fixed values are written on every call, whatever the material held before.
  material->SetSpecularFactor(0, 7.0f);
  material->SetSmoothAngle(0, 2.0f);

  // The casts are there because a literal such as 0xFF8040C0 is above the largest int32. The
  // ambient colour has a zero top byte, which must arrive as alpha 0 and not be replaced by an
  // opaque default.
  RaZuzozEderad_Material_SetValues(handle, static_cast<std::int32_t>(0xFF8040C0u), 0x00102030,
                                   static_cast<std::int32_t>(0x80FF0001u), 0.1, 1.45, 0.3);

  ExpectColour(material->GetDiffuseColor(), 0x80, 0x40, 0xC0, 0xFF);
  ExpectColour(material->GetAmbientColor(), 0x10, 0x20, 0x30, 0x00);
  ExpectColour(material->GetSpecularColor(), 0xFF, 0x00, 0x01, 0x80);
  // The export takes doubles and 0.1 has no exact float, so the expected value is narrowed in the
  // same way before the exact comparison.
  EXPECT_EQ(material->GetReflectionFactor(), static_cast<float>(0.1));
  EXPECT_EQ(material->GetRefractionFactor(), static_cast<float>(1.45));
  EXPECT_EQ(material->GetTransparencyFactor(), static_cast<float>(0.3));
  EXPECT_EQ(material->GetSpecularFactor(), 1.0f);
  EXPECT_EQ(material->GetSmoothAngle(), 0.5235988f);
  EXPECT_THAT(Messages(), IsEmpty());
}

// The four bytes differ and each has its top bit set, so a swapped channel or a sign extended from
// the int32 would both be seen.
TEST_F(MaterialTest, HostColourKeepsEveryByteOfItsPlace) {
  quenlix::CRGBColor colour = CMaterial::HostColor(static_cast<std::int32_t>(0xA1B2C3D4u));
  ExpectColour(colour, 0xB2, 0xC3, 0xD4, 0xA1);
}

TEST_F(MaterialTest, SubstitutionTextTakesTheFormOfItsArguments) {
  void* handle = NewMaterial();
  quenlix::C3DMaterial* material = MaterialOf(handle);
  const std::string upper = "{9A8B7C6D-5E4F-3A2B-1C0D-E0F1A2B3C4D5}";
  struct Case {
    const char* guid;
    std::int32_t modulate;
    std::uint32_t colour;
    std::string text;
  };
  // One material throughout: each call replaces the whole text.
  const Case cases[] = {
      {"9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5", 0, 0, upper},
      {"9A8B7C6D-5E4F-3A2B-1C0D-E0F1A2B3C4D5", 1, 0, upper + ",modulate_color"},
      {"9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5", 0, 0xFF336699u, upper + ",color=0xFF336699"},
      {"9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5", 5, 0x00000001u, upper + ",modulate_color,color=0x00000001"},
      {"9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5", 0, 0x80000000u, upper + ",color=0x80000000"},
      {"9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5} and more", 0, 0x00FFFFFFu, upper + ",color=0x00FFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RaZuzozEderad_Material_SetSubstitution(handle, c.guid, c.modulate, static_cast<std::int32_t>(c.colour));
    EXPECT_EQ(SubstitutionOf(material), c.text);
  }
  EXPECT_THAT(Messages(), IsEmpty());
  // The substitution sits beside the sync record, which stays as created.
  EXPECT_EQ(RecordOf(material).GetObjectGuid(), ObjectIdOf(kMaterialGuid));
  // 42 is the modified time that NewMaterial passes to the export.
  EXPECT_EQ(RecordOf(material).GetModifiedTime(), 42u);
}

TEST_F(MaterialTest, SubstitutionWithAMalformedGuidKeepsThePreviousText) {
  void* handle = NewMaterial();
  RaZuzozEderad_Material_SetSubstitution(handle, "9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5", 1, 0);
  ClearMessages();

  // An underscore stands where the first hyphen belongs. Modulate is 0 here and was 1 before, so a
  // text rewritten despite the bad GUID would lose its ",modulate_color".
  RaZuzozEderad_Material_SetSubstitution(handle, "9a8b7c6d_5e4f-3a2b-1c0d-e0f1a2b3c4d5", 0, 0);

  EXPECT_EQ(SubstitutionOf(MaterialOf(handle)), "{9A8B7C6D-5E4F-3A2B-1C0D-E0F1A2B3C4D5},modulate_color");
  std::vector<std::string> lines = Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("RaZuzozEderad_Material_SetSubstitution - Caught exception \"Assertion "
                                   "failed at \"native/sources/guid.cpp:"));
}

TEST_F(MaterialTest, SettersGivenNoHandleLogOneLineEach) {
  struct Case {
    const char* exportName;
    void (*call)();
  };
  // Lambdas without captures convert to plain function pointers, which lets exports with different
  // parameters share one table. The other arguments are valid, so the null handle alone causes the
  // logged line.
  const Case cases[] = {
      {"RaZuzozEderad_Material_SetValues",
       [] { RaZuzozEderad_Material_SetValues(nullptr, 1, 2, 3, 0.1, 0.2, 0.3); }},
      {"RaZuzozEderad_Material_SetSubstitution",
       [] { RaZuzozEderad_Material_SetSubstitution(nullptr, kMaterialGuid, 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportName);
    ClearMessages();
    c.call();
    std::vector<std::string> lines = Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0],
                StartsWith(std::string(c.exportName) +
                           " - Caught exception \"Pointer NULL at \"native/sources/razuzozederad.cpp:"));
  }
}

}  // namespace
}  // namespace materialtest
