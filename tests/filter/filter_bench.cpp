// Milliseconds per 640x480 filter on the software path for Gauss (each width class) and Hsb
// (adjust and hue lock), beside memcpy of the same bytes, all sides interleaved in one run.
// The shader path joins these lines once filters draw through a device.
#include "filter/filter.h"
#include "graphics/graphics.h"
#include "softrender/softrender.h"
#include "tests/support/bench.h"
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

}  // namespace

int main()
{
  SetScreenMode(kWidth, kHeight, 32, 60);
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
  auto fresh = [&] { memcpy(work.info->pixels, source.info->pixels, bytes); };
  std::vector<Side> sides = {
      {"memcpy of the image", [&] { memcpy(copy.data(), source.info->pixels, bytes); }},
      {"Gauss 8, blur 4.0", [&] { fresh(); FilterMemImg(&work, FilterGauss, 8, 400); }},
      {"Gauss 16, blur 4.0", [&] { fresh(); FilterMemImg(&work, FilterGauss, 16, 400); }},
      {"Gauss 32, blur 4.0", [&] { fresh(); FilterMemImg(&work, FilterGauss, 32, 400); }},
      {"Hsb adjust", [&] { fresh(); FilterMemImg(&work, FilterHsb, 0, 40, 60, -20); }},
      {"Hsb hue lock", [&] { fresh(); FilterMemImg(&work, FilterHsb, 1, 200, 60, -20); }},
      {"copy into the work image", fresh},
  };
  std::vector<std::function<void()>> runs;
  for (const Side& s : sides) runs.push_back(s.run);
  std::vector<BenchTimes> times = TimeInterleaved(runs, 9, 2);
  printf("640x480 software filters, medians of 9 rounds (the filter lines include the copy line's work)\n");
  for (size_t i = 0; i < sides.size(); i++) {
    printf("%-26s %8.2f ms  +-%.0f%%\n", sides[i].what.c_str(), times[i].Median() * 1000.0,
           times[i].Spread() * 50.0);
    if (i) PrintRatio(sides[i].what.c_str(), times[i], times[0], "memcpy", 0);
  }
  ReleaseMemImg(&work);
  ReleaseMemImg(&source);
  return 0;
}
