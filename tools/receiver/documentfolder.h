// A document's folder under the receiver's data folder, and the one step that makes a new state
// of the document its stored state.
//
//   DATA/<document key>/
//     document.rzs                  the document file: nodes, materials, where meshes lie
//     meshes/<GENERATION>.rzm       mesh files, written once each (storefile.cpp)
//     scene.gltf                    the glTF of the stored state, once written (gltfexport.h)
//     buffers/<DIGEST>.bin          its buffer files, named after their content
//     images/<NAME>-<DIGEST>.<EXT>  images copied or converted for it (textureimages.h)
//     content/<DIGEST>.<EXT>        the images its maps name, by content (imagestore.h)
//     textures/                     the texture folder offered to the sender
//
// A commit writes the meshes that came anew into a mesh file that no stored state uses (a
// scene's commit moves the scene's own bytes there, written as they arrived: scenefile.h), then
// the document file, moved over the old one: that move is the commit. A receiver killed at any
// moment thus leaves the old document file or the new one, each with the mesh files it names;
// the recovery that runs before a document's folder is read undoes a commit that did not get as
// far as its document file (its files go).
//
// The sender is answered once the document file is there; what a commit leaves to do waits until
// the exchange has answered its end (FinishCommit): the glTF of that state, and the removal of
// the files that it no longer uses. The glTF names the generation it shows, so one that a
// stopped receiver did not get to is known by its older generation and written when the
// receiver starts again (GltfIsCurrent).
#ifndef RECEIVER_DOCUMENTFOLDER_H
#define RECEIVER_DOCUMENTFOLDER_H

#include <string>
#include <vector>

#include "store.h"

namespace receiver {

constexpr const char* kDocumentFileName = "document.rzs";
constexpr const char* kTexturesFolder = "textures";

// Commits the document as it is now in memory as the stored state of its folder (UTF-8), its
// glTF aside. On false, problem says why, the stored state is the one before, and the document
// in memory is no longer what is stored (its caller forgets it and reads it again).
bool CommitDocument(StoredDocument& document, const std::string& folder, std::string& problem);
// Applies the scene to the document (ApplyScene) and commits the result, as CommitDocument does;
// counts tells what the scene brought. sceneFile, when given, holds the scene's bytes as they
// came, and becomes the commit's mesh file where it can (SaveScene).
bool CommitScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
                 const std::string& folder, SceneCounts& counts, std::string& problem,
                 SceneFile* sceneFile = nullptr);

// Removes the mesh files that the committed document no longer uses, writes its glTF into its
// folder (UTF-8) and removes the buffer files and images that the glTF no longer uses; notes
// receives one line per material map the glTF left out. The nodes remember the buffers built
// for them. On false, problem says why the glTF could not be written; the previous one, if any,
// stays.
bool FinishCommit(StoredDocument& document, const std::string& folder, std::vector<std::string>& notes,
                  std::string& problem);

// Whether the folder's glTF shows its stored state; true when nothing is stored.
bool GltfIsCurrent(const std::string& folder);

// Undoes a commit that a killed receiver left half done, and removes its temporary files.
// Harmless on a folder that needs nothing, or that does not exist.
void RecoverDocumentFolder(const std::string& folder);

}  // namespace receiver

#endif  // RECEIVER_DOCUMENTFOLDER_H
