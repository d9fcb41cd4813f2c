// What the receiver finds wrong in a document's folder that it did not leave so: files changed,
// swapped or replaced while it was stopped. The receiver reads and deletes only what it wrote
// itself, so each folder is checked before it is first used; a damaged one is cleared, and its
// document starts afresh as new (the host sends everything again). Nothing in the folder is
// trusted by its name alone:
// - a link, wherever it lies in the folder, and the folder itself as a link, is damage: the
//   receiver never follows one, so that it neither reads, writes nor deletes outside its data;
// - document.rzs and scene.gltf must be regular files, and meshes/, buffers/, images/ and
//   textures/ real folders, whose entries in the first three are regular files;
// - the document file must be one of this receiver's, of the document the folder is named after;
// - a buffer file must hold the bytes its name is the digest of.
#ifndef RECEIVER_FOLDERDAMAGE_H
#define RECEIVER_FOLDERDAMAGE_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace receiver {

// The damage in the folder of the document, as "<file>: <what is wrong>"; empty when there is
// none (a folder that does not exist has none). The buffers' bytes are read only with digests:
// the rest is what the folder's entries and the document file's head tell.
std::string FindFolderDamage(const std::filesystem::path& folder, std::uint64_t documentId,
                             bool digests = true);

// Removes the folder and everything in it, never following a link: a link goes, its target
// stays. False with problem when something could not be removed.
bool ClearDocumentFolder(const std::filesystem::path& folder, std::string& problem);

}  // namespace receiver

#endif  // RECEIVER_FOLDERDAMAGE_H
