// Model base and instance handles: their registration with the engine, the delete callbacks
// that free everything a record owns, and the release steps an instance's delete uses.
#include "graphics/device/device.h"
#include "graphics/graphics_services.h"
#include "model/model.h"
#include "model/model_local.h"
#include <cmath>

namespace {

// Keeps model bases and the instances made from them alive and frees them in a fixed order. Both
// are engine handles: each instance is linked into its base's list and holds a reference to it, so
// a base is freed only after its last instance has gone. Deleting a handle leads to the release
// callbacks here, which take the record apart while the data they need still exists. The module
// state in g_models must be initialized, with a device in use, before handles can be made, and
// termination deletes instances before bases.
struct ModelSystemState {
  int32_t initialized;
  float sineTable[kModelSineSteps];    // one turn
  void* sharedBuffer;                  // scratch for the model operations, grown on demand
  int32_t sharedSize;
};
ModelSystemState g_models;

void BuildSineTable()
{
  // Entry i is the sine of i / kModelSineSteps of a turn, so the entry a quarter of the way
  // through is 1.
  for (int32_t i = 0; i < kModelSineSteps; ++i)
    g_models.sineTable[i] = (float)sin(i * (2.0 * 3.14159265358979323846 / kModelSineSteps));
}

int NoCreateStep(void*) { return 0; }

// Carries a typed visitor through ForEachHandle, which passes untyped pointers. The adapter sits
// on the caller's stack, so it is valid only during the walk.
template <typename Record>
struct VisitAdapter {
  int (*visit)(Record*, void*);
  void* context;
  static int Call(void* record, void* self)
  {
    auto* adapter = static_cast<VisitAdapter*>(self);
    return adapter->visit(static_cast<Record*>(record), adapter->context);
  }
};

void ReleaseBaseTexture(ModelTexture* texture)
{
  for (OwnedBlock& block : texture->blocks) FreeOwnedBlock(&block);
  // -1 means that the texture has no graphic.
  if (texture->graphic != -1) DeleteGraphic(texture->graphic);
  texture->graphic = -1;
  MemFree(texture->colorFileData);
  MemFree(texture->alphaFileData);
  texture->colorFileData = texture->alphaFileData = nullptr;
}

void ReleaseTriangleListArrays(ModelBaseRecord* base)
{
  for (int32_t i = 0; i < base->triangleListCount; ++i) {
    ModelTriangleList& list = base->triangleLists[i];
    for (OwnedBlock& block : list.indices) FreeOwnedBlock(&block);
    FreeOwnedBlock(&list.vertexIndices);
    FreeOwnedBlock(&list.positions);
  }
}

void ReleaseBufferPairs(ModelBaseRecord* base)
{
  for (int32_t i = 0; i < base->bufferPairCount; ++i) {
    ModelBufferPair& pair = base->bufferPairs[i];
    // A pair that is not owned keeps its pointers and is left alone.
    if (!pair.owned) continue;
    MemFree(pair.buffers[0]);
    MemFree(pair.buffers[1]);
    pair = ModelBufferPair();
  }
}

// In the record's order; the arrays themselves live in the data block, freed last.
void ReleaseBaseArrays(ModelBaseRecord* base)
{
  for (int32_t i = 0; i < base->textureCount; ++i) ReleaseBaseTexture(&base->textures[i]);
  // The array is a block of its own only when texturesOwned is set; the textures' contents are
  // released in either case.
  if (base->texturesOwned) MemFree(base->textures);
  base->textures = nullptr;
  for (int32_t i = 0; i < base->ownedRecordCount; ++i) FreeOwnedBlock(&base->ownedRecords[i].buffer);
  for (int32_t i = 0; i < base->frameCount; ++i) FreeOwnedBlock(&base->frames[i].normals);
  for (int32_t i = 0; i < base->materialCount; ++i) FreeOwnedBlock(&base->materials[i].buffer);
  ReleaseTriangleListArrays(base);
  ReleaseBufferPairs(base);
}

void ReleaseInstanceTextures(ModelInstanceRecord* instance)
{
  // The count comes from the base, so this must run while the instance is still linked and the
  // base alive.
  int32_t count = instance->baseRecord->textureCount;
  for (int32_t i = 0; instance->textures && i < count; ++i) {
    InstanceTexture& texture = instance->textures[i];
    if (!texture.inUse) continue;
    for (OwnedBlock& block : texture.blocks) FreeOwnedBlock(&block);
    MemFree(texture.colorFileData);
    MemFree(texture.alphaFileData);
    texture.colorFileData = texture.alphaFileData = nullptr;
    DeleteGraphic(texture.graphic);
    texture.graphic = -1;
    texture.inUse = 0;
  }
  if (instance->texturesOwned) MemFree(instance->textures);
  instance->textures = nullptr;
}

void FreeInstanceBuffersAndLists(ModelInstanceRecord* instance)
{
  HandleId handle = instance->header.handle;
  // Frame -1 stands for the instance's own buffers; the loop then does the same for each frame.
  FreeInstanceFrameBuffer(handle, -1, 1);
  FreeInstanceFrameBuffer(handle, -1, 0);
  for (int32_t frame = 0; frame < instance->baseRecord->frameCount; ++frame) {
    FreeInstanceFrameBuffer(handle, frame, 1);
    FreeInstanceFrameBuffer(handle, frame, 0);
  }
  FreeInstanceFrameBlockList(handle, -1);
  for (int32_t frame = 0; frame < instance->baseRecord->frameCount; ++frame) FreeInstanceFrameBlockList(handle, frame);
}

void UnlinkFromBase(ModelInstanceRecord* instance)
{
  // Only the list and instanceCount change here. The reference to the base is given back
  // separately, by DeleteHandle in ReleaseModelInstanceRecord.
  ModelBaseRecord* base = instance->baseRecord;
  if (instance->previous) instance->previous->next = instance->next;
  else base->firstInstance = instance->next;
  if (instance->next) instance->next->previous = instance->previous;
  else base->lastInstance = instance->previous;
  instance->next = instance->previous = nullptr;
  --base->instanceCount;
}

// The frame's buffer slot or the instance's own; NULL for a frame outside the base.
void** InstanceBufferSlot(ModelInstanceRecord* instance, int32_t frame, int32_t which)
{
  // A nonzero which selects element 0 and zero selects element 1, the reverse of what the number
  // suggests.
  if (frame == -1) return &instance->buffers[which ? 0 : 1];
  if (frame < 0 || frame >= instance->baseRecord->frameCount || !instance->frames) return nullptr;
  return &instance->frames[frame].buffers[which ? 0 : 1];
}

BlockLink** InstanceBlockList(ModelInstanceRecord* instance, int32_t frame)
{
  if (frame == -1) return &instance->blockList;
  if (frame < 0 || frame >= instance->baseRecord->frameCount || !instance->frames) return nullptr;
  return &instance->frames[frame].blockList;
}

// A change of screen mode takes every model with the graphics; the types stay registered.
int DeleteAllModels()
{
  // Instances go first, since the references they hold would otherwise keep their bases alive.
  DeleteAllModelInstances();
  return DeleteAllModelBases();
}

// Their buffers live in the default pool: made again once the new device has its states.
int RestoreModelVertexBuffers() { return SetupAllModelVertexBuffers(nullptr); }

}  // namespace

void FreeOwnedBlock(OwnedBlock* block)
{
  // Resetting the block clears the owned mark too, so a second call does nothing.
  if (!block->owned) return;
  MemFree(block->data);
  *block = OwnedBlock();
}

void FreeBlockChain(BlockLink** head)
{
  BlockLink* block = *head;
  *head = nullptr;  // detached first, so nothing reaches a freed block
  while (block) {
    BlockLink* next = block->next;
    MemFree(block);
    block = next;
  }
}

int IsModelSystemInitialized() { return g_models.initialized; }

ModelBaseRecord* LookupModelBase(HandleId base)
{
  auto* record = LookupHandle<ModelBaseRecord>(base, kHandleTypeModelBase);
  // A base still loading is treated like an invalid handle.
  return record && !IsHandleLoading(base) ? record : nullptr;
}

ModelInstanceRecord* LookupModelInstance(HandleId instance, int32_t allowLoading)
{
  auto* record = LookupHandle<ModelInstanceRecord>(instance, kHandleTypeModelInstance);
  return record && (allowLoading || !IsHandleLoading(instance)) ? record : nullptr;
}

int ForEachModelBase(int (*visit)(ModelBaseRecord*, void*), void* context)
{
  VisitAdapter<ModelBaseRecord> adapter = {visit, context};
  return ForEachHandle(kHandleTypeModelBase, VisitAdapter<ModelBaseRecord>::Call, &adapter);
}

int ForEachModelInstance(int (*visit)(ModelInstanceRecord*, void*), void* context)
{
  VisitAdapter<ModelInstanceRecord> adapter = {visit, context};
  return ForEachHandle(kHandleTypeModelInstance, VisitAdapter<ModelInstanceRecord>::Call, &adapter);
}

void InitializeModelSystem()
{
  // Without a device nothing is registered and initialized stays 0, so TerminateModelSystem has
  // nothing to undo.
  if (g_models.initialized || !IsDeviceInUse()) return;
  RegisterHandleType(kHandleTypeModelBase, sizeof(ModelBaseRecord), 32768, NoCreateStep, ReleaseModelBaseRecord,
                     "３Ｄモデル");
  RegisterHandleType(kHandleTypeModelInstance, sizeof(ModelInstanceRecord), 32768, NoCreateStep,
                     ReleaseModelInstanceRecord, "３Ｄモデル");
  g_modelTextures = {-1, -1, -1};
  BuildSineTable();
  g_models.initialized = 1;
  // Their textures were graphics of the old device.
  const DeviceListener models = {ReleaseAllModelVertexBuffers, RecreateModelTextures, DeleteAllModels, nullptr,
                                 RestoreModelVertexBuffers};
  SetDeviceListener(kDeviceListenerModels, &models);
}

// The mask wraps any step into the table, negative ones included: -1 reads the last entry and
// kModelSineSteps + 3 reads entry 3. This requires kModelSineSteps to be a power of two.
float ModelSine(int32_t step) { return g_models.sineTable[step & (kModelSineSteps - 1)]; }

void* GrowModelSharedBuffer(int32_t size)
{
  // The buffer never shrinks, so a smaller request gets the present one. Growing may move it,
  // which makes pointers from earlier calls invalid.
  if (size <= g_models.sharedSize) return g_models.sharedBuffer;
  void* grown = MemRealloc(g_models.sharedBuffer, size, __FILE__, __LINE__);
  // On failure the old buffer and its size stay recorded and usable.
  if (!grown) return nullptr;
  g_models.sharedBuffer = grown;
  g_models.sharedSize = size;
  return grown;
}

void TerminateModelSystem()
{
  if (!g_models.initialized) return;
  // The handles are deleted while the types are registered and initialized is still set;
  // ClearInstanceAttachSlot refuses to work once it is 0.
  DeleteHandlesOfType(kHandleTypeModelInstance, nullptr);
  DeleteHandlesOfType(kHandleTypeModelBase, nullptr);
  MemFree(g_models.sharedBuffer);
  UnregisterHandleType(kHandleTypeModelInstance);
  UnregisterHandleType(kHandleTypeModelBase);
  // Clears initialized and the freed buffer's pointer and size together, so the system can be
  // initialized again.
  g_models = ModelSystemState();
}

int DeleteAllModelInstances() { return DeleteHandlesOfType(kHandleTypeModelInstance, nullptr); }

int DeleteAllModelBases() { return DeleteHandlesOfType(kHandleTypeModelBase, nullptr); }

int LinkInstanceToBase(HandleId instance, HandleId base)
{
  ModelBaseRecord* baseRecord = LookupModelBase(base);
  ModelInstanceRecord* record = LookupModelInstance(instance, 1);
  // An instance is linked once only: a second call returns -1 and leaves its base unchanged. The
  // instance may still be loading, the base may not.
  if (!baseRecord || !record || record->baseRecord) return -1;
  record->base = base;
  record->baseRecord = baseRecord;
  record->previous = baseRecord->lastInstance;
  if (baseRecord->lastInstance) baseRecord->lastInstance->next = record;
  else baseRecord->firstInstance = record;
  baseRecord->lastInstance = record;
  ++baseRecord->instanceCount;
  // Counted apart from instanceCount, because the base can be referenced by more than its
  // instances.
  ++baseRecord->referenceCount;
  return 0;
}

int ReleaseModelBaseRecord(void* record)
{
  auto* base = static_cast<ModelBaseRecord*>(record);
  // Returning 1 keeps the record, 0 lets it go. With 3 references and 2 instances, deleting the
  // base leaves 2 and keeps it; deleting each instance then takes one more, and the last one frees
  // it.
  if (--base->referenceCount > 0) return 1;
  // Deleted once too often while instances still hold it: their references keep it alive.
  if (base->instanceCount > 0) {
    base->referenceCount = base->instanceCount;
    return 1;
  }
  // Must come before the arrays are released, as it walks the triangle lists and the linked
  // instances.
  ReleaseModelVertexBuffers(base->header.handle);
  FreeOwnedBlock(&base->cache);
  for (int32_t& word : base->cachedWords) word = 0;
  ReleaseBaseArrays(base);
  FreeBlockChain(&base->allocations);
  // Last, because the arrays walked in the steps above lie inside this block.
  FreeOwnedBlock(&base->data);
  return 0;
}

int ReleaseModelInstanceRecord(void* record)
{
  auto* instance = static_cast<ModelInstanceRecord*>(record);
  if (instance->baseRecord) {
    HandleId handle = instance->header.handle;
    // The slots are cleared one by one before their arrays are freed, because each may own data of
    // its own.
    for (int32_t slot = 0; slot < instance->attachSlotCount; ++slot) ClearInstanceAttachSlot(handle, slot);
    ReleaseInstanceVertexBuffers(handle);
    MemFree(instance->attachSlots);
    MemFree(instance->attachEntries);
    instance->attachSlots = nullptr;
    instance->attachEntries = nullptr;
    FreeInstanceBuffersAndLists(instance);
    if (instance->baseRecord->rigidBodyCount > 0) ReleaseInstancePhysics(instance);
    ReleaseInstanceTextures(instance);
    UnlinkFromBase(instance);
    instance->baseRecord = nullptr;
    // Dropping the reference can free the base at once, so it comes after every step that reads
    // the base and after the instance has left its list.
    DeleteHandle(instance->base);
  }
  // Also done for an instance that was never linked to a base.
  FreeOwnedBlock(&instance->data);
  return 0;
}

int ClearInstanceAttachSlot(HandleId handle, int32_t slot)
{
  ModelInstanceRecord* instance = LookupModelInstance(handle, 0);
  if (!g_models.initialized || !instance || !instance->baseRecord) return -1;
  if (slot < 0 || slot >= instance->attachSlotCount) return -1;
  AttachSlot& attach = instance->attachSlots[slot];
  if (attach.inUse) {
    MemFree(attach.data);
    attach = AttachSlot();
    int32_t frames = instance->baseRecord->frameCount;
    for (int32_t frame = 0; instance->attachEntries && frame < frames; ++frame)
      instance->attachEntries[slot * frames + frame] = AttachEntry();
    --instance->attachedCount;
  }
  // Done even if the slot was already empty.
  instance->refreshFlags[0] = instance->refreshFlags[1] = 0;
  return 0;
}

int FreeInstanceFrameBlockList(HandleId handle, int32_t frame)
{
  ModelInstanceRecord* instance = LookupModelInstance(handle, 0);
  if (!instance || !instance->baseRecord) return -1;
  BlockLink** list = InstanceBlockList(instance, frame);
  // A frame outside the base's range, or an instance without frame records, gives -1 and frees
  // nothing.
  if (!list) return -1;
  FreeBlockChain(list);
  return 0;
}

int FreeInstanceFrameBuffer(HandleId handle, int32_t frame, int32_t which)
{
  ModelInstanceRecord* instance = LookupModelInstance(handle, 0);
  if (!instance || !instance->baseRecord) return -1;
  void** slot = InstanceBufferSlot(instance, frame, which);
  if (!slot) return -1;
  // The slot is cleared straight afterwards, so the freed buffer cannot be reached through it.
  MemFree(*slot);
  *slot = nullptr;
  return 0;
}
