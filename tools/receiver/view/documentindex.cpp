/*
 * Keeps the list of documents for a live view and turns requests for their files into paths. Scan
 * fills the list from the folders on disk and Committed updates one entry; both raise the
 * generation and wake the threads blocked in WaitForChange. FindFile tests a request against the
 * key's form, then the names in the glTF, then the file's real location. Those names are cached
 * with the glTF's time and size, so a change of either makes the entry stale. One mutex guards all
 * of this state and is not held while a glTF is parsed.
 */
#include "documentindex.h"

#include <algorithm>

#include "gltfexport.h"
#include "gltfreferences.h"

namespace fs = std::filesystem;

namespace receiver {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file's modification time as ms since 1970 (file_clock has no portable conversion in C++17).
std::int64_t FileTimeMs(fs::file_time_type time) {
  // The age is taken on the file clock and then subtracted from the system clock, so the two
  // epochs need not agree: a file written 5000 ms ago gives NowMs() - 5000.
  const auto age = fs::file_time_type::clock::now() - time;
  return NowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

// A key becomes a path component below m_data, so this form also keeps out "..", separators and
// the empty name. Lower-case digits are refused.
bool IsDocumentFolderName(const std::string& name) {
  return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

// Whether inner lies in folder or below it; both are canonical.
bool Contains(const fs::path& folder, const fs::path& inner) {
  // Compared by component, not as text, so a folder ending in "AB" does not contain a path through
  // "ABC".
  auto f = folder.begin();
  auto i = inner.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (i == inner.end() || *f != *i)
      return false;
  }
  // The folder itself gives false: inner needs at least one more component.
  return i != inner.end();
}

}  // namespace

DocumentIndex::DocumentIndex(fs::path dataFolder) : m_data(std::move(dataFolder)) {}

void DocumentIndex::Scan() {
  std::vector<ViewDocument> found;
  std::error_code error;
  for (fs::directory_iterator entry(m_data, error), end; !error && entry != end; entry.increment(error)) {
    const std::string key = entry->path().filename().u8string();
    const fs::path gltf = entry->path() / kGltfFileName;
    std::error_code statError;
    const fs::file_time_type time = fs::last_write_time(gltf, statError);
    if (!IsDocumentFolderName(key) || statError)
      continue;
    // The result is not checked, so a folder whose glTF cannot be parsed is listed all the same.
    GltfReferences references;
    ReadGltfReferences(gltf, references);
    found.push_back(ViewDocument{key, references.rootName, 1, FileTimeMs(time), std::string()});
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // emplace leaves an existing entry alone, so a document that Committed added while the folder
  // was being read keeps its newer name, patch and revision.
  for (ViewDocument& document : found)
    m_documents.emplace(document.key, std::move(document));
  ++m_generation;
  m_changed.notify_all();
}

void DocumentIndex::Committed(const std::string& key, const std::string& name, const std::string& patch,
                              const std::set<std::string>* files) {
  NamedFiles named;
  std::error_code error;
  if (files != nullptr) {
    const fs::path gltf = m_data / fs::u8path(key) / kGltfFileName;
    named.time = fs::last_write_time(gltf, error);
    named.size = error ? 0 : fs::file_size(gltf, error);
    named.files = *files;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // When the time or size could not be read, nothing is cached, and IsNamedByGltf goes to the glTF
  // itself.
  if (files != nullptr && !error)
    m_named[key] = std::move(named);
  // A key not yet in the map starts at revision 0 and so becomes 1 here; one that Scan added goes
  // from 1 to 2.
  ViewDocument& document = m_documents[key];
  document.key = key;
  document.name = name;
  document.patch = patch;
  ++document.revision;
  document.committedMs = NowMs();
  ++m_generation;
  m_changed.notify_all();
}

std::vector<ViewDocument> DocumentIndex::Documents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<ViewDocument> documents;
  for (const auto& entry : m_documents)
    documents.push_back(entry.second);
  return documents;
}

std::uint64_t DocumentIndex::Generation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_generation;
}

std::uint64_t DocumentIndex::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before the first sleep, so a change made since the caller last looked
  // is not missed: with seen 7 and the generation at 9, this returns 9 at once.
  m_changed.wait_for(lock, timeout, [&] { return m_closed || m_generation != seen; });
  return m_generation;
}

void DocumentIndex::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

bool DocumentIndex::Closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

bool DocumentIndex::IsNamedByGltf(const std::string& key, const std::string& file) const {
  const fs::path gltf = m_data / fs::u8path(key) / kGltfFileName;
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(gltf, error);
  const std::uintmax_t size = error ? 0 : fs::file_size(gltf, error);
  if (error)
    return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto named = m_named.find(key);
    if (named != m_named.end() && named->second.time == time && named->second.size == size)
      return named->second.files.count(file) != 0;
  }
  // Read without the lock: a large glTF must not hold up the exchanges' commits.
  GltfReferences references;
  if (!ReadGltfReferences(gltf, references))
    return false;
  const bool named = references.files.count(file) != 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The time and size are those from before the parse. If the glTF is replaced meanwhile, they no
  // longer match it and the next request reads it again.
  m_named[key] = NamedFiles{time, size, std::move(references.files)};
  return named;
}

bool DocumentIndex::FindFile(const std::string& key, const std::string& file, fs::path& found) const {
  if (!IsDocumentFolderName(key) || file.empty())
    return false;
  if (file != kGltfFileName && !IsNamedByGltf(key, file))
    return false;
  std::error_code error;
  const fs::path folder = fs::canonical(m_data / fs::u8path(key), error);
  if (error)
    return false;
  // Canonical paths have their links and ".." resolved, which Contains relies on; a file that does
  // not exist fails here.
  const fs::path target = fs::canonical(folder / fs::u8path(file), error);
  if (error || !Contains(folder, target) || !fs::is_regular_file(target, error))
    return false;
  // The file is opened by its own name below the data folder, never by where a link led: the
  // opening follows no link on the way (nofollowpaths.h), so a folder swapped for a link while
  // the receiver runs is not served.
  found = (m_data / fs::u8path(key) / fs::u8path(file)).lexically_normal();
  return true;
}

}  // namespace receiver
