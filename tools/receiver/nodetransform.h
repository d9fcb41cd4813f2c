// A node's transform in the form glTF takes: translation, rotation and scale.
#ifndef RECEIVER_NODETRANSFORM_H
#define RECEIVER_NODETRANSFORM_H

#include "wire/scene.h"

namespace receiver {

// The parts that differ from the identity are flagged.
struct NodeTransform {
  bool hasTranslation = false;
  bool hasRotation = false;
  bool hasScale = false;
  double translation[3] = {0, 0, 0};
  double rotation[4] = {0, 0, 0, 1};  // unit quaternion x, y, z, w
  double scale[3] = {1, 1, 1};
};

// glTF takes a node matrix only when it is exactly translation, rotation and scale; the host's
// may shear. Its nearest such form (the rotation of its basis' Gram-Schmidt orthonormalisation)
// is always accepted, and equals the matrix whenever the matrix has that form. A matrix with a
// value that is no number gives the identity.
NodeTransform TransformOf(const rzwire::Matrix& matrix);

}  // namespace receiver

#endif  // RECEIVER_NODETRANSFORM_H
