// A document's folder under the receiver's data folder, and the one step that makes a new state
// of the document its stored state.
//
//   DATA/<document key>/
//     document.rzs                  the document file: nodes, materials, where meshes lie
//     meshes/<GENERATION>.rzm       mesh files, written once each (storefile.cpp)
//     scene.gltf                    the glTF of the same state (gltfexport.h)
//     buffers/<DIGEST>.bin          its buffer files, named after their content
//     images/<NAME>-<DIGEST>.<EXT>  images copied or converted for it (textureimages.h)
//     textures/                     the texture folder offered to the sender
//
// A commit writes every new file under a name that no stored state uses (a new mesh file, new
// buffer files, the glTF as "scene.gltf.<GENERATION>"), then the document file, moved over the
// old one: that move is the commit. It then moves the new glTF over scene.gltf and removes the
// files that the state no longer uses. A receiver killed at any moment thus leaves the old
// document file or the new one, each with the files it names; the recovery that runs before a
// document's folder is read finishes a commit that got as far as its document file (its glTF
// takes its place) and undoes one that did not (its files go).
#ifndef RECEIVER_DOCUMENTFOLDER_H
#define RECEIVER_DOCUMENTFOLDER_H

#include <string>
#include <vector>

#include "store.h"

namespace receiver {

constexpr const char* kDocumentFileName = "document.rzs";
constexpr const char* kTexturesFolder = "textures";

// Commits the document as it is now in memory as the stored state of its folder (UTF-8), glTF
// included; notes receives one line per material map the glTF left out. On false, problem says
// why, the stored state is the one before, and the document in memory is no longer what is
// stored (its caller forgets it and reads it again).
bool CommitDocument(StoredDocument& document, const std::string& folder, std::vector<std::string>& notes,
                    std::string& problem);

// Finishes or undoes a commit that a killed receiver left half done, and removes its temporary
// files. Harmless on a folder that needs nothing, or that does not exist.
void RecoverDocumentFolder(const std::string& folder);

}  // namespace receiver

#endif  // RECEIVER_DOCUMENTFOLDER_H
