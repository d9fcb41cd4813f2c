// View set-up: the host's active view as a camera node at the scene's root.
#include "csynchronizer.h"
#include "sdkptr.h"
#include "texttools.h"

namespace Hx4Rhino {

void CSynchronizer::SetupView(const std::string& name, const Guid& viewGuid,
                              const quenlix::C4x4TMatrix<float>& matrix, std::uint64_t viewTime) {
  if (viewTime == lastViewTime)
    return;  // the receiver has this view already
  if (document.viewTime == viewTime)
    return;  // this scene carries it already
  quenlix::C3DScene* scene = RequireScene();

  SdkPtr<quenlix::C3DCamera> camera(quenlix::XNew<quenlix::C3DCamera>());
  camera->SetProjection(0);
  camera->SetFov(1.5707963267948966);
  camera->SetNearClip(100.0);
  camera->SetFarClip(100000.0);
  camera->SetFocusDistance(100000.0);

  SdkPtr<quenlix::C3DSceneNode> pending(quenlix::XNew<quenlix::C3DSceneNode>(nullptr));
  pending->SetObject(camera.release(), true);  // the node owns the camera from here on
  pending->SetName(ToQuenlixString(name));
  AddMatrixKey(pending.get(), matrix);  // always, also for an identity matrix
  RZ_ASSERT(scene->AddNode(nullptr, pending.get(), false));
  quenlix::C3DSceneNode* node = pending.release();  // the scene's from here on

  quenlix::CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_NODE);
  record.SetNodeType(quenlix::SYNCNODE_CAMERA);
  record.SetObjectGuid(ToObjectId(viewGuid));
  record.SetModifiedTime(viewTime);
  record.SetSyncData(node->GetCustomData());
  document.viewTime = viewTime;
}

}  // namespace Hx4Rhino
