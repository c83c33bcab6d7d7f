// Damaged files: a fixed-seed, bounded set of mutations of one good file per layout. Every
// loader must refuse or decode each of them without reading or writing outside its buffers.
#include "core/core_local.h"
#include "image_fixtures.h"
#include <gtest/gtest.h>
#include <random>

namespace {

enum { kMutationsPerFile = 200 };

// Values that sit on the edges of sizes, counts and signs.
const uint32_t kEdgeValues[] = {0, 1, 4, 8, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

// Damages a copy: a few bytes changed or a field set to an edge value (mostly in the
// header), sometimes a cut.
Bytes Mutate(const Bytes& good, std::mt19937* random)
{
  Bytes b = good;
  std::uniform_int_distribution<int> byte(0, 255), count(1, 4), kind(0, 9);
  std::uniform_int_distribution<size_t> edge(0, sizeof kEdgeValues / sizeof kEdgeValues[0] - 1);
  int changes = count(*random);
  for (int i = 0; i < changes; i++) {
    size_t limit = kind(*random) < 7 ? std::min<size_t>(b.size(), 160) : b.size();
    size_t at = std::uniform_int_distribution<size_t>(0, limit - 1)(*random);
    int k = kind(*random);
    if (k < 4) {
      uint32_t value = kEdgeValues[edge(*random)];
      for (int j = 0; j < (k < 2 ? 2 : 4) && at + j < b.size(); j++) b[at + j] = (uint8_t)(value >> (8 * j));
    } else {
      b[at] = k < 6 ? (uint8_t)(b[at] ^ (1 << (k - 4))) : (uint8_t)byte(*random);
    }
  }
  if (kind(*random) == 0) b.resize(std::uniform_int_distribution<size_t>(0, b.size())(*random));
  return b;
}

// Every header position (the first 128 bytes) set to every edge value, as wide as the value.
std::vector<Bytes> HeaderSweep(const Bytes& good)
{
  std::vector<Bytes> out;
  for (size_t at = 0; at < good.size() && at < 128; at++) {
    for (uint32_t value : kEdgeValues) {
      Bytes b = good;
      int width = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
      for (int j = 0; j < width && at + j < b.size(); j++) b[at + j] = (uint8_t)(value >> (8 * j));
      out.push_back(b);
    }
  }
  return out;
}

// Reads a byte of every page a decoded image claims to have, and its last byte, and turns
// block data into pixels.
uint32_t TouchImage(PixelImage* image)
{
  uint32_t sum = 0;
  int32_t size = GetImageDataSize(image);
  for (int32_t i = 0; i < size; i += 4096) sum += image->pixels[i];
  if (size > 0) sum += image->pixels[size - 1];
  if (DecompressImage(image) == 0 && image->pixels && image->width > 0 && image->height > 0)
    sum += GetPixelArgbCode(image, image->width - 1, image->height - 1);
  return sum;
}

// Every heap of the process, the allocator's own among them, passes the heap's own check.
bool EveryHeapValid()
{
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i)
    if (!HeapValidate(heaps[i], 0, nullptr)) return false;
  return count > 0;
}

// Loads one damaged file; an accepted one is read through. False when the heap is damaged.
bool LoadDamaged(const Bytes& bad, int* accepted)
{
  PixelImage image = {};
  bool whole = true;
  if (LoadFromMemory(bad, &image) == 0) {
    ++*accepted;
    EXPECT_GE(image.width, 0);
    EXPECT_GE(image.height, 0);
    TouchImage(&image);
    // Checked while the pixels are still allocated; a damaged guard ends the process.
    CheckAllMemBlocks();
    whole = EveryHeapValid();
    ReleaseImage(&image);
  }
  EXPECT_EQ(nullptr, image.pixels);
  // A write past any block shows here: the allocator's guards, and the heap's tail checks
  // that the test runs with.
  return whole && EveryHeapValid();
}

}  // namespace

// One case per good file, so that the test run's parts share the files out; each file's
// mutations come from a seed of its own, the same whichever part runs it.
class DamagedFiles : public testing::TestWithParam<size_t> {};

TEST_P(DamagedFiles, EveryLoaderRefusesOrDecodesSafely)
{
  const auto file = GoodImageFiles().at(GetParam());
  SCOPED_TRACE(file.first);
  std::mt19937 random(20261214 + (uint32_t)GetParam());
  ASSERT_FALSE(file.second.empty());
  int accepted = 0;
  ASSERT_TRUE(LoadDamaged(file.second, &accepted));
  ASSERT_EQ(1, accepted);
  std::vector<Bytes> sweep = HeaderSweep(file.second);
  for (size_t i = 0; i < sweep.size(); i++) ASSERT_TRUE(LoadDamaged(sweep[i], &accepted)) << "sweep " << i;
  for (int i = 0; i < kMutationsPerFile; i++) ASSERT_TRUE(LoadDamaged(Mutate(file.second, &random), &accepted)) << "mutation " << i;
  RecordProperty(file.first, accepted);
}

INSTANTIATE_TEST_SUITE_P(EachGoodFile, DamagedFiles, testing::Range<size_t>(0, GoodImageFiles().size()));
