/*
 * RaZuzozEderad: the native half of the Rhino plug-in that synchronises a document with the
 * real-time visualisation application (the receiver, TCP port 4768).
 *
 * Conventions shared by every export but RaZuzozEderad_GetInfo:
 *  - No exception ever leaves an export. A failure is logged once, at level 1, as
 *    "<export> - Caught exception "<text>"" (or "<export> - Caught unknown exception"), and the
 *    export returns its failure result: NULL for a handle, 0 from Initialize and IsConnectionReady,
 *    1 from Synchronize and ObjectBuilder_Finish, nothing for the others. Nothing is rolled back.
 *  - A required pointer that is NULL gives the failure "Pointer NULL at "<file>:<line>"".
 *  - Texts are NUL-terminated. Names and paths are UTF-16; GUIDs ("8-4-4-4-12" hexadecimal),
 *    the receiver host name and a group node's collapse key are 8-bit.
 *  - Exports are called from one thread at a time (the host's).
 *
 * Ownership of handles:
 *  - synchroniser: from CreateSynchronizer until DeleteSynchronizer.
 *  - node and material handles: until the scene they belong to is released (the next
 *    InitSyncData, or the end of Synchronize); the synchroniser releases the material handles.
 *  - builder: from ObjectBuilder_New until ObjectBuilder_Delete; the object it finishes belongs to
 *    its node.
 */
#ifndef RAZUZOZEDERAD_H
#define RAZUZOZEDERAD_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
typedef wchar_t RaZuzozEderad_U16;
#elif defined(__cplusplus)
typedef char16_t RaZuzozEderad_U16;
#else
typedef uint_least16_t RaZuzozEderad_U16;
#endif

#if defined(RAZUZOZEDERAD_BUILDING)
#if defined(_WIN32)
#define RAZUZOZEDERAD_API __declspec(dllexport)
#else
#define RAZUZOZEDERAD_API __attribute__((visibility("default")))
#endif
#else
#define RAZUZOZEDERAD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives every logged message, UTF-16, without its line end. */
typedef void (*RaZuzozEderad_MessageCallback)(const RaZuzozEderad_U16* text);
/* Called once per exchange with its sync mode; non-zero stops the exchange with that code. */
typedef int (*RaZuzozEderad_ConnectedCB)(int syncMode);
/* Asks for the geometry of one node, by its upper-case GUID text; non-zero stops the exchange. */
typedef int (*RaZuzozEderad_CreateGeometryCB)(const char* objectGuid);
/* Called once per exchange with its sync mode; non-zero stops the exchange with that code. */
typedef int (*RaZuzozEderad_SelectCB)(int syncMode);
/* Announces a progress step: its name, 0, its number of positions, 0. */
typedef void (*RaZuzozEderad_ProgressStepCB)(const char* stepName, int zero1, int positions, int zero2);
/* Reports a position of the current step; non-zero asks to cancel. May run on another thread. */
typedef int (*RaZuzozEderad_ProgressCB)(int zero, int position);

/* Names the add-in folder (where the vendor libraries are) and the log folder (dizadi.log is
 * started there; an empty folder means the current folder). Returns 0, also after a failure. */
RAZUZOZEDERAD_API int RaZuzozEderad_Initialize(const RaZuzozEderad_U16* addinFolder,
                                               const RaZuzozEderad_U16* logFolder);
/* Returns 5530071. Needs no start-up, never fails. */
RAZUZOZEDERAD_API int RaZuzozEderad_GetInfo(void);

/* Creates a synchroniser; messageCallback may be NULL. NULL after a failure. */
RAZUZOZEDERAD_API void* RaZuzozEderad_CreateSynchronizer(RaZuzozEderad_MessageCallback messageCallback);
RAZUZOZEDERAD_API void RaZuzozEderad_DeleteSynchronizer(void* sync);
/* 1 when an exchange could run now; 0 otherwise, also for a NULL handle (without a log line). */
RAZUZOZEDERAD_API int RaZuzozEderad_IsConnectionReady(void* sync);
/* Installs the five callbacks, replacing the previous ones; any may be NULL. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetUpCallback(void* sync, RaZuzozEderad_ConnectedCB connected,
                                                   RaZuzozEderad_CreateGeometryCB createGeometry,
                                                   RaZuzozEderad_SelectCB select,
                                                   RaZuzozEderad_ProgressStepCB progressStep,
                                                   RaZuzozEderad_ProgressCB progress);
/* Sync set-up: a fresh scene and document record. documentPath and receiverHost may be NULL;
 * merge 0-4 selects the collapse mode; the seventh argument is not read. */
RAZUZOZEDERAD_API void RaZuzozEderad_InitSyncData(void* sync, const RaZuzozEderad_U16* documentPath,
                                                  const char* documentGuid, uint64_t documentTime,
                                                  int32_t merge, int32_t fullUV, uint64_t ignored,
                                                  double documentScale, const char* receiverHost);
/* Runs one exchange. 0 success, 1 failure, 2 cancelled, 3-7 connection failures (see docs),
 * or the non-zero value a callback answered. */
RAZUZOZEDERAD_API int RaZuzozEderad_Synchronize(void* sync);

/* A group node under parentNode (NULL: the scene root); collapseKey may be NULL. */
RAZUZOZEDERAD_API void* RaZuzozEderad_CreateHierarchyNode(void* sync, void* parentNode, const char* parentGuid,
                                                          const RaZuzozEderad_U16* name,
                                                          const char* objectGuid, uint64_t time,
                                                          const char* collapseKey);
/* The active view as a camera; added only when viewTime differs from the last one added. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetupView(void* sync, const RaZuzozEderad_U16* viewName,
                                               const char* viewGuid, const float* matrix16,
                                               uint64_t viewTime);
/* An object node under the node registered as parentGuid (the root when absent or unknown). */
RAZUZOZEDERAD_API void RaZuzozEderad_CreateDataNode(void* sync, const char* objectGuid, const char* parentGuid,
                                                    const char* instanceGuid, uint64_t time,
                                                    int32_t runtimeFlag);
/* Name (may be NULL), optimisation and collapse key (may be NULL) of an object node. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetDataNode(void* sync, const char* objectGuid,
                                                 const RaZuzozEderad_U16* name, int32_t optimise,
                                                 const RaZuzozEderad_U16* collapseKey,
                                                 uint64_t collapseNumber);
/* Replaces an object node by an instance of sourceGuid with its own transform. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetInstance(void* sync, const char* objectGuid, const char* sourceGuid,
                                                 const float* matrix16);
RAZUZOZEDERAD_API void RaZuzozEderad_AddModified(void* sync, const char* guid);
RAZUZOZEDERAD_API void RaZuzozEderad_AddDeleted(void* sync, const char* guid);

/* A material of the current scene; name may be NULL. NULL after a failure. */
RAZUZOZEDERAD_API void* RaZuzozEderad_Material_New(void* sync, const RaZuzozEderad_U16* name,
                                                   uint32_t materialId, const char* guid, uint64_t time);
/* Colours are 0xAARRGGBB. */
RAZUZOZEDERAD_API void RaZuzozEderad_Material_SetValues(void* material, int32_t diffuse, int32_t ambient,
                                                        int32_t specular, double reflection,
                                                        double refraction, double transparency);
/* Adds a texture map; the image is copied into the receiver's texture folder when it has none of
 * that name. textureType 1, 2 or 3; the sixth argument is not read. */
RAZUZOZEDERAD_API void RaZuzozEderad_Material_SetTextures(void* material, const RaZuzozEderad_U16* imagePath,
                                                          int32_t textureType, int32_t property1,
                                                          int32_t property2, int32_t ignored,
                                                          int32_t suppressProperty4, const float* matrix16);
RAZUZOZEDERAD_API void RaZuzozEderad_Material_SetSubstitution(void* material, const char* substituteGuid,
                                                              int32_t modulate, int32_t colour);

/* A builder for the object node objectGuid. NULL after a failure. */
RAZUZOZEDERAD_API void* RaZuzozEderad_ObjectBuilder_New(void* sync, const char* objectGuid,
                                                        const float* matrix16);
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_Delete(void* builder);
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_StartMesh(void* builder, uint32_t nbVertices,
                                                             uint32_t nbFaces, uint32_t nbUVs,
                                                             uint32_t nbNormals);
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddVertice(void* builder, float x, float y, float z);
/* Indices are relative to the current mesh; backMaterialId 0xFFFFFFFF for none. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddFace(void* builder, uint32_t v0, uint32_t v1, uint32_t v2,
                                                           uint32_t materialId, uint32_t backMaterialId);
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddUVFace(void* builder, float u0, float v0, float u1,
                                                             float v1, float u2, float v2);
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddNormal(void* builder, float x, float y, float z);
/* Builds the object and attaches it to its node: 0 success, 1 failure. */
RAZUZOZEDERAD_API int RaZuzozEderad_ObjectBuilder_Finish(void* builder, int32_t twoSided);

/* Fills target, a std::string of this library, with the UTF-8 form of text. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetString(void* target, const RaZuzozEderad_U16* text);

#ifdef __cplusplus
}
#endif

#endif /* RAZUZOZEDERAD_H */
