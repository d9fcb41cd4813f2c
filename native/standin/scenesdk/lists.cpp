// Point lists, face lists, faces and channels.
#include <limits>

#include "quenlix/scenesdk.h"

namespace quenlix {

namespace {

// A zeroed array of count T from the SDK heap; null when the size does not fit.
template <class T>
T* AllocateZeroed(std::uint32_t count) {
  // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
  // With a 32-bit size_t and a 12-byte T, at most 4294967295 / 12 = 357913941 items pass; with a
  // 64-bit size_t the test matters only for an absurdly large T.
  if (static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
    return nullptr;
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
  T* items = static_cast<T*>(xmalloc(bytes));
  if (items != nullptr)
    std::memset(static_cast<void*>(items), 0, bytes);
  return items;
}

// Copies byte for byte, so T must be a plain record without owned pointers. It throws where
// AllocateZeroed answers null, because the callers are constructors and have no return value to
// report a failure with.
template <class T>
T* CopyOf(const T* items, std::uint32_t count) {
  T* copy = AllocateZeroed<T>(count);
  if (copy == nullptr)
    throw std::bad_alloc();
  if (count != 0)
    std::memcpy(static_cast<void*>(copy), items, static_cast<std::size_t>(count) * sizeof(T));
  return copy;
}

}  // namespace

// ---- Points ----

C3DPointList::C3DPointList(const C3DPointList* source) {
  // A null or an empty source allocates nothing here.
  if (source != nullptr && source->m_count != 0) {
    // The copy comes before the count: if it throws, the constructor ends with no array to
    // release.
    m_points = CopyOf(source->m_points, source->m_count);
    m_count = source->m_count;
  }
}

C3DPointList::~C3DPointList() {
  xfree(m_points);
}

bool C3DPointList::SetSize(std::uint32_t count, bool, int) {
  // The new array is allocated before the old one goes, so a false answer leaves the points and
  // the count as they were. On success nothing is carried over: going from 4 points to 6 gives six
  // zeroed points, and pointers obtained from GetPoint before the call are dangling.
  C3DPoint* points = AllocateZeroed<C3DPoint>(count);
  if (points == nullptr)
    return false;
  xfree(m_points);
  m_points = points;
  m_count = count;
  return true;
}

std::uint32_t C3DPointList::GetSize() const {
  return m_count;
}

C3DPoint* C3DPointList::GetPoint(std::uint32_t index) {
  // The index is unsigned, so one comparison covers the whole range, and an empty list answers
  // null for every index.
  return index < m_count ? &m_points[index] : nullptr;
}

const C3DPoint* C3DPointList::GetPoint(std::uint32_t index) const {
  return index < m_count ? &m_points[index] : nullptr;
}

// ---- Faces ----

CFace::CFace() : m_record(nullptr) {}

void CFace::SetTriangle(std::uint32_t index0, std::uint32_t index1, std::uint32_t index2) {
  // A face is a view of a record inside a list, bound by CFaceList::GetFace; the writes land
  // directly in that list. Unbound, it ignores them.
  if (m_record == nullptr)
    return;
  m_record->index[0] = index0;
  m_record->index[1] = index1;
  m_record->index[2] = index2;
}

void CFace::SetFlag(std::uint32_t flag, bool on) {
  if (m_record == nullptr)
    return;
  if (on) {
    m_record->flags |= flag;
  } else {
    // Clears the bits of flag and keeps the others: flags 7 with flag 2 become 5.
    m_record->flags &= ~flag;
  }
}

std::uint32_t CFace::GetFlags() const {
  // An unbound face answers 0, just as a bound one without flags does; IsBound tells the two
  // apart.
  return m_record != nullptr ? m_record->flags : 0;
}

bool CFace::IsBound() const {
  return m_record != nullptr;
}

void C3DFace::SetMaterialID(std::uint32_t materialId) {
  if (m_record != nullptr)
    m_record->materialId = materialId;
}

// ---- Face lists ----

CFaceList::CFaceList() = default;

CFaceList::~CFaceList() {
  xfree(m_faces);
}

// The list holds triangles only; verticesPerFace below 3 cannot hold one and is refused.
bool CFaceList::SetSize(std::uint32_t count, int verticesPerFace, int, int) {
  if (verticesPerFace < 3)
    return false;
  CFaceRecord* faces = AllocateZeroed<CFaceRecord>(count);
  if (faces == nullptr)
    return false;
  // Zero is not the mark for a missing back material, so this field needs its own pass after the
  // zeroing.
  for (std::uint32_t i = 0; i < count; ++i)
    faces[i].backMaterialId = NO_BACK_MATERIAL;
  // Reached only when nothing can fail any more, so a refused call keeps the old faces. A CFace
  // bound before this point still refers to the released array and must be bound again through
  // GetFace.
  xfree(m_faces);
  m_faces = faces;
  m_count = count;
  return true;
}

std::uint32_t CFaceList::GetSize() const {
  return m_count;
}

bool CFaceList::GetFace(std::uint32_t index, CFace& face) {
  // A failed lookup also unbinds face, so that later setters do nothing instead of changing the
  // record it was bound to before.
  face.m_record = index < m_count ? &m_faces[index] : nullptr;
  return face.m_record != nullptr;
}

void CFaceList::SetFacesFlags(std::uint32_t flag, bool on) {
  // Touches only the faces present now. SetSize starts again from zeroed flags, so this has to
  // come after it.
  for (std::uint32_t i = 0; i < m_count; ++i) {
    if (on) {
      m_faces[i].flags |= flag;
    } else {
      m_faces[i].flags &= ~flag;
    }
  }
}

const CFaceRecord* CFaceList::GetFaceRecord(std::uint32_t index) const {
  return index < m_count ? &m_faces[index] : nullptr;
}

C3DFaceList::C3DFaceList(const C3DFaceList* source) {
  if (source != nullptr && source->m_count != 0) {
    // Whole records are copied, flags and both material ids included, so the back material pass of
    // SetSize is not needed here.
    m_faces = CopyOf(source->m_faces, source->m_count);
    m_count = source->m_count;
  }
}

// The records belong to the CFaceList part, whose destructor frees them; freeing them here too
// would release them twice.
C3DFaceList::~C3DFaceList() = default;

bool C3DFaceList::SetBackFaceMaterial(std::uint32_t index, std::uint32_t materialId) {
  if (index >= m_count)
    return false;
  m_faces[index].backMaterialId = materialId;
  return true;
}

CUVWFaceList::CUVWFaceList() = default;
CUVWFaceList::~CUVWFaceList() = default;

CNormalFaceList::CNormalFaceList() = default;
CNormalFaceList::~CNormalFaceList() = default;

// ---- Channels ----

CChannel::CChannel() = default;
CChannel::~CChannel() = default;

// The null is the source argument of C3DPointList: there is nothing to copy, so the list starts
// empty until SetSize.
CUVWChannel::CUVWChannel(std::uint32_t mapChannel) : m_mapChannel(mapChannel), m_points(nullptr) {}
CUVWChannel::~CUVWChannel() = default;
ChannelType CUVWChannel::GetChannelType() const {
  return CHANNEL_UVW;
}
CUVWFaceList* CUVWChannel::GetUVWFaceList() {
  // The lists are members of the channel: callers fill them in place, must not delete them, and
  // lose them with the channel.
  return &m_faces;
}
C3DPointList* CUVWChannel::GetUVWPointList() {
  return &m_points;
}
std::uint32_t CUVWChannel::GetMapChannel() const {
  return m_mapChannel;
}
const CUVWFaceList* CUVWChannel::GetUVWFaceList() const {
  return &m_faces;
}
const C3DPointList* CUVWChannel::GetUVWPointList() const {
  return &m_points;
}

CSpecNormalChannel::CSpecNormalChannel(std::uint32_t smoothingGroups)
    : m_smoothingGroups(smoothingGroups), m_vectors(nullptr) {}
CSpecNormalChannel::~CSpecNormalChannel() = default;
ChannelType CSpecNormalChannel::GetChannelType() const {
  return CHANNEL_SPEC_NORMAL;
}
CNormalFaceList* CSpecNormalChannel::GetNormalFaceList() {
  return &m_faces;
}
C3DPointList* CSpecNormalChannel::GetNormalVectorList() {
  return &m_vectors;
}
std::uint32_t CSpecNormalChannel::GetSmoothingGroups() const {
  return m_smoothingGroups;
}
const CNormalFaceList* CSpecNormalChannel::GetNormalFaceList() const {
  return &m_faces;
}
const C3DPointList* CSpecNormalChannel::GetNormalVectorList() const {
  return &m_vectors;
}

CChannelList::CChannelList() = default;

CChannelList::~CChannelList() {
  for (int i = 0; i < m_inlineCount; ++i)
    XDelete(m_inlineChannels[i]);
  for (int i = 0; i < m_moreChannels.GetSize(); ++i)
    XDelete(m_moreChannels[i]);
}

// Takes ownership of channel, even on failure: when there is no memory to record it, it is
// deleted, so a caller must not use or delete it after false.
bool CChannelList::AddChannel(CChannel* channel) {
  if (channel == nullptr)
    return false;
  // The inline slots fill first and are never vacated, so m_moreChannels stays empty until they
  // are full. GetChannel depends on this order.
  if (m_inlineCount < kInlineChannels) {
    m_inlineChannels[m_inlineCount++] = channel;
    return true;
  }
  try {
    m_moreChannels.Add(channel);
  } catch (const std::bad_alloc&) {
    XDelete(channel);
    return false;
  }
  return true;
}

int CChannelList::GetCount() const {
  return m_inlineCount + m_moreChannels.GetSize();
}

const CChannel* CChannelList::GetChannel(int index) const {
  if (index < 0 || index >= GetCount())
    return nullptr;
  // Indexes run through the inline slots and then on into the array: if kInlineChannels were 2,
  // index 3 would be m_moreChannels[1].
  return index < kInlineChannels ? m_inlineChannels[index] : m_moreChannels[index - kInlineChannels];
}

}  // namespace quenlix
