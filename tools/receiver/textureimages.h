// The images of a document's material maps, as its glTF reaches them.
//
// A map that names its image by content (the sender sent it, or the receiver took it from its
// texture folder) gets the stored image (imagestore.h), in the glTF's own folder. Otherwise the
// texture folder that the receiver offered the sender is the only place an image is read
// from: a map names its image by its file name there (the library copies each texture file into
// that folder under its own name, and later maps of the same texture may still carry the host's
// path). A name that leads elsewhere (a parent folder, a link out of the folder), a file that is
// no regular file (a device, a folder, a pipe), one over kMaxImageBytes, or one whose header is
// no image format the receiver takes, is left out with the reason. Nothing outside the texture
// folder and the glTF's own folder is opened.
//
// PNG and JPEG images are referenced where they are when the texture folder lies in the glTF's
// folder, and copied into kImagesFolder beside the glTF otherwise; images of other formats that
// the receiver reads are converted to PNG there. A copy's or conversion's name holds a digest of
// its source's name, size and time, so that it changes when the source does.
#ifndef RECEIVER_TEXTUREIMAGES_H
#define RECEIVER_TEXTUREIMAGES_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "wire/scene.h"

namespace receiver {

constexpr std::uint64_t kMaxImageBytes = std::uint64_t{256} << 20;
constexpr const char* kImagesFolder = "images";

class TextureImages {
 public:
  // Either folder may be empty: no texture folder, no image.
  TextureImages(std::filesystem::path textureFolder, std::filesystem::path gltfFolder);

  // The URI (relative to the glTF) of the map's image; false with the reason it is left out.
  // Each map path is looked at once; asking again gives the first answer.
  bool UriOf(const rzwire::MaterialMap& map, std::string& uri, std::string& reason);

  // The names in kImagesFolder that the URIs given so far use.
  const std::set<std::string>& MadeImages() const { return m_made; }

 private:
  struct Answer {
    bool ok = false;
    std::string text;  // the URI, or the reason
  };
  bool Resolve(const std::string& mapPath, std::string& uri, std::string& reason);
  bool ResolveStored(const rzwire::ImageDigest& digest, std::string& uri, std::string& reason);
  bool Copy(const std::filesystem::path& source, const std::string& name, bool convert, std::string& reason);

  std::filesystem::path m_textureFolder;
  std::filesystem::path m_realTextureFolder;  // with its links resolved
  std::filesystem::path m_gltfFolder;
  std::map<std::string, Answer> m_answers;
  std::set<std::string> m_made;
};

}  // namespace receiver

#endif  // RECEIVER_TEXTUREIMAGES_H
