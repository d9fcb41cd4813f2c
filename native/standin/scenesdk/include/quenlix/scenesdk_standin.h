// Extras of the scene SDK stand-in for tests; the library itself never calls these.
#ifndef QUENLIX_SCENESDK_STANDIN_H
#define QUENLIX_SCENESDK_STANDIN_H

#include "quenlix/xbase.h"

namespace quenlix {
namespace standin {

// Asked before every xnew: when it answers true, that xnew fails with std::bad_alloc as if the
// heap were exhausted. Null (the default) removes the hook. Process-wide; set it while no other
// thread allocates from the SDK.
using AllocationHook = bool (*)();
QUENLIX_SCENESDK_API void SetAllocationHook(AllocationHook hook);

}  // namespace standin
}  // namespace quenlix

#endif  // QUENLIX_SCENESDK_STANDIN_H
