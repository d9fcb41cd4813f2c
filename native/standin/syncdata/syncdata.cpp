// CSyncData: a sync record, kept as one binary block in the custom data of the object it is about.
#include "quenlix/syncdata.h"

#include "recordblock.h"

namespace syncdata {

// Keeps a sync record in memory and moves it between three places: the fields of a CSyncData, a
// tagged binary block in an object's custom data, and a plain byte array. One encoding serves both
// outer forms, so a record attached with SetSyncData can be read back by GetSyncData or by this
// function, which needs no CSyncData. The setters change only the fields in memory; nothing
// reaches a target until SetSyncData is called. False here means that no block carries the tag or
// that its bytes could not be decoded.
bool ReadRecordBlock(const quenlix::CCustomData& data, rzwire::SyncRecord& record) {
  const void* block = nullptr;
  std::size_t size = 0;
  if (!data.GetBinary(kRecordTag, block, size))
    return false;
  return rzwire::RecordFromBytes(static_cast<const std::uint8_t*>(block), size, record);
}

// Copies unit by unit for the full stored length, so surrogate pairs and embedded zeros pass
// through unchanged.
std::u16string ToU16(const quenlix::CXWString& text) {
  std::u16string out(text.GetLength(), u'\0');
  const quenlix::XWChar* units = text.GetBuffer();
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(units[i]);
  return out;
}

// The units are first gathered in a string of the SDK's character type, because char16_t is a
// distinct type and its buffer cannot be passed as it is.
quenlix::CXWString FromU16(const std::u16string& text) {
  std::basic_string<quenlix::XWChar> units(text.size(), quenlix::XWChar());
  for (std::size_t i = 0; i < text.size(); ++i)
    units[i] = static_cast<quenlix::XWChar>(text[i]);
  return quenlix::CXWString(units.data(), units.size());
}

}  // namespace syncdata

namespace quenlix {

CSyncData::CSyncData() : m_fields(new Fields()) {}
// Each object owns its own Fields. Copying the pointer instead would let two objects share one
// record and delete it twice.
CSyncData::CSyncData(const CSyncData& other) : CCustomData(other), m_fields(new Fields(*other.m_fields)) {}
// Assigns into the existing Fields, so the pointer stays the same for the object's whole life.
CSyncData& CSyncData::operator=(const CSyncData& other) {
  if (this != &other) {
    CCustomData::operator=(other);
    *m_fields = *other.m_fields;
  }
  return *this;
}
CSyncData::~CSyncData() {
  delete m_fields;
}

void CSyncData::SetDataType(int type) {
  m_fields->dataType = type;
}
void CSyncData::SetNodeType(int type) {
  m_fields->nodeType = type;
}
void CSyncData::SetObjectGuid(std::uint64_t id) {
  m_fields->objectGuid = id;
}
// The id and its origin are always set together, so the flag cannot describe an earlier parent.
void CSyncData::SetParentGuid(std::uint64_t id, bool fromHost) {
  m_fields->parentGuid = id;
  m_fields->parentFromHost = fromHost;
}
// The flag makes any id count as set, zero included.
void CSyncData::SetInstanceGuid(std::uint64_t id) {
  m_fields->instanceGuid = id;
  m_fields->hasInstanceGuid = true;
}
void CSyncData::SetModifiedTime(std::uint64_t time) {
  m_fields->modifiedTime = time;
}
// A null key is stored as an empty string, since a std::string must not be assigned from null. The
// number is stored either way.
void CSyncData::SetCollapseKey(const char* key, std::uint64_t number) {
  m_fields->collapseKey = key != nullptr ? key : "";
  m_fields->collapseNumber = number;
}
void CSyncData::SetOptimisationMethod(int method, float value) {
  m_fields->optimisationMethod = method;
  m_fields->optimisationValue = value;
}
void CSyncData::SetPreprocessFlags(std::uint32_t flags) {
  m_fields->preprocessFlags = flags;
}
std::uint32_t CSyncData::GetRuntimeGuidFlags() const {
  return m_fields->runtimeGuidFlags;
}
void CSyncData::SetRuntimeGuidFlags(std::uint32_t flags) {
  m_fields->runtimeGuidFlags = flags;
}
void CSyncData::SetSoftware(int software, int major, int minor) {
  m_fields->software = software;
  m_fields->softwareMajor = major;
  m_fields->softwareMinor = minor;
}
void CSyncData::SetCollapseMode(int mode, int option) {
  m_fields->collapseMode = mode;
  m_fields->collapseOption = option;
}
void CSyncData::SetDocumentGuid(std::uint64_t id) {
  m_fields->documentGuid = id;
}
void CSyncData::SetDocumentTime(std::uint64_t time) {
  m_fields->documentTime = time;
}
void CSyncData::SetDocumentUnitAndScale(int unit, double scale) {
  m_fields->documentUnit = unit;
  m_fields->documentScale = scale;
}
void CSyncData::SetFullUV(bool fullUV) {
  m_fields->fullUV = fullUV;
}
void CSyncData::SetSynchroMode(int mode) {
  m_fields->synchroMode = mode;
}
void CSyncData::SetTexturePath(const CXWString& path) {
  m_fields->texturePath = syncdata::ToU16(path);
}

std::uint64_t CSyncData::GetDocumentGuid() const {
  return m_fields->documentGuid;
}
std::uint64_t CSyncData::GetDocumentTime() const {
  return m_fields->documentTime;
}
std::uint64_t CSyncData::GetObjectGuid() const {
  return m_fields->objectGuid;
}
std::uint64_t CSyncData::GetParentGuid() const {
  return m_fields->parentGuid;
}
CXWString CSyncData::GetTexturePath() const {
  return syncdata::FromU16(m_fields->texturePath);
}

bool CSyncData::SetSyncData(CCustomData* target) const {
  if (target == nullptr)
    return false;
  // Every node gets its record this way: one without texts is made without an allocation.
  std::uint8_t small[rzwire::kMinRecordBytes];
  if (rzwire::EncodeRecordWithoutTexts(*m_fields, small)) {
    target->SetBinary(syncdata::kRecordTag, small, sizeof small);
    return true;
  }
  std::vector<std::uint8_t> bytes = rzwire::RecordToBytes(*m_fields);
  target->SetBinary(syncdata::kRecordTag, bytes.data(), bytes.size());
  return true;
}

// Reads the target's block into this object's own fields; a null source leaves them untouched.
bool CSyncData::GetSyncData(const CCustomData* source) {
  if (source == nullptr)
    return false;
  return syncdata::ReadRecordBlock(*source, *m_fields);
}

int CSyncData::GetDataType() const {
  return m_fields->dataType;
}
int CSyncData::GetNodeType() const {
  return m_fields->nodeType;
}
// The id alone cannot tell whether one was set, so check HasInstanceGuid first.
std::uint64_t CSyncData::GetInstanceGuid() const {
  return m_fields->instanceGuid;
}
bool CSyncData::HasInstanceGuid() const {
  return m_fields->hasInstanceGuid;
}
std::uint64_t CSyncData::GetModifiedTime() const {
  return m_fields->modifiedTime;
}
// The pointer leads into this object's own string, so it is good only until the key changes or the
// object goes away. Copy the text to keep it longer.
const char* CSyncData::GetCollapseKey() const {
  return m_fields->collapseKey.c_str();
}
std::uint64_t CSyncData::GetCollapseNumber() const {
  return m_fields->collapseNumber;
}
int CSyncData::GetOptimisationMethod() const {
  return m_fields->optimisationMethod;
}
float CSyncData::GetOptimisationValue() const {
  return m_fields->optimisationValue;
}
std::uint32_t CSyncData::GetPreprocessFlags() const {
  return m_fields->preprocessFlags;
}
int CSyncData::GetSoftware() const {
  return m_fields->software;
}
int CSyncData::GetSoftwareMajor() const {
  return m_fields->softwareMajor;
}
int CSyncData::GetSoftwareMinor() const {
  return m_fields->softwareMinor;
}
int CSyncData::GetCollapseMode() const {
  return m_fields->collapseMode;
}
int CSyncData::GetCollapseOption() const {
  return m_fields->collapseOption;
}
int CSyncData::GetDocumentUnit() const {
  return m_fields->documentUnit;
}
double CSyncData::GetDocumentScale() const {
  return m_fields->documentScale;
}
bool CSyncData::GetFullUV() const {
  return m_fields->fullUV;
}
int CSyncData::GetSynchroMode() const {
  return m_fields->synchroMode;
}

// Replaces whatever the array held. The sender uses this form to build its begin and its guid
// queries.
void CSyncData::ToBytes(CXArray<std::uint8_t>& bytes) const {
  std::vector<std::uint8_t> encoded = rzwire::RecordToBytes(*m_fields);
  bytes.RemoveAll();
  for (std::uint8_t byte : encoded)
    bytes.Add(byte);
}

bool CSyncData::FromBytes(const std::uint8_t* bytes, std::size_t size) {
  return rzwire::RecordFromBytes(bytes, size, *m_fields);
}

}  // namespace quenlix
