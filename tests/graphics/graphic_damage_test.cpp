// Graphics loading under damage, run with every engine block before a no-access page
// (QOVRA_PAGE_GUARD=1), so a read or write past a block or into a freed one faults: damaged
// files of every image format, "_a" companions of other sizes, files that change before a
// restore, and failed asynchronous loads under the main thread's lookups. Fixed seeds and
// bounded case counts.
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "core/core_local.h"
#include "dshow/dshow.h"
#include "graphics/graphics_local.h"
#include "graphics/handles/handles_local.h"
#include "tests/graphics/pixel_fixtures.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/engine_test.h"

namespace {

enum { kMutationsPerFile = 10, kChangedRestoreRounds = 8, kAsyncLoads = 200 };

void WriteBytes(const char* name, const Bytes& bytes)
{
  FILE* f = fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

Bytes Cut(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + (size < bytes.size() ? size : bytes.size())); }

uint32_t Gradient(int x, int y) { return (uint32_t)(x * 40 % 256) << 16 | (uint32_t)(y * 30 % 256) << 8 | 0x40; }

// A 32 x 32 DDS of plain pixels (32 bits with alpha, or 24 bits) with its levels' bytes.
Bytes PlainDds(uint32_t bits, int levels)
{
  DdsSpec s;
  s.width = s.height = 32;
  s.pixelFlags = 0x40;
  s.bits = bits;
  uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, bits == 32 ? 0xFF000000 : 0};
  std::copy(masks, masks + 4, s.masks);
  if (levels > 1) s.flags = 0x20000, s.mipCount = (uint32_t)levels, s.caps = 0x400008;
  size_t total = 0;
  for (size_t level = 32 * 32 * bits / 8, i = 0; i < (size_t)(levels > 1 ? levels : 1); ++i, level /= 4) total += level;
  Bytes data(total);
  for (size_t i = 0; i < total; ++i) data[i] = (uint8_t)(i * 7 + 0x40);
  return MakeDds(s, data);
}

Bytes Dxt1Dds(int levels)
{
  DdsSpec s;
  s.width = s.height = 32;
  s.fourCc = FourCc("DXT1");
  if (levels > 1) s.flags = 0x20000, s.mipCount = (uint32_t)levels, s.caps = 0x400008;
  size_t blocks = 64 + 16 + 4 + 1 + 1 + 1;
  return MakeDds(s, Bytes((levels > 1 ? blocks : 64) * 8, 0x5A));
}

// One 32 x 32 image of every kind a mip-mapped graphic may meet: plain DDS with 6, 3 and no
// further levels, 24-bit levels, DXT1 with and without levels, PNG and BMP.
std::vector<std::pair<std::string, Bytes>> SquareFiles()
{
  WriteBmp24("square32.bmp", 32, 32, Gradient);
  return {{"argb6.dds", PlainDds(32, 6)}, {"argb3.dds", PlainDds(32, 3)},   {"argb1.dds", PlainDds(32, 1)},
          {"rgb6.dds", PlainDds(24, 6)},  {"dxt1_6.dds", Dxt1Dds(6)},       {"dxt1.dds", Dxt1Dds(1)},
          {"square32.png", ReadFileBytes("square32.png")}, {"square32.bmp", ReadFileBytes("square32.bmp")}};
}

// The image tests' good files of every layout, each with the extension it goes by.
std::vector<std::pair<std::string, Bytes>> GoodFiles()
{
  std::vector<std::pair<std::string, Bytes>> files;
  for (auto& file : GoodImageFiles()) {
    std::string name = file.first;
    size_t dot = name.find('.'), space = name.find(' ');
    files.push_back({dot != std::string::npos ? name.substr(dot + 1) : name.substr(0, space), file.second});
  }
  for (auto& file : SquareFiles()) files.push_back(file);
  return files;
}

// A few bytes changed, mostly in the header, sometimes a cut.
Bytes Mutate(const Bytes& good, std::mt19937* random)
{
  Bytes b = good;
  int changes = 1 + (int)((*random)() % 4);
  for (int i = 0; i < changes; i++) {
    size_t limit = (*random)() % 4 ? (b.size() < 160 ? b.size() : 160) : b.size();
    size_t at = (*random)() % limit;
    static const uint8_t kEdges[] = {0, 1, 0x7F, 0x80, 0xFF};
    b[at] = (*random)() % 2 ? kEdges[(*random)() % 5] : (uint8_t)(*random)();
  }
  if ((*random)() % 8 == 0) b.resize((*random)() % b.size());
  return b;
}

int CountLiveGraphics()
{
  int live = 0;
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &live);
  return live;
}

// Loads a file; a graphic that comes is drawn whole and as a cell, then deleted.
void LoadDrawAndDelete(const char* name)
{
  int32_t g = LoadGraphicFile(name, 0);
  if (g == -1) return;
  int32_t width = 0, height = 0;
  EXPECT_EQ(QueryGraphicSize(g, &width, &height), 0);
  EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
  int32_t cell = width > 1 && height > 1 ? DeriveGraphic(1, 1, width - 1, height - 1, g) : -1;
  if (cell != -1) {
    EXPECT_EQ(DrawGraphic(4, 4, cell, 1), 0);
    DeleteGraphic(cell);
  }
  DeleteGraphic(g);
}

// Refills the graphic from the file's bytes in memory and from the file itself: each refill
// takes or is refused, and the graphic draws either way.
void RefillAndDraw(int32_t g, const char* name, const Bytes& bytes)
{
  GraphicLoadParams params;
  GetGraphicLoadParams(&params);
  if (!bytes.empty()) LoadGraphicFromMemory(&params, g, bytes.data(), (int32_t)bytes.size());
  ReloadGraphicFile(name, g);
  EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
}

void RebuildDeviceObjects()
{
  ReleaseDeviceObjects();
  RecreateDeviceObjects();
  RestoreAllGraphics();
}

class GraphicDamage : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    SetScreenMode(640, 480, 32, 60);
    ASSERT_EQ(StartTestEngine("GraphicDamageTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), 1);
    SetDrawTarget(DrawTargetBack);
  }
  static void TearDownTestSuite() { ShutdownEngine(); }
  void TearDown() override { DeleteHandlesOfType(kHandleTypeGraphic, nullptr); }
};

// A damaged PNG is a damaged image: refused at once, never handed to a movie graph.
TEST_F(GraphicDamage, CutPngIsARefusedImage)
{
  Bytes png = ReadFileBytes("plasma.png");
  ASSERT_GT(png.size(), 1000u);
  int live = CountLiveGraphics();
  for (size_t size : {(size_t)100, png.size() / 2}) {
    WriteBytes("cut.png", Cut(png, size));
    EXPECT_EQ(LoadGraphicFile("cut.png", 0), -1) << size;
  }
  EXPECT_EQ(CountLiveGraphics(), live);
  EXPECT_EQ(ReadLogWithoutTimes().find("ムービーファイルオープン処理時"), std::string::npos) << "no movie opened for it";
}

// A failed asynchronous load ends on the main thread: while the game looks its handle up it
// is loading or gone, never ready at 0 x 0, and never freed under a lookup.
TEST_F(GraphicDamage, FailedAsyncLoadsNeverShowReadyNorFreeUnderLookups)
{
  SetAsyncLoadEnabled(1);
  int readySeen = 0, stillThere = 0;
  for (int i = 0; i < kAsyncLoads; ++i) {
    int32_t g = LoadGraphicFile("missing.png", 0);
    ASSERT_NE(g, -1);
    for (int lookups = 1; IsHandleLoading(g) == 1; ++lookups) {
      readySeen += IsGraphicHandleReady(g);
      if (lookups % 64 == 0) PumpMessages();
    }
    readySeen += IsGraphicHandleReady(g);
    stillThere += IsHandleLoading(g) != -1;
  }
  SetAsyncLoadEnabled(0);
  EXPECT_EQ(readySeen, 0);
  EXPECT_EQ(stillThere, 0);
}

// A file that changed size before the device came back is not transferred; the graphic and
// its cells stay and draw.
TEST_F(GraphicDamage, RestoreSkipsFilesThatChangedSize)
{
  WriteBmp24("changing.bmp", 37, 23, Gradient);
  WriteBmp24("paired.bmp", 37, 23, Gradient);
  WriteBmp24("paired_a.bmp", 37, 23, Gradient);
  int32_t sheet = LoadGraphicFile("changing.bmp", 0);
  ASSERT_NE(sheet, -1);
  int32_t cell = DeriveGraphic(20, 10, 17, 13, sheet);  // the next slot: restored from the same load
  ASSERT_NE(cell, -1);
  int32_t paired = LoadGraphicFile("paired.bmp", 0);
  ASSERT_NE(paired, -1);
  WriteBytes("changing.bmp", ReadFileBytes("small16.png"));
  WriteBmp24("paired_a.bmp", 16, 16, Gradient);
  RebuildDeviceObjects();
  for (int32_t g : {sheet, cell, paired}) EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
  std::string log = ReadLogWithoutTimes();
  size_t first = log.find("changing.bmp の画像の大きさがグラフィックと違うので復帰しません");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("changing.bmp の画像の大きさ", first + 1), std::string::npos) << "once for the sheet and its cell";
  EXPECT_NE(log.find("paired.bmp の画像の大きさがグラフィックと違うので復帰しません"), std::string::npos);
}

int32_t MipLevelsOf(int32_t g)
{
  GraphicHandleRecord* record = GetGraphicRecord(g, 0);
  return record && record->image ? record->image->mipLevels : -1;
}

// A graphic keeps its image's levels only where the texture takes them as they lie (32-bit
// pixels with alpha); such a graphic is refilled only from an image of its own kind and level
// count, and any other graphic from a 32 x 32 image of every kind.
TEST_F(GraphicDamage, MipGraphicsAreRefilledOnlyFromTheirOwnKind)
{
  auto files = SquareFiles();
  for (const auto& file : files) WriteBytes(file.first.c_str(), file.second);
  const std::map<std::string, int32_t> kLevels = {{"argb6.dds", 6}, {"argb3.dds", 3}};
  GraphicLoadParams params;
  GetGraphicLoadParams(&params);
  for (const auto& base : files) {
    int32_t g = LoadGraphicFile(base.first.c_str(), 0);
    ASSERT_NE(g, -1) << base.first;
    int32_t levels = kLevels.count(base.first) ? kLevels.at(base.first) : 1;
    EXPECT_EQ(MipLevelsOf(g), levels) << base.first;
    for (const auto& refill : files) {
      SCOPED_TRACE(base.first + " refilled from " + refill.first);
      bool takes = levels == 1 || refill.first == base.first;
      EXPECT_EQ(LoadGraphicFromMemory(&params, g, refill.second.data(), (int32_t)refill.second.size()), takes ? g : -1);
      EXPECT_EQ(ReloadGraphicFile(refill.first.c_str(), g), takes ? 0 : -1);
      EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
    }
    DeleteGraphic(g);
  }
  EXPECT_NE(ReadLogWithoutTimes().find("ミップマップテクスチャに形式かレベル数の違うイメージは転送できません"), std::string::npos);
  CheckAllMemBlocks();
}

// Every graphic of those images, and a cell of it, restored after its file took another kind.
TEST_F(GraphicDamage, RestoreAfterFilesTookOtherKindsOfTheirSize)
{
  auto files = SquareFiles();
  std::vector<int32_t> graphics;
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < files.size(); ++j) {
      std::string name = "restore" + std::to_string(i) + "_" + std::to_string(j) + ".img";
      WriteBytes(name.c_str(), files[i].second);
      int32_t g = LoadGraphicFile(name.c_str(), 0);
      ASSERT_NE(g, -1) << files[i].first;
      graphics.push_back(g);
      graphics.push_back(DeriveGraphic(8, 8, 16, 16, g));
      WriteBytes(name.c_str(), files[j].second);
    }
  }
  RebuildDeviceObjects();
  for (int32_t g : graphics) EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
  for (int32_t g : graphics) DeleteGraphic(g);
  CheckAllMemBlocks();
}

// An "_a" companion of another size is left out of a new load, which then keeps the image alone.
TEST_F(GraphicDamage, CompanionsOfOtherSizesAreLeftOut)
{
  const int sizes[][2] = {{8, 6}, {7, 6}, {8, 5}, {1, 1}, {16, 12}, {9, 7}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    WriteBmp24("sprite.bmp", 8, 6, Gradient);
    WriteBmp24("sprite_a.bmp", size[0], size[1], Gradient);
    int32_t g = LoadGraphicFile("sprite.bmp", 0);
    ASSERT_NE(g, -1);
    int32_t width = 0, height = 0;
    QueryGraphicSize(g, &width, &height);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 6);
    EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
    DeleteGraphic(g);
  }
  EXPECT_NE(ReadLogWithoutTimes().find("sprite.bmp のアルファ画像は大きさが違うので使いません"), std::string::npos);
}

// Every format, damaged: each load gives a graphic that draws, or -1 and no handle.
TEST_F(GraphicDamage, DamagedFilesOfEveryFormatLoadOrAreRefused)
{
  std::mt19937 random(20261215);
  int live = CountLiveGraphics();
  for (const auto& file : GoodFiles()) {
    SCOPED_TRACE(file.first);
    ASSERT_FALSE(file.second.empty());
    std::string name = "damaged." + file.first;
    WriteBytes(name.c_str(), file.second);
    int32_t good = LoadGraphicFile(name.c_str(), 0);
    EXPECT_NE(good, -1) << "the good file loads";
    for (int i = 0; i < kMutationsPerFile; i++) {
      SCOPED_TRACE(i);
      Bytes damaged = Mutate(file.second, &random);
      WriteBytes(name.c_str(), damaged);
      LoadDrawAndDelete(name.c_str());
      RefillAndDraw(good, name.c_str(), damaged);
    }
    DeleteGraphic(good);
    // The same damage as a companion of the good file.
    std::string base = "pair." + file.first, alpha = "pair_a." + file.first;
    WriteBytes(base.c_str(), file.second);
    for (int i = 0; i < kMutationsPerFile / 4; i++) {
      WriteBytes(alpha.c_str(), Mutate(file.second, &random));
      LoadDrawAndDelete(base.c_str());
    }
    remove(alpha.c_str());
  }
  EXPECT_EQ(CountLiveGraphics(), live);
  CheckAllMemBlocks();
}

// Graphics of every format, their cells and companions, whose files are damaged or replaced
// by files of other sizes and formats before the device objects come back.
TEST_F(GraphicDamage, RestoreAfterFilesChanged)
{
  std::mt19937 random(20261216);
  std::vector<std::pair<std::string, Bytes>> files = GoodFiles();
  for (int round = 0; round < kChangedRestoreRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<int32_t> graphics;
    for (size_t i = 0; i < files.size(); ++i) {
      std::string name = "held" + std::to_string(i) + "." + files[i].first;
      WriteBytes(name.c_str(), files[i].second);
      int32_t g = LoadGraphicFile(name.c_str(), 0);
      if (g == -1) continue;
      graphics.push_back(g);
      int32_t width = 0, height = 0;
      QueryGraphicSize(g, &width, &height);
      if (width > 2 && height > 2) graphics.push_back(DeriveGraphic(width / 2, height / 2, width / 2, height / 2, g));
      // The damage: the file itself, or its place taken by another format or size.
      const Bytes& other = files[random() % files.size()].second;
      WriteBytes(name.c_str(), random() % 2 ? Mutate(files[i].second, &random) : other);
      std::string alpha = "held" + std::to_string(i) + "_a." + files[i].first;
      if (random() % 3 == 0) WriteBytes(alpha.c_str(), Mutate(other, &random));
      else remove(alpha.c_str());
    }
    RebuildDeviceObjects();
    for (int32_t g : graphics) EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
    for (int32_t g : graphics) DeleteGraphic(g);
  }
  CheckAllMemBlocks();
}

}  // namespace
