// Screen modes: the back-buffer size, colour depth and refresh rate, in a window or full
// screen, recorded before start-up and applied afterwards by rebuilding graphics; the
// display-mode list; and the 320 x 240 mode emulated on a 640 x 480 back buffer.
#include "graphics/graphics_local.h"
#include "softrender/softrender.h"

// Keeps the requested mode in g_screen and turns it into a running one. Until the engine runs,
// SetScreenMode only stores the numbers; afterwards the same call goes through ChangeScreenMode,
// which works out a target, ends the listeners, shuts graphics down, stores the target and starts
// again with fall-backs. The stored size is that of the back buffer, while the effective size is
// what the projection receives; under emulation these are 640 x 480 and 320 x 240. A stored zero
// stands for a default, which Width, Height and Bits fill in. Display modes are listed on the
// first query and kept until FreeDisplayModes.
ScreenSettings g_screen;

namespace {

// An empty list and a list not yet read both have a count of 0, so built tells them apart.
struct DisplayModeList {
  DisplayModeEntry* entries;  // process heap
  int32_t count;
  int32_t built;
} g_modes;

void EnumerateDisplayModes()
{
  // Dropping the old list first means a second enumeration neither leaks the array nor leaves a
  // stale count behind.
  FreeDisplayModes();
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  int32_t count = 0;
  // The first pass only counts, so that the array can be allocated in one piece; modes of 8 bits
  // are left out here and in the second pass alike.
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i)
    if (mode.dmBitsPerPel > 15) ++count;
  // Set before the early returns, so an empty result or a failed allocation counts as done and is
  // not tried again until FreeDisplayModes resets it.
  g_modes.built = 1;
  if (count == 0) return;
  g_modes.entries = (DisplayModeEntry*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)count * sizeof(DisplayModeEntry));
  if (!g_modes.entries) return;
  int32_t n = 0;
  // The n < count test keeps the writes inside the array even if the system reports more modes on
  // this pass than on the first.
  for (DWORD i = 0; n < count && EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel <= 15) continue;
    g_modes.entries[n++] = {(int32_t)mode.dmPelsWidth, (int32_t)mode.dmPelsHeight, (int32_t)mode.dmBitsPerPel,
                            (int32_t)mode.dmDisplayFrequency};
  }
  // The number actually stored is recorded, not the number counted, so no reader reaches an
  // unfilled entry.
  g_modes.count = n;
}

void EnsureDisplayModes()
{
  if (!g_modes.built) EnumerateDisplayModes();
}

int32_t Width() { return g_screen.width ? g_screen.width : 640; }
int32_t Height() { return g_screen.height ? g_screen.height : 480; }
int32_t Bits() { return g_screen.colorBits ? g_screen.colorBits : 16; }

int TryDisplayMode(DEVMODEA* mode, DWORD flags) { return ChangeDisplaySettingsA(mode, flags) == DISP_CHANGE_SUCCESSFUL; }

DEVMODEA FullScreenDevMode(int32_t width, int32_t height)
{
  // The DEVMODEA starts zeroed, and ChangeDisplaySettingsA looks only at the members named in
  // dmFields. A refresh rate of 0 is therefore left out of dmFields, which leaves the choice to
  // the system.
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  mode.dmBitsPerPel = Bits();
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  if (g_screen.refreshRate) {
    mode.dmDisplayFrequency = g_screen.refreshRate;
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  return mode;
}

struct SavedMode {
  int32_t width, height, bits, refresh;
};

SavedMode CurrentMode() { return {g_screen.width, g_screen.height, g_screen.colorBits, g_screen.refreshRate}; }

void StoreMode(const SavedMode& mode)
{
  // Goes through SetScreenResolution rather than writing the fields, so the effective size and the
  // projection follow. The emulation flags must already have their new values, because that call
  // reads them.
  SetScreenResolution(mode.width, mode.height);
  g_screen.colorBits = mode.bits;
  g_screen.refreshRate = mode.refresh;
  // Any depth other than 32, including 0 for the default, selects the 16-bit format.
  SetScreenMemImgColorType(mode.bits == 32 ? kMemImgXrgb8888 : kMemImgRgb565);
}

// Starts graphics again after the mode failed: the emulated 320 x 240, the previous mode,
// then 640 x 480 x 16; when even that fails the process cannot go on.
void StartWithFallBacks(const SavedMode& previous)
{
  // Each attempt runs only if the one before it failed, and the settings of the successful attempt
  // stay in g_screen, where SetScreenMode later reads what was really obtained.
  if (StartGraphics() == 0) return;
  if (g_screen.width == 320 && g_screen.height == 240) {
    SetScreenResolution(640, 480);
    Enable320x240Emulation(1);
    if (StartGraphics() == 0) return;
  }
  StoreMode(previous);
  if (StartGraphics() == 0) return;
  StoreMode({640, 480, 16, 0});
  if (StartGraphics() == 0) return;
  FatalExit("予期せぬ画面モード変更不能現象が起きました2\n");
}

// The target size, bits and refresh rate of a change, with -1 taking the current value. The
// current size is the one the program sees, so an emulated 320 x 240 stays emulated when the
// window mode changes.
SavedMode TargetMode(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh)
{
  int32_t currentWidth, currentHeight;
  QueryScreenSizeAndBits(&currentWidth, &currentHeight, nullptr);
  SavedMode target = {width == -1 ? currentWidth : width, height == -1 ? currentHeight : height, bits, refresh};
  // Full screen swaps a 320 x 240 request for a 640 x 480 back buffer. auto320 is set here, before
  // StoreMode runs, so that SetScreenResolution then gives an effective size of 320 x 240.
  if (!IsWindowedMode() && target.width == 320 && target.height == 240) {
    g_screen.auto320 = 1;
    target.width = 640;
    target.height = 480;
  } else {
    // A forced change in a window undoes that swap: a 640 x 480 back buffer that was standing in
    // for 320 x 240 becomes a real 320 x 240 one, and the flag is dropped below.
    if (IsWindowedMode() && force && g_screen.auto320 && g_screen.width == 640 && g_screen.height == 480) {
      target.width = 320;
      target.height = 240;
    }
    g_screen.auto320 = 0;
  }
  if (target.bits == -1) target.bits = g_screen.colorBits;
  if (target.refresh == -1) target.refresh = g_screen.refreshRate;
  return target;
}

}  // namespace

void FreeDisplayModes()
{
  if (g_modes.entries) HeapFree(GetProcessHeap(), 0, g_modes.entries);
  // Clearing built along with the pointer makes the next query read the modes afresh.
  g_modes = DisplayModeList();
}

int CountDisplayModes()
{
  EnsureDisplayModes();
  return g_modes.count;
}

DisplayModeEntry* ReadDisplayModeEntry(DisplayModeEntry* entry, int32_t index)
{
  EnsureDisplayModes();
  // An index outside the list, which includes every index when the list is empty, yields -1 in all
  // four members.
  if (index < 0 || index >= g_modes.count) *entry = {-1, -1, -1, -1};
  else *entry = g_modes.entries[index];
  return entry;
}

int HasDisplayMode(int32_t width, int32_t height, int32_t bits)
{
  EnsureDisplayModes();
  for (int32_t i = 0; i < g_modes.count; ++i) {
    const DisplayModeEntry& e = g_modes.entries[i];
    // The refresh rate is not compared, so one size and depth listed at several rates matches at
    // the first of them.
    if (e.width == width && e.height == height && e.colorBits == bits) return 1;
  }
  return 0;
}

int SetScreenResolution(int32_t width, int32_t height)
{
  g_screen.width = width;
  g_screen.height = height;
  // The flags matter only for a 640 x 480 back buffer. With auto320 set, 640 x 480 gives an
  // effective 320 x 240, while 800 x 600 stays 800 x 600.
  if ((g_draw.emulate320 || g_screen.auto320) && width == 640 && height == 480) {
    g_screen.effectiveWidth = 320;
    g_screen.effectiveHeight = 240;
  } else {
    g_screen.effectiveWidth = width ? width : 640;
    g_screen.effectiveHeight = height ? height : 480;
  }
  SetProjectionScreenSize(g_screen.effectiveWidth, g_screen.effectiveHeight);
  return 0;
}

int Enable320x240Emulation(int32_t flag)
{
  g_draw.emulate320 = flag;
  return 0;
}

int ApplyScreen320Emulation()
{
  if (Width() != 320 || Height() != 240) return 0;
  // Must come before SetScreenResolution, which reads the flag to choose the effective size.
  g_screen.auto320 = 1;
  return SetScreenResolution(640, 480);
}

int IsScreen320Emulated() { return (g_draw.emulate320 || g_screen.auto320) ? 1 : 0; }

bool IsHalfSizeFrame() { return IsScreen320Emulated() && g_screen.width == 640 && g_screen.height == 480; }

int ChangeDisplayModeForFullScreen()
{
  WriteLogLine("画面モードの変更処理を開始します %u x %u  %u bit ", (unsigned)Width(), (unsigned)Height(),
               (unsigned)Bits());
  IndentLog();
  // Leaving early still undoes the indent, so the log's nesting stays balanced.
  if (Bits() != 16 && Bits() != 32) {
    OutdentLog();
    return -1;
  }
  WriteLogPiece("画面解像度を変更します... ");
  DEVMODEA mode = FullScreenDevMode(Width(), Height());
  bool done = TryDisplayMode(&mode, CDS_FULLSCREEN);
  if (!done) {
    // The second try drops the refresh rate, since the size and depth may be available at another
    // one. The stored rate is cleared too, so g_screen no longer claims a rate that was refused.
    mode.dmFields &= ~DM_DISPLAYFREQUENCY;
    mode.dmDisplayFrequency = 0;
    g_screen.refreshRate = 0;
    done = TryDisplayMode(&mode, 0);
  }
  // A display that refuses 320 x 240 gets 640 x 480 with the emulation switched on.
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

int ChangeScreenMode(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh)
{
  // Vertices still waiting belong to the old mode and have to be drawn before its device goes
  // away.
  FlushVertexBatch();
  bool wasStarted = g_screen.started != 0;
  SavedMode target = TargetMode(width, height, bits, force, refresh);
  SavedMode previous = CurrentMode();
  // An unchanged mode costs nothing unless force asks for the rebuild anyway.
  if (target.width == previous.width && target.height == previous.height && target.bits == previous.bits &&
      target.refresh == previous.refresh && !force)
    return 0;
  WriteLog("画面モード変更処理を開始します\n");
  IndentLog();
  if (!IsEngineStarting() && !IsEngineRunning()) return OutdentLog(), 0;
  // Full screen accepts only a listed mode, with depth 0 looked up as 16. A refusal also returns
  // 0, so SetScreenMode compares the settings before and after instead of trusting the result.
  if (!IsWindowedMode() && !HasDisplayMode(target.width, target.height, target.bits ? target.bits : 16))
    return OutdentLog(), 0;
  if (wasStarted) {
    // Listeners end while the device still exists, and start again only once StartWithFallBacks
    // has produced a new one.
    NotifyDeviceListeners(&DeviceListener::end);
    ShutdownGraphics();
  }
  StoreMode(target);
  StartWithFallBacks(previous);
  NotifyDeviceListeners(&DeviceListener::start);
  if (IsWindowedMode()) ApplyWindowStyle();
  OutdentLog();
  WriteLog("画面モード変更処理は正常に終了しました\n");
  PumpMessagesUnlocked();
  SetDrawTarget(g_draw.drawTarget);
  return 0;
}

int SetScreenMode(int32_t width, int32_t height, int32_t bits, int32_t refresh)
{
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 16 && bits != 32)) return -1;
  if (!IsEngineRunning()) {
    StoreMode({width, height, bits, refresh});
    return 0;
  }
  SavedMode before = CurrentMode();
  ChangeScreenMode(width, height, bits, 0, refresh);
  SavedMode after = CurrentMode();
  // A window takes the desktop's depth and refresh rate whatever was asked, so in a window the
  // size alone tells whether the request was met.
  if (after.width == width && after.height == height) return 0;
  // Going from 800 x 600 to a refused 1024 x 768 and ending at 640 x 480 in full screen gives -2;
  // ending back at 800 x 600 changes nothing and gives -1.
  bool changed = before.width != after.width || before.height != after.height || before.bits != after.bits ||
                 before.refresh != after.refresh;
  // In a window the last resort is recognised by all four of its numbers: 640, 480, 16 and 0.
  bool fellBack = after.width == 640 && after.height == 480 && (IsFullScreen() || (after.bits == 16 && after.refresh == 0));
  return changed && fellBack ? -2 : -1;
}

int QueryScreenSizeAndBits(int32_t* width, int32_t* height, int32_t* bits)
{
  bool emulated = IsScreen320Emulated();
  if (width) *width = emulated ? 320 : g_screen.width;
  if (height) *height = emulated ? 240 : g_screen.height;
  if (bits) *bits = g_screen.colorBits;
  return 0;
}

int GetEffectiveScreenSize(int32_t* width, int32_t* height)
{
  if (width) *width = g_screen.effectiveWidth ? g_screen.effectiveWidth : 640;
  if (height) *height = g_screen.effectiveHeight ? g_screen.effectiveHeight : 480;
  return 0;
}

int GetScreenColorBits() { return Bits(); }

int IsFullScreen() { return IsWindowedMode() ? 0 : 1; }

int SetBackdropColor(int32_t red, int32_t green, int32_t blue)
{
  g_screen.backdropRed = red;
  g_screen.backdropGreen = green;
  g_screen.backdropBlue = blue;
  g_screen.backdropSet = 1;
  return 0;
}

int QueryBackdropColor(int32_t* red, int32_t* green, int32_t* blue)
{
  if (red) *red = g_screen.backdropRed;
  if (green) *green = g_screen.backdropGreen;
  if (blue) *blue = g_screen.backdropBlue;
  return g_screen.backdropSet;
}

uint32_t BackdropColor()
{
  // The components are stored unclamped, so each is cut to its low byte here: 255, 128, 0 packs to
  // 0xFF8000, and a red of 300 would count as 44.
  return (uint32_t)(g_screen.backdropRed & 0xFF) << 16 | (uint32_t)(g_screen.backdropGreen & 0xFF) << 8 |
         (uint32_t)(g_screen.backdropBlue & 0xFF);
}

int IsDeviceInUse() { return g_screen.deviceInUse; }
