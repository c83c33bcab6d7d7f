// Declarations shared only inside graphics above the device: the draw settings, the camera,
// lights and fog, blend modes on the device, graphic handles and their loading, transfer and
// restore, movie graphics and masks. The device's own records are in graphics/device/device.h.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>
#include <cstdarg>
#include <cstdint>
#include "core/core.h"
#include "graphics/device/device.h"
#include "graphics/graphics.h"
#include "graphics/graphics_services.h"

struct ColorFormat;
struct MEMIMG;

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
  CameraState camera;
  LightingState lighting;
};
extern DrawSettings g_draw;

int ResetDrawSettings();
int SetBlendGraphicCore(int32_t graphic, int32_t kind, va_list params);
void DropBlendGraphic();  // none, and the device stops sampling its texture
void ReapplyBlendGraphic();  // after a device rebuild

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

// ---- Start-up ----------------------------------------------------------------------------
int ReinitializeGraphics();
int SetUpDrawStates();                  // the device's states, then graphics' draw states on top
int ReapplyDeviceStates();              // after a rebuild: the camera, lights and clip sent again
uint32_t MakePackedDrawColor();         // the blend parameter as alpha over the brightness
int RunGraphicRestore();                // every device listener's restore call; 0

// ---- Graphic handles, their images and textures ---------------------------------------------
struct GraphicTexture {
  IDirect3DTexture9* texture;
  IDirect3DSurface9* surface;            // level 0
  IDirect3DSurface9* depthSurface;       // draw-able images only
  int32_t x, y;                          // position in the image
  int32_t usedWidth, usedHeight;         // the part the image covers
  int32_t textureWidth, textureHeight;
};

// The creation flags of an image, one byte each.
struct GraphicImageFlags {
  uint8_t hardware, alpha, drawable, software, managed, dxtKind, mipLevels, alphaTest;
  uint8_t floatChannels, colorBits, channelCount, channelBits, blendGraphic, palette, multisampleCount,
      multisampleQuality;
};

// Shared by a graphic and every graphic derived from it; the last release frees it.
struct GraphicImageRecord {
  int32_t refCount;
  int32_t formatIndex;                   // texture format, or 27-30 for memory images
  GraphicImageFlags desc;
  uint32_t transparentColor;             // 0xRRGGBB
  int32_t width, height;
  int32_t mipLevels;
  int32_t textureCount;
  MEMIMG* memImg;                        // software images: the pixels
  GraphicTexture textures[1];            // textureCount entries
};

struct GraphicCorner {
  float x, y, u, v;
};
// The part of one texture a graphic covers. Corners: top-left, top-right, bottom-left, bottom-right.
struct GraphicPiece {
  int32_t destX, destY;                  // in the graphic
  int32_t srcX, srcY;                    // in the texture
  int32_t width, height;
  GraphicCorner corners[4];
  uint8_t aboveDiagonal[4];              // the corner lies on or above the bottom-left to top-right diagonal
  GraphicTexture* texture;
};

struct GraphicReloadData;
struct GraphicHandleRecord {
  HandleHeader header;
  int32_t* deletedNotify;
  HandleId movieHandle;
  GraphicReloadData* reloadData;
  int32_t transferX, transferY;          // where in the source image the last whole transfer started
  GraphicImageRecord* image;
  int32_t x, y, width, height;           // the graphic's rectangle in the image
  MEMIMG* view;                          // software images: the graphic's rectangle
  int32_t pieceCount;
  GraphicPiece pieces[4];                // grown with the record when more textures overlap
};

struct GraphicCreateParams {
  uint32_t transparentColor;
  int32_t colorBits;                     // 0: 32 with alpha, else the screen's depth
  int32_t alphaTest;
  int32_t alphaChannel;
  int32_t managed;
  int32_t drawable;
  int32_t drawableAlpha;
  int32_t mipLevels;
};

GraphicHandleRecord* GetGraphicRecord(HandleId handle, int32_t allowLoading);
IDirect3DBaseTexture9* GraphicStageTexture(HandleId handle);  // the first piece's texture; none for an invalid handle
GraphicCreateParams* GetGraphicCreateParams(GraphicCreateParams* params);
HandleId NewGraphicHandle();
int CreateGraphicImage(const GraphicCreateParams* params, HandleId handle, int32_t width, int32_t height,
                       int32_t alpha, int32_t palette, int32_t dxtKind, int32_t mipRequest, WorkerToken token);
int CreateGraphicImageForPixels(const GraphicCreateParams* params, HandleId handle, const PixelImage* image,
                                const PixelImage* alphaImage, WorkerToken token);
HandleId MakeBlankGraphic(const GraphicCreateParams* params, int32_t width, int32_t height);
int BuildGraphicPieces(HandleId handle, int32_t allowLoading);
int SplitTextureSize(int32_t length, int16_t* sizes, int32_t forcePow2);  // the number of sizes
void ReleaseGraphicImageTextures(GraphicImageRecord* image);
int RegisterGraphicHandleType();
// The software draw destination: the screen image or a draw-able graphic's memory image.
MEMIMG* SoftwareTargetMemImg();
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
// The depth surface for the draw target: the depth graphic's or the screen's when it covers the
// target, else a graphic target's own; the screen's during a mask pass.
struct DepthSurfaceSize {
  IDirect3DSurface9* surface;
  int32_t width, height;
};
struct DepthSurfaceChoice {
  int32_t maskPass;                 // a mask pass draws through the mask surface
  int32_t targetIsGraphic;
  int32_t targetWidth, targetHeight;  // of the render target's surface
  IDirect3DSurface9* targetDepth;   // a graphic target's own
  DepthSurfaceSize graphicDepth;    // the depth graphic's, none when not set
  DepthSurfaceSize screenDepth;     // the default depth buffer
};
IDirect3DSurface9* ChooseDepthSurface(const DepthSurfaceChoice& choice);
int SelectDepthSurface();           // the choice for the current state, set on the device
void RestoreRenderTargetSlots();       // binds the extra render targets again after a rebuild

// ---- Image transfer ----------------------------------------------------------------------
int CreateGraphicTextures(GraphicImageRecord* image, WorkerToken token);
const ColorFormat* ColorFormatOfDeviceFormat(D3DFORMAT format);
int TransferImageToGraphic(const PixelImage* image, const PixelImage* alphaImage, int32_t transferX,
                           int32_t transferY, HandleId handle, int32_t keyToAlpha, WorkerToken token);
int TransferImageToGraphicCore(HandleId handle, const RECT* sourceRect, int32_t destX, int32_t destY,
                               const PixelImage* image, const PixelImage* alphaImage, int32_t keyToAlpha,
                               WorkerToken token);
int ReleaseAllMemoryTextures();
// A staging texture of that size, level count and format taken for one transfer: its index, or
// -1 while all 16 of the kind are held, -2 when none can be made; give it back with the release.
int32_t AcquireMemoryTexture(int32_t width, int32_t height, int32_t levels, int32_t formatIndex, WorkerToken token);
void ReleaseMemoryTexture(int32_t index, WorkerToken token);
void ReleaseMemoryTextureObjects();
void RecreateMemoryTextureObjects();

// ---- Reload data and restore -----------------------------------------------------------------
// A new graphic from the file, or (reload 1) the file's pixels into the existing graphic; with
// async set the work is queued. The new handle, 0 for a reload, or -1.
HandleId LoadGraphicFileRequest(int32_t reload, HandleId handle, const char* fileName, int32_t async);
int KeepGraphicReloadData(HandleId handle, const char* fileName, const void* fileImage, int32_t fileSize,
                          const void* alphaFileImage, int32_t alphaSize, const PixelImage* image,
                          const PixelImage* alphaImage, int32_t loadFlag, HandleId source, int32_t onWorker);
void ReleaseGraphicReloadData(GraphicHandleRecord* graphic);
int RestoreAllGraphics();
int ReleaseDeviceObjects();
int RecreateDeviceObjects();
void FreeDrawCallScratch();

// ---- Movie graphics --------------------------------------------------------------------------
void InstallMovieSurfaceCalls();          // the device calls a Theora movie's YUV surface needs
// The file opened as a movie feeding the new graphic under handle; 0, or -1 with its log line.
int OpenMovieGraphic(const GraphicCreateParams* requestParams, HandleId handle, const char* fileName,
                     WorkerToken token);
void RefillMovieGraphic(HandleId handle);  // the movie's current frame again, into new textures

// ---- Masks ----------------------------------------------------------------------------------
int RegisterMaskHandleType();
void SetMaskRequest(int32_t flag);
int MaskPassUsesMaskSurface();         // masking is active and its screen surface exists
int ReleaseMaskSurfaces();
int RecreateMaskScreen();
int TerminateMasks();
