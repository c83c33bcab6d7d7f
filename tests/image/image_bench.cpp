// Image benchmark: PNG and JPEG loads beside the libraries' bare decodes of the same files,
// and each dedicated conversion pair beside the general path and a memcpy of its bytes.
// Run it in the folder holding bench.png and bench.jpg (made at build time).
#include "image/image.h"
#include "image/image_local.h"
#include "image_fixtures.h"
#include "tests/support/bench.h"
#include <png.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

void BarePngDecode(const Bytes& file, Bytes* out)
{
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return;
  image.format = PNG_FORMAT_BGR;
  out->resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out->data(), 0, nullptr);
}

void BareJpegDecode(const Bytes& file, Bytes* out)
{
  int components;
  *out = DecodeJpegWithLibrary(file, &components);
}

// A load hands out a new buffer, whose first touch costs page faults; the bare decode is
// timed the same way, and once more into a buffer it reuses, to show that cost apart.
void BenchLoad(const char* name, void (*bare)(const Bytes&, Bytes*))
{
  Bytes file = ReadFileBytes(name);
  if (file.empty()) {
    printf("%s: missing (run in the benchmark's folder)\n", name);
    return;
  }
  Bytes reused;
  std::vector<BenchTimes> t = TimeInterleaved(
      {[&] {
         Bytes fresh;
         bare(file, &fresh);
       },
       [&] { bare(file, &reused); },
       [&] {
         PixelImage image = {};
         LoadPixelImage(nullptr, file.data(), (int32_t)file.size(), 1, &image, 0);
         ReleaseImage(&image);
       }},
      9, 3);
  printf("%s\n", name);
  PrintRatio("bare library decode", t[0], t[0], "bare", 0);
  PrintRatio("bare decode, reused buffer", t[1], t[0], "bare", 0);
  PrintRatio("engine load", t[2], t[0], "bare", 1.1);
}

}  // namespace

struct Pair {
  const char* name;
  int srcBits;
  uint32_t srcMasks[4];
  int dstBits;
  uint32_t dstMasks[4];
  int keyToAlpha;
};

namespace {

const Pair kPairs[] = {
    {"pal8 -> 565", 8, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0xF800, 0x7E0, 0x1F, 0}, 0},
    {"pal8 -> 555", 8, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0x7C00, 0x3E0, 0x1F, 0}, 0},
    {"pal8 -> x888", 8, {0xFF0000, 0xFF00, 0xFF, 0}, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 0},
    {"888 -> 565", 24, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0xF800, 0x7E0, 0x1F, 0}, 0},
    {"888 -> 555", 24, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0x7C00, 0x3E0, 0x1F, 0}, 0},
    {"888 -> 8888", 24, {0xFF0000, 0xFF00, 0xFF, 0}, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0},
    {"x888 -> 565", 32, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0xF800, 0x7E0, 0x1F, 0}, 0},
    {"565 -> 888", 16, {0xF800, 0x7E0, 0x1F, 0}, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 0},
    {"565 -> x888", 16, {0xF800, 0x7E0, 0x1F, 0}, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 0},
    {"565 -> 555", 16, {0xF800, 0x7E0, 0x1F, 0}, 16, {0x7C00, 0x3E0, 0x1F, 0}, 0},
    {"555 -> 565", 16, {0x7C00, 0x3E0, 0x1F, 0}, 16, {0xF800, 0x7E0, 0x1F, 0}, 0},
    {"pal8 -> 1555 key", 8, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 1},
    {"pal8 -> 8888 key", 8, {0xFF0000, 0xFF00, 0xFF, 0}, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 1},
    {"888 -> 1555 key", 24, {0xFF0000, 0xFF00, 0xFF, 0}, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 1},
    {"888 -> 8888 key", 24, {0xFF0000, 0xFF00, 0xFF, 0}, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 1},
    {"565 -> 1555 key", 16, {0xF800, 0x7E0, 0x1F, 0}, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 1},
    {"565 -> 8888 key", 16, {0xF800, 0x7E0, 0x1F, 0}, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 1},
};

// Each pair's dedicated loop beside the general path and memcpy of the destination's bytes;
// the goal is the general path's ratio, which the dedicated loop exists to beat.
void BenchPairs()
{
  const int width = 1024, height = 768;
  std::mt19937 random(7);
  Bytes src(width * height * 4), dst(width * height * 4);
  for (uint8_t& b : src) b = (uint8_t)random();
  printf("\nconversions of 1024 x 768 pixels\n");
  for (const Pair& p : kPairs) {
    ColorFormat sf, df;
    InitColorFormat(&sf, p.srcBits, p.srcMasks[0], p.srcMasks[1], p.srcMasks[2], p.srcMasks[3], 0, 0, 0);
    InitColorFormat(&df, p.dstBits, p.dstMasks[0], p.dstMasks[1], p.dstMasks[2], p.dstMasks[3], 0, 0, 0);
    for (int i = 0; i < 256; i++) sf.palette[i] = PaletteEntry{(uint8_t)random(), (uint8_t)random(), (uint8_t)random(), 0};
    RECT rect = {0, 0, width, height};
    int32_t srcPitch = width * sf.bytesPerPixel, dstPitch = width * df.bytesPerPixel;
    auto convert = [&](int dedicated) {
      return [&, dedicated] {
        g_disableDedicatedConversions = !dedicated;
        ConvertPixelRect(dst.data(), dstPitch, &df, src.data(), srcPitch, &sf, nullptr, 0, nullptr, 0, 0, &rect,
                         p.keyToAlpha, 0xFF00FF, 0, 0, 0);
        g_disableDedicatedConversions = 0;
      };
    };
    std::vector<BenchTimes> t =
        TimeInterleaved({[&] { memcpy(dst.data(), src.data(), (size_t)dstPitch * height); }, convert(1), convert(0)}, 9, 2);
    std::string general = std::string(p.name) + ", general path";
    PrintRatio(p.name, t[1], t[0], "memcpy", t[2].Median() / t[0].Median());
    PrintRatio(general.c_str(), t[2], t[0], "memcpy", 0);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc > 1) SetCurrentDirectoryA(argv[1]);
  BenchLoad("bench.png", BarePngDecode);
  BenchLoad("bench.jpg", BareJpegDecode);
  BenchPairs();
  return 0;
}
