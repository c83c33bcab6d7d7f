// The Direct3D 9 device: the library and the DirectDraw object kept for vertical-blank waits,
// the Direct3D object (9Ex where it can be had), the device with its fall-backs, what the
// adapter can do, the depth and sub back buffers, and the release of all of it.
#include "graphics/device/device_local.h"
#include "softrender/softrender.h"

// Brings the Direct3D 9 device up and takes it down again, keeping every object, measured limit
// and setting in the shared g_device. StartDirect3D loads the libraries, makes the DirectDraw
// object, then lets BringUpDevice create the Direct3D object, the device and the depth buffer;
// along the way the device's limits are read and two ways of reading the back buffer are timed. A
// failed device is not a failed start: everything half made is dropped, deviceInUse stays 0 and
// the start still returns 0. Release runs in the opposite order, surfaces before the device, the
// device before the Direct3D object, and the libraries last.
DeviceState g_device;

namespace {

enum { kSdkVersion = 32 };

bool IsVistaOrLater() { return GetOsKind() >= kOsKindVista; }

// Takes the pointer by reference so that the owner's variable is cleared along with the release; a
// second call on the same variable then does nothing. It gives up one reference only, so a pointer
// that merely aliases another must be set to null and not passed here.
template <typename T>
void ReleaseObject(T*& object)
{
  if (!object) return;
  g_deviceCalls.ReleaseComObject(object);
  object = nullptr;
}

int LoadD3D9Library()
{
  if (g_device.d3d.d3d9) return 0;
  g_device.d3d.d3d9 = g_deviceCalls.LoadSystemLibrary("d3d9.dll");
  // WriteLog's result doubles as the failure code here and in the functions below; callers such as
  // StartDirect3D count on it being negative.
  return g_device.d3d.d3d9 ? 0 : WriteLog("d3d9.dll の読み込みに失敗しました\n");
}

// Call only after every Direct3D object is released, because their methods live in this DLL.
int FreeD3D9Library()
{
  if (!g_device.d3d.d3d9) return 0;
  g_deviceCalls.FreeSystemLibrary(g_device.d3d.d3d9);
  g_device.d3d.d3d9 = nullptr;
  WriteLog("Direct3D9 DLL の解放 1\n");
  return 0;
}

int CreateDirectDrawForVBlank()
{
  ReleaseObject(g_device.d3d.directDraw);
  WriteLogPiece("DirectDraw オブジェクトの取得を行います....  ");
  // The library stays loaded when a later step fails, so another attempt reuses it; StopDirect3D
  // frees it.
  if (!g_device.d3d.ddraw) g_device.d3d.ddraw = g_deviceCalls.LoadSystemLibrary("ddraw.dll");
  if (!g_device.d3d.ddraw || FAILED(g_deviceCalls.CreateDirectDraw(g_device.d3d.ddraw, &g_device.d3d.directDraw)) || !g_device.d3d.directDraw) {
    g_device.d3d.directDraw = nullptr;
    return WriteLog("オブジェクトの取得に失敗しました\n");
  }
  WriteLog("成功\n");
  WriteLogPiece("引き続き初期化処理... ");
  if (FAILED(g_deviceCalls.DirectDrawInitialize(g_device.d3d.directDraw))) {
    // An object that could not be initialised is dropped, so that GetDirectDrawObject returns null
    // and not an unusable object.
    ReleaseObject(g_device.d3d.directDraw);
    return WriteLog("DirectDrawオブジェクトの初期化に失敗しました\n");
  }
  WriteLog("初期化に成功しました\n");
  // Bound to no window: the object only waits for the vertical blank, and bound to the main
  // window some drivers give that window a second swap chain of another pixel format, which
  // rebuilds its drawable (and repaints it) on every draw, clear and present.
  g_deviceCalls.DirectDrawSetCooperativeLevel(g_device.d3d.directDraw, nullptr, DDSCL_NORMAL);
  return 0;
}

typedef HRESULT(WINAPI* Create9ExFunction)(UINT, IDirect3D9Ex**);
typedef IDirect3D9*(WINAPI* Create9Function)(UINT);

int CreateDirect3DObject()
{
  ReleaseObject(g_device.d3d.d3d);
  // d3dEx is the same object as d3d and holds no reference of its own, so the release above covers
  // both and this one is only cleared.
  g_device.d3d.d3dEx = nullptr;
  if (!g_device.profile.noEx) {
    WriteLogPiece("IDirect3D9Ex オブジェクトを取得します.... ");
    // The entry is looked up at run time, so on a system whose d3d9.dll lacks it the pointer is
    // null and the plain object below is tried.
    auto create = (Create9ExFunction)(void*)g_deviceCalls.FindEntry(g_device.d3d.d3d9, "Direct3DCreate9Ex");
    IDirect3D9Ex* object = nullptr;
    if (create && SUCCEEDED(create(kSdkVersion, &object)) && object) {
      g_device.d3d.d3dEx = object;
      g_device.d3d.d3d = object;
    }
  }
  // Reached with d3d still null either because noEx rules the Ex object out or because its
  // creation just failed.
  if (!HasDirect3DObject()) {
    WriteLogPiece("IDirect3D9 オブジェクトを取得します.... ");
    auto create = (Create9Function)(void*)g_deviceCalls.FindEntry(g_device.d3d.d3d9, "Direct3DCreate9");
    if (!create) return WriteLog("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
    g_device.d3d.d3d = create(kSdkVersion);
    if (!g_device.d3d.d3d) return WriteLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
  }
  WriteLog("成功\n");
  return 0;
}

// True for the full screen in which the device itself is created windowed and the display mode is
// changed separately. FillPresentParameters, StartDirect3D and StopDirect3D all ask this, and must
// get the same answer for the mode change and its undoing to match.
bool IsFullScreenOverWindow()
{
  return !IsWindowedMode() && IsVistaOrLater() && (g_device.screen.emulate320 || g_device.screen.auto320);
}

// The back-buffer format for full screen at the requested colour depth; D3DFMT_UNKNOWN refuses.
D3DFORMAT FullScreenFormat()
{
  if (g_device.screen.colorBits == 32) return D3DFMT_X8R8G8B8;
  // A depth of 0 is treated as 16, while 24, for example, is refused. For 16 bits the 5-6-5 layout
  // wins when the adapter lists at least one mode in it, otherwise 5-5-5 is used.
  if (g_device.screen.colorBits != 16 && g_device.screen.colorBits != 0) return D3DFMT_UNKNOWN;
  return g_deviceCalls.Direct3DGetAdapterModeCount(g_device.d3d.d3d, 0, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5
                                                                                     : D3DFMT_X1R5G5B5;
}

// In a window the desktop decides the colour depth, so the requested one is overwritten here. A
// format not named below leaves both settings as they were.
void AdoptDesktopFormat(D3DFORMAT format)
{
  if (format == D3DFMT_X8R8G8B8) {
    g_device.screen.colorBits = 32;
    SetScreenMemImgColorType(kMemImgXrgb8888);
  } else if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
    g_device.screen.colorBits = 16;
    SetScreenMemImgColorType(kMemImgRgb565);
  }
}

// Fills the present parameters for the current mode; -1 for a colour depth full screen refuses.
int FillPresentParameters(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode)
{
  *params = D3DPRESENT_PARAMETERS();
  params->BackBufferWidth = g_device.screen.width;
  params->BackBufferHeight = g_device.screen.height;
  // The copy swap effect allows no more than one back buffer, so these two settings go together.
  params->BackBufferCount = 1;
  params->SwapEffect = D3DSWAPEFFECT_COPY;
  params->hDeviceWindow = GetPaintTargetWindow();
  // Without this flag the back buffer cannot be locked, and TimeDirectRead would fail every time.
  params->Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  params->PresentationInterval = g_device.vblank.noVSyncWait ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
  if (IsWindowedMode()) {
    // Zeroed so that a query that writes nothing leaves D3DFMT_UNKNOWN, which for a windowed
    // device means the current desktop format.
    D3DDISPLAYMODE desktop = {};
    g_deviceCalls.Direct3DGetAdapterDisplayMode(g_device.d3d.d3d, 0, &desktop);
    params->Windowed = TRUE;
    params->BackBufferFormat = desktop.Format;
    AdoptDesktopFormat(desktop.Format);
    SetDesktopComposition(1);
    return 0;
  }
  params->BackBufferFormat = FullScreenFormat();
  if (params->BackBufferFormat == D3DFMT_UNKNOWN) return WriteLog("非対応のバックバッファービット深度が指定されました\n");
  // The mode structure stays empty on this path; CreateDeviceOnce passes null in its place for any
  // windowed device.
  if (IsFullScreenOverWindow()) {
    params->Windowed = TRUE;
    return 0;
  }
  params->FullScreen_RefreshRateInHz = g_device.screen.refreshRate;
  *mode = D3DDISPLAYMODEEX();
  // Direct3D checks Size, and wants the width, height, refresh rate and format here to agree with
  // the present parameters, so they are copied from them and not from the settings.
  mode->Size = sizeof(D3DDISPLAYMODEEX);
  mode->Width = params->BackBufferWidth;
  mode->Height = params->BackBufferHeight;
  mode->RefreshRate = params->FullScreen_RefreshRateInHz;
  mode->Format = params->BackBufferFormat;
  mode->ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
  if (SetDesktopComposition(0) == 0 && g_systemApis.dwm.DwmEnableComposition)
    WriteLog("Desktop Window Manager を無効にしました\n");
  return 0;
}

// Makes one attempt with whichever interface exists. Because it works on a copy, a second attempt
// starts from the same request, and the caller can still read the interval it asked for.
HRESULT CreateDeviceOnce(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode, DWORD behaviour)
{
  D3DPRESENT_PARAMETERS copy = *params;  // the call may rewrite the parameters
  if (HasDirect3DExObject()) {
    HRESULT result = g_deviceCalls.Direct3DCreateDeviceEx(g_device.d3d.d3dEx, 0, D3DDEVTYPE_HAL, GetMainWindow(), behaviour,
                                                           &copy, copy.Windowed ? nullptr : mode, &g_device.d3d.deviceEx);
    // Both pointers name one object with one reference: device is the one that gets released,
    // deviceEx is only cleared. They are set and cleared as a pair so that neither outlives the
    // other.
    g_device.d3d.device = SUCCEEDED(result) ? g_device.d3d.deviceEx : nullptr;
    if (FAILED(result)) g_device.d3d.deviceEx = nullptr;
    return result;
  }
  return g_deviceCalls.Direct3DCreateDevice(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL, GetMainWindow(), behaviour, &copy,
                                            &g_device.d3d.device);
}

// Shows the backdrop colour three times and clears once more, so the first real frame also starts
// from it. Only the colour target is cleared, as no depth surface is attached until
// CreateDepthBuffer runs. The render state goes straight to the device, past the state cache,
// which ChooseDeviceFormats prepares only afterwards.
void ClearAndPresentStartFrames()
{
  IDirect3DDevice9* device = g_device.d3d.device;
  g_deviceCalls.DeviceSetRenderState(device, D3DRS_ZENABLE, TRUE);
  for (int i = 0; i < 3; ++i) {
    g_deviceCalls.DeviceClear(device, 0, nullptr, D3DCLEAR_TARGET, BackdropColor(), 1.0f, 0);
    g_deviceCalls.DevicePresent(device, nullptr, nullptr, GetPaintTargetWindow(), nullptr);
  }
  g_deviceCalls.DeviceClear(device, 0, nullptr, D3DCLEAR_TARGET, BackdropColor(), 1.0f, 0);
}

// Returns 0 on success, a negative value on a final failure, and -2 when the Ex device failed and
// the caller should build a plain Direct3D object and try again.
int CreateDirect3DDevice()
{
  D3DPRESENT_PARAMETERS params;
  D3DDISPLAYMODEEX mode = {};
  if (FillPresentParameters(&params, &mode) < 0) return -1;
  D3DCAPS9 hal = {};
  g_deviceCalls.Direct3DGetDeviceCaps(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL, &hal);
  // The low 16 bits hold the version as major and minor bytes: 0xFFFE0300 gives 0x300 and passes,
  // 0xFFFE0101 gives 0x101 and does not. Both shader kinds must reach 2.0, or vertices are
  // processed in software.
  bool hardware = (hal.VertexShaderVersion & 0xFFFF) >= 0x200 && (hal.PixelShaderVersion & 0xFFFF) >= 0x200;
  // Kept from before creation because a device with software vertex processing reports the
  // emulated version in its own caps; LogDeviceLimits prints both.
  g_device.profile.vertexShaderVersion = hal.VertexShaderVersion;
  DWORD behaviour = hardware ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  const bool ex = HasDirect3DExObject() != 0;
  WriteLogPiece(ex ? "IDirect3DDevice9Ex オブジェクトを取得します.... " : "IDirect3DDevice9 オブジェクトを取得します.... ");
  HRESULT result = CreateDeviceOnce(&params, &mode, behaviour);
  if (FAILED(result)) {  // once more with software vertex processing
    hardware = false;
    behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    result = CreateDeviceOnce(&params, &mode, behaviour);
  }
  if (FAILED(result) || !g_device.d3d.device) {
    g_device.d3d.device = nullptr;
    if (!ex) return WriteLog("Direct3DDevice9 の作成に失敗しました\n");
    // This makes the next CreateDirect3DObject skip the Ex interface, which is what ends the loop
    // in BringUpDevice.
    g_device.profile.noEx = 1;
    WriteLog("Direct3DDevice9Ex の作成に失敗しました\n");
    return -2;
  }
  // At most one frame may be queued ahead, which keeps the delay between drawing and display
  // short. Only the Ex interface has this call.
  if (ex) g_deviceCalls.DeviceSetMaximumFrameLatency(g_device.d3d.deviceEx, 1);
  g_device.vblank.deviceSyncs = params.PresentationInterval == D3DPRESENT_INTERVAL_ONE;
  g_device.profile.hardwareVertexProcessing = hardware;
  WriteLog(hardware ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");
  ClearAndPresentStartFrames();
  // The swap chain comes with a reference of its own, which ReleaseDevice gives back before it
  // releases the device.
  g_deviceCalls.DeviceGetSwapChain(g_device.d3d.device, 0, &g_device.d3d.swapChain);
  return 0;
}

void ReadCapsSummary()
{
  DeviceProfile& p = g_device.profile;
  g_deviceCalls.DeviceGetCaps(g_device.d3d.device, &p.caps);
  // Capped at 16, the number of renderTargets slots in the state cache.
  p.renderTargetCount = p.caps.NumSimultaneousRTs > 16 ? 16 : (int32_t)p.caps.NumSimultaneousRTs;
  p.tempRegister = (p.caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
  p.blendOp = (p.caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
  p.pow2Only = (p.caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  p.nonPow2Conditional = (p.caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
  // A driver that reports no limit is taken to support 256.
  p.maxTextureWidth = p.caps.MaxTextureWidth ? (int32_t)p.caps.MaxTextureWidth : 256;
  p.maxTextureHeight = p.caps.MaxTextureHeight ? (int32_t)p.caps.MaxTextureHeight : 256;
  // The smaller side, so a square of this size fits both limits: 4096 by 2048 gives 2048.
  p.maxTextureSize = p.maxTextureWidth < p.maxTextureHeight ? p.maxTextureWidth : p.maxTextureHeight;
  p.maxPrimitiveCount = (int32_t)p.caps.MaxPrimitiveCount;
  p.maxVertexIndex = (int32_t)p.caps.MaxVertexIndex;
  p.vertexShadersUsable = (p.caps.VertexShaderVersion & 0xFFFF) > 0x1FF;
  p.pixelShadersUsable = (p.caps.PixelShaderVersion & 0xFFFF) > 0x1FF;
  // The cache keeps its own copies, so they have to be refreshed whenever the caps are read again.
  g_device.cache.reverseSubtract = p.blendOp;
  g_device.cache.tempRegister = p.tempRegister;
}

// Does more than log: it stores the back buffer's real format in screenFormat, which the read
// timings, MakeSubBackBuffer and IsTextureFormatUsable depend on. The back buffer must already
// have been fetched.
void LogScreenFormat()
{
  D3DSURFACE_DESC desc = {};
  g_deviceCalls.SurfaceGetDesc(g_device.d3d.backBuffer, &desc);
  g_device.profile.screenFormat = desc.Format;
  if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5)
    WriteLogLine("画面のフォーマットは %s です", FormatName(desc.Format));
  else
    WriteLogLine("バックバッファが対応していないフォーマット %d です", (int)desc.Format);
}

void LogDeviceLimits()
{
  const DeviceProfile& p = g_device.profile;
  WriteLogLine("一度に描画できるプリミティブの最大数:%d", p.maxPrimitiveCount);
  WriteLogLine("対応している最大頂点インデックス:%d", p.maxVertexIndex);
  WriteLogLine("同時にレンダリングできるバッファの数:%d", p.renderTargetCount);
  WriteLogLine("最大テクスチャサイズ　幅:%d 高さ:%d", p.maxTextureWidth, p.maxTextureHeight);
  WriteLogLine("テクスチャステージテンポラリレジスタ：%s", p.tempRegister ? "使用可" : "使用不可");
  WriteLogLine("減算合成のハードウェア対応：%s", p.blendOp ? "ネイティブ" : "エミュレート");
  unsigned deviceVs = p.caps.VertexShaderVersion & 0xFFFF;
  // With software processing the device's own number is the emulated one, so the hardware's comes
  // from the value saved before creation.
  if (p.hardwareVertexProcessing) {
    WriteLogLine("ハードウェア頂点シェーダーバージョンコード：%x", deviceVs);
    WriteLogLine("エミュレーション頂点シェーダーバージョンコード：エミュレーション無し");
  } else {
    WriteLogLine("ハードウェア頂点シェーダーバージョンコード：%x", (unsigned)(p.vertexShaderVersion & 0xFFFF));
    WriteLogLine("エミュレーション頂点シェーダーバージョンコード：%x", deviceVs);
  }
  WriteLogLine("ピクセルシェーダーバージョンコード：%x", (unsigned)(p.caps.PixelShaderVersion & 0xFFFF));
}

// The largest power of two up to 256 that fits the screen both ways. At 640 x 480 it is 256; at
// 320 x 240 the height is too small for 256, so it is 128.
int32_t ReadTestSide()
{
  int32_t side = 256;
  while (side > 1 && (g_device.screen.width < side || g_device.screen.height < side)) side /= 2;
  return side;
}

// Copies row by row because each surface has its own pitch, which may be larger than the pixels of
// a row need.
void CopyLockedRows(const D3DLOCKED_RECT& from, const D3DLOCKED_RECT& to, int32_t rowBytes, int32_t rows)
{
  for (int32_t y = 0; y < rows; ++y)
    CopyBytes((uint8_t*)to.pBits + y * to.Pitch, (const uint8_t*)from.pBits + y * from.Pitch, rowBytes);
}

int32_t BytesPerScreenPixel() { return g_device.profile.screenFormat == D3DFMT_X8R8G8B8 ? 4 : 2; }

// Reads the back buffer's corner by locking it; the elapsed microseconds, or -1.
int64_t TimeDirectRead(int32_t side)
{
  IDirect3DSurface9* copy = nullptr;
  IDirect3DDevice9* device = g_device.d3d.device;
  if (FAILED(g_deviceCalls.DeviceCreateOffscreenPlainSurface(device, side, side, g_device.profile.screenFormat,
                                                             D3DPOOL_SYSTEMMEM, &copy, nullptr)))
    return -1;
  int64_t elapsed = -1;
  D3DLOCKED_RECT to = {}, from = {};
  if (SUCCEEDED(g_deviceCalls.SurfaceLockRect(copy, &to, nullptr, 0))) {
    // The clock starts once the destination exists and is locked, so only the back buffer's lock,
    // copy and unlock are measured.
    uint64_t start = GetTickUs();
    RECT area = {0, 0, side, side};
    if (SUCCEEDED(g_deviceCalls.SurfaceLockRect(g_device.d3d.backBuffer, &from, &area, D3DLOCK_READONLY))) {
      CopyLockedRows(from, to, side * BytesPerScreenPixel(), side);
      g_deviceCalls.SurfaceUnlockRect(g_device.d3d.backBuffer);
      elapsed = (int64_t)(GetTickUs() - start);
    }
    g_deviceCalls.SurfaceUnlockRect(copy);
  }
  ReleaseObject(copy);
  return elapsed;
}

// Reads the same corner through a render target and GetRenderTargetData; -1 on failure.
int64_t TimeIndirectRead(int32_t side)
{
  IDirect3DDevice9* device = g_device.d3d.device;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  // Started before the two surfaces are created, so their creation counts as part of this path's
  // cost.
  uint64_t start = GetTickUs();
  int64_t elapsed = -1;
  RECT area = {0, 0, side, side};
  D3DLOCKED_RECT from = {};
  // The steps run in order and the first failure skips the rest, leaving elapsed at -1. Both
  // surfaces share the size and format because GetRenderTargetData requires that they match.
  // Whatever was created is released below, where a null pointer is harmless.
  if (SUCCEEDED(g_deviceCalls.DeviceCreateRenderTarget(device, side, side, g_device.profile.screenFormat,
                                                       D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr)) &&
      SUCCEEDED(g_deviceCalls.DeviceCreateOffscreenPlainSurface(device, side, side, g_device.profile.screenFormat,
                                                                D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
      SUCCEEDED(g_deviceCalls.DeviceStretchRect(device, g_device.d3d.backBuffer, &area, target, nullptr, D3DTEXF_NONE)) &&
      SUCCEEDED(g_deviceCalls.DeviceGetRenderTargetData(device, target, copy)) &&
      SUCCEEDED(g_deviceCalls.SurfaceLockRect(copy, &from, nullptr, D3DLOCK_READONLY))) {
    // Reads one byte of each row so that the copied memory is really touched; volatile keeps the
    // loop from being optimised away.
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < side; ++y) sink = sink + ((const uint8_t*)from.pBits)[y * from.Pitch];
    g_deviceCalls.SurfaceUnlockRect(copy);
    elapsed = (int64_t)(GetTickUs() - start);
  }
  ReleaseObject(target);
  ReleaseObject(copy);
  return elapsed;
}

// Three passes of which the last counts: the first ones warm the paths up.
void ChooseBackBufferReadPath()
{
  int64_t direct = -1, indirect = -1;
  int32_t side = ReadTestSide();
  for (int pass = 0; pass < 3; ++pass) {
    direct = TimeDirectRead(side);
    // When locking fails there is nothing to compare, so the slower path is not timed either.
    indirect = direct < 0 ? -1 : TimeIndirectRead(side);
  }
  g_device.profile.backBufferLock = 0;
  if (direct < 0) {
    WriteLog("バックバッファロックはロックできません\n");
    return;
  }
  if (indirect < 0) indirect = INT32_MAX;  // the indirect path failed: locking wins
  WriteLogLine("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec", (int)direct,
               (int)indirect);
  // Locking must be strictly faster: 200 against 300 chooses it, 300 against 300 does not.
  g_device.profile.backBufferLock = direct < indirect;
  WriteLog(g_device.profile.backBufferLock ? "バックバッファロックを使用します\n" : "バックバッファロックを使用しません\n");
}

void LogAdapter()
{
  D3DADAPTER_IDENTIFIER9 id = {};
  g_deviceCalls.Direct3DGetAdapterIdentifier(g_device.d3d.d3d, 0, 0, &id);
  // The texts are printed with %s, so both arrays are forced to end in a zero whatever the driver
  // filled in.
  id.Driver[sizeof id.Driver - 1] = 0;
  id.Description[sizeof id.Description - 1] = 0;
  WriteLogLine("Driver:%s  Description:%s", id.Driver, id.Description);
}

// Runs before ReleaseDevice wherever the device is torn down here, since these objects belong to
// the device. The swap chain is not among them; ReleaseDevice takes care of it.
void ReleaseDeviceSurfaces()
{
  ReleaseObject(g_device.d3d.depthBuffer);
  ReleaseObject(g_device.d3d.subBackBuffer);
  ReleaseObject(g_device.d3d.backBuffer);
  ReleaseWhiteTexture();
}

}  // namespace

// Does not touch the back, sub back or depth buffer, which ReleaseDeviceSurfaces must have
// released first. It may be called with no device.
int ReleaseDevice()
{
  ReleaseObject(g_device.d3d.swapChain);
  if (g_device.d3d.device) {
    ReleaseObject(g_device.d3d.device);
    g_device.d3d.deviceEx = nullptr;
    WriteLog("Direct3DDevice9 の解放 2\n");
  }
  return 0;
}

// Replaces the whole device, not just its formats: the old one is released, a new one created, and
// its limits, formats and back-buffer read path worked out afresh. A result of -2 is passed on
// from CreateDirect3DDevice. The depth buffer is gone afterwards and has to be made again with
// CreateDepthBuffer.
int ChooseDeviceFormats()
{
  if (!HasDirect3DObject()) return -1;
  ReleaseDeviceSurfaces();
  ReleaseDevice();
  g_device.cache.sceneOpen = 0;
  int result = CreateDirect3DDevice();
  if (result != 0) return result;
  MeasureVerticalBlankPeriod();
  // Comes before ReadCapsSummary, which writes the new device's abilities into the cache.
  PrepareCacheForNewDevice();
  g_deviceCalls.DeviceGetBackBuffer(g_device.d3d.device, 0, 0, D3DBACKBUFFER_TYPE_MONO, &g_device.d3d.backBuffer);
  WriteLog("成功\n");
  ReadCapsSummary();
  g_device.cache.diffuseSource = g_device.cache.specularSource = 255;  // no value yet
  LogAdapter();
  // Has to precede the format checks and the timing below, which work with the screenFormat it
  // stores.
  LogScreenFormat();
  if (ChooseTextureFormats() < 0) return -1;
  LogDeviceLimits();
  ChooseBackBufferReadPath();
  return 0;
}

// Needs a device whose formats are chosen, as the depth format is read from the last slot of
// textureFormats. The size is recorded only on success.
int CreateDepthBuffer()
{
  if (!g_device.d3d.device) return -1;
  ReleaseObject(g_device.d3d.depthBuffer);
  WriteLogPiece("Ｚバッファを作成します.... ");
  // The depth surface must be no smaller than the target drawn to, and each side is rounded up to
  // a power of two on its own: 640 x 480 gives 1024 x 512, 800 x 600 gives 1024 x 1024.
  int32_t width = 1, height = 1;
  while (width < g_device.screen.width) width *= 2;
  while (height < g_device.screen.height) height *= 2;
  if (FAILED(g_deviceCalls.DeviceCreateDepthStencilSurface(g_device.d3d.device, width, height,
                                                           g_device.profile.textureFormats[kDepthFormatIndex],
                                                           D3DMULTISAMPLE_NONE, 0, TRUE, &g_device.d3d.depthBuffer, nullptr))) {
    g_device.d3d.depthBuffer = nullptr;
    return WriteLog("Ｚバッファの作成に失敗しました\n");
  }
  g_device.d3d.depthWidth = width;
  g_device.d3d.depthHeight = height;
  g_deviceCalls.DeviceSetDepthStencilSurface(g_device.d3d.device, g_device.d3d.depthBuffer);
  // 1.0 is the far end of the depth range, so the first thing drawn passes a nearer-than test
  // everywhere.
  g_deviceCalls.DeviceClear(g_device.d3d.device, 0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  WriteLog("成功\n");
  return 0;
}

// Matches the screen's size and format. It is released together with the other device surfaces, so
// it has to be made again after the device is replaced.
int MakeSubBackBuffer()
{
  if (!g_device.d3d.device) return -1;
  ReleaseObject(g_device.d3d.subBackBuffer);
  if (FAILED(g_deviceCalls.DeviceCreateRenderTarget(g_device.d3d.device, g_device.screen.width, g_device.screen.height,
                                                    g_device.profile.screenFormat, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                    &g_device.d3d.subBackBuffer, nullptr))) {
    g_device.d3d.subBackBuffer = nullptr;
    return WriteLog("サブバックバッファの作成に失敗しました\n");
  }
  return 0;
}

namespace {

// Creates the Direct3D object and the device, the object again without Ex when the Ex device
// failed. True when the device, its formats and its depth buffer are ready.
bool BringUpDevice()
{
  // Goes round at most twice: -2 is returned only for an Ex device, and by then noEx is set, so
  // the second round has no Ex object.
  for (;;) {
    if (CreateDirect3DObject() != 0) return false;
    int result = ChooseDeviceFormats();
    if (result == -2) continue;
    if (result != 0) return false;
    return CreateDepthBuffer() == 0;
  }
}

// Cleans up after BringUpDevice at whatever step it stopped. The DirectDraw object and both
// libraries stay, because the engine goes on without a device and may still wait for the vertical
// blank.
void DropDevice()
{
  ReleaseDeviceSurfaces();
  ReleaseDevice();
  g_device.cache.sceneOpen = 0;
  ReleaseObject(g_device.d3d.d3d);
  g_device.d3d.d3dEx = nullptr;
}

}  // namespace

// Returns 0 with or without a device; deviceInUse tells which. It fails only when a library or the
// DirectDraw object is missing, or when full screen without a device cannot change the display
// mode.
int StartDirect3D()
{
  if (LoadD3D9Library() < 0) return -1;
  if (CreateDirectDrawForVBlank() < 0) {
    FreeD3D9Library();
    return -1;
  }
  g_device.screen.deviceInUse = 0;
  if (!g_device.screen.hardwareForbidden) {
    // The display mode is changed before the device is created, because on this path the device is
    // a windowed one and will not change it itself.
    bool modeReady = !IsFullScreenOverWindow() || ChangeDisplayModeForFullScreen() == 0;
    if (modeReady && BringUpDevice()) g_device.screen.deviceInUse = 1;
    if (g_device.screen.deviceInUse) return 0;
    DropDevice();
  }
  // Without a device nothing else switches the display, so full screen depends on this call.
  if (!IsWindowedMode() && ChangeDisplayModeForFullScreen() < 0) return -1;
  // With a device, ChooseDeviceFormats has already measured the period.
  MeasureVerticalBlankPeriod();
  return 0;
}

int StopDirect3D()
{
  // Told first, while the device still exists, so that the modules can release what they keep on
  // it.
  NotifyDeviceListeners(&DeviceListener::release);
  // The desktop mode is put back only where this code changed it: without a device, or with a
  // windowed one over the full screen. An exclusive full-screen device restores the display when
  // it is released.
  if (!g_device.screen.deviceInUse || IsFullScreenOverWindow()) {
    if (!IsWindowedMode()) ChangeDisplaySettingsA(nullptr, 0);
  }
  ReleaseDeviceSurfaces();
  ReleaseDevice();
  g_device.cache.sceneOpen = 0;
  ReleaseObject(g_device.d3d.d3d);
  g_device.d3d.d3dEx = nullptr;
  ReleaseObject(g_device.d3d.directDraw);
  if (g_device.d3d.ddraw) g_deviceCalls.FreeSystemLibrary(g_device.d3d.ddraw);
  g_device.d3d.ddraw = nullptr;
  FreeD3D9Library();
  FreeDisplayModes();
  return 0;
}

// Says only that a device exists; a lost one still counts, so ask IsDeviceLost as well.
int IsDeviceReady() { return g_device.d3d.device ? 1 : 0; }

int HasDirect3DObject() { return g_device.d3d.d3d ? 1 : 0; }

int HasDirect3DExObject() { return g_device.d3d.d3dEx ? 1 : 0; }

// Any failure counts as lost, including the state in which the device could already be reset, so
// the answer stays 1 until the device is rebuilt. Without a device it is 0.
int IsDeviceLost() { return g_device.d3d.device && FAILED(g_deviceCalls.DeviceTestCooperativeLevel(g_device.d3d.device)) ? 1 : 0; }

// The pointer is lent without an added reference: callers must not release it, and it is null
// before the start and after the stop.
IDirectDraw7* GetDirectDrawObject() { return g_device.d3d.directDraw; }

int IsHardwareRenderingAllowed() { return g_device.screen.hardwareForbidden ? 0 : 1; }

// Refused while the engine runs, because StartDirect3D reads the setting only once. It is stored
// inverted, so the zeroed start state means allowed.
int SetHardwareRenderingAllowed(int32_t flag)
{
  if (IsEngineRunning()) return -1;
  g_device.screen.hardwareForbidden = flag ? 0 : 1;
  return 0;
}

int SetMenuDialogMode(int32_t flag)
{
  g_device.profile.menuDialogMode = flag;
  // Without a device the flag is only remembered.
  if (g_device.screen.deviceInUse && g_device.d3d.device) {
    g_deviceCalls.DeviceSetDialogBoxMode(g_device.d3d.device, FALSE);
    if (flag) g_deviceCalls.DeviceSetDialogBoxMode(g_device.d3d.device, TRUE);
  }
  return 0;
}

int GetMenuDialogMode() { return g_device.profile.menuDialogMode; }

// The answer holds for the current screen format, so the Direct3D object must exist and
// screenFormat must be set before asking.
int IsTextureFormatUsable(D3DFORMAT format, int32_t renderTarget)
{
  return SUCCEEDED(g_deviceCalls.Direct3DCheckDeviceFormat(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL, g_device.profile.screenFormat,
                                                           renderTarget ? D3DUSAGE_RENDERTARGET : 0,
                                                           D3DRTYPE_TEXTURE, format))
           ? 1 : 0;
}
