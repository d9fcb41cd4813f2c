#include "materialfixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "guid.h"

namespace materialtest {
namespace {
std::vector<std::string> recorded;
}

platform::U16String Wide(const std::string& utf8) {
  return platform::WidenLossy(utf8.c_str());
}

std::string Narrow(const quenlix::CXWString& text) {
  return platform::NarrowLossy(text.GetBuffer());
}

std::uint64_t IdOf(const char* guidText) {
  return ToObjectId(ParseGuid(guidText));
}

TempFolder::TempFolder() {
  std::random_device random;
  std::ostringstream name;
  name << "rz-material-" << std::hex << random() << random();
  path = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> TempFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << file.u8string();
}

void MaterialTest::SetUp() {
  sync = RaZuzozEderad_CreateSynchronizer(&MaterialTest::Record);
  ASSERT_NE(sync, nullptr);
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, 0, 0, 0, 1.0, nullptr);
  ASSERT_NE(Scene(), nullptr);
  ASSERT_NE(Sync()->document.documentData, nullptr);
  ClearMessages();
}

void MaterialTest::TearDown() {
  RaZuzozEderad_DeleteSynchronizer(sync);
  ClearMessages();
}

std::vector<quenlix::C3DMaterial*> MaterialTest::SceneMaterials() const {
  std::vector<quenlix::C3DMaterial*> materials;
  std::uint32_t position = Scene()->GetFirstMaterial();
  while (position != quenlix::NO_MATERIAL_POSITION)
    materials.push_back(Scene()->GetNextMaterial(position));
  return materials;
}

void* MaterialTest::NewMaterial(const char* guid, std::uint32_t materialId) {
  platform::U16String name = Wide("Steel");
  void* handle = RaZuzozEderad_Material_New(sync, name.c_str(), materialId, guid, 42);
  EXPECT_NE(handle, nullptr);
  ClearMessages();
  return handle;
}

std::vector<std::string> MaterialTest::Messages() {
  return recorded;
}

void MaterialTest::ClearMessages() {
  recorded.clear();
}

void MaterialTest::Record(const RaZuzozEderad_U16* text) {
  recorded.push_back(platform::NarrowLossy(text));
}

}  // namespace materialtest
