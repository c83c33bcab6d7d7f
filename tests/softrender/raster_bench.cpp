// Cost per image pixel of the rasteriser's rotated and four-corner draws in every mode, beside
// the plain blit of the same image in the same mode: a 256x256 image onto a screen of four
// times its area, the rotated draw turned by half a radian at scale 1, the four-corner draw
// upright, and the rotated draw once more with the scalar span loops for comparison. The draws
// run interleaved over repeated rounds on the same buffers; the goal is within 3x of the plain
// blit's time, as every draw covers the image's pixels once.
#include "softrender/softrender_local.h"
#include "tests/support/bench.h"
#include <cstdio>

namespace {

const double kGoal = 3.0;
const int kSize = 256, kRounds = 11;

void BenchMode(uint32_t mode, int param, int type)
{
  MEMIMG src = {}, dst = {};
  CreateMemImg(&src, kSize, kSize, -1, 0x1234, type, 0, 0, 0, nullptr);
  CreateMemImg(&dst, kSize * 2, kSize * 2, -1, 0, type, 0, 0, 0, nullptr);
  for (MEMIMG* image : {&src, &dst})
    for (int i = 0; i < image->info->pitch * image->info->fullHeight; i++) image->info->pixels[i] = (uint8_t)(i * 131 >> 3);
  RECT clip = {0, 0, kSize * 2, kSize * 2};
  SetMemImgClipRect(&clip);
  SetMemImgBright(0xFFFFFF);
  SetMemImgBlendMode(mode, param);
  int32_t low = kSize / 2, high = kSize / 2 + kSize;
  int32_t corners[8] = {low, low, high, low, low, high, high, high};
  auto rotated = [&] { BlitMemImgRotated(&dst, &src, kSize, kSize, 0.5f, 1.0f, 0, 0, nullptr); };
  std::vector<BenchTimes> t = TimeInterleaved({[&] { BlitMemImg(&dst, &src, low, low, 0, nullptr); }, rotated,
                                               [&] { DrawMemImgQuad(&dst, &src, corners, 0, nullptr); },
                                               [&] {
                                                 SetSoftRenderVectorChoice(0);
                                                 rotated();
                                                 SetSoftRenderVectorChoice(-1);
                                               }},
                                              kRounds, 100);
  printf("%d-bit, mode %u, parameter %d\n", type == kMemImgXrgb8888 ? 32 : 16, mode, param);
  PrintRatio("plain blit", t[0], t[0], "blit", 0);
  PrintRatio("rotated", t[1], t[0], "blit", kGoal);
  PrintRatio("four-corner", t[2], t[0], "blit", kGoal);
  PrintRatio("rotated, scalar spans", t[3], t[0], "blit", 0);
  for (MEMIMG* image : {&src, &dst}) ReleaseMemImg(image);
}

}  // namespace

int main()
{
  BuildBlendLookupTables();
  printf("Medians of %d interleaved rounds; +- is half the range over the median. Goals are ratios to\n"
         "the plain blit of the same %dx%d image in the same mode.\n", kRounds, kSize, kSize);
  const uint32_t modes[][2] = {{0, 255}, {1, 200}, {2, 200}, {3, 200}, {4, 0}, {10, 200}, {11, 200}};
  for (int type : {kMemImgXrgb8888, kMemImgRgb565})
    for (const auto& m : modes) BenchMode(m[0], (int)m[1], type);
  return 0;
}
