// The drawing part of graphics: its one record (the draw settings, the camera, lights and fog,
// the draw targets, the masking state and the draw calls' scratch), blend modes on the device,
// depth surfaces and masks.
#pragma once
#include <cstdarg>
#include "graphics/graphics_local.h"

// ---- Draw settings --------------------------------------------------------------------
struct CameraState {
  int32_t projectionKind;               // 0 perspective, 2 given matrix
  float nearZ, farZ, dotAspect, fieldOfView;
  Mat4 projectionSource;
  float viewportScale;
  Mat4 world, view, projection, viewport;
  Mat4 drawArea;                         // inverse viewport of the draw area
  Mat4 viewProjectionViewport, full, fullInverse;
  int32_t inverseValid, combinedValid;
};

struct LightHandleRecord;
struct LightingState {
  int32_t lightingOff;
  int32_t materialChanged;
  D3DMATERIAL9 material;
  LightHandleRecord* lights[4096];
  int32_t liveCount, highWater, nextCheck;
  int32_t nextDeviceIndex, highestDeviceIndex;
  int32_t lightsChanged, resendAll;
  int32_t defaultLight;
};

struct DrawTargetState {
  int32_t locked;
  IDirect3DSurface9* lockedSurface;
  IDirect3DSurface9* lockCopy;   // system-memory copy, when read through one
  MEMIMG* softwareTarget;        // where software drawing goes: the screen or a graphic's image
  int32_t slots[16];             // extra render targets for shader passes; 0 = none
};

struct MaskState {
  int32_t typeRegistered;
  int32_t screenWanted;             // the mask screen is to exist (never set here)
  int32_t request;                  // masking requested; set by every reset of the draw settings
  int32_t active;                   // requested and the mask screen exists
  int32_t nesting;
  uint8_t* buffer;                  // the mask screen's bytes
  int32_t pitch;
  MEMIMG* memImg;
  IDirect3DTexture9* maskTexture;
  IDirect3DTexture9* screenTexture;
  IDirect3DSurface9* screenSurface;
};

struct DrawCallState {
  uint8_t* scratch;                  // DrawVertices2D's recoloured copy
  int32_t scratchSize;
};

struct DrawSettings {
  int (*restoreHandler)();
  int32_t drawTarget;
  int32_t depthGraphic;                  // whose depth surface serves the target; 0 the screen's
  RECT clip;
  float clipF[4];
  int32_t targetWidth, targetHeight;
  int32_t z2D[4], z3D[4];                // enable, write, compare, depth bias
  int32_t fillMode, cullMode3D;
  int32_t fogEnable, fogKind;
  uint32_t fogColor;
  float fogStart, fogEnd;
  float z2DValue;
  int32_t samplingMode, maxAnisotropy;
  int32_t blendMode, blendParam;
  int32_t blendGraphic, blendBorder, blendRange;
  int32_t blendKind, blendMix;           // kBlendGraphic..., the mix ratio
  int32_t alphaTestMode, alphaTestRef;
  uint32_t brightness;                  // 0x00RRGGBB
  int32_t clipEmpty;
  int32_t reloadSuppressed;              // loads keep no reload data; kept across resets, never set
  CameraState camera;
  LightingState lighting;
  DrawTargetState targets;
  MaskState mask;
  DrawCallState calls;
};
extern DrawSettings g_draw;

int ResetDrawSettings();  // the draw targets, masks and scratch stay
int SetBlendGraphicCore(int32_t graphic, int32_t kind, va_list params);
void DropBlendGraphic();  // none, and the device stops sampling its texture
void ReapplyBlendGraphic();  // after a device rebuild
uint32_t MakePackedDrawColor();  // the blend parameter as alpha over the brightness

// ---- Blend modes on the device -------------------------------------------------------------
enum {
  kDrawTransparent = 0x1, kDrawKeepAlphaTest = 0x2, kDrawGouraud = 0x8, kDrawVertexColor = 0x20,
  kDrawAlphaBlend = 0x40, kDrawFog = 0x80, kDrawLeaveBlend = 0x100, kDrawLighting = 0x200,
  kDrawSpecular = 0x400, kDraw3DZ = 0x800, kDrawSettingsAddress = 0x1000, kDrawKeepShaders = 0x2000,
  kDraw3DCull = 0x4000, kDrawAlphaChannel = 0x8000, kDrawAlphaTestTexture = 0x10000, kDrawBlendToggle = 0x20000,
};
struct BlendModeRow {
  int8_t destination, source, colorScale, operation;
};
extern const BlendModeRow BlendModeTable[17];
int PrepareDeviceForDraw(IDirect3DBaseTexture9* texture, uint32_t flags);
int ApplyBlendStateToDevice(int32_t handles, const StageSetting* setting, int32_t texturesOnly);
// Replaces the derived programme with the caller's until called with none.
int EnableUserStageSetting(const StageSetting* setting, int32_t texturesOnly);
// The texture-stage programme for one draw (see ApplyBlendStateToDevice for the selectors).
void BuildStageProgramme(int32_t e, int32_t a, int32_t b, int32_t v, int32_t k, StageSetting* out);

// ---- Camera, lights and fog -------------------------------------------------------------
int SetProjectionMatrix(const Mat4* matrix);
int SetViewportMatrix(const Mat4* matrix);
int SetPixelAspect(float aspect);
int RefreshProjection();
int RefreshTransformChain();
void InstallDefaultCamera(int32_t width, int32_t height);
void ResetCameraDefaults();

int NewLightRecord();
int DeleteAllLights();
int RefreshDeviceLights();
int ApplyLightToDevice(int32_t index, int32_t enable, const D3DLIGHT9* light);
void DeleteDefaultLight();
int32_t LightDeviceIndex(int32_t handle);  // -1 for a bad handle or a light not on the device

// ---- Draw targets, depth surfaces and draw calls ---------------------------------------------
int DrawFilledBoxSoftware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
int DrawBoxOutlineSoftware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// An outline given right to left or bottom to top takes its corners the other way round, both
// together, on the device and the software screen alike.
inline void ExchangeReversedCorners(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2)
{
  if (*x1 <= *x2 && *y1 <= *y2) return;
  int32_t x = *x1, y = *y1;
  *x1 = *x2, *y1 = *y2, *x2 = x, *y2 = y;
}
void ForgetRenderTargetSlotsOf(int32_t graphic);
// The depth surface for the draw target: the depth graphic's when the graphic is as large as
// the target, else the screen's for the screen, a graphic target's own, or the screen's when it
// covers the target's surface; the screen's during a mask pass.
struct DepthSurfaceSize {
  IDirect3DSurface9* surface;
  int32_t width, height;
};
struct DepthSurfaceChoice {
  int32_t maskPass;                 // a mask pass draws through the mask surface
  int32_t targetIsGraphic;
  int32_t targetWidth, targetHeight;    // the draw target's own size: the graphic's or the screen's
  int32_t surfaceWidth, surfaceHeight;  // of the render target's surface
  IDirect3DSurface9* targetDepth;   // a graphic target's own
  DepthSurfaceSize graphicDepth;    // the depth graphic's surface with the graphic's own size; none when not set
  DepthSurfaceSize screenDepth;     // the default depth buffer and its surface's size
};
IDirect3DSurface9* ChooseDepthSurface(const DepthSurfaceChoice& choice);
int SelectDepthSurface();           // the choice for the current state, set on the device
void RestoreRenderTargetSlots();       // binds the extra render targets again after a rebuild
void FreeDrawCallScratch();

// ---- Masks ----------------------------------------------------------------------------------
int RegisterMaskHandleType();
void SetMaskRequest(int32_t flag);
int MaskPassUsesMaskSurface();         // masking is active and its screen surface exists
int ReleaseMaskSurfaces();
int RecreateMaskScreen();
int TerminateMasks();
