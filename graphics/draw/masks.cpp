// Masks: the mask handle type and the masked-draw bracket. Nothing creates a mask or the mask
// screen, so masking never becomes active; the bracket only keeps its nesting count, and the
// mask-screen steps of a device rebuild find nothing to build or release.
#include "graphics/draw/draw_local.h"
#include "softrender/softrender.h"

namespace {

struct MaskHandleRecord {
  HandleHeader header;
  void* data;
};

// Frees only the data block the record owns; the record itself is left to the handle table.
int OnMaskDelete(void* record)
{
  auto* mask = (MaskHandleRecord*)record;
  MemFree(mask->data);
  mask->data = nullptr;
  return 0;
}

// Clearing the caller's pointer makes a repeated release do nothing.
template <typename T>
void ReleaseIfPresent(T** object)
{
  if (*object) g_deviceCalls.ReleaseComObject(*object);
  *object = nullptr;
}

}  // namespace

int RegisterMaskHandleType()
{
  if (g_draw.mask.typeRegistered) return -1;
  if (RegisterHandleType(kHandleTypeMask, sizeof(MaskHandleRecord), 512, nullptr, OnMaskDelete, "マスク") < 0) return -1;
  g_draw.mask.typeRegistered = 1;
  return 0;
}

int GetMaskRequest() { return g_draw.mask.request; }

void SetMaskRequest(int32_t flag) { g_draw.mask.request = flag; }

int SetMaskActive(int32_t active)
{
  if (!g_draw.mask.typeRegistered || !g_draw.mask.buffer) return -1;
  // The flag is reduced to 0 or 1 first, so passing 5 while it is 1 counts as no change and the
  // depth surface is not selected again.
  bool changed = g_draw.mask.active != (active ? 1 : 0);
  g_draw.mask.active = active ? 1 : 0;
  if (changed) SelectDepthSurface();
  return 0;
}

int MaskPassUsesMaskSurface() { return g_draw.mask.active && g_draw.mask.screenSurface ? 1 : 0; }

int BeginMaskedDraw(int32_t, int32_t, int32_t, int32_t)
{
  ++g_draw.mask.nesting;
  return 0;
}

int EndMaskedDraw(int32_t, int32_t, int32_t, int32_t)
{
  // Stops at 0, so an unmatched end cannot make the next begin count from -1.
  if (g_draw.mask.nesting > 0) --g_draw.mask.nesting;
  return 0;
}

int GetMaskNesting() { return g_draw.mask.nesting; }

int IsMaskedDrawingOn() { return g_draw.mask.active; }

int ReleaseMaskSurfaces()
{
  MemFree(g_draw.mask.buffer);
  g_draw.mask.buffer = nullptr;
  if (g_draw.mask.memImg) {
    ReleaseMemImg(g_draw.mask.memImg);
    MemFree(g_draw.mask.memImg);
    g_draw.mask.memImg = nullptr;
  }
  ReleaseIfPresent(&g_draw.mask.maskTexture);
  ReleaseIfPresent(&g_draw.mask.screenSurface);
  ReleaseIfPresent(&g_draw.mask.screenTexture);
  return 0;
}

int RecreateMaskScreen()
{
  if (!g_draw.mask.typeRegistered) return -1;
  // The result is dropped: without a mask buffer SetMaskActive returns -1 and this still returns
  // 0.
  if (g_draw.mask.request) SetMaskActive(1);
  return 0;
}

int TerminateMasks()
{
  if (!g_draw.mask.typeRegistered) return -1;
  // Must come before the release: SetMaskActive refuses once the buffer is null, and the depth
  // surface would then not be reselected.
  if (g_draw.mask.request) SetMaskActive(0);
  ReleaseMaskSurfaces();
  g_draw.mask.screenWanted = g_draw.mask.active = 0;
  // Handles go while the type is still registered, since OnMaskDelete frees each mask's data.
  DeleteHandlesOfType(kHandleTypeMask, nullptr);
  UnregisterHandleType(kHandleTypeMask);
  g_draw.mask.typeRegistered = 0;
  return 0;
}
