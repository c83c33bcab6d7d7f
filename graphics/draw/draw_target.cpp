// Draw targets of the screen: the back buffer and the front screen, the scene bracket of the
// device, the software screen image used without a device, and reading the screen's pixels.
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "softrender/softrender.h"

namespace {

bool IsScreenTarget(int32_t target) { return target >= -5 && target <= -2; }

IDirect3DSurface9* ScreenSurface() { return g_device.d3d.subBackBuffer ? g_device.d3d.subBackBuffer : g_device.d3d.backBuffer; }

// What was drawn into the previous target is resolved before the new one is bound.
void BindTargetOnDevice(const GraphicHandleRecord* graphic, int32_t previous)
{
  FlushVertexBatch();
  EndSceneIfOpen();
  SetDeviceDrawTexture(nullptr);
  ResolveMultisampleSurface(previous);
  SetDeviceRenderTarget(graphic ? RenderSurface(graphic->image->textures[0]) : ScreenSurface(), 0);
  SelectDepthSurface();
}

// A graphic that can be drawn into, or null.
GraphicHandleRecord* DrawableGraphic(int32_t target)
{
  GraphicHandleRecord* g = GetGraphicRecord(target, 0);
  if (!g || !g->image || !g->image->desc.drawable) return nullptr;
  if (g->image->memImg && g->image->desc.alpha) return nullptr;
  return g;
}

// Reads the rectangle through a render target and a system-memory copy; the copy stays locked.
int LockThroughCopy(IDirect3DSurface9* surface, D3DFORMAT format, const RECT& r, D3DLOCKED_RECT* locked)
{
  IDirect3DDevice9* device = g_device.d3d.device;
  int32_t w = r.right - r.left, h = r.bottom - r.top;
  IDirect3DSurface9* target = nullptr;
  if (FAILED(g_deviceCalls.DeviceCreateRenderTarget(device, w, h, format, D3DMULTISAMPLE_NONE, 0,
                                                    FALSE, &target, nullptr)))
    return WriteLog("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
  if (FAILED(g_deviceCalls.DeviceCreateOffscreenPlainSurface(device, w, h, format,
                                                             D3DPOOL_SYSTEMMEM, &g_draw.targets.lockCopy, nullptr))) {
    g_deviceCalls.ReleaseComObject(target);
    g_draw.targets.lockCopy = nullptr;
    return WriteLog("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
  }
  g_deviceCalls.DeviceStretchRect(device, surface, &r, target, nullptr, D3DTEXF_NONE);
  g_deviceCalls.DeviceGetRenderTargetData(device, target, g_draw.targets.lockCopy);
  g_deviceCalls.ReleaseComObject(target);
  if (SUCCEEDED(g_deviceCalls.SurfaceLockRect(g_draw.targets.lockCopy, locked, nullptr, D3DLOCK_READONLY))) return 0;
  g_deviceCalls.ReleaseComObject(g_draw.targets.lockCopy);
  g_draw.targets.lockCopy = nullptr;
  return -1;
}

// The draw target's texture when drawing goes to a graphic on the device, else null (the screen).
const GraphicTexture* DeviceTargetTexture()
{
  GraphicHandleRecord* graphic = DrawableGraphic(g_draw.drawTarget);
  return graphic && !graphic->view && graphic->image->textureCount > 0 ? &graphic->image->textures[0] : nullptr;
}

const ColorFormat* ScreenColorFormat()
{
  bool screen32 = g_device.profile.screenFormat == D3DFMT_X8R8G8B8;
  return TextureFormatColorData(screen32 ? 1 : 0);
}

}  // namespace

int SetDrawTarget(int32_t target)
{
  if (!g_device.screen.started) return -1;
  WaitWhileInactive();
  GraphicHandleRecord* graphic = IsScreenTarget(target) ? nullptr : DrawableGraphic(target);
  if (!IsScreenTarget(target) && !graphic) return -1;
  int32_t maskRequest = GetMaskRequest();
  SetMaskActive(0);
  int32_t oldWidth = g_draw.targetWidth, oldHeight = g_draw.targetHeight, previous = g_draw.drawTarget;
  g_draw.drawTarget = target;
  if (graphic) g_draw.targetWidth = graphic->width, g_draw.targetHeight = graphic->height;
  else if (target == DrawTargetBack || target == DrawTargetFront)
    GetEffectiveScreenSize(&g_draw.targetWidth, &g_draw.targetHeight);
  g_draw.targets.softwareTarget = graphic && graphic->view ? graphic->view : SoftwareScreen();
  if (g_device.screen.deviceInUse && g_device.d3d.device)
    BindTargetOnDevice(graphic && !graphic->view ? graphic : nullptr, previous);
  StartFrontScreenTimer(target == DrawTargetFront);
  int32_t w = g_draw.targetWidth, h = g_draw.targetHeight;
  if (w != oldWidth || h != oldHeight) SetDrawClipRect(0, 0, w, h);
  else SetDrawClipRect(g_draw.clip.left, g_draw.clip.top, g_draw.clip.right, g_draw.clip.bottom);
  InstallDefaultCamera(w, h);
  SetMaskActive(maskRequest);
  return 0;
}

int GetDrawTarget() { return g_draw.drawTarget; }

int SetDepthBufferGraphic(int32_t graphic)
{
  if (!g_device.screen.started) return -1;
  if (graphic > 0) {
    GraphicHandleRecord* g = DrawableGraphic(graphic);
    if (!g || g->image->textureCount < 1 || !g->image->textures[0].depthSurface) return -1;
  }
  g_draw.depthGraphic = graphic > 0 ? graphic : 0;
  SelectDepthSurface();
  return 0;
}

// A depth graphic serves a target no larger than itself; its surface then covers the target's,
// as both have their textures sized by the same rule. The default depth buffer is measured
// against the render target's surface: the device draws only with a depth surface that covers it.
IDirect3DSurface9* ChooseDepthSurface(const DepthSurfaceChoice& c)
{
  auto holds = [](const DepthSurfaceSize& depth, int32_t width, int32_t height) {
    return depth.surface && depth.width >= width && depth.height >= height;
  };
  if (c.maskPass) return c.screenDepth.surface;
  if (holds(c.graphicDepth, c.targetWidth, c.targetHeight)) return c.graphicDepth.surface;
  if (!c.targetIsGraphic) return c.screenDepth.surface;
  if (c.targetDepth) return c.targetDepth;
  return holds(c.screenDepth, c.surfaceWidth, c.surfaceHeight) ? c.screenDepth.surface : nullptr;
}

int SelectDepthSurface()
{
  if (!g_device.screen.deviceInUse || !g_device.d3d.device) return 0;
  DepthSurfaceChoice c = {};
  c.maskPass = MaskPassUsesMaskSurface();
  c.screenDepth = {g_device.d3d.depthBuffer, g_device.d3d.depthWidth, g_device.d3d.depthHeight};
  GraphicHandleRecord* depth = g_draw.depthGraphic > 0 ? GetGraphicRecord(g_draw.depthGraphic, 0) : nullptr;
  if (depth && depth->image && depth->image->textureCount > 0)
    c.graphicDepth = {depth->image->textures[0].depthSurface, depth->width, depth->height};
  const GraphicTexture* target = DeviceTargetTexture();
  c.targetIsGraphic = target != nullptr;
  c.targetDepth = target ? target->depthSurface : nullptr;
  c.targetWidth = target ? g_draw.targetWidth : g_device.screen.width;
  c.targetHeight = target ? g_draw.targetHeight : g_device.screen.height;
  c.surfaceWidth = target ? target->textureWidth : g_device.screen.width;
  c.surfaceHeight = target ? target->textureHeight : g_device.screen.height;
  g_deviceCalls.DeviceSetDepthStencilSurface(g_device.d3d.device, ChooseDepthSurface(c));
  return 0;
}

int ResolveMultisampleSurface(int32_t graphic)
{
  GraphicHandleRecord* g = GetGraphicRecord(graphic, 0);
  const GraphicTexture* t = g && g->image && g->image->textureCount > 0 ? &g->image->textures[0] : nullptr;
  if (!t || !t->multisampleSurface || !g_device.d3d.device) return 0;
  g_deviceCalls.DeviceStretchRect(g_device.d3d.device, t->multisampleSurface, nullptr, t->surface, nullptr, D3DTEXF_NONE);
  return 0;
}

MEMIMG* SoftwareTargetMemImg() { return g_draw.targets.softwareTarget ? g_draw.targets.softwareTarget : SoftwareScreen(); }

int32_t MakeDrawableGraphic(int32_t width, int32_t height, int32_t alpha)
{
  GraphicCreateParams params;
  GetGraphicCreateParams(&params);
  params.drawable = 1;
  params.drawableAlpha = alpha;
  return MakeBlankGraphic(&params, width, height);
}

int ClearDrawTarget(const RECT* rect)
{
  if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  GraphicHandleRecord* graphic = GetGraphicRecord(g_draw.drawTarget, 0);
  if (!g_device.screen.deviceInUse) {
    MEMIMG* target = graphic && graphic->view ? graphic->view : SoftwareScreen();
    if (!target) return 0;
    FillMemImgRaw(target, rect,
                  PackColor(target->info->format, g_device.screen.backdropRed, g_device.screen.backdropGreen, g_device.screen.backdropBlue, 0));
    return 0;
  }
  if (!g_device.d3d.device) return 0;
  FlushVertexBatch();
  EndSceneIfOpen();
  SetDeviceViewport(0, 0, g_draw.targetWidth, g_draw.targetHeight, 0.0f, 1.0f);
  D3DRECT area = rect ? D3DRECT{rect->left, rect->top, rect->right, rect->bottom} : D3DRECT{};
  DWORD count = rect ? 1 : 0;
  g_deviceCalls.DeviceClear(g_device.d3d.device, count, rect ? &area : nullptr, D3DCLEAR_TARGET, BackdropColor(), 1.0f, 0);
  if (g_device.d3d.depthBuffer || (graphic && graphic->image->textures[0].depthSurface))
    g_deviceCalls.DeviceClear(g_device.d3d.device, count, rect ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  const RECT& c = g_draw.clip;
  if (!g_draw.clipEmpty) SetDeviceViewport(c.left, c.top, c.right - c.left, c.bottom - c.top, 0.0f, 1.0f);
  return 0;
}

int LockScreenPixels(const RECT* rect, PixelImage* image, int32_t target, int32_t readOnly, int32_t textureIndex)
{
  if (g_draw.targets.locked || !rect || !image) return -1;
  FlushVertexBatch();
  EndSceneIfOpen();
  const RECT& r = *rect;
  if (r.left < 0 || r.left >= r.right || r.top < 0 || r.top >= r.bottom || r.right > g_draw.targetWidth ||
      r.bottom > g_draw.targetHeight)
    return -1;
  GraphicHandleRecord* graphic = GetGraphicRecord(target == -1 ? g_draw.drawTarget : target, 0);
  *image = PixelImage();
  image->width = r.right - r.left;
  image->height = r.bottom - r.top;
  if (!g_device.screen.deviceInUse) {
    MEMIMG* memImg = graphic && graphic->view ? graphic->view : SoftwareScreen();
    if (!memImg) return -1;
    image->format = *memImg->info->format;
    image->pitch = memImg->info->pitch;
    image->pixels = memImg->pixels + r.left * image->format.bytesPerPixel + r.top * image->pitch;
    g_draw.targets.locked = 1;
    return 0;
  }
  if (!g_device.d3d.device) return -1;
  bool fromGraphic = graphic && graphic->image && textureIndex >= 0 && textureIndex < graphic->image->textureCount;
  IDirect3DSurface9* surface = fromGraphic ? graphic->image->textures[textureIndex].surface : ScreenSurface();
  D3DFORMAT format = fromGraphic ? g_device.profile.textureFormats[graphic->image->formatIndex] : g_device.profile.screenFormat;
  const ColorFormat* colorFormat = fromGraphic ? ColorFormatOfDeviceFormat(format) : ScreenColorFormat();
  if (!colorFormat) return -1;
  D3DLOCKED_RECT locked = {};
  if (g_device.profile.backBufferLock && !fromGraphic &&
      SUCCEEDED(g_deviceCalls.SurfaceLockRect(surface, &locked, &r, readOnly ? D3DLOCK_READONLY : 0)))
    g_draw.targets.lockedSurface = surface;
  else if (LockThroughCopy(surface, format, r, &locked) < 0)
    return -1;
  image->format = *colorFormat;
  image->pitch = locked.Pitch;
  image->pixels = (uint8_t*)locked.pBits;
  g_draw.targets.locked = 1;
  return 0;
}

int UnlockScreenPixels()
{
  if (g_draw.targets.locked && g_device.screen.deviceInUse) {
    if (g_draw.targets.lockCopy) {
      g_deviceCalls.SurfaceUnlockRect(g_draw.targets.lockCopy);
      g_deviceCalls.ReleaseComObject(g_draw.targets.lockCopy);
      g_draw.targets.lockCopy = nullptr;
    } else if (g_draw.targets.lockedSurface) {
      g_deviceCalls.SurfaceUnlockRect(g_draw.targets.lockedSurface);
    }
    g_draw.targets.lockedSurface = nullptr;
  }
  g_draw.targets.locked = 0;
  return 0;
}

int CopyScreenRegionToGraphic(int32_t source, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x,
                              int32_t y, int32_t destination)
{
  GraphicHandleRecord* to = GetGraphicRecord(destination, 0);
  if (!to || left < 0 || left >= right || top < 0 || top >= bottom || right > g_draw.targetWidth ||
      bottom > g_draw.targetHeight || right - left + x > to->width || bottom - top + y > to->height)
    return -1;
  if (g_device.d3d.device) {
    FlushVertexBatch();
    EndSceneIfOpen();
  }
  GraphicHandleRecord* from = GetGraphicRecord(source, 0);
  RECT r = {left, top, right, bottom};
  if (to->view) {
    const MEMIMG* image = from && from->view ? from->view : SoftwareScreen();
    return CopyMemImgRegion(to->view, image, &r, x, y) < 0 ? -1 : 0;
  }
  PixelImage pixels;
  if (LockScreenPixels(&r, &pixels, source, 1, 0) < 0) return -1;
  RECT whole = {0, 0, pixels.width, pixels.height};
  int result = TransferImageToGraphicCore(destination, &whole, x, y, &pixels, nullptr, 0, nullptr);
  UnlockScreenPixels();
  return result;
}

int SetRenderTargetSlot(int32_t slot, int32_t graphic)
{
  if (slot < 0 || slot >= 16 || (slot > 0 && slot >= g_device.profile.renderTargetCount)) return -1;
  if (slot == 0) return SetDrawTarget(graphic);
  if (g_draw.targets.slots[slot] == graphic) return 0;
  if (!g_device.d3d.device || !AreProgrammableShadersInUse()) return -1;
  GraphicHandleRecord* g = GetGraphicRecord(graphic, 0);
  bool drawable = g && g->image && g->image->desc.drawable && !g->view;
  if (g && !drawable) return -1;
  FlushVertexBatch();
  EndSceneIfOpen();
  SetDeviceDrawTexture(nullptr);
  ResolveMultisampleSurface(g_draw.targets.slots[slot]);
  g_draw.targets.slots[slot] = drawable ? graphic : 0;
  SetDeviceRenderTarget(drawable ? RenderSurface(g->image->textures[0]) : nullptr, slot);
  return 0;
}

void ForgetRenderTargetSlotsOf(int32_t graphic)
{
  for (int32_t slot = 1; slot < 16; ++slot)
    if (g_draw.targets.slots[slot] == graphic) SetRenderTargetSlot(slot, 0);
}

void RestoreRenderTargetSlots()
{
  for (int32_t slot = 1; slot < 16; ++slot) {
    int32_t graphic = g_draw.targets.slots[slot];
    GraphicHandleRecord* g = GetGraphicRecord(graphic, 0);
    if (graphic && g && g_device.d3d.device) SetDeviceRenderTarget(RenderSurface(g->image->textures[0]), slot);
  }
}
