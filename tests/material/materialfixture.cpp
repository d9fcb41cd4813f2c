/*
 * Gives each material test a synchroniser handle that is created, initialised and deleted around
 * it, and converts between the tests' UTF-8 and the library's UTF-16. The message callback writes
 * to a static recorder shared by the tests, so it is emptied at both ends of a test.
 */
#include "materialfixture.h"

#include "support/hostmessages.h"

namespace materialtest {

platform::U16String Wide(const std::string& utf8) {
  return platform::WidenLossy(utf8.c_str());
}

std::string Narrow(const quenlix::CXWString& text) {
  return platform::NarrowLossy(text.GetBuffer());
}

void MaterialTest::SetUp() {
  sync = RaZuzozEderad_CreateSynchronizer(&rztest::HostMessages::Record);
  ASSERT_NE(sync, nullptr);
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  ASSERT_NE(Scene(), nullptr);
  ASSERT_NE(Sync()->DocumentRecord(), nullptr);
  ClearMessages();
}

void MaterialTest::TearDown() {
  RaZuzozEderad_DeleteSynchronizer(sync);
  ClearMessages();
}

std::vector<quenlix::C3DMaterial*> MaterialTest::SceneMaterials() const {
  std::vector<quenlix::C3DMaterial*> materials;
  // GetNextMaterial moves the position on as it returns a material, which ends the loop; a scene
  // without materials gives an empty vector.
  std::uint32_t position = Scene()->GetFirstMaterial();
  while (position != quenlix::NO_MATERIAL_POSITION)
    materials.push_back(Scene()->GetNextMaterial(position));
  return materials;
}

void* MaterialTest::NewMaterial(const char* guid, std::uint32_t materialId) {
  platform::U16String name = Wide("Steel");
  void* handle = RaZuzozEderad_Material_New(sync, name.c_str(), materialId, guid, 42);
  EXPECT_NE(handle, nullptr);
  // Lines logged by the creation itself are dropped here.
  ClearMessages();
  return handle;
}

std::vector<std::string> MaterialTest::Messages() {
  return rztest::HostMessages::Lines();
}

void MaterialTest::ClearMessages() {
  rztest::HostMessages::Clear();
}

}  // namespace materialtest
