// What the material tests share: a synchroniser after a sync set-up whose message callback records
// every logged line, and the scene's materials; sandbox folders and files come from tests/support.
#ifndef RZ_TESTS_MATERIAL_MATERIALFIXTURE_H
#define RZ_TESTS_MATERIAL_MATERIALFIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "material.h"
#include "platform.h"
#include "support/files.h"
#include "support/guidtext.h"
#include "support/sandboxfolder.h"

namespace materialtest {

using rztest::ObjectIdOf;
using rztest::ReadFile;
using rztest::SandboxFolder;
using rztest::WriteFile;

constexpr const char* kDocument = "D0C00000-0000-0000-0000-000000000001";
constexpr const char* kMaterialGuid = "4D000000-0000-0000-0000-0000000000A1";

platform::U16String Wide(const std::string& utf8);
std::string Narrow(const quenlix::CXWString& text);
// A synchroniser after a sync set-up; it is the debug sink, so every logged line reaches Messages().
class MaterialTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Hx4Rhino::CSynchronizer* Sync() const { return static_cast<Hx4Rhino::CSynchronizer*>(sync); }
  quenlix::C3DScene* Scene() const { return Sync()->Scene(); }
  std::vector<quenlix::C3DMaterial*> SceneMaterials() const;
  // A material made through the export; fails the test when there is none.
  void* NewMaterial(const char* guid = kMaterialGuid, std::uint32_t materialId = 7);
  static quenlix::C3DMaterial* MaterialOf(void* handle) { return static_cast<CMaterial*>(handle)->material; }

  // The lines logged since the last ClearMessages, as UTF-8.
  static std::vector<std::string> Messages();
  static void ClearMessages();

  void* sync = nullptr;
};

}  // namespace materialtest

#endif  // RZ_TESTS_MATERIAL_MATERIALFIXTURE_H
