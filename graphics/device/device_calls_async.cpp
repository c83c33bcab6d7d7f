// Device calls a loading worker may make: with a worker token the call is handed to the main
// thread, which alone touches the device, and the worker waits for its result.
#include "graphics/device/device_local.h"

namespace {

// Each wrapper captures its arguments by value in a lambda and gives it to OnMainThread, which
// either calls it on the spot or puts its address in a request that RunCall turns back into a
// call. Only pointers are copied, so the rectangles, shader code and result slots they point to
// must stay valid until the wrapper returns. Results travel as 32-bit integers, which HRESULT
// codes survive unchanged. AdjustMultiSampleType stands apart: it takes no token and queries
// Direct3D on the calling thread.
template <typename Call>
int RunCall(MainThreadRequest* request)
{
  // Undoes the cast made in OnMainThread; both are instantiated with the same Call, so the pointer
  // regains its exact type.
  return (*reinterpret_cast<Call*>(request->arguments[0]))();
}

// The worker is suspended until the main thread has run the request, so the call object on
// its stack outlives the request.
template <typename Call>
int32_t OnMainThread(WorkerToken token, Call call)
{
  // A zero token means no handover: the call runs on the current thread, which therefore has to be
  // the main one. The call must return something convertible to int32_t, so a lambda returning
  // void would not compile here.
  if (!token) return call();
  MainThreadRequest request = {};
  request.function = RunCall<Call>;
  // The address is passed, not a copy, so a lambda with many captures still fits in one argument
  // slot.
  request.arguments[0] = (intptr_t)&call;
  return CallOnMainThread(&request);
}

// g_device is a global and is not captured by the lambdas, so a Device() inside one is read when
// the main thread runs it, not when the worker asks.
IDirect3DDevice9* Device() { return g_device.d3d.device; }

}  // namespace

ULONG ReleaseComObjectAsync(IUnknown* object, WorkerToken token)
{
  // The reference count goes through int32_t only to fit the common return type; the cast back
  // restores the same bits.
  return (ULONG)OnMainThread(token, [=] { return (int32_t)g_deviceCalls.ReleaseComObject(object); });
}

HRESULT CreateRenderTargetAsync(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared,
                                WorkerToken token)
{
  // The new surface is written through the caller's pointer on the main thread, before the worker
  // resumes and can read it.
  return OnMainThread(token, [=] {
    return g_deviceCalls.DeviceCreateRenderTarget(Device(), width, height, format, multisample, quality, lockable,
                                                  surface, shared);
  });
}

HRESULT CreateDepthStencilSurfaceAsync(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                       DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared,
                                       WorkerToken token)
{
  return OnMainThread(token, [=] {
    return g_deviceCalls.DeviceCreateDepthStencilSurface(Device(), width, height, format, multisample, quality,
                                                         discard, surface, shared);
  });
}

HRESULT CreateTextureAsync(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DTexture9** texture, HANDLE* shared, WorkerToken token)
{
  return OnMainThread(token, [=] {
    return g_deviceCalls.DeviceCreateTexture(Device(), width, height, levels, usage, format, pool, texture, shared);
  });
}

void ColorFillAsync(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color, WorkerToken token)
{
  // The result is dropped, so a caller cannot tell a failed fill from a successful one.
  OnMainThread(token, [=] { return g_deviceCalls.DeviceColorFill(Device(), surface, rect, color); });
}

HRESULT CreateOffscreenPlainSurfaceAsync(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DSurface9** surface, HANDLE* shared, WorkerToken token)
{
  return OnMainThread(token, [=] {
    return g_deviceCalls.DeviceCreateOffscreenPlainSurface(Device(), width, height, format, pool, surface, shared);
  });
}

HRESULT UpdateSurfaceAsync(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                           const POINT* point, WorkerToken token)
{
  return OnMainThread(
      token, [=] { return g_deviceCalls.DeviceUpdateSurface(Device(), source, sourceRect, destination, point); });
}

void UpdateTextureAsync(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination, WorkerToken token)
{
  OnMainThread(token, [=] { return g_deviceCalls.DeviceUpdateTexture(Device(), source, destination); });
}

HRESULT CreateVertexShaderAsync(const DWORD* code, IDirect3DVertexShader9** shader, WorkerToken token)
{
  // The shader code is not copied here, only its address is captured.
  return OnMainThread(token, [=] { return g_deviceCalls.DeviceCreateVertexShader(Device(), code, shader); });
}

HRESULT CreatePixelShaderAsync(const DWORD* code, IDirect3DPixelShader9** shader, WorkerToken token)
{
  return OnMainThread(token, [=] { return g_deviceCalls.DeviceCreatePixelShader(Device(), code, shader); });
}

int CreateVertexBufferAsync(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                            WorkerToken token)
{
  // Checked on the calling thread before any handover, so a missing device costs no wait. The
  // lambda reads the device again when it runs.
  if (!Device()) return -1;
  HRESULT result = OnMainThread(
      token, [=] { return g_deviceCalls.DeviceCreateVertexBuffer(Device(), length, usage, fvf, pool, buffer, nullptr); });
  // Success codes become 0 and failures -1, unlike the texture and surface wrappers, which pass
  // the HRESULT on. The reason for a failure is lost here.
  return SUCCEEDED(result) ? 0 : -1;
}

int CreateIndexBufferAsync(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                           WorkerToken token)
{
  if (!Device()) return -1;
  HRESULT result = OnMainThread(token, [=] {
    return g_deviceCalls.DeviceCreateIndexBuffer(Device(), length, usage, format, pool, buffer, nullptr);
  });
  return SUCCEEDED(result) ? 0 : -1;
}

HRESULT GetSurfaceLevelAsync(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface, WorkerToken token)
{
  return OnMainThread(token, [=] { return g_deviceCalls.TextureGetSurfaceLevel(texture, level, surface); });
}

HRESULT LockTextureAsync(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                         DWORD flags, WorkerToken token)
{
  // Only the lock itself is handed over: the address and pitch come back through locked, and the
  // caller can then work on the memory from its own thread.
  return OnMainThread(token, [=] { return g_deviceCalls.TextureLockRect(texture, level, locked, rect, flags); });
}

void UnlockTextureAsync(IDirect3DTexture9* texture, UINT level, WorkerToken token)
{
  // The level must be the one that was locked, since each level of a texture is locked separately.
  OnMainThread(token, [=] { return g_deviceCalls.TextureUnlockRect(texture, level); });
}

HRESULT LockSurfaceAsync(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                         WorkerToken token)
{
  return OnMainThread(token, [=] { return g_deviceCalls.SurfaceLockRect(surface, locked, rect, flags); });
}

void UnlockSurfaceAsync(IDirect3DSurface9* surface, WorkerToken token)
{
  OnMainThread(token, [=] { return g_deviceCalls.SurfaceUnlockRect(surface); });
}

HRESULT LockVertexBufferAsync(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                              WorkerToken token)
{
  return OnMainThread(token, [=] { return g_deviceCalls.VertexBufferLock(buffer, offset, size, data, flags); });
}

void UnlockVertexBufferAsync(IDirect3DVertexBuffer9* buffer, WorkerToken token)
{
  OnMainThread(token, [=] { return g_deviceCalls.VertexBufferUnlock(buffer); });
}

HRESULT LockIndexBufferAsync(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                             WorkerToken token)
{
  return OnMainThread(token, [=] { return g_deviceCalls.IndexBufferLock(buffer, offset, size, data, flags); });
}

void UnlockIndexBufferAsync(IDirect3DIndexBuffer9* buffer, WorkerToken token)
{
  OnMainThread(token, [=] { return g_deviceCalls.IndexBufferUnlock(buffer); });
}

namespace {

// Asks about the default adapter's hardware device in the current window mode, so the answer can
// change when the mode does. On success qualities receives the number of quality levels, not the
// highest one.
bool PassesFor(D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD* qualities)
{
  return SUCCEEDED(g_deviceCalls.DeviceCheckMultiSampleType(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL, format, IsWindowedMode(),
                                                            type, qualities));
}

// Lowers the type until the format passes; strict mode fails instead. -1 on a strict failure.
int LowerUntilPassing(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, DWORD* qualities, int32_t strict)
{
  // Goes down one type at a time: asked for 4 samples, with 4 and 3 refused and 2 accepted, it
  // stops at 2. No multisampling ends the loop without a query, so the loop cannot run below zero.
  while (*type != D3DMULTISAMPLE_NONE && !PassesFor(format, *type, qualities)) {
    // In strict mode the first refusal ends the search; the type stays as it was asked for and
    // only the quality is cleared.
    if (strict) {
      *quality = 0;
      return -1;
    }
    *type = (D3DMULTISAMPLE_TYPE)(*type - 1);
  }
  // Quality has no meaning without multisampling, so a leftover value is not passed on.
  if (*type == D3DMULTISAMPLE_NONE) *quality = 0;
  return 0;
}

}  // namespace

int AdjustMultiSampleType(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int32_t strict)
{
  DWORD formatLevels = 0, depthLevels = 0;
  if (LowerUntilPassing(format, type, quality, &formatLevels, strict) < 0) return -1;
  // The second pass, for a 16-bit depth buffer, starts from the type the first one left, so it can
  // only keep or lower it.
  if (LowerUntilPassing(D3DFMT_D16, type, quality, &depthLevels, strict) < 0) return -1;
  if (*type == D3DMULTISAMPLE_NONE) return 0;
  DWORD levels = formatLevels < depthLevels ? formatLevels : depthLevels;
  // Valid qualities run from 0 to levels - 1. With 8 levels for the colour format and 4 for depth,
  // a requested quality of 6 becomes 3.
  if (levels > 0 && *quality > levels - 1) *quality = levels - 1;
  return 0;
}
