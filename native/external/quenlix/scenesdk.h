// The scene SDK (Kv2020-TrimwrightSDK): scene, nodes, objects, geometry lists, channels,
// materials and custom data.
//
// Ownership: the scene owns its nodes and materials; a node owns the object attached with
// SetObject(object, true), its keys and its custom data; an object owns its lists and the channels
// handed to AddChannel. Everything else made with XNew belongs to its maker until it is handed over.
//
// The "Inspection" sections are read-only views for tests and for the sync-data library's
// serialiser; the library itself only calls the other operations.
#ifndef QUENLIX_SCENESDK_H
#define QUENLIX_SCENESDK_H

#include "quenlix/xbase.h"

namespace quenlix {

class C3DSceneNode;
class C3DMaterial;

// Position of a walk over nodes; null once the walk has ended.
using XPOSITION = void*;

// Tags of strings and binary blocks kept by an object.
class QUENLIX_SCENESDK_API CCustomData {
 public:
  CCustomData();
  CCustomData(const CCustomData& other);
  CCustomData& operator=(const CCustomData& other);
  virtual ~CCustomData();

  void SetString(std::uint32_t tag, const CXWString& text);
  // Inspection.
  bool GetString(std::uint32_t tag, CXWString& text) const;
  void SetBinary(std::uint32_t tag, const void* data, std::size_t size);
  // Points data at the block of the tag (valid until the tag is written again).
  bool GetBinary(std::uint32_t tag, const void*& data, std::size_t& size) const;
  bool HasTag(std::uint32_t tag) const;
  int GetTagCount() const;
  std::uint32_t GetTagAt(int index) const;

 private:
  struct Impl;
  Impl* m_impl;
};

class QUENLIX_SCENESDK_API CFileNameSpec {
 public:
  CFileNameSpec();
  CFileNameSpec(const CXWString& path, int flags);
  const CXWString& GetString() const;

 private:
  CXWString m_path;
  int m_flags = 0;
};

// ---- Objects ---------------------------------------------------------------------------------

enum ObjectType : int { OBJECT_GROUP = 1, OBJECT_CAMERA = 2, OBJECT_MESH = 3, OBJECT_INSTANCE = 4 };

class QUENLIX_SCENESDK_API C3DBaseObject {
 public:
  virtual ~C3DBaseObject();
  virtual ObjectType GetObjectType() const = 0;

 protected:
  C3DBaseObject();
  C3DBaseObject(const C3DBaseObject&) = delete;
  C3DBaseObject& operator=(const C3DBaseObject&) = delete;
};

class QUENLIX_SCENESDK_API C3DGroup : public C3DBaseObject {
 public:
  C3DGroup();
  ~C3DGroup() override;
  ObjectType GetObjectType() const override;
};

class QUENLIX_SCENESDK_API C3DCamera : public C3DBaseObject {
 public:
  C3DCamera();
  ~C3DCamera() override;
  ObjectType GetObjectType() const override;

  void SetProjection(int projection);
  void SetFov(double fov);
  void SetNearClip(double distance);
  void SetFarClip(double distance);
  void SetFocusDistance(double distance);
  // Inspection.
  int GetProjection() const;
  double GetFov() const;
  double GetNearClip() const;
  double GetFarClip() const;
  double GetFocusDistance() const;

 private:
  int m_projection = 0;
  double m_fov = 0.0;
  double m_nearClip = 0.0;
  double m_farClip = 0.0;
  double m_focusDistance = 0.0;
};

// Stands in an instance node for the node it repeats. The scene keeps it pointing at its
// source; when the source leaves the scene it keeps the source's custom data instead.
class QUENLIX_SCENESDK_API C3DInstanceObject : public C3DBaseObject {
 public:
  explicit C3DInstanceObject(C3DSceneNode* source);
  ~C3DInstanceObject() override;
  ObjectType GetObjectType() const override;
  // Inspection: the source while it is in the scene, else null.
  C3DSceneNode* GetSource() const;
  // The source's custom data as it was when the source left the scene (empty before).
  const CCustomData& GetDetachedSourceData() const;
  void DetachSource();

 private:
  C3DSceneNode* m_source;
  CCustomData m_detachedSourceData;
};

// ---- Geometry lists --------------------------------------------------------------------------

struct C3DPoint {
  float x;
  float y;
  float z;
};

// Points, UVW points or normal vectors.
class QUENLIX_SCENESDK_API C3DPointList {
 public:
  explicit C3DPointList(const C3DPointList* source);
  virtual ~C3DPointList();
  C3DPointList(const C3DPointList&) = delete;
  C3DPointList& operator=(const C3DPointList&) = delete;

  // Sizes the list to count points, (0, 0, 0) each; keep is not used by this list.
  bool SetSize(std::uint32_t count, bool keep, int growBy);
  std::uint32_t GetSize() const;
  // Point index, or null at or past the count.
  C3DPoint* GetPoint(std::uint32_t index);
  const C3DPoint* GetPoint(std::uint32_t index) const;

 private:
  C3DPoint* m_points = nullptr;
  std::uint32_t m_count = 0;
};

// Face flags.
enum : std::uint32_t { FACEFLAG_NO_NORMALS = 2 };
// The back-face material of a face that has none.
enum : std::uint32_t { NO_BACK_MATERIAL = 0xFFFFFFFFu };

// One face as a list keeps it. Indices are kept as given; they are the reader's to judge.
struct CFaceRecord {
  std::uint32_t index[3];
  std::uint32_t flags;
  std::uint32_t materialId;
  std::uint32_t backMaterialId;  // NO_BACK_MATERIAL when none
};

class CFaceList;

// A face object bound to one face of a list by CFaceList::GetFace.
class QUENLIX_SCENESDK_API CFace {
 public:
  CFace();
  void SetTriangle(std::uint32_t index0, std::uint32_t index1, std::uint32_t index2);
  void SetFlag(std::uint32_t flag, bool on);
  std::uint32_t GetFlags() const;
  bool IsBound() const;

 protected:
  friend class CFaceList;
  CFaceRecord* m_record;
};

class QUENLIX_SCENESDK_API C3DFace : public CFace {
 public:
  void SetMaterialID(std::uint32_t materialId);
};
class QUENLIX_SCENESDK_API CUVWFace : public CFace {};
class QUENLIX_SCENESDK_API CNormalFace : public CFace {};

class QUENLIX_SCENESDK_API CFaceList {
 public:
  virtual ~CFaceList();
  CFaceList(const CFaceList&) = delete;
  CFaceList& operator=(const CFaceList&) = delete;

  // Sizes the list to count faces of at most verticesPerFace corners; every face starts as
  // (0, 0, 0), flags 0, material 0, no back-face material.
  bool SetSize(std::uint32_t count, int verticesPerFace, int mode, int growBy);
  std::uint32_t GetSize() const;
  // Binds face to face index; false (face unbound) when the list has no such face.
  bool GetFace(std::uint32_t index, CFace& face);
  // Sets or clears flag on every face.
  void SetFacesFlags(std::uint32_t flag, bool on);
  // Inspection: face index, or null at or past the count.
  const CFaceRecord* GetFaceRecord(std::uint32_t index) const;

 protected:
  CFaceList();
  CFaceRecord* m_faces = nullptr;
  std::uint32_t m_count = 0;
};

class QUENLIX_SCENESDK_API C3DFaceList : public CFaceList {
 public:
  explicit C3DFaceList(const C3DFaceList* source);
  ~C3DFaceList() override;
  // False when the list has no such face.
  bool SetBackFaceMaterial(std::uint32_t index, std::uint32_t materialId);
};

class QUENLIX_SCENESDK_API CUVWFaceList : public CFaceList {
 public:
  CUVWFaceList();
  ~CUVWFaceList() override;
};

class QUENLIX_SCENESDK_API CNormalFaceList : public CFaceList {
 public:
  CNormalFaceList();
  ~CNormalFaceList() override;
};

// ---- Channels --------------------------------------------------------------------------------

enum ChannelType : int { CHANNEL_UVW = 1, CHANNEL_SPEC_NORMAL = 2 };

class QUENLIX_SCENESDK_API CChannel {
 public:
  virtual ~CChannel();
  virtual ChannelType GetChannelType() const = 0;

 protected:
  CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;
};

class QUENLIX_SCENESDK_API CUVWChannel : public CChannel {
 public:
  explicit CUVWChannel(std::uint32_t mapChannel);
  ~CUVWChannel() override;
  ChannelType GetChannelType() const override;
  CUVWFaceList* GetUVWFaceList();
  C3DPointList* GetUVWPointList();
  // Inspection.
  std::uint32_t GetMapChannel() const;
  const CUVWFaceList* GetUVWFaceList() const;
  const C3DPointList* GetUVWPointList() const;

 private:
  std::uint32_t m_mapChannel;
  CUVWFaceList m_faces;
  C3DPointList m_points;
};

class QUENLIX_SCENESDK_API CSpecNormalChannel : public CChannel {
 public:
  explicit CSpecNormalChannel(std::uint32_t smoothingGroups);
  ~CSpecNormalChannel() override;
  ChannelType GetChannelType() const override;
  CNormalFaceList* GetNormalFaceList();
  C3DPointList* GetNormalVectorList();
  // Inspection.
  std::uint32_t GetSmoothingGroups() const;
  const CNormalFaceList* GetNormalFaceList() const;
  const C3DPointList* GetNormalVectorList() const;

 private:
  std::uint32_t m_smoothingGroups;
  CNormalFaceList m_faces;
  C3DPointList m_vectors;
};

// The channels of an object; it owns every channel handed to AddChannel.
class QUENLIX_SCENESDK_API CChannelList {
 public:
  CChannelList();
  ~CChannelList();
  CChannelList(const CChannelList&) = delete;
  CChannelList& operator=(const CChannelList&) = delete;
  // From here on the list owns the channel (also when adding fails, it is released).
  bool AddChannel(CChannel* channel);
  // Inspection.
  int GetCount() const;
  const CChannel* GetChannel(int index) const;

 private:
  // A mesh has its UVW and normal channels: those two need no block of their own.
  static constexpr int kInlineChannels = 2;
  CChannel* m_inlineChannels[kInlineChannels] = {};
  int m_inlineCount = 0;
  CXArray<CChannel*> m_moreChannels;
};

// A mesh object: a point list, a face list and channels.
class QUENLIX_SCENESDK_API C3DObject : public C3DBaseObject {
 public:
  // The object owns points and faces from here on; channels must be null.
  C3DObject(C3DPointList* points, C3DFaceList* faces, CChannelList* channels);
  ~C3DObject() override;
  ObjectType GetObjectType() const override;
  CChannelList* GetChannels();
  // 1 one-sided (the mode at creation), 2 two-sided.
  void SetFaceMode(int mode);
  // Inspection.
  int GetFaceMode() const;
  const C3DPointList* GetPointList() const;
  const C3DFaceList* GetFaceList() const;
  const CChannelList* GetChannels() const;

 private:
  C3DPointList* m_points;
  C3DFaceList* m_faces;
  CChannelList m_channels;
  int m_faceMode = 1;
};

// ---- Keys ------------------------------------------------------------------------------------

// The key type of a node's transform.
constexpr std::uint64_t MATRIX_KEY_TYPE = 0x4D41545200000000ull;

class QUENLIX_SCENESDK_API C3DKey {
 public:
  virtual ~C3DKey();
  std::uint64_t GetKeyType() const;
  int GetTime() const;

 protected:
  C3DKey(int time, std::uint64_t type);

 private:
  int m_time;
  std::uint64_t m_type;
};

class QUENLIX_SCENESDK_API C3DMatrixKey : public C3DKey {
 public:
  explicit C3DMatrixKey(int time);
  ~C3DMatrixKey() override;
  void SetMatrix(const C4x4TMatrix<float>& matrix);
  // Inspection.
  const C4x4TMatrix<float>& GetMatrix() const;

 private:
  C4x4TMatrix<float> m_matrix;
};

class QUENLIX_SCENESDK_API C3DKeyframable {
 public:
  C3DKeyframable();
  virtual ~C3DKeyframable();
  C3DKeyframable(const C3DKeyframable&) = delete;
  C3DKeyframable& operator=(const C3DKeyframable&) = delete;
  // Makes a key of type (MATRIX_KEY_TYPE gives a C3DMatrixKey) and keeps it; null for an unknown
  // type.
  C3DKey* CreateKey(int time, std::uint64_t type, int flags);
  // Inspection.
  int GetKeyCount() const;
  const C3DKey* GetKey(int index) const;

 private:
  CXArray<C3DKey*> m_keys;
};

// ---- Nodes and scene -------------------------------------------------------------------------

class QUENLIX_SCENESDK_API CTreeNode {
 public:
  CTreeNode();
  virtual ~CTreeNode();
  CTreeNode(const CTreeNode&) = delete;
  CTreeNode& operator=(const CTreeNode&) = delete;
  CTreeNode* GetParent() const;
  CTreeNode* GetFirstChild() const;
  CTreeNode* GetNextSibling() const;

 protected:
  friend class C3DScene;
  CTreeNode* m_parent = nullptr;
  CTreeNode* m_firstChild = nullptr;
  CTreeNode* m_lastChild = nullptr;
  CTreeNode* m_nextSibling = nullptr;
  CTreeNode* m_previousSibling = nullptr;
  bool m_isSceneRoot = false;  // the hidden root of a scene is no C3DSceneNode
};

class QUENLIX_SCENESDK_API C3DSceneNode : public CTreeNode, public C3DKeyframable {
 public:
  explicit C3DSceneNode(C3DBaseObject* object);
  // Releases the node's own object (when it owns it), keys and custom data; not its children.
  ~C3DSceneNode() override;

  // Attaches object; with owns the node releases it. A previous owned object is released.
  void SetObject(C3DBaseObject* object, bool owns);
  // The attached object (index 0), or null.
  C3DBaseObject* GetBaseObject(int index) const;
  void SetName(const CXWString& name);
  const CXWString& GetName() const;
  CCustomData* GetCustomData();
  const CCustomData* GetCustomData() const;
  // Inspection: the scene node that is this node's parent, null at the root.
  C3DSceneNode* GetParentNode() const;

 private:
  C3DBaseObject* m_object = nullptr;
  bool m_ownsObject = false;
  CXWString m_name;
  CCustomData m_customData;
};

enum MapType : int { MAPTYPE_DIFFUSE = 1, MAPTYPE_BUMP = 4, MAPTYPE_TRANSPARENCY = 5 };
enum MapProjection : int { MAPPROJECTION_UVW = 1 };
enum MAP_PROPERTIES : int { MAP_PROPERTY_1 = 1, MAP_PROPERTY_2 = 2, MAP_PROPERTY_4 = 4 };

class QUENLIX_SCENESDK_API CMaterialMap {
 public:
  CMaterialMap(const CXWString& path, std::uint32_t flags, MapType type, MapProjection projection);
  ~CMaterialMap();
  CMaterialMap(const CMaterialMap&) = delete;
  CMaterialMap& operator=(const CMaterialMap&) = delete;
  void SetChannelID(std::uint32_t channel, bool shared);
  void SetFlag(MAP_PROPERTIES property, bool on);
  void SetMatrix(int index, const C4x4TMatrix<float>& matrix);
  // Inspection.
  const CXWString& GetPath() const;
  std::uint32_t GetMapFlags() const;
  MapType GetMapType() const;
  MapProjection GetProjection() const;
  std::uint32_t GetChannelID() const;
  bool GetFlag(MAP_PROPERTIES property) const;
  bool IsFlagSet(MAP_PROPERTIES property) const;  // was SetFlag called for it at all
  const C4x4TMatrix<float>& GetMatrix() const;

 private:
  CXWString m_path;
  std::uint32_t m_flags;
  MapType m_type;
  MapProjection m_projection;
  std::uint32_t m_channel = 0;
  std::uint32_t m_propertyValues = 0;
  std::uint32_t m_propertiesSet = 0;
  C4x4TMatrix<float> m_matrix;
};

class QUENLIX_SCENESDK_API C3DMaterial {
 public:
  explicit C3DMaterial(std::uint32_t materialId);
  virtual ~C3DMaterial();
  C3DMaterial(const C3DMaterial&) = delete;
  C3DMaterial& operator=(const C3DMaterial&) = delete;

  void SetName(const CXWString& name);
  void SetDiffuseColor(int index, const CRGBColor& colour);
  void SetAmbientColor(int index, const CRGBColor& colour);
  void SetSpecularColor(int index, const CRGBColor& colour);
  void SetSpecularFactor(int index, float factor);
  void SetReflectionFactor(int index, float factor);
  void SetRefractionFactor(int index, float factor);
  void SetTransparencyFactor(int index, float factor);
  void SetSmoothAngle(int index, float angle);
  CCustomData* GetCustomData();
  // A new map owned by the material; null when it cannot be made.
  CMaterialMap* AddMaterialMap(const CXWString& path, std::uint32_t flags, MapType type,
                               MapProjection projection);
  // Inspection.
  std::uint32_t GetMaterialID() const;
  const CXWString& GetName() const;
  const CRGBColor& GetDiffuseColor() const;
  const CRGBColor& GetAmbientColor() const;
  const CRGBColor& GetSpecularColor() const;
  float GetSpecularFactor() const;
  float GetReflectionFactor() const;
  float GetRefractionFactor() const;
  float GetTransparencyFactor() const;
  float GetSmoothAngle() const;
  const CCustomData* GetCustomData() const;
  int GetMapCount() const;
  const CMaterialMap* GetMap(int index) const;

 private:
  std::uint32_t m_id;
  CXWString m_name;
  CRGBColor m_diffuse;
  CRGBColor m_ambient;
  CRGBColor m_specular;
  float m_specularFactor = 0.0f;
  float m_reflection = 0.0f;
  float m_refraction = 0.0f;
  float m_transparency = 0.0f;
  float m_smoothAngle = 0.0f;
  CCustomData m_customData;
  CXArray<CMaterialMap*> m_maps;
};

// The position after the last material.
constexpr std::uint32_t NO_MATERIAL_POSITION = 0xFFFFFFFFu;
// The type mask of GetFirstNode that takes nodes of every type.
constexpr std::uint32_t ALL_NODE_TYPES = 0xFFFFFFFFu;

class QUENLIX_SCENESDK_API C3DScene {
 public:
  C3DScene();
  // Releases every node and material.
  virtual ~C3DScene();
  C3DScene(const C3DScene&) = delete;
  C3DScene& operator=(const C3DScene&) = delete;

  void SetFilename(const CFileNameSpec& name);
  CFileNameSpec GetFilename() const;
  void SetUnit(int unit);
  void SetScaleFactor(double factor);

  // Adds node (with its subtree) as the last child of parent, or of the root when parent is null.
  bool AddNode(C3DSceneNode* parent, C3DSceneNode* node, bool first);
  // Takes node and its whole subtree out of the scene; with release they are deleted.
  bool RemoveNode(C3DSceneNode* node, bool release);
  // A new node, not yet in the scene, that repeats source; the caller adds it with AddNode.
  C3DSceneNode* CreateInstance(C3DSceneNode* source);

  // Walk over every node, depth first, parents before children, children in order.
  XPOSITION GetFirstNode(std::uint32_t typeMask, std::uint32_t flags, C3DSceneNode* start,
                         C3DSceneNode* end) const;
  // The node at position; position moves on (null after the last node).
  C3DSceneNode* GetNextNode(XPOSITION& position) const;

  C3DMaterial* CreateNewMaterial(std::uint32_t materialId);
  std::uint32_t GetMaterialNumber() const;
  // Position of the first material, NO_MATERIAL_POSITION when there is none.
  std::uint32_t GetFirstMaterial() const;
  // The material at position; position moves on (NO_MATERIAL_POSITION after the last one).
  C3DMaterial* GetNextMaterial(std::uint32_t& position) const;

  // Inspection.
  int GetUnit() const;
  double GetScaleFactor() const;
  // The hidden root whose children are the scene's top-level nodes.
  const CTreeNode* GetRoot() const;
  std::uint32_t GetNodeCount() const;

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace quenlix

#endif  // QUENLIX_SCENESDK_H
