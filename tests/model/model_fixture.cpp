/*
 * Builds model base and instance records by hand, filled with values a test can compute, and makes
 * small image files in memory for their textures. A base comes first: its arrays are carved from
 * one zeroed block, then each list gets its positions, mesh records and indices by number. An
 * instance is linked to a base and sizes its own arrays from that base's counts. Many small extra
 * blocks are hung on both records so that deleting them has something of each sort to free.
 * FixtureDiffuse and FixturePositionX are used both for filling and for checking, which keeps the
 * two in step.
 */
#include "tests/model/model_fixture.h"
#include <cstring>

namespace {

// Carves the record's fixed arrays out of its one owned data block, as a loader lays them out.
struct Carver {
  // The next free byte. No end is kept, so whoever allocates the block must make it large enough
  // for every Take.
  uint8_t* at;
  template <typename T>
  T* Take(int count)
  {
    T* out = reinterpret_cast<T*>(at);
    // Rounds each array up to 16 bytes to keep the next one aligned: 20 bytes use up 32. A count
    // of 0 moves nothing.
    at += (sizeof(T) * count + 15) & ~size_t(15);
    return out;
  }
};

// Allocates a zeroed array that the block owns. A count of 0 still gets room for one element, so
// data isn't left as an empty allocation.
template <typename T>
T* OwnedArray(OwnedBlock* block, int count)
{
  block->data = MEM_ALLOC_ZEROED(sizeof(T) * (count ? count : 1) + 16);
  block->owned = 1;
  return static_cast<T*>(block->data);
}

void* CopyFile(const std::string& file)
{
  if (file.empty()) return nullptr;
  void* copy = MEM_ALLOC(file.size());
  memcpy(copy, file.data(), file.size());
  return copy;
}

int PositionStride(int kind) { return kind == kVertexRigid ? 32 : kind == kVertexFourBones ? 48 : 64; }

void FillPositions(ModelTriangleList& list, int m)
{
  int stride = PositionStride(list.kind);
  // The block keeps the raw pointer for freeing, while the records start at the next 16-byte
  // boundary; the 16 extra bytes cover the up to 15 skipped. Whoever reads the positions has to
  // round up in the same way.
  auto* raw = OwnedArray<uint8_t>(&list.positions, stride * list.vertexCount + 16);
  uint8_t* positions = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
  int position = list.kind == kVertexRigid ? 0 : list.kind == kVertexFourBones ? 16 : 48;
  for (int i = 0; i < list.vertexCount; ++i) {
    uint8_t* p = positions + i * stride;
    float xyz[3] = {FixturePositionX(m, i), float(i), 7};
    memcpy(p + position, xyz, sizeof xyz);
    if (list.kind == kVertexRigid) continue;
    // Each weight is half the one before, so a swapped slot shows, and powers of two are exact in
    // a float, so tests can compare with equality.
    float weights[8] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f, 0.00390625f};
    memcpy(p, weights, list.kind == kVertexFourBones ? 16 : 32);
    for (int b = 0; b < 4; ++b) p[44 + b] = uint8_t(1 + b);
    // With eight bones the weights fill bytes 0 to 31, bones 1 to 4 bytes 44 to 47, the position
    // 48 to 59, and the last four bones end the 64-byte record.
    if (list.kind == kVertexEightBones)
      for (int b = 0; b < 4; ++b) p[60 + b] = uint8_t(5 + b);
  }
}

// Vertex records in the mesh: normal index, diffuse, specular, (u, v) per set.
uint8_t* MeshVertices(Carver& carve, const ListSpec& s, int m, int* stride)
{
  *stride = 12 + 8 * s.coordSets;
  uint8_t* records = carve.Take<uint8_t>(*stride * s.vertexCount);
  for (int j = 0; j < s.vertexCount; ++j) {
    uint8_t* r = records + j * *stride;
    int32_t normal = j;
    uint32_t diffuse = FixtureDiffuse(m, j), specular = 0x00ABCDEFu ^ uint32_t(j);
    memcpy(r, &normal, 4);
    memcpy(r + 4, &diffuse, 4);
    memcpy(r + 8, &specular, 4);
    for (int set = 0; set < s.coordSets; ++set) {
      // Record 1 of list 2 has u = 1 + 0.25 = 1.25 and v = 2.5 in set 1.
      float uv[2] = {j + 0.25f * set, m + 0.5f};
      memcpy(r + 12 + 8 * set, uv, 8);
    }
  }
  return records;
}

void FillList(ModelTriangleList& list, const ListSpec& s, int m)
{
  list.kind = uint16_t(s.kind);
  list.vertexCount = s.vertexCount;
  // Reversed, so a fill that ignored the indirection would show.
  auto* order = OwnedArray<int32_t>(&list.vertexIndices, s.vertexCount);
  for (int i = 0; i < s.vertexCount; ++i) order[i] = s.vertexCount - 1 - i;
  FillPositions(list, m);
  for (int a = 0; a < 2; ++a) {
    list.indexCounts[a] = uint16_t(s.indexCounts[a]);
    auto* indices = OwnedArray<uint16_t>(&list.indices[a], s.indexCounts[a]);
    // The second array starts one vertex later, so the two can be told apart: 4 vertices with
    // counts 2 and 2 give 0, 1 and 1, 2. The remainder keeps indices within the list.
    for (int i = 0; i < s.indexCounts[a]; ++i) indices[i] = uint16_t((i + a) % s.vertexCount);
  }
}

// Has to cover every Take in FillBase and MeshVertices, so a new carved array needs its size added
// here. The constants leave room for rounding each array up to 16 bytes.
int32_t BaseDataSize(const BaseSpec& spec)
{
  size_t size = 16 * 8 + sizeof(ModelFrame) * spec.frameCount + sizeof(ModelMaterial) * 2 +
                sizeof(ModelOwnedRecord) * 2 + sizeof(ModelBufferPair) * 2 + 64;
  for (const ListSpec& s : spec.lists)
    size += sizeof(ModelMesh) + sizeof(ModelTriangleList) + (12 + 8 * s.coordSets) * s.vertexCount + 64;
  return int32_t(size);
}

void FillTextures(ModelTexture* textures, const std::vector<TextureSpec>& specs)
{
  for (size_t i = 0; i < specs.size(); ++i) {
    ModelTexture& t = textures[i];
    t.colorFileData = CopyFile(specs[i].color);
    t.colorFileSize = int32_t(specs[i].color.size());
    t.alphaFileData = CopyFile(specs[i].alpha);
    t.alphaFileSize = int32_t(specs[i].alpha.size());
    t.bumpMap = specs[i].bumpMap;
    t.bumpScale = specs[i].bumpScale;
    t.graphic = CreateHandle(kHandleTypeGraphic, -1);
    t.blocks[1].data = MEM_ALLOC(32), t.blocks[1].owned = 1;
  }
}

void FillBase(ModelBaseRecord* b, const BaseSpec& spec)
{
  b->referenceCount = 1;
  b->data.data = MEM_ALLOC_ZEROED(BaseDataSize(spec));
  b->data.owned = 1;
  Carver carve = {static_cast<uint8_t*>(b->data.data)};
  const int n = int(spec.lists.size());
  b->frameCount = spec.frameCount;
  b->frames = carve.Take<ModelFrame>(spec.frameCount);
  b->materialCount = 2;
  b->materials = carve.Take<ModelMaterial>(2);
  b->materials[1].tangents = 1;
  b->materials[0].buffer.data = MEM_ALLOC(8), b->materials[0].buffer.owned = 1;
  b->ownedRecordCount = 2;
  b->ownedRecords = carve.Take<ModelOwnedRecord>(2);
  b->ownedRecords[1].buffer = {MEM_ALLOC(16), 1};
  b->bufferPairCount = 2;
  b->bufferPairs = carve.Take<ModelBufferPair>(2);
  b->bufferPairs[0] = {{MEM_ALLOC(56), MEM_ALLOC(8)}, 1};
  // Only frame 0 gets meshes; further frames stay zeroed with a meshCount of 0.
  ModelFrame& frame = b->frames[0];
  frame.meshCount = n;
  frame.meshes = carve.Take<ModelMesh>(n);
  b->triangleListCount = n;
  b->triangleLists = carve.Take<ModelTriangleList>(n);
  int maxVertices = 1;
  for (int m = 0; m < n; ++m) {
    const ListSpec& s = spec.lists[m];
    ModelMesh& mesh = frame.meshes[m];
    mesh.frame = &frame;
    mesh.material = &b->materials[s.tangents ? 1 : 0];
    mesh.texCoordCount = s.coordSets;
    mesh.vertices = MeshVertices(carve, s, m, &mesh.vertexStride);
    mesh.processorTransformed = s.processor;
    frame.hasProcessorMesh |= s.processor;
    mesh.listCount = 1;
    // One list for each mesh, so a single number m names both in the fixture's formulas.
    mesh.lists = &b->triangleLists[m];
    b->triangleLists[m].mesh = &mesh;
    FillList(b->triangleLists[m], s, m);
    if (s.vertexCount > maxVertices) maxVertices = s.vertexCount;
  }
  auto* normals = OwnedArray<float>(&frame.normals, 9 * maxVertices);
  // Nine floats an entry, the whole part naming the entry and the fraction the slot: j = 12 gives
  // 12 / 9 = 1 in integers plus 3 * 0.125, so 1.375.
  for (int j = 0; j < 9 * maxVertices; ++j) normals[j] = j / 9 + (j % 9) * 0.125f;
  b->textureCount = int32_t(spec.textures.size());
  b->textures = static_cast<ModelTexture*>(MEM_ALLOC_ZEROED(sizeof(ModelTexture) * (spec.textures.size() + 1)));
  b->texturesOwned = 1;
  FillTextures(b->textures, spec.textures);
  b->rigidBodyCount = spec.rigidBodyCount;
  b->jointCount = spec.jointCount;
  auto* link = static_cast<BlockLink*>(MEM_ALLOC_ZEROED(sizeof(BlockLink)));
  link->next = static_cast<BlockLink*>(MEM_ALLOC_ZEROED(sizeof(BlockLink)));
  b->allocations = link;
  b->cache.data = MEM_ALLOC(16), b->cache.owned = 1;
}

BlockLink* MakeChain(int blocks)
{
  BlockLink* head = nullptr;
  for (int i = 0; i < blocks; ++i) {
    auto* link = static_cast<BlockLink*>(MEM_ALLOC_ZEROED(sizeof(BlockLink) + 8));
    link->next = head;
    head = link;
  }
  return head;
}

void FillInstanceTextures(ModelInstanceRecord* r, const std::vector<TextureSpec>& specs)
{
  int count = r->baseRecord->textureCount;
  r->textures = static_cast<InstanceTexture*>(MEM_ALLOC_ZEROED(sizeof(InstanceTexture) * (count + 1)));
  r->texturesOwned = 1;
  for (int i = 0; i < count; ++i) {
    InstanceTexture& t = r->textures[i];
    // Set explicitly, as zeroed memory would read as handle 0 rather than no handle. Slots without
    // a file keep it.
    t.graphic = -1;
    if (i >= int(specs.size()) || (specs[i].color.empty() && specs[i].alpha.empty())) continue;
    t.inUse = 1;
    t.colorFileData = CopyFile(specs[i].color);
    t.colorFileSize = int32_t(specs[i].color.size());
    t.alphaFileData = CopyFile(specs[i].alpha);
    t.alphaFileSize = int32_t(specs[i].alpha.size());
    t.graphic = CreateHandle(kHandleTypeGraphic, -1);
    t.blocks[0].data = MEM_ALLOC(24), t.blocks[0].owned = 1;
  }
}

}  // namespace

// List 1, vertex 2 gives 0xFF000102. A vertex number above 255 runs into the list's bits.
uint32_t FixtureDiffuse(int list, int vertex) { return 0xFF000000u | uint32_t(list) << 8 | uint32_t(vertex); }
float FixturePositionX(int list, int vertex) { return list * 100.0f + vertex; }

ModelBaseRecord* Base(HandleId base) { return LookupHandle<ModelBaseRecord>(base, kHandleTypeModelBase); }
ModelInstanceRecord* Instance(HandleId instance)
{
  return LookupHandle<ModelInstanceRecord>(instance, kHandleTypeModelInstance);
}

HandleId MakeModelBase(const BaseSpec& spec)
{
  HandleId handle = CreateHandle(kHandleTypeModelBase, -1);
  if (handle != -1) FillBase(Base(handle), spec);
  return handle;
}

HandleId MakeModelInstance(HandleId base, int attachSlots, const std::vector<TextureSpec>& textures)
{
  HandleId handle = CreateHandle(kHandleTypeModelInstance, -1);
  // Linking has to come first, because it provides the baseRecord whose counts size everything
  // below.
  if (handle == -1 || LinkInstanceToBase(handle, base) != 0) return -1;
  ModelInstanceRecord* r = Instance(handle);
  const ModelBaseRecord* b = r->baseRecord;
  r->data.data = MEM_ALLOC_ZEROED(4096 + sizeof(InstanceMeshState) * b->triangleListCount * 2 +
                                  sizeof(InstanceListBuffer) * b->triangleListCount +
                                  sizeof(RigidBodyPhysics) * b->rigidBodyCount + sizeof(JointPhysics) * b->jointCount);
  r->data.owned = 1;
  Carver carve = {static_cast<uint8_t*>(r->data.data)};
  r->frames = carve.Take<InstanceFrame>(b->frameCount);
  for (int f = 0; f < b->frameCount; ++f) {
    r->frames[f].meshStates = carve.Take<InstanceMeshState>(b->frames[f].meshCount);
    r->frames[f].buffers[0] = MEM_ALLOC(40);
    r->frames[f].buffers[1] = MEM_ALLOC(40);
    r->frames[f].blockList = MakeChain(2);
  }
  r->listBuffers = carve.Take<InstanceListBuffer>(b->triangleListCount);
  r->rigidBodies = carve.Take<RigidBodyPhysics>(b->rigidBodyCount);
  r->joints = carve.Take<JointPhysics>(b->jointCount);
  r->buffers[0] = MEM_ALLOC(16);
  r->buffers[1] = MEM_ALLOC(16);
  r->blockList = MakeChain(3);
  r->attachSlotCount = attachSlots;
  r->attachSlots = static_cast<AttachSlot*>(MEM_ALLOC_ZEROED(sizeof(AttachSlot) * (attachSlots + 1)));
  r->attachEntries =
      static_cast<AttachEntry*>(MEM_ALLOC_ZEROED(sizeof(AttachEntry) * (attachSlots * b->frameCount + 1)));
  for (int slot = 0; slot < attachSlots; ++slot) {
    r->attachSlots[slot] = {1, MEM_ALLOC(20)};
    // Entries lie slot by slot, so with 3 frames slot 1 begins at entry 3. They share the slot's
    // data pointer and own no copy.
    for (int f = 0; f < b->frameCount; ++f) r->attachEntries[slot * b->frameCount + f] = {1, r->attachSlots[slot].data};
  }
  r->attachedCount = attachSlots;
  FillInstanceTextures(r, textures);
  return handle;
}

std::string MakeTgaFile(int width, int height, uint32_t (*pixel)(int x, int y))
{
  std::string file(18, '\0');
  file[2] = 2;
  file[12] = char(width & 0xFF), file[13] = char(width >> 8);
  file[14] = char(height & 0xFF), file[15] = char(height >> 8);
  file[16] = 24;
  file[17] = 0x20;  // top-left origin
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = pixel(x, y);
      // The colour is 0xRRGGBB and the file stores blue, green, red, so the low byte goes first.
      file += char(c & 0xFF), file += char(c >> 8 & 0xFF), file += char(c >> 16 & 0xFF);
    }
  file += std::string(8, '\0') + "TRUEVISION-XFILE.";
  // Added separately because appending a string literal stops before its terminating zero.
  file += '\0';
  return file;
}

std::string MakeFlatTga(int width, int height, uint32_t color)
{
  // MakeTgaFile takes a plain function pointer, which a capturing lambda can't become, so the
  // colour travels in a static. Two calls must therefore not run at the same time.
  static uint32_t s_color;
  s_color = color;
  return MakeTgaFile(width, height, [](int, int) { return s_color; });
}
