// CMaterial: the host's handle to one material of the synchroniser's scene.
//
// Ownership: the synchroniser keeps every handle it gave out and releases them with the scene;
// a handle is usable only while its scene lives. The material belongs to the scene.
#ifndef RAZUZOZEDERAD_MATERIAL_H
#define RAZUZOZEDERAD_MATERIAL_H

#include <cstdint>
#include <string>

#include "guid.h"
#include "quenlix/scenesdk.h"

namespace Hx4Rhino {
class CSynchronizer;
}

class CMaterial {
 public:
  // Creates the material in the synchroniser's scene with its sync record, and its handle,
  // which the synchroniser keeps.
  static CMaterial* Create(Hx4Rhino::CSynchronizer* synchronizer, const std::string& name,
                           std::uint32_t materialId, const Guid& guid, std::uint64_t time);
  CMaterial(Hx4Rhino::CSynchronizer* synchronizer, quenlix::C3DMaterial* material);

  // Colours are the host's 0xAARRGGBB.
  void SetValues(std::int32_t diffuse, std::int32_t ambient, std::int32_t specular, double reflection,
                 double refraction, double transparency);
  void SetSubstitution(const Guid& substitute, bool modulate, const quenlix::CRGBColor& colour);
  void SetTexture(const std::string& path, std::int32_t textureType, bool property1, bool property2,
                  bool suppressProperty4, const quenlix::C4x4TMatrix<float>& matrix);

  // The host's 0xAARRGGBB as a colour.
  static quenlix::CRGBColor HostColor(std::int32_t colour);

  Hx4Rhino::CSynchronizer* synchronizer;
  quenlix::C3DMaterial* material;  // owned by the scene
};

#endif  // RAZUZOZEDERAD_MATERIAL_H
