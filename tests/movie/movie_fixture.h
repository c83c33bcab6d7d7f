// What the movie tests share: the values make_y4m.py gives each frame, a model of the
// colour conversion written from the BT.601 formula, and one engine for a whole program.
#pragma once
#include "movie/movie_local.h"
#include <gtest/gtest.h>

struct YuvValues {
  int y, cb, cr;
};
struct Rgb {
  int red, green, blue;
};

YuvValues FrameValues(int frame);                 // as make_y4m.py writes frame `frame`
int FrameOfLuma(int luma);                         // the frame (mod 36) whose luma is nearest
Rgb ModelRgb(int y, int cb, int cr);               // the 2.14 fixed-point conversion, by formula
Rgb PixelAt(const PixelImage* image, int x, int y);  // of an XRGB32 or RGB24 image

// One engine for the program's tests; every movie a test made is deleted after it.
class MovieEngineTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;
};
