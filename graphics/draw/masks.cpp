// Masks: the mask handle type and the masked-draw bracket. Nothing creates a mask or the mask
// screen, so masking never becomes active; the bracket only keeps its nesting count, and the
// mask-screen steps of a device rebuild find nothing to build or release.
#include "graphics/graphics_local.h"
#include "softrender/softrender.h"

namespace {

struct MaskHandleRecord {
  HandleHeader header;
  void* data;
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
} g_mask;

int OnMaskDelete(void* record)
{
  auto* mask = (MaskHandleRecord*)record;
  MemFree(mask->data);
  mask->data = nullptr;
  return 0;
}

template <typename T>
void ReleaseIfPresent(T** object)
{
  if (*object) g_deviceCalls.ReleaseComObject(*object);
  *object = nullptr;
}

}  // namespace

int RegisterMaskHandleType()
{
  if (g_mask.typeRegistered) return -1;
  if (RegisterHandleType(kHandleTypeMask, sizeof(MaskHandleRecord), 512, nullptr, OnMaskDelete, "マスク") < 0) return -1;
  g_mask.typeRegistered = 1;
  return 0;
}

int GetMaskRequest() { return g_mask.request; }

void SetMaskRequest(int32_t flag) { g_mask.request = flag; }

int SetMaskActive(int32_t active)
{
  if (!g_mask.typeRegistered || !g_mask.buffer) return -1;
  bool changed = g_mask.active != (active ? 1 : 0);
  g_mask.active = active ? 1 : 0;
  if (changed) SelectDepthSurface();
  return 0;
}

int MaskPassUsesMaskSurface() { return g_mask.active && g_mask.screenSurface ? 1 : 0; }

int BeginMaskedDraw(int32_t, int32_t, int32_t, int32_t)
{
  ++g_mask.nesting;
  return 0;
}

int EndMaskedDraw(int32_t, int32_t, int32_t, int32_t)
{
  if (g_mask.nesting > 0) --g_mask.nesting;
  return 0;
}

int GetMaskNesting() { return g_mask.nesting; }

int IsMaskedDrawingOn() { return g_mask.active; }

int ReleaseMaskSurfaces()
{
  MemFree(g_mask.buffer);
  g_mask.buffer = nullptr;
  if (g_mask.memImg) {
    ReleaseMemImg(g_mask.memImg);
    MemFree(g_mask.memImg);
    g_mask.memImg = nullptr;
  }
  ReleaseIfPresent(&g_mask.maskTexture);
  ReleaseIfPresent(&g_mask.screenSurface);
  ReleaseIfPresent(&g_mask.screenTexture);
  return 0;
}

int RecreateMaskScreen()
{
  if (!g_mask.typeRegistered) return -1;
  if (g_mask.request) SetMaskActive(1);
  return 0;
}

int TerminateMasks()
{
  if (!g_mask.typeRegistered) return -1;
  if (g_mask.request) SetMaskActive(0);
  ReleaseMaskSurfaces();
  g_mask.screenWanted = g_mask.active = 0;
  DeleteHandlesOfType(kHandleTypeMask, nullptr);
  UnregisterHandleType(kHandleTypeMask);
  g_mask.typeRegistered = 0;
  return 0;
}
