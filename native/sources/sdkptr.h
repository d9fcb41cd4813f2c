// SdkPtr: the owner of one object of the vendor libraries. Such objects are made in the scene
// SDK's memory with quenlix::XNew and go with their virtual destructor followed by
// quenlix::xdelete (quenlix::XDelete), never with delete.
#ifndef RAZUZOZEDERAD_SDKPTR_H
#define RAZUZOZEDERAD_SDKPTR_H

#include <memory>

#include "quenlix/xbase.h"

struct SdkRelease {
  template <class T>
  void operator()(T* object) const {
    quenlix::XDelete(object);
  }
};

// Holds an object until its hand-over point (a scene, a node or an object takes it) or for the
// owner's whole life; on any failure before a hand-over, the object goes.
template <class T>
using SdkPtr = std::unique_ptr<T, SdkRelease>;

#endif  // RAZUZOZEDERAD_SDKPTR_H
