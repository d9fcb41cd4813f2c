// The copy of a texture image into the receiver's texture folder, a step of
// CMaterial::SetTexture (its messages name that operation).
//
// Paths are UTF-8. A separator (platform::IsPathSeparator) ends the folders of an image's path;
// the one put between the texture folder and the file name is platform::kPathSeparator.
// The first image of a file name wins: an existing entry of the destination's name is never
// replaced. A copy is made in a temporary file beside the destination and moved into place only
// when it is complete, so a failed copy leaves nothing in the folder.
//
// Threads: the host's thread; nothing is held between calls.
#ifndef RAZUZOZEDERAD_TEXTURECOPY_H
#define RAZUZOZEDERAD_TEXTURECOPY_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace texturecopy {

// Files of this size or more cannot be copied: the size is taken as a signed 32-bit position.
constexpr std::int64_t kMaxCopySize = INT32_MAX;
// A copy reads and writes at most this much at a time, so that an image of any size costs the
// process no more memory than this.
constexpr std::size_t kCopyPieceSize = 256 * 1024;

// Why the texture folder the receiver named takes no copies, or null when it does. Copies go only
// into an absolute folder without ".." parts, so that no copy lands where the host's working
// folder or a climb out of the folder puts it; cutAtNul says that the receiver's text held a NUL,
// where everything after it would be lost.
const char* TextureFolderProblem(const std::string& folder, bool cutAtNul);

// The folder, a separator when it does not end in one, and the file name of imagePath: what
// follows its last separator (either separator on Windows). A path without a separator is
// logged and used whole as the file name. A file name that is empty, "." or ".." names no file
// in the folder: logged, and the result is empty.
std::string TextureDestination(const std::string& folder, const std::string& imagePath);

// Copies source to destination unless an entry of that name exists. True only when this call made
// the copy; a failure is logged at level 1 and leaves no file behind. Only a regular file is read
// (a FIFO, a device or a folder is refused at once, as an open that fails), and nothing at the
// destination or at a temporary name beside it is followed or replaced. An allocation failure of
// the copy buffer propagates, after every file is closed and the temporary file removed.
bool CopyTextureFile(const std::string& source, const std::string& destination);

}  // namespace texturecopy

#endif  // RAZUZOZEDERAD_TEXTURECOPY_H
