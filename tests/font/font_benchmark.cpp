// Glyphs per second for text whose glyphs are cached and for text rendered into an emptied
// cache, on both screens: into a memory image from a font's memory strip (the software
// screen) and onto the back buffer from a font's page (the device), each beside GDI's own
// TextOut of the same string into a DIB; and the allocations a cached draw makes (goal: none).
// Every side ends with its pixels drawn: GDI's after GdiFlush, the device's once an event
// query issued after the draw reports that the device has finished it. Only the software
// screen has a goal beside GDI: the device's time is mostly the wait for Wine's device, which
// hands the draw to its own thread and Mesa's rasteriser, to finish.
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include "core/core_test_hooks.h"
#include "font/font_local.h"
#include "graphics/graphics.h"
#include "graphics/graphics_local.h"
#include "softrender/softrender.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

const char kText[] = "The quick brown fox jumps over the lazy dog 0123456789 日本語の文字列";
const int kRepeats = 20;

struct GdiTarget {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = nullptr;
  HGDIOBJ oldBitmap = nullptr, oldFont = nullptr;
  GdiTarget(HFONT font)
  {
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1024, -64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    oldBitmap = SelectObject(dc, dib);
    oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
  }
  ~GdiTarget()
  {
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);
  }
};

// Times a cached draw, a draw into an emptied cache and GDI's TextOut, interleaved, and counts
// the allocations of a cached draw.
void Measure(const char* screen, HandleId font, int32_t glyphs, double goal, const std::function<void()>& draw)
{
  GdiTarget gdi(GetFontRecord(font)->gdiFont);
  draw();
  std::vector<BenchTimes> times = TimeInterleaved(
      {draw,
       [&] {
         ClearGlyphCache(font, 0);
         draw();
       },
       [&] {
         TextOutA(gdi.dc, 0, 0, kText, (int)strlen(kText));
         GdiFlush();
       }},
      9, kRepeats);
  auto perSecond = [&](const BenchTimes& t) { return glyphs / t.Median(); };
  printf("-- %s\n", screen);
  printf("cached text      %.0f glyphs/s\n", perSecond(times[0]));
  printf("first-time text  %.0f glyphs/s\n", perSecond(times[1]));
  printf("GDI TextOut      %.0f glyphs/s\n", perSecond(times[2]));
  PrintRatio("cached text", times[0], times[2], "GDI TextOut", goal);
  PrintRatio("first-time text", times[1], times[2], "GDI TextOut", 0);

  draw();
  int32_t before = CountMemAllocCalls();
  for (int i = 0; i < 1000; i++) draw();
  double perDraw = (CountMemAllocCalls() - before) / 1000.0;
  printf("allocations per cached draw  %.3f  (goal 0)%s\n", perDraw, perDraw > 0 ? "  MISSED" : "");
}

// Waits until the device has carried out everything sent to it before.
class DeviceFinish {
 public:
  DeviceFinish() { g_device.d3d.device->CreateQuery(D3DQUERYTYPE_EVENT, &query_); }
  ~DeviceFinish()
  {
    if (query_) query_->Release();
  }
  void Wait()
  {
    if (!query_) return;
    query_->Issue(D3DISSUE_END);
    while (query_->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) Sleep(0);
  }

 private:
  IDirect3DQuery9* query_ = nullptr;
};

HandleId MakeFont(int32_t noTexture)
{
  FontCreateParams options = {noTexture, 0, 0};
  return NewFontHandle(&options, nullptr, 16, -1, 0, -1, -1, 0, -1, 0);
}

}  // namespace

int main()
{
  if (StartTestEngine("FontBenchmark") != 0) return 1;
  HandleId strip = MakeFont(1), paged = MakeFont(0);
  if (!GetFontRecord(strip) || !GetFontRecord(paged) || !GetFontRecord(paged)->useTexture) return 1;
  int32_t glyphs = 0;
  CacheStringGlyphs(kText, -1, strip, nullptr, &glyphs);
  printf("%d glyphs a text\n", glyphs);
  const uint32_t white = MakeScreenColor(255, 255, 255);

  std::vector<uint32_t> pixels(1024 * 64);
  MEMIMG image = {};
  CreateMemImg(&image, 1024, 64, 1024 * 4, 0, kMemImgXrgb8888, 0, 0, 0, pixels.data());
  RECT clip = {0, 0, 1024, 64};
  Measure("software: memory strip into a memory image", strip, glyphs, 1.0, [&] {
    RenderText(1, 0, 0, 0, 1.0, 1.0, kText, white, &image, &clip, 1, strip, 0, -1, 0, nullptr);
  });
  ReleaseMemImg(&image);

  // Each draw sends its vertices to the device and waits for its pixels, so a round pays for both.
  SetDrawTarget(DrawTargetBack);
  {
    DeviceFinish finish;
    Measure("device: cache page onto the back buffer, waiting for the pixels", paged, glyphs, 0, [&] {
      DrawTextWithFont(0, 0, kText, white, paged, 0, 0);
      FlushVertexBatch();
      finish.Wait();
    });
  }

  RemoveFontHandle(strip);
  RemoveFontHandle(paged);
  ShutdownEngine();
  return 0;
}
