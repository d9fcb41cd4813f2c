// What the material tests share: a synchroniser after a sync set-up whose message callback records
// every logged line, the scene's materials, and sandbox folders for texture copies.
#ifndef RZ_TESTS_MATERIAL_MATERIALFIXTURE_H
#define RZ_TESTS_MATERIAL_MATERIALFIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "material.h"
#include "platform.h"

namespace materialtest {

constexpr const char* kDocument = "D0C00000-0000-0000-0000-000000000001";
constexpr const char* kMaterialGuid = "4D000000-0000-0000-0000-0000000000A1";

platform::U16String Wide(const std::string& utf8);
std::string Narrow(const quenlix::CXWString& text);
// The id of a GUID text, as the sync records hold it.
std::uint64_t IdOf(const char* guidText);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path; }
  // As UTF-8, without a trailing separator.
  std::string Text() const { return path.u8string(); }
  // The path of name inside the folder, as UTF-8.
  std::string Inside(const std::string& name) const { return (path / name).u8string(); }
  // The names of the folder's entries, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path;
};

std::string ReadWholeFile(const std::filesystem::path& file);
void WriteWholeFile(const std::filesystem::path& file, const std::string& content);

// A synchroniser after a sync set-up; it is the debug sink, so every logged line reaches Messages().
class MaterialTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Hx4Rhino::CSynchronizer* Sync() const { return static_cast<Hx4Rhino::CSynchronizer*>(sync); }
  quenlix::C3DScene* Scene() const { return Sync()->document.scene; }
  std::vector<quenlix::C3DMaterial*> SceneMaterials() const;
  // A material made through the export; fails the test when there is none.
  void* NewMaterial(const char* guid = kMaterialGuid, std::uint32_t materialId = 7);
  static quenlix::C3DMaterial* MaterialOf(void* handle) { return static_cast<CMaterial*>(handle)->material; }

  // The lines logged since the last ClearMessages, as UTF-8.
  static std::vector<std::string> Messages();
  static void ClearMessages();

  void* sync = nullptr;

 private:
  static void Record(const RaZuzozEderad_U16* text);
};

}  // namespace materialtest

#endif  // RZ_TESTS_MATERIAL_MATERIALFIXTURE_H
