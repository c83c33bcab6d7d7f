// The device call layer: one forwarding function per platform method, gathered in the table
// that every Direct3D and DirectDraw call of the engine goes through. No logic lives here.
#include "graphics/device/device_local.h"

namespace {

// LoadFromSystemDirectory does the actual search. This wrapper only gives it a signature that fits
// a table entry. The returned handle is what FindEntry, FreeSystemLibrary and CreateDirectDraw
// take.
HMODULE LoadSystemLibrary(const char* name) { return LoadFromSystemDirectory(name); }
void FreeSystemLibrary(HMODULE module) { FreeLibrary(module); }
// The result is an untyped FARPROC, null when the module has no such export, so the caller tests
// it and casts it to the real signature before calling.
FARPROC FindEntry(HMODULE module, const char* name) { return GetProcAddress(module, name); }

// Matches the DllGetClassObject export that in-process COM servers provide. WINAPI has to stay in
// the type, because on 32-bit x86 a mismatched calling convention would unbalance the stack.
typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, REFIID, void**);

// What COM's creation does for an in-process server, with the server loaded by its full path.
HRESULT CreateDirectDraw(HMODULE ddraw, IDirectDraw7** object)
{
  *object = nullptr;
  // The library is asked directly for its class factory, so neither the registry nor
  // CoCreateInstance takes part. The lookup uses GetProcAddress itself, which means replacing the
  // FindEntry slot in the table does not affect this function.
  auto getClassObject = (GetClassObjectFunction)(void*)GetProcAddress(ddraw, "DllGetClassObject");
  IClassFactory* factory = nullptr;
  // The null test comes first, so a missing export is never called. Either failure is reported as
  // plain E_FAIL, dropping the server's own code, and *object stays null from the assignment at
  // the top.
  if (!getClassObject || FAILED(getClassObject(CLSID_DirectDraw7, IID_IClassFactory, (void**)&factory))) return E_FAIL;
  // The null first argument means no aggregation. An object made this way has not been initialised
  // yet, so DdInitialize must run on it before its other methods are used.
  HRESULT result = factory->CreateInstance(nullptr, IID_IDirectDraw7, (void**)object);
  // The factory is released whether or not CreateInstance succeeded, since the new object holds
  // its own reference. That reference does not keep the library loaded: ddraw must not be freed
  // until the object has been released.
  factory->Release();
  return result;
}
// Taking IUnknown lets one entry release every COM interface the table hands out. The pointer must
// not be null, and the return value is the remaining reference count.
ULONG ReleaseComObject(IUnknown* o) { return o->Release(); }

// The null GUID selects the active display driver.
HRESULT DdInitialize(IDirectDraw7* o) { return o->Initialize(nullptr); }
HRESULT DdSetCooperativeLevel(IDirectDraw7* o, HWND w, DWORD f) { return o->SetCooperativeLevel(w, f); }
// The event handle parameter is not supported by DirectDraw, so it is fixed to null and left out
// of the table signature.
HRESULT DdWaitForVerticalBlank(IDirectDraw7* o, DWORD f) { return o->WaitForVerticalBlank(f, nullptr); }

HRESULT D3dGetAdapterIdentifier(IDirect3D9* o, UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* i)
{
  return o->GetAdapterIdentifier(a, f, i);
}
HRESULT D3dCheckDeviceFormat(IDirect3D9* o, UINT a, D3DDEVTYPE t, D3DFORMAT af, DWORD u, D3DRESOURCETYPE r,
                             D3DFORMAT f)
{
  return o->CheckDeviceFormat(a, t, af, u, r, f);
}
// The three formats are adapter, render target and depth stencil, in that order. They share one
// type, so swapping two of them compiles without complaint and asks a different question.
HRESULT D3dCheckDepthStencilMatch(IDirect3D9* o, UINT a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT rf, D3DFORMAT df)
{
  return o->CheckDepthStencilMatch(a, t, af, rf, df);
}
HRESULT D3dGetDeviceCaps(IDirect3D9* o, UINT a, D3DDEVTYPE t, D3DCAPS9* c) { return o->GetDeviceCaps(a, t, c); }
// Returns a count, not an HRESULT, so FAILED must not be applied to it. Zero means there are no
// modes for that format.
UINT D3dGetAdapterModeCount(IDirect3D9* o, UINT a, D3DFORMAT f) { return o->GetAdapterModeCount(a, f); }
HRESULT D3dGetAdapterDisplayMode(IDirect3D9* o, UINT a, D3DDISPLAYMODE* m) { return o->GetAdapterDisplayMode(a, m); }
// The presentation parameters are in-out: the runtime can write back values such as the back
// buffer size and count, so the caller should read them again after success.
HRESULT D3dCreateDevice(IDirect3D9* o, UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p,
                        IDirect3DDevice9** d)
{
  return o->CreateDevice(a, t, w, b, p, d);
}
// Needs the Ex interface, not the plain IDirect3D9 the neighbouring calls accept. The display mode
// must be null for a windowed device.
HRESULT D3dCreateDeviceEx(IDirect3D9Ex* o, UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p,
                          D3DDISPLAYMODEEX* m, IDirect3DDevice9Ex** d)
{
  return o->CreateDeviceEx(a, t, w, b, p, m, d);
}

HRESULT DevTestCooperativeLevel(IDirect3DDevice9* d) { return d->TestCooperativeLevel(); }
HRESULT DevSetMaximumFrameLatency(IDirect3DDevice9Ex* d, UINT n) { return d->SetMaximumFrameLatency(n); }
// A successful call adds a reference to the returned swap chain, which the caller gives back
// through ReleaseComObject.
HRESULT DevGetSwapChain(IDirect3DDevice9* d, UINT i, IDirect3DSwapChain9** c) { return d->GetSwapChain(i, c); }
// The first index picks the swap chain and the second the back buffer within it. The returned
// surface carries a reference the caller must release.
HRESULT DevGetBackBuffer(IDirect3DDevice9* d, UINT c, UINT i, D3DBACKBUFFER_TYPE t, IDirect3DSurface9** s)
{
  return d->GetBackBuffer(c, i, t, s);
}
HRESULT DevGetCaps(IDirect3DDevice9* d, D3DCAPS9* c) { return d->GetDeviceCaps(c); }
HRESULT DevSetDialogBoxMode(IDirect3DDevice9* d, BOOL on) { return d->SetDialogBoxMode(on); }
HRESULT DevCreateTexture(IDirect3DDevice9* d, UINT w, UINT h, UINT l, DWORD u, D3DFORMAT f, D3DPOOL p,
                         IDirect3DTexture9** t, HANDLE* s)
{
  return d->CreateTexture(w, h, l, u, f, p, t, s);
}
HRESULT DevCreateRenderTarget(IDirect3DDevice9* d, UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE m, DWORD q,
                              BOOL l, IDirect3DSurface9** s, HANDLE* sh)
{
  return d->CreateRenderTarget(w, h, f, m, q, l, s, sh);
}
// Same parameter shape as DevCreateRenderTarget, but the BOOL means something else: there it makes
// the surface lockable, here it lets the depth contents be discarded.
HRESULT DevCreateDepthStencilSurface(IDirect3DDevice9* d, UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE m,
                                     DWORD q, BOOL x, IDirect3DSurface9** s, HANDLE* sh)
{
  return d->CreateDepthStencilSurface(w, h, f, m, q, x, s, sh);
}
HRESULT DevCreateOffscreenPlainSurface(IDirect3DDevice9* d, UINT w, UINT h, D3DFORMAT f, D3DPOOL p,
                                       IDirect3DSurface9** s, HANDLE* sh)
{
  return d->CreateOffscreenPlainSurface(w, h, f, p, s, sh);
}
// Here t is the source render target and s the destination, the reverse of how DevStretchRect uses
// the same two letters.
HRESULT DevGetRenderTargetData(IDirect3DDevice9* d, IDirect3DSurface9* t, IDirect3DSurface9* s)
{
  return d->GetRenderTargetData(t, s);
}
// Source surface and rectangle come first, then the target pair. A null rectangle stands for the
// whole surface.
HRESULT DevStretchRect(IDirect3DDevice9* d, IDirect3DSurface9* s, const RECT* sr, IDirect3DSurface9* t,
                       const RECT* tr, D3DTEXTUREFILTERTYPE f)
{
  return d->StretchRect(s, sr, t, tr, f);
}
HRESULT DevSetRenderTarget(IDirect3DDevice9* d, DWORD i, IDirect3DSurface9* s) { return d->SetRenderTarget(i, s); }
HRESULT DevSetDepthStencilSurface(IDirect3DDevice9* d, IDirect3DSurface9* s) { return d->SetDepthStencilSurface(s); }
HRESULT DevBeginScene(IDirect3DDevice9* d) { return d->BeginScene(); }
HRESULT DevEndScene(IDirect3DDevice9* d) { return d->EndScene(); }
HRESULT DevClear(IDirect3DDevice9* d, DWORD n, const D3DRECT* r, DWORD f, D3DCOLOR c, float z, DWORD s)
{
  return d->Clear(n, r, f, c, z, s);
}
HRESULT DevPresent(IDirect3DDevice9* d, const RECT* s, const RECT* t, HWND w, const RGNDATA* r)
{
  return d->Present(s, t, w, r);
}
HRESULT DevSetTransform(IDirect3DDevice9* d, D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m)
{
  return d->SetTransform(t, m);
}
HRESULT DevSetViewport(IDirect3DDevice9* d, const D3DVIEWPORT9* v) { return d->SetViewport(v); }
HRESULT DevSetMaterial(IDirect3DDevice9* d, const D3DMATERIAL9* m) { return d->SetMaterial(m); }
HRESULT DevGetMaterial(IDirect3DDevice9* d, D3DMATERIAL9* m) { return d->GetMaterial(m); }
HRESULT DevSetLight(IDirect3DDevice9* d, DWORD i, const D3DLIGHT9* l) { return d->SetLight(i, l); }
HRESULT DevLightEnable(IDirect3DDevice9* d, DWORD i, BOOL on) { return d->LightEnable(i, on); }
// Every state travels as a DWORD, so a float state must be passed as its bit pattern: 1.0f goes in
// as 0x3F800000, not as 1.
HRESULT DevSetRenderState(IDirect3DDevice9* d, D3DRENDERSTATETYPE s, DWORD v) { return d->SetRenderState(s, v); }
HRESULT DevSetTexture(IDirect3DDevice9* d, DWORD s, IDirect3DBaseTexture9* t) { return d->SetTexture(s, t); }
HRESULT DevSetTextureStageState(IDirect3DDevice9* d, DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v)
{
  return d->SetTextureStageState(s, t, v);
}
HRESULT DevSetSamplerState(IDirect3DDevice9* d, DWORD s, D3DSAMPLERSTATETYPE t, DWORD v)
{
  return d->SetSamplerState(s, t, v);
}
HRESULT DevSetScissorRect(IDirect3DDevice9* d, const RECT* r) { return d->SetScissorRect(r); }
// n counts primitives, not vertices, and s is the vertex stride in bytes. A triangle list with n =
// 2 and s = 24 reads 6 vertices, or 144 bytes, from v. The call also leaves stream 0 unbound.
HRESULT DevDrawPrimitiveUP(IDirect3DDevice9* d, D3DPRIMITIVETYPE t, UINT n, const void* v, UINT s)
{
  return d->DrawPrimitiveUP(t, n, v, s);
}
// Shares one piece of device state with DevSetVertexDeclaration: whichever is called last decides
// the vertex layout.
HRESULT DevSetFVF(IDirect3DDevice9* d, DWORD f) { return d->SetFVF(f); }
HRESULT DevSetVertexShader(IDirect3DDevice9* d, IDirect3DVertexShader9* s) { return d->SetVertexShader(s); }
HRESULT DevSetPixelShader(IDirect3DDevice9* d, IDirect3DPixelShader9* s) { return d->SetPixelShader(s); }
HRESULT DevColorFill(IDirect3DDevice9* d, IDirect3DSurface9* s, const RECT* r, D3DCOLOR c) { return d->ColorFill(s, r, c); }
HRESULT DevUpdateSurface(IDirect3DDevice9* d, IDirect3DSurface9* s, const RECT* r, IDirect3DSurface9* t, const POINT* p)
{
  return d->UpdateSurface(s, r, t, p);
}
HRESULT DevUpdateTexture(IDirect3DDevice9* d, IDirect3DBaseTexture9* s, IDirect3DBaseTexture9* t)
{
  return d->UpdateTexture(s, t);
}
// No length is passed for the bytecode. The runtime reads up to the end token, so the array must
// contain one.
HRESULT DevCreateVertexShader(IDirect3DDevice9* d, const DWORD* c, IDirect3DVertexShader9** s)
{
  return d->CreateVertexShader(c, s);
}
HRESULT DevCreatePixelShader(IDirect3DDevice9* d, const DWORD* c, IDirect3DPixelShader9** s)
{
  return d->CreatePixelShader(c, s);
}
HRESULT DevCreateVertexBuffer(IDirect3DDevice9* d, UINT l, DWORD u, DWORD f, D3DPOOL p, IDirect3DVertexBuffer9** b,
                              HANDLE* s)
{
  return d->CreateVertexBuffer(l, u, f, p, b, s);
}
HRESULT DevCreateIndexBuffer(IDirect3DDevice9* d, UINT l, DWORD u, D3DFORMAT f, D3DPOOL p, IDirect3DIndexBuffer9** b,
                             HANDLE* s)
{
  return d->CreateIndexBuffer(l, u, f, p, b, s);
}
HRESULT D3dCheckMultiSampleType(IDirect3D9* o, UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w, D3DMULTISAMPLE_TYPE m,
                                DWORD* q)
{
  return o->CheckDeviceMultiSampleType(a, t, f, w, m, q);
}
// n counts four-float registers, so n = 4 reads 16 floats from v, enough for one 4x4 matrix.
HRESULT DevSetVertexShaderConstantF(IDirect3DDevice9* d, UINT i, const float* v, UINT n)
{
  return d->SetVertexShaderConstantF(i, v, n);
}
HRESULT DevSetPixelShaderConstantF(IDirect3DDevice9* d, UINT i, const float* v, UINT n)
{
  return d->SetPixelShaderConstantF(i, v, n);
}

HRESULT ChainPresent(IDirect3DSwapChain9* c, const RECT* s, const RECT* t, HWND w, const RGNDATA* r, DWORD f)
{
  return c->Present(s, t, w, r, f);
}
HRESULT TexGetSurfaceLevel(IDirect3DTexture9* t, UINT l, IDirect3DSurface9** s) { return t->GetSurfaceLevel(l, s); }
HRESULT TexLockRect(IDirect3DTexture9* t, UINT l, D3DLOCKED_RECT* r, const RECT* a, DWORD f)
{
  return t->LockRect(l, r, a, f);
}
HRESULT TexUnlockRect(IDirect3DTexture9* t, UINT l) { return t->UnlockRect(l); }
HRESULT SurfGetDesc(IDirect3DSurface9* s, D3DSURFACE_DESC* d) { return s->GetDesc(d); }
HRESULT SurfLockRect(IDirect3DSurface9* s, D3DLOCKED_RECT* r, const RECT* a, DWORD f) { return s->LockRect(r, a, f); }
HRESULT SurfUnlockRect(IDirect3DSurface9* s) { return s->UnlockRect(); }
// Offset and size are in bytes, and zero for both locks the whole buffer. Each successful lock
// needs a matching VbUnlock before the buffer is drawn from.
HRESULT VbLock(IDirect3DVertexBuffer9* b, UINT o, UINT s, void** d, DWORD f) { return b->Lock(o, s, d, f); }
HRESULT VbUnlock(IDirect3DVertexBuffer9* b) { return b->Unlock(); }
HRESULT IbLock(IDirect3DIndexBuffer9* b, UINT o, UINT s, void** d, DWORD f) { return b->Lock(o, s, d, f); }
HRESULT IbUnlock(IDirect3DIndexBuffer9* b) { return b->Unlock(); }
// m is the lowest vertex index used, n the number of vertices in the range and c the number of
// primitives. All three are UINT, so the compiler cannot catch a mix-up.
HRESULT DevDrawIndexedPrimitiveUP(IDirect3DDevice9* d, D3DPRIMITIVETYPE t, UINT m, UINT n, UINT c, const void* i,
                                  D3DFORMAT f, const void* v, UINT s)
{
  return d->DrawIndexedPrimitiveUP(t, m, n, c, i, f, v, s);
}
HRESULT DevVsConstI(IDirect3DDevice9* d, UINT i, const int* v, UINT n) { return d->SetVertexShaderConstantI(i, v, n); }
// Unlike the float and integer versions, n counts single BOOLs here: n = 2 reads two values, while
// DevVsConstI with n = 2 reads eight ints.
HRESULT DevVsConstB(IDirect3DDevice9* d, UINT i, const BOOL* v, UINT n) { return d->SetVertexShaderConstantB(i, v, n); }
HRESULT DevPsConstI(IDirect3DDevice9* d, UINT i, const int* v, UINT n) { return d->SetPixelShaderConstantI(i, v, n); }
HRESULT DevPsConstB(IDirect3DDevice9* d, UINT i, const BOOL* v, UINT n) { return d->SetPixelShaderConstantB(i, v, n); }
// The element array has no count and must finish with the D3DDECL_END entry.
HRESULT DevCreateDeclaration(IDirect3DDevice9* d, const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** out)
{
  return d->CreateVertexDeclaration(e, out);
}
HRESULT DevCreateVolumeTexture(IDirect3DDevice9* d, UINT w, UINT h, UINT depth, UINT levels, DWORD usage, D3DFORMAT f,
                               D3DPOOL pool, IDirect3DVolumeTexture9** t, HANDLE* shared)
{
  return d->CreateVolumeTexture(w, h, depth, levels, usage, f, pool, t, shared);
}
HRESULT VolLockBox(IDirect3DVolumeTexture9* t, UINT l, D3DLOCKED_BOX* b, const D3DBOX* r, DWORD f)
{
  return t->LockBox(l, b, r, f);
}
HRESULT VolUnlockBox(IDirect3DVolumeTexture9* t, UINT l) { return t->UnlockBox(l); }
HRESULT DevGetDepthStencilSurface(IDirect3DDevice9* d, IDirect3DSurface9** s) { return d->GetDepthStencilSurface(s); }
HRESULT DevSetVertexDeclaration(IDirect3DDevice9* d, IDirect3DVertexDeclaration9* v) { return d->SetVertexDeclaration(v); }

}  // namespace

// The entries are matched to the fields of DeviceCallTable by position, so the order here must
// follow the struct's declaration. The compiler rejects a misplaced function only if its signature
// differs: swapping DevBeginScene with DevEndScene, or DevVsConstI with DevPsConstI, would build
// and then call the wrong method. Add a new function at the same place in both lists.
const DeviceCallTable kPlatformDeviceCalls = {
  LoadSystemLibrary, FreeSystemLibrary, FindEntry, CreateDirectDraw, ReleaseComObject,
  DdInitialize, DdSetCooperativeLevel, DdWaitForVerticalBlank,
  D3dGetAdapterIdentifier, D3dCheckDeviceFormat, D3dCheckDepthStencilMatch, D3dGetDeviceCaps,
  D3dGetAdapterModeCount, D3dGetAdapterDisplayMode, D3dCreateDevice, D3dCreateDeviceEx,
  DevTestCooperativeLevel, DevSetMaximumFrameLatency, DevGetSwapChain, DevGetBackBuffer, DevGetCaps,
  DevSetDialogBoxMode, DevCreateTexture, DevCreateRenderTarget, DevCreateDepthStencilSurface,
  DevCreateOffscreenPlainSurface, DevGetRenderTargetData, DevStretchRect, DevSetRenderTarget,
  DevSetDepthStencilSurface, DevBeginScene, DevEndScene, DevClear, DevPresent, DevSetTransform, DevSetViewport,
  DevSetMaterial, DevGetMaterial, DevSetLight, DevLightEnable, DevSetRenderState, DevSetTexture,
  DevSetTextureStageState, DevSetSamplerState, DevSetScissorRect, DevDrawPrimitiveUP, DevSetFVF,
  DevSetVertexShader, DevSetPixelShader, DevColorFill, DevUpdateSurface, DevUpdateTexture, DevCreateVertexShader,
  DevCreatePixelShader, DevCreateVertexBuffer, DevCreateIndexBuffer, D3dCheckMultiSampleType,
  DevSetVertexShaderConstantF, DevSetPixelShaderConstantF,
  ChainPresent, TexGetSurfaceLevel, TexLockRect, TexUnlockRect, SurfGetDesc, SurfLockRect, SurfUnlockRect,
  VbLock, VbUnlock, IbLock, IbUnlock, DevDrawIndexedPrimitiveUP,
  DevVsConstI, DevVsConstB, DevPsConstI, DevPsConstB, DevCreateDeclaration, DevCreateVolumeTexture, VolLockBox,
  VolUnlockBox, DevGetDepthStencilSurface, DevSetVertexDeclaration,
};

// A writable copy, so single entries can be replaced at run time while the constant table keeps
// the platform functions. Assigning kPlatformDeviceCalls again restores them all. It has to stay
// below that table, since objects in one file are initialised in order of definition.
DeviceCallTable g_deviceCalls = kPlatformDeviceCalls;
