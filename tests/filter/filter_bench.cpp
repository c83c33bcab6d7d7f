// Milliseconds per 640x480 filter for Gauss (each width class) and Hsb (adjust and hue lock):
// the software path on memory images and the shader path on a draw-able graphic of the
// device, beside memcpy of the same bytes, all sides interleaved in one run. A shader side
// ends with a one-pixel read of the result, so it counts the device's work, not its queue.
#include "filter/filter.h"
#include "graphics/graphics_services.h"
#include "image/image.h"
#include "softrender/softrender.h"
#include "spine/spine.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const int kWidth = 640, kHeight = 480;

struct Side {
  std::string what;
  std::function<void()> run;
};

// Waits for the device: a read of one pixel of the graphic.
void Finish(int32_t graphic)
{
  PixelImage pixel;
  RECT one = {0, 0, 1, 1};
  if (ReadGraphicToImage(graphic, &pixel, &one) == 0) ReleaseImage(&pixel);
}

int32_t MakeDeviceGraphic(const MEMIMG& source)
{
  int32_t graphic = MakeDrawableGraphic(kWidth, kHeight, 1);
  PixelImage pixels = {};
  if (graphic == -1 || CreateArgb32Image(kWidth, kHeight, &pixels) < 0) return -1;
  for (int y = 0; y < kHeight; y++) memcpy(pixels.pixels + y * pixels.pitch, source.info->pixels + y * source.info->pitch, 4 * kWidth);
  TransferImageKeepCopy(&pixels, nullptr, 0, 0, graphic);
  ReleaseImage(&pixels);
  return graphic;
}

}  // namespace

int main()
{
  SetScreenMode(kWidth, kHeight, 32, 60);
  if (StartTestEngine("FilterBenchmark") != 0 || !IsDeviceInUse() || !AreProgrammableShadersInUse()) return 1;
  MEMIMG source = {}, work = {};
  CreateMemImg(&source, kWidth, kHeight, -1, 0, kMemImgXrgb8888, 0, 1, 0, nullptr);
  CreateMemImg(&work, kWidth, kHeight, -1, 0, kMemImgXrgb8888, 0, 1, 0, nullptr);
  std::mt19937 random(7);
  size_t bytes = (size_t)source.info->pitch * kHeight;
  for (size_t i = 0; i < bytes; i += 4) {
    uint32_t v = random();
    memcpy(source.info->pixels + i, &v, 4);
  }
  std::vector<uint8_t> copy(bytes);
  int32_t graphic = MakeDeviceGraphic(source);
  if (graphic == -1) return 1;
  auto fresh = [&] { memcpy(work.info->pixels, source.info->pixels, bytes); };
  std::vector<Side> sides = {
      {"memcpy of the image", [&] { memcpy(copy.data(), source.info->pixels, bytes); }},
      {"Gauss 8, blur 4.0", [&] { fresh(); FilterMemImg(&work, FilterGauss, 8, 400); }},
      {"Gauss 16, blur 4.0", [&] { fresh(); FilterMemImg(&work, FilterGauss, 16, 400); }},
      {"Gauss 32, blur 4.0", [&] { fresh(); FilterMemImg(&work, FilterGauss, 32, 400); }},
      {"Hsb adjust", [&] { fresh(); FilterMemImg(&work, FilterHsb, 0, 40, 60, -20); }},
      {"Hsb hue lock", [&] { fresh(); FilterMemImg(&work, FilterHsb, 1, 200, 60, -20); }},
      {"copy into the work image", fresh},
      {"shader Gauss 8, blur 4.0", [&] { FilterGraphic(graphic, FilterGauss, 8, 400), Finish(graphic); }},
      {"shader Gauss 16, blur 4.0", [&] { FilterGraphic(graphic, FilterGauss, 16, 400), Finish(graphic); }},
      {"shader Gauss 32, blur 4.0", [&] { FilterGraphic(graphic, FilterGauss, 32, 400), Finish(graphic); }},
      {"shader Hsb adjust", [&] { FilterGraphic(graphic, FilterHsb, 0, 40, 60, -20), Finish(graphic); }},
      {"shader Hsb hue lock", [&] { FilterGraphic(graphic, FilterHsb, 1, 200, 60, -20), Finish(graphic); }},
      {"shader: the one-pixel read", [&] { Finish(graphic); }},
  };
  std::vector<std::function<void()>> runs;
  for (const Side& s : sides) runs.push_back(s.run);
  std::vector<BenchTimes> times = TimeInterleaved(runs, 9, 2);
  printf("640x480 filters, medians of 9 rounds (software lines include the copy line's work, shader lines the read's)\n");
  for (size_t i = 0; i < sides.size(); i++) {
    printf("%-26s %8.2f ms  +-%.0f%%\n", sides[i].what.c_str(), times[i].Median() * 1000.0,
           times[i].Spread() * 50.0);
    if (i) PrintRatio(sides[i].what.c_str(), times[i], times[0], "memcpy", 0);
  }
  // Each shader side beside the software side of the same filter (the sides list them in one order).
  for (size_t i = 1; i <= 5; i++) PrintRatio(sides[i + 6].what.c_str(), times[i + 6], times[i], "software path", 0);
  ReleaseMemImg(&work);
  ReleaseMemImg(&source);
  DeleteGraphic(graphic);
  ShutdownEngine();
  return 0;
}
