// Cost per image pixel of the rasteriser's rotated and four-corner draws in every mode, beside
// the plain blit of the same image in the same mode. The three draws run interleaved over
// repeated rounds on the same buffers; the report gives medians, the spread of the rotated
// ratio and each ratio beside its goal (within 3x of the plain blit's cost per pixel).
#include "softrender/softrender_local.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const double kGoal = 3.0;
const int kRounds = 15;

double Seconds(const std::function<void()>& draw, int repeats)
{
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; i++) draw();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BenchMode(uint32_t mode, int param, int type, int width, int height)
{
  MEMIMG src = {}, dst = {};
  CreateMemImg(&src, width, height, -1, 0x1234, type, 0, 0, 0, nullptr);
  CreateMemImg(&dst, width * 2, height * 2, -1, 0, type, 0, 0, 0, nullptr);
  for (MEMIMG* image : {&src, &dst})
    for (int i = 0; i < image->info->pitch * image->info->fullHeight; i++) image->info->pixels[i] = (uint8_t)(i * 131 >> 3);
  RECT clip = {0, 0, width * 2, height * 2};
  SetMemImgClipRect(&clip);
  SetMemImgBright(0xFFFFFF);
  SetMemImgBlendMode(mode, param);
  int32_t corners[8] = {width / 2, height / 2, width / 2 + width, height / 2, width / 2, height / 2 + height,
                        width / 2 + width, height / 2 + height};
  int repeats = (int)(20e6 / ((double)width * height)) + 1;
  std::vector<double> blit, rotated, quad, rotatedRatio;
  for (int round = 0; round < kRounds; round++) {
    blit.push_back(Seconds([&] { BlitMemImg(&dst, &src, width / 2, height / 2, 0, nullptr); }, repeats));
    rotated.push_back(Seconds([&] { BlitMemImgRotated(&dst, &src, width, height, 0.5f, 1.0f, 0, 0, nullptr); }, repeats));
    quad.push_back(Seconds([&] { DrawMemImgQuad(&dst, &src, corners, 0, nullptr); }, repeats));
    rotatedRatio.push_back(rotated.back() / blit.back());
  }
  double pixels = (double)width * height * repeats;
  double b = Median(blit), r = Median(rotated), q = Median(quad);
  auto [lo, hi] = std::minmax_element(rotatedRatio.begin(), rotatedRatio.end());
  printf("mode %2u p %3d %2d-bit %4dx%-4d blit %7.1f  rotated %7.1f  quad %7.1f Mpix/s | rotated %5.2fx (%.2f-%.2f) "
         "quad %5.2fx, goal %.0fx: %s\n",
         mode, param, type == kMemImgXrgb8888 ? 32 : 16, width, height, pixels / b / 1e6, pixels / r / 1e6,
         pixels / q / 1e6, r / b, *lo, *hi, q / b, kGoal, r / b <= kGoal && q / b <= kGoal ? "met" : "missed");
  for (MEMIMG* image : {&src, &dst}) ReleaseMemImg(image);
}

}  // namespace

int main()
{
  BuildBlendLookupTables();
  const uint32_t modes[][2] = {{0, 255}, {1, 200}, {2, 200}, {3, 200}, {4, 0}, {10, 200}, {11, 200}};
  for (int type : {kMemImgXrgb8888, kMemImgRgb565})
    for (const auto& m : modes) BenchMode(m[0], (int)m[1], type, 256, 256);
  return 0;
}
