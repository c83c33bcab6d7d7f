// Presenting: the pending vertices are drawn, the scene ended and the back buffer shown through
// the swap chain, or without a device the software screen is blitted with GDI at the vertical
// blank, which the engine waits for itself from a measured period. Where the platform's waits
// return at once (no display behind them) the engine keeps a nominal 60 Hz itself, on both paths.
#include "graphics/device/device_local.h"
#include "image/image.h"
#include "softrender/softrender.h"


namespace {

enum { kFrontTimerId = 0x7FFF, kFrontTimerMs = 32 };

// The period kept when the platform does not wait (a 60 Hz display); a wait that blocks for
// less than kBlockingWaitUs on average did not wait for anything; the last kYieldUs before a
// frame is due are yielded away rather than slept, since a Sleep(1) can overshoot by a period.
enum { kNominalPeriodUs = 16667, kBlockingWaitUs = 500, kYieldUs = 1500 };

void WaitForBlank()
{
  if (g_device.d3d.directDraw) g_deviceCalls.DirectDrawWaitForVerticalBlank(g_device.d3d.directDraw, DDWAITVB_BLOCKBEGIN);
}

uint64_t TimedWaitForBlank()
{
  uint64_t start = GetTickUs();
  WaitForBlank();
  return GetTickUs() - start;
}

// Holds the frame until one nominal period after the last: a frame that comes a little late
// is due sooner next time, so the rate stays at 60; one late by a whole period or more starts
// the cadence afresh instead of racing to catch up.
void PaceFrame()
{
  uint64_t due = g_device.vblank.lastUs + kNominalPeriodUs;
  if ((int64_t)(GetTickUs() - due) >= kNominalPeriodUs) {
    g_device.vblank.lastUs = GetTickUs();
    return;
  }
  while ((int64_t)(due - GetTickUs()) > kYieldUs) Sleep(1);
  while ((int64_t)(due - GetTickUs()) > 0) Sleep(0);
  g_device.vblank.lastUs = due;
}

struct PresentRects {
  RECT source, destination;
  bool halfSize;
};

PresentRects PresentArea()
{
  PresentRects r = {{0, 0, g_device.screen.width, g_device.screen.height}, {0, 0, g_device.screen.width, g_device.screen.height}, false};
  if (IsHalfSizeFrame()) {
    r.source = {0, 0, 320, 240};
    r.halfSize = true;
  }
  if (!IsWindowedMode()) return r;
  int32_t w, h;
  GetEffectiveScreenSize(&w, &h);
  if (r.halfSize) {
    r.destination = {0, 0, w, h};
  } else {
    double scaleX = 1, scaleY = 1;
    GetWindowScale(&scaleX, &scaleY);
    r.destination = {0, 0, (LONG)(w * scaleX), (LONG)(h * scaleY)};
  }
  return r;
}

int PresentOnDevice(PresentRects r)
{
  FlushVertexBatch();
  EndSceneIfOpen();
  if (r.halfSize) r.destination = {0, 0, 640, 480};
  if (g_device.d3d.subBackBuffer &&
      FAILED(g_deviceCalls.DeviceStretchRect(g_device.d3d.device, g_device.d3d.subBackBuffer, nullptr, g_device.d3d.backBuffer, nullptr,
                                             D3DTEXF_NONE)))
    return -1;
  if (!g_device.d3d.swapChain) return 0;
  if (IsWindowMinimised()) return 0;
  bool passRects = IsWindowedMode() || r.halfSize;
  HRESULT result = g_deviceCalls.SwapChainPresent(g_device.d3d.swapChain, passRects ? &r.source : nullptr,
                                                  passRects ? &r.destination : nullptr, GetPaintTargetWindow(),
                                                  nullptr, 0);
  // Held after the present, where a vertical-blank wait would hold it: the time the platform
  // takes to queue the frame, which varies, then falls inside the period instead of shifting
  // the next frame.
  if (g_device.vblank.selfPaced && g_device.vblank.deviceSyncs) PaceFrame();
  return FAILED(result) ? -1 : 0;
}

// The bitmap header of the software screen, followed by its three channel masks.
struct ScreenBitmapInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

int PresentSoftware(const PresentRects& r)
{
  MEMIMG* screen = SoftwareScreen();
  if (!screen) return 0;
  if (!g_device.vblank.noVSyncWait) WaitVerticalBlank();
  const ColorFormat* format = screen->info->format;
  ScreenBitmapInfo info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = screen->info->pitch / format->bytesPerPixel;  // the row pitch in pixels
  info.header.biHeight = -g_device.screen.height;
  info.header.biPlanes = 1;
  info.header.biBitCount = format->colorDepth;
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = format->redMask;
  info.masks[1] = format->greenMask;
  info.masks[2] = format->blueMask;
  HDC dc = GetDC(GetPaintTargetWindow());
  if (!dc) return 0;
  const BITMAPINFO* bitmap = (const BITMAPINFO*)&info;
  int32_t dw = r.destination.right - r.destination.left, dh = r.destination.bottom - r.destination.top;
  if (r.halfSize)
    StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, screen->info->pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
  else if (dw == g_device.screen.width && dh == g_device.screen.height)
    SetDIBitsToDevice(dc, 0, 0, g_device.screen.width, g_device.screen.height, 0, 0, 0, g_device.screen.height, screen->info->pixels, bitmap,
                      DIB_RGB_COLORS);
  else
    StretchDIBits(dc, 0, 0, dw, dh, 0, 0, g_device.screen.width, g_device.screen.height, screen->info->pixels, bitmap,
                  DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(GetPaintTargetWindow(), dc);
  return 0;
}

void CALLBACK FrontScreenTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
  KillTimer(GetMainWindow(), kFrontTimerId);
  if (!g_device.vblank.frontTimer) return;
  if (IsAppActive()) RefreshScreen();
  SetTimer(GetMainWindow(), kFrontTimerId, kFrontTimerMs, FrontScreenTimerProc);
}

int64_t SleepTargetUs() { return g_device.vblank.periodUs >= 0 ? g_device.vblank.periodUs - 3000 : 4000; }

}  // namespace

int PresentBackBuffer()
{
  PresentRects r = PresentArea();
  if (g_device.screen.deviceInUse) return g_device.d3d.device ? PresentOnDevice(r) : 0;
  return PresentSoftware(r);
}

int PresentFrameRect(const RECT*)
{
  g_device.vblank.presentInProgress = 1;
  if (!IsEngineRunning() || IsEndRequested()) {
    g_device.vblank.presentInProgress = 0;
    return -1;
  }
  DrawPresentOverlay();
  PresentBackBuffer();
  ++g_device.vblank.presents;
  g_device.vblank.presentInProgress = 0;
  return 0;
}

int PresentFrame() { return PresentFrameRect(nullptr); }

int IsFramePresentInProgress() { return g_device.vblank.presentInProgress; }

int UseSubBackBuffer()
{
  if (g_device.d3d.subBackBuffer) return 0;
  FlushVertexBatch();
  EndSceneIfOpen();
  if (MakeSubBackBuffer() < 0) return -1;
  g_deviceCalls.DeviceStretchRect(g_device.d3d.device, g_device.d3d.backBuffer, nullptr, g_device.d3d.subBackBuffer, nullptr, D3DTEXF_NONE);
  g_device.cache.reapply = 1;
  SetDeviceRenderTarget(g_device.d3d.subBackBuffer, 0);
  g_device.cache.reapply = 0;
  return 0;
}

int RefreshScreen()
{
  if (!IsWindowedMode() && g_device.screen.deviceInUse && g_device.d3d.device) UseSubBackBuffer();
  return PresentFrameRect(nullptr);
}

void WaitVerticalBlank()
{
  if (g_device.vblank.selfPaced) {
    PaceFrame();
    return;
  }
  int64_t target = SleepTargetUs();
  if ((int64_t)(GetTickUs() - g_device.vblank.lastUs) >= target) {
    WaitForBlank();
    g_device.vblank.lastUs = GetTickUs();
    Sleep(0);
    return;
  }
  Sleep(0);
  while ((int64_t)(GetTickUs() - g_device.vblank.lastUs) < target) Sleep(1);
  WaitForBlank();
  g_device.vblank.lastUs = GetTickUs();
}

void MeasureVerticalBlankPeriod()
{
  g_device.vblank.periodUs = -1;
  uint64_t blockedUs = 0;
  int32_t waits = 0;
  if (g_device.d3d.directDraw) {
    WaitForBlank();
    uint64_t previous = GetTickUs();
    int64_t previousInterval = 0, sum = 0;
    int32_t counted = 0;
    for (int tries = 0; tries < 60 && counted < 10; ++tries, ++waits) {
      blockedUs += TimedWaitForBlank();
      uint64_t now = GetTickUs();
      int64_t interval = (int64_t)(now - previous);
      previous = now;
      int64_t jitter = interval - previousInterval;
      if (jitter > -1000 && jitter < 1000) {
        sum += interval;
        ++counted;
      } else {
        sum = 0;
        counted = 0;
      }
      previousInterval = interval;
      if (counted == 10) g_device.vblank.periodUs = sum / counted;
      Sleep(5);
    }
  }
  // Waits that return at once time nothing: the "period" found is then only the loop's own
  // Sleep(5), so the engine keeps the nominal period itself, as it does with no DirectDraw at
  // all. Waits that block are the display's, even when too uneven to give a period: pacing on
  // top of them would wait twice.
  g_device.vblank.selfPaced = waits == 0 || blockedUs < (uint64_t)waits * kBlockingWaitUs;
  WaitVerticalBlank();
}

int StartFrontScreenTimer(int32_t flag)
{
  g_device.vblank.frontTimer = flag;
  if (flag) SetTimer(GetMainWindow(), kFrontTimerId, kFrontTimerMs, FrontScreenTimerProc);
  return 0;
}

int SetVSyncWait(int32_t wait)
{
  g_device.vblank.noVSyncWait = wait ? 0 : 1;
  if (!IsEngineRunning()) g_device.vblank.noVSyncWaitBeforeStart = g_device.vblank.noVSyncWait;
  return 0;
}

int GetVSyncWait() { return g_device.vblank.noVSyncWait ? 0 : 1; }

int BeginSceneOnce()
{
  if (!g_device.d3d.device || g_device.cache.sceneOpen) return 0;
  g_deviceCalls.DeviceBeginScene(g_device.d3d.device);
  g_device.cache.sceneOpen = 1;
  g_device.cache.previousTexture = nullptr;
  g_device.cache.previousFlags = 0;
  return 0;
}

int EndSceneIfOpen()
{
  if (!g_device.d3d.device || !g_device.cache.sceneOpen) return 0;
  g_deviceCalls.DeviceEndScene(g_device.d3d.device);
  g_device.cache.sceneOpen = 0;
  return 0;
}
