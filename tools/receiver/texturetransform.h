// A texture map's matrix in the form glTF takes: the offset, rotation and scale of
// KHR_texture_transform.
#ifndef RECEIVER_TEXTURETRANSFORM_H
#define RECEIVER_TEXTURETRANSFORM_H

#include "wire/scene.h"

namespace receiver {

// The parts that differ from the identity are flagged; none is for a map placed as its UVs say.
struct TextureTransform {
  bool hasOffset = false;
  bool hasRotation = false;
  bool hasScale = false;
  double offset[2] = {0, 0};
  double rotation = 0;  // radians
  double scale[2] = {1, 1};

  bool IsIdentity() const { return !hasOffset && !hasRotation && !hasScale; }
};

// A map's matrix takes the mesh's texture coordinates to the image's, in the host's terms: v up
// from the image's bottom row, and the layout of a node's matrix, u' = m[0] u + m[4] v + m[12],
// v' = m[1] u + m[5] v + m[13] (the third coordinate plays no part in an image). glTF's texture
// coordinates run down from the image's top row (the receiver writes 1 - v), so the matrix is
// taken through that flip, and then into KHR_texture_transform's form, as its viewers apply it:
//   u' = scale_u cos(r) u + scale_v sin(r) v + offset_u
//   v' = -scale_u sin(r) u + scale_v cos(r) v + offset_v
// A matrix that shears is given its nearest such form; one with a value that is no number, or
// that is not finite, gives the identity.
TextureTransform TextureTransformOf(const rzwire::Matrix& matrix);

}  // namespace receiver

#endif  // RECEIVER_TEXTURETRANSFORM_H
