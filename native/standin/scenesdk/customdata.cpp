// Custom data: tagged strings and binary blocks. Also the file name of a scene.
//
// Every scene node carries custom data (its sync record), so it costs what it holds and no more:
// nothing until the first value, then one table of entries, sorted by tag, and one block per
// value; the first value shares the table's block, so a node's record is one block. A value's
// bytes stay where they are until its own tag is written again, however the table grows.
#include <cstring>

#include "quenlix/scenesdk.h"

namespace quenlix {

namespace {

struct Entry {
  std::uint32_t tag;
  bool isString;
  bool inTable;          // bytes lie in the block of the table that was made for them
  std::size_t size;      // in bytes
  unsigned char* bytes;  // from the SDK heap; null when size is 0
};

// A copy of size bytes from the SDK heap; null for none.
unsigned char* CopyBytes(const void* data, std::size_t size) {
  if (size == 0)
    return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(xnew(size));
  std::memcpy(bytes, data, size);
  return bytes;
}

}  // namespace

// The table: its header, then `capacity` entries, then (for the table made for the first value)
// that value's bytes. One allocation, replaced when it grows; a replaced table that holds a
// value's bytes is kept until the data goes (`retired`).
struct CCustomData::Impl {
  std::uint32_t count;
  std::uint32_t capacity;
  Impl* retired;

  Entry* Entries() { return reinterpret_cast<Entry*>(this + 1); }
  const Entry* Entries() const { return reinterpret_cast<const Entry*>(this + 1); }

  // A table with room for capacity entries and none in it, and `extra` bytes after them.
  static Impl* New(std::uint32_t capacity, std::size_t extra = 0) {
    Impl* table = static_cast<Impl*>(xnew(sizeof(Impl) + capacity * sizeof(Entry) + extra));
    table->count = 0;
    table->capacity = capacity;
    table->retired = nullptr;
    return table;
  }

  // The bytes after the entries of a table made with extra bytes.
  unsigned char* Extra() { return reinterpret_cast<unsigned char*>(Entries() + capacity); }

  // Releases table and every value in it.
  static void Delete(Impl* table) {
    while (table != nullptr) {
      for (std::uint32_t i = 0; i < table->count; ++i) {
        if (!table->Entries()[i].inTable)
          xdelete(table->Entries()[i].bytes);
      }
      Impl* retired = table->retired;
      xdelete(table);
      // A retired table's entries were moved on: only its block is left to release.
      if (retired != nullptr)
        retired->count = 0;
      table = retired;
    }
  }

  // A copy of table with its own values; null for null.
  static Impl* Copy(const Impl* table) {
    if (table == nullptr || table->count == 0)
      return nullptr;
    Impl* copy = New(table->count);
    try {
      for (; copy->count < table->count; ++copy->count) {
        Entry entry = table->Entries()[copy->count];
        entry.bytes = CopyBytes(entry.bytes, entry.size);
        entry.inTable = false;
        copy->Entries()[copy->count] = entry;
      }
    } catch (...) {
      Delete(copy);
      throw;
    }
    return copy;
  }

  // The entry of tag, or where it would go to keep the tags in order.
  std::uint32_t Position(std::uint32_t tag) const {
    std::uint32_t i = 0;
    while (i < count && Entries()[i].tag < tag)
      ++i;
    return i;
  }

  const Entry* Find(std::uint32_t tag) const {
    std::uint32_t i = Position(tag);
    return i < count && Entries()[i].tag == tag ? &Entries()[i] : nullptr;
  }

  bool HoldsValueBytes() const {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (Entries()[i].inTable)
        return true;
    }
    return false;
  }

  // Writes the value of tag into table (null for none yet), replacing one of either kind.
  static void Store(Impl*& table, std::uint32_t tag, bool isString, const void* data, std::size_t size) {
    if (table == nullptr) {
      // The first value: one block for the table and its bytes.
      Impl* made = New(1, size);
      unsigned char* bytes = size != 0 ? made->Extra() : nullptr;
      if (size != 0)
        std::memcpy(bytes, data, size);
      made->Entries()[0] = Entry{tag, isString, true, size, bytes};
      made->count = 1;
      table = made;
      return;
    }
    // Everything that can fail comes first, so that a failure leaves the data as it was.
    unsigned char* bytes = CopyBytes(data, size);
    std::uint32_t position = table->Position(tag);
    bool replaces = position < table->count && table->Entries()[position].tag == tag;
    if (!replaces && table->count == table->capacity) {
      Impl* larger = nullptr;
      try {
        larger = Impl::New(2 * table->capacity);
      } catch (...) {
        xdelete(bytes);
        throw;
      }
      std::memcpy(static_cast<void*>(larger->Entries()), table->Entries(), table->count * sizeof(Entry));
      larger->count = table->count;
      if (table->HoldsValueBytes() || table->retired != nullptr) {
        larger->retired = table;
      } else {
        xdelete(table);
      }
      table = larger;
    }

    Entry* entries = table->Entries();
    if (replaces) {
      if (!entries[position].inTable)
        xdelete(entries[position].bytes);
    } else {
      std::memmove(static_cast<void*>(entries + position + 1), entries + position,
                   (table->count - position) * sizeof(Entry));
      ++table->count;
    }
    entries[position] = Entry{tag, isString, false, size, bytes};
  }
};

CCustomData::CCustomData() : m_impl(nullptr) {}

CCustomData::CCustomData(const CCustomData& other) : m_impl(Impl::Copy(other.m_impl)) {}

CCustomData& CCustomData::operator=(const CCustomData& other) {
  if (this != &other) {
    Impl* copy = Impl::Copy(other.m_impl);
    Impl::Delete(m_impl);
    m_impl = copy;
  }
  return *this;
}

CCustomData::~CCustomData() {
  Impl::Delete(m_impl);
}

void CCustomData::SetString(std::uint32_t tag, const CXWString& text) {
  Impl::Store(m_impl, tag, true, text.GetBuffer(), text.GetLength() * sizeof(XWChar));
}

bool CCustomData::GetString(std::uint32_t tag, CXWString& text) const {
  const Entry* found = m_impl != nullptr ? m_impl->Find(tag) : nullptr;
  if (found == nullptr || !found->isString)
    return false;
  // The block came from the SDK heap, aligned for any type.
  text = CXWString(reinterpret_cast<const XWChar*>(found->bytes), found->size / sizeof(XWChar));
  return true;
}

void CCustomData::SetBinary(std::uint32_t tag, const void* data, std::size_t size) {
  Impl::Store(m_impl, tag, false, data, size);
}

bool CCustomData::GetBinary(std::uint32_t tag, const void*& data, std::size_t& size) const {
  const Entry* found = m_impl != nullptr ? m_impl->Find(tag) : nullptr;
  if (found == nullptr || found->isString)
    return false;
  data = found->bytes;
  size = found->size;
  return true;
}

bool CCustomData::HasTag(std::uint32_t tag) const {
  return m_impl != nullptr && m_impl->Find(tag) != nullptr;
}

int CCustomData::GetTagCount() const {
  return m_impl != nullptr ? static_cast<int>(m_impl->count) : 0;
}

std::uint32_t CCustomData::GetTagAt(int index) const {
  if (index < 0 || index >= GetTagCount())
    XThrowInvalidArgument("CCustomData::GetTagAt - index out of range");
  return m_impl->Entries()[index].tag;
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
