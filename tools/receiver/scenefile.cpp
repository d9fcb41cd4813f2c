#include "scenefile.h"

namespace receiver {

namespace fs = std::filesystem;

// The room is not reserved from the size the scene begin announces: a sender that announced
// more than it sends would have the receiver hold disk it never fills.
SceneFile::SceneFile(fs::path target, std::uint32_t pack)
    : m_target(std::move(target)),
      m_partial(fs::u8path(m_target.u8string() + ".scene" + kPartialSuffix)),
      m_pack(pack) {
  std::error_code error;
  MakeFoldersNoFollow(m_target.parent_path(), error);
  if (error) {
    m_failed = true;
    m_problem = "cannot make the folder " + m_target.parent_path().u8string() + ": " + error.message();
    return;
  }
  m_opened = m_out.Open(m_partial);
  if (!m_opened) {
    m_failed = true;
    m_problem = "cannot write " + m_partial.u8string();
  }
}

SceneFile::~SceneFile() {
  Discard();
}

void SceneFile::Write(const std::uint8_t* bytes, std::size_t size) {
  if (!m_failed)
    m_out.WriteThrough(bytes, size);
}

bool SceneFile::Close() {
  if (m_closed)
    return !m_failed;
  m_closed = true;
  if (m_opened && !m_out.Close() && !m_failed) {
    m_failed = true;
    m_problem = "cannot write " + m_partial.u8string();
  }
  return !m_failed;
}

void SceneFile::Discard() {
  if (m_gone)
    return;
  m_gone = true;
  Close();
  if (m_opened)
    RemoveQuietly(m_partial);
}

bool SceneFile::Place(std::string& problem) {
  std::error_code error;
  m_gone = true;
  if (!ReplaceFile(m_partial, m_target, error)) {
    problem = "cannot move " + m_partial.u8string() + " to " + m_target.u8string() + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace receiver
