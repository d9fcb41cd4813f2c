#include "sceneimages.h"

#include <vector>

#include "imagefile.h"
#include "recordblock.h"
#include "wire/text.h"

namespace syncdata {

namespace {

constexpr std::size_t kPieceBytes = 1u << 20;

std::string Utf8(const quenlix::CXWString& text) {
  return rzwire::Utf16ToUtf8(ToU16(text));
}

}  // namespace

std::string FileNameOfPath(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

SceneImages::SceneImages(const quenlix::C3DScene& scene, std::uint64_t maxBytes) {
  for (std::uint32_t position = scene.GetFirstMaterial(); position != quenlix::NO_MATERIAL_POSITION;) {
    const quenlix::C3DMaterial* material = scene.GetNextMaterial(position);
    if (material == nullptr)
      continue;
    for (int i = 0; i < material->GetMapCount(); ++i) {
      const quenlix::CMaterialMap* map = material->GetMap(i);
      if (map != nullptr)
        Read(Utf8(map->GetPath()), maxBytes);
    }
  }
}

const rzwire::ImageDigest* SceneImages::DigestOf(const std::string& path) const {
  auto found = m_byPath.find(path);
  return found != m_byPath.end() ? &found->second : nullptr;
}

void SceneImages::Read(const std::string& path, std::uint64_t maxBytes) {
  if (!m_seen.emplace(path, true).second)
    return;
  std::string reason;
  ImageFile file;
  if (!file.Open(path, reason)) {
    m_leftOut.push_back("image \"" + path + "\" left out: " + reason);
    return;
  }
  if (file.Size() > maxBytes) {
    m_leftOut.push_back("image \"" + path + "\" left out: it is larger than the receiver takes (" +
                        std::to_string(file.Size()) + " bytes, at most " + std::to_string(maxBytes) + ")");
    return;
  }
  rzwire::ImageHasher hasher;
  std::vector<std::uint8_t> piece(kPieceBytes);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (!file.Read(piece.data(), piece.size(), got, reason)) {
      m_leftOut.push_back("image \"" + path + "\" left out: " + reason);
      return;
    }
    if (got == 0)
      break;
    total += got;
    if (total > maxBytes) {  // it grew while it was read
      m_leftOut.push_back("image \"" + path + "\" left out: it is larger than the receiver takes");
      return;
    }
    hasher.Add(piece.data(), got);
  }
  const rzwire::ImageDigest digest = hasher.Finish();
  m_byPath[path] = digest;
  for (const SceneImage& image : m_images) {
    if (image.digest == digest)
      return;  // the same bytes under another path travel once
  }
  m_images.push_back(SceneImage{path, FileNameOfPath(path), digest, total});
}

}  // namespace syncdata
