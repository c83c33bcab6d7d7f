// The graphics device: the Direct3D call table every platform call goes through, the device
// and what it can do, the screen and its modes, presenting, the vertex batch and the state cache
// that filters redundant device state. Graphics above it calls these; the device calls nothing
// above it and tells the modules above of device loss through the listener slots at the end.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>
#include <cstdint>
#include "core/core.h"
#include "image/image.h"
#include "softrender/softrender.h"
#include "graphics/device/screen.h"

struct ColorFormat;
struct MEMIMG;

// ---- Buffer calls a loading worker may make -------------------------------------------
// With a worker token (non-null) the call is handed to the main thread and the worker waits for
// its result; with none it is made at once.
typedef void* WorkerToken;
ULONG ReleaseComObjectAsync(IUnknown* object, WorkerToken token);
int CreateVertexBufferAsync(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                            WorkerToken token);  // -1 without a device or on failure, else 0
int CreateIndexBufferAsync(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                           WorkerToken token);   // the same
HRESULT LockVertexBufferAsync(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                              WorkerToken token);
void UnlockVertexBufferAsync(IDirect3DVertexBuffer9* buffer, WorkerToken token);
HRESULT LockIndexBufferAsync(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                             WorkerToken token);
void UnlockIndexBufferAsync(IDirect3DIndexBuffer9* buffer, WorkerToken token);

// ---- Device call layer --------------------------------------------------------------
// Every Direct3D and DirectDraw call the engine makes goes through this table. The wrappers
// hold no logic: they forward to the object's method. Tests swap the table for a recording
// or fault-injecting fake, which may hand out objects that are never dereferenced.
struct DeviceCallTable {
  // Library and object creation.
  HMODULE (*LoadSystemLibrary)(const char* name);          // by full path in the system directory
  void (*FreeSystemLibrary)(HMODULE module);
  FARPROC (*FindEntry)(HMODULE module, const char* name);
  HRESULT (*CreateDirectDraw)(HMODULE ddraw, IDirectDraw7** object);  // from the library's class factory
  ULONG (*ReleaseComObject)(IUnknown* object);
  // DirectDraw, vertical-blank waits only.
  HRESULT (*DirectDrawInitialize)(IDirectDraw7* object);
  HRESULT (*DirectDrawSetCooperativeLevel)(IDirectDraw7* object, HWND window, DWORD flags);
  HRESULT (*DirectDrawWaitForVerticalBlank)(IDirectDraw7* object, DWORD flags);
  // The Direct3D object.
  HRESULT (*Direct3DGetAdapterIdentifier)(IDirect3D9* d3d, UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id);
  HRESULT (*Direct3DCheckDeviceFormat)(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                       DWORD usage, D3DRESOURCETYPE resource, D3DFORMAT format);
  HRESULT (*Direct3DCheckDepthStencilMatch)(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                            D3DFORMAT targetFormat, D3DFORMAT depthFormat);
  HRESULT (*Direct3DGetDeviceCaps)(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
  UINT (*Direct3DGetAdapterModeCount)(IDirect3D9* d3d, UINT adapter, D3DFORMAT format);
  HRESULT (*Direct3DGetAdapterDisplayMode)(IDirect3D9* d3d, UINT adapter, D3DDISPLAYMODE* mode);
  HRESULT (*Direct3DCreateDevice)(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                  D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device);
  HRESULT (*Direct3DCreateDeviceEx)(IDirect3D9Ex* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                    D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device);
  // The device.
  HRESULT (*DeviceTestCooperativeLevel)(IDirect3DDevice9* device);
  HRESULT (*DeviceSetMaximumFrameLatency)(IDirect3DDevice9Ex* device, UINT frames);
  HRESULT (*DeviceGetSwapChain)(IDirect3DDevice9* device, UINT index, IDirect3DSwapChain9** chain);
  HRESULT (*DeviceGetBackBuffer)(IDirect3DDevice9* device, UINT chain, UINT index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface9** surface);
  HRESULT (*DeviceGetCaps)(IDirect3DDevice9* device, D3DCAPS9* caps);
  HRESULT (*DeviceSetDialogBoxMode)(IDirect3DDevice9* device, BOOL on);
  HRESULT (*DeviceCreateTexture)(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                                 D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared);
  HRESULT (*DeviceCreateRenderTarget)(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                      IDirect3DSurface9** surface, HANDLE* shared);
  HRESULT (*DeviceCreateDepthStencilSurface)(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format,
                                             D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                             IDirect3DSurface9** surface, HANDLE* shared);
  HRESULT (*DeviceCreateOffscreenPlainSurface)(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format,
                                               D3DPOOL pool, IDirect3DSurface9** surface, HANDLE* shared);
  HRESULT (*DeviceGetRenderTargetData)(IDirect3DDevice9* device, IDirect3DSurface9* target,
                                       IDirect3DSurface9* destination);
  HRESULT (*DeviceStretchRect)(IDirect3DDevice9* device, IDirect3DSurface9* source, const RECT* sourceRect,
                               IDirect3DSurface9* destination, const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter);
  HRESULT (*DeviceSetRenderTarget)(IDirect3DDevice9* device, DWORD slot, IDirect3DSurface9* surface);
  HRESULT (*DeviceSetDepthStencilSurface)(IDirect3DDevice9* device, IDirect3DSurface9* surface);
  HRESULT (*DeviceBeginScene)(IDirect3DDevice9* device);
  HRESULT (*DeviceEndScene)(IDirect3DDevice9* device);
  HRESULT (*DeviceClear)(IDirect3DDevice9* device, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
                         float z, DWORD stencil);
  HRESULT (*DevicePresent)(IDirect3DDevice9* device, const RECT* source, const RECT* destination, HWND window,
                           const RGNDATA* dirty);
  HRESULT (*DeviceSetTransform)(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
  HRESULT (*DeviceSetViewport)(IDirect3DDevice9* device, const D3DVIEWPORT9* viewport);
  HRESULT (*DeviceSetMaterial)(IDirect3DDevice9* device, const D3DMATERIAL9* material);
  HRESULT (*DeviceGetMaterial)(IDirect3DDevice9* device, D3DMATERIAL9* material);
  HRESULT (*DeviceSetLight)(IDirect3DDevice9* device, DWORD index, const D3DLIGHT9* light);
  HRESULT (*DeviceLightEnable)(IDirect3DDevice9* device, DWORD index, BOOL on);
  HRESULT (*DeviceSetRenderState)(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, DWORD value);
  HRESULT (*DeviceSetTexture)(IDirect3DDevice9* device, DWORD stage, IDirect3DBaseTexture9* texture);
  HRESULT (*DeviceSetTextureStageState)(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                        DWORD value);
  HRESULT (*DeviceSetSamplerState)(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  HRESULT (*DeviceSetScissorRect)(IDirect3DDevice9* device, const RECT* rect);
  HRESULT (*DeviceDrawPrimitiveUP)(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT count, const void* data,
                                   UINT stride);
  HRESULT (*DeviceSetFVF)(IDirect3DDevice9* device, DWORD fvf);
  HRESULT (*DeviceSetVertexShader)(IDirect3DDevice9* device, IDirect3DVertexShader9* shader);
  HRESULT (*DeviceSetPixelShader)(IDirect3DDevice9* device, IDirect3DPixelShader9* shader);
  HRESULT (*DeviceColorFill)(IDirect3DDevice9* device, IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color);
  HRESULT (*DeviceUpdateSurface)(IDirect3DDevice9* device, IDirect3DSurface9* source, const RECT* sourceRect,
                                 IDirect3DSurface9* destination, const POINT* point);
  HRESULT (*DeviceUpdateTexture)(IDirect3DDevice9* device, IDirect3DBaseTexture9* source,
                                 IDirect3DBaseTexture9* destination);
  HRESULT (*DeviceCreateVertexShader)(IDirect3DDevice9* device, const DWORD* code, IDirect3DVertexShader9** shader);
  HRESULT (*DeviceCreatePixelShader)(IDirect3DDevice9* device, const DWORD* code, IDirect3DPixelShader9** shader);
  HRESULT (*DeviceCreateVertexBuffer)(IDirect3DDevice9* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9** buffer, HANDLE* shared);
  HRESULT (*DeviceCreateIndexBuffer)(IDirect3DDevice9* device, UINT length, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, IDirect3DIndexBuffer9** buffer, HANDLE* shared);
  HRESULT (*DeviceCheckMultiSampleType)(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                        BOOL windowed, D3DMULTISAMPLE_TYPE multisample, DWORD* qualities);
  HRESULT (*DeviceSetVertexShaderConstantF)(IDirect3DDevice9* device, UINT start, const float* data, UINT count);
  HRESULT (*DeviceSetPixelShaderConstantF)(IDirect3DDevice9* device, UINT start, const float* data, UINT count);
  // Objects passed as the first argument.
  HRESULT (*SwapChainPresent)(IDirect3DSwapChain9* chain, const RECT* source, const RECT* destination, HWND window,
                              const RGNDATA* dirty, DWORD flags);
  HRESULT (*TextureGetSurfaceLevel)(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface);
  HRESULT (*TextureLockRect)(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                             DWORD flags);
  HRESULT (*TextureUnlockRect)(IDirect3DTexture9* texture, UINT level);
  HRESULT (*SurfaceGetDesc)(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc);
  HRESULT (*SurfaceLockRect)(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT (*SurfaceUnlockRect)(IDirect3DSurface9* surface);
  HRESULT (*VertexBufferLock)(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data, DWORD flags);
  HRESULT (*VertexBufferUnlock)(IDirect3DVertexBuffer9* buffer);
  HRESULT (*IndexBufferLock)(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data, DWORD flags);
  HRESULT (*IndexBufferUnlock)(IDirect3DIndexBuffer9* buffer);
  HRESULT (*DeviceDrawIndexedPrimitiveUP)(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT minIndex,
                                          UINT vertices, UINT count, const void* indices, D3DFORMAT indexFormat,
                                          const void* data, UINT stride);
  // Shader constants, declarations and volume textures.
  HRESULT (*DeviceSetVertexShaderConstantI)(IDirect3DDevice9* device, UINT start, const int* data, UINT count);
  HRESULT (*DeviceSetVertexShaderConstantB)(IDirect3DDevice9* device, UINT start, const BOOL* data, UINT count);
  HRESULT (*DeviceSetPixelShaderConstantI)(IDirect3DDevice9* device, UINT start, const int* data, UINT count);
  HRESULT (*DeviceSetPixelShaderConstantB)(IDirect3DDevice9* device, UINT start, const BOOL* data, UINT count);
  HRESULT (*DeviceCreateVertexDeclaration)(IDirect3DDevice9* device, const D3DVERTEXELEMENT9* elements,
                                           IDirect3DVertexDeclaration9** declaration);
  HRESULT (*DeviceCreateVolumeTexture)(IDirect3DDevice9* device, UINT width, UINT height, UINT depth, UINT levels,
                                       DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                       HANDLE* shared);
  HRESULT (*VolumeTextureLockBox)(IDirect3DVolumeTexture9* texture, UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box,
                                  DWORD flags);
  HRESULT (*VolumeTextureUnlockBox)(IDirect3DVolumeTexture9* texture, UINT level);
  // The depth surface in use (a counted reference) and the vertex declaration.
  HRESULT (*DeviceGetDepthStencilSurface)(IDirect3DDevice9* device, IDirect3DSurface9** surface);
  HRESULT (*DeviceSetVertexDeclaration)(IDirect3DDevice9* device, IDirect3DVertexDeclaration9* declaration);
};
extern DeviceCallTable g_deviceCalls;
extern const DeviceCallTable kPlatformDeviceCalls;  // the real one; tests put it back

// ---- Device calls a loading worker may make ---------------------------------------------
// With a worker token (non-null) the call is handed to the main thread and the worker waits for
// its result; with none it is made at once. Results as the wrapped method's.
HRESULT CreateRenderTargetAsync(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared,
                                WorkerToken token);
HRESULT CreateDepthStencilSurfaceAsync(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                       DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared,
                                       WorkerToken token);
HRESULT CreateTextureAsync(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DTexture9** texture, HANDLE* shared, WorkerToken token);
void ColorFillAsync(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color, WorkerToken token);
HRESULT CreateOffscreenPlainSurfaceAsync(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DSurface9** surface, HANDLE* shared, WorkerToken token);
HRESULT UpdateSurfaceAsync(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                           const POINT* point, WorkerToken token);
void UpdateTextureAsync(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination, WorkerToken token);
HRESULT CreateVertexShaderAsync(const DWORD* code, IDirect3DVertexShader9** shader, WorkerToken token);
HRESULT CreatePixelShaderAsync(const DWORD* code, IDirect3DPixelShader9** shader, WorkerToken token);
HRESULT GetSurfaceLevelAsync(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface, WorkerToken token);
HRESULT LockTextureAsync(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                         DWORD flags, WorkerToken token);
void UnlockTextureAsync(IDirect3DTexture9* texture, UINT level, WorkerToken token);
HRESULT LockSurfaceAsync(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                         WorkerToken token);
void UnlockSurfaceAsync(IDirect3DSurface9* surface, WorkerToken token);
// Tests the multisample type for the format and the depth format, lowering it (or, strict,
// failing) until both pass; the quality is clamped to what both allow.
int AdjustMultiSampleType(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int32_t strict);

// ---- Direct3D device -----------------------------------------------------------------
struct Direct3DObjects {
  HMODULE d3d9;
  HMODULE ddraw;
  IDirectDraw7* directDraw;
  IDirect3D9* d3d;
  IDirect3D9Ex* d3dEx;              // the same object as d3d when set
  IDirect3DDevice9* device;
  IDirect3DDevice9Ex* deviceEx;     // the same object as device when set
  IDirect3DSwapChain9* swapChain;
  IDirect3DSurface9* backBuffer;
  IDirect3DSurface9* subBackBuffer;
  IDirect3DSurface9* depthBuffer;
  int32_t depthWidth, depthHeight;
};

enum { kTextureFormatCount = 28, kDepthFormatIndex = 27 };

struct DeviceProfile {
  int32_t noEx;                      // survives every restart of the process's devices
  int32_t hardwareVertexProcessing;
  int32_t vertexShadersUsable, pixelShadersUsable;
  uint32_t vertexShaderVersion;      // HAL caps before creation
  int32_t backBufferLock;
  D3DFORMAT screenFormat;
  D3DFORMAT textureFormats[kTextureFormatCount];
  D3DCAPS9 caps;
  int32_t renderTargetCount;
  int32_t tempRegister, blendOp, pow2Only, nonPow2Conditional;
  int32_t maxTextureWidth, maxTextureHeight, maxTextureSize;
  int32_t maxPrimitiveCount, maxVertexIndex;
  int32_t menuDialogMode;
};

int StartDirect3D();
int StopDirect3D();
int ChooseDeviceFormats();
int CreateDepthBuffer();
int MakeSubBackBuffer();
int ReleaseDevice();
int HasDirect3DObject();    // 1 when the Direct3D object exists
int HasDirect3DExObject();  // 1 when that object is a 9Ex one
const char* FormatName(D3DFORMAT format);  // "D3DFMT_..." or "" for formats without a name here
// 1 for a format the device can make a texture of (render target: usable as one).
int IsTextureFormatUsable(D3DFORMAT format, int32_t renderTarget);

// ---- Texture formats ------------------------------------------------------------------
struct GraphicImageDesc {
  int32_t alpha, drawable, dxtKind, alphaTest, floatChannels, colorBits, channelCount, channelBits;
};
int ChooseTextureFormats();
int SelectTextureFormatIndex(const GraphicImageDesc* desc);
const ColorFormat* TextureFormatColorData(int32_t index);
const ColorFormat* PickTextureFormat(int32_t alpha, int32_t alphaTest, int32_t bits32, int32_t drawable);

// ---- Screen settings ----------------------------------------------------------------
struct ScreenSettings {
  int32_t started;
  int32_t width, height;                // requested: the back buffer
  int32_t effectiveWidth, effectiveHeight;
  int32_t colorBits;
  int32_t refreshRate;
  int32_t backdropRed, backdropGreen, backdropBlue, backdropSet;
  int32_t deviceInUse;
  int32_t hardwareForbidden;
  int32_t auto320;
  int32_t emulate320;
  RECT requestedClip;                   // the draw area as last passed to SetDrawClipRect
};

int SetScreenResolution(int32_t width, int32_t height);
int Enable320x240Emulation(int32_t flag);
int HasDisplayMode(int32_t width, int32_t height, int32_t bits);
int ChangeDisplayModeForFullScreen();
void FreeDisplayModes();
uint32_t BackdropColor();                // 0x00RRGGBB
bool IsHalfSizeFrame();                  // 320 x 240 shown doubled from a 640 x 480 back buffer

// ---- Software screen (no device) -----------------------------------------------------
int MakeSoftwareScreen();
void ReleaseSoftwareScreen();
MEMIMG* SoftwareScreen();                // null when none

// ---- Presenting and vertical blank ---------------------------------------------------
struct VerticalBlankClock {
  int64_t periodUs = -1;                 // -1 = not measured
  uint64_t lastUs;
  int32_t selfPaced = 1;                 // 1: the platform's waits return at once, the engine keeps time
  int32_t deviceSyncs;                   // 1: the device was created to present at the vertical blank
  uint64_t presents;                     // frames presented since start-up, for measuring the frame rate
  int32_t noVSyncWait, noVSyncWaitBeforeStart;
  int32_t presentInProgress;
  int32_t frontTimer;                    // the front screen is the draw target: the timer presents it
};
int PresentFrameRect(const RECT* rect);
int PresentBackBuffer();
void WaitVerticalBlank();
void MeasureVerticalBlankPeriod();
int StartFrontScreenTimer(int32_t flag);
int BeginSceneOnce();

// ---- Vertex batch ----------------------------------------------------------------------
enum { kBatchFormatCount = 3 };
struct VertexBatch {
  int32_t format;                         // 0 untextured, 1 textured, 2 with a blend texture
  D3DPRIMITIVETYPE type;
  int32_t count;
  uint8_t* write;
  int32_t is3D;
};
extern const DWORD kBatchFvf[kBatchFormatCount];
extern const int32_t kBatchStride[kBatchFormatCount];
extern const int32_t kBatchMaxCount[kBatchFormatCount];
void PrepareVertexBatch();
int FlushVertexBatch(int32_t fromWorker = 0);
uint8_t* ReserveBatchVertices(int32_t count, D3DPRIMITIVETYPE type);  // where to write them
void DropVertexBatch();
void SelectBatchFormat(int32_t format);  // flushes what the old format queued
uint8_t* BatchBufferStart(int32_t format);
int32_t PrimitiveCount(D3DPRIMITIVETYPE type, int32_t vertices);  // 0 for an unknown type

// ---- Device state cache -----------------------------------------------------------------
// One texture stage of a programme, in the order of the stage-setting layout.
struct StageEntry {
  IDirect3DBaseTexture9* texture;
  int32_t texCoordIndex;
  int32_t resultTemp;
  int16_t alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;  // -1 = leave as is
};
struct StageSetting {
  int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
  uint32_t textureFactor;
  int32_t sourceBlend, destinationBlend, blendOp;
  int32_t stageCount;
  StageEntry stages[8];
};

enum { kRenderStateSlots = 256, kSamplerStateSlots = 14, kStageStateSlots = 33 };

struct DeviceStateCache {
  int32_t changed, textureChanged, blendChanged;
  IDirect3DBaseTexture9* previousTexture;
  uint32_t previousFlags;
  int32_t reapply;
  int32_t resendPending;                   // a new device: every state goes to it at its next setting
  uint32_t packedDrawColor;
  int32_t sceneOpen;
  IDirect3DSurface9* renderTargets[16];
  D3DVIEWPORT9 viewport;
  RECT scissor;
  // The device's copy of every state the engine has sent, and whether it was sent.
  DWORD renderState[kRenderStateSlots];
  uint8_t renderStateSent[kRenderStateSlots];
  DWORD samplerState[8][kSamplerStateSlots];
  uint8_t samplerStateSent[8][kSamplerStateSlots];
  DWORD stageState[8][kStageStateSlots];
  uint8_t stageStateSent[8][kStageStateSlots];
  IDirect3DBaseTexture9* stageTexture[8];
  uint8_t stageTextureSent[8];
  // Engine-level values behind them.
  int32_t zEnable, zWrite, zFunc, depthBias, fillMode, cullMode, shadeMode;
  int32_t filterKind, maxAnisotropy, stagesInUse;
  int32_t blendMode, alphaChannel, alphaTest, useDiffuse, useAlpha, alphaTestMode, alphaTestRef, drawSkip;
  int32_t blendToggle;
  IDirect3DBaseTexture9* drawTexture;
  IDirect3DBaseTexture9* blendTexture;
  float blendWidth, blendHeight, blendInvWidth, blendInvHeight;
  int32_t blendKind, mixParam, border, range;
  int32_t lighting, specular, diffuseSource, specularSource;
  float ambient[4];
  D3DMATERIAL9 material;
  D3DLIGHT9 lights[256];
  uint8_t lightEnabled[256];
  int32_t highestLight;
  int32_t fogEnable, fogMode;
  uint32_t fogColor;
  float fogStart, fogEnd, fogDensity;
  uint32_t lightFogShaderKeys[2];          // model-shader selection: vertex, pixel
  IDirect3DVertexShader9* vertexShader;
  IDirect3DPixelShader9* pixelShader;
  int32_t pixelShaderByBlend;
  IDirect3DVertexDeclaration9* vertexDeclaration;
  DWORD fvf;
  int32_t shadersSuppressed, reverseSubtract, tempRegister;
  IDirect3DTexture9* whiteTexture;        // the times-four modes' stand-in texture
  StageSetting userStage;                  // a programme of the filters' own, while enabled
  int32_t userStageEnabled, userStageTexturesOnly;
};

int SetUpDeviceStates();
void ReapplyAllDeviceStates();
void PrepareCacheForNewDevice();         // the old device's objects forgotten, every state to be sent again
void ResendDeviceLights();               // every cached light of a type, with its enable flag
void ResendLightingStates();             // material, lighting switches and the ambient colour
int CacheFvf(DWORD fvf);
int CacheVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
void ReleaseWhiteTexture();              // the times-four modes' stand-in texture
int CacheRenderState(D3DRENDERSTATETYPE state, DWORD value);
int CacheSamplerState(int32_t stage, D3DSAMPLERSTATETYPE type, DWORD value);
int CacheStageState(int32_t stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
int CacheStageTexture(int32_t stage, IDirect3DBaseTexture9* texture);
int SetDeviceTextureFilter(int32_t kind);
int SetDeviceMaxAnisotropy(int32_t n);
int SetDeviceBlendMode(int32_t mode, int32_t alphaChannel, int32_t alphaTest);
int SetDeviceAlphaTest(int32_t mode, int32_t reference);
int SetDeviceUseAlpha(int32_t flag);
int SetDeviceUseDiffuse(int32_t flag);
int SetDeviceDrawTexture(IDirect3DBaseTexture9* texture);
int SetDeviceBlendTexture(IDirect3DBaseTexture9* texture, int32_t width, int32_t height);
int SetDeviceBlendParams(const int32_t* params, int32_t kind);  // kind 0 mix ratio, 1 border and range, 2 none
int SetDeviceBlendToggle(int32_t flag);
int SetDeviceZEnable(int32_t value);
int SetDeviceZWrite(int32_t value);
int SetDeviceZFunc(int32_t value);
int SetDeviceDepthBias(int32_t value);
int SetDeviceFillMode(int32_t value);
int SetDeviceCullMode(int32_t engineValue);
int SetDeviceShadeMode(int32_t value);
int SetDeviceLighting(int32_t flag);
int SetDeviceSpecular(int32_t flag);
int SetDeviceDiffuseSource(int32_t flag);
int SetDeviceSpecularSource(int32_t flag);
int SetDeviceAmbient(uint32_t color);
int SetDeviceMaterial(const D3DMATERIAL9* material);
int SetDeviceLight(const D3DLIGHT9* light, int32_t index);
int EnableDeviceLight(int32_t index, int32_t on);
int SetDeviceFogEnable(int32_t flag);
int SetDeviceFogMode(int32_t mode);
int SetDeviceFogColor(uint32_t color);
int SetDeviceFogRange(float start, float end);
int SetDeviceAddressUVW(int32_t mode, int32_t stage);  // stage -1: all eight; above 7: -1
int SetDeviceAddressU(int32_t mode, int32_t stage);
int SetDeviceAddressV(int32_t mode, int32_t stage);
int SetDeviceAddressW(int32_t mode, int32_t stage);
int SetDeviceFogDensity(float density);
int SetDeviceTextureTransform(int32_t stage, int32_t on, const Mat4* matrix);
int ResetTexCoordIndices();
int SetDeviceDialogBoxMode(int32_t flag);
int SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ);
int SetDeviceViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int SetDeviceScissorRect(const RECT* rect);
int SetDeviceRenderTarget(IDirect3DSurface9* surface, int32_t slot);
int SetDeviceWorldMatrix(const Mat4* matrix);
int SetDeviceViewMatrix(const Mat4* matrix);
int SetDeviceProjectionMatrix(const Mat4* matrix);
int ResetBasicDeviceStates();

// What graphics derives from the cached states (the programmable shaders' constants, the
// blend programme) it learns through one listener, told after the cached state changed.
enum DeviceStateKind {
  kStateLightFogKey, kStateFogMode, kStateFogColor, kStateFogRange, kStateLighting, kStateMaterial, kStateLight,
  kStateLightEnable, kStateWorld, kStateView, kStateProjection, kStateBasic, kStateResendAll, kStateReapplyBlend,
};
struct DeviceStateChange {
  DeviceStateKind kind;
  int32_t index, on;                     // the light's
  const Mat4* matrix;                    // the transform's
};
int SetDeviceStateListener(void (*listener)(const DeviceStateChange& change));

// ---- Listeners ------------------------------------------------------------------------------
// Each module that keeps things on the device registers its calls once, in its own slot; the
// device calls the slots in this order, whatever order they registered in. A call left null is
// skipped, and each call does nothing harmful while its module is not set up.
enum DeviceListenerSlot {
  kDeviceListenerGraphics, kDeviceListenerMasks, kDeviceListenerModels, kDeviceListenerFonts,
  kDeviceListenerFilters, kDeviceListenerCount
};
struct DeviceListener {
  int (*release)();    // the device's objects are about to go (device loss, leaving full screen)
  int (*restore)();    // the graphics were refilled on a new device: what is made from them comes back
  int (*end)();        // graphics is about to end for a change of screen mode
  int (*start)();      // graphics started again in the new mode
  int (*reapplied)();  // the new device has every cached state again
};
int SetDeviceListener(int32_t slot, const DeviceListener* listener);  // null empties the slot; -1 for a bad slot
int NotifyDeviceListeners(int (*DeviceListener::*call)());            // e.g. &DeviceListener::restore; 0

// Drawn over every frame just before it is shown (the on-screen log); null for none.
int SetPresentOverlay(int (*overlay)());
int DrawPresentOverlay();

struct DisplayModeList {
  DisplayModeEntry* entries;             // process heap
  int32_t count;
  int32_t built;
};
// ---- The device's state ---------------------------------------------------------------------
struct DeviceState {
  VerticalBlankClock vblank;
  Direct3DObjects d3d;
  DeviceProfile profile;
  ScreenSettings screen;
  VertexBatch batch;
  DeviceStateCache cache;
  MEMIMG softwareScreen;                 // the screen without a device
  MEMIMG textWork[2];                    // text drawing without a device; the second has alpha
  void (*stateListener)(const DeviceStateChange& change);
  DeviceListener listeners[kDeviceListenerCount];
  int (*overlay)();
  DisplayModeList modes;                 // what the display offers, read on first need
  ColorFormat formats[25];               // the colour layouts of the texture formats
  int32_t formatsBuilt;
};
extern DeviceState g_device;
