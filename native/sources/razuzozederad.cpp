// The exports. Each converts and checks its arguments in the documented order inside the
// boundary handler, then hands over to the unit that does the work.
#include "RaZuzozEderad.h"

#include <string>

#include "cobjectbuilder.h"
#include "csynchronizer.h"
#include "debugout.h"
#include "exportguard.h"
#include "guid.h"
#include "material.h"
#include "startup.h"
#include "texttools.h"

using Hx4Rhino::CSynchronizer;

namespace {

// Only null is caught. The cast simply undoes the one in RaZuzozEderad_CreateSynchronizer, so the
// handle must come from there and must not have been deleted yet.
CSynchronizer* AsSynchronizer(void* handle) {
  RZ_CHECK_POINTER(handle);
  return static_cast<CSynchronizer*>(handle);
}

// Undoes the cast in RaZuzozEderad_ObjectBuilder_New; a handle of another kind would pass
// unnoticed.
CObjectBuilder* AsBuilder(void* handle) {
  RZ_CHECK_POINTER(handle);
  return static_cast<CObjectBuilder*>(handle);
}

// Undoes the cast in RaZuzozEderad_Material_New. The pointer must still be alive, since the
// callers read its synchronizer member straight away.
CMaterial* AsMaterial(void* handle) {
  RZ_CHECK_POINTER(handle);
  return static_cast<CMaterial*>(handle);
}

// The host's message callback runs in the middle of whatever operation logged the message, so
// no export may change anything from there; only GetInfo and SetString, which touch nothing of
// the library, are answered.
void RefuseInsideMessageCallback() {
  RZ_ASSERT(!Hx4Rhino::InsideMessageCallback());
}

// A material's or builder's synchroniser, whose scene the call changes.
void RefuseWhileSenderWorks(const CSynchronizer* synchronizer) {
  // A handle without a synchroniser passes: there is no sender to ask.
  if (synchronizer != nullptr)
    synchronizer->RefuseWhileSenderWorks();
}

quenlix::C4x4TMatrix<float> CopyMatrix(const float* matrix16) {
  // Must come before the constructor, which is given the bare pointer.
  RZ_CHECK_POINTER(matrix16);
  return quenlix::C4x4TMatrix<float>(matrix16);
}

// A required UTF-16 text: null fails with "Utf16ToUtf8 - string is null".
std::string Narrow(const RaZuzozEderad_U16* text) {
  std::string out;
  Utf16ToUtf8(text, &out, nullptr);
  return out;
}

// An optional UTF-16 text: null is the empty text.
std::string NarrowOptional(const RaZuzozEderad_U16* text) {
  std::string out;
  Utf16ToUtf8(text, &out, "");
  return out;
}

}  // namespace

extern "C" {

int RaZuzozEderad_Initialize(const RaZuzozEderad_U16* addinFolder, const RaZuzozEderad_U16* logFolder) {
  // The checks sit inside the lambda as well, so that a failing one ends in the boundary handler
  // and does not travel through a C function into the host.
  return boundary::Run("RaZuzozEderad_Initialize", 0, [&] {
    RefuseInsideMessageCallback();
    // Both folders go on as raw UTF-16; unlike the names in other exports they are neither
    // converted nor tested for null here.
    startup::Initialize(addinFolder, logFolder);
    return 0;
  });
}

int RaZuzozEderad_GetInfo(void) {
  // Needs no boundary handler: returning a constant cannot fail and depends on no earlier call.
  return 5530071;
}

void* RaZuzozEderad_CreateSynchronizer(RaZuzozEderad_MessageCallback messageCallback) {
  // The cast gives the second argument the type void*, the same as the lambda's result; a bare
  // nullptr would have a type of its own.
  return boundary::Run("RaZuzozEderad_CreateSynchronizer", static_cast<void*>(nullptr), [&] {
    RefuseInsideMessageCallback();
    // The host holds the result until it passes it to RaZuzozEderad_DeleteSynchronizer.
    return static_cast<void*>(CSynchronizer::Create(messageCallback));
  });
}

void RaZuzozEderad_DeleteSynchronizer(void* sync) {
  boundary::Run("RaZuzozEderad_DeleteSynchronizer", [&] {
    RefuseInsideMessageCallback();
    // Null fails here, although delete alone would accept it silently.
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    // Not from inside its own exchange, which still uses it when the callback returns.
    synchronizer->RefuseWhileExchangeRuns();
    delete synchronizer;
  });
}

int RaZuzozEderad_IsConnectionReady(void* sync) {
  return boundary::Run("RaZuzozEderad_IsConnectionReady", 0, [&] {
    RefuseInsideMessageCallback();
    // Null is an ordinary "not ready" here and not an error, which is why AsSynchronizer is not
    // used.
    if (sync == nullptr)
      return 0;
    CSynchronizer* synchronizer = static_cast<CSynchronizer*>(sync);
    synchronizer->RefuseWhileSenderWorks();
    return synchronizer->IsConnectionReady() ? 1 : 0;
  });
}

void RaZuzozEderad_SetUpCallback(void* sync, RaZuzozEderad_ConnectedCB connected,
                                 RaZuzozEderad_CreateGeometryCB createGeometry, RaZuzozEderad_SelectCB select,
                                 RaZuzozEderad_ProgressStepCB progressStep,
                                 RaZuzozEderad_ProgressCB progress) {
  boundary::Run("RaZuzozEderad_SetUpCallback", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    // HostCallbacks is filled by position, so this order must follow the order it declares. None
    // of the pointers is tested for null here.
    synchronizer->SetUpCallback(
        Hx4Rhino::HostCallbacks{connected, createGeometry, select, progressStep, progress});
  });
}

// The unnamed argument keeps its place in the C signature: taking it out would shift the ones
// after it for every host that calls with the present list.
void RaZuzozEderad_InitSyncData(void* sync, const RaZuzozEderad_U16* documentPath, const char* documentGuid,
                                uint64_t documentTime, int32_t merge, int32_t fullUV, uint64_t /*ignored*/,
                                double documentScale, const char* receiverHost) {
  boundary::Run("RaZuzozEderad_InitSyncData", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    // The path may be null and is then empty. Path and GUID are both converted before the
    // hand-over, so a conversion that fails leaves the synchroniser as it was.
    std::string path = NarrowOptional(documentPath);
    Guid guid = ParseGuid(documentGuid);
    // merge goes on with the number the host gave, while fullUV is reduced to zero or not zero. A
    // null receiverHost becomes the empty text, so InitSynchronization does not meet a null there.
    synchronizer->InitSynchronization(path, guid, merge, fullUV != 0, documentTime, documentScale,
                                      receiverHost != nullptr ? receiverHost : "");
  });
}

int RaZuzozEderad_Synchronize(void* sync) {
  // Kept in a local and not returned at once, so that the closing log line also covers a run that
  // failed inside the handler.
  const int result = boundary::RunWithProblemCode<Hx4Rhino::CSyncProblem>(
      "RaZuzozEderad_Synchronize", RAZUZOZEDERAD_RESULT_FAILURE, [&] {
        RefuseInsideMessageCallback();
        return AsSynchronizer(sync)->Synchronize() ? RAZUZOZEDERAD_RESULT_SUCCESS
                                                   : RAZUZOZEDERAD_RESULT_FAILURE;
      });
  // After every line of the run: a log read later ends each synchronisation with its outcome.
  DIZAdi::Printf2DB(2, "RaZuzozEderad_Synchronize - result %d: %s", result,
                    Hx4Rhino::SyncResultMeaning(result));
  return result;
}

void* RaZuzozEderad_CreateHierarchyNode(void* sync, void* parentNode, const char* parentGuid,
                                        const RaZuzozEderad_U16* name, const char* objectGuid, uint64_t time,
                                        const char* collapseKey) {
  return boundary::Run("RaZuzozEderad_CreateHierarchyNode", static_cast<void*>(nullptr), [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    // Asked before the arguments are converted: a call at the wrong moment is refused for that
    // reason, whatever its arguments hold.
    synchronizer->RefuseWhileSenderWorks();
    Guid object = ParseGuid(objectGuid);
    Guid parent = ParseGuid(parentGuid);
    // The name is required here, whereas RaZuzozEderad_SetDataNode accepts a null one.
    std::string nodeName = Narrow(name);
    // The parent arrives twice, as a node and as a GUID, and nothing here compares the two.
    // parentNode and collapseKey are passed on unchecked, null included.
    return static_cast<void*>(synchronizer->CreateHierarchyNode(
        static_cast<quenlix::C3DSceneNode*>(parentNode), parent, nodeName, object, time, collapseKey));
  });
}

void RaZuzozEderad_SetupView(void* sync, const RaZuzozEderad_U16* viewName, const char* viewGuid,
                             const float* matrix16, uint64_t viewTime) {
  boundary::Run("RaZuzozEderad_SetupView", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->RefuseWhileSenderWorks();
    // Tested ahead of the GUID and the name, so a null matrix is the failure reported when several
    // arguments are bad. The constructor below relies on it.
    RZ_CHECK_POINTER(matrix16);
    Guid guid = ParseGuid(viewGuid);
    quenlix::C4x4TMatrix<float> matrix(matrix16);
    std::string name = Narrow(viewName);
    synchronizer->SetupView(name, guid, matrix, viewTime);
  });
}

void RaZuzozEderad_CreateDataNode(void* sync, const char* objectGuid, const char* parentGuid,
                                  const char* instanceGuid, uint64_t time, int32_t runtimeFlag) {
  boundary::Run("RaZuzozEderad_CreateDataNode", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->RefuseWhileSenderWorks();
    // Converted from the last GUID to the first, which decides the one reported when several are
    // bad. The hand-over below goes object, parent, instance; all three have the same type, so a
    // swap would compile unnoticed.
    Guid instance = ParseGuid(instanceGuid);
    Guid parent = ParseGuid(parentGuid);
    Guid object = ParseGuid(objectGuid);
    synchronizer->CreateDataNode(object, parent, instance, time, runtimeFlag != 0);
  });
}

void RaZuzozEderad_SetDataNode(void* sync, const char* objectGuid, const RaZuzozEderad_U16* name,
                               int32_t optimise, const RaZuzozEderad_U16* collapseKey,
                               uint64_t collapseNumber) {
  boundary::Run("RaZuzozEderad_SetDataNode", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->RefuseWhileSenderWorks();
    Guid object = ParseGuid(objectGuid);
    // A null key becomes the empty text. The key is UTF-16 in this export, but plain char text in
    // RaZuzozEderad_CreateHierarchyNode.
    std::string key = NarrowOptional(collapseKey);
    quenlix::CXWString nodeName = ToQuenlixStringOptional(name);
    synchronizer->SetDataNode(object, nodeName, optimise != 0, key, collapseNumber);
  });
}

void RaZuzozEderad_SetInstance(void* sync, const char* objectGuid, const char* sourceGuid,
                               const float* matrix16) {
  boundary::Run("RaZuzozEderad_SetInstance", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->RefuseWhileSenderWorks();
    // The matrix is checked first, then the source GUID, then the object's; SetInstance itself
    // takes the object before the source.
    quenlix::C4x4TMatrix<float> matrix = CopyMatrix(matrix16);
    Guid source = ParseGuid(sourceGuid);
    Guid object = ParseGuid(objectGuid);
    synchronizer->SetInstance(object, source, matrix);
  });
}

void RaZuzozEderad_AddModified(void* sync, const char* guid) {
  boundary::Run("RaZuzozEderad_AddModified", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    // The GUID is parsed but not looked up here, so one that names no known object is not noticed
    // at this point.
    synchronizer->AddModified(ParseGuid(guid));
  });
}

void RaZuzozEderad_AddDeleted(void* sync, const char* guid) {
  boundary::Run("RaZuzozEderad_AddDeleted", [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->AddDeleted(ParseGuid(guid));
  });
}

void* RaZuzozEderad_Material_New(void* sync, const RaZuzozEderad_U16* name, uint32_t materialId,
                                 const char* guid, uint64_t time) {
  return boundary::Run("RaZuzozEderad_Material_New", static_cast<void*>(nullptr), [&] {
    RefuseInsideMessageCallback();
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->RefuseWhileSenderWorks();
    // Called for its check alone, so that a missing scene is reported before a bad GUID.
    // CMaterial::Create asks again to get the pointer.
    synchronizer->RequireScene();
    std::string materialName;
    // A missing name is no error here, so Narrow, which fails on null, cannot be used: the
    // material gets an empty name.
    if (name == nullptr) {
      DIZAdi::Printf2DB(2, "RaZuzozEderad_Material_New - no mat name");
    } else {
      Utf16ToUtf8(name, &materialName, nullptr);
    }
    Guid materialGuid = ParseGuid(guid);
    // The synchroniser keeps this handle, so the host must not release it; the exports have no
    // delete call for materials.
    return static_cast<void*>(CMaterial::Create(synchronizer, materialName, materialId, materialGuid, time));
  });
}

void RaZuzozEderad_Material_SetValues(void* material, int32_t diffuse, int32_t ambient, int32_t specular,
                                      double reflection, double refraction, double transparency) {
  boundary::Run("RaZuzozEderad_Material_SetValues", [&] {
    RefuseInsideMessageCallback();
    CMaterial* handle = AsMaterial(material);
    // The synchroniser is read out of the handle, so this line already needs a live material
    // handle.
    RefuseWhileSenderWorks(handle->synchronizer);
    handle->SetValues(diffuse, ambient, specular, reflection, refraction, transparency);
  });
}

void RaZuzozEderad_Material_SetTextures(void* material, const RaZuzozEderad_U16* imagePath,
                                        int32_t textureType, int32_t property1, int32_t property2,
                                        int32_t /*ignored*/, int32_t suppressProperty4,
                                        const float* matrix16) {
  boundary::Run("RaZuzozEderad_Material_SetTextures", [&] {
    RefuseInsideMessageCallback();
    CMaterial* handle = AsMaterial(material);
    RefuseWhileSenderWorks(handle->synchronizer);
    // Both pointers are tested before anything is converted, so a null path fails here and not
    // with the message from Narrow.
    RZ_CHECK_POINTER(imagePath);
    RZ_CHECK_POINTER(matrix16);
    quenlix::C4x4TMatrix<float> matrix(matrix16);
    std::string path = Narrow(imagePath);
    // Any value but zero counts as true, -1 included. The texture type is not checked here:
    // SetTexture logs an unknown one and returns normally, so the host sees no failure from it.
    handle->SetTexture(path, textureType, property1 != 0, property2 != 0, suppressProperty4 != 0, matrix);
  });
}

void RaZuzozEderad_Material_SetSubstitution(void* material, const char* substituteGuid, int32_t modulate,
                                            int32_t colour) {
  boundary::Run("RaZuzozEderad_Material_SetSubstitution", [&] {
    RefuseInsideMessageCallback();
    CMaterial* handle = AsMaterial(material);
    RefuseWhileSenderWorks(handle->synchronizer);
    // Zero leaves the colour out of the substitution text, while 0x00FFFFFF, fully transparent, is
    // still written as color=0x00FFFFFF.
    quenlix::CRGBColor hostColour = CMaterial::HostColor(colour);
    Guid substitute = ParseGuid(substituteGuid);
    handle->SetSubstitution(substitute, modulate != 0, hostColour);
  });
}

void* RaZuzozEderad_ObjectBuilder_New(void* sync, const char* objectGuid, const float* matrix16) {
  return boundary::Run("RaZuzozEderad_ObjectBuilder_New", static_cast<void*>(nullptr), [&] {
    RefuseInsideMessageCallback();
    // Checked even before the synchroniser handle, the other way round from
    // RaZuzozEderad_SetInstance: with both null, the matrix is the one reported.
    quenlix::C4x4TMatrix<float> matrix = CopyMatrix(matrix16);
    CSynchronizer* synchronizer = AsSynchronizer(sync);
    synchronizer->RefuseWhileSenderWorks();
    Guid guid = ParseGuid(objectGuid);
    // Unlike a material, the builder belongs to the host, which must release it with
    // RaZuzozEderad_ObjectBuilder_Delete.
    return static_cast<void*>(new CObjectBuilder(synchronizer, guid, matrix));
  });
}

void RaZuzozEderad_ObjectBuilder_Delete(void* builder) {
  boundary::Run("RaZuzozEderad_ObjectBuilder_Delete", [&] {
    RefuseInsideMessageCallback();
    // Needed after RaZuzozEderad_ObjectBuilder_Finish too, as that export does not delete the
    // builder. Null fails in AsBuilder before delete is reached.
    delete AsBuilder(builder);
  });
}

void RaZuzozEderad_ObjectBuilder_StartMesh(void* builder, uint32_t nbVertices, uint32_t nbFaces,
                                           uint32_t nbUVs, uint32_t nbNormals) {
  boundary::Run("RaZuzozEderad_ObjectBuilder_StartMesh", [&] {
    RefuseInsideMessageCallback();
    // The calls that gather a mesh, from here to AddNormal, do not ask whether the sender works;
    // RaZuzozEderad_ObjectBuilder_Finish does. The four counts are passed on unchecked.
    AsBuilder(builder)->StartMesh(nbVertices, nbFaces, nbUVs, nbNormals);
  });
}

void RaZuzozEderad_ObjectBuilder_AddVertice(void* builder, float x, float y, float z) {
  boundary::Run("RaZuzozEderad_ObjectBuilder_AddVertice", [&] {
    RefuseInsideMessageCallback();
    AsBuilder(builder)->AddVertice(x, y, z);
  });
}

void RaZuzozEderad_ObjectBuilder_AddFace(void* builder, uint32_t v0, uint32_t v1, uint32_t v2,
                                         uint32_t materialId, uint32_t backMaterialId) {
  boundary::Run("RaZuzozEderad_ObjectBuilder_AddFace", [&] {
    RefuseInsideMessageCallback();
    // The vertex indices go on as given; this level does not compare them with the counts from
    // StartMesh.
    AsBuilder(builder)->AddFace(v0, v1, v2, materialId, backMaterialId);
  });
}

void RaZuzozEderad_ObjectBuilder_AddUVFace(void* builder, float u0, float v0, float u1, float v1, float u2,
                                           float v2) {
  boundary::Run("RaZuzozEderad_ObjectBuilder_AddUVFace", [&] {
    RefuseInsideMessageCallback();
    // Three pairs of texture coordinates. v0 to v2 are floats here, not the vertex indices that
    // AddFace calls by the same names.
    AsBuilder(builder)->AddUVFace(u0, v0, u1, v1, u2, v2);
  });
}

void RaZuzozEderad_ObjectBuilder_AddNormal(void* builder, float x, float y, float z) {
  boundary::Run("RaZuzozEderad_ObjectBuilder_AddNormal", [&] {
    RefuseInsideMessageCallback();
    AsBuilder(builder)->AddNormal(x, y, z);
  });
}

int RaZuzozEderad_ObjectBuilder_Finish(void* builder, int32_t twoSided) {
  return boundary::Run("RaZuzozEderad_ObjectBuilder_Finish", RAZUZOZEDERAD_RESULT_FAILURE, [&] {
    RefuseInsideMessageCallback();
    CObjectBuilder* handle = AsBuilder(builder);
    // This is the step of the builder that changes the scene, so the sender check belongs here and
    // must come before Finish.
    RefuseWhileSenderWorks(handle->Synchronizer());
    handle->Finish(twoSided != 0);
    // Coming back from Finish counts as success; a failure has to leave it as an exception to be
    // seen.
    return RAZUZOZEDERAD_RESULT_SUCCESS;
  });
}

void RaZuzozEderad_SetString(void* target, const RaZuzozEderad_U16* text) {
  boundary::Run("RaZuzozEderad_SetString", [&] {
    // Tested before the text, so a null target is reported even when the text is null too.
    RZ_CHECK_POINTER(target);
    // target must point to a std::string, which the cast cannot verify. The text is required: null
    // fails as it does in Narrow.
    Utf16ToUtf8(text, static_cast<std::string*>(target), nullptr);
  });
}

}  // extern "C"
