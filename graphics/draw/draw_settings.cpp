// Draw settings: the one record every draw reads (target, clip rectangle, blend mode, alpha
// test, brightness, sampling, Z, fog, camera and lighting), with setters that keep the software
// renderer and the device path in step.
#include <cstdarg>
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "softrender/softrender.h"

DrawSettings g_draw;

namespace {

int32_t Clamp255(int32_t value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

void RecomputeDrawColor()
{
  if (g_device.screen.deviceInUse) g_device.cache.packedDrawColor = MakePackedDrawColor();
}

void WaitIfInactive()
{
  if (!IsAppActive()) WaitWhileInactive();
}

// The pixel layout of the screen: the device's screen format, or the software screen's.
const ColorFormat* ScreenFormat()
{
  bool screen32 = GetScreenColorBits() == 32;
  if (g_device.screen.deviceInUse) return TextureFormatColorData(screen32 ? 1 : 0);
  return GetMemImgColorFormat(screen32 ? kMemImgXrgb8888 : kMemImgRgb565, 0, 0);
}

uint32_t PackChannel(int32_t value, uint8_t width, uint8_t shift)
{
  return ((uint32_t)(value & 0xFF) >> (8 - width)) << shift;
}

void SetDefaultMaterial()
{
  D3DMATERIAL9& m = g_draw.lighting.material;
  m = D3DMATERIAL9();
  m.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
  m.Specular = {0.8f, 0.8f, 0.8f, 0.0f};
  m.Power = 20.0f;
}

}  // namespace

uint32_t MakePackedDrawColor()
{
  uint32_t alpha = g_draw.blendMode != BlendNone ? (uint32_t)g_draw.blendParam : 255u;
  return alpha << 24 | (g_draw.brightness & 0xFFFFFF);
}

int ResetDrawSettings()
{
  DrawSettings kept = g_draw;  // whole copy; what outlives a reset is put back from it
  FillBytes(&g_draw, 0, sizeof g_draw);
  g_draw.restoreHandler = kept.restoreHandler;
  g_draw.reloadSuppressed = kept.reloadSuppressed;
  CopyBytes(&g_draw.lighting, &kept.lighting, sizeof g_draw.lighting);
  g_draw.targets = kept.targets, g_draw.mask = kept.mask, g_draw.calls = kept.calls;
  g_draw.z2DValue = 0.2f;
  g_draw.z2D[2] = g_draw.z3D[2] = D3DCMP_LESSEQUAL;
  g_draw.fillMode = D3DFILL_SOLID;
  g_draw.alphaTestMode = -1;
  g_draw.blendGraphic = -1;
  g_draw.maxAnisotropy = 1;
  g_draw.brightness = 0;  // so that the first SetBrightnessRGB below takes
  g_draw.lighting.materialChanged = 1;
  g_draw.lighting.lightsChanged = 1;
  g_device.cache.changed = 1;
  SetMaskRequest(1);
  SetBrightnessRGB(255, 255, 255);
  SetFogKind(3);
  SetFogTint(255, 255, 255);
  SetFogDistances(0.0f, 1500.0f);
  g_draw.drawTarget = DrawTargetBack;
  SetDrawTarget(DrawTargetFront);
  int32_t width, height;
  GetEffectiveScreenSize(&width, &height);
  SetDrawClipRect(0, 0, width, height);
  g_draw.lighting.defaultLight = CreateDirectionalLight({1.0f, -1.0f, 1.0f});
  ResetCameraDefaults();
  SetDefaultMaterial();
  return 0;
}

int SetBlendState(int32_t mode, int32_t param)
{
  if (mode == g_draw.blendMode && param == g_draw.blendParam) return 0;
  WaitIfInactive();
  if (mode != g_draw.blendMode) {
    g_draw.blendMode = mode;
    g_device.cache.changed = 1;
  }
  g_draw.blendParam = Clamp255(param);
  SetMemImgBlendMode((uint32_t)g_draw.blendMode, g_draw.blendParam);
  RecomputeDrawColor();
  return 0;
}

namespace {

// The kind's parameters, clamped, into the draw settings: the mix ratio, or the wipe's border
// and range. The software renderer draws only the wipe, so only it builds factors there.
void StoreBlendGraphicParams(int32_t kind, va_list params)
{
  if (kind == kBlendGraphicMix) g_draw.blendMix = Clamp255(va_arg(params, int32_t));
  if (kind != kBlendGraphicWipe) return;
  g_draw.blendBorder = Clamp255(va_arg(params, int32_t));
  g_draw.blendRange = Clamp255(va_arg(params, int32_t));
  if (!g_device.screen.deviceInUse) BuildBlendGraphicFactors(g_draw.blendBorder, g_draw.blendRange);
}

}  // namespace

// A graphic of 0 or less clears the blend graphic; a graphic that is not ready, or a kind the
// draw path has no programme for, is refused and changes nothing.
int SetBlendGraphicCore(int32_t graphic, int32_t kind, va_list params)
{
  GraphicHandleRecord* record = nullptr;
  if (graphic > 0) {
    record = GetGraphicRecord(graphic, 0);
    if (!record || !record->image || kind < kBlendGraphicMix || kind > kBlendGraphicAlphaMask) return -1;
  }
  WaitIfInactive();
  g_draw.blendGraphic = record ? graphic : -1;
  if (record) {
    g_draw.blendKind = kind;
    StoreBlendGraphicParams(kind, params);
  }
  if (!g_device.screen.deviceInUse) return 0;
  if (!IsDeviceReady()) return -1;
  if (record && record->image->desc.hardware && record->pieceCount > 0) {
    const GraphicTexture* piece = record->pieces[0].texture;
    SetDeviceBlendTexture(piece->texture, piece->textureWidth, piece->textureHeight);
    const int32_t deviceParams[2] = {kind == kBlendGraphicMix ? g_draw.blendMix : g_draw.blendBorder, g_draw.blendRange};
    SetDeviceBlendParams(deviceParams, kind);
    return 0;
  }
  DropBlendGraphic();
  return 0;
}

// The new device knows nothing of the blend graphic: its texture and kind go to it again.
void ReapplyBlendGraphic()
{
  int32_t graphic, kind, first, second;
  GetBlendGraphic(&graphic, &kind, &first, &second);
  if (graphic > 0) SetBlendGraphic(graphic, kind, first, second);
}

void DropBlendGraphic()
{
  g_draw.blendGraphic = -1;
  if (g_device.screen.deviceInUse) SetDeviceBlendTexture(nullptr, 0, 0);  // flushes and flags the stages when one was set
}

int SetBlendGraphic(int32_t graphic, int32_t kind, ...)
{
  va_list params;
  va_start(params, kind);
  int result = SetBlendGraphicCore(graphic, kind, params);
  va_end(params);
  return result;
}

int SetBlendGraphicWithParams(int32_t graphic, int32_t border, int32_t range)
{
  return SetBlendGraphic(graphic, kBlendGraphicWipe, border, range);
}

int GetBlendGraphic(int32_t* graphic, int32_t* kind, int32_t* first, int32_t* second)
{
  *graphic = g_draw.blendGraphic;
  *kind = g_draw.blendKind;
  *first = g_draw.blendKind == kBlendGraphicMix ? g_draw.blendMix : g_draw.blendBorder;
  *second = g_draw.blendRange;
  return 0;
}

int GetBlendGraphicWithParams(int32_t* graphic, int32_t* border, int32_t* range)
{
  *graphic = g_draw.blendGraphic;
  *border = g_draw.blendBorder;
  *range = g_draw.blendRange;
  return 0;
}

int GetReloadDataSetting() { return g_draw.reloadSuppressed; }

int SetAlphaTestState(int32_t mode, int32_t reference)
{
  if (mode == g_draw.alphaTestMode && reference == g_draw.alphaTestRef) return 0;
  WaitIfInactive();
  g_draw.alphaTestMode = mode;
  g_draw.alphaTestRef = Clamp255(reference);
  g_device.cache.changed = 1;
  RecomputeDrawColor();
  return 0;
}

int SetBrightnessRGB(int32_t red, int32_t green, int32_t blue)
{
  uint32_t color = (uint32_t)Clamp255(red) << 16 | (uint32_t)Clamp255(green) << 8 | (uint32_t)Clamp255(blue);
  if (color == g_draw.brightness) return 0;
  bool wasWhite = g_draw.brightness == 0xFFFFFF, isWhite = color == 0xFFFFFF;
  g_draw.brightness = color;
  SetMemImgBright(color);
  if (wasWhite != isWhite) g_device.cache.changed = 1;
  RecomputeDrawColor();
  return 0;
}

void SetBrightnessPacked(uint32_t color)
{
  color &= 0xFFFFFF;
  if (color == g_draw.brightness) return;
  g_draw.brightness = color;
  SetMemImgBright(color);
  g_device.cache.changed = 1;
  RecomputeDrawColor();
}

int SetSamplingMode(int32_t mode)
{
  if (mode == g_draw.samplingMode) return 0;
  g_draw.samplingMode = mode;
  g_device.cache.changed = 1;
  if (g_device.screen.deviceInUse) SetDeviceTextureFilter(mode);
  return 0;
}

int GetSamplingMode() { return g_draw.samplingMode; }

int SetDrawClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  g_device.screen.requestedClip = {x1, y1, x2, y2};
  int32_t width = g_draw.targetWidth, height = g_draw.targetHeight;
  if (g_draw.drawTarget == DrawTargetBack || g_draw.drawTarget == DrawTargetFront) GetEffectiveScreenSize(&width, &height);
  if (x1 > x2) { int32_t t = x1; x1 = x2; x2 = t; }
  if (y1 > y2) { int32_t t = y1; y1 = y2; y2 = t; }
  auto clamp = [](int32_t v, int32_t limit) { return v < 0 ? 0 : v > limit ? limit : v; };
  RECT& clip = g_draw.clip;
  clip = {clamp(x1, width), clamp(y1, height), clamp(x2, width), clamp(y2, height)};
  g_draw.clipF[0] = (float)clip.left;
  g_draw.clipF[1] = (float)clip.top;
  g_draw.clipF[2] = (float)clip.right;
  g_draw.clipF[3] = (float)clip.bottom;
  SetMemImgClipRect(&clip);
  g_draw.clipEmpty = clip.left == clip.right || clip.top == clip.bottom;
  if (g_draw.clipEmpty || !g_device.screen.deviceInUse) return 0;
  if (!g_device.d3d.device) return -1;
  int32_t w = clip.right - clip.left, h = clip.bottom - clip.top;
  SetDeviceViewport(clip.left, clip.top, w, h, 0.0f, 1.0f);
  SetDeviceScissorRect(&clip);
  Mat4 area;
  MakeViewportMatrix(&area, clip.left + w / 2.0f, clip.top + h / 2.0f, (float)w, (float)h);
  InvertMatrix(&g_draw.camera.drawArea, &area);
  Mat4 device;
  MultiplyMatrix(&device, &g_draw.camera.projection, &g_draw.camera.viewport);
  MultiplyMatrix(&device, &device, &g_draw.camera.drawArea);
  SetDeviceProjectionMatrix(&device);
  return 0;
}

uint32_t MakeScreenColor(int32_t red, int32_t green, int32_t blue)
{
  const ColorFormat* f = ScreenFormat();
  return PackChannel(red, f->redWidth, f->redShift) + PackChannel(green, f->greenWidth, f->greenShift) +
         PackChannel(blue, f->blueWidth, f->blueShift) + f->noChannelMask;
}

ShaderColor* MakeColorF(ShaderColor* out, float red, float green, float blue, float alpha)
{
  *out = {red, green, blue, alpha};
  return out;
}

int SplitScreenColor(uint32_t value, int32_t* red, int32_t* green, int32_t* blue)
{
  const ColorFormat* f = ScreenFormat();
  auto channel = [value](uint32_t mask, uint8_t shift, uint8_t width) {
    uint32_t max = (1u << width) - 1;
    return max ? (int32_t)(((value & mask) >> shift) * 255u / max) : 0;
  };
  if (red) *red = channel(f->redMask, f->redShift, f->redWidth);
  if (green) *green = channel(f->greenMask, f->greenShift, f->greenWidth);
  if (blue) *blue = channel(f->blueMask, f->blueShift, f->blueWidth);
  return 0;
}
