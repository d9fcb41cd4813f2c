// The documents that the live view shows: the ones the receiver's data folder held when the view
// started, and every one whose exchange committed since. Each has a revision that changes with
// every commit, so a page can tell that the scene it shows is out of date, and a generation
// counts every change of the whole list, so the event stream can wait for the next one.
//
// It also decides which files of a document may be served: the document's scene.gltf, and the
// buffers and images that its current scene.gltf names by relative URI, when they are regular
// files inside the document's folder (symbolic links that lead out of it are refused).
//
// Threads: every method may be called from any thread; Committed comes from the receiver's
// exchanges, the rest from the HTTP server's workers.
#ifndef RECEIVER_VIEW_DOCUMENTINDEX_H
#define RECEIVER_VIEW_DOCUMENTINDEX_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace receiver {

struct ViewDocument {
  std::string key;               // the document's folder: 16 upper-case hexadecimal digits of its id
  std::string name;              // the document's file as the host names it (UTF-8)
  std::uint64_t revision = 0;    // changes with every commit of the document
  std::int64_t committedMs = 0;  // when its last exchange committed (ms since 1970, UTC)
  std::string patch;  // what its last commit changed in its glTF (GltfPatchOf), JSON; empty: not told
};

class DocumentIndex {
 public:
  explicit DocumentIndex(std::filesystem::path dataFolder);

  // Adds the documents that the data folder holds already (those with a scene.gltf), with the
  // name and time their glTF gives.
  void Scan();
  // The exchange of document key (named name) has committed and written its glTF; patch: what
  // changed in the glTF (GltfPatchOf), empty when it cannot be told as a patch.
  // files: the files the new glTF names, when the writer told them (else they are read from the
  // glTF when first asked for).
  void Committed(const std::string& key, const std::string& name, const std::string& patch = std::string(),
                 const std::set<std::string>* files = nullptr);

  std::vector<ViewDocument> Documents() const;  // ordered by key
  std::uint64_t Generation() const;
  // Waits until the generation differs from seen, timeout passes or Close is called; returns
  // the generation then.
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // Wakes every waiter; from then on WaitForChange returns at once.
  void Close();
  bool Closed() const;

  // The file to serve for a request of file (a '/'-separated path below the folder of document
  // key, percent-decoded); false when it may not be served or does not exist.
  bool FindFile(const std::string& key, const std::string& file, std::filesystem::path& found) const;

 private:
  // The relative paths that a document's scene.gltf names, read again when the file changed.
  struct NamedFiles {
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    std::set<std::string> files;
  };

  bool IsNamedByGltf(const std::string& key, const std::string& file) const;

  const std::filesystem::path m_data;
  mutable std::mutex m_mutex;  // everything below
  mutable std::condition_variable m_changed;
  std::map<std::string, ViewDocument> m_documents;
  std::uint64_t m_generation = 0;
  bool m_closed = false;
  mutable std::map<std::string, NamedFiles> m_named;
};

}  // namespace receiver

#endif  // RECEIVER_VIEW_DOCUMENTINDEX_H
