/*
 * Makes one material in the synchroniser's scene and fills it from the host's values. Create ties
 * the new scene material to the host's GUID and time through a sync record and gives the handle to
 * the synchroniser. The setters then write straight to the scene material; nothing is buffered.
 * Their order matters where they share a value: SetTexture overwrites the diffuse colour that
 * SetValues wrote, so calling SetValues afterwards puts the host's colour back. Map paths may lead
 * to a copy in the receiver's texture folder instead of the host's file.
 */
#include "material.h"

#include <memory>
#include <string>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "debugout.h"
#include "quenlix/syncdata.h"
#include "texttools.h"
#include "texturecopy.h"

namespace {

// The custom-data key of the substitution text: the characters N, S, u, b.
constexpr std::uint32_t kSubstitutionKey = 0x4E537562u;

constexpr float kSpecularFactor = 1.0f;
constexpr float kSmoothAngle = 0.5235988f;  // pi/6, 30 degrees

// The map type of a host texture type; false for a type the host may not use.
bool ToMapType(std::int32_t textureType, quenlix::MapType* mapType) {
  switch (textureType) {
    case RAZUZOZEDERAD_TEXTURE_DIFFUSE:
      *mapType = quenlix::MAPTYPE_DIFFUSE;
      return true;
    case RAZUZOZEDERAD_TEXTURE_TRANSPARENCY:
      *mapType = quenlix::MAPTYPE_TRANSPARENCY;
      return true;
    case RAZUZOZEDERAD_TEXTURE_BUMP:
      *mapType = quenlix::MAPTYPE_BUMP;
      return true;
    // *mapType stays unwritten here, so a caller must test the result before reading it.
    default:
      return false;
  }
}

}  // namespace

CMaterial::CMaterial(Hx4Rhino::CSynchronizer* synchronizer, quenlix::C3DMaterial* material)
    : synchronizer(synchronizer), material(material) {}

CMaterial* CMaterial::Create(Hx4Rhino::CSynchronizer* synchronizer, const std::string& name,
                             std::uint32_t materialId, const Guid& guid, std::uint64_t time) {
  RZ_CHECK_POINTER(synchronizer);
  quenlix::C3DScene* scene = synchronizer->RequireScene();
  ObjectId objectId = ToObjectId(guid);

  quenlix::C3DMaterial* material = scene->CreateNewMaterial(materialId);
  RZ_CHECK_POINTER(material);
  // Held by unique_ptr until AdoptMaterial takes it: an exception in between frees the handle,
  // while the material itself stays with the scene.
  auto handle = std::make_unique<CMaterial>(synchronizer, material);
  material->SetName(ToQuenlixString(name));

  quenlix::CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_MATERIAL);
  record.SetObjectGuid(objectId);
  record.SetModifiedTime(time);
  // A failure here is logged and goes no further: the material stays and the caller still gets its
  // handle.
  if (!record.SetSyncData(material->GetCustomData())) {
    DIZAdi::Printf2DB(1, "CMaterial::Create - SetSyncData returned false");
  }
  return synchronizer->AdoptMaterial(std::move(handle));
}

quenlix::CRGBColor CMaterial::HostColor(std::int32_t colour) {
  // Unsigned first, so that the shifts bring in zeros for a negative value too: -65536 is
  // 0xFFFF0000 and gives red 255, green 0, blue 0, alpha 255.
  std::uint32_t argb = static_cast<std::uint32_t>(colour);
  return quenlix::CRGBColor(static_cast<int>((argb >> 16) & 0xFFu), static_cast<int>((argb >> 8) & 0xFFu),
                            static_cast<int>(argb & 0xFFu), static_cast<int>((argb >> 24) & 0xFFu));
}

void CMaterial::SetValues(std::int32_t diffuse, std::int32_t ambient, std::int32_t specular,
                          double reflection, double refraction, double transparency) {
  RZ_CHECK_POINTER(material);
  material->SetDiffuseColor(0, HostColor(diffuse));
  material->SetAmbientColor(0, HostColor(ambient));
  material->SetSpecularColor(0, HostColor(specular));
  // This factor and the smooth angle are fixed; the host's values do not reach them.
  material->SetSpecularFactor(0, kSpecularFactor);
  material->SetReflectionFactor(0, static_cast<float>(reflection));
  material->SetRefractionFactor(0, static_cast<float>(refraction));
  material->SetTransparencyFactor(0, static_cast<float>(transparency));
  material->SetSmoothAngle(0, kSmoothAngle);
}

void CMaterial::SetSubstitution(const Guid& substitute, bool modulate, const quenlix::CRGBColor& colour) {
  RZ_CHECK_POINTER(material);
  // The parts are joined by commas, for example {GUID},modulate_color,color=0xFF102030 for alpha
  // 255, red 16, green 32, blue 48.
  std::string text = "{" + GuidToString(substitute) + "}";
  if (modulate)
    text += ",modulate_color";
  // Only the all-zero colour means "none": a transparent colour still counts.
  if (colour.GetRGBA() != 0) {
    text += StringFormat(",color=0x%02X%02X%02X%02X", static_cast<unsigned>(colour.a),
                         static_cast<unsigned>(colour.r), static_cast<unsigned>(colour.g),
                         static_cast<unsigned>(colour.b));
  }
  quenlix::CCustomData* customData = material->GetCustomData();
  RZ_CHECK_POINTER(customData);
  customData->SetString(kSubstitutionKey, ToQuenlixString(text));
}

void CMaterial::SetTexture(const std::string& path, std::int32_t textureType, bool property1, bool property2,
                           bool suppressProperty4, const quenlix::C4x4TMatrix<float>& matrix) {
  RZ_CHECK_POINTER(material);
  quenlix::MapType mapType;
  // A refused type leaves the material as it was: no map is added and the diffuse colour stays.
  if (!ToMapType(textureType, &mapType)) {
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Invalid texture type (%d) path=\"%s\"", textureType,
                      path.c_str());
    return;
  }

  // Stays the host's path unless a copy succeeds, so every failure below still yields a map.
  std::string mapPath = path;
  RZ_CHECK_POINTER(synchronizer);
  const quenlix::CSyncData* documentData = synchronizer->DocumentRecord();
  RZ_CHECK_POINTER(documentData);
  quenlix::CXWString widePath = documentData->GetTexturePath();
  std::string textureFolder;
  Utf16ToUtf8(widePath.GetBuffer(), &textureFolder, nullptr);
  // length() stops at the first zero unit, GetLength() counts on. With 4 units, a zero and 2 more
  // they give 4 and 7, which shows that the converted folder is only the front part.
  bool cutAtNul = std::char_traits<quenlix::XWChar>::length(widePath.GetBuffer()) != widePath.GetLength();
  // An empty folder means no copying. One that starts with a zero unit also converts to empty, but
  // cutAtNul sends it on to be reported.
  if (!textureFolder.empty() || cutAtNul) {
    // The folder comes from the receiver: one the copy cannot trust gets no copy.
    if (const char* problem = texturecopy::TextureFolderProblem(textureFolder, cutAtNul)) {
      DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Texture folder \"%s\" %s: no copy of \"%s\"",
                        textureFolder.c_str(), problem, path.c_str());
    } else {
      std::string destination = texturecopy::TextureDestination(textureFolder, path);
      // Only the call that made the copy points the map at it; later calls keep the host's path.
      if (!destination.empty() && texturecopy::CopyTextureFile(path, destination))
        mapPath = destination;
    }
  }

  quenlix::CMaterialMap* map =
      material->AddMaterialMap(ToQuenlixString(mapPath), 1, mapType, quenlix::MAPPROJECTION_UVW);
  // Leaves before the diffuse colour is whitened, so a material without its map keeps its own
  // colour.
  if (map == nullptr) {
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - AddMaterialMap returned null for \"%s\"", path.c_str());
    return;
  }
  map->SetChannelID(1, false);
  map->SetFlag(quenlix::MAP_PROPERTY_1, property1);
  map->SetFlag(quenlix::MAP_PROPERTY_2, property2);
  // A textured material takes its colour from the map; white keeps the diffuse colour from tinting it.
  material->SetDiffuseColor(0, quenlix::CRGBColor(255, 255, 255, 255));
  // suppressProperty4 matters for diffuse maps alone; the other types do not get the flag from
  // here.
  if (mapType == quenlix::MAPTYPE_DIFFUSE && !suppressProperty4)
    map->SetFlag(quenlix::MAP_PROPERTY_4, true);
  map->SetMatrix(0, matrix);
}
