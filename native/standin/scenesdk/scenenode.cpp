// Tree nodes, scene nodes and their keys.
#include "quenlix/scenesdk.h"

namespace quenlix {

// ---- Keys ----

C3DKey::C3DKey(int time, std::uint64_t type) : m_time(time), m_type(type) {}
C3DKey::~C3DKey() = default;
std::uint64_t C3DKey::GetKeyType() const {
  return m_type;
}
int C3DKey::GetTime() const {
  return m_time;
}

C3DMatrixKey::C3DMatrixKey(int time) : C3DKey(time, MATRIX_KEY_TYPE) {}
C3DMatrixKey::~C3DMatrixKey() = default;
void C3DMatrixKey::SetMatrix(const C4x4TMatrix<float>& matrix) {
  m_matrix = matrix;
}
const C4x4TMatrix<float>& C3DMatrixKey::GetMatrix() const {
  return m_matrix;
}

C3DKeyframable::C3DKeyframable() = default;

C3DKeyframable::~C3DKeyframable() {
  for (int i = 0; i < m_keys.GetSize(); ++i)
    XDelete(m_keys[i]);
}

// The flags select nothing in this SDK.
C3DKey* C3DKeyframable::CreateKey(int time, std::uint64_t type, int) {
  if (type != MATRIX_KEY_TYPE)
    return nullptr;
  C3DKey* key = XNew<C3DMatrixKey>(time);
  try {
    m_keys.Add(key);
  } catch (...) {
    XDelete(key);
    throw;
  }
  return key;
}

int C3DKeyframable::GetKeyCount() const {
  return m_keys.GetSize();
}

const C3DKey* C3DKeyframable::GetKey(int index) const {
  return index >= 0 && index < m_keys.GetSize() ? m_keys[index] : nullptr;
}

// ---- Tree ----

CTreeNode::CTreeNode() = default;

// A node deleted while still linked takes itself out of its parent's child list; its children
// become roots of their own, they are never deleted here.
CTreeNode::~CTreeNode() {
  if (m_parent != nullptr) {
    if (m_previousSibling != nullptr) {
      m_previousSibling->m_nextSibling = m_nextSibling;
    } else {
      m_parent->m_firstChild = m_nextSibling;
    }
    if (m_nextSibling != nullptr) {
      m_nextSibling->m_previousSibling = m_previousSibling;
    } else {
      m_parent->m_lastChild = m_previousSibling;
    }
  }
  for (CTreeNode* child = m_firstChild; child != nullptr;) {
    CTreeNode* next = child->m_nextSibling;
    child->m_parent = nullptr;
    child->m_previousSibling = nullptr;
    child->m_nextSibling = nullptr;
    child = next;
  }
}

CTreeNode* CTreeNode::GetParent() const {
  return m_parent;
}
CTreeNode* CTreeNode::GetFirstChild() const {
  return m_firstChild;
}
CTreeNode* CTreeNode::GetNextSibling() const {
  return m_nextSibling;
}

// ---- Scene nodes ----

// An object given here is attached without being owned; SetObject(object, true) hands one over.
C3DSceneNode::C3DSceneNode(C3DBaseObject* object) : m_object(object) {}

C3DSceneNode::~C3DSceneNode() {
  if (m_ownsObject)
    XDelete(m_object);
}

void C3DSceneNode::SetObject(C3DBaseObject* object, bool owns) {
  if (m_ownsObject && m_object != object)
    XDelete(m_object);
  m_object = object;
  m_ownsObject = owns && object != nullptr;
}

C3DBaseObject* C3DSceneNode::GetBaseObject(int index) const {
  return index == 0 ? m_object : nullptr;
}

void C3DSceneNode::SetName(const CXWString& name) {
  m_name = name;
}

const CXWString& C3DSceneNode::GetName() const {
  return m_name;
}

CCustomData* C3DSceneNode::GetCustomData() {
  return &m_customData;
}

const CCustomData* C3DSceneNode::GetCustomData() const {
  return &m_customData;
}

C3DSceneNode* C3DSceneNode::GetParentNode() const {
  // The hidden root of a scene is a bare CTreeNode, so it is no scene node.
  return dynamic_cast<C3DSceneNode*>(m_parent);
}

}  // namespace quenlix
