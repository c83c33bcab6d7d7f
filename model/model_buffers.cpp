// Model vertex and index buffers. Triangle lists of one vertex layout share a buffer pair
// until it is full, then go on in the next pair of the group's chain; instances whose meshes
// are transformed on the processor get a dynamic vertex buffer per list. Everything lives in
// the default pool: released before the device goes and made again when it is back.
#include <cstring>
#include "graphics/device/device.h"
#include "graphics/graphics_services.h"
#include "model/model.h"
#include "model/model_local.h"

namespace {

// Byte offsets of one vertex layout; -1 where the layout has no such field.
struct VertexLayout {
  int32_t size;  // without the texture coordinates
  // The number of weights and of index bytes per vertex; 0 keeps WriteVertex from calling
  // WriteBones, so the -1 offsets of rigid layouts are not used there.
  int32_t boneCount;
  int32_t bones, weights, tangent, binormal, normal, diffuse, specular, coords;
};

// Rows: rigid, 4 bones, 8 bones; each without and with tangents.
const VertexLayout kLayouts[kVertexKindCount][2] = {
  {{64, 0, -1, -1, -1, -1, 12, 24, 28, 32}, {56, 0, -1, -1, 12, 24, 36, 48, 52, 56}},
  {{52, 4, 12, 16, -1, -1, 32, 44, 48, 52}, {76, 4, 12, 16, 32, 44, 56, 68, 72, 76}},
  {{72, 8, 12, 20, -1, -1, 52, 64, 68, 72}, {96, 8, 12, 20, 52, 64, 76, 88, 92, 96}},
};

// Where a position record keeps its fields, per vertex kind.
struct PositionLayout {
  int32_t stride, position, weights, bonesLow, bonesHigh;
};
// In the 8-bone row the weights fill bytes 0 to 31, the first four bone indices bytes 44 to 47,
// the position starts at 48 and the other four indices at 60.
const PositionLayout kPositionLayouts[kVertexKindCount] = {
  {32, 0, -1, -1, -1},
  {48, 16, 0, 44, -1},
  {64, 48, 0, 44, 60},
};

// The mesh's vertex record: normal index, diffuse, specular, then (u, v) per set.
enum { kRecordNormal = 0, kRecordDiffuse = 4, kRecordSpecular = 8, kRecordCoords = 12 };

// These three undo the numbering of VertexGroupOf: kind times 18, plus 9 with tangents, plus the
// number of coordinate sets. Group 29 is kind 1, with tangents, 2 sets. It works only while a mesh
// has at most 8 sets, as a ninth would run into the next block of groups.
int32_t KindOf(int32_t group) { return group / 18; }
int32_t TangentOf(int32_t group) { return group / 9 % 2; }
int32_t CoordCountOf(int32_t group) { return group % 9; }
bool IsPlainRigidGroup(int32_t group) { return group < 9; }

DWORD GroupFvf(int32_t group)
{
  // Only rigid vertices without tangents are described by a fixed vertex format; the other layouts
  // get 0, which makes a buffer without one.
  if (!IsPlainRigidGroup(group)) return 0;
  int32_t sets = CoordCountOf(group);
  DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (DWORD(sets) << D3DFVF_TEXCOUNT_SHIFT);
  // Each set is declared as four floats, matching the 16 bytes per set in GroupVertexSize and
  // WriteVertex.
  for (int32_t i = 0; i < sets; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
  return fvf;
}

// For group 29 this is 76 bytes for 4 bones with tangents plus 2 * 16 for the sets, 108 in all.
int32_t GroupVertexSize(int32_t group) { return kLayouts[KindOf(group)][TangentOf(group)].size + 16 * CoordCountOf(group); }

int32_t ListIndexCount(const ModelTriangleList& list) { return list.indexCounts[0] + list.indexCounts[1]; }

VertexBufferChain* AppendChainRecord(ModelBaseRecord* base, int32_t group)
{
  // The zeroed block matters: null buffers, null data pointers and zero counts are what the later
  // steps test. If the allocation fails, the chain is left unchanged.
  auto* record = static_cast<VertexBufferChain*>(MEM_ALLOC_ZEROED(sizeof(VertexBufferChain)));
  if (!record) return nullptr;
  record->fvf = GroupFvf(group);
  record->vertexSize = GroupVertexSize(group);
  VertexGroup& g = base->groups[group];
  record->previous = g.last;
  if (g.last) g.last->next = record;
  else g.first = record;
  g.last = record;
  ++g.count;
  ++base->bufferCount;
  return record;
}

// Takes the record out of the chain and the counts only. The caller must still clear the lists
// that point to it and free it.
void UnlinkChainRecord(ModelBaseRecord* base, VertexGroup& g, VertexBufferChain* record)
{
  if (record->previous) record->previous->next = record->next;
  else g.first = record->next;
  if (record->next) record->next->previous = record->previous;
  else g.last = record->previous;
  --g.count;
  --base->bufferCount;
}

void PlaceList(ModelTriangleList& list, VertexBufferChain* record)
{
  list.chain = record;
  // The starts are taken before the totals grow. With 300 vertices and 900 indices already placed,
  // a list of 100 vertices and 120 + 30 indices starts at 300 and 900 and leaves totals of 400 and
  // 1050.
  list.startVertex = record->vertexCount;
  list.startIndex = record->indexCount;
  record->vertexCount += list.vertexCount;
  record->indexCount += ListIndexCount(list);
}

bool IsOverLimit(const VertexBufferChain* record)
{
  // Reaching a limit exactly already counts as over it.
  return record->indexCount >= kChainIndexLimit || record->vertexCount >= kChainVertexLimit;
}

// A list that fills the current record moves to a new one; a record that held nothing before
// keeps even a list over the limit, so no record is ever left empty.
int GroupList(ModelBaseRecord* base, ModelTriangleList& list)
{
  int32_t group = VertexGroupOf(&list);
  // A list of an unknown kind is no error: it keeps a null chain, and the later steps pass over
  // it.
  if (group < 0) return 0;
  VertexBufferChain* record = base->groups[group].last;
  if (!record && !(record = AppendChainRecord(base, group))) return -1;
  // Has to be read before PlaceList raises the counts.
  bool wasEmpty = record->vertexCount == 0 && record->indexCount == 0;
  PlaceList(list, record);
  if (wasEmpty || !IsOverLimit(record)) return 0;
  // Only the record's totals are taken back; the list's own chain and starts are overwritten by
  // the second PlaceList.
  record->vertexCount -= list.vertexCount;
  record->indexCount -= ListIndexCount(list);
  if (!(record = AppendChainRecord(base, group))) return -1;
  PlaceList(list, record);
  return 0;
}

void ForgetListsOf(ModelBaseRecord* base, const VertexBufferChain* record)
{
  for (int32_t i = 0; i < base->triangleListCount; ++i) {
    ModelTriangleList& list = base->triangleLists[i];
    // A null record stands for all lists, so every list is cleared.
    if (record && list.chain != record) continue;
    list.chain = nullptr;
    list.startVertex = list.startIndex = 0;
  }
}

void ReleaseChainBuffers(VertexBufferChain* record, bool unlock, WorkerToken token)
{
  if (record->vertexBuffer) {
    // A non-null data pointer marks a buffer that is still locked. Setup that breaks off passes
    // unlock as true; after a finished setup FinishChains has already unlocked the buffers and
    // cleared the pointers.
    if (unlock && record->vertexData) UnlockVertexBufferAsync(record->vertexBuffer, token);
    ReleaseComObjectAsync(record->vertexBuffer, token);
  }
  if (record->indexBuffer) {
    if (unlock && record->indexData) UnlockIndexBufferAsync(record->indexBuffer, token);
    ReleaseComObjectAsync(record->indexBuffer, token);
  }
  record->vertexBuffer = nullptr;
  record->indexBuffer = nullptr;
  record->vertexData = nullptr;
  record->indexData = nullptr;
}

// Every chain's buffers released and records freed; the lists keep no record.
void DropAllChains(ModelBaseRecord* base, bool unlock, WorkerToken token)
{
  for (VertexGroup& g : base->groups) {
    for (VertexBufferChain* record = g.first; record;) {
      VertexBufferChain* next = record->next;
      ReleaseChainBuffers(record, unlock, token);
      MemFree(record);
      record = next;
    }
    g = VertexGroup();
  }
  base->bufferCount = 0;
  ForgetListsOf(base, nullptr);
}

int CreateChainBuffers(VertexBufferChain* record, WorkerToken token)
{
  // The products are formed in 64 bits, so a size beyond what the 32-bit create call can take is
  // noticed instead of wrapping to a small buffer.
  uint64_t vertexBytes = uint64_t(record->vertexCount) * uint64_t(record->vertexSize);
  uint64_t indexBytes = uint64_t(record->indexCount) * 2u;
  if (vertexBytes > 0xFFFFFFFFu || indexBytes > 0xFFFFFFFFu) return -1;
  if (CreateVertexBufferAsync(UINT(vertexBytes), D3DUSAGE_WRITEONLY, record->fvf, D3DPOOL_DEFAULT,
                              &record->vertexBuffer, token) < 0)
    return -1;
  void* data = nullptr;
  // Both buffers stay locked on return so that FillList can write to them; FinishChains unlocks
  // them. On failure the parts already made stay in the record for DropAllChains to release.
  if (FAILED(LockVertexBufferAsync(record->vertexBuffer, 0, 0, &data, 0, token))) return -1;
  record->vertexData = static_cast<uint8_t*>(data);
  if (CreateIndexBufferAsync(UINT(indexBytes), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                             &record->indexBuffer, token) < 0)
    return -1;
  data = nullptr;
  if (FAILED(LockIndexBufferAsync(record->indexBuffer, 0, 0, &data, 0, token))) return -1;
  record->indexData = static_cast<uint16_t*>(data);
  return 0;
}

int CreateAllBuffers(ModelBaseRecord* base, WorkerToken token)
{
  const bool programmable = AreProgrammableShadersInUse() != 0;
  for (int32_t group = 0; group < kVertexGroupCount; ++group) {
    // Without programmable shaders only groups 0 to 8 get buffers. The other records keep null
    // buffers and are removed by FinishChains.
    if (!IsPlainRigidGroup(group) && !programmable) continue;
    for (VertexBufferChain* record = base->groups[group].first; record; record = record->next)
      if (CreateChainBuffers(record, token) < 0) return -1;
  }
  return 0;
}

void CopyFloats(uint8_t* vertex, int32_t offset, const float* source, int32_t count)
{
  // An offset of -1 means that the layout lacks the field, so callers need not test for it.
  if (offset >= 0) memcpy(vertex + offset, source, sizeof(float) * count);
}

// Bone indices are stored as the index times 3: the shader's bone matrices take 3 registers each.
void WriteBones(uint8_t* vertex, const VertexLayout& layout, const PositionLayout& source, const uint8_t* position)
{
  CopyFloats(vertex, layout.weights, reinterpret_cast<const float*>(position + source.weights), layout.boneCount);
  for (int32_t b = 0; b < layout.boneCount; ++b) {
    // Bones 0 to 3 come from the low group and 4 to 7 from the high one: bone 6 is byte 2 of the
    // high group. After the multiplication the result must fit a byte, so 85, giving 255, is the
    // largest index that can be stored.
    const uint8_t* bones = position + (b < 4 ? source.bonesLow : source.bonesHigh);
    vertex[layout.bones + b] = uint8_t(bones[b % 4] * 3);
  }
}

void WriteVertex(uint8_t* vertex, const ModelTriangleList& list, int32_t group, int32_t i, const uint8_t* positions)
{
  const VertexLayout& layout = kLayouts[KindOf(group)][TangentOf(group)];
  const PositionLayout& source = kPositionLayouts[list.kind];
  const ModelMesh& mesh = *list.mesh;
  // The list's i-th entry names the mesh vertex that supplies colours, coordinates and normal
  // index. The position is instead taken by i itself, as the list has its own row of positions.
  const uint8_t* record =
      mesh.vertices + ptrdiff_t(static_cast<const int32_t*>(list.vertexIndices.data)[i]) * mesh.vertexStride;
  int32_t normalIndex;
  memcpy(&normalIndex, record + kRecordNormal, sizeof normalIndex);
  // Each entry is nine floats: the normal, then the tangent, then the binormal.
  const float* normal = static_cast<const float*>(mesh.frame->normals.data) + ptrdiff_t(normalIndex) * 9;
  const uint8_t* position = positions + ptrdiff_t(i) * source.stride;
  CopyFloats(vertex, 0, reinterpret_cast<const float*>(position + source.position), 3);
  CopyFloats(vertex, layout.normal, normal, 3);
  CopyFloats(vertex, layout.tangent, normal + 3, 3);
  CopyFloats(vertex, layout.binormal, normal + 6, 3);
  memcpy(vertex + layout.diffuse, record + kRecordDiffuse, 4);
  memcpy(vertex + layout.specular, record + kRecordSpecular, 4);
  if (layout.boneCount) WriteBones(vertex, layout, source, position);
  for (int32_t set = 0; set < CoordCountOf(group); ++set) {
    // The mesh stores only u and v; the other two floats are filled with 1. Set 1 is read from
    // byte 20 of the record and written 16 bytes after the layout's first set.
    float coords[4] = {0, 0, 1, 1};
    memcpy(coords, record + kRecordCoords + set * 8, 8);
    CopyFloats(vertex, layout.coords + set * 16, coords, 4);
  }
}

void FillList(const ModelTriangleList& list)
{
  VertexBufferChain* record = list.chain;
  int32_t group = VertexGroupOf(&list);
  auto address = reinterpret_cast<uintptr_t>(list.positions.data);
  // The positions begin at the first 16-byte boundary in the block, so an address ending in 4
  // moves up by 12 bytes. Whatever fills the block has to use the same rounding.
  const auto* positions = reinterpret_cast<const uint8_t*>((address + 15) & ~uintptr_t(15));
  for (int32_t i = 0; i < list.vertexCount; ++i)
    WriteVertex(record->vertexData + ptrdiff_t(list.startVertex + i) * record->vertexSize, list, group, i, positions);
  uint16_t* indices = record->indexData + list.startIndex;
  // The two index arrays are laid end to end and copied unchanged: startVertex is not added to
  // them, so whoever draws has to apply it.
  memcpy(indices, list.indices[0].data, sizeof(uint16_t) * list.indexCounts[0]);
  memcpy(indices + list.indexCounts[0], list.indices[1].data, sizeof(uint16_t) * list.indexCounts[1]);
}

// Records with both buffers are unlocked; the others leave their chains, with their lists.
void FinishChains(ModelBaseRecord* base, WorkerToken token)
{
  for (VertexGroup& g : base->groups) {
    for (VertexBufferChain* record = g.first; record;) {
      // Read first, because the record may be freed below.
      VertexBufferChain* next = record->next;
      if (record->vertexBuffer && record->indexBuffer) {
        UnlockVertexBufferAsync(record->vertexBuffer, token);
        UnlockIndexBufferAsync(record->indexBuffer, token);
        record->vertexData = nullptr;
        record->indexData = nullptr;
      } else {
        // Reached by groups that CreateAllBuffers skipped. The lists must forget the record before
        // it is freed, or they would keep a dangling chain pointer.
        UnlinkChainRecord(base, g, record);
        ReleaseChainBuffers(record, true, token);
        ForgetListsOf(base, record);
        MemFree(record);
      }
      record = next;
    }
  }
}

// A group's last record without indices is dropped, and its lists with it.
void DropIndexlessLastRecords(ModelBaseRecord* base)
{
  for (VertexGroup& g : base->groups) {
    VertexBufferChain* record = g.last;
    // Such a record would ask for an index buffer of zero bytes. No buffers exist yet at this
    // point, so freeing the record is enough.
    if (!record || record->indexCount) continue;
    UnlinkChainRecord(base, g, record);
    ForgetListsOf(base, record);
    MemFree(record);
  }
}

int BuildBaseBuffers(ModelBaseRecord* base, WorkerToken token)
{
  // The old chains are overwritten, not freed, so they must have been dropped before;
  // SetupModelVertexBuffers sees to this by returning early while buffersReady is set.
  for (VertexGroup& g : base->groups) g = VertexGroup();
  base->bufferCount = 0;
  ForgetListsOf(base, nullptr);
  for (int32_t i = 0; i < base->triangleListCount; ++i)
    if (GroupList(base, base->triangleLists[i]) < 0) return -1;
  DropIndexlessLastRecords(base);
  // All lists are grouped before any buffer is made, because only then are the records' totals,
  // and so the buffer sizes, final.
  if (CreateAllBuffers(base, token) < 0) return -1;
  for (int32_t i = 0; i < base->triangleListCount; ++i) {
    const ModelTriangleList& list = base->triangleLists[i];
    // Lists without a record, or in a group that got no buffers, have nothing to write to.
    if (list.chain && list.chain->vertexData && list.chain->indexData) FillList(list);
  }
  FinishChains(base, token);
  return 0;
}

void SetupInstancesOf(ModelBaseRecord* base, WorkerToken token)
{
  for (ModelInstanceRecord* instance = base->firstInstance; instance; instance = instance->next)
    if (!IsHandleLoading(instance->header.handle)) SetupInstanceVertexBuffers(instance->header.handle, token);
}

void ReleaseInstancesOf(ModelBaseRecord* base)
{
  for (ModelInstanceRecord* instance = base->firstInstance; instance; instance = instance->next)
    if (!IsHandleLoading(instance->header.handle)) ReleaseInstanceVertexBuffers(instance->header.handle);
}

int CreateListBuffer(ModelInstanceRecord* instance, int32_t listIndex, InstanceMeshState* state, WorkerToken token)
{
  const ModelTriangleList& list = instance->baseRecord->triangleLists[listIndex];
  InstanceListBuffer& entry = instance->listBuffers[listIndex];
  // An existing buffer is kept, so setup can be repeated. Without a chain there is no vertex size
  // or format to take over, and the list is skipped without an error.
  if (entry.buffer || !list.chain) return 0;
  // Sized for this one list, not for the shared record: 100 vertices of 108 bytes need 10800
  // bytes.
  uint64_t bytes = uint64_t(list.vertexCount) * uint64_t(list.chain->vertexSize);
  if (bytes > 0xFFFFFFFFu) return -1;
  if (CreateVertexBufferAsync(UINT(bytes), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, list.chain->fvf, D3DPOOL_DEFAULT,
                              &entry.buffer, token) < 0)
    return -1;
  entry.meshState = state;
  instance->hasDynamicBuffers = 1;
  // The new buffer has no contents yet, so the mesh is marked for refresh.
  state->refresh = 1;
  return 0;
}

int SetupMeshBuffers(ModelInstanceRecord* instance, const ModelMesh& mesh, InstanceMeshState* state, bool rigid,
                     bool skinned, WorkerToken token)
{
  int result = 0;
  for (int32_t l = 0; l < mesh.listCount; ++l) {
    const ModelTriangleList& list = mesh.lists[l];
    // Rigid lists depend on the device's vertex shader 2.0 support, all others on programmable
    // shaders being in use.
    if (list.kind == kVertexRigid ? !rigid : !skinned) continue;
    // The position in the base's array also indexes listBuffers, so a mesh's lists must lie inside
    // that array.
    int32_t index = int32_t(&list - instance->baseRecord->triangleLists);
    // One failure does not stop the remaining lists; it only shows in the result.
    if (CreateListBuffer(instance, index, state, token) < 0) result = -1;
  }
  return result;
}

// The result is dropped and 0 returned, so a failure on one base is not reported to the walk over
// the handles.
int ReleaseBaseVisit(ModelBaseRecord* base, void*) { return ReleaseModelVertexBuffers(base->header.handle), 0; }
int ReleaseInstanceVisit(ModelInstanceRecord* instance, void*)
{
  return ReleaseInstanceVertexBuffers(instance->header.handle), 0;
}
int SetupBaseVisit(ModelBaseRecord* base, void* token)
{
  return SetupModelVertexBuffers(base->header.handle, 1, token), 0;
}

}  // namespace

int VertexGroupOf(const ModelTriangleList* list)
{
  if (list->kind >= kVertexKindCount) return -1;
  int32_t tangent = list->mesh->material && list->mesh->material->tangents ? 1 : 0;
  // Kind 1 with tangents and 2 coordinate sets gives (1 * 2 + 1) * 9 + 2 = 29.
  return (list->kind * 2 + tangent) * 9 + list->mesh->texCoordCount;
}

int SetupModelVertexBuffers(HandleId handle, int32_t argument, void* token)
{
  // A device that cannot use these buffers is not an error: 0 is returned and buffersReady stays
  // clear.
  if (!IsDeviceInUse() || !DeviceRunsVertexShaders20()) return 0;
  ModelBaseRecord* base = LookupModelBase(handle);
  if (!base) return -1;
  if (base->buffersReady) return 0;
  base->setupArgument = argument;
  if (BuildBaseBuffers(base, token) < 0) {
    // Removes whatever the broken-off build left, including buffers still locked, so that a later
    // call starts from empty chains.
    DropAllChains(base, true, token);
    return -1;
  }
  base->buffersReady = 1;
  // Comes after the build, because CreateListBuffer takes vertex size and format from each list's
  // chain.
  SetupInstancesOf(base, token);
  return 0;
}

int SetupInstanceVertexBuffers(HandleId handle, void* token)
{
  // With a worker token an instance that is still loading is accepted; without one it is refused.
  ModelInstanceRecord* instance = LookupModelInstance(handle, token != nullptr);
  if (!IsModelSystemInitialized() || !instance || !instance->baseRecord) return -1;
  const bool rigid = IsDeviceInUse() && DeviceRunsVertexShaders20();
  const bool skinned = AreProgrammableShadersInUse() != 0;
  if ((!rigid && !skinned) || !instance->listBuffers) return 0;
  const ModelBaseRecord* base = instance->baseRecord;
  int result = 0;
  for (int32_t f = 0; f < base->frameCount; ++f) {
    const ModelFrame& frame = base->frames[f];
    for (int32_t m = 0; frame.hasProcessorMesh && m < frame.meshCount; ++m) {
      if (!frame.meshes[m].processorTransformed) continue;
      if (SetupMeshBuffers(instance, frame.meshes[m], &instance->frames[f].meshStates[m], rigid, skinned, token) < 0)
        result = -1;
    }
  }
  return result;
}

int ReleaseModelVertexBuffers(HandleId handle)
{
  ModelBaseRecord* base = LookupModelBase(handle);
  if (!base) return -1;
  if (!base->buffersReady) return 0;
  DropAllChains(base, false, nullptr);
  base->buffersReady = 0;
  // The instances' buffers were sized from the chains just dropped, so they go too and are made
  // again by the next setup.
  ReleaseInstancesOf(base);
  return 0;
}

int ReleaseInstanceVertexBuffers(HandleId handle)
{
  ModelInstanceRecord* instance = LookupModelInstance(handle, 0);
  if (!instance || !instance->baseRecord) return -1;
  for (int32_t i = 0; instance->listBuffers && i < instance->baseRecord->triangleListCount; ++i) {
    InstanceListBuffer& entry = instance->listBuffers[i];
    if (entry.buffer) ReleaseComObjectAsync(entry.buffer, nullptr);
    entry.buffer = nullptr;
  }
  instance->hasDynamicBuffers = 0;
  return 0;
}

int ReleaseAllModelVertexBuffers()
{
  ForEachModelBase(ReleaseBaseVisit, nullptr);
  // The first pass skips bases whose buffers are not ready, and with them their instances; this
  // one reaches those. Instances already released have null entries, so the second visit does no
  // harm.
  ForEachModelInstance(ReleaseInstanceVisit, nullptr);
  return 0;
}

int SetupAllModelVertexBuffers(void* token)
{
  if (!IsHandleTypeRegistered(kHandleTypeModelBase)) return -1;
  // Instances need no pass of their own, as each base sets up its instances after its own buffers.
  ForEachModelBase(SetupBaseVisit, token);
  return 0;
}
