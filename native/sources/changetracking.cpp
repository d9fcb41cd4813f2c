// Change tracking: the ids of objects the host reports as new, modified or deleted.
#include "csynchronizer.h"

namespace Hx4Rhino {

void CSynchronizer::AddModified(const Guid& guid) {
  modifiedIds->Add(ToObjectId(guid));
}

void CSynchronizer::AddDeleted(const Guid& guid) {
  deletedIds->Add(ToObjectId(guid));
}

void CSynchronizer::SendObjectsDeleted() {
  int count = deletedIds->GetSize();
  if (count <= 0)
    return;
  DIZAdi::Printf2DB(2, "CSynchronizer::SendObjectsDeleted - %d objects deleted", count);
  sender->DeleteNodes(*deletedIds);  // the receiver's answer changes nothing here
}

}  // namespace Hx4Rhino
