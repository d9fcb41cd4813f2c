// The sync-data library (Kv2020-SyncData): sync records and the sender that exchanges a scene
// with the receiver. docs/protocol.md describes what goes over the wire.
//
// Threads: a sender is used by one exchange at a time. The connect worker of an exchange calls
// SetServerConfig and BeginExchange; everything else comes from the exchange's thread. The
// progress callback may be called from a thread of the sender's own.
#ifndef QUENLIX_SYNCDATA_H
#define QUENLIX_SYNCDATA_H

#include "quenlix/scenesdk.h"

namespace quenlix {

enum SyncDataType : int { SYNCDATA_NODE = 1, SYNCDATA_MATERIAL = 2, SYNCDATA_DOCUMENT = 3 };
enum SyncNodeType : int { SYNCNODE_NONE = 0, SYNCNODE_CAMERA = 3 };

enum SyncMode : int {
  SYNCMODE_NONE = 0,
  SYNCMODE_NEW_DOCUMENT = 1,
  SYNCMODE_FULL_UPDATE = 2,
  SYNCMODE_UPDATE = 3,
};

enum CollapseMode : int {
  COLLAPSE_NONE = 0,
  COLLAPSE_BY_KEY = 1,
  COLLAPSE_BY_MATERIAL = 2,
  COLLAPSE_USE_DOCUMENT_MODE = 3,
};

enum CheckGuidMode : std::int32_t {
  CHECKGUID_NONE = 0,
  CHECKGUID_NEW = 1,
  CHECKGUID_MIXED = 2,
  CHECKGUID_NODE = 4,
  CHECKGUID_GEOMETRY = 8,
  CHECKGUID_NODE_AND_GEOMETRY = 12,
  CHECKGUID_SKIP = 16,
};

// Software ids of the receivers.
enum : int { SOFTWARE_KELVANE = 100, SOFTWARE_FERNBOX = 101 };

// Why the sender failed. The library turns these into the result codes of an exchange; the
// numbering is part of that contract (docs/protocol.md lists them).
enum SenderError : std::uint32_t {
  SENDER_OK = 0,
  SENDER_CANCELLED = 1,          // the progress callback asked to stop
  SENDER_HOST_NOT_FOUND = 2,     // the host name does not resolve
  SENDER_CONNECT_REFUSED = 3,    // nothing listens at the host and port
  SENDER_RECEIVER_BUSY = 4,      // the receiver serves another exchange
  SENDER_CONNECT_TIMEOUT = 5,    // the connection was not made in time
  SENDER_REPLY_TIMEOUT = 6,      // the receiver did not answer in time
  SENDER_CONNECTION_LOST = 7,    // the connection closed or broke during the exchange
  SENDER_SOCKET_ERROR = 8,       // any other failure of the system's sockets
  SENDER_PROTOCOL_ERROR = 9,     // the receiver's answer was malformed or of another version
  SENDER_RECEIVER_REFUSED = 10,  // the receiver answered with an error of its own
  SENDER_INVALID_STATE = 11,     // a call out of order (no exchange begun, not initialised)
};

// A sync record: what the receiver learns about a node, a material or the document.
class QUENLIX_SYNCDATA_API CSyncData : public CCustomData {
 public:
  CSyncData();
  CSyncData(const CSyncData& other);
  CSyncData& operator=(const CSyncData& other);
  ~CSyncData() override;

  void SetDataType(int type);
  void SetNodeType(int type);
  void SetObjectGuid(std::uint64_t id);
  void SetParentGuid(std::uint64_t id, bool fromHost);
  void SetInstanceGuid(std::uint64_t id);
  void SetModifiedTime(std::uint64_t time);
  void SetCollapseKey(const char* key, std::uint64_t number);
  void SetOptimisationMethod(int method, float value);
  void SetPreprocessFlags(std::uint32_t flags);
  std::uint32_t GetRuntimeGuidFlags() const;
  void SetRuntimeGuidFlags(std::uint32_t flags);
  void SetSoftware(int software, int major, int minor);
  void SetCollapseMode(int mode, int option);
  void SetDocumentGuid(std::uint64_t id);
  void SetDocumentTime(std::uint64_t time);
  void SetDocumentUnitAndScale(int unit, double scale);
  void SetFullUV(bool fullUV);
  void SetSynchroMode(int mode);
  // Set by the sender once the receiver has named its texture folder.
  void SetTexturePath(const CXWString& path);

  std::uint64_t GetDocumentGuid() const;
  std::uint64_t GetDocumentTime() const;
  std::uint64_t GetObjectGuid() const;
  std::uint64_t GetParentGuid() const;
  CXWString GetTexturePath() const;

  // Writes this record into target (replacing a record there); false when target is null.
  bool SetSyncData(CCustomData* target) const;
  // Reads the record kept in source; false when source is null or holds none.
  bool GetSyncData(const CCustomData* source);

  // Inspection.
  int GetDataType() const;
  int GetNodeType() const;
  std::uint64_t GetInstanceGuid() const;
  bool HasInstanceGuid() const;
  std::uint64_t GetModifiedTime() const;
  const char* GetCollapseKey() const;
  std::uint64_t GetCollapseNumber() const;
  int GetOptimisationMethod() const;
  float GetOptimisationValue() const;
  std::uint32_t GetPreprocessFlags() const;
  int GetSoftware() const;
  int GetSoftwareMajor() const;
  int GetSoftwareMinor() const;
  int GetCollapseMode() const;
  int GetCollapseOption() const;
  int GetDocumentUnit() const;
  double GetDocumentScale() const;
  bool GetFullUV() const;
  int GetSynchroMode() const;
  // The record as bytes (docs/protocol.md) and back; FromBytes is false for a malformed block.
  void ToBytes(CXArray<std::uint8_t>& bytes) const;
  bool FromBytes(const std::uint8_t* bytes, std::size_t size);

 private:
  friend struct CSyncDataAccess;  // the library's own encoders read the fields as they are
  struct Fields;
  Fields* m_fields;
};

// One entry of a GUID query: the receiver's answer, then the record it is about.
class QUENLIX_SYNCDATA_API CGuidActionBase {
 public:
  explicit CGuidActionBase(const CSyncData& record);
  std::int32_t checkMode;
  CSyncData record;
};

class QUENLIX_SYNCDATA_API CGuidActionArrayBase {
 public:
  CGuidActionArrayBase();
  ~CGuidActionArrayBase();
  CGuidActionArrayBase(const CGuidActionArrayBase&) = delete;
  CGuidActionArrayBase& operator=(const CGuidActionArrayBase&) = delete;
  // Appends a copy of entry; growBy sets how many entries the next growth makes room for
  // (-1 keeps the setting). Returns the entry's index.
  int Add(const CGuidActionBase& entry, int growBy);
  int GetSize() const;
  CGuidActionBase& operator[](int index);
  const CGuidActionBase& operator[](int index) const;
  // Inspection: the growth setting.
  int GetGrowBy() const;

 private:
  CXArray<CGuidActionBase*> m_entries;
};

class QUENLIX_SYNCDATA_API ExchangerCallbacks {
 public:
  ExchangerCallbacks();
  virtual ~ExchangerCallbacks();
  ExchangerCallbacks(const ExchangerCallbacks&) = delete;
  ExchangerCallbacks& operator=(const ExchangerCallbacks&) = delete;
  // The record kept by a node or a material; false when it has none.
  bool GetSyncData(const C3DSceneNode* node, CSyncData& record) const;
  bool GetSyncData(const C3DMaterial* material, CSyncData& record) const;
};

class QUENLIX_SYNCDATA_API SenderCallbacks : public ExchangerCallbacks {
 public:
  enum ProgressEvent : int {
    PROGRESS_CONNECT = 1,
    PROGRESS_QUERY = 2,
    PROGRESS_PREPARE_SCENE = 3,  // values 60 to 80
    PROGRESS_SEND_SCENE = 4,     // values 80 to 100
  };
  // Returns true to cancel the exchange.
  using ProgressCallback = bool (*)(ProgressEvent event, std::uint32_t value, void* user);

  SenderCallbacks();
  ~SenderCallbacks() override;

  virtual void SetProgressCallback(ProgressCallback callback, void* user);
  virtual bool InitSender();
  virtual void SetServerConfig(std::uint16_t port, const CXWString& host);
  // Connects and opens an exchange for the document; on success the record's texture path is
  // the receiver's texture folder.
  virtual bool BeginExchange(CSyncData* document, bool wait);
  virtual SenderError GetError(std::uint32_t& socketError) const;
  // SENDER_OK when an exchange could begin now.
  virtual SenderError CheckExchangeStatus(bool probe, bool wait, void* reserved);
  // The receiver's software id; fills its two version numbers and its sync-data version.
  virtual int GetReceiverSoftware(std::uint32_t& major, std::uint32_t& minor,
                                  std::uint32_t& dataVersion) const;
  virtual int GetExchangeSyncMode() const;
  virtual int GetExchangeCollapseMode() const;
  // Sends the changed and deleted ids; modified then holds the ids the receiver wants.
  virtual bool QueryGroups(CXArray<std::uint64_t>& modified, CXArray<std::uint64_t>& deleted,
                           CHashTable<std::uint64_t>& ids);
  virtual bool DeleteNodes(CXArray<std::uint64_t>& ids);
  // Sets the check mode of every entry, in order.
  virtual bool QueryGuids(CGuidActionArrayBase& actions);
  virtual bool SendScene(C3DScene* scene);
  virtual bool EndExchange();

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace quenlix

#endif  // QUENLIX_SYNCDATA_H
