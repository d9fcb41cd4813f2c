// Reads a whole scene through the scene SDK's inspection calls into the wire's scene model.
#ifndef KV2020_SYNCDATA_SCENEWRITER_H
#define KV2020_SYNCDATA_SCENEWRITER_H

#include <cstdint>
#include <functional>

#include "quenlix/scenesdk.h"
#include "wire/scene.h"

namespace syncdata {

// Reports the share done so far, 0 to 1000; answers true to stop.
using BuildProgress = std::function<bool(std::uint32_t perMille)>;

// False when progress asked to stop.
bool BuildSceneModel(const quenlix::C3DScene& scene, rzwire::SceneModel& model,
                     const BuildProgress& progress);

}  // namespace syncdata

#endif  // KV2020_SYNCDATA_SCENEWRITER_H
