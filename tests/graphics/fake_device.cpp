/*
 * Stands in for Direct3D and DirectDraw by filling the engine's call table with functions that log
 * their arguments, hand out placeholder pointers and return a result chosen by the settings.
 * Engine calls go through g_deviceCalls into these functions, which share one g_fake: settings
 * steer them, while the call log, draws, held states and object counts collect what happened.
 * Tests read that back through Count, CountState and Last. InstallFakeDevice must run before the
 * engine starts, because it clears g_fake and swaps the table. The suite's teardown shuts the
 * engine down first, then compares created with released, and only then restores the platform
 * table.
 */
#include "tests/graphics/fake_device.h"
#include "tests/support/engine_test.h"
#include <cstring>

// Lives outside the anonymous namespace because the header declares it extern for the tests. The
// fake functions have no other place for their state, so one fake device exists at a time.
FakeDevice g_fake;

namespace {

// Scratch memory for texture and surface locks, and for buffers not found in g_fake.buffers. Those
// locks share it, so a later write replaces an earlier one; nothing here belongs to one object.
uint32_t g_lockBuffer[64 * 64];

// Handed-out objects are addresses in this block, never dereferenced by the engine.
uint8_t g_objects[4096];
// Keeps counting across InstallFakeDevice calls, since it is not part of g_fake.
int g_nextObject;

// Makes a distinct non-null pointer and counts it as created, so each result needs a matching
// FakeRelease or FakeFree for the teardown totals to agree. Slots are 4 bytes apart and the index
// wraps at 1024, which keeps addresses inside the 4096 bytes; the 1025th object gets the first
// one's address again.
template <typename T>
T* NewObject()
{
  ++g_fake.created;
  return reinterpret_cast<T*>(&g_objects[(g_nextObject++ % 1024) * 4]);
}

// Appends in call order, which is what lets Last search for the newest match. Arguments left out
// are logged as 0, so CountState with state 0 also matches calls recorded without arguments.
void Record(const char* name, DWORD a = 0, DWORD b = 0, DWORD c = 0) { g_fake.calls.push_back({name, a, b, c}); }

HMODULE FakeLoad(const char* name)
{
  // Only d3d9.dll can be refused; any other library name loads. The module handle comes from
  // NewObject and so counts as created, to be balanced by FakeFree.
  return g_fake.settings.noD3d9 && !strcmp(name, "d3d9.dll") ? nullptr : (HMODULE)NewObject<uint8_t>();
}
void FakeFree(HMODULE) { ++g_fake.released; }

HRESULT WINAPI FakeCreate9Ex(UINT, IDirect3D9Ex** object)
{
  *object = NewObject<IDirect3D9Ex>();
  return S_OK;
}
IDirect3D9* WINAPI FakeCreate9(UINT) { return NewObject<IDirect3D9>(); }

// Answers any name other than Direct3DCreate9Ex with the plain create function, so a lookup of an
// unrelated name also succeeds.
FARPROC FakeFind(HMODULE, const char* name)
{
  if (!strcmp(name, "Direct3DCreate9Ex")) {
    // Counted before the setting is checked, so a refused lookup shows up too.
    ++g_fake.ex9Lookups;
    return g_fake.settings.noEx ? nullptr : (FARPROC)(void*)FakeCreate9Ex;
  }
  return (FARPROC)(void*)FakeCreate9;
}

HRESULT FakeCreateDirectDraw(HMODULE, IDirectDraw7** object)
{
  *object = NewObject<IDirectDraw7>();
  return S_OK;
}
// Drops the bytes of a vertex or index buffer; for other objects the erase finds nothing. The
// returned count is 0 whatever was handed out, so references are tracked only by the created and
// released totals.
ULONG FakeRelease(IUnknown* object)
{
  ++g_fake.released;
  g_fake.buffers.erase(object);
  return 0;
}
HRESULT FakeDdInitialize(IDirectDraw7*) { return S_OK; }
HRESULT FakeDdCooperative(IDirectDraw7*, HWND window, DWORD flags)
{
  // Logs whether a window was given as a, and the flags as b.
  g_fake.calls.push_back({"DdSetCooperativeLevel", (DWORD)(window != nullptr), flags});
  return S_OK;
}
HRESULT FakeWaitBlank(IDirectDraw7*, DWORD)
{
  // Raised before the jitter test, so the first wait after an install is odd and sleeps 2 ms, the
  // second 16 ms. A blankWaitMs sleep is added on top: with 5, the pair takes at least 7 and 21
  // ms.
  ++g_fake.blanks;
  if (g_fake.settings.jitter) Sleep(g_fake.blanks % 2 ? 2 : 16);
  if (g_fake.settings.blankWaitMs) Sleep(g_fake.settings.blankWaitMs);
  return S_OK;
}

HRESULT FakeIdentifier(IDirect3D9*, UINT, DWORD, D3DADAPTER_IDENTIFIER9* id)
{
  *id = D3DADAPTER_IDENTIFIER9();
  strcpy(id->Driver, "fake.dll");
  strcpy(id->Description, "Fake adapter");
  return S_OK;
}
HRESULT FakeCheckFormat(IDirect3D9*, UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT format)
{
  // The format tested is the one being asked about, the last argument, not the adapter's display
  // format. FakeModeCount uses the same set, so a missing format also reports no display modes.
  return g_fake.settings.missing.count(format) ? D3DERR_NOTAVAILABLE : S_OK;
}
HRESULT FakeDepthMatch(IDirect3D9*, UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) { return S_OK; }

// Shared by FakeCaps and FakeDeviceCaps, so the adapter and the created device report the same
// abilities for the same settings.
void FillCaps(D3DCAPS9* caps)
{
  *caps = D3DCAPS9();
  DWORD shader = g_fake.settings.noShaders ? 0 : 0xFFFE0300;
  caps->VertexShaderVersion = shader;
  caps->PixelShaderVersion = shader;
  caps->PrimitiveMiscCaps = D3DPMISCCAPS_TSSARGTEMP | (g_fake.settings.noReverseSubtract ? 0 : D3DPMISCCAPS_BLENDOP);
  caps->TextureCaps = g_fake.settings.pow2Only ? D3DPTEXTURECAPS_POW2 : 0;
  caps->MaxTextureWidth = caps->MaxTextureHeight = 4096;
  caps->NumSimultaneousRTs = 4;
  caps->MaxPrimitiveCount = 65535;
  caps->MaxVertexIndex = 65535;
}
HRESULT FakeCaps(IDirect3D9*, UINT, D3DDEVTYPE, D3DCAPS9* caps)
{
  FillCaps(caps);
  return S_OK;
}
UINT FakeModeCount(IDirect3D9*, UINT, D3DFORMAT format) { return g_fake.settings.missing.count(format) ? 0 : 4; }
HRESULT FakeDisplayMode(IDirect3D9*, UINT, D3DDISPLAYMODE* mode)
{
  *mode = {640, 480, 60, D3DFMT_X8R8G8B8};
  return S_OK;
}
HRESULT FakeCreateDevice(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice9** device)
{
  Record("CreateDevice", behaviour);
  // Stored before the failure check, so the parameters of refused attempts are kept as well and
  // the engine's sequence of retries can be read in order.
  g_fake.presentParams.push_back(*params);
  // Counts down one per refused call: with failPlain at 2 the first two calls fail and the third
  // succeeds. The test for > 0 stops the decrement at 0.
  if (g_fake.settings.failPlain > 0 && g_fake.settings.failPlain--) return D3DERR_NOTAVAILABLE;
  // Reached only on success; a refused creation leaves the previous device's states in place.
  g_fake.held = FakeDeviceStates();
  *device = NewObject<IDirect3DDevice9>();
  return S_OK;
}
HRESULT FakeCreateDeviceEx(IDirect3D9Ex*, UINT, D3DDEVTYPE, HWND, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                           D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device)
{
  Record("CreateDeviceEx", behaviour);
  g_fake.presentParams.push_back(*params);
  if (g_fake.settings.failEx > 0 && g_fake.settings.failEx--) return D3DERR_NOTAVAILABLE;
  g_fake.held = FakeDeviceStates();
  *device = NewObject<IDirect3DDevice9Ex>();
  return S_OK;
}

// Reports the loss for as long as the setting stays on; a test ends it by clearing
// g_fake.settings.lost.
HRESULT FakeTestCooperative(IDirect3DDevice9*) { return g_fake.settings.lost ? D3DERR_DEVICELOST : S_OK; }
HRESULT FakeLatency(IDirect3DDevice9Ex*, UINT) { return S_OK; }
HRESULT FakeSwapChain(IDirect3DDevice9*, UINT, IDirect3DSwapChain9** chain)
{
  *chain = NewObject<IDirect3DSwapChain9>();
  return S_OK;
}
HRESULT FakeBackBuffer(IDirect3DDevice9*, UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface)
{
  *surface = NewObject<IDirect3DSurface9>();
  return S_OK;
}
HRESULT FakeDeviceCaps(IDirect3DDevice9*, D3DCAPS9* caps)
{
  FillCaps(caps);
  return S_OK;
}
HRESULT FakeDialog(IDirect3DDevice9*, BOOL) { return S_OK; }
HRESULT FakeTexture(IDirect3DDevice9*, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** t, HANDLE*)
{
  // Logs the calling thread instead of the size or format, so a test can tell which thread created
  // the texture.
  Record("CreateTexture", GetCurrentThreadId());
  *t = NewObject<IDirect3DTexture9>();
  return S_OK;
}
HRESULT FakeSurface(IDirect3DSurface9** surface)
{
  *surface = NewObject<IDirect3DSurface9>();
  return S_OK;
}
HRESULT FakeRenderTarget(IDirect3DDevice9*, UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                         IDirect3DSurface9** s, HANDLE*)
{
  return FakeSurface(s);
}
HRESULT FakeDepth(IDirect3DDevice9*, UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                  IDirect3DSurface9** s, HANDLE*)
{
  Record("CreateDepthStencilSurface", width, height, format);
  return FakeSurface(s);
}
HRESULT FakeOffscreen(IDirect3DDevice9*, UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9** s, HANDLE*)
{
  return FakeSurface(s);
}
HRESULT FakeTargetData(IDirect3DDevice9*, IDirect3DSurface9*, IDirect3DSurface9*) { return S_OK; }
HRESULT FakeStretch(IDirect3DDevice9*, IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                    D3DTEXTUREFILTERTYPE)
{
  Record("StretchRect");
  return S_OK;
}
HRESULT FakeSetTarget(IDirect3DDevice9*, DWORD slot, IDirect3DSurface9* surface)
{
  Record("SetRenderTarget", slot, surface != nullptr);
  return S_OK;
}
HRESULT FakeSetDepth(IDirect3DDevice9*, IDirect3DSurface9* surface)
{
  Record("SetDepthStencilSurface", surface != nullptr);
  // Kept without counting a reference; FakeGetDepth is where one is counted.
  g_fake.depthSurface = surface;
  return S_OK;
}
// The reference handed out is counted, so an engine that keeps it must release it.
HRESULT FakeGetDepth(IDirect3DDevice9*, IDirect3DSurface9** surface)
{
  Record("GetDepthStencilSurface");
  *surface = g_fake.depthSurface;
  // With no depth surface set, nothing is handed out and nothing may be counted, or the released
  // total could never catch up.
  if (!*surface) return D3DERR_NOTFOUND;
  ++g_fake.created;
  return S_OK;
}
HRESULT FakeSetDeclaration(IDirect3DDevice9*, IDirect3DVertexDeclaration9* declaration)
{
  Record("SetVertexDeclaration", declaration != nullptr);
  // A vertex declaration takes the place of the FVF code, so draws recorded after this carry fvf 0
  // until FakeFvf sets one again.
  g_fake.fvf = 0;
  return S_OK;
}
HRESULT FakeBegin(IDirect3DDevice9*)
{
  Record("BeginScene");
  return S_OK;
}
HRESULT FakeEnd(IDirect3DDevice9*)
{
  Record("EndScene");
  return S_OK;
}
HRESULT FakeClear(IDirect3DDevice9*, DWORD, const D3DRECT*, DWORD flags, D3DCOLOR color, float, DWORD)
{
  Record("Clear", flags, color);
  return S_OK;
}
HRESULT FakePresent(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*) { return S_OK; }
HRESULT FakeTransform(IDirect3DDevice9*, D3DTRANSFORMSTATETYPE state, const D3DMATRIX*)
{
  Record("SetTransform", state);
  return S_OK;
}
HRESULT FakeViewport(IDirect3DDevice9*, const D3DVIEWPORT9* v)
{
  Record("SetViewport", v->Width, v->Height);
  return S_OK;
}
HRESULT FakeMaterial(IDirect3DDevice9*, const D3DMATERIAL9* m)
{
  Record("SetMaterial");
  g_fake.held.material = *m;
  return S_OK;
}
HRESULT FakeGetMaterial(IDirect3DDevice9*, D3DMATERIAL9* m)
{
  *m = g_fake.held.material;
  return S_OK;
}
HRESULT FakeLight(IDirect3DDevice9*, DWORD index, const D3DLIGHT9* light)
{
  float x = light->Direction.x;
  DWORD bits;
  // Copies the float's bits, as the log holds only DWORDs and a numeric conversion would lose
  // fractions and signs. A direction x of 1.0f is logged as 0x3F800000.
  memcpy(&bits, &x, 4);
  Record("SetLight", index, bits);
  g_fake.held.lights[index] = *light;
  return S_OK;
}
HRESULT FakeLightEnable(IDirect3DDevice9*, DWORD index, BOOL on)
{
  Record("LightEnable", index, on);
  g_fake.held.lightEnabled[index] = on;
  return S_OK;
}
HRESULT FakeRenderState(IDirect3DDevice9*, D3DRENDERSTATETYPE state, DWORD value)
{
  Record("SetRenderState", state, value);
  g_fake.held.renderStates[state] = value;
  return S_OK;
}
HRESULT FakeSetTexture(IDirect3DDevice9*, DWORD stage, IDirect3DBaseTexture9*)
{
  Record("SetTexture", stage);
  return S_OK;
}
HRESULT FakeStageState(IDirect3DDevice9*, DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
  // Packs stage and type into one number so CountState and Last can look up both at once: stage 1
  // with type 4 becomes 104. State types stay below 100, so two stages cannot collide.
  // FakeSamplerState packs the same way.
  Record("SetTextureStageState", stage * 100 + type, value);
  return S_OK;
}
HRESULT FakeSamplerState(IDirect3DDevice9*, DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value)
{
  Record("SetSamplerState", stage * 100 + type, value);
  return S_OK;
}
HRESULT FakeScissor(IDirect3DDevice9*, const RECT*) { return S_OK; }
HRESULT FakeDraw(IDirect3DDevice9*, D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride)
{
  Record("DrawPrimitiveUP", type, count);
  // Turns the primitive count into a vertex count: a list of 2 triangles has 6 vertices, a strip
  // or fan of 2 has 4, and 2 points have 2. With a stride of 24 the list gives 144 bytes, or 36
  // words.
  UINT vertices = type == D3DPT_TRIANGLELIST ? count * 3 : type == D3DPT_POINTLIST ? count : count + 2;
  RecordedDraw draw = {type, count, stride, g_fake.fvf, {}};
  draw.words.resize(vertices * stride / 4);
  // The caller's vertex memory is only good for the length of the call, so the draw keeps its own
  // copy.
  memcpy(draw.words.data(), data, vertices * stride);
  g_fake.draws.push_back(draw);
  return S_OK;
}
HRESULT FakeDrawIndexed(IDirect3DDevice9*, D3DPRIMITIVETYPE type, UINT, UINT vertices, UINT count, const void*,
                        D3DFORMAT, const void*, UINT)
{
  Record("DrawIndexedPrimitiveUP", type, count, vertices);
  return S_OK;
}
HRESULT FakeFvf(IDirect3DDevice9*, DWORD fvf)
{
  Record("SetFVF", fvf);
  g_fake.fvf = fvf;
  return S_OK;
}
HRESULT FakeVertexShader(IDirect3DDevice9*, IDirect3DVertexShader9* s)
{
  // The pointer serves as the state value, so Last can search for a given shader; unsetting the
  // shader with null is logged as 0.
  Record("SetVertexShader", (DWORD)(uintptr_t)s);
  return S_OK;
}
HRESULT FakePixelShader(IDirect3DDevice9*, IDirect3DPixelShader9* s)
{
  Record("SetPixelShader", (DWORD)(uintptr_t)s);
  return S_OK;
}
// Constant calls record the kind, the first register and the count; the values are kept per kind.
template <typename T, int Kind>
HRESULT FakeConstants(IDirect3DDevice9*, UINT first, const T* values, UINT count)
{
  // Indexed by Kind, which also picks the slot in held.constants. Vertex kinds are 0 to 2 and
  // pixel kinds 3 to 5, each in the order float, int, bool, and the code below relies on that.
  static const char* const kNames[6] = {"VsConstF", "VsConstI", "VsConstB", "PsConstF", "PsConstI", "PsConstB"};
  Record(kNames[Kind], first, count);
  // Kinds 2 and 5 are bools, one word per register; floats and ints take four. Setting 3 float
  // registers from register 2 needs (2 + 3) * 4 = 20 words and copies 48 bytes to word 8.
  int words = sizeof(T) == 4 && Kind % 3 == 2 ? 1 : 4;
  std::vector<float>& store = g_fake.held.constants[Kind];
  // Grows but never shrinks, so registers set earlier keep their values; a gap below the first
  // register set reads as 0.
  if (store.size() < (first + count) * words) store.resize((first + count) * words);
  // Copies raw bits into float storage. Int and bool constants must be read back by their bits,
  // not as float values.
  memcpy(&store[first * words], values, count * words * 4);
  return S_OK;
}
HRESULT FakeCreateDeclaration(IDirect3DDevice9*, const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out)
{
  // Counts the elements ahead of the end marker, whose stream is 0xFF. The array must carry that
  // marker, as nothing else stops the loop.
  int n = 0;
  while (elements[n].Stream != 0xFF) ++n;
  Record("CreateVertexDeclaration", n);
  *out = NewObject<IDirect3DVertexDeclaration9>();
  return S_OK;
}
HRESULT FakeCreateVolume(IDirect3DDevice9*, UINT width, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL pool,
                         IDirect3DVolumeTexture9** t, HANDLE*)
{
  Record("CreateVolumeTexture", width, pool);
  *t = NewObject<IDirect3DVolumeTexture9>();
  return S_OK;
}
std::vector<uint32_t> g_volume;
HRESULT FakeLockBox(IDirect3DVolumeTexture9*, UINT, D3DLOCKED_BOX* box, const D3DBOX*, DWORD)
{
  // Clears the whole volume at each lock, so a test must read what was written before the next
  // one. The size is fixed at 128 texels per edge, whatever width was created: rows are 512 bytes
  // and slices 65536.
  g_volume.assign(128 * 128 * 128, 0);
  box->pBits = g_volume.data();
  box->RowPitch = 128 * 4;
  box->SlicePitch = 128 * 128 * 4;
  return S_OK;
}
HRESULT FakeUnlockBox(IDirect3DVolumeTexture9*, UINT) { return S_OK; }
HRESULT FakeColorFill(IDirect3DDevice9*, IDirect3DSurface9*, const RECT*, D3DCOLOR) { return S_OK; }
HRESULT FakeUpdateSurface(IDirect3DDevice9*, IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*)
{
  return S_OK;
}
HRESULT FakeUpdateTexture(IDirect3DDevice9*, IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) { return S_OK; }
// Shader creation succeeds until the set number of creations has been made.
template <typename T>
HRESULT FakeCreateShader(IDirect3DDevice9*, const DWORD* code, T** s)
{
  Record("CreateShader", code ? code[0] : 0);
  // The current call is already recorded, so it counts itself: with a limit of 2, the third
  // creation fails. Vertex and pixel shaders share the count, and g_fake.Clear() starts it again.
  int made = g_fake.Count("CreateShader");
  if (g_fake.settings.shaderCreationsBeforeFailure >= 0 && made > g_fake.settings.shaderCreationsBeforeFailure)
    return E_FAIL;
  *s = NewObject<T>();
  return S_OK;
}
// Buffers hold their own bytes, so what the engine writes through a lock can be read back.
template <typename Buffer>
HRESULT NewBuffer(const char* name, UINT length, DWORD usage, DWORD format, D3DPOOL pool, Buffer** b)
{
  Record(name, length, usage, format);
  // An extra log entry rather than a failure; a test finds a buffer made in another pool by
  // counting this name.
  if (pool != D3DPOOL_DEFAULT) Record("BufferNotInDefaultPool", pool);
  // Tested before the countdown, so a zero-length request fails without using up one of the
  // allowed creations. Starting from 2, two buffers succeed and the counter then rests at 0, where
  // further ones fail; -1 is never decremented.
  if (g_fake.settings.buffersBeforeFailure == 0 || length == 0) return D3DERR_OUTOFVIDEOMEMORY;
  if (g_fake.settings.buffersBeforeFailure > 0) --g_fake.settings.buffersBeforeFailure;
  *b = NewObject<Buffer>();
  // The 0xCD fill lets a test tell bytes the engine wrote from untouched ones. Keyed by the
  // object's address, and assign replaces anything left there from an earlier object.
  g_fake.buffers[*b].assign(length, 0xCD);
  return S_OK;
}
HRESULT FakeCreateVertexBuffer(IDirect3DDevice9*, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** b, HANDLE*)
{
  return NewBuffer("CreateVertexBuffer", length, usage, fvf, pool, b);
}
HRESULT FakeCreateIndexBuffer(IDirect3DDevice9*, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** b, HANDLE*)
{
  return NewBuffer("CreateIndexBuffer", length, usage, format, pool, b);
}
HRESULT LockBuffer(const void* buffer, void** data)
{
  auto found = g_fake.buffers.find(buffer);
  *data = found == g_fake.buffers.end() ? (void*)g_lockBuffer : found->second.data();
  return S_OK;
}
// Multisampling up to 4 samples for colour formats, 2 for depth; 3 quality levels.
HRESULT FakeMultiSample(IDirect3D9*, UINT, D3DDEVTYPE, D3DFORMAT format, BOOL, D3DMULTISAMPLE_TYPE type, DWORD* levels)
{
  if (levels) *levels = 3;
  // Compares the type as a number, since its values equal the sample counts: 4 samples pass for a
  // colour format but not for D16. The levels are filled in even when the type is refused.
  return type <= (format == D3DFMT_D16 ? 2 : 4) ? S_OK : D3DERR_NOTAVAILABLE;
}
HRESULT FakeBufferUnlock(IDirect3DVertexBuffer9*) { return S_OK; }
HRESULT FakeIndexUnlock(IDirect3DIndexBuffer9*) { return S_OK; }
HRESULT FakeBufferLock(IDirect3DVertexBuffer9* buffer, UINT, UINT, void** data, DWORD)
{
  // The offset and size are not used: the pointer is the buffer's first byte whatever range was
  // asked for. FakeIndexLock does the same.
  return LockBuffer(buffer, data);
}
HRESULT FakeIndexLock(IDirect3DIndexBuffer9* buffer, UINT, UINT, void** data, DWORD)
{
  return LockBuffer(buffer, data);
}
HRESULT FakeChainPresent(IDirect3DSwapChain9*, const RECT* source, const RECT* destination, HWND, const RGNDATA*, DWORD)
{
  // Keeps only the right edges of the two rectangles; a null rectangle, meaning the whole area, is
  // logged as 0.
  Record("Present", source ? source->right : 0, destination ? destination->right : 0);
  return S_OK;
}
HRESULT FakeSurfaceLevel(IDirect3DTexture9*, UINT, IDirect3DSurface9** s) { return FakeSurface(s); }
HRESULT FakeTextureLock(IDirect3DTexture9*, UINT, D3DLOCKED_RECT* locked, const RECT*, DWORD)
{
  locked->pBits = g_lockBuffer;
  // The pitch matches g_lockBuffer's rows of 64 four-byte texels, 256 bytes each.
  locked->Pitch = 64 * 4;
  return S_OK;
}
HRESULT FakeTextureUnlock(IDirect3DTexture9*, UINT) { return S_OK; }
HRESULT FakeDesc(IDirect3DSurface9*, D3DSURFACE_DESC* desc)
{
  *desc = D3DSURFACE_DESC();
  desc->Format = D3DFMT_X8R8G8B8;
  desc->Width = 640;
  desc->Height = 480;
  return S_OK;
}
HRESULT FakeSurfaceLock(IDirect3DSurface9*, D3DLOCKED_RECT* locked, const RECT*, DWORD)
{
  locked->pBits = g_lockBuffer;
  locked->Pitch = 64 * 4;
  return S_OK;
}
HRESULT FakeSurfaceUnlock(IDirect3DSurface9*) { return S_OK; }

// Filled by position, so the order must follow the members of DeviceCallTable. Functions with the
// same signature, such as FakeBegin and FakeEnd, could be swapped without a compile error. The
// number in each FakeConstants entry must suit its slot, as it decides the logged name and the
// store.
const DeviceCallTable kFakeCalls = {
  FakeLoad, FakeFree, FakeFind, FakeCreateDirectDraw, FakeRelease, FakeDdInitialize, FakeDdCooperative,
  FakeWaitBlank, FakeIdentifier, FakeCheckFormat, FakeDepthMatch, FakeCaps, FakeModeCount, FakeDisplayMode,
  FakeCreateDevice, FakeCreateDeviceEx, FakeTestCooperative, FakeLatency, FakeSwapChain, FakeBackBuffer,
  FakeDeviceCaps, FakeDialog, FakeTexture, FakeRenderTarget, FakeDepth, FakeOffscreen, FakeTargetData, FakeStretch,
  FakeSetTarget, FakeSetDepth, FakeBegin, FakeEnd, FakeClear, FakePresent, FakeTransform, FakeViewport, FakeMaterial,
  FakeGetMaterial, FakeLight, FakeLightEnable, FakeRenderState, FakeSetTexture, FakeStageState, FakeSamplerState,
  FakeScissor, FakeDraw, FakeFvf, FakeVertexShader, FakePixelShader, FakeColorFill, FakeUpdateSurface,
  FakeUpdateTexture, FakeCreateShader<IDirect3DVertexShader9>, FakeCreateShader<IDirect3DPixelShader9>, FakeCreateVertexBuffer, FakeCreateIndexBuffer,
  FakeMultiSample, FakeConstants<float, 0>, FakeConstants<float, 3>, FakeChainPresent,
  FakeSurfaceLevel, FakeTextureLock, FakeTextureUnlock, FakeDesc, FakeSurfaceLock, FakeSurfaceUnlock,
  FakeBufferLock, FakeBufferUnlock, FakeIndexLock, FakeIndexUnlock, FakeDrawIndexed,
  FakeConstants<int, 1>, FakeConstants<BOOL, 2>, FakeConstants<int, 4>, FakeConstants<BOOL, 5>, FakeCreateDeclaration,
  FakeCreateVolume, FakeLockBox, FakeUnlockBox, FakeGetDepth, FakeSetDeclaration,
};

}  // namespace

int FakeDevice::Count(const std::string& name) const
{
  int n = 0;
  for (const RecordedCall& call : calls) n += call.name == name;
  return n;
}

// Compares only the first logged argument, so for stage and sampler states pass stage * 100 +
// type.
int FakeDevice::CountState(const std::string& name, DWORD state) const
{
  int n = 0;
  for (const RecordedCall& call : calls) n += call.name == name && call.a == state;
  return n;
}

// Searches from the newest call back and returns null if none matches. The pointer goes into the
// calls vector, so copy what is needed before the engine makes another call or Clear runs.
const RecordedCall* FakeDevice::Last(const std::string& name, DWORD state) const
{
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->name == name && it->a == state) return &*it;
  return nullptr;
}

void InstallFakeDevice(const FakeDeviceSettings& settings)
{
  // Wipes the log, counts and held states of any earlier run. The settings go in afterwards, since
  // this assignment would overwrite them.
  g_fake = FakeDevice();
  g_fake.settings = settings;
  g_deviceCalls = kFakeCalls;
}

void RestorePlatformDevice() { g_deviceCalls = kPlatformDeviceCalls; }

D3DMATERIAL9 TestMaterial()
{
  D3DMATERIAL9 m = {};
  m.Diffuse = {0.9f, 0.8f, 0.7f, 0.6f};
  m.Ambient = {0.5f, 0.5f, 0.5f, 0.5f};
  m.Specular = {0.25f, 0.5f, 0.75f, 1.0f};
  m.Emissive = {0.125f, 0, 0, 0};
  m.Power = 12;
  return m;
}

void FakeDeviceSuite::SetUpTestSuite()
{
  // Has to come before the engine starts, so that even loading the libraries goes through the fake
  // and is counted.
  InstallFakeDevice();
  // A suite named Blend gets the caption BlendTest.
  std::string caption = std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "Test";
  ASSERT_EQ(StartTestEngine(caption.c_str()), 0);
}

void FakeDeviceSuite::TearDownTestSuite()
{
  ShutdownEngine();
  // Compared only after shutdown, when the engine has let go of its objects. The totals cover
  // module handles and references from FakeGetDepth too, so one missed or doubled release shows as
  // a difference.
  EXPECT_EQ(g_fake.created, g_fake.released);
  RestorePlatformDevice();
}
