// Damaged files: a fixed-seed, bounded set of mutations of one good file per layout. Every
// loader must refuse or decode each of them without reading or writing outside its buffers.
#include "image_fixtures.h"
#include <gtest/gtest.h>
#include <random>

namespace {

enum { kMutationsPerFile = 250 };

Bytes Table(int entries)
{
  Bytes t;
  for (int i = 0; i < entries; i++) PutU32(&t, (uint32_t)i * 0x010203);
  return t;
}

std::vector<std::pair<const char*, Bytes>> GoodFiles()
{
  std::vector<std::pair<const char*, Bytes>> files;
  files.push_back({"bmp 24", MakeBmp(5, 3, 24, 0, {}, Bytes(16 * 3, 0x41))});
  files.push_back({"bmp 8", MakeBmp(5, -3, 8, 0, Table(256), Bytes(8 * 3, 2))});
  files.push_back({"bmp 4", MakeBmp(5, 3, 4, 0, Table(16), Bytes(4 * 3, 0x21))});
  files.push_back({"bmp rle8", MakeBmp(8, 4, 8, 1, Table(256), {4, 1, 0, 4, 1, 2, 3, 4, 0, 2, 1, 1, 3, 9, 0, 0, 0, 1})});
  files.push_back({"bmp rle4", MakeBmp(8, -4, 4, 2, Table(16), {4, 0x12, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 0, 1})});
  TgaSpec tga;
  tga.width = 4;
  tga.height = 3;
  files.push_back({"tga 32", MakeTga(tga, {}, Bytes(4 * 3 * 4, 0x55))});
  tga.imageType = 10;
  tga.footer = true;
  files.push_back({"tga rle 32", MakeTga(tga, {}, {0x83, 1, 2, 3, 4, 0x02, 5, 6, 7, 8, 9, 9, 9, 9, 1, 1, 1, 1, 0x84, 4, 4, 4, 4})});
  tga.imageType = 9;
  tga.mapFirst = 2;
  tga.mapLength = 4;
  tga.mapEntryBits = 24;
  files.push_back({"tga rle mapped", MakeTga(tga, Bytes(12, 0x77), {0x8B, 3})});
  files.push_back({"bgra 8", MakeBgra(0x08080808, 3, 2, Bytes(24, 0x66))});
  files.push_back({"bgra 16", MakeBgra(0x10101010, 3, 2, Bytes(48, 0x66))});
  DdsSpec dds;
  dds.flags = 0x20000;
  dds.width = 16;
  dds.height = 8;
  dds.mipCount = 5;
  dds.fourCc = FourCc("DXT5");
  dds.caps = 0x400008;
  files.push_back({"dds dxt5", MakeDds(dds, Bytes(16 * (8 + 2 + 1 + 1 + 1), 0x5A))});
  dds.fourCc = 31;
  dds.mipCount = 0;
  files.push_back({"dds 10-bit", MakeDds(dds, Bytes(16 * 8 * 4, 0xC3))});
  for (const char* name : {"rgba.png", "palette4.png", "interlaced.png", "grey_alpha.png", "plasma.jpg", "grey.jpg"})
    files.push_back({name, ReadFileBytes(name)});
  return files;
}

// Damages a copy: a few bytes changed (mostly in the header), sometimes a cut.
Bytes Mutate(const Bytes& good, std::mt19937* random)
{
  Bytes b = good;
  std::uniform_int_distribution<int> byte(0, 255), count(1, 4), kind(0, 9);
  int changes = count(*random);
  for (int i = 0; i < changes; i++) {
    size_t limit = kind(*random) < 6 ? std::min<size_t>(b.size(), 160) : b.size();
    size_t at = std::uniform_int_distribution<size_t>(0, limit - 1)(*random);
    int k = kind(*random);
    b[at] = k < 2 ? 0xFF : k < 3 ? 0x00 : k < 4 ? (uint8_t)(b[at] ^ 0x80) : (uint8_t)byte(*random);
  }
  if (kind(*random) == 0) b.resize(std::uniform_int_distribution<size_t>(0, b.size())(*random));
  return b;
}

// Reads every byte a decoded image claims to have, and turns block data into pixels.
uint32_t TouchImage(PixelImage* image)
{
  uint32_t sum = 0;
  int32_t size = GetImageDataSize(image);
  for (int32_t i = 0; i < size; i++) sum += image->pixels[i];
  if (DecompressImage(image) == 0 && image->pixels && image->width > 0 && image->height > 0)
    sum += GetPixelArgbCode(image, image->width - 1, image->height - 1);
  return sum;
}

}  // namespace

TEST(DamagedFiles, EveryLoaderRefusesOrDecodesSafely)
{
  std::mt19937 random(20261214);
  for (const auto& file : GoodFiles()) {
    SCOPED_TRACE(file.first);
    ASSERT_FALSE(file.second.empty());
    PixelImage image = {};
    ASSERT_EQ(0, LoadFromMemory(file.second, &image));
    TouchImage(&image);
    ReleaseImage(&image);
    int accepted = 0;
    for (int i = 0; i < kMutationsPerFile; i++) {
      Bytes bad = Mutate(file.second, &random);
      if (LoadFromMemory(bad, &image) != 0) {
        EXPECT_EQ(nullptr, image.pixels);
        continue;
      }
      accepted++;
      EXPECT_GE(image.width, 0);
      EXPECT_GE(image.height, 0);
      TouchImage(&image);
      ReleaseImage(&image);
    }
    RecordProperty(file.first, accepted);
  }
}
