// Image benchmark: PNG and JPEG loads of the game's own art beside the libraries' bare decodes
// of the same files, and each dedicated conversion pair beside the general path and a memcpy
// of its bytes. Run it in the folder holding jikyara.png, tytle.png and tytle.jpg.
#include "core/core.h"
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

// Where a bare decode writes: a block of the engine's allocator taken and freed each time, as
// a load's pixels are (so both sides pay the same first touch of fresh pages), or one buffer
// reused every time.
class Output {
 public:
  explicit Output(bool fresh) : fresh_(fresh) {}
  uint8_t* Take(size_t bytes)
  {
    if (fresh_) return block_ = (uint8_t*)MEM_ALLOC(bytes);
    reused_.resize(bytes);
    return reused_.data();
  }
  void Done()
  {
    MemFree(block_);
    block_ = nullptr;
  }

 private:
  bool fresh_;
  uint8_t* block_ = nullptr;
  Bytes reused_;
};

struct MemoryRead {
  const uint8_t* at;
  size_t left;
};

void ReadPngMemory(png_structp png, png_bytep out, size_t length)
{
  MemoryRead* m = (MemoryRead*)png_get_io_ptr(png);
  if (length > m->left) png_error(png, "short file");
  memcpy(out, m->at, length);
  m->at += length;
  m->left -= length;
}

// libpng with the transforms the engine's loader asks for (8-bit samples, small depths packed,
// grey and transparency expanded, BGR order), rows into the output.
void BarePngRead(png_structp png, png_infop info, const Bytes& file, Output* output, std::vector<png_bytep>* rows)
{
  MemoryRead source = {file.data(), file.size()};
  png_set_read_fn(png, &source, ReadPngMemory);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  int colourType = png_get_color_type(png, info);
  if ((colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) <= 8) || png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_expand(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t rowBytes = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
  uint8_t* pixels = output->Take(rowBytes * height);
  rows->resize(height);
  for (size_t y = 0; y < height; y++) (*rows)[y] = pixels + y * rowBytes;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
}

void BarePngDecode(const Bytes& file, Output* output)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (!setjmp(png_jmpbuf(png))) BarePngRead(png, info, file, output, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  output->Done();
}

// libjpeg with its default output, as the engine's loader takes it, rows into the output.
void BareJpegDecode(const Bytes& file, Output* output)
{
  int components;
  DecodeJpegInto(file, &components, [output](size_t bytes) { return output->Take(bytes); });
  output->Done();
}

// A load takes a fresh block from the engine's allocator for its pixels and the bare decode
// does the same, so the goal compares the decodes with the same page faults; the bare decode
// into a reused buffer shows that cost apart.
void BenchLoad(const char* name, const char* what, void (*bare)(const Bytes&, Output*))
{
  Bytes file = ReadFileBytes(name);
  if (file.empty()) {
    printf("%s: missing (run in the benchmark's folder)\n", name);
    return;
  }
  Output fresh(true), reused(false);
  PixelImage image = {};
  std::vector<BenchTimes> t = TimeInterleaved(
      {[&] { bare(file, &fresh); }, [&] { bare(file, &reused); },
       [&] {
         LoadPixelImage(nullptr, file.data(), (int32_t)file.size(), 1, &image, 0);
         ReleaseImage(&image);
       }},
      9, 3);
  LoadPixelImage(nullptr, file.data(), (int32_t)file.size(), 1, &image, 0);
  printf("%s, %s: %dx%d, %d bytes a pixel\n", name, what, image.width, image.height, image.format.bytesPerPixel);
  ReleaseImage(&image);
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
  BenchLoad("jikyara.png", "the game's sprite sheet with alpha", BarePngDecode);
  BenchLoad("tytle.png", "the game's opaque title screen", BarePngDecode);
  BenchLoad("tytle.jpg", "the title screen as a JPEG", BareJpegDecode);
  BenchPairs();
  return 0;
}
