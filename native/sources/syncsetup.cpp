// Sync set-up: a fresh scene and document record for the document the host is about to describe.
#include <memory>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "texttools.h"

namespace Hx4Rhino {

namespace {

// The host's merge value to the document record's collapse mode.
struct MergeToCollapseEntry {
  std::int32_t merge;
  std::int32_t collapse;
};
constexpr MergeToCollapseEntry kMergeToCollapse[] = {
    {RAZUZOZEDERAD_MERGE_NONE, quenlix::COLLAPSE_NONE},
    {RAZUZOZEDERAD_MERGE_BY_KEY, quenlix::COLLAPSE_BY_KEY},
    {RAZUZOZEDERAD_MERGE_BY_KEY_ALT, quenlix::COLLAPSE_BY_KEY},
    {RAZUZOZEDERAD_MERGE_BY_MATERIAL, quenlix::COLLAPSE_BY_MATERIAL},
    {RAZUZOZEDERAD_MERGE_BY_MATERIAL_ALT, quenlix::COLLAPSE_BY_MATERIAL}};

// The scene and the document record are in unit mode 4 of the SDK; the scene keeps scale 1.0 and
// the document's own scale goes only into its record.
constexpr int kDocumentUnitMode = 4;
constexpr double kSceneScaleFactor = 1.0;
// The software the document record names as its sender: id 4, version 1.0.
constexpr int kSenderSoftwareId = 4;
constexpr int kSenderSoftwareMajor = 1;
constexpr int kSenderSoftwareMinor = 0;

std::int32_t CollapseModeOf(std::int32_t merge) {
  // Taken as unsigned, so negative values are out of range too.
  if (static_cast<std::uint32_t>(merge) < sizeof kMergeToCollapse / sizeof kMergeToCollapse[0]) {
    return kMergeToCollapse[merge].collapse;
  }
  DIZAdi::Printf2DB(1, "RaZuzozEderad_InitSyncData - Unknown merge (%d)", merge);
  return quenlix::COLLAPSE_NONE;
}

}  // namespace

void CSynchronizer::InitSynchronization(const std::string& inFilePath, const Guid& documentGuid,
                                        std::int32_t merge, bool fullUV, std::uint64_t documentTime,
                                        double scale, const std::string& host) {
  // The running exchange owns the scene and the record until it ends.
  RZ_ASSERT(!exchangeRunning);
  DIZAdi::SetDebugSink(AsDebugOut());
  if (sender == nullptr) {
    sender = makeSender();
    RZ_CHECK_POINTER(sender);
    sender->SetProgressCallback(&CSynchronizer::SenderProgressCB, this);
    if (!sender->InitSender())
      DIZAdi::Printf2DB(1, "CSynchronizer::Synchronize InitSender returned false");
  }
  DIZAdi::Printf2DB(2, "CSynchronizer::InitSynchronization - inFilePath=\"%s\"", inFilePath.c_str());
  std::int32_t collapseMode = CollapseModeOf(merge);
  mergeModeChanged = merge != mergeMode;
  mergeMode = merge;

  ReleaseDocument();
  document.filePath = inFilePath;

  document.scene.reset(quenlix::XNew<quenlix::C3DScene>());
  document.scene->SetFilename(quenlix::CFileNameSpec(ToQuenlixString(inFilePath), 0));
  document.scene->SetUnit(kDocumentUnitMode);
  document.scene->SetScaleFactor(kSceneScaleFactor);

  document.documentData = std::make_unique<quenlix::CSyncData>();
  quenlix::CSyncData& record = *document.documentData;
  record.SetDataType(quenlix::SYNCDATA_DOCUMENT);
  record.SetSoftware(kSenderSoftwareId, kSenderSoftwareMajor, kSenderSoftwareMinor);
  record.SetCollapseMode(collapseMode, 0);
  record.SetDocumentGuid(ToObjectId(documentGuid));
  record.SetDocumentTime(documentTime);
  record.SetDocumentUnitAndScale(kDocumentUnitMode, scale);
  record.SetFullUV(fullUV);
  record.SetSynchroMode(mergeModeChanged ? quenlix::SYNCMODE_FULL_UPDATE : quenlix::SYNCMODE_UPDATE);

  registry.ClearNodes();
  registry.ClearIds();
  modifiedIds->RemoveAll();
  deletedIds->RemoveAll();
  receiverHost = host;
}

bool CSynchronizer::IsConnectionReady() const {
  return sender != nullptr && sender->CheckExchangeStatus(false, false, nullptr) == quenlix::SENDER_OK;
}

}  // namespace Hx4Rhino
