// GUID query entries and the record look-ups every exchanger offers.
#include "quenlix/syncdata.h"

namespace quenlix {

// Keeps a copy of the record and starts without a check; a caller that wants one sets checkMode
// afterwards.
CGuidActionBase::CGuidActionBase(const CSyncData& record) : checkMode(CHECKGUID_NONE), record(record) {}

CGuidActionArrayBase::CGuidActionArrayBase() = default;

CGuidActionArrayBase::~CGuidActionArrayBase() {
  for (int i = 0; i < m_entries.GetSize(); ++i)
    XDelete(m_entries[i]);
}

// Stores a heap copy made as a plain CGuidActionBase, so whatever a derived entry adds is left
// out. A negative growBy keeps the growth step the list already has.
int CGuidActionArrayBase::Add(const CGuidActionBase& entry, int growBy) {
  if (growBy >= 0)
    m_entries.SetGrowBy(growBy);
  CGuidActionBase* copy = XNew<CGuidActionBase>(entry);
  try {
    return m_entries.Add(copy);
  } catch (...) {
    // The list did not take the copy, so nothing else would free it.
    XDelete(copy);
    throw;
  }
}

int CGuidActionArrayBase::GetSize() const {
  return m_entries.GetSize();
}
// The reference is to the heap copy itself, which stays in place when later calls to Add make the
// list grow.
CGuidActionBase& CGuidActionArrayBase::operator[](int index) {
  return *m_entries[index];
}
const CGuidActionBase& CGuidActionArrayBase::operator[](int index) const {
  return *m_entries[index];
}
int CGuidActionArrayBase::GetGrowBy() const {
  return m_entries.GetGrowBy();
}

ExchangerCallbacks::ExchangerCallbacks() = default;
ExchangerCallbacks::~ExchangerCallbacks() = default;

// A null node answers false and leaves the record untouched.
bool ExchangerCallbacks::GetSyncData(const C3DSceneNode* node, CSyncData& record) const {
  return node != nullptr && record.GetSyncData(node->GetCustomData());
}

bool ExchangerCallbacks::GetSyncData(const C3DMaterial* material, CSyncData& record) const {
  return material != nullptr && record.GetSyncData(material->GetCustomData());
}

}  // namespace quenlix
