// Screen modes: the back-buffer size, colour depth and refresh rate, in a window or full
// screen, recorded before start-up and applied afterwards by rebuilding graphics; the
// display-mode list; and the 320 x 240 mode emulated on a 640 x 480 back buffer.
#include "graphics/device/device_local.h"
#include "softrender/softrender.h"


namespace {

// Keeps the screen settings in g_device.screen, where a zero size or depth means unset and is read
// through Width, Height and Bits as 640, 480 and 16. The stored size is that of the back buffer,
// while the effective size is what drawing is projected to; they differ when 320 x 240 is
// emulated. SetScreenResolution derives the second from the first, so size changes go through it.
// The display-mode list is built on the first query and kept until FreeDisplayModes. Without a
// device, a software screen and two text work images of the stored size are made here.
void EnumerateDisplayModes()
{
  FreeDisplayModes();
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  int32_t count = 0;
  // The first pass only counts, to size the allocation; modes of 15 bits or fewer, such as
  // 256-colour ones, are left out in both passes.
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i)
    if (mode.dmBitsPerPel > 15) ++count;
  // Marked before the early returns, so an empty list or a failed allocation also counts as built
  // and is not enumerated again by each query.
  g_device.modes.built = 1;
  if (count == 0) return;
  g_device.modes.entries = (DisplayModeEntry*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)count * sizeof(DisplayModeEntry));
  if (!g_device.modes.entries) return;
  int32_t n = 0;
  // The bound on n keeps the writes inside the allocation should Windows report more modes than in
  // the first pass; if it reports fewer, the count stored below is the number really written.
  for (DWORD i = 0; n < count && EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel <= 15) continue;
    g_device.modes.entries[n++] = {(int32_t)mode.dmPelsWidth, (int32_t)mode.dmPelsHeight, (int32_t)mode.dmBitsPerPel,
                            (int32_t)mode.dmDisplayFrequency};
  }
  g_device.modes.count = n;
}

void EnsureDisplayModes()
{
  if (!g_device.modes.built) EnumerateDisplayModes();
}

int32_t Width() { return g_device.screen.width ? g_device.screen.width : 640; }
int32_t Height() { return g_device.screen.height ? g_device.screen.height : 480; }
int32_t Bits() { return g_device.screen.colorBits ? g_device.screen.colorBits : 16; }

// Only full success counts: a change that would need a restart is treated as a failure.
int TryDisplayMode(DEVMODEA* mode, DWORD flags) { return ChangeDisplaySettingsA(mode, flags) == DISP_CHANGE_SUCCESSFUL; }

DEVMODEA FullScreenDevMode(int32_t width, int32_t height)
{
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  mode.dmBitsPerPel = Bits();
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  // Windows heeds only the members named in dmFields, so the refresh rate is left to it unless one
  // was set.
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  if (g_device.screen.refreshRate) {
    mode.dmDisplayFrequency = g_device.screen.refreshRate;
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  return mode;
}

}  // namespace

void FreeDisplayModes()
{
  if (g_device.modes.entries) HeapFree(GetProcessHeap(), 0, g_device.modes.entries);
  // Resetting the whole list also drops the freed pointer, so a second call frees nothing twice.
  g_device.modes = DisplayModeList();
}

int CountDisplayModes()
{
  EnsureDisplayModes();
  return g_device.modes.count;
}

DisplayModeEntry* ReadDisplayModeEntry(DisplayModeEntry* entry, int32_t index)
{
  EnsureDisplayModes();
  // An index out of range gives an entry of four -1 values rather than an error code.
  if (index < 0 || index >= g_device.modes.count) *entry = {-1, -1, -1, -1};
  else *entry = g_device.modes.entries[index];
  return entry;
}

int HasDisplayMode(int32_t width, int32_t height, int32_t bits)
{
  EnsureDisplayModes();
  for (int32_t i = 0; i < g_device.modes.count; ++i) {
    const DisplayModeEntry& e = g_device.modes.entries[i];
    // The refresh rate is not compared, so one match at any rate is enough.
    if (e.width == width && e.height == height && e.colorBits == bits) return 1;
  }
  return 0;
}

int SetScreenResolution(int32_t width, int32_t height)
{
  g_device.screen.width = width;
  g_device.screen.height = height;
  // With emulation on, 640 x 480 is stored for the back buffer but 320 x 240 becomes the effective
  // size. Other sizes are not halved.
  if ((g_device.screen.emulate320 || g_device.screen.auto320) && width == 640 && height == 480) {
    g_device.screen.effectiveWidth = 320;
    g_device.screen.effectiveHeight = 240;
  } else {
    g_device.screen.effectiveWidth = width ? width : 640;
    g_device.screen.effectiveHeight = height ? height : 480;
  }
  SetProjectionScreenSize(g_device.screen.effectiveWidth, g_device.screen.effectiveHeight);
  return 0;
}

int Enable320x240Emulation(int32_t flag)
{
  // Only records the flag; the effective size is worked out again at the next SetScreenResolution.
  g_device.screen.emulate320 = flag;
  return 0;
}

int ApplyScreen320Emulation()
{
  if (Width() != 320 || Height() != 240) return 0;
  // Set before the resize, which reads it: a 320 x 240 request thus ends as a 640 x 480 back
  // buffer with an effective size of 320 x 240.
  g_device.screen.auto320 = 1;
  return SetScreenResolution(640, 480);
}

int IsScreen320Emulated() { return (g_device.screen.emulate320 || g_device.screen.auto320) ? 1 : 0; }

// The flag alone is not enough: the frame is half size only while the back buffer really is 640 x
// 480.
bool IsHalfSizeFrame() { return IsScreen320Emulated() && g_device.screen.width == 640 && g_device.screen.height == 480; }

int ChangeDisplayModeForFullScreen()
{
  WriteLogLine("画面モードの変更処理を開始します %u x %u  %u bit ", (unsigned)Width(), (unsigned)Height(),
               (unsigned)Bits());
  IndentLog();
  if (Bits() != 16 && Bits() != 32) {
    OutdentLog();
    return -1;
  }
  WriteLogPiece("画面解像度を変更します... ");
  DEVMODEA mode = FullScreenDevMode(Width(), Height());
  bool done = TryDisplayMode(&mode, CDS_FULLSCREEN);
  if (!done) {
    // The second try drops the refresh rate, the likeliest part to be refused. The stored rate is
    // cleared too, so later mode requests do not ask for it again.
    mode.dmFields &= ~DM_DISPLAYFREQUENCY;
    mode.dmDisplayFrequency = 0;
    g_device.screen.refreshRate = 0;
    done = TryDisplayMode(&mode, 0);
  }
  // Many displays no longer offer 320 x 240, so a refusal of that size alone falls back to the
  // doubled one.
  if (!done && Width() == 320 && Height() == 240) {
    SetScreenResolution(640, 480);
    Enable320x240Emulation(1);
    mode = FullScreenDevMode(640, 480);
    mode.dmFields &= ~DM_DISPLAYFREQUENCY;
    done = TryDisplayMode(&mode, 0);
    if (done) ApplyWindowStyle();
  }
  OutdentLog();
  if (!done) return WriteLog("画面モードの変更に失敗しました\n");
  WriteLog("成功しました\n");
  return 0;
}

int QueryScreenSizeAndBits(int32_t* width, int32_t* height, int32_t* bits)
{
  bool emulated = IsScreen320Emulated();
  // Reports the size as stored, so zero when unset, whereas GetEffectiveScreenSize fills in 640 x
  // 480. Null pointers are skipped in both.
  if (width) *width = emulated ? 320 : g_device.screen.width;
  if (height) *height = emulated ? 240 : g_device.screen.height;
  if (bits) *bits = g_device.screen.colorBits;
  return 0;
}

int GetEffectiveScreenSize(int32_t* width, int32_t* height)
{
  if (width) *width = g_device.screen.effectiveWidth ? g_device.screen.effectiveWidth : 640;
  if (height) *height = g_device.screen.effectiveHeight ? g_device.screen.effectiveHeight : 480;
  return 0;
}

int GetScreenColorBits() { return Bits(); }

int IsFullScreen() { return IsWindowedMode() ? 0 : 1; }

int SetBackdropColor(int32_t red, int32_t green, int32_t blue)
{
  g_device.screen.backdropRed = red;
  g_device.screen.backdropGreen = green;
  g_device.screen.backdropBlue = blue;
  g_device.screen.backdropSet = 1;
  return 0;
}

int QueryBackdropColor(int32_t* red, int32_t* green, int32_t* blue)
{
  if (red) *red = g_device.screen.backdropRed;
  if (green) *green = g_device.screen.backdropGreen;
  if (blue) *blue = g_device.screen.backdropBlue;
  // The colours are written either way; the return value tells whether SetBackdropColor has stored
  // one.
  return g_device.screen.backdropSet;
}

uint32_t BackdropColor()
{
  // Packs as 0xRRGGBB, keeping the low 8 bits of each channel: 255, 128, 0 gives 0xFF8000, and 256
  // wraps to 0 rather than being clamped.
  return (uint32_t)(g_device.screen.backdropRed & 0xFF) << 16 | (uint32_t)(g_device.screen.backdropGreen & 0xFF) << 8 |
         (uint32_t)(g_device.screen.backdropBlue & 0xFF);
}

int IsDeviceInUse() { return g_device.screen.deviceInUse; }

int MakeSoftwareScreen()
{
  // Any depth other than exactly 16, an unset one included, gets the 32-bit layout.
  int32_t type = g_device.screen.colorBits == 16 ? kMemImgRgb565 : kMemImgXrgb8888;
  if (CreateScreenMemImg(&g_device.softwareScreen, g_device.screen.width, g_device.screen.height, type) < 0)
    FatalExit("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
  for (int i = 0; i < 2; ++i) {
    g_device.textWork[i] = MEMIMG();
    // The loop index is both the slot and an argument of the image, matching TextWorkImage, which
    // picks slot 1 for withAlpha.
    CreateMemImg(&g_device.textWork[i], g_device.screen.width, g_device.screen.height, -1, 0, type, 0, i, 0, nullptr);
  }
  const ColorFormat* format = g_device.softwareScreen.info->format;
  // The colour is packed in the screen's own format, so the same backdrop fits the 16-bit and the
  // 32-bit layout.
  FillMemImgRaw(&g_device.softwareScreen, nullptr,
                PackColor(format, g_device.screen.backdropRed, g_device.screen.backdropGreen, g_device.screen.backdropBlue, 255));
  return 0;
}

void ReleaseSoftwareScreen()
{
  ReleaseMemImg(&g_device.softwareScreen);
  ReleaseMemImg(&g_device.textWork[0]);
  ReleaseMemImg(&g_device.textWork[1]);
}

// Null stands for no usable screen, and PresentSoftware then shows nothing.
MEMIMG* SoftwareScreen() { return IsMemImgValid(&g_device.softwareScreen) ? &g_device.softwareScreen : nullptr; }

MEMIMG* TextWorkImage(int32_t withAlpha)
{
  MEMIMG* image = &g_device.textWork[withAlpha ? 1 : 0];
  return IsMemImgValid(image) ? image : nullptr;
}
