// GUID query entries and the record look-ups every exchanger offers.
#include "quenlix/syncdata.h"

#include <new>

namespace quenlix {

// Keeps a copy of the record and starts without a check; a caller that wants one sets checkMode
// afterwards.
CGuidActionBase::CGuidActionBase(const CSyncData& record) : checkMode(CHECKGUID_NONE), record(record) {}

namespace {

// Entries are made in blocks of kBlockEntries, one allocation each: a query holds an entry for
// every node of the scene. Entry i lies in the block that entry i - i % kBlockEntries begins.
constexpr int kBlockEntries = 256;

}  // namespace

CGuidActionArrayBase::CGuidActionArrayBase() = default;

CGuidActionArrayBase::~CGuidActionArrayBase() {
  const int count = m_entries.GetSize();
  for (int i = 0; i < count; ++i)
    m_entries[i]->~CGuidActionBase();
  for (int i = 0; i < count; i += kBlockEntries)
    xdelete(m_entries[i]);
}

int CGuidActionArrayBase::Add(const CGuidActionBase& entry, int growBy) {
  if (growBy >= 0)
    m_entries.SetGrowBy(growBy);
  const int index = m_entries.GetSize();
  const int inBlock = index % kBlockEntries;
  void* block = inBlock == 0 ? xnew(kBlockEntries * sizeof(CGuidActionBase)) : m_entries[index - inBlock];
  CGuidActionBase* place = static_cast<CGuidActionBase*>(block) + inBlock;
  CGuidActionBase* copy = nullptr;
  try {
    copy = new (place) CGuidActionBase(entry);
    return m_entries.Add(copy);
  } catch (...) {
    if (copy != nullptr)
      copy->~CGuidActionBase();
    if (inBlock == 0)
      xdelete(block);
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
