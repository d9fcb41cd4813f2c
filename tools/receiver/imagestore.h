// The images of a document, kept by their content: DATA/<document>/content/<DIGEST>.<EXT>,
// DIGEST the 64 hexadecimal digits of the image's SHA-256 (wire/imagedigest.h), EXT png or jpg
// for the formats a glTF names as they are, img for the others (converted for the glTF,
// textureimages.h). A stored image never changes; a map names it by its digest, so an image
// that changes under the same file name is another image.
//
// An exchange's images come in through an ImageIntake: each is written under a temporary name
// while it arrives, checked against its digest, and made a stored image only with the commit
// that uses it (Keep, before the document file moves). Whatever of the exchange was not kept
// goes with the intake, and the images that no stored state names any more go when the commit
// is finished (RemoveUnusedImages); a receiver killed part-way leaves temporary files, which it
// removes when it starts again, or stored images that nothing names, which the next commit of
// the document removes.
#ifndef RECEIVER_IMAGESTORE_H
#define RECEIVER_IMAGESTORE_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "atomicfile.h"
#include "store.h"
#include "wire/imagedigest.h"
#include "wire/protocol.h"

namespace receiver {

constexpr const char* kContentFolder = "content";

// The stored image of the digest in the document's folder; empty when there is none.
std::filesystem::path StoredImageOf(const std::filesystem::path& documentFolder,
                                    const rzwire::ImageDigest& digest);
// Removes the stored images (and temporary files) that no map of the document names; only
// while no exchange of the document runs.
void RemoveUnusedImages(const StoredDocument& document, const std::filesystem::path& documentFolder);
// Removes the images that were on their way in when a receiver stopped; only at its start.
void RemoveIncomingImages(const std::filesystem::path& documentFolder);

class ImageIntake {
 public:
  // textureFolder: the one offered to the sender, where the library may have copied an image.
  ImageIntake(std::filesystem::path documentFolder, std::filesystem::path textureFolder,
              std::uint64_t maxBytes);
  ~ImageIntake();  // drops whatever was not kept
  ImageIntake(const ImageIntake&) = delete;
  ImageIntake& operator=(const ImageIntake&) = delete;

  // Whether each image of the query is wanted, in its order. One held already, or found in
  // the texture folder under its name with the same bytes, is not.
  std::vector<bool> Answer(const std::vector<rzwire::ImageEntry>& images);
  // An image begins; false with the problem when it was not asked for, came before, or is over
  // the limit.
  bool Begin(const rzwire::ImageBegin& begin, std::string& problem);
  // Its next chunk; false with the problem when it runs past the announced size.
  bool Add(const std::uint8_t* bytes, std::size_t size, std::string& problem);
  // Its end, after chunks chunks: kept tells whether the image was taken. False with the
  // problem when the end does not fit what came (chunks, size, digest).
  bool End(const rzwire::ImageEnd& end, std::uint32_t chunks, bool& kept, std::string& problem);
  // Makes the images that came stored images; false with the problem when one cannot be.
  bool Keep(std::string& problem);
  // Removes the images that Keep made (their commit failed).
  void Unkeep();

  std::uint32_t Received() const { return m_received; }
  std::uint32_t Imported() const { return m_imported; }

 private:
  struct Pending;
  bool Import(const rzwire::ImageEntry& image);

  std::filesystem::path m_folder;  // the document's content folder
  std::filesystem::path m_textureFolder;
  std::uint64_t m_maxBytes;
  std::map<rzwire::ImageDigest, bool> m_wanted;  // true once it came
  std::vector<std::filesystem::path> m_pending;  // checked, not kept yet
  std::vector<std::filesystem::path> m_kept;
  std::unique_ptr<Pending> m_current;
  std::uint32_t m_received = 0;
  std::uint32_t m_imported = 0;
};

}  // namespace receiver

#endif  // RECEIVER_IMAGESTORE_H
