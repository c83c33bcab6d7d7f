// Megapixels per second of the software renderer's common draws, beside memcpy of the same
// bytes (the physical limit of a copy), on 32-bit and RGB565 images of three sizes.
#include "softrender/softrender_local.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double Seconds(const std::function<void()>& draw, int repeats)
{
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; i++) draw();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, int width, int height, int bits, int repeats, double seconds, double memcpySeconds)
{
  double mpix = (double)width * height * repeats / seconds / 1e6;
  printf("%-16s %3dx%-3d %2d-bit %9.1f Mpix/s  %5.2fx memcpy time\n", what, width, height, bits, mpix, seconds / memcpySeconds);
}

void BenchSize(int width, int height, int type)
{
  int bits = type == kMemImgXrgb8888 ? 32 : 16;
  MEMIMG src = {}, alpha = {}, dst = {}, big = {};
  CreateMemImg(&src, width, height, -1, 0x1234, type, 0, 0, 0, nullptr);
  CreateMemImg(&alpha, width, height, -1, 0, type, 0, 1, 0, nullptr);
  CreateMemImg(&dst, width, height, -1, 0, type, 0, 0, 0, nullptr);
  CreateMemImg(&big, width * 2, height * 2, -1, 0, type, 0, 0, 0, nullptr);
  for (MEMIMG* image : {&src, &alpha, &dst, &big})
    for (int i = 0; i < image->info->pitch * image->info->fullHeight; i++) image->info->pixels[i] = (uint8_t)(i * 131 >> 3);
  RECT clip = {0, 0, width * 2, height * 2};
  SetMemImgClipRect(&clip);
  SetMemImgBright(0xFFFFFF);
  int repeats = (int)(200e6 / ((double)width * height * 4)) + 1;
  size_t rowBytes = (size_t)width * (bits / 8);
  std::vector<uint8_t> from(rowBytes * height), to(rowBytes * height);
  double copyTime = Seconds([&] { memcpy(to.data(), from.data(), to.size()); }, repeats);
  Report("memcpy", width, height, bits, repeats, copyTime, copyTime);
  struct Draw { const char* what; uint32_t mode; int param; const MEMIMG* source; int transparent; } draws[] = {
      {"opaque copy", 0, 255, &src, 0}, {"colour-key copy", 0, 255, &src, 1}, {"per-pixel alpha", 1, 200, &alpha, 1},
      {"constant alpha", 1, 200, &src, 0}, {"additive", 2, 200, &src, 0},     {"multiply", 4, 0, &src, 0},
  };
  for (const Draw& d : draws) {
    SetMemImgBlendMode(d.mode, d.param);
    Report(d.what, width, height, bits, repeats, Seconds([&] { BlitMemImg(&dst, d.source, 0, 0, d.transparent, nullptr); }, repeats), copyTime);
  }
  SetMemImgBlendMode(0, 255);
  RECT twice = {0, 0, width * 2, height * 2};
  double stretch = Seconds([&] { BlitMemImgStretched(&big, &src, &twice, 0, nullptr); }, repeats);
  Report("stretch x2", width, height, bits, repeats, stretch / 4, copyTime);
  Report("fill", width, height, bits, repeats, Seconds([&] { FillMemImgBlended(&dst, nullptr, 0x123456); }, repeats), copyTime);
  for (MEMIMG* image : {&src, &alpha, &dst, &big}) ReleaseMemImg(image);
}

}  // namespace

int main()
{
  BuildBlendLookupTables();
  const int sizes[][2] = {{640, 480}, {128, 128}, {16, 16}};
  for (int type : {kMemImgXrgb8888, kMemImgRgb565})
    for (const auto& size : sizes) BenchSize(size[0], size[1], type);
  return 0;
}
