/*
 * Turns a material map into a URI relative to the glTF, or into a reason why it has none. UriOf
 * looks the map up among its earlier answers and otherwise sends it to ResolveStored, when the map
 * carries an image digest, or to Resolve, when it has just a path. Both read the head of the file,
 * let FormatOf judge it by its bytes, and then either point at the file where it lies or have Copy
 * put a version into kImagesFolder. The names made that way collect in m_made, so MadeImages is
 * complete only after the last UriOf call.
 */
#include "textureimages.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "atomicfile.h"
#include "contenthash.h"
#include "gltftext.h"
#include "imagestore.h"

// stb, compiled here in its header form so that the Windows build needs no prebuilt library; its
// functions stay private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image.h>
#include <stb_image_write.h>

namespace receiver {

namespace fs = std::filesystem;

namespace {

// Enough of a file for stb to tell its format from its header.
constexpr std::size_t kHeaderBytes = 4096;

// kConvertible stands for whatever stb recognises besides PNG and JPEG; these files need decoding
// and rewriting as PNG before the glTF can refer to them.
enum class ImageFormat { kNone, kPng, kJpeg, kConvertible };

// The PNG and JPEG signatures must be tested before stb is asked: stb knows both formats too, and
// would have them come out as kConvertible and be re-encoded for nothing.
ImageFormat FormatOf(const std::vector<unsigned char>& head) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (head.size() >= 8 && std::memcmp(head.data(), kPng, 8) == 0)
    return ImageFormat::kPng;
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return ImageFormat::kJpeg;
  int width = 0;
  int height = 0;
  int components = 0;
  if (!head.empty() &&
      stbi_info_from_memory(head.data(), static_cast<int>(head.size()), &width, &height, &components) != 0) {
    return ImageFormat::kConvertible;
  }
  return ImageFormat::kNone;
}

// At most limit bytes from the file's start.
bool ReadHead(const fs::path& file, std::uint64_t limit, std::vector<unsigned char>& bytes) {
  std::ifstream in;
  OpenNoFollow(file, in);
  if (!in)
    return false;
  // The buffer takes the full limit first and is then cut to what was read, so a 100-byte file
  // read with a limit of 4096 leaves 100 bytes.
  bytes.resize(static_cast<std::size_t>(limit));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Reaching the end early sets eof and fail but not bad, so a file shorter than the limit counts
  // as read. An empty file also returns true, with no bytes; callers have to cope with that.
  return !in.bad();
}

// Appends rather than assigns, so the result is right however many pieces stb hands over.
void StbAppend(void* context, void* data, int size) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(context);
  const auto* begin = static_cast<const unsigned char*>(data);
  bytes->insert(bytes->end(), begin, begin + size);
}

// Whether the map path steps into a parent folder anywhere.
bool NamesAParent(const std::string& path) {
  std::size_t start = 0;
  // Compares whole segments between separators of either kind: "a\..\b.png" matches at its second
  // segment, "a..b.png" does not. The last segment sets start to size + 1, which ends the loop
  // before compare could throw.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos)
      end = path.size();
    if (path.compare(start, end - start, "..") == 0)
      return true;
    start = end + 1;
  }
  return false;
}

bool Inside(const fs::path& file, const fs::path& folder) {
  // The comparison is purely textual, so links must be resolved in both paths beforehand. Paths
  // with different roots give an empty result, which counts as outside.
  const fs::path relative = file.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

}  // namespace

TextureImages::TextureImages(fs::path textureFolder, fs::path gltfFolder)
    : m_textureFolder(std::move(textureFolder)), m_gltfFolder(std::move(gltfFolder)) {
  // The resolved form is what a link's target is compared with in Resolve; without it, a texture
  // folder that is itself reached through a link would make its own files look outside.
  if (!m_textureFolder.empty()) {
    std::error_code error;
    m_realTextureFolder = fs::weakly_canonical(m_textureFolder, error);
    if (error)
      m_realTextureFolder = m_textureFolder.lexically_normal();
  }
}

bool TextureImages::UriOf(const rzwire::MaterialMap& map, std::string& uri, std::string& reason) {
  // The "#" marks keys made from a digest, as against those made from a path.
  const std::string key = map.hasImage ? "#" + rzwire::DigestHex(map.image) : map.path;
  auto known = m_answers.find(key);
  if (known == m_answers.end()) {
    Answer answer;
    answer.ok = map.hasImage ? ResolveStored(map.image, uri, reason) : Resolve(map.path, uri, reason);
    // Failures are remembered as well, so a map that many materials share is resolved, and its
    // file read, just once.
    answer.text = answer.ok ? uri : reason;
    known = m_answers.emplace(key, answer).first;
  }
  if (known->second.ok)
    uri = known->second.text;
  else
    reason = known->second.text;
  return known->second.ok;
}

bool TextureImages::ResolveStored(const rzwire::ImageDigest& digest, std::string& uri, std::string& reason) {
  const fs::path stored = StoredImageOf(m_gltfFolder, digest);
  if (stored.empty()) {
    reason = "its image did not reach the receiver";
    return false;
  }
  std::vector<unsigned char> head;
  if (!ReadHead(stored, kHeaderBytes, head)) {
    reason = "it cannot be read";
    return false;
  }
  const ImageFormat format = FormatOf(head);
  if (format == ImageFormat::kNone) {
    reason = "it is no image the receiver reads";
    return false;
  }
  if (format != ImageFormat::kConvertible) {
    uri = receiver::UriOf(stored.lexically_relative(m_gltfFolder));
    return true;
  }
  // The digest alone is enough for the name, since the stored image is itself named by its
  // content.
  const std::string copy = rzwire::DigestHex(digest) + ".png";
  if (!Copy(stored, copy, true, reason))
    return false;
  m_made.insert(copy);
  uri = receiver::UriOf(fs::path(kImagesFolder) / fs::u8path(copy));
  return true;
}

bool TextureImages::Resolve(const std::string& mapPath, std::string& uri, std::string& reason) {
  if (m_textureFolder.empty()) {
    reason = "there is no texture folder";
    return false;
  }
  // This has to look at the whole path, because the next step keeps just the file name and would
  // drop any ".." before it.
  if (NamesAParent(mapPath)) {
    reason = "it names a parent folder";
    return false;
  }
  const std::string name = ValidUtf8(FileNameOf(mapPath));
  if (name.empty() || name == ".") {
    reason = "it names no file";
    return false;
  }
  const fs::path candidate = m_textureFolder / fs::u8path(name);
  std::error_code error;
  // Asks about the entry itself without following it, so that a link is noticed here and its
  // target checked before anything is opened.
  const fs::file_status link = fs::symlink_status(candidate, error);
  if (error || !fs::exists(link)) {
    reason = "it is not in the texture folder";
    return false;
  }
  if (fs::is_symlink(link)) {
    const fs::path real = fs::weakly_canonical(candidate, error);
    if (error || !Inside(real, m_realTextureFolder)) {
      reason = "it is a link out of the texture folder";
      return false;
    }
  }
  if (!fs::is_regular_file(candidate, error)) {
    reason = "it is no regular file";
    return false;
  }
  const std::uintmax_t size = fs::file_size(candidate, error);
  if (error || size > kMaxImageBytes) {
    reason = error ? "its size cannot be read" : "it is larger than 256 MiB";
    return false;
  }
  std::vector<unsigned char> head;
  if (!ReadHead(candidate, kHeaderBytes, head)) {
    reason = "it cannot be read";
    return false;
  }
  const ImageFormat format = FormatOf(head);
  if (format == ImageFormat::kNone) {
    reason = "it is no image the receiver reads";
    return false;
  }
  if (format != ImageFormat::kConvertible) {
    const fs::path relative = candidate.lexically_relative(m_gltfFolder);
    // An empty result (no relative path exists) or a leading ".." means the glTF cannot reach the
    // file within its own folder, so a PNG or JPEG falls through to being copied.
    if (!relative.empty() && *relative.begin() != "..") {
      uri = receiver::UriOf(relative);
      return true;
    }
  }
  // A copy's name says which source it came from, and which version of it.
  ContentHash digest;
  const std::string key = candidate.u8string();
  digest.Add(key.data(), key.size());
  const auto time = fs::last_write_time(candidate, error).time_since_epoch().count();
  const std::uint64_t facts[2] = {static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(time)};
  digest.Add(facts, sizeof facts);
  const std::string extension =
      format == ImageFormat::kConvertible ? ".png" : candidate.extension().u8string();
  // For "wood.bmp" this gives "wood-", 16 hex digits and ".png"; a copied "wood.jpg" keeps ".jpg".
  // The digest covers the full path, so equal stems such as "wood.bmp" and "wood.tga" get separate
  // names.
  const std::string copy = candidate.stem().u8string() + "-" + digest.Hex().substr(0, 16) + extension;
  if (!Copy(candidate, copy, format == ImageFormat::kConvertible, reason))
    return false;
  // Recorded even when Copy found the file already there, since the glTF uses it either way.
  m_made.insert(copy);
  uri = receiver::UriOf(fs::path(kImagesFolder) / fs::u8path(copy));
  return true;
}

bool TextureImages::Copy(const fs::path& source, const std::string& name, bool convert, std::string& reason) {
  const fs::path folder = m_gltfFolder / kImagesFolder;
  const fs::path target = folder / fs::u8path(name);
  std::error_code error;
  // Relies on the caller's name changing whenever the content does; a name without a digest would
  // keep serving the old image.
  if (fs::is_regular_file(target, error))
    return true;  // the name holds the source's version: made from it already
  MakeFoldersNoFollow(folder, error);
  if (error) {
    reason = "the folder " + folder.u8string() + " cannot be made";
    return false;
  }
  std::vector<unsigned char> bytes;
  // ReadHead accepts an empty file, hence the separate test. The limit of 256 MiB also keeps the
  // size within the int that stb takes below.
  if (!ReadHead(source, kMaxImageBytes, bytes) || bytes.empty()) {
    reason = "it cannot be read";
    return false;
  }
  std::string problem;
  if (!convert) {
    if (!WriteFileWhole(target, bytes.data(), bytes.size(), problem)) {
      reason = "its copy cannot be written: " + problem;
      return false;
    }
    return true;
  }
  int width = 0;
  int height = 0;
  int components = 0;
  // The final 0 asks for the source's own channel count, so transparency survives and no channel
  // is added.
  unsigned char* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &components, 0);
  if (pixels == nullptr) {
    reason = "it cannot be decoded";
    return false;
  }
  std::vector<unsigned char> png;
  // The last argument is the bytes per row; stb's pixels are packed without padding, so 100 pixels
  // of 3 components take 300.
  const int written =
      stbi_write_png_to_func(StbAppend, &png, width, height, components, pixels, width * components);
  // Freed before the result is looked at, so that the failure path does not leak the pixels.
  stbi_image_free(pixels);
  if (written == 0) {
    reason = "it cannot be converted to PNG";
    return false;
  }
  if (!WriteFileWhole(target, png.data(), png.size(), problem)) {
    reason = "its conversion cannot be written: " + problem;
    return false;
  }
  return true;
}

}  // namespace receiver
