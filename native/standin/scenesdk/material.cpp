// Materials and their texture maps.
#include "quenlix/scenesdk.h"

namespace quenlix {

CMaterialMap::CMaterialMap(const CXWString& path, std::uint32_t flags, MapType type, MapProjection projection)
    : m_path(path), m_flags(flags), m_type(type), m_projection(projection) {}

CMaterialMap::~CMaterialMap() = default;

// The map reads one channel; whether it is shared makes no difference here.
void CMaterialMap::SetChannelID(std::uint32_t channel, bool) {
  m_channel = channel;
}

// Two masks are kept, one for which properties were ever given a value and one for the values, so
// that an explicit off differs from a property nobody touched.
void CMaterialMap::SetFlag(MAP_PROPERTIES property, bool on) {
  std::uint32_t bit = static_cast<std::uint32_t>(property);
  // Marked in both cases: after SetFlag(property, false), IsFlagSet answers true and GetFlag
  // false.
  m_propertiesSet |= bit;
  if (on) {
    m_propertyValues |= bit;
  } else {
    m_propertyValues &= ~bit;
  }
}

// A map has one transform; every index writes it.
void CMaterialMap::SetMatrix(int, const C4x4TMatrix<float>& matrix) {
  m_matrix = matrix;
}

const CXWString& CMaterialMap::GetPath() const {
  return m_path;
}
std::uint32_t CMaterialMap::GetMapFlags() const {
  return m_flags;
}
MapType CMaterialMap::GetMapType() const {
  return m_type;
}
MapProjection CMaterialMap::GetProjection() const {
  return m_projection;
}
std::uint32_t CMaterialMap::GetChannelID() const {
  return m_channel;
}
bool CMaterialMap::GetFlag(MAP_PROPERTIES property) const {
  // False can mean switched off or never set; ask IsFlagSet when the difference matters. If
  // property combines several bits, one of them being on is enough for true.
  return (m_propertyValues & static_cast<std::uint32_t>(property)) != 0;
}
bool CMaterialMap::IsFlagSet(MAP_PROPERTIES property) const {
  return (m_propertiesSet & static_cast<std::uint32_t>(property)) != 0;
}
const C4x4TMatrix<float>& CMaterialMap::GetMatrix() const {
  return m_matrix;
}

C3DMaterial::C3DMaterial(std::uint32_t materialId) : m_id(materialId) {}

C3DMaterial::~C3DMaterial() {
  // The material owns the maps that AddMaterialMap made, so the pointers it handed out end here.
  for (int i = 0; i < m_maps.GetSize(); ++i)
    XDelete(m_maps[i]);
}

// A material has one layer of values; the index of each setter names it and every index writes it.
void C3DMaterial::SetName(const CXWString& name) {
  m_name = name;
}
void C3DMaterial::SetDiffuseColor(int, const CRGBColor& colour) {
  m_diffuse = colour;
}
void C3DMaterial::SetAmbientColor(int, const CRGBColor& colour) {
  m_ambient = colour;
}
void C3DMaterial::SetSpecularColor(int, const CRGBColor& colour) {
  m_specular = colour;
}
void C3DMaterial::SetSpecularFactor(int, float factor) {
  m_specularFactor = factor;
}
void C3DMaterial::SetReflectionFactor(int, float factor) {
  m_reflection = factor;
}
void C3DMaterial::SetRefractionFactor(int, float factor) {
  m_refraction = factor;
}
void C3DMaterial::SetTransparencyFactor(int, float factor) {
  m_transparency = factor;
}
void C3DMaterial::SetSmoothAngle(int, float angle) {
  m_smoothAngle = angle;
}
CCustomData* C3DMaterial::GetCustomData() {
  // Points at a member, so values are written straight into the material and the pointer is valid
  // only as long as the material is.
  return &m_customData;
}

// Creates a map that stays owned by the material; the caller may go on to set its channel, flags
// and matrix but must not delete it. Running out of memory is reported as null, and the list of
// maps then has no new entry.
CMaterialMap* C3DMaterial::AddMaterialMap(const CXWString& path, std::uint32_t flags, MapType type,
                                          MapProjection projection) {
  // Declared outside the try so that the handler can see it: still null when creating the map
  // failed, and the finished map when only Add failed, which would otherwise leak.
  CMaterialMap* map = nullptr;
  try {
    map = XNew<CMaterialMap>(path, flags, type, projection);
    m_maps.Add(map);
  } catch (const std::bad_alloc&) {
    XDelete(map);
    return nullptr;
  }
  return map;
}

std::uint32_t C3DMaterial::GetMaterialID() const {
  return m_id;
}
const CXWString& C3DMaterial::GetName() const {
  return m_name;
}
const CRGBColor& C3DMaterial::GetDiffuseColor() const {
  return m_diffuse;
}
const CRGBColor& C3DMaterial::GetAmbientColor() const {
  return m_ambient;
}
const CRGBColor& C3DMaterial::GetSpecularColor() const {
  return m_specular;
}
float C3DMaterial::GetSpecularFactor() const {
  return m_specularFactor;
}
float C3DMaterial::GetReflectionFactor() const {
  return m_reflection;
}
float C3DMaterial::GetRefractionFactor() const {
  return m_refraction;
}
float C3DMaterial::GetTransparencyFactor() const {
  return m_transparency;
}
float C3DMaterial::GetSmoothAngle() const {
  return m_smoothAngle;
}
const CCustomData* C3DMaterial::GetCustomData() const {
  return &m_customData;
}
int C3DMaterial::GetMapCount() const {
  return m_maps.GetSize();
}
const CMaterialMap* C3DMaterial::GetMap(int index) const {
  // Maps come in the order they were added. A negative index or one at or past GetMapCount answers
  // null, so with two maps only 0 and 1 give a map.
  return index >= 0 && index < m_maps.GetSize() ? m_maps[index] : nullptr;
}

}  // namespace quenlix
