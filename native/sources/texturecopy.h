// The copy of a texture image into the receiver's texture folder, a step of
// CMaterial::SetTexture (its messages name that operation).
//
// Paths are UTF-8; the separator is platform::kPathSeparator (the backslash on Windows).
// The first image of a file name wins: an existing entry of the destination's name is never
// replaced. A copy is made in a temporary file beside the destination and moved into place only
// when it is complete, so a failed copy leaves nothing in the folder.
//
// Threads: the host's thread; nothing is held between calls.
#ifndef RAZUZOZEDERAD_TEXTURECOPY_H
#define RAZUZOZEDERAD_TEXTURECOPY_H

#include <cstdint>
#include <string>

namespace texturecopy {

// Files of this size or more cannot be copied: the size is taken as a signed 32-bit position.
constexpr std::int64_t kMaxCopySize = INT32_MAX;

// The folder, a separator when it does not end in one, and the file name of imagePath (what follows
// its last separator). A path without a separator is logged and used whole as the file name.
std::string TextureDestination(const std::string& folder, const std::string& imagePath);

// Copies source to destination unless an entry of that name exists. True only when this call made
// the copy; a failure is logged at level 1 and leaves no file behind. An allocation failure of the
// copy buffer propagates, after every file is closed and the temporary file removed.
bool CopyTextureFile(const std::string& source, const std::string& destination);

}  // namespace texturecopy

#endif  // RAZUZOZEDERAD_TEXTURECOPY_H
