// Graphics, what the game and other engine users call: screen modes, start-up, draw targets,
// draw settings (blend mode, brightness, alpha test, clip rectangle), the camera, lights and fog
// of 3D drawing, graphic handles, draw calls and shaders. The device's screen calls come with it.
#pragma once
#include <windows.h>
#include <cstdint>
#include "core/core.h"
#include "graphics/device/screen.h"

enum { DrawTargetBack = -2, DrawTargetFront = -4 };

// Blend modes; the software renderer draws 0-4, 10 and 11.
enum BlendMode {
  BlendNone = 0, BlendAlpha = 1, BlendAdd = 2, BlendSubtract = 3, BlendMultiply = 4, BlendAddSecond = 5,
  BlendNoneSecond = 6, BlendKeepFactors = 7, BlendDestinationOnly = 8, BlendInvert = 9, BlendInvertedAlpha = 10,
  BlendMultiplyAlpha = 11, BlendAlphaTimes4 = 12, BlendAddTimes4 = 13, BlendCopy = 14, BlendPremultiplied = 15,
  BlendSubtractOp = 16,
};

struct PixelImage;

// ---- Screen modes (before start-up they are only recorded) ---------------------------
int SetScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t refreshRate);  // 0, -1, -2 fell back
int ChangeScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t force, int32_t refreshRate);

// ---- Start-up, device and presenting ---------------------------------------------------
int StartGraphics();
int ShutdownGraphics();
int RecoverLostDevice();
void ReleaseGraphicsDevice();
// The device's side of an activation change, the spine's one call for device loss: a window
// rebuilds a lost device, full screen rebuilds it on return and gives the screen back on leave.
enum { kDeviceClosedWindow = -1, kDeviceUntouched = 0, kDeviceReleased = 1 };
int ReactToDeviceActivation(int32_t active, int32_t engineRunning);
int InstallGraphicRestoreHandler(int (*handler)());
int HasGraphicRestoreHandler();

// ---- Draw targets and screen pixels -----------------------------------------------------
int SetDrawTarget(int32_t target);
int GetDrawTarget();
// Slots 1 and up bind a draw-able graphic (0: none) as a further render target of shader passes.
int SetRenderTargetSlot(int32_t slot, int32_t graphic);
// The draw-able graphic whose depth surface serves the draw target when it covers it (0 or less:
// the screen's); -1 for a graphic that is not draw-able or has no depth surface.
int SetDepthBufferGraphic(int32_t graphic);
int ClearDrawTarget(const RECT* rect = nullptr);  // the rectangle (or the whole target) to the backdrop colour
// Describes the pixels of a rectangle of the screen as an image until UnlockScreenPixels.
int LockScreenPixels(const RECT* rect, PixelImage* image, int32_t target, int32_t readOnly, int32_t textureIndex);
int UnlockScreenPixels();

// ---- Draw settings ---------------------------------------------------------------------
int SetBlendState(int32_t mode, int32_t param);
int SetAlphaTestState(int32_t mode, int32_t reference);  // mode -1: the device default
int SetBrightnessRGB(int32_t red, int32_t green, int32_t blue);
void SetBrightnessPacked(uint32_t color);  // 0xRRGGBB, the top byte ignored
// Blend graphics: drawn graphics take part of their pixels from it, by kind.
enum {
  kBlendGraphicMix = 0,        // one parameter: the ratio (0-255) by which it is mixed in
  kBlendGraphicWipe = 1,       // two: shown where its value passes the border, softened over the range
  kBlendGraphicAlphaMask = 2,  // none: its alpha multiplies the drawn alpha
};
// The blend graphic (0 or less: none) with its kind and the kind's parameters as further ints;
// -1 for a bad graphic or kind. The software screen draws only the wipe.
int SetBlendGraphic(int32_t graphic, int32_t kind, ...);
// The blend graphic (-1: none) whose grey values pass the border, softened over the range; -1 for a bad graphic.
int SetBlendGraphicWithParams(int32_t graphic, int32_t border, int32_t range);
int GetBlendGraphicWithParams(int32_t* graphic, int32_t* border, int32_t* range);
// The blend graphic, its kind and its parameters (the mix ratio, or border and range).
int GetBlendGraphic(int32_t* graphic, int32_t* kind, int32_t* first, int32_t* second);
int SetSamplingMode(int32_t mode);                        // 0 nearest, 1 bilinear, 2 anisotropic
int GetSamplingMode();
int SetDrawClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
uint32_t MakeScreenColor(int32_t red, int32_t green, int32_t blue);
int SplitScreenColor(uint32_t value, int32_t* red, int32_t* green, int32_t* blue);
struct ShaderColor {
  float r, g, b, a;
};
ShaderColor* MakeColorF(ShaderColor* out, float red, float green, float blue, float alpha);  // returns out
int SetMaskActive(int32_t active);       // -1 while no mask screen exists, which is always here
int GetMaskRequest();

// ---- Camera, lights and fog ---------------------------------------------------------------
int SetWorldMatrix(const Mat4* matrix);
int SetViewMatrix(const Mat4* matrix);
int SetCameraLookAt(const Vec3* position, const Vec3* target, const Vec3* up);
int SetCameraCentrePoint(float x, float y);
int SetNearFarPlanes(float nearZ, float farZ);
int UsePerspectiveProjection(float fieldOfView);
int UseProjectionMatrixDirect(const Mat4* matrix);
Vec3 ScreenPointToWorld(Vec3 screen);     // z 0 the near plane, 1 the far plane
int EnableDepthBuffer3D(int32_t flag);
int CreateDirectionalLight(Vec3 direction);  // light handle or -1
int DeleteLight(int32_t handle);
int EnableLighting(int32_t flag);
int SetFogKind(int32_t kind);             // 0 none, 1 exponential, 2 squared, 3 linear
int SetFogTint(int32_t red, int32_t green, int32_t blue);
int SetFogDistances(float start, float end);

// ---- Graphic handles and loading ----------------------------------------------------------
int32_t LoadGraphicFile(const char* fileName, int32_t flag);  // handle or -1; the flag has no effect
// The file's pixels into an existing graphic of the same size, which then restores from that file;
// 0 or -1. With asynchronous loading on, the graphic is loading until the job has refilled it.
int ReloadGraphicFile(const char* fileName, int32_t handle);
int32_t CreateGraphicFromImages(const PixelImage* image, const PixelImage* alphaImage);  // handle or -1
int32_t DeriveGraphic(int32_t x, int32_t y, int32_t width, int32_t height, int32_t source);  // a cell, or -1
int32_t MakeDrawableGraphic(int32_t width, int32_t height, int32_t alpha);  // a draw target graphic, or -1
int DeleteGraphic(int32_t handle);        // the image goes with the last graphic sharing it
int IsGraphicHandleReady(int32_t handle);  // 1 for a graphic whose load has ended
int IsMultisampledGraphic(int32_t handle);  // 0: no graphic here is made with multisampling
int QueryGraphicSize(int32_t handle, int32_t* width, int32_t* height);
int QueryGraphicTextureSize(int32_t handle, int32_t* width, int32_t* height);
int ClearGraphicToColor(int32_t handle, int32_t red, int32_t green, int32_t blue, int32_t alpha);
// Copies the pixels into the graphic at (transferX, transferY) of the image and keeps a copy to restore.
int TransferImageKeepCopy(const PixelImage* image, const PixelImage* alphaImage, int32_t transferX, int32_t transferY,
                          int32_t handle);
// Copies a rectangle of the image to (destX, destY) of the graphic.
int TransferImageRectToGraphic(const PixelImage* image, const RECT* rect, int32_t destX, int32_t destY,
                               int32_t handle);
int CopyScreenRegionToGraphic(int32_t source, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x,
                              int32_t y, int32_t destination);
// A rectangle of the graphic (or all of it) into a new ARGB32 image; what lies outside is 0. 0 or -1.
int ReadGraphicToImage(int32_t handle, PixelImage* image, const RECT* rect);

// ---- Movie graphics (a graphic loaded from a movie file) ---------------------------------------
// A movie graphic opens paused on its first frame; drawing it shows its current frame. Each
// call gives -1 for a graphic without a movie.
int PlayMovieGraphic(int32_t graphic, int32_t playType);  // play type 3 loops, -1 keeps the last one
int PauseMovieGraphic(int32_t graphic);
int SeekMovieGraphic(int32_t graphic, int32_t frame);      // -1 also for a frame it cannot go to
int IsMovieGraphicPlaying(int32_t graphic);                // 1 playing, 0 paused or ended

// ---- Draw calls (0 also when nothing is drawn, -1 for a bad handle) --------------------------
enum { NoGraphic = -5 };
// A pre-transformed vertex: position, z, rhw, colour 0xAARRGGBB, texture coordinates.
struct UserVertex2D {
  float x, y, z, rhw;
  uint32_t color;
  float u, v;
};
int DrawGraphic(int32_t x, int32_t y, int32_t graphic, int32_t transparent);
int DrawGraphicStretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t graphic, int32_t transparent);
int DrawGraphicStretchedF(float x1, float y1, float x2, float y2, int32_t graphic, int32_t transparent);
int DrawGraphicMirrored(int32_t x, int32_t y, int32_t graphic, int32_t transparent);
// Centred on (x, y), scaled, turned clockwise by angle radians; mirror 1 mirrors left to right.
int DrawGraphicRotated(int32_t x, int32_t y, double scale, double angle, int32_t graphic, int32_t transparent,
                       int32_t mirror);
// The graphic's corners: 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
int DrawGraphicQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int32_t graphic,
                     int32_t transparent);
int DrawGraphicRegion(int32_t x, int32_t y, int32_t srcX, int32_t srcY, int32_t width, int32_t height,
                      int32_t graphic, int32_t transparent, int32_t mirror);
int DrawGraphicRegionStretchedF(float x1, float y1, float x2, float y2, int32_t srcX, int32_t srcY, int32_t width,
                                int32_t height, int32_t graphic, int32_t transparent);
int DrawFilledBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);  // a screen colour
int DrawBoxOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);  // one pixel, inside
void DrawRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t filled);
// Primitive types 1-6 as the device's; NoGraphic draws untextured. Nothing in software mode.
int DrawVertices2D(const UserVertex2D* vertices, int32_t count, int32_t primitiveType, int32_t graphic,
                   int32_t transparent);

// ---- Shaders and shader constants -------------------------------------------------------------
// Shader handles: the code is copied and kept, so the object comes back after a device loss.
int32_t CreateShaderFromCode(int32_t vertex, const void* code, int32_t size, int32_t freeCode, int32_t async,
                             int32_t syncOnly);                                   // handle or -1
int32_t CreatePixelShaderFromCode(const void* code, int32_t size);                // handle or -1
int32_t LoadFilterShader(const char* fileName, int32_t vertex);                   // handle or -1
// Descriptions in the code's constant table (0 without a sound one); -1 for a bad handle.
int32_t GetShaderConstantCount(int32_t handle);
int BindVertexShaderHandle(int32_t handle);
int BindPixelShaderHandle(int32_t handle);
int SetShaderStageTexture(int32_t stage, int32_t graphic);  // graphic -1 clears the stage
int SelectUserVertexShader(int32_t handle);                 // 0 or less selects none
int SelectUserPixelShader(int32_t handle);
struct ShaderSetup {
  int32_t vertexShader, pixelShader;
  int32_t textures[8];
  int32_t textureCount;
};
int SaveShaderSetup(ShaderSetup* setup, int32_t count);     // then banks 0 and 1 are active
int RestoreShaderSetup(const ShaderSetup* setup);
int GetUserVertexShader();
int GetUserPixelShader();
// Constants: kinds 0-5 (vertex float, int, bool; pixel float, int, bool), banks 0-3; the highest
// active bank that uses a register owns it on the device.
int InitShaderConstantBanks();
int SelectShaderConstantBanks(int32_t mask);
int WriteShaderConstants(int32_t kind, int32_t bank, int32_t first, const void* values, int32_t count,
                         int32_t recordUse);               // -1 for a range outside the kind
int ClearShaderConstants(int32_t kind, int32_t bank, int32_t first, int32_t count);
int GetShaderModelLevel();                                  // 0, 200 or 300
int SetProgrammableShaderSuppressed(int32_t flag);          // 1: the stage programmes draw
void RgbToMaxBrightness(int32_t red, int32_t green, int32_t blue, int32_t* outRed, int32_t* outGreen,
                        int32_t* outBlue);                  // hue and saturation kept, value full
