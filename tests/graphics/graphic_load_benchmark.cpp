// Load time of a 1024 x 1024 PNG to a ready graphic beside the bare image load of the same
// file, and the restore of 100 graphics from their files beside the bare loads of those files,
// on the real device. Run in the folder holding big.png (made at build time).
#include <cstdio>
#include <string>
#include <vector>
#include "graphics/graphics_local.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "tests/graphics/pixel_fixtures.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

uint32_t Gradient(int x, int y) { return (uint32_t)(x * 2 << 16 | y * 2 << 8 | (x ^ y)); }

void BareLoad(const char* name)
{
  PixelImage image = {};
  LoadPixelImage(name, nullptr, 0, 0, &image, 0);
  ReleaseImage(&image);
}

// The load a restore makes: the image and the look for its "_a" companion.
void PairLoad(const char* name)
{
  PixelImage image = {}, alpha = {};
  LoadImagePair(name, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
  ReleaseImage(&image);
  ReleaseImage(&alpha);
}

}  // namespace

int main()
{
  if (StartTestEngine("GraphicLoadBenchmark") != 0) return 1;
  std::vector<BenchTimes> t = TimeInterleaved({[] { DeleteGraphic(LoadGraphicFile("big.png", 0)); },
                                               [] { BareLoad("big.png"); }},
                                              9, 1);
  PrintRatio("1024x1024 PNG to a ready graphic", t[0], t[1], "bare image load", 1.5);

  std::vector<std::string> names;
  std::vector<int32_t> graphics;
  for (int i = 0; i < 100; ++i) {
    names.push_back("restore" + std::to_string(i) + ".bmp");
    WriteBmp24(names.back().c_str(), 128, 128, Gradient);
    graphics.push_back(LoadGraphicFile(names.back().c_str(), 0));
  }
  PixelImage image = {};
  LoadPixelImage("restore0.bmp", nullptr, 0, 0, &image, 0);
  t = TimeInterleaved({[] { RestoreAllGraphics(); },
                       [&] { for (const std::string& name : names) BareLoad(name.c_str()); },
                       [&] { for (const std::string& name : names) PairLoad(name.c_str()); },
                       [&] { for (int32_t g : graphics) TransferImageToGraphic(&image, nullptr, 0, 0, g, 1, nullptr); }},
                      9, 1);
  PrintRatio("restore of 100 graphics", t[0], t[1], "bare loads of their files", 2.0);
  PrintRatio("restore of 100 graphics", t[0], t[2], "loads with the _a lookup", 2.0);
  PrintRatio("transfers alone", t[3], t[1], "bare loads of their files", 0);
  for (int32_t g : graphics) DeleteGraphic(g);
  ReleaseImage(&image);
  ShutdownEngine();
  return 0;
}
