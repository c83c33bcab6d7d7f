// Shader handles, the user shader selection the filters save and restore, and the constant
// banks: four stores per constant kind, of which the highest active one that uses a register
// decides what the device holds there, so a filter's constants never overwrite the engine's.
#include "graphics/shader/shader_local.h"
#include <cstring>

// Turns compiled shader code into handles and decides which constant values reach the device. A
// constant write is stored in its bank, updates the owner of each register, and is gathered from
// the owning banks into a device copy that goes out as one run; changing the active banks
// recomputes the owners and sends only what changed hands. InitShaderConstantBanks has to come
// first, since it sets the register counts that range checks rely on. Handles are created at once
// or by a queued job, and each keeps its code so that the device object can be released and made
// again while the handle stays valid.
ShaderState g_shaders;

namespace {

// The object may be null while the record lives on, between a release and the matching recreation.
// The constants pointer leads into code and is good only as long as that copy is.
struct ShaderHandleRecord {
  HandleHeader header;
  int32_t vertex;
  uint8_t* code;                  // the engine's copy, kept for a device loss
  int32_t codeSize;
  IUnknown* object;
  int32_t constantCount;
  const uint8_t* constants;       // the descriptions inside the code copy
};

// ---- Sending one run of registers ----

HRESULT SendRegisters(int32_t kind, int32_t first, const uint8_t* values, int32_t count)
{
  IDirect3DDevice9* d = g_device.d3d.device;
  // Positions and counts are in registers, not bytes. Float and integer registers hold four values
  // each, Boolean registers a single BOOL.
  switch (kind) {
    case kVertexFloat: return g_deviceCalls.DeviceSetVertexShaderConstantF(d, first, (const float*)values, count);
    case kVertexInt: return g_deviceCalls.DeviceSetVertexShaderConstantI(d, first, (const int*)values, count);
    case kVertexBool: return g_deviceCalls.DeviceSetVertexShaderConstantB(d, first, (const BOOL*)values, count);
    case kPixelFloat: return g_deviceCalls.DeviceSetPixelShaderConstantF(d, first, (const float*)values, count);
    case kPixelInt: return g_deviceCalls.DeviceSetPixelShaderConstantI(d, first, (const int*)values, count);
    default: return g_deviceCalls.DeviceSetPixelShaderConstantB(d, first, (const BOOL*)values, count);
  }
}

// Copies each owned register's value from its bank into the device copy, then sends the run.
void GatherAndSend(int32_t kind, int32_t first, int32_t count, bool callDevice)
{
  ShaderConstantKind& k = g_shaders.constants.kinds[kind];
  for (int32_t r = first; r < first + count; ++r)
    if (k.owner[r] != kNoBank) memcpy(k.device + r * k.width, k.banks[k.owner[r]].values + r * k.width, k.width);
  // Registers without an owner keep their last value in the device copy and go out with the rest,
  // which lets the run be one call. With callDevice false the copy is still brought up to date,
  // ready for SendAllShaderConstants.
  if (callDevice && g_device.d3d.device) SendRegisters(kind, first, k.device + first * k.width, count);
}

// The used ranges as a register map and back: merging and cutting are then one loop each.
void RangesToMap(const ShaderConstantBank& bank, uint8_t* used)
{
  // Ranges are half-open: {4, 7} marks registers 4, 5 and 6.
  memset(used, 0, kShaderConstantRegisters);
  for (int32_t i = 0; i < bank.rangeCount; ++i) memset(used + bank.ranges[i][0], 1, bank.ranges[i][1] - bank.ranges[i][0]);
}

void MapToRanges(const uint8_t* used, ShaderConstantBank* bank)
{
  // Rebuilding from the map yields the longest possible runs, so neighbours merge: registers 0-3
  // and 4-6 come out as the single range {0, 7}. Clearing 2 from it would give {0, 2} and {3, 7}.
  bank->rangeCount = 0;
  for (int32_t r = 0; r < kShaderConstantRegisters;) {
    if (!used[r]) {
      ++r;
      continue;
    }
    int32_t end = r;
    while (end < kShaderConstantRegisters && used[end]) ++end;
    // Both bounds need 16 bits, because an end of 256 is possible and does not fit in a byte.
    bank->ranges[bank->rangeCount][0] = (uint16_t)r;
    bank->ranges[bank->rangeCount][1] = (uint16_t)end;
    ++bank->rangeCount;
    r = end;
  }
}

void MarkRange(ShaderConstantBank* bank, int32_t first, int32_t count, uint8_t used)
{
  // The memset below has no bounds check, so callers pass the range through ValidRange first.
  uint8_t map[kShaderConstantRegisters];
  RangesToMap(*bank, map);
  memset(map + first, used, count);
  MapToRanges(map, bank);
}

bool ValidRange(int32_t kind, int32_t bank, int32_t first, int32_t count)
{
  // The kind has to be checked before it indexes the table on the next line. There, 250 with a
  // count of 7 is refused in a kind of 256 registers, because it would end at 257.
  if (kind < 0 || kind >= kShaderConstantKinds || bank < 0 || bank >= kShaderConstantBanks) return false;
  return first >= 0 && count > 0 && first + count <= g_shaders.constants.kinds[kind].registers;
}

// Sends each run of registers whose owner changes to a bank, from the owning banks.
void SendChangedOwners(int32_t kind, const uint8_t* newOwner)
{
  ShaderConstantKind& k = g_shaders.constants.kinds[kind];
  uint8_t old[kShaderConstantRegisters];
  memcpy(old, k.owner, sizeof old);
  // The new owners must be in place before the loop, since GatherAndSend reads k.owner to find the
  // bank each value comes from.
  memcpy(k.owner, newOwner, sizeof k.owner);
  for (int32_t r = 0; r < k.registers;) {
    // A register that loses its last owner is not sent; the device keeps the old value until some
    // bank claims it.
    if (newOwner[r] == kNoBank || newOwner[r] == old[r]) {
      ++r;
      continue;
    }
    int32_t end = r;
    while (end < k.registers && newOwner[end] != kNoBank && newOwner[end] != old[end]) ++end;
    GatherAndSend(kind, r, end - r, true);
    r = end;
  }
}

}  // namespace

int InitShaderConstantBanks()
{
  // Both tables are indexed by the constant kind. The widths are bytes per register: 16 for four
  // floats or integers, 4 for one BOOL.
  static const int32_t kRegisters[kShaderConstantKinds] = {256, 16, 16, 224, 16, 16};
  static const int32_t kWidths[kShaderConstantKinds] = {16, 16, 4, 16, 16, 4};
  // This leaves the mask at 0 with no bank active, so writes are stored but not sent until
  // SelectShaderConstantBanks turns a bank on.
  memset(&g_shaders.constants, 0, sizeof g_shaders.constants);
  for (int32_t kind = 0; kind < kShaderConstantKinds; ++kind) {
    g_shaders.constants.kinds[kind].registers = kRegisters[kind];
    g_shaders.constants.kinds[kind].width = kWidths[kind];
    // The zeros from the memset above would name bank 0 as owner of every register, so the owners
    // need this separate fill.
    memset(g_shaders.constants.kinds[kind].owner, kNoBank, kShaderConstantRegisters);
  }
  return 0;
}

int SelectShaderConstantBanks(int32_t mask)
{
  // Nothing is recomputed for an unchanged mask; writes and clears keep the owners current in
  // between.
  if (mask == g_shaders.constants.mask) return 0;
  g_shaders.constants.mask = mask;
  // Bit n switches bank n, so a mask of 3 activates banks 0 and 1.
  for (int32_t bank = 0; bank < kShaderConstantBanks; ++bank) g_shaders.constants.active[bank] = (mask >> bank) & 1;
  for (int32_t kind = 0; kind < kShaderConstantKinds; ++kind) {
    uint8_t owner[kShaderConstantRegisters];
    memset(owner, kNoBank, sizeof owner);
    // Going from low to high lets a higher bank overwrite a lower one. If bank 0 uses registers
    // 0-9 and bank 1 uses 4-5, mask 3 gives 4-5 to bank 1; going back to mask 1 returns them to
    // bank 0 and sends only those two.
    for (int32_t bank = 0; bank < kShaderConstantBanks; ++bank) {
      if (!g_shaders.constants.active[bank]) continue;
      const ShaderConstantBank& b = g_shaders.constants.kinds[kind].banks[bank];
      // Ownership is rebuilt from the recorded ranges. A register written with recordUse 0 and not
      // recorded otherwise therefore loses its owner at the next change of mask.
      for (int32_t i = 0; i < b.rangeCount; ++i) memset(owner + b.ranges[i][0], bank, b.ranges[i][1] - b.ranges[i][0]);
    }
    SendChangedOwners(kind, owner);
  }
  return 0;
}

int WriteShaderConstants(int32_t kind, int32_t bank, int32_t first, const void* values, int32_t count,
                         int32_t recordUse)
{
  if (!ValidRange(kind, bank, first, count) || !values) return -1;
  ShaderConstantKind& k = g_shaders.constants.kinds[kind];
  ShaderConstantBank& b = k.banks[bank];
  if (recordUse) MarkRange(&b, first, count, 1);
  // Offsets are in bytes: two float registers from register 10 fill 32 bytes at offset 160.
  memcpy(b.values + first * k.width, values, (size_t)count * k.width);
  memset(b.set + first, 1, count);
  // An inactive bank only remembers the values; if their use was recorded, they go out once the
  // bank is selected.
  if (!g_shaders.constants.active[bank]) return 0;
  // A bank takes registers that are free, its own or held by a lower bank. When bank 1 owns
  // register 4, a write from bank 0 is kept in bank 0 and the device is sent bank 1's value again.
  for (int32_t r = first; r < first + count; ++r)
    if (k.owner[r] == kNoBank || k.owner[r] <= bank) k.owner[r] = (uint8_t)bank;
  GatherAndSend(kind, first, count, g_shaders.available != 0);
  return 0;
}

int ClearShaderConstants(int32_t kind, int32_t bank, int32_t first, int32_t count)
{
  if (!ValidRange(kind, bank, first, count)) return -1;
  ShaderConstantKind& k = g_shaders.constants.kinds[kind];
  // The values themselves stay in the bank; only the marks that make them count are removed.
  MarkRange(&k.banks[bank], first, count, 0);
  bool handedOver = false;
  for (int32_t r = first; r < first + count; ++r) {
    k.banks[bank].set[r] = 0;
    if (k.owner[r] != bank) continue;
    // Only an active bank may own a register: an inactive one's value is not what is drawn with.
    k.owner[r] = kNoBank;
    // Searching downwards finds the highest remaining active bank that has set the register, which
    // keeps the same priority as SelectShaderConstantBanks.
    for (int32_t lower = bank - 1; lower >= 0; --lower) {
      if (!g_shaders.constants.active[lower] || !k.banks[lower].set[r]) continue;
      k.owner[r] = (uint8_t)lower;
      handedOver = true;
      break;
    }
  }
  // If no lower bank took over, there is no new value to send, and the device registers stay as
  // they were.
  if (handedOver) GatherAndSend(kind, first, count, g_shaders.available != 0);
  return 0;
}

// Register 0 of each float kind holds the constants the built-in shaders lean on.
void WriteBasicShaderConstants()
{
  static const float kVertexZero[4] = {0, 1, 0, 0}, kPixelZero[4] = {0, 0.5f, 1, 2};
  WriteShaderConstants(kVertexFloat, 0, 0, kVertexZero, 1, 1);
  WriteShaderConstants(kPixelFloat, 0, 0, kPixelZero, 1, 1);
}

void SendAllShaderConstants()
{
  // The device copies go out whole, without looking at owners or banks. They also hold what was
  // written while there was no device, and zeros for registers not yet written.
  if (!g_device.d3d.device) return;
  for (int32_t kind = 0; kind < kShaderConstantKinds; ++kind)
    SendRegisters(kind, 0, g_shaders.constants.kinds[kind].device, g_shaders.constants.kinds[kind].registers);
}

int ShadersInUse() { return g_shaders.available && !g_device.cache.shadersSuppressed ? 1 : 0; }

int SetProgrammableShaderSuppressed(int32_t flag)
{
  // Waiting vertices are flushed before the switch changes, so they are still drawn under the
  // setting they were queued with.
  FlushVertexBatch();
  g_device.cache.shadersSuppressed = flag ? 1 : 0;
  g_device.cache.blendChanged = 1;
  return 0;
}

int GetShaderModelLevel()
{
  // With a device present, available decides; without one, the question goes to the default
  // adapter's capabilities instead.
  if (g_device.d3d.device && !g_shaders.available) return 0;
  D3DCAPS9 caps = g_device.profile.caps;
  if (!g_device.d3d.device && g_device.d3d.d3d) g_deviceCalls.Direct3DGetDeviceCaps(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL, &caps);
  // Direct3D puts a shader-type mark in the high word and the version in the low one, so 3.0 reads
  // as 0x300. Level 300 needs both kinds at 3.0: vertex 3.0 with pixel 2.0 gives 200.
  uint32_t vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
  if (vs < 0x200 && ps < 0x200) return 0;
  return vs >= 0x300 && ps >= 0x300 ? 300 : 200;
}

// ---- Shader handles ----

namespace {

// The constant table sits in the first comment block: "CTAB", then a header whose fourth word
// counts the descriptions and whose fifth gives their offset from the table start. Every
// offset is checked against the comment's own length.
void ReadConstantTable(ShaderHandleRecord* s)
{
  // Cleared first, so that every early return below leaves a shader that simply has no constants
  // listed.
  s->constantCount = 0;
  s->constants = nullptr;
  // The first four bytes are the version token; the next token is a comment when its low word is
  // 0xFFFE, stored low byte first. The size test covers all the bytes read up to the tag.
  if (s->codeSize < 12 || s->code[4] != 0xFE || s->code[5] != 0xFF) return;
  // The token's high word counts 4-byte units, so a value of 32 means 128 bytes of comment.
  uint32_t commentBytes = (uint32_t)(s->code[6] | s->code[7] << 8) * 4;
  if ((uint64_t)8 + commentBytes > (uint64_t)s->codeSize || commentBytes < 4 + 28) return;
  const uint8_t* table = s->code + 12;
  uint32_t tableBytes = commentBytes - 4;
  if (memcmp(s->code + 8, "CTAB", 4) != 0) return;
  uint32_t count, offset;
  // memcpy is used because nothing guarantees that the table is aligned for 32-bit reads.
  memcpy(&count, table + 12, 4);
  memcpy(&offset, table + 16, 4);
  // Each description takes 20 bytes. The offset is tested first so the subtraction cannot wrap,
  // and dividing avoids overflow in count times 20: with 124 table bytes and an offset of 28, 96
  // remain and at most 4 descriptions pass.
  if (offset > tableBytes || count > (tableBytes - offset) / 20) return;
  s->constantCount = (int32_t)count;
  s->constants = table + offset;
}

int ReleaseShaderObjectAsync(ShaderHandleRecord* s, WorkerToken token)
{
  if (s->object) ReleaseComObjectAsync(s->object, token);
  // The null pointer makes a second release harmless and tells RecreateVisitor that the object has
  // to be made again.
  s->object = nullptr;
  return 0;
}

int ReleaseShaderObject(ShaderHandleRecord* s) { return ReleaseShaderObjectAsync(s, nullptr); }

int MakeDeviceObject(ShaderHandleRecord* s, const void* code, WorkerToken token)
{
  HRESULT hr = s->vertex ? CreateVertexShaderAsync((const DWORD*)code, (IDirect3DVertexShader9**)&s->object, token)
                         : CreatePixelShaderAsync((const DWORD*)code, (IDirect3DPixelShader9**)&s->object, token);
  // Success needs both a good result code and an object; otherwise the pointer is reset so that no
  // half-made shader is kept.
  if (SUCCEEDED(hr) && s->object) return 0;
  s->object = nullptr;
  return WriteLog(s->vertex ? "頂点シェーダーの作成に失敗しました\n" : "ピクセルシェーダーの作成に失敗しました\n");
}

// From a loading job (token set) the handle is loading and the device calls go to the main thread.
int CreateShaderObject(HandleId handle, int32_t vertex, const void* code, int32_t size, WorkerToken token)
{
  auto* s = LookupHandle<ShaderHandleRecord>(handle, kHandleTypeShader);
  // A loading handle belongs to its job, so a call without a token is turned away from it.
  if (!s || (!token && IsHandleLoading(handle) != 0)) return -1;
  s->vertex = vertex ? 1 : 0;
  if (MakeDeviceObject(s, code, token) < 0) return -1;
  s->code = (uint8_t*)MemAlloc(size, __FILE__, __LINE__);
  if (!s->code) {
    // The device object already exists at this point, so a failed allocation has to release it
    // before reporting the error.
    ReleaseShaderObjectAsync(s, token);
    return WriteLog("メモリの確保に失敗しました\n");
  }
  memcpy(s->code, code, size);
  s->codeSize = size;
  // Reads the record's own copy, because the description pointer has to outlive the caller's
  // buffer.
  ReadConstantTable(s);
  return 0;
}

int OnShaderDelete(void* record)
{
  auto* s = (ShaderHandleRecord*)record;
  // A deleted shader must not stay selected, so both user slots are checked before its resources
  // go.
  if (g_shaders.userVertex == s->header.handle) g_shaders.userVertex = 0;
  if (g_shaders.userPixel == s->header.handle) g_shaders.userPixel = 0;
  MemFree(s->code);
  s->code = nullptr;
  return ReleaseShaderObject(s);
}

int ReleaseVisitor(void* record, void*) { return ReleaseShaderObject((ShaderHandleRecord*)record); }

int RecreateVisitor(void* record, void*)
{
  auto* s = (ShaderHandleRecord*)record;
  // Records that still have their object, or never received code, are passed over. A failure is
  // logged but does not change the result, and the object stays null.
  if (!s->object && s->code) MakeDeviceObject(s, s->code, nullptr);
  return 0;
}

bool GraphicsReadyForShaders() { return g_device.d3d.device && g_shaders.available && g_device.screen.started; }

// A valid, loaded shader handle of the wanted kind, or null.
ShaderHandleRecord* ShaderOfKind(HandleId handle, int32_t vertex)
{
  auto* s = LookupHandle<ShaderHandleRecord>(handle, kHandleTypeShader);
  if (!s || IsHandleLoading(handle) != 0 || s->vertex != vertex) return nullptr;
  return s;
}

int SelectUserShader(HandleId handle, int32_t vertex, HandleId* slot)
{
  // Zero or a negative handle clears the selection, while a handle that is invalid, still loading
  // or of the other kind leaves the earlier choice in place.
  if (handle <= 0) {
    *slot = 0;
    return 0;
  }
  if (!ShaderOfKind(handle, vertex)) return -1;
  *slot = handle;
  return 0;
}

}  // namespace

int RegisterShaderHandleType()
{
  return RegisterHandleType(kHandleTypeShader, sizeof(ShaderHandleRecord), 4096, nullptr, OnShaderDelete, "シェーダー");
}

// Release and recreation work as a pair around a lost device: the first drops only the device
// objects, the second builds them from the stored code, and the handle numbers do not change.
int ReleaseShaderHandleObjects() { return ForEachHandle(kHandleTypeShader, ReleaseVisitor, nullptr) < 0 ? -1 : 0; }
int RecreateShaderHandleObjects() { return ForEachHandle(kHandleTypeShader, RecreateVisitor, nullptr) < 0 ? -1 : 0; }

namespace {

void FreeCallerCode(const void* code, int32_t freeCode)
{
  if (freeCode) MemFree(const_cast<void*>(code));
}

// The job of an asynchronous creation: handle, vertex flag, code pointer, size, free flag.
void RunShaderJob(AsyncJob* job)
{
  // The reads must follow the order in which WriteShaderJob wrote the parameters, as the block
  // carries no labels.
  int32_t offset = 0;
  HandleId handle = ReadJobParamInt(job->params, &offset);
  int32_t vertex = ReadJobParamInt(job->params, &offset);
  const void* code = nullptr;
  // Only the address of the code is stored in the job, so the buffer has to stay valid until the
  // job has run.
  memcpy(&code, ReadJobParamStruct(job->params, &offset), sizeof code);
  int32_t size = ReadJobParamInt(job->params, &offset);
  int32_t freeCode = ReadJobParamInt(job->params, &offset);
  // Passing the job as the token is what lets CreateShaderObject work on a handle that is still
  // loading.
  int result = CreateShaderObject(handle, vertex, code, size, job);
  FreeCallerCode(code, freeCode);
  EndHandleAsyncLoad(handle);
  // The caller already holds this handle, so a failed load is shown by the handle ceasing to be
  // valid. Deletion waits until the loading state has ended.
  if (result < 0) DeleteHandle(handle);
}

int32_t WriteShaderJob(uint8_t* block, HandleId handle, int32_t vertex, const void* code, int32_t size, int32_t freeCode)
{
  // Used twice by QueueShaderJob: with a null block it only measures the bytes needed, then it
  // fills a block of that size. Both passes run the same code, so size and contents cannot drift
  // apart.
  int32_t offset = 0;
  WriteJobParamInt(block, &offset, handle);
  WriteJobParamInt(block, &offset, vertex);
  WriteJobParamStruct(block, &offset, &code, sizeof code);
  WriteJobParamInt(block, &offset, size);
  WriteJobParamInt(block, &offset, freeCode);
  return offset;
}

HandleId QueueShaderJob(HandleId handle, int32_t vertex, const void* code, int32_t size, int32_t freeCode)
{
  AsyncJob* job = AllocAsyncJob(WriteShaderJob(nullptr, handle, vertex, code, size, freeCode));
  if (!job) return -1;
  WriteShaderJob(job->params, handle, vertex, code, size, freeCode);
  job->function = RunShaderJob;
  return QueueHandleLoadJob(job, handle) == 0 ? handle : -1;
}

}  // namespace

int32_t CreateShaderFromCode(int32_t vertex, const void* code, int32_t size, int32_t freeCode, int32_t async,
                             int32_t syncOnly)
{
  // With freeCode set, this function takes over the buffer whatever happens, so even a refusal
  // frees it. The least size of 4 bytes is one token.
  if (!GraphicsReadyForShaders() || !code || size < 4) return FreeCallerCode(code, freeCode), -1;
  HandleId handle = CreateHandle(kHandleTypeShader, -1);
  if (handle == -1) return FreeCallerCode(code, freeCode), -1;
  if (async && !syncOnly) {
    // Once queued, the buffer is the job's to free, which is why this path returns without
    // touching it. A failed queue falls through to the clean-up below.
    if (QueueShaderJob(handle, vertex, code, size, freeCode) != -1) return handle;
  } else if (CreateShaderObject(handle, vertex, code, size, nullptr) == 0) {
    FreeCallerCode(code, freeCode);
    return handle;
  }
  FreeCallerCode(code, freeCode);
  DeleteHandle(handle);
  return -1;
}

int32_t CreatePixelShaderFromCode(const void* code, int32_t size)
{
  // freeCode is 0, so the caller keeps the buffer; with asynchronous loading on, it must stay
  // unchanged until the handle has finished loading.
  return CreateShaderFromCode(0, code, size, 0, IsAsyncLoadEnabled(), 0);
}

int32_t LoadFilterShader(const char* fileName, int32_t vertex)
{
  const uint8_t* code = nullptr;
  int32_t size = 0;
  if (!g_shaders.filter || !fileName || FindMemoryArchiveFile(g_shaders.filter, fileName, &code, &size) < 0) return -1;
  // The code lies in the archive's memory and must not be freed here. Synchronous creation means
  // the filter can use the shader as soon as this returns.
  return CreateShaderFromCode(vertex, code, size, 0, 0, 1);
}

namespace {

// Makes the handle's object the device's shader of its kind, when not bound already.
template <typename T>
int BindShaderHandle(int32_t handle, int32_t vertex, T** bound, HRESULT (*set)(IDirect3DDevice9*, T*))
{
  ShaderHandleRecord* s = ShaderOfKind(handle, vertex);
  if (!s || !g_device.d3d.device) return -1;
  auto* shader = (T*)s->object;
  if (*bound != shader) {
    // Vertices batched so far were meant for the shader bound now, so they go out before it is
    // replaced.
    FlushVertexBatch();
    set(g_device.d3d.device, shader);
    *bound = shader;
  }
  // Set even when the shader was bound already, so a successful call always marks the cache as
  // changed.
  g_device.cache.changed = 1;
  return 0;
}

}  // namespace

int BindVertexShaderHandle(int32_t handle)
{
  return BindShaderHandle(handle, 1, &g_device.cache.vertexShader, g_deviceCalls.DeviceSetVertexShader);
}

int BindPixelShaderHandle(int32_t handle)
{
  if (BindShaderHandle(handle, 0, &g_device.cache.pixelShader, g_deviceCalls.DeviceSetPixelShader) < 0) return -1;
  // Reached only after a successful bind; a refused handle leaves the flag as it was.
  g_device.cache.pixelShaderByBlend = 0;
  return 0;
}

int32_t GetShaderConstantCount(int32_t handle)
{
  auto* s = LookupHandle<ShaderHandleRecord>(handle, kHandleTypeShader);
  // A shader without a readable constant table gives 0, an invalid handle -1.
  return s ? s->constantCount : -1;
}

int SetShaderStageTexture(int32_t stage, int32_t graphic)
{
  if (stage < 0 || stage > 15) return -1;
  // An empty stage is stored as 0, but -1 is the argument that clears it. An invalid or loading
  // graphic is refused and the stage keeps its earlier texture.
  if (graphic == -1) {
    g_shaders.stageTextures[stage] = 0;
    return 0;
  }
  if (!GetTypedHandleRecord(graphic, kHandleTypeGraphic) || IsHandleLoading(graphic) != 0) return -1;
  g_shaders.stageTextures[stage] = graphic;
  return 0;
}

int SelectUserVertexShader(int32_t handle) { return SelectUserShader(handle, 1, &g_shaders.userVertex); }
int SelectUserPixelShader(int32_t handle) { return SelectUserShader(handle, 0, &g_shaders.userPixel); }
int GetUserVertexShader() { return g_shaders.userVertex; }
int GetUserPixelShader() { return g_shaders.userPixel; }

int SaveShaderSetup(ShaderSetup* setup, int32_t count)
{
  if (!setup) return -1;
  if (count < 0) count = 0;
  // A setup carries at most eight textures, although sixteen stages can be set; stages from the
  // eighth index on are left out of the save.
  if (count > 8) count = 8;
  setup->vertexShader = g_shaders.userVertex;
  setup->pixelShader = g_shaders.userPixel;
  setup->textureCount = count;
  for (int32_t i = 0; i < count; ++i) setup->textures[i] = g_shaders.stageTextures[i];
  // Turns on banks 0 and 1 together, so constants written to bank 1 lie over the engine's in bank
  // 0 without destroying them.
  SelectShaderConstantBanks(3);
  return 0;
}

int RestoreShaderSetup(const ShaderSetup* setup)
{
  if (!setup) return -1;
  // The count is clamped again here, because the setup comes from the caller and indexes a fixed
  // array.
  int32_t count = setup->textureCount < 0 ? 0 : setup->textureCount > 8 ? 8 : setup->textureCount;
  // A saved 0 means an empty stage and is turned into -1, the value SetShaderStageTexture takes as
  // a request to clear.
  for (int32_t i = 0; i < count; ++i) SetShaderStageTexture(i, setup->textures[i] ? setup->textures[i] : -1);
  SelectUserVertexShader(setup->vertexShader);
  SelectUserPixelShader(setup->pixelShader);
  return 0;
}
