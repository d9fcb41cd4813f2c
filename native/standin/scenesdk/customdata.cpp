// Custom data: tagged strings and binary blocks. Also the file name of a scene.
#include <map>
#include <vector>

#include "quenlix/scenesdk.h"
#include "xallocator.h"

namespace quenlix {

// One value per tag: writing a string replaces a block under the same tag and the other way round.
struct CCustomData::Impl {
  struct Entry {
    bool isString = false;
    std::vector<XWChar, XAllocator<XWChar>> text;
    std::vector<unsigned char, XAllocator<unsigned char>> block;
  };
  std::map<std::uint32_t, Entry, std::less<std::uint32_t>, XAllocator<std::pair<const std::uint32_t, Entry>>>
      entries;
};

CCustomData::CCustomData() : m_impl(XNew<Impl>()) {}

CCustomData::CCustomData(const CCustomData& other) : m_impl(XNew<Impl>(*other.m_impl)) {}

CCustomData& CCustomData::operator=(const CCustomData& other) {
  if (this != &other) {
    Impl* copy = XNew<Impl>(*other.m_impl);
    XDelete(m_impl);
    m_impl = copy;
  }
  return *this;
}

CCustomData::~CCustomData() {
  XDelete(m_impl);
}

void CCustomData::SetString(std::uint32_t tag, const CXWString& text) {
  Impl::Entry entry;
  entry.isString = true;
  entry.text.assign(text.GetBuffer(), text.GetBuffer() + text.GetLength());
  m_impl->entries[tag] = std::move(entry);
}

bool CCustomData::GetString(std::uint32_t tag, CXWString& text) const {
  auto found = m_impl->entries.find(tag);
  if (found == m_impl->entries.end() || !found->second.isString)
    return false;
  text = CXWString(found->second.text.data(), found->second.text.size());
  return true;
}

void CCustomData::SetBinary(std::uint32_t tag, const void* data, std::size_t size) {
  Impl::Entry entry;
  if (size != 0) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    entry.block.assign(bytes, bytes + size);
  }
  m_impl->entries[tag] = std::move(entry);
}

bool CCustomData::GetBinary(std::uint32_t tag, const void*& data, std::size_t& size) const {
  auto found = m_impl->entries.find(tag);
  if (found == m_impl->entries.end() || found->second.isString)
    return false;
  data = found->second.block.data();
  size = found->second.block.size();
  return true;
}

bool CCustomData::HasTag(std::uint32_t tag) const {
  return m_impl->entries.count(tag) != 0;
}

int CCustomData::GetTagCount() const {
  return static_cast<int>(m_impl->entries.size());
}

std::uint32_t CCustomData::GetTagAt(int index) const {
  if (index < 0 || index >= GetTagCount())
    XThrowInvalidArgument("CCustomData::GetTagAt - index out of range");
  auto entry = m_impl->entries.begin();
  std::advance(entry, index);
  return entry->first;
}

CFileNameSpec::CFileNameSpec() = default;

// The flags are kept as given; nothing in this SDK reads them.
CFileNameSpec::CFileNameSpec(const CXWString& path, int flags) : m_path(path), m_flags(flags) {
  static_cast<void>(m_flags);
}

const CXWString& CFileNameSpec::GetString() const {
  return m_path;
}

}  // namespace quenlix
