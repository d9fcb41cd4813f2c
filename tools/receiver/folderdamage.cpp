/*
 * Checks a document's folder against what the receiver itself would have written, and removes the
 * folder on request. FindFolderDamage works from cheap to costly: the entry types at the top, the
 * two named files, the subfolders, and last the head of the document file; it returns the first
 * damage met as text. The helpers look at entries without following links and hand up an empty
 * string for "nothing wrong", so each caller passes on the first text that is not empty. Nothing
 * is changed while checking; ClearDocumentFolder is a separate step that the caller decides on.
 */
#include "folderdamage.h"

#include <fstream>
#include <vector>

#include "atomicfile.h"
#include "contenthash.h"
#include "imagestore.h"
#include "nofollowpaths.h"
#include "documentfolder.h"
#include "gltfexport.h"
#include "store.h"
#include "textureimages.h"

namespace receiver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBufferSuffix = ".bin";

const char* KindName(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return "a file";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::symlink:
      return "a link";
    case fs::file_type::fifo:
      return "a pipe";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    // Also reached by types that could not be determined, so the words stay general.
    default:
      return "no regular file";
  }
}

// The entry's own type, a link's being symlink; not_found when it is not there.
fs::file_type TypeOf(const fs::path& path) {
  std::error_code error;
  // The error is dropped on purpose of the result: a status that cannot be read gives a type that
  // is neither not_found nor regular, so the callers report it as damage instead of taking the
  // entry for absent.
  return fs::symlink_status(path, error).type();
}

// What is wrong with an entry that must be a regular file when it is there.
std::string FileDamage(const fs::path& path, const std::string& shown) {
  const fs::file_type type = TypeOf(path);
  if (type == fs::file_type::not_found || type == fs::file_type::regular)
    return std::string();
  return shown + ": " + KindName(type) + " where a file belongs";
}

// The digest of the file's bytes (contenthash.h); empty when it cannot be read.
std::string DigestOf(const fs::path& path) {
  std::ifstream in;
  OpenNoFollow(path, in);
  if (!in)
    return std::string();
  ContentHash hash;
  std::vector<char> piece(std::size_t{1} << 20);
  // The last read comes up short and ends the loop, but its gcount bytes are still added. A file
  // of 2.5 MiB is hashed as 1 MiB, 1 MiB and 0.5 MiB; an empty file gives the digest of no bytes.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    hash.Add(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets eof and fail, not bad, so only a real read error gives the empty string,
  // which then differs from the digest in the file's name.
  return in.bad() ? std::string() : hash.Hex();
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size is compared first, since the subtraction would wrap round for a text shorter than the
  // end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What is wrong with a subfolder that must be a real folder of regular files when it is there;
// checkDigests: each buffer file must hold what its name says.
std::string SubfolderDamage(const fs::path& root, const char* name, bool entriesChecked, bool checkDigests) {
  const fs::path folder = root / name;
  const fs::file_type type = TypeOf(folder);
  if (type == fs::file_type::not_found)
    return std::string();
  if (type != fs::file_type::directory)
    return std::string(name) + ": " + KindName(type) + " where a folder belongs";
  if (!entriesChecked)
    return std::string();
  std::error_code error;
  // The error_code forms do not throw. A failed step ends the loop, and the check after it tells
  // that from a folder read to its end.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().u8string();
    const std::string shown = std::string(name) + "/" + file;
    const std::string damage = FileDamage(it->path(), shown);
    if (!damage.empty())
      return damage;
    // For "ab12.bin" the digest must read "ab12". An entry without the suffix gets the type check
    // alone.
    if (checkDigests && EndsWith(file, kBufferSuffix) &&
        DigestOf(it->path()) != file.substr(0, file.size() - std::char_traits<char>::length(kBufferSuffix)))
      return shown + ": its bytes are not those its name is the digest of";
  }
  if (error)
    return std::string(name) + ": cannot be read: " + error.message();
  return std::string();
}

}  // namespace

std::string FindFolderDamage(const fs::path& folder, std::uint64_t documentId, bool digests) {
  const fs::file_type type = TypeOf(folder);
  if (type == fs::file_type::not_found)
    return std::string();
  if (type != fs::file_type::directory)
    return std::string("the document's folder: ") + KindName(type) + " where a folder belongs";
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (TypeOf(it->path()) == fs::file_type::symlink)
      return it->path().filename().u8string() + ": a link, which the receiver never makes";
  }
  for (const char* file : {kDocumentFileName, kGltfFileName}) {
    const std::string damage = FileDamage(folder / file, file);
    if (!damage.empty())
      return damage;
  }
  // The flag says whether the entries are checked too; for the texture folder it only matters that
  // the folder itself is a real one.
  const std::pair<const char*, bool> subfolders[] = {{kMeshesFolder, true},
                                                     {kBuffersFolder, true},
                                                     {kImagesFolder, true},
                                                     {kContentFolder, true},
                                                     {kTexturesFolder, false}};
  for (const auto& subfolder : subfolders) {
    // The comparison with kBuffersFolder is one of pointers, not of text: it holds because the
    // table's entry is that same constant.
    const std::string damage = SubfolderDamage(folder, subfolder.first, subfolder.second,
                                               digests && subfolder.first == kBuffersFolder);
    if (!damage.empty())
      return damage;
  }
  const fs::path file = folder / kDocumentFileName;
  // A folder without a document file is no damage. The type was checked above, so the head is read
  // from a regular file only.
  if (TypeOf(file) == fs::file_type::regular) {
    std::uint64_t storedId = 0;
    std::uint32_t generation = 0;
    if (!LoadDocumentHead(file.u8string(), storedId, generation))
      return std::string(kDocumentFileName) + ": no document file of this receiver";
    // A sound file in the wrong folder, such as one copied from another document's, is caught by
    // the id it stores.
    if (storedId != documentId)
      return std::string(kDocumentFileName) + ": the file of document " + DocumentKey(storedId);
  }
  return std::string();
}

bool ClearDocumentFolder(const fs::path& folder, std::string& problem) {
  // A link goes itself, never what it points to, at the top and below it.
  std::error_code error;
  RemoveAllNoFollow(folder, error);
  if (error) {
    problem = "cannot clear " + folder.u8string() + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace receiver
