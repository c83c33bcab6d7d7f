// Shared by the filter tests: ARGB memory images made from pixel lists and read back as
// 0xAARRGGBB values, with the screen format the colour arguments are given in.
#pragma once
#include "filter/filter_local.h"
#include "graphics/graphics.h"
#include "softrender/softrender.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

class Filters : public ::testing::Test {
 protected:
  void SetUp() override { SetScreenMode(640, 480, 32, 60); }
  void TearDown() override
  {
    for (MEMIMG* image : images_) {
      ReleaseMemImg(image);
      delete image;
    }
  }
  // A 32-bit memory image with alpha; pixels row by row, missing ones 0.
  MEMIMG* Make(int32_t width, int32_t height, const std::vector<uint32_t>& argb = {}, int32_t alpha = 1)
  {
    MEMIMG* image = new MEMIMG();
    images_.push_back(image);
    EXPECT_EQ(0, CreateMemImg(image, width, height, -1, 0, kMemImgXrgb8888, 0, alpha, 0, nullptr));
    memset(image->info->pixels, 0, (size_t)image->info->pitch * height);
    for (size_t i = 0; i < argb.size(); i++) Set(image, (int32_t)(i % width), (int32_t)(i / width), argb[i]);
    return image;
  }
  MEMIMG* Filled(int32_t width, int32_t height, uint32_t argb)
  {
    return Make(width, height, std::vector<uint32_t>((size_t)width * height, argb));
  }
  static uint32_t* PixelAt(const MEMIMG* image, int32_t x, int32_t y)
  {
    return (uint32_t*)(image->pixels + (size_t)y * image->info->pitch + 4 * x);
  }
  static uint32_t At(const MEMIMG* image, int32_t x, int32_t y) { return *PixelAt(image, x, y); }
  static void Set(const MEMIMG* image, int32_t x, int32_t y, uint32_t argb) { *PixelAt(image, x, y) = argb; }
  static std::vector<uint32_t> Pixels(const MEMIMG* image)
  {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < image->height; y++)
      for (int32_t x = 0; x < image->width; x++) out.push_back(At(image, x, y));
    return out;
  }
  std::vector<MEMIMG*> images_;
};

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
inline uint32_t Grey(uint32_t v, uint32_t a = 255) { return Argb(a, v, v, v); }
