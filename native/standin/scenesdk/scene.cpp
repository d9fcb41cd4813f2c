// The scene: its node tree, its materials and the instance objects it keeps safe.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "quenlix/scenesdk.h"
#include "xallocator.h"

namespace quenlix {

namespace {

using InstanceSet =
    std::set<C3DInstanceObject*, std::less<C3DInstanceObject*>, XAllocator<C3DInstanceObject*>>;
using NodeVector = std::vector<CTreeNode*, XAllocator<CTreeNode*>>;

// Which scene's set each instance object made by a scene is in, so that an instance object that is
// released on its own (with its node, or replaced by SetObject) can leave it.
struct InstanceOwners {
  std::mutex mutex;
  std::map<const C3DInstanceObject*, InstanceSet*, std::less<const C3DInstanceObject*>,
           XAllocator<std::pair<const C3DInstanceObject* const, InstanceSet*>>>
      setOf;
};

// Never released: an instance object may outlive every static of the process.
InstanceOwners& Owners() {
  static InstanceOwners* owners = XNew<InstanceOwners>();
  return *owners;
}

// The node after node in a depth-first walk of top's subtree, parents before children; null
// after the last one. Walking the hidden root's subtree walks the whole scene.
CTreeNode* NextInWalk(const CTreeNode* node, const CTreeNode* top) {
  if (node->GetFirstChild() != nullptr)
    return node->GetFirstChild();
  for (; node != nullptr && node != top; node = node->GetParent()) {
    if (node->GetNextSibling() != nullptr)
      return node->GetNextSibling();
  }
  return nullptr;
}

// Node and every node below it, parents before children.
NodeVector Subtree(CTreeNode* node) {
  NodeVector nodes;
  for (CTreeNode* next = node; next != nullptr; next = NextInWalk(next, node))
    nodes.push_back(next);
  return nodes;
}

const CTreeNode* TopOf(const CTreeNode* node) {
  while (node->GetParent() != nullptr)
    node = node->GetParent();
  return node;
}

void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// The teardown deletes a layer's nodes one after the other, and each deletion chases pointers
// from the node to its object, from there to its lists and channels, and frees their blocks:
// every step a cache miss of its own when the scene is large. So what the next nodes will need
// is fetched a few deletions ahead, one level of the chain per deletion: the node itself three
// ahead, its name and object two ahead, the object's lists and channels one ahead.
void PrefetchNode(const CTreeNode* node) {
  if (node == nullptr)
    return;
  const char* bytes = reinterpret_cast<const char*>(node);
  Prefetch(bytes);
  Prefetch(bytes + 64);
  Prefetch(bytes + 128);
}

void PrefetchNameAndObject(const CTreeNode* node) {
  if (node == nullptr)
    return;
  const C3DSceneNode* sceneNode = static_cast<const C3DSceneNode*>(node);
  Prefetch(sceneNode->GetName().GetBuffer());
  if (const C3DBaseObject* object = sceneNode->GetBaseObject(0))
    Prefetch(object);
}

void PrefetchMesh(const CTreeNode* node) {
  if (node == nullptr)
    return;
  const C3DBaseObject* object = static_cast<const C3DSceneNode*>(node)->GetBaseObject(0);
  if (object == nullptr || object->GetObjectType() != OBJECT_MESH)
    return;
  const C3DObject* mesh = static_cast<const C3DObject*>(object);
  Prefetch(mesh->GetPointList());
  Prefetch(mesh->GetFaceList());
  const CChannelList* channels = mesh->GetChannels();
  for (int i = 0; i < channels->GetCount(); ++i)
    Prefetch(channels->GetChannel(i));
}

XPOSITION ToPosition(CTreeNode* node) {
  return node != nullptr ? static_cast<XPOSITION>(static_cast<C3DSceneNode*>(node)) : nullptr;
}

}  // namespace

// ---- Instance objects ----

C3DInstanceObject::C3DInstanceObject(C3DSceneNode* source) : m_source(source) {}

C3DInstanceObject::~C3DInstanceObject() {
  InstanceOwners& owners = Owners();
  std::lock_guard<std::mutex> lock(owners.mutex);
  auto found = owners.setOf.find(this);
  if (found != owners.setOf.end()) {
    found->second->erase(this);
    owners.setOf.erase(found);
  }
}

ObjectType C3DInstanceObject::GetObjectType() const {
  return OBJECT_INSTANCE;
}

C3DSceneNode* C3DInstanceObject::GetSource() const {
  return m_source;
}

const CCustomData& C3DInstanceObject::GetDetachedSourceData() const {
  return m_detachedSourceData;
}

void C3DInstanceObject::DetachSource() {
  if (m_source == nullptr)
    return;
  m_detachedSourceData = *m_source->GetCustomData();
  m_source = nullptr;
}

// ---- Scene ----

struct C3DScene::Impl {
  CTreeNode root;
  std::vector<C3DMaterial*, XAllocator<C3DMaterial*>> materials;
  InstanceSet instances;  // guarded by Owners().mutex
  // Set at the first instance object made here: until then no node of the scene is the source
  // of one, and a node leaves without a look at the instances (nearly every scene has none).
  std::atomic<bool> madeInstances{false};
  CFileNameSpec filename;
  int unit = 0;
  double scaleFactor = 1.0;

  bool Contains(const CTreeNode* node) const { return TopOf(node) == &root; }

  // Every instance object made here whose source is in [first, last), sorted, keeps the
  // source's data instead.
  void DetachInstancesOf(CTreeNode* const* first, CTreeNode* const* last) {
    if (!madeInstances.load(std::memory_order_acquire))
      return;
    std::lock_guard<std::mutex> lock(Owners().mutex);
    for (C3DInstanceObject* instance : instances) {
      CTreeNode* source = instance->GetSource();
      if (source != nullptr && std::binary_search(first, last, source, std::less<CTreeNode*>()))
        instance->DetachSource();
    }
  }
};

C3DScene::C3DScene() : m_impl(XNew<Impl>()) {
  m_impl->root.m_isSceneRoot = true;
}

C3DScene::~C3DScene() {
  {
    // Instances taken out of the scene without being released may outlive it.
    std::lock_guard<std::mutex> lock(Owners().mutex);
    for (C3DInstanceObject* instance : m_impl->instances)
      instance->DetachSource();
  }
  // Leaves first, unlinked one by one: a destructor must not allocate, so no list of the
  // subtree is made here.
  CTreeNode* node = &m_impl->root;
  while (m_impl->root.m_firstChild != nullptr) {
    while (node->m_lastChild != nullptr)
      node = node->m_lastChild;
    // The nodes deleted next, when they are leaves of the same parent.
    const CTreeNode* next = node->m_previousSibling;
    const CTreeNode* second = next != nullptr ? next->m_previousSibling : nullptr;
    PrefetchNode(second != nullptr ? second->m_previousSibling : nullptr);
    PrefetchNameAndObject(second);
    PrefetchMesh(next);

    CTreeNode* parent = node->m_parent;
    parent->m_lastChild = node->m_previousSibling;
    if (node->m_previousSibling != nullptr) {
      node->m_previousSibling->m_nextSibling = nullptr;
    } else {
      parent->m_firstChild = nullptr;
    }
    node->m_parent = nullptr;
    node->m_previousSibling = nullptr;
    XDelete(static_cast<C3DSceneNode*>(node));
    node = parent;
  }
  {
    std::lock_guard<std::mutex> lock(Owners().mutex);
    for (C3DInstanceObject* instance : m_impl->instances)
      Owners().setOf.erase(instance);
    m_impl->instances.clear();
  }
  for (C3DMaterial* material : m_impl->materials)
    XDelete(material);
  XDelete(m_impl);
}

void C3DScene::SetFilename(const CFileNameSpec& name) {
  m_impl->filename = name;
}
CFileNameSpec C3DScene::GetFilename() const {
  return m_impl->filename;
}
void C3DScene::SetUnit(int unit) {
  m_impl->unit = unit;
}
void C3DScene::SetScaleFactor(double factor) {
  m_impl->scaleFactor = factor;
}
int C3DScene::GetUnit() const {
  return m_impl->unit;
}
double C3DScene::GetScaleFactor() const {
  return m_impl->scaleFactor;
}
const CTreeNode* C3DScene::GetRoot() const {
  return &m_impl->root;
}

// A node that is linked anywhere already, or a parent outside this scene, is refused.
bool C3DScene::AddNode(C3DSceneNode* parent, C3DSceneNode* node, bool first) {
  if (node == nullptr || node->m_parent != nullptr)
    return false;
  CTreeNode* target = &m_impl->root;
  if (parent != nullptr) {
    if (!m_impl->Contains(parent))
      return false;
    target = parent;
  }
  node->m_parent = target;
  if (first) {
    node->m_previousSibling = nullptr;
    node->m_nextSibling = target->m_firstChild;
    if (target->m_firstChild != nullptr) {
      target->m_firstChild->m_previousSibling = node;
    } else {
      target->m_lastChild = node;
    }
    target->m_firstChild = node;
  } else {
    node->m_nextSibling = nullptr;
    node->m_previousSibling = target->m_lastChild;
    if (target->m_lastChild != nullptr) {
      target->m_lastChild->m_nextSibling = node;
    } else {
      target->m_firstChild = node;
    }
    target->m_lastChild = node;
  }
  return true;
}

// Without release the subtree stays whole, with node as its top, and belongs to the caller.
bool C3DScene::RemoveNode(C3DSceneNode* node, bool release) {
  if (node == nullptr || node->m_parent == nullptr || !m_impl->Contains(node))
    return false;
  // Most nodes that leave have nothing below them: they need no list of their subtree.
  CTreeNode* leaf[1] = {node};
  NodeVector nodes;
  if (node->m_firstChild != nullptr) {
    nodes = Subtree(node);
    NodeVector sorted = nodes;
    std::sort(sorted.begin(), sorted.end(), std::less<CTreeNode*>());
    m_impl->DetachInstancesOf(sorted.data(), sorted.data() + sorted.size());
  } else {
    m_impl->DetachInstancesOf(leaf, leaf + 1);
  }

  CTreeNode* parent = node->m_parent;
  if (node->m_previousSibling != nullptr) {
    node->m_previousSibling->m_nextSibling = node->m_nextSibling;
  } else {
    parent->m_firstChild = node->m_nextSibling;
  }
  if (node->m_nextSibling != nullptr) {
    node->m_nextSibling->m_previousSibling = node->m_previousSibling;
  } else {
    parent->m_lastChild = node->m_previousSibling;
  }
  node->m_parent = nullptr;
  node->m_previousSibling = nullptr;
  node->m_nextSibling = nullptr;

  if (release && nodes.empty()) {
    XDelete(node);
  } else if (release) {
    // Children before their parents, so each node leaves a tree that is still whole.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
      XDelete(static_cast<C3DSceneNode*>(*it));
  }
  return true;
}

// A source outside this scene gets no instance: the scene could not keep it safe.
C3DSceneNode* C3DScene::CreateInstance(C3DSceneNode* source) {
  if (source == nullptr || source->m_parent == nullptr || !m_impl->Contains(source))
    return nullptr;
  C3DInstanceObject* instance = XNew<C3DInstanceObject>(source);
  C3DSceneNode* node = nullptr;
  try {
    {
      std::lock_guard<std::mutex> lock(Owners().mutex);
      m_impl->madeInstances.store(true, std::memory_order_release);
      m_impl->instances.insert(instance);
      try {
        Owners().setOf.emplace(instance, &m_impl->instances);
      } catch (...) {
        m_impl->instances.erase(instance);
        throw;
      }
    }
    node = XNew<C3DSceneNode>(nullptr);
  } catch (...) {
    XDelete(instance);
    throw;
  }
  node->SetObject(instance, true);
  return node;
}

// The type mask, the flags and end select nothing: every node is walked. With a start node of
// this scene the walk begins there and goes on through the rest of the scene in the same order.
XPOSITION C3DScene::GetFirstNode(std::uint32_t, std::uint32_t, C3DSceneNode* start, C3DSceneNode*) const {
  if (start != nullptr)
    return start->m_parent != nullptr && m_impl->Contains(start) ? ToPosition(start) : nullptr;
  return ToPosition(m_impl->root.GetFirstChild());
}

C3DSceneNode* C3DScene::GetNextNode(XPOSITION& position) const {
  if (position == nullptr)
    return nullptr;
  C3DSceneNode* node = static_cast<C3DSceneNode*>(position);
  position = ToPosition(NextInWalk(node, &m_impl->root));
  return node;
}

std::uint32_t C3DScene::GetNodeCount() const {
  std::uint32_t count = 0;
  const CTreeNode* root = &m_impl->root;
  for (const CTreeNode* node = root->GetFirstChild(); node != nullptr; node = NextInWalk(node, root))
    ++count;
  return count;
}

C3DMaterial* C3DScene::CreateNewMaterial(std::uint32_t materialId) {
  C3DMaterial* material = XNew<C3DMaterial>(materialId);
  try {
    m_impl->materials.push_back(material);
  } catch (...) {
    XDelete(material);
    throw;
  }
  return material;
}

std::uint32_t C3DScene::GetMaterialNumber() const {
  return static_cast<std::uint32_t>(m_impl->materials.size());
}

std::uint32_t C3DScene::GetFirstMaterial() const {
  return m_impl->materials.empty() ? NO_MATERIAL_POSITION : 0;
}

C3DMaterial* C3DScene::GetNextMaterial(std::uint32_t& position) const {
  std::uint32_t count = GetMaterialNumber();
  if (position >= count) {
    position = NO_MATERIAL_POSITION;
    return nullptr;
  }
  C3DMaterial* material = m_impl->materials[position];
  position = position + 1 < count ? position + 1 : NO_MATERIAL_POSITION;
  return material;
}

}  // namespace quenlix
