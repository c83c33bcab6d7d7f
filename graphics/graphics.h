// Graphics: screen modes, the Direct3D device or the software screen, draw targets, draw
// settings (blend mode, brightness, alpha test, clip rectangle), presenting, the camera and
// the lights and fog of 3D drawing.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <cstdint>
#include "core/core.h"

enum { DrawTargetBack = -2, DrawTargetFront = -4 };

// Blend modes; the software renderer draws 0-4, 10 and 11.
enum BlendMode {
  BlendNone = 0, BlendAlpha = 1, BlendAdd = 2, BlendSubtract = 3, BlendMultiply = 4, BlendAddSecond = 5,
  BlendNoneSecond = 6, BlendKeepFactors = 7, BlendDestinationOnly = 8, BlendInvert = 9, BlendInvertedAlpha = 10,
  BlendMultiplyAlpha = 11, BlendAlphaTimes4 = 12, BlendAddTimes4 = 13, BlendCopy = 14, BlendPremultiplied = 15,
  BlendSubtractOp = 16,
};

struct DisplayModeEntry {
  int32_t width;
  int32_t height;
  int32_t colorBits;
  int32_t refreshRate;
};
struct PixelImage;

// ---- Screen modes (before start-up they are only recorded) ---------------------------
int SetScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t refreshRate);  // 0, -1, -2 fell back
int ChangeScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t force, int32_t refreshRate);
int SetBackdropColor(int32_t red, int32_t green, int32_t blue);
int GetEffectiveScreenSize(int32_t* width, int32_t* height);
int GetScreenColorBits();
int QueryScreenSizeAndBits(int32_t* width, int32_t* height, int32_t* bits);
int QueryBackdropColor(int32_t* red, int32_t* green, int32_t* blue);  // 1 when one was set
int CountDisplayModes();
DisplayModeEntry* ReadDisplayModeEntry(DisplayModeEntry* entry, int32_t index);
int IsFullScreen();
int ApplyScreen320Emulation();            // full screen at 320 x 240 runs at 640 x 480
int IsScreen320Emulated();                // the 320 x 240 emulation is set or active
int SetHardwareRenderingAllowed(int32_t flag);  // 0 forces the software screen; before start-up only
int IsHardwareRenderingAllowed();

// ---- Start-up, device and presenting ---------------------------------------------------
int StartGraphics();
int ShutdownGraphics();
int PresentFrame();                       // shows the frame at the vertical blank; -1 when not running
int RefreshScreen();                      // presents again without new drawing
int IsFramePresentInProgress();
int SetVSyncWait(int32_t wait);
int GetVSyncWait();
struct IDirectDraw7;
IDirectDraw7* GetDirectDrawObject();      // null before graphics start
int IsDeviceReady();
int IsDeviceLost();
int IsDeviceInUse();                      // 1 while drawing goes through Direct3D, 0 software
int SetMenuDialogMode(int32_t flag);
int GetMenuDialogMode();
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
int EndSceneIfOpen();
int ClearDrawTarget();                    // the clip rectangle to the backdrop colour
// Describes the pixels of a rectangle of the screen as an image until UnlockScreenPixels.
int LockScreenPixels(const RECT* rect, PixelImage* image, int32_t target, int32_t readOnly, int32_t textureIndex);
int UnlockScreenPixels();

// ---- Draw settings ---------------------------------------------------------------------
int SetBlendState(int32_t mode, int32_t param);
int SetAlphaTestState(int32_t mode, int32_t reference);  // mode -1: the device default
int SetBrightnessRGB(int32_t red, int32_t green, int32_t blue);
int SetSamplingMode(int32_t mode);                        // 0 nearest, 1 bilinear, 2 anisotropic
int GetSamplingMode();
int SetDrawClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
uint32_t MakeScreenColor(int32_t red, int32_t green, int32_t blue);
int SplitScreenColor(uint32_t value, int32_t* red, int32_t* green, int32_t* blue);
int SetMaskActive(int32_t active);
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

int32_t LoadGraphicFile(const char* fileName, int32_t flag);  // handle or -1; the flag has no effect
int32_t DeriveGraphic(int32_t x, int32_t y, int32_t width, int32_t height, int32_t source);  // handle or -1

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

// ---- What the 3D models need of graphic handles and the device --------------------------
// The graphic handle calls below stand in until graphic handles carry textures: they make,
// keep and delete the handle, and check that the images can be made.
struct GraphicLoadParams {
  int32_t useTransparentColor;
};
int GetGraphicLoadParams(GraphicLoadParams* params);
// The graphic made again under handle (or a new one for -1) from the images, which stay the caller's.
int32_t CreateGraphicFromBaseImages(const GraphicLoadParams* params, int32_t handle, const PixelImage* color,
                                    const PixelImage* alpha);
int32_t LoadGraphicFromMemory(const GraphicLoadParams* params, int32_t handle, const void* data, int32_t size);
int DeleteGraphic(int32_t handle);                  // any handle type; 0 or -1
int GetMaxTextureSize(int32_t* width, int32_t* height);  // 256 where the device reports 0
int DeviceRunsVertexShaders20();   // in hardware with 2.0 pixel shaders, or emulated
int AreProgrammableShadersInUse(); // the built-in shaders were made: programmable shaders in use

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
