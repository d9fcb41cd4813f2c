// View set-up: the host's active view as a camera node at the scene's root.
#include "csynchronizer.h"
#include "texttools.h"

namespace Hx4Rhino {

void CSynchronizer::SetupView(const std::string& name, const Guid& viewGuid,
                              const quenlix::C4x4TMatrix<float>& matrix, std::uint64_t viewTime) {
  if (viewTime == lastViewTime)
    return;  // the receiver has this view already
  if (document.viewTime == viewTime)
    return;  // this scene carries it already
  quenlix::C3DScene* scene = RequireScene();

  quenlix::C3DCamera* camera = quenlix::XNew<quenlix::C3DCamera>();
  camera->SetProjection(0);
  camera->SetFov(1.5707963267948966);
  camera->SetNearClip(100.0);
  camera->SetFarClip(100000.0);
  camera->SetFocusDistance(100000.0);

  quenlix::C3DSceneNode* node = nullptr;
  try {
    node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  } catch (...) {
    quenlix::XDelete(camera);
    throw;
  }
  node->SetObject(camera, true);  // the node owns the camera from here on
  try {
    node->SetName(ToQuenlixString(name));
    AddMatrixKey(node, matrix);  // always, also for an identity matrix
    RZ_ASSERT(scene->AddNode(nullptr, node, false));
  } catch (...) {
    quenlix::XDelete(node);
    throw;
  }

  quenlix::CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_NODE);
  record.SetNodeType(quenlix::SYNCNODE_CAMERA);
  record.SetObjectGuid(ToObjectId(viewGuid));
  record.SetModifiedTime(viewTime);
  record.SetSyncData(node->GetCustomData());
  document.viewTime = viewTime;
}

}  // namespace Hx4Rhino
