// The objects a node can carry: group, camera and mesh. Instance objects live with the scene.
#include "quenlix/scenesdk.h"

namespace quenlix {

C3DBaseObject::C3DBaseObject() = default;
C3DBaseObject::~C3DBaseObject() = default;

C3DGroup::C3DGroup() = default;
C3DGroup::~C3DGroup() = default;
ObjectType C3DGroup::GetObjectType() const {
  return OBJECT_GROUP;
}

C3DCamera::C3DCamera() = default;
C3DCamera::~C3DCamera() = default;
ObjectType C3DCamera::GetObjectType() const {
  return OBJECT_CAMERA;
}
// The camera setters store their values as given, without range checks, unit conversion or a
// comparison of the near clip with the far clip; the getters return the same numbers.
void C3DCamera::SetProjection(int projection) {
  m_projection = projection;
}
void C3DCamera::SetFov(double fov) {
  m_fov = fov;
}
void C3DCamera::SetNearClip(double distance) {
  m_nearClip = distance;
}
void C3DCamera::SetFarClip(double distance) {
  m_farClip = distance;
}
void C3DCamera::SetFocusDistance(double distance) {
  m_focusDistance = distance;
}
int C3DCamera::GetProjection() const {
  return m_projection;
}
double C3DCamera::GetFov() const {
  return m_fov;
}
double C3DCamera::GetNearClip() const {
  return m_nearClip;
}
double C3DCamera::GetFarClip() const {
  return m_farClip;
}
double C3DCamera::GetFocusDistance() const {
  return m_focusDistance;
}

// A channel list handed in here is not taken over: the object's channels come through
// GetChannels()->AddChannel only.
C3DObject::C3DObject(C3DPointList* points, C3DFaceList* faces, CChannelList*)
    : m_points(points), m_faces(faces) {}

C3DObject::~C3DObject() {
  // Both lists were taken over by the constructor, so they must come from the SDK's XNew and must
  // not be shared with another object or deleted by the caller.
  XDelete(m_faces);
  XDelete(m_points);
}

ObjectType C3DObject::GetObjectType() const {
  // The scene's teardown casts an object to C3DObject on the strength of this value alone, so a
  // class that is not a C3DObject must not answer it.
  return OBJECT_MESH;
}
CChannelList* C3DObject::GetChannels() {
  return &m_channels;
}
void C3DObject::SetFaceMode(int mode) {
  m_faceMode = mode;
}
int C3DObject::GetFaceMode() const {
  return m_faceMode;
}
const C3DPointList* C3DObject::GetPointList() const {
  // This is the pointer the constructor was given, null if it was null.
  return m_points;
}
const C3DFaceList* C3DObject::GetFaceList() const {
  return m_faces;
}
const CChannelList* C3DObject::GetChannels() const {
  return &m_channels;
}

}  // namespace quenlix
