// The images that a scene's material maps name, each read once and named by its content
// (wire/imagedigest.h), so that the sender can ask the receiver which of them it lacks.
//
// A map's path is the host's: the image where the host has it, or the library's copy in the
// texture folder. An image that is no regular file, that cannot be read, or that is larger than
// the receiver takes is left out, with a line that says why; the map still goes with the scene,
// without an image.
#ifndef KV2020_SYNCDATA_SCENEIMAGES_H
#define KV2020_SYNCDATA_SCENEIMAGES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quenlix/scenesdk.h"
#include "wire/imagedigest.h"

namespace syncdata {

struct SceneImage {
  std::string path;  // UTF-8, the first map path that named these bytes
  std::string name;  // its file name
  rzwire::ImageDigest digest{};
  std::uint64_t size = 0;
};

class SceneImages {
 public:
  // Reads every image the scene's maps name, each path once; maxBytes is the receiver's limit.
  SceneImages(const quenlix::C3DScene& scene, std::uint64_t maxBytes);

  // One per content, in the order the maps first name them.
  const std::vector<SceneImage>& Images() const { return m_images; }
  // One line per image left out: "image "PATH" left out: REASON".
  const std::vector<std::string>& LeftOut() const { return m_leftOut; }
  // The digest of the image the map path names; null when it was left out.
  const rzwire::ImageDigest* DigestOf(const std::string& path) const;

 private:
  void Read(const std::string& path, std::uint64_t maxBytes);

  std::vector<SceneImage> m_images;
  std::vector<std::string> m_leftOut;
  std::map<std::string, rzwire::ImageDigest> m_byPath;  // the paths read, left out or not
  std::map<std::string, bool> m_seen;
};

// The file name of a map's path: what follows its last separator.
std::string FileNameOfPath(const std::string& path);

}  // namespace syncdata

#endif  // KV2020_SYNCDATA_SCENEIMAGES_H
