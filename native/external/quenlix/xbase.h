// Base types of the scene SDK (Kv2020-TrimwrightSDK): memory, exceptions, strings, arrays,
// hash tables, matrices and colours. Shared by the scene SDK and the sync-data library.
//
// The templates here are header-only so that both sides of a library boundary agree on them;
// every buffer they own comes from xmalloc/xfree, the SDK's one heap.
#ifndef QUENLIX_XBASE_H
#define QUENLIX_XBASE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#if defined(_WIN32)
#if defined(QUENLIX_BUILDING_SCENESDK)
#define QUENLIX_SCENESDK_API __declspec(dllexport)
#else
#define QUENLIX_SCENESDK_API __declspec(dllimport)
#endif
#if defined(QUENLIX_BUILDING_SYNCDATA)
#define QUENLIX_SYNCDATA_API __declspec(dllexport)
#else
#define QUENLIX_SYNCDATA_API __declspec(dllimport)
#endif
#else
#define QUENLIX_SCENESDK_API __attribute__((visibility("default")))
#define QUENLIX_SYNCDATA_API __attribute__((visibility("default")))
#endif

namespace quenlix {

// The SDK's UTF-16 code unit: the host's wchar_t on Windows, char16_t elsewhere.
#if defined(_WIN32)
using XWChar = wchar_t;
#else
using XWChar = char16_t;
#endif

// Raw SDK memory. Objects are made with xnew and built in place; they are released by their
// virtual destructor followed by xdelete. Both throw std::bad_alloc / accept null like malloc.
QUENLIX_SCENESDK_API void* xnew(std::size_t size);
QUENLIX_SCENESDK_API void xdelete(void* memory);
QUENLIX_SCENESDK_API void* xmalloc(std::size_t size);
QUENLIX_SCENESDK_API void xfree(void* memory);

// Constructs a T in SDK memory. The memory is returned when the constructor throws.
template <class T, class... Args>
T* XNew(Args&&... args) {
  void* memory = xnew(sizeof(T));
  try {
    return new (memory) T(static_cast<Args&&>(args)...);
  } catch (...) {
    xdelete(memory);
    throw;
  }
}

// Releases an object made with XNew (null is ignored).
template <class T>
void XDelete(T* object) {
  if (object != nullptr) {
    object->~T();
    xdelete(object);
  }
}

class QUENLIX_SCENESDK_API CXException : public std::exception {
 public:
  explicit CXException(const char* text) noexcept;
  const char* what() const noexcept override;

 private:
  char m_text[128];
};

class QUENLIX_SCENESDK_API CXInvalidArgException : public CXException {
 public:
  explicit CXInvalidArgException(const char* text) noexcept;
};

// Records the exception as the calling thread's last SDK exception.
QUENLIX_SCENESDK_API void XSetThreadException(const CXException& exception);
// The calling thread's last SDK exception text, empty when none.
QUENLIX_SCENESDK_API const char* XGetThreadException();

// Makes a CXInvalidArgException, records it with XSetThreadException and throws it. The throw
// happens inside the SDK, so callers need none of its type information.
[[noreturn]] QUENLIX_SCENESDK_API void XThrowInvalidArgument(const char* text);

// A NUL-terminated string of T. Texts of up to kInlineLength units live inside the string
// itself, so the many short names of a scene cost no block of their own; longer ones take one
// block from the SDK heap. A moved-from string is empty.
template <class T>
class CXTString {
 public:
  static constexpr std::size_t kInlineLength = 32 / sizeof(T) - 1;

  CXTString() { m_inline[0] = T(); }
  CXTString(const T* text) { Assign(text, Length(text)); }  // NOLINT: converting by design
  CXTString(const T* text, std::size_t length) { Assign(text, length); }
  CXTString(const CXTString& other) { Assign(other.m_data, other.m_length); }
  CXTString(CXTString&& other) noexcept { Take(other); }
  CXTString& operator=(const CXTString& other) {
    if (this != &other) {
      CXTString copy(other);
      Release();
      Take(copy);
    }
    return *this;
  }
  CXTString& operator=(CXTString&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  CXTString& operator=(const T* text) {
    CXTString copy(text);
    Release();
    Take(copy);
    return *this;
  }
  ~CXTString() { Release(); }

  const T* GetBuffer() const { return m_data; }
  operator const T*() const { return m_data; }  // NOLINT: read back as a plain string
  std::size_t GetLength() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }
  bool operator==(const CXTString& other) const {
    return m_length == other.m_length && std::memcmp(m_data, other.m_data, m_length * sizeof(T)) == 0;
  }
  bool operator!=(const CXTString& other) const { return !(*this == other); }

 private:
  static std::size_t Length(const T* text) {
    std::size_t length = 0;
    if (text != nullptr) {
      while (text[length] != T())
        ++length;
    }
    return length;
  }
  bool IsInline() const { return m_data == m_inline; }
  // Called on a string that holds nothing yet.
  void Assign(const T* text, std::size_t length) {
    if (length > kInlineLength) {
      m_data = static_cast<T*>(xmalloc((length + 1) * sizeof(T)));
      if (m_data == nullptr)
        throw std::bad_alloc();
    }
    if (length != 0)
      std::memcpy(m_data, text, length * sizeof(T));
    m_data[length] = T();
    m_length = length;
  }
  // Called on a string that holds nothing; other is left empty.
  void Take(CXTString& other) noexcept {
    if (other.IsInline()) {
      std::memcpy(m_inline, other.m_inline, (other.m_length + 1) * sizeof(T));
    } else {
      m_data = other.m_data;
      other.m_data = other.m_inline;
    }
    m_length = other.m_length;
    other.m_length = 0;
    other.m_inline[0] = T();
  }
  // Leaves the string empty, holding nothing.
  void Release() noexcept {
    if (!IsInline())
      xfree(m_data);
    m_data = m_inline;
    m_length = 0;
    m_inline[0] = T();
  }

  T* m_data = m_inline;
  std::size_t m_length = 0;
  T m_inline[kInlineLength + 1];
};

using CXWString = CXTString<XWChar>;

// A growable array of trivially copyable T. A bad index throws CXInvalidArgException.
template <class T>
class CXArray {
 public:
  CXArray() = default;
  explicit CXArray(int growBy) : m_growBy(growBy > 0 ? growBy : 0) {}
  CXArray(const CXArray& other) { Append(other); }
  CXArray& operator=(const CXArray& other) {
    if (this != &other) {
      RemoveAll();
      Append(other);
    }
    return *this;
  }
  ~CXArray() { xfree(m_data); }

  int GetSize() const { return static_cast<int>(m_size); }
  bool IsEmpty() const { return m_size == 0; }
  int GetGrowBy() const { return m_growBy; }
  void SetGrowBy(int growBy) { m_growBy = growBy > 0 ? growBy : 0; }
  // Appends one element and returns its index.
  int Add(const T& value) {
    Reserve(m_size + 1);
    m_data[m_size] = value;
    return static_cast<int>(m_size++);
  }
  void Append(const CXArray& other) {
    Reserve(m_size + other.m_size);
    if (other.m_size != 0)
      std::memcpy(m_data + m_size, other.m_data, other.m_size * sizeof(T));
    m_size += other.m_size;
  }
  // Empties the array and releases its storage; the growth setting stays.
  void RemoveAll() {
    xfree(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
  }
  T& operator[](int index) { return m_data[Check(index)]; }
  const T& operator[](int index) const { return m_data[Check(index)]; }
  T& GetAt(int index) { return (*this)[index]; }
  const T* GetData() const { return m_data; }

 private:
  std::size_t Check(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_size)
      XThrowInvalidArgument("CXArray - index out of range");
    return static_cast<std::size_t>(index);
  }
  void Reserve(std::size_t wanted) {
    if (wanted <= m_capacity)
      return;
    std::size_t step = m_growBy > 0 ? static_cast<std::size_t>(m_growBy) : (m_capacity < 8 ? 8 : m_capacity);
    std::size_t capacity = m_capacity + step;
    if (capacity < wanted)
      capacity = wanted;
    T* data = static_cast<T*>(xmalloc(capacity * sizeof(T)));
    if (data == nullptr)
      throw std::bad_alloc();
    if (m_size != 0)
      std::memcpy(data, m_data, m_size * sizeof(T));
    xfree(m_data);
    m_data = data;
    m_capacity = capacity;
  }

  T* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
  int m_growBy = 0;
};

// A set of keys, kept in open slots probed one after the other. It starts with the slots it is
// given and, like any hash table, doubles them whenever three quarters are taken, so that a key
// is found or added in constant time however many there are. Keys are mixed before they pick a
// slot: ids that share their low bits, or a factor with the slot count, still spread over all
// slots. A slot holding K() is empty; the key K() itself is kept beside the slots.
template <class K>
class CHashTable {
 public:
  explicit CHashTable(int slots) { Rehash(slots > 0 ? static_cast<std::size_t>(slots) : 1); }
  CHashTable(const CHashTable&) = delete;
  CHashTable& operator=(const CHashTable&) = delete;
  ~CHashTable() { xfree(m_slots); }

  int GetSlotCount() const { return static_cast<int>(m_slotCount); }
  int GetCount() const { return static_cast<int>(m_count); }
  bool Contains(const K& key) const {
    if (key == K())
      return m_hasEmptyKey;
    return m_slots[Find(m_slots, m_slotCount, key)] == key;
  }
  // Makes room for keys in all at once, so that adding that many rehashes no more.
  void Reserve(int keys) {
    std::size_t wanted = keys > 0 ? static_cast<std::size_t>(keys) : 0;
    if (4 * wanted > 3 * m_slotCount)
      Rehash(wanted / 3 * 4 + 8);
  }
  // Adds the key; false when it was there already.
  bool Insert(const K& key) {
    if (key == K()) {
      if (m_hasEmptyKey)
        return false;
      m_hasEmptyKey = true;
      ++m_count;
      return true;
    }
    std::size_t slot = Find(m_slots, m_slotCount, key);
    if (m_slots[slot] == key)
      return false;
    if (4 * (m_taken + 1) > 3 * m_slotCount) {
      Rehash(2 * m_slotCount + 1);
      slot = Find(m_slots, m_slotCount, key);
    }
    m_slots[slot] = key;
    ++m_taken;
    ++m_count;
    return true;
  }

 private:
  static std::size_t Home(const K& key, std::size_t slots) {
    std::uint64_t x = static_cast<std::uint64_t>(key);  // the finaliser of splitmix64
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<std::size_t>(x % static_cast<std::uint64_t>(slots));
  }
  // The slot that holds key, or else the empty slot where it goes. A quarter of the slots at
  // least is always empty, so the probe ends.
  static std::size_t Find(const K* slots, std::size_t count, const K& key) {
    std::size_t slot = Home(key, count);
    while (slots[slot] != K() && slots[slot] != key)
      slot = slot + 1 == count ? 0 : slot + 1;
    return slot;
  }
  // Spreads the keys over a new set of slots; on failure the table stays as it was.
  void Rehash(std::size_t count) {
    K* slots = static_cast<K*>(xmalloc(sizeof(K) * count));
    if (slots == nullptr)
      throw std::bad_alloc();
    for (std::size_t i = 0; i < count; ++i)
      slots[i] = K();
    for (std::size_t i = 0; i < m_slotCount; ++i) {
      if (m_slots[i] != K())
        slots[Find(slots, count, m_slots[i])] = m_slots[i];
    }
    xfree(m_slots);
    m_slots = slots;
    m_slotCount = count;
  }

  K* m_slots = nullptr;
  std::size_t m_slotCount = 0;
  std::size_t m_taken = 0;  // slots holding a key
  std::size_t m_count = 0;  // keys, K() included
  bool m_hasEmptyKey = false;
};

// 16 floats in the order the host gives them; positions 0, 5, 10 and 15 form the diagonal.
template <class T>
struct C4x4TMatrix {
  T m[16];

  C4x4TMatrix() {
    for (int i = 0; i < 16; ++i)
      m[i] = (i % 5 == 0) ? T(1) : T(0);
  }
  explicit C4x4TMatrix(const T* values) {
    for (int i = 0; i < 16; ++i)
      m[i] = values[i];
  }
  T& operator[](int i) { return m[i]; }
  const T& operator[](int i) const { return m[i]; }
};

// A colour held as the bytes red, green, blue, alpha, in this order.
struct CRGBColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  CRGBColor() = default;
  CRGBColor(int red, int green, int blue, int alpha)
      : r(static_cast<std::uint8_t>(red)),
        g(static_cast<std::uint8_t>(green)),
        b(static_cast<std::uint8_t>(blue)),
        a(static_cast<std::uint8_t>(alpha)) {}
  // The four bytes as one number: red in the low byte, alpha in the high byte.
  std::uint32_t GetRGBA() const {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
  }
};

}  // namespace quenlix

#endif  // QUENLIX_XBASE_H
