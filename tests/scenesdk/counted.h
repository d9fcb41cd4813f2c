// A group object that counts its releases, to see which objects a node or scene lets go of.
#ifndef TESTS_SCENESDK_COUNTED_H
#define TESTS_SCENESDK_COUNTED_H

#include "quenlix/scenesdk.h"

class CountedGroup : public quenlix::C3DGroup {
 public:
  explicit CountedGroup(int* released) : m_released(released) {}
  ~CountedGroup() override { ++*m_released; }

 private:
  int* m_released;
};

// A node that owns a counted group.
inline quenlix::C3DSceneNode* CountedNode(int* released) {
  quenlix::C3DSceneNode* node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
  node->SetObject(quenlix::XNew<CountedGroup>(released), true);
  return node;
}

#endif  // TESTS_SCENESDK_COUNTED_H
