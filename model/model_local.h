// Declarations shared inside the 3D models: the base and instance records behind handle types
// 13 and 14, what they own, and the steps of their release, texture rebuild and vertex buffers.
// A loader (none exists in this program) or a test fills these records after CreateHandle.
#pragma once
#include <d3d9.h>
#include <cstdint>
#include "core/core.h"
#include "image/image.h"

class btCollisionShape;
class btRigidBody;
class btMotionState;
class btTypedConstraint;
class btCollisionConfiguration;
class btDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
struct btOverlapFilterCallback;

// An engine allocation that the record may or may not own.
struct OwnedBlock {
  void* data;
  int32_t owned;
};

// A chain of engine allocations: the blocks follow the head, each points to the next.
struct BlockLink {
  BlockLink* next;
};

// ---- Model base (handle type 13) -----------------------------------------------------
struct VertexBufferChain;
struct ModelFrame;
struct ModelMaterial;

struct ModelTexture {
  OwnedBlock blocks[3];
  void* alphaFileData;          // engine allocations, the record's own copies
  int32_t alphaFileSize;
  void* colorFileData;
  int32_t colorFileSize;
  int32_t bumpMap;
  float bumpScale;
  HandleId graphic;
};

struct ModelMaterial {
  OwnedBlock buffer;
  int32_t tangents;             // selects the vertex layouts with tangents
};

struct ModelTriangleList;

struct ModelMesh {
  ModelFrame* frame;
  ModelMaterial* material;
  int32_t texCoordCount;        // 0..8
  int32_t vertexStride;         // of the vertex records
  const uint8_t* vertices;      // normal index, diffuse, specular, then (u, v) per set
  int32_t processorTransformed;
  int32_t listCount;
  ModelTriangleList* lists;     // inside the base's array
};

struct ModelFrame {
  int32_t meshCount;
  ModelMesh* meshes;
  OwnedBlock normals;           // 9 floats per entry: normal, tangent, binormal
  int32_t hasProcessorMesh;
};

enum ModelVertexKind { kVertexRigid = 0, kVertexFourBones = 1, kVertexEightBones = 2, kVertexKindCount = 3 };

struct ModelTriangleList {
  ModelMesh* mesh;
  uint16_t kind;                // ModelVertexKind; other values are skipped
  int32_t vertexCount;
  OwnedBlock vertexIndices;     // int32_t per vertex: its record in the mesh
  OwnedBlock positions;         // one position record per vertex, read from a 16-byte boundary
  OwnedBlock indices[2];        // 16-bit, relative to the list's first vertex
  uint16_t indexCounts[2];
  VertexBufferChain* chain;     // filled by the vertex-buffer set-up
  int32_t startVertex;
  int32_t startIndex;
};

struct ModelOwnedRecord {       // a record that owns one buffer
  OwnedBlock buffer;
};

struct ModelBufferPair {        // a record that owns two buffers behind one flag
  void* buffers[2];
  int32_t owned;
};

enum { kVertexGroupCount = kVertexKindCount * 2 * 9 };

struct VertexGroup {
  int32_t count;
  VertexBufferChain* first;
  VertexBufferChain* last;
};

struct ModelInstanceRecord;

struct ModelBaseRecord {
  HandleHeader header;
  OwnedBlock data;              // freed last
  int32_t instanceCount;
  ModelInstanceRecord* firstInstance;
  ModelInstanceRecord* lastInstance;
  int32_t referenceCount;       // the creator and each instance
  int32_t frameCount;
  ModelFrame* frames;
  int32_t textureCount;
  ModelTexture* textures;
  int32_t texturesOwned;
  int32_t materialCount;
  ModelMaterial* materials;
  int32_t ownedRecordCount;
  ModelOwnedRecord* ownedRecords;
  int32_t rigidBodyCount, jointCount;  // sizes of each instance's physics arrays
  int32_t triangleListCount;
  ModelTriangleList* triangleLists;
  int32_t bufferPairCount;
  ModelBufferPair* bufferPairs;
  OwnedBlock cache;
  int32_t cachedWords[9];
  // Vertex buffers.
  int32_t bufferCount;          // records in every chain
  int32_t buffersReady;
  int32_t setupArgument;
  VertexGroup groups[kVertexGroupCount];
  BlockLink* allocations;       // freed at release
};

// ---- Model instance (handle type 14) -------------------------------------------------
struct InstanceMeshState {
  int32_t refresh;              // the dynamic buffer must be filled again
};

struct InstanceFrame {
  void* buffers[2];
  BlockLink* blockList;
  InstanceMeshState* meshStates;  // one per mesh of the base's frame
};

struct RigidBodyPhysics {
  btCollisionShape* shape;      // owned
  btRigidBody* body;            // the world owns these two
  btMotionState* motionState;
};

struct JointPhysics {
  btTypedConstraint* constraint;  // owned by the world
};

struct InstanceListBuffer {
  InstanceMeshState* meshState;
  IDirect3DVertexBuffer9* buffer;  // dynamic, the instance's own
};

struct InstanceTexture {
  OwnedBlock blocks[2];
  void* colorFileData;
  int32_t colorFileSize;
  void* alphaFileData;
  int32_t alphaFileSize;
  int32_t bumpMap;
  float bumpScale;
  int32_t inUse;                // replaces the base's texture of the same index
  HandleId graphic;
};

struct AttachSlot {
  uint8_t inUse;
  void* data;
};

struct AttachEntry {            // one per slot and frame
  uint8_t inUse;
  void* data;
};

// Deleted in reverse order of building; the further object goes first.
struct PhysicsWorldRecord {
  btCollisionConfiguration* configuration;
  btDispatcher* dispatcher;
  btBroadphaseInterface* broadphase;
  btConstraintSolver* solver;
  btDynamicsWorld* world;
  btOverlapFilterCallback* further;
};

struct ModelInstanceRecord {
  HandleHeader header;
  OwnedBlock data;
  ModelInstanceRecord* next;    // of the same base
  ModelInstanceRecord* previous;
  HandleId base;                // one reference
  ModelBaseRecord* baseRecord;
  InstanceFrame* frames;        // the base's frame count
  RigidBodyPhysics* rigidBodies;
  JointPhysics* joints;
  InstanceListBuffer* listBuffers;  // one per triangle list of the base
  int32_t hasDynamicBuffers;
  InstanceTexture* textures;    // the base's texture count
  int32_t texturesOwned;
  void* buffers[2];
  BlockLink* blockList;
  int32_t attachSlotCount;
  int32_t attachedCount;
  AttachSlot* attachSlots;
  AttachEntry* attachEntries;   // slot-major: slot x frame count + frame
  int32_t refreshFlags[2];
  PhysicsWorldRecord physics;
};

// ---- Records and release (model_handles.cpp) ----------------------------------------
ModelBaseRecord* LookupModelBase(HandleId base);          // valid and not loading, else NULL
ModelInstanceRecord* LookupModelInstance(HandleId instance, int32_t allowLoading);
int IsModelSystemInitialized();
const int32_t kModelSineSteps = 4096;   // a power of two, so a step wraps with a mask
float ModelSine(int32_t step);          // sine of step / kModelSineSteps of a turn
// The module's one scratch buffer, at least size bytes, kept until the model system ends; NULL
// when it cannot grow (the old one stays).
void* GrowModelSharedBuffer(int32_t size);
// Puts a new instance on its base's list and takes one reference of the base; 0 or -1.
int LinkInstanceToBase(HandleId instance, HandleId base);
int ReleaseModelBaseRecord(void* record);                 // 1 keeps it while referenced
int ReleaseModelInstanceRecord(void* record);
int ClearInstanceAttachSlot(HandleId instance, int32_t slot);
int FreeInstanceFrameBlockList(HandleId instance, int32_t frame);   // -1 the instance's own
int FreeInstanceFrameBuffer(HandleId instance, int32_t frame, int32_t which);
void FreeOwnedBlock(OwnedBlock* block);
void FreeBlockChain(BlockLink** head);
// Visits every live base or instance; the visitor gets the record.
int ForEachModelBase(int (*visit)(ModelBaseRecord* base, void* context), void* context);
int ForEachModelInstance(int (*visit)(ModelInstanceRecord* instance, void* context), void* context);

// ---- Physics (model_physics.cpp) ----------------------------------------------------
int ReleaseInstancePhysics(ModelInstanceRecord* instance);
int ReleaseRigidBodyPhysics(RigidBodyPhysics* part);
int ReleaseJointPhysics(JointPhysics* part);
int DestroyPhysicsWorld(PhysicsWorldRecord* world);

// ---- Textures (model_textures.cpp) --------------------------------------------------
struct ModelTextureState {
  HandleId white, bands, greyRamp;  // the built-in textures, -1 until made
};
extern ModelTextureState g_modelTextures;
HandleId CreateGreyRampTexture(HandleId handle);
int BuildMaterialTextureImages(PixelImage* color, PixelImage* alpha, const void* colorData, int32_t colorSize,
                               const void* alphaData, int32_t alphaSize, int32_t bumpMap, float bumpScale,
                               int32_t rotate);
// The two built-in TGA files, for the tests of their pixels.
const uint8_t* BuiltInWhiteTga(int32_t* size);
const uint8_t* BuiltInBandTga(int32_t* size);

// ---- Vertex buffers (model_buffers.cpp) ---------------------------------------------
struct VertexBufferChain {
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;
  int32_t vertexCount;
  int32_t indexCount;
  uint8_t* vertexData;          // while locked
  uint16_t* indexData;
  DWORD fvf;                    // 0 with a vertex declaration
  int32_t vertexSize;
  VertexBufferChain* next;
  VertexBufferChain* previous;
};
enum { kChainIndexLimit = 0xC0000, kChainVertexLimit = 0x60000 };
int VertexGroupOf(const ModelTriangleList* list);        // -1 for a kind that is skipped
int SetupModelVertexBuffers(HandleId base, int32_t argument, void* workerToken);
int SetupInstanceVertexBuffers(HandleId instance, void* workerToken);
int ReleaseModelVertexBuffers(HandleId base);
int ReleaseInstanceVertexBuffers(HandleId instance);
