/*
 * RaZuzozEderad: the native half of the Rhino plug-in that synchronises a document with the
 * real-time visualisation application (the receiver, TCP port 4768).
 *
 * The life of the library, as the host drives it:
 *
 *   RaZuzozEderad_Initialize                  the add-in folder and the log folder
 *   RaZuzozEderad_CreateSynchronizer          the first one loads the vendor libraries
 *   RaZuzozEderad_SetUpCallback               the five callbacks
 *   for each synchronisation:
 *     RaZuzozEderad_InitSyncData              a fresh scene for the document
 *     nodes, view, materials, changes         before Synchronize, or from ConnectedCB/SelectCB
 *     RaZuzozEderad_Synchronize               one exchange; CreateGeometryCB asks for each
 *                                             geometry, which the host answers with a builder
 *   RaZuzozEderad_DeleteSynchronizer
 *
 * Conventions shared by every export but RaZuzozEderad_GetInfo:
 *  - No exception ever leaves an export. A failure is logged once, at level 1, as
 *    "<export> - Caught exception "<text>"" (or "<export> - Caught unknown exception"), and the
 *    export returns its failure result: NULL for a handle, 0 from Initialize and IsConnectionReady,
 *    RAZUZOZEDERAD_RESULT_FAILURE from Synchronize and ObjectBuilder_Finish, nothing for the
 *    others. What the export changed before the failure stays changed; each export below says
 *    what a failure leaves.
 *  - The failure texts: a required pointer that is NULL gives "Pointer NULL at "<file>:<line>""
 *    (the null-pointer failure); a broken rule gives "Assertion failed at "<file>:<line>"" (the
 *    assertion failure), <file> relative to the source tree; a GUID that names no node of the
 *    current scene gives "invalid map<K, T> key".
 *  - Texts are NUL-terminated. Names and paths are UTF-16 and converted to UTF-8 on entry: a text
 *    that "may be NULL" counts as empty when it is; any other NULL text fails with
 *    "Utf16ToUtf8 - string is null". Text that is not valid UTF-16 is logged and taken as empty.
 *  - GUIDs are 8-bit texts "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hexadecimal digits of either
 *    case; characters after the 36th are not read). NULL gives the null-pointer failure, any other
 *    form the assertion failure. 00000000-0000-0000-0000-000000000000, the null GUID, stands for
 *    "none" where an export says so. The receiver host name and a group node's collapse key are
 *    8-bit UTF-8, used unchanged.
 *  - A GUID becomes the 64-bit object id that the receiver sees: the sum of its two 8-byte halves,
 *    each read little-endian. Two GUIDs may share an id; nothing detects it.
 *  - Flags are non-zero for true. Times belong to the host; the library only compares them for
 *    equality. A matrix is 16 floats, copied in the order given (elements 0, 5, 10 and 15 are the
 *    diagonal); one within 0.005 of the identity in every element gives a node no transform.
 *  - Every logged message goes to dizadi.log in the log folder, to the message callback of the
 *    synchroniser set up last (InitSyncData), and to the debugger output.
 *
 * Threads: exports are called one at a time, from the host's thread; the library takes no lock.
 * The callbacks of an exchange run on the thread that called RaZuzozEderad_Synchronize and may
 * call exports (the scene is typically built from inside them), except that ProgressCB may also
 * be called on a thread of the sync-data library's own while the scene is sent. From inside them
 * a call that would change what the running exchange relies on raises the assertion failure and
 * changes nothing: SetUpCallback, InitSyncData, Synchronize and DeleteSynchronizer of the running
 * synchroniser; and, while it connects or sends the scene (ProgressCB at those moments),
 * IsConnectionReady and every call that builds its scene (the node, view, material and
 * ObjectBuilder_New and _Finish calls). Each exchange
 * adds one connect worker of its own, joined before Synchronize returns.
 *
 * Ownership of handles (all opaque to the host, and checked only against NULL):
 *  - synchroniser: the host's, from CreateSynchronizer until DeleteSynchronizer.
 *  - node and material handles: the synchroniser's; valid until the scene they belong to is
 *    released (the next InitSyncData, the end of Synchronize, DeleteSynchronizer). No export
 *    frees them.
 *  - builder: the host's, from ObjectBuilder_New until ObjectBuilder_Delete; the object it
 *    finishes belongs to its node.
 */
#ifndef RAZUZOZEDERAD_H
#define RAZUZOZEDERAD_H

#include <stddef.h>
#include <stdint.h>

/* A UTF-16 code unit: wchar_t on Windows, a 16-bit type elsewhere. */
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

/* The longest node name the receiver gets, in bytes of UTF-8 (names travel so). A longer name
 * given to CreateHierarchyNode or SetDataNode is cut at the end of the last whole character that
 * fits, with one log line for the node; the node and the rest of the scene go out as usual. */
#define RAZUZOZEDERAD_MAX_NAME_BYTES 65535

/* ---- Named values ----
 * Each number with a meaning of its own that crosses the boundary has a name: an object-like macro
 * RAZUZOZEDERAD_<GROUP>_<NAME> that stands for an integer constant of the type the export or the
 * callback takes. Macros rather than an enum, so that a value may be unsigned 32-bit (as
 * RAZUZOZEDERAD_NO_BACK_MATERIAL is) and the header adds no type and no symbol. The numbers are
 * the contract: a host may pass and compare them as numbers, and they never change. */

/* Results of RaZuzozEderad_Synchronize; RaZuzozEderad_ObjectBuilder_Finish gives only SUCCESS and
 * FAILURE. Synchronize returns any other value unchanged from ConnectedCB, SelectCB or
 * CreateGeometryCB, whose non-zero answer stops the exchange (an answer may also be one of these).
 * CANCELLED to BUSY are also what the sender's errors become (docs/protocol.md, "Sender errors and
 * result codes"). */
#define RAZUZOZEDERAD_RESULT_SUCCESS 0
/* A NULL handle, no InitSyncData since the last Synchronize, a required callback missing, an
 * exchange that could not be ended, or any other caught failure. */
#define RAZUZOZEDERAD_RESULT_FAILURE 1
#define RAZUZOZEDERAD_RESULT_CANCELLED 2      /* ProgressCB answered non-zero */
#define RAZUZOZEDERAD_RESULT_TIMED_OUT 3      /* the connection or a reply timed out */
#define RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR 4 /* the receiver's answer broke the protocol */
#define RAZUZOZEDERAD_RESULT_REFUSED 5        /* the receiver refused the exchange */
/* The host name did not resolve, nothing listened, or the connection broke. */
#define RAZUZOZEDERAD_RESULT_UNREACHABLE 6
#define RAZUZOZEDERAD_RESULT_BUSY 7 /* the receiver was busy with another exchange of the document */

/* The sync mode of an exchange, as ConnectedCB and SelectCB receive it; log lines name it by the
 * part after RAZUZOZEDERAD_. */
#define RAZUZOZEDERAD_SYNCMODE_NEW_DOCUMENT 1 /* the receiver holds nothing of the document */
#define RAZUZOZEDERAD_SYNCMODE_FULL_UPDATE 2  /* the receiver replaces what it holds */
#define RAZUZOZEDERAD_SYNCMODE_UPDATE 3       /* the receiver merges the changes into what it holds */

/* The merge value of RaZuzozEderad_InitSyncData: how the receiver merges objects. Each _ALT value
 * merges as the one without the suffix and differs from it only as a merge value: a change from
 * one to the other, as any change of the merge value, asks for a full update. */
#define RAZUZOZEDERAD_MERGE_NONE 0
#define RAZUZOZEDERAD_MERGE_BY_KEY 1
#define RAZUZOZEDERAD_MERGE_BY_KEY_ALT 2
#define RAZUZOZEDERAD_MERGE_BY_MATERIAL 3
#define RAZUZOZEDERAD_MERGE_BY_MATERIAL_ALT 4

/* The texture type of RaZuzozEderad_Material_SetTextures: what the map's image gives the
 * material. */
#define RAZUZOZEDERAD_TEXTURE_DIFFUSE 1
#define RAZUZOZEDERAD_TEXTURE_TRANSPARENCY 2
#define RAZUZOZEDERAD_TEXTURE_BUMP 3

/* The back-face material id of RaZuzozEderad_ObjectBuilder_AddFace for a triangle without one. */
#define RAZUZOZEDERAD_NO_BACK_MATERIAL 0xFFFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks ----
 * Plain functions with the platform's standard calling convention. They are called during
 * RaZuzozEderad_Synchronize only, except the message callback, which receives every message. */

/* Receives every logged message, UTF-16, without its line end; the text lives until the call
 * returns. Called on the thread that logs: the host's, or the sync-data library's while it reports
 * progress. It runs in the middle of whatever operation logged the message, so from inside it
 * the host may call only RaZuzozEderad_GetInfo and RaZuzozEderad_SetString: every other export
 * raises the assertion failure there and changes nothing. A message logged while the callback
 * runs (such as that failure's own line) reaches the log file and the debugger output only: the
 * callback is never entered again from inside itself. */
typedef void (*RaZuzozEderad_MessageCallback)(const RaZuzozEderad_U16* text);
/* Called once per exchange, once the connection is made, with its sync mode (a
 * RAZUZOZEDERAD_SYNCMODE_ value). 0 goes on; any other value stops the exchange, and Synchronize returns
 * that value. Required. */
typedef int (*RaZuzozEderad_ConnectedCB)(int syncMode);
/* Asks for the geometry of one object node, by its GUID text: 36 characters, upper-case digits,
 * whatever case the host created the node with. The host answers by building the object with an
 * ObjectBuilder (New, StartMesh and the Add calls, Finish, Delete) before it returns. 0 goes on;
 * any other value stops the exchange, and Synchronize returns that value. Required. */
typedef int (*RaZuzozEderad_CreateGeometryCB)(const char* objectGuid);
/* Called once per exchange, after ConnectedCB, with the same sync mode; when it returns, the
 * scene's nodes, view, materials and change lists must be complete. 0 goes on; any other value
 * stops the exchange, and Synchronize returns that value. Required. */
typedef int (*RaZuzozEderad_SelectCB)(int syncMode);
/* Announces a progress step: its name, 0, its number of positions, 0. The steps, in order:
 * "HxNativeConnect" (0 positions), "HxNativeSelect" (0), "HxNativeConvert" (0),
 * "HxNativeCreateGeometry" (one position per geometry request), "HxNativeSend" (101).
 * Optional. */
typedef void (*RaZuzozEderad_ProgressStepCB)(const char* stepName, int zero1, int positions, int zero2);
/* Reports a position of the current step: 0 while connecting (at most every 100 ms), 0 to n-1
 * before each geometry request, 0 to 100 while the scene is sent. Non-zero asks to cancel:
 * Synchronize then returns RAZUZOZEDERAD_RESULT_CANCELLED at its next check. The calls while the
 * scene is sent may come from the sync-data library's own thread. Optional. */
typedef int (*RaZuzozEderad_ProgressCB)(int zero, int position);

/* ---- Start-up ---- */

/* Names the add-in folder, where the vendor libraries are (stored unchanged), and the log folder,
 * where dizadi.log is started afresh: a separator is added unless the folder is empty or ends in
 * one (on Windows only the backslash counts: "D:/logs/" gives "D:/logs/\dizadi.log"); an empty
 * folder means the current folder. Ends the previous log file first. Must come before the first
 * CreateSynchronizer, which loads the vendor libraries from the add-in folder; may be called
 * again, the last call winning (the libraries are not loaded again).
 * Both texts are required. Returns 0, also after a failure: with a NULL add-in folder nothing
 * changes; with a NULL log folder the add-in folder is replaced and the old log stays open. A log
 * file that cannot be opened is reported on the debugger output; logging goes on without it. Only
 * a regular file (or a link to one) is a log: a FIFO, a device or a folder of that name is
 * refused at once and left as it is. */
RAZUZOZEDERAD_API int RaZuzozEderad_Initialize(const RaZuzozEderad_U16* addinFolder,
                                               const RaZuzozEderad_U16* logFolder);
/* Returns 5530071. Has no other effect, needs no start-up, never fails, and may be called from
 * any thread. */
RAZUZOZEDERAD_API int RaZuzozEderad_GetInfo(void);

/* ---- The synchroniser ---- */

/* Creates a synchroniser, the host's until DeleteSynchronizer. messageCallback may be NULL: the
 * messages then reach only the log file and the debugger output. The first successful creation
 * of the process loads the vendor libraries from the add-in folder, pointing the DLL directory
 * there for the time of the load and back to what it was; a failed one is tried again by the
 * next creation. NULL after a failure: the DLL directory could not be read, set or restored, or a
 * vendor library could not be loaded (the log names it). */
RAZUZOZEDERAD_API void* RaZuzozEderad_CreateSynchronizer(RaZuzozEderad_MessageCallback messageCallback);
/* Destroys a synchroniser: its sender, its scene with every node and material handle of it, and
 * its lists. Builders made for it may still be deleted, not finished. When it was the one that
 * receives the messages, messages then reach only the log file and the debugger output.
 * sync is required (NULL: nothing changes). From inside a callback of its own running
 * Synchronize it raises the assertion failure and changes nothing. */
RAZUZOZEDERAD_API void RaZuzozEderad_DeleteSynchronizer(void* sync);
/* 1 when the synchroniser has a sender (from its first InitSyncData on) that could begin an
 * exchange now; 0 otherwise, also after a failure and for a NULL handle, which writes no log
 * line. Changes nothing. */
RAZUZOZEDERAD_API int RaZuzozEderad_IsConnectionReady(void* sync);
/* Installs the five callbacks, replacing all five earlier ones. Any may be NULL: an optional one
 * is then skipped; a required one makes the next Synchronize fail with the null-pointer failure
 * (RAZUZOZEDERAD_RESULT_FAILURE) when its moment comes. sync is required (NULL: nothing changes).
 * From inside a callback of its own running Synchronize it raises the assertion failure and
 * changes nothing: the running exchange keeps the callbacks it began with. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetUpCallback(void* sync, RaZuzozEderad_ConnectedCB connected,
                                                   RaZuzozEderad_CreateGeometryCB createGeometry,
                                                   RaZuzozEderad_SelectCB select,
                                                   RaZuzozEderad_ProgressStepCB progressStep,
                                                   RaZuzozEderad_ProgressCB progress);
/* The sync set-up, before each synchronisation. In this order: makes this synchroniser the one
 * that receives every message of the process (through its message callback); creates the sender
 * on first use; releases the previous set-up's scene (with its node and material handles) and
 * document record; makes a fresh scene named after documentPath and the document record; forgets
 * the registered nodes and the ids of AddModified and AddDeleted.
 *  - documentPath may be NULL (empty). documentGuid is required and is parsed before anything
 *    changes. documentTime, fullUV and documentScale go into the document record as given; the
 *    seventh argument is not read.
 *  - merge, a RAZUZOZEDERAD_MERGE_ value, gives the collapse mode: none, by key or by material.
 *    Any other value is logged ("RaZuzozEderad_InitSyncData - Unknown merge (%d)") and gives
 *    none. A merge value other than this synchroniser's previous one (RAZUZOZEDERAD_MERGE_NONE
 *    before its first set-up) asks the receiver for a full update, and every node's geometry is
 *    requested again.
 *  - receiverHost may be NULL or empty ("localhost"): the name or address of the receiver's
 *    machine; the port is always 4768.
 * sync is required. A failure after the old scene was released leaves no scene: node, view and
 * material calls then fail until the next set-up. From inside a callback of a running Synchronize
 * of this synchroniser it raises the assertion failure and changes nothing. */
RAZUZOZEDERAD_API void RaZuzozEderad_InitSyncData(void* sync, const RaZuzozEderad_U16* documentPath,
                                                  const char* documentGuid, uint64_t documentTime,
                                                  int32_t merge, int32_t fullUV, uint64_t ignored,
                                                  double documentScale, const char* receiverHost);
/* Runs one exchange with the receiver, on the calling thread, and returns when it is over:
 * connects (on a worker, while ProgressCB is called on this thread), calls ConnectedCB and
 * SelectCB, tells the receiver what changed and what was deleted, asks it which objects it holds
 * (not for a new document), calls CreateGeometryCB for each object node whose geometry it needs,
 * removes the object nodes that are still without geometry, sends the scene and ends the exchange.
 * Once a run has started, whatever its result, the scene of the set-up is released with its node
 * and material handles; the next Synchronize needs a new InitSyncData.
 * Result: a RAZUZOZEDERAD_RESULT_ code (their list says what each means), or the non-zero answer
 * of ConnectedCB, SelectCB or CreateGeometryCB.
 * A failed connection also reaches the message callback as "Can't connect to Kelvane
 * (XChgErr=%d, socketErrCode=%d)". A GUID query or a sending that fails is logged and does not
 * change the result. Called again from inside one of its callbacks, it fails at once with the
 * assertion failure (RAZUZOZEDERAD_RESULT_FAILURE) and the running exchange goes on. */
RAZUZOZEDERAD_API int RaZuzozEderad_Synchronize(void* sync);

/* ---- Scene nodes ----
 * Each needs a scene: between InitSyncData and the end of the next Synchronize (the null-pointer
 * failure otherwise, with nothing changed). A node is registered under its object GUID; the
 * exports that take a node by GUID find it there. A parent GUID equal to the node's own GUID (other
 * than the null GUID) raises the assertion failure and changes nothing. */

/* A group node: under parentNode, a node handle of the current scene (NULL: the scene's root),
 * which alone decides where the node goes; parentGuid only goes into the node's record.
 * objectGuid is registered even when it is registered already: the registry then finds the new
 * node, and the old one stays in the scene. name is required (at most
 * RAZUZOZEDERAD_MAX_NAME_BYTES of UTF-8 are kept); collapseKey (8-bit) may be NULL.
 * Arguments are converted in the order object GUID, parent GUID, name. Returns the node handle,
 * valid until the scene is released or the node, or a node above it, is replaced by SetInstance;
 * NULL after a failure. sync is required. */
RAZUZOZEDERAD_API void* RaZuzozEderad_CreateHierarchyNode(void* sync, void* parentNode,
                                                          const char* parentGuid,
                                                          const RaZuzozEderad_U16* name,
                                                          const char* objectGuid, uint64_t time,
                                                          const char* collapseKey);
/* The active view as a camera node at the scene's root, with the matrix as its transform (also an
 * identity one) and a fixed lens. Added only when viewTime differs from the view the receiver
 * last got from this synchroniser (0 at its creation; a view counts as got once an exchange that
 * sent it ended well) and from the camera this scene has already: otherwise nothing is added, and
 * no scene is needed. sync and matrix16 are required, checked in that order, then viewGuid, then
 * viewName (required). The camera is not registered. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetupView(void* sync, const RaZuzozEderad_U16* viewName,
                                               const char* viewGuid, const float* matrix16,
                                               uint64_t viewTime);
/* An object node, without geometry until a builder finishes it (or SetInstance replaces it); one
 * that has none when the exchange's geometry requests are over is removed from the scene.
 * objectGuid must be neither the null GUID nor registered already (the assertion failure, nothing
 * changes). It goes under the node registered as parentGuid; under the root when parentGuid is the
 * null GUID, or, logged as "CSynchronizer::CreateDataNode - Parent node not found", when it is not
 * registered (its record still names that parent). instanceGuid is the null GUID or names the
 * object it instances; runtimeFlag marks the record. GUIDs are parsed in the order instance,
 * parent, object. sync is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_CreateDataNode(void* sync, const char* objectGuid,
                                                    const char* parentGuid, const char* instanceGuid,
                                                    uint64_t time, int32_t runtimeFlag);
/* Sets the name, the collapse key and the optimisation request of a registered node. name may be
 * NULL; an empty one leaves the name; at most RAZUZOZEDERAD_MAX_NAME_BYTES of UTF-8 are kept. collapseKey may
 * be NULL: a key that is not empty, or a collapseNumber other than 0, sets both; optimise requests
 * optimisation. With none of the three, the node's record is neither read nor written; a node without a
 * record raises the assertion failure. Arguments are converted in the order object GUID, collapse key, name.
 * sync is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetDataNode(void* sync, const char* objectGuid,
                                                 const RaZuzozEderad_U16* name, int32_t optimise,
                                                 const RaZuzozEderad_U16* collapseKey,
                                                 uint64_t collapseNumber);
/* Replaces the node registered as objectGuid by an instance of the node registered as sourceGuid,
 * with the matrix as its own transform. The instance goes under the parent that the node's record
 * names (not necessarily where the node stood), takes the node's name and record, and is
 * registered in its place; the node is deleted with every node below it, whose handles become
 * invalid. Calling it again for the same GUID replaces the instance in turn. matrix16 is required
 * and checked first, then sourceGuid, then objectGuid. Nothing changes when objectGuid is the null
 * GUID, the node has no record, its record names no parent (an instance never stands at the
 * root), or that parent or the source lies inside the subtree being replaced (each the assertion
 * failure), or when the node, its parent or the source is not registered ("invalid map<K, T>
 * key"). sync is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetInstance(void* sync, const char* objectGuid, const char* sourceGuid,
                                                 const float* matrix16);

/* ---- Changes ----
 * The ids of objects new or modified, and of objects deleted, since the receiver last saw the
 * document. Each call appends the GUID's object id, in call order, repeats included; nothing is
 * checked against the scene. InitSyncData empties both lists, so they are filled after it: before
 * Synchronize, or from ConnectedCB or SelectCB. sync and guid are required; a failure leaves the
 * list as it was. */
RAZUZOZEDERAD_API void RaZuzozEderad_AddModified(void* sync, const char* guid);
RAZUZOZEDERAD_API void RaZuzozEderad_AddDeleted(void* sync, const char* guid);

/* ---- Materials ---- */

/* A material of the current scene (the null-pointer failure without one): faces name it by
 * materialId (ObjectBuilder_AddFace). name may be NULL (logged as "RaZuzozEderad_Material_New -
 * no mat name"): the material is then named with the empty text. guid is required; time goes into
 * the material's record. Returns the material handle, which the synchroniser keeps and releases
 * with the scene; NULL after a failure. sync is required. */
RAZUZOZEDERAD_API void* RaZuzozEderad_Material_New(void* sync, const RaZuzozEderad_U16* name,
                                                   uint32_t materialId, const char* guid, uint64_t time);
/* Sets the colours, each 0xAARRGGBB, and the reflection, refraction and transparency factors, as
 * given (made single precision, not scaled). The specular factor is always 1.0 and the smoothing
 * angle 30 degrees. Every call sets all of them. material is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_Material_SetValues(void* material, int32_t diffuse, int32_t ambient,
                                                        int32_t specular, double reflection,
                                                        double refraction, double transparency);
/* Adds a texture map of the image at imagePath, and turns the material's diffuse colour opaque
 * white. textureType is a RAZUZOZEDERAD_TEXTURE_ value; any other type is logged
 * ("CMaterial::SetTexture - Invalid texture type (%d) path="%s"") and nothing else happens.
 * property1 and property2 set the map's properties 1 and 2; a zero suppressProperty4 sets
 * property 4 on a map of RAZUZOZEDERAD_TEXTURE_DIFFUSE; the sixth argument is not read; matrix16
 * is the map's transform.
 * The image is copied into the receiver's texture folder (known once the exchange has begun, so
 * in practice from inside ConnectedCB or SelectCB) under its own file name, the part after the
 * path's last separator (on Windows the backslash or the slash), when the folder has no entry of
 * that name, a link included; the map then refers to the copy. Otherwise, and when the copy
 * fails (logged; no partial file stays), the map refers to imagePath. The first image of a file
 * name wins: later ones of that name are not copied. Only a regular file is copied: a FIFO, a
 * device or a folder fails to open at once ("Can't open texture file"). A folder that is not
 * absolute, has a ".." part or was cut at a NUL takes no copy (logged), nor does a file name
 * that is empty, "." or "..". Nothing in the folder is followed or replaced.
 * material, imagePath and matrix16 are required, checked in that order. */
RAZUZOZEDERAD_API void RaZuzozEderad_Material_SetTextures(void* material, const RaZuzozEderad_U16* imagePath,
                                                          int32_t textureType, int32_t property1,
                                                          int32_t property2, int32_t ignored,
                                                          int32_t suppressProperty4, const float* matrix16);
/* Names a material of the receiver's to take this one's place: writes the text
 * "{<substituteGuid in upper case>}", followed by ",modulate_color" when modulate is set and by
 * ",color=0xAARRGGBB" when colour is not 0, replacing any earlier one. material and
 * substituteGuid are required; a failure writes nothing. */
RAZUZOZEDERAD_API void RaZuzozEderad_Material_SetSubstitution(void* material, const char* substituteGuid,
                                                              int32_t modulate, int32_t colour);

/* ---- Object builder ----
 * Builds the geometry of one object node from one or more meshes, merged into one object: for
 * each mesh, StartMesh with its counts, then its vertices, triangles, UV triangles and normals in
 * any interleaving; then Finish; then Delete. Vertex indices are relative to their mesh; UV pairs
 * and normals are shared across the object (equal values, compared exactly, are stored once).
 * A builder is used by one thread at a time and touches the scene only in Finish. A failure of any
 * call but New and Finish is logged and leaves the builder as the call describes. */

/* A builder for the object node objectGuid, with matrix16 as the object's transform (copied).
 * Nothing is looked up before Finish. matrix16, sync and objectGuid are required, checked in that
 * order. Returns the builder handle, the host's until ObjectBuilder_Delete; NULL after a failure,
 * with nothing allocated. Typically called from inside CreateGeometryCB with the GUID it gave. */
RAZUZOZEDERAD_API void* RaZuzozEderad_ObjectBuilder_New(void* sync, const char* objectGuid,
                                                        const float* matrix16);
/* Frees the builder. The object it finished stays with its node. Allowed at any time, also after
 * a failed Finish or once the scene is gone. builder is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_Delete(void* builder);
/* Opens the next mesh, of nbVertices vertices. The previous mesh must have received all its
 * vertices, and the object's vertices must stay below 2^32: otherwise the assertion failure, and
 * the mesh is not opened (the next AddVertice fills the previous mesh). nbFaces is room to keep
 * for triangles, not a limit. nbUVs must be 0 or nbFaces, and nbNormals 0 or nbVertices;
 * otherwise the mismatch is logged ("CObjectBuilder::StartMesh - Inconsistent number of UVs
 * (nbUVs=%d vs nbFaces=%d)", "CObjectBuilder::StartMesh - Inconsistent number of Normals
 * (nbUVs=%d vs nbVertices=%d)"), the mesh is opened all the same, and the object gets no normals
 * at all. builder is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_StartMesh(void* builder, uint32_t nbVertices,
                                                             uint32_t nbFaces, uint32_t nbUVs,
                                                             uint32_t nbNormals);
/* The next vertex of the current mesh. One more than the mesh announced, or one before the first
 * StartMesh, raises the assertion failure and is dropped. Vertices the last mesh never got are at
 * the origin. builder is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddVertice(void* builder, float x, float y, float z);
/* One triangle: three vertex indices relative to the current mesh (to the first mesh before any
 * StartMesh), checked only in Finish; materialId as given to Material_New; backMaterialId
 * RAZUZOZEDERAD_NO_BACK_MATERIAL for none. A triangle with a back-face material keeps it; once any
 * triangle's back-face material differs from its material, every triangle without one gets its
 * own material as back-face material; any back-face material makes the object two-sided.
 * builder is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddFace(void* builder, uint32_t v0, uint32_t v1,
                                                           uint32_t v2, uint32_t materialId,
                                                           uint32_t backMaterialId);
/* The UVs of the three corners of the object's next triangle: the k-th UV triangle of the whole
 * object belongs to its k-th triangle, whatever the meshes. Unless the object has as many UV
 * triangles as triangles (or none), Finish logs "CObjectBuilder::CreateUVChannel - Inconsistent
 * number of faces sizes (nbUVFaces=%lu vs nbFaces=%lu)" and the object gets no UVs. builder is
 * required. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddUVFace(void* builder, float u0, float v0, float u1,
                                                             float v1, float u2, float v2);
/* The normal of the current mesh's next vertex, stored as given (not normalised); ignored once
 * normals are off (StartMesh). One more than the mesh's vertices raises the assertion failure; as
 * a distinct value it still counts, and Finish fails when the object then has more distinct
 * normals than vertices. A triangle gets normals only when each of its vertices has one.
 * builder is required. */
RAZUZOZEDERAD_API void RaZuzozEderad_ObjectBuilder_AddNormal(void* builder, float x, float y, float z);
/* Builds the object from every mesh and attaches it to the node registered under the builder's
 * GUID in its synchroniser's current scene, with the builder's matrix as the node's transform
 * (none for an identity matrix). twoSided makes the object two-sided. Nodes are registered only
 * until the exchange's geometry requests are over, so a builder is finished while they run (from
 * inside CreateGeometryCB), or before Synchronize. The builder is not changed; only Delete is left.
 * Returns RAZUZOZEDERAD_RESULT_SUCCESS when the object was attached; RAZUZOZEDERAD_RESULT_FAILURE
 * after a failure, which leaves the node without an object and nothing allocated: the GUID names
 * no node ("invalid map<K, T> key"), the node has an object already (a node is finished once), a
 * triangle's vertex index is not below the object's vertices, or there are more distinct normals
 * than vertices (the assertion failure). builder is required. */
RAZUZOZEDERAD_API int RaZuzozEderad_ObjectBuilder_Finish(void* builder, int32_t twoSided);

/* ---- Text ---- */

/* Fills target, a std::string object of this library's C++ runtime (no export hands one out), with
 * the UTF-8 form of text. target and text are required; text that is not valid UTF-16 is logged
 * and leaves target as it was. */
RAZUZOZEDERAD_API void RaZuzozEderad_SetString(void* target, const RaZuzozEderad_U16* text);

#ifdef __cplusplus
}
#endif

#endif /* RAZUZOZEDERAD_H */
