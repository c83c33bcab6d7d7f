// Graphics loaded from files and drawn on the real device and on the software screen, read
// back from the screen: the same scene drawn both ways must give the same pixels.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "graphics/graphics_local.h"
#include "image/image.h"
#include "tests/support/engine_test.h"

namespace {

const int kSide = 32;

// A 32 x 32 24-bit BMP: red left half, green right half, a black (transparent) 8 x 8 centre.
void WriteFixture(const char* name)
{
  std::vector<uint8_t> file(54 + kSide * kSide * 3);
  auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; ++i) file[at + i] = (uint8_t)(v >> (8 * i)); };
  file[0] = 'B', file[1] = 'M';
  put32(2, (uint32_t)file.size()), put32(10, 54), put32(14, 40), put32(18, kSide), put32(22, kSide);
  file[26] = 1, file[28] = 24;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &file[54 + ((kSide - 1 - y) * kSide + x) * 3];
      bool hole = x >= 12 && x < 20 && y >= 12 && y < 20;
      p[0] = 0, p[1] = hole ? 0 : x >= 16 ? 200 : 0, p[2] = hole ? 0 : x < 16 ? 200 : 0;
    }
  FILE* f = fopen(name, "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
}

uint32_t ReadPixel(int x, int y)
{
  RECT r = {x, y, x + 1, y + 1};
  PixelImage image;
  if (LockScreenPixels(&r, &image, -1, 1, 0) < 0) return 0xDEADBEEF;
  int red = 0, green = 0, blue = 0;
  UnpackColor(&image.format, *(const uint32_t*)image.pixels, &red, &green, &blue, nullptr);
  UnlockScreenPixels();
  return (uint32_t)(red << 16 | green << 8 | blue);
}

const RECT kArea = {8, 8, 360, 112};

// The area's pixels as 0xRRGGBB, row by row, read with one lock.
std::vector<uint32_t> ReadArea(const RECT& r)
{
  PixelImage image;
  std::vector<uint32_t> pixels;
  if (LockScreenPixels(&r, &image, -1, 1, 0) < 0) return pixels;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      int red = 0, green = 0, blue = 0;
      const uint8_t* p = image.pixels + y * image.pitch + x * image.format.bytesPerPixel;
      uint32_t value = image.format.bytesPerPixel == 4 ? *(const uint32_t*)p : *(const uint16_t*)p;
      UnpackColor(&image.format, value, &red, &green, &blue, nullptr);
      pixels.push_back((uint32_t)(red << 16 | green << 8 | blue));
    }
  UnlockScreenPixels();
  return pixels;
}

// Draws one scene with every draw call and returns a grid of sampled pixels.
std::vector<uint32_t> DrawScene()
{
  int32_t g = LoadGraphicFile("fixture.bmp", 0);
  EXPECT_NE(g, -1);
  int32_t cell = DeriveGraphic(16, 0, 16, 16, g);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, g, 1), 0);
  EXPECT_EQ(DrawGraphic(60, 10, cell, 1), 0);
  EXPECT_EQ(DrawGraphicStretched(100, 10, 164, 74, g, 1), 0);
  EXPECT_EQ(DrawGraphicRotated(216, 26, 1.0, 0.0, g, 1, 0), 0);
  EXPECT_EQ(DrawGraphicRegion(250, 10, 16, 0, 16, 16, g, 1, 0), 0);
  EXPECT_EQ(DrawGraphicMirrored(280, 10, g, 1), 0);
  DrawRectangle(10, 100, 20, 110, MakeScreenColor(255, 255, 255), 1);
  DrawRectangle(30, 100, 40, 110, MakeScreenColor(255, 255, 255), 0);
  std::vector<uint32_t> samples = ReadArea(kArea);
  DeleteGraphic(cell);
  DeleteGraphic(g);
  return samples;
}

void SaveSamples(const char* name, const std::vector<uint32_t>& samples)
{
  FILE* f = fopen(name, "wb");
  fwrite(samples.data(), 4, samples.size(), f);
  fclose(f);
}

std::vector<uint32_t> ReadSamples(const char* name)
{
  std::vector<uint32_t> samples(1 << 20);
  FILE* f = fopen(name, "rb");
  if (!f) return {};
  samples.resize(fread(samples.data(), 4, samples.size(), f));
  fclose(f);
  return samples;
}

class GraphicPixels : public ::testing::Test {
 protected:
  static void Start(bool device)
  {
    WriteFixture("fixture.bmp");
    SetBackdropColor(0, 0, 64);
    SetScreenMode(640, 480, 32, 60);
    if (!device) SetHardwareRenderingAllowed(0);
    ASSERT_EQ(StartTestEngine("GraphicPixelsTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), device ? 1 : 0);
    SetDrawTarget(DrawTargetBack);
  }
};

// The two scenes run as child processes of the comparison, each with an engine of its own.
TEST_F(GraphicPixels, DeviceScene)
{
  if (!IsChildRun()) return;
  Start(true);
  std::vector<uint32_t> samples = DrawScene();
  int32_t g = LoadGraphicFile("fixture.bmp", 0);
  ClearDrawTarget();
  DrawGraphic(10, 10, g, 1);
  EXPECT_EQ(ReadPixel(10, 10), 0xC80000u);           // red, top-left corner exactly placed
  EXPECT_EQ(ReadPixel(41, 41), 0x00C800u);           // green, bottom-right corner
  EXPECT_EQ(ReadPixel(42, 42), 0x000040u);           // backdrop just outside
  EXPECT_EQ(ReadPixel(25, 25), 0x000040u);           // the black centre is transparent
  DrawGraphic(100, 100, g, 0);
  EXPECT_EQ(ReadPixel(115, 115), 0x000000u);         // opaque: black shows
  // Four corners are placed on the exact floats (no half-pixel shift), so only texel
  // interiors are compared: the software screen differs on texel edges there.
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphicQuadF(320, 10, 384, 10, 384, 74, 320, 74, g, 1), 0);
  EXPECT_EQ(ReadPixel(325, 15), 0xC80000u);
  EXPECT_EQ(ReadPixel(378, 68), 0x00C800u);
  EXPECT_EQ(ReadPixel(352, 42), 0x000040u);
  DeleteGraphic(g);
  SaveSamples("device.samples", samples);
  ShutdownEngine();
}

TEST_F(GraphicPixels, SoftwareScene)
{
  if (!IsChildRun()) return;
  Start(false);
  std::vector<uint32_t> samples = DrawScene();
  SaveSamples("software.samples", samples);
  ShutdownEngine();
}

TEST_F(GraphicPixels, DeviceAndSoftwareScreensAgree)
{
  if (IsChildRun()) return;
  ASSERT_EQ(RunChildTest("GraphicPixels.DeviceScene"), 0u);
  ASSERT_EQ(RunChildTest("GraphicPixels.SoftwareScene"), 0u);
  std::vector<uint32_t> device = ReadSamples("device.samples"), software = ReadSamples("software.samples");
  ASSERT_FALSE(device.empty());
  ASSERT_EQ(device.size(), software.size());
  int differ = 0, width = kArea.right - kArea.left;
  for (size_t i = 0; i < device.size(); ++i) {
    if (device[i] == software[i]) continue;
    if (++differ <= 10)
      ADD_FAILURE() << "pixel (" << kArea.left + i % width << ", " << kArea.top + i / width << "): device " << std::hex
                    << device[i] << ", software " << software[i];
  }
  EXPECT_EQ(differ, 0);
}

TEST_F(GraphicPixels, MissingAndDamagedFilesLeaveNoHandle)
{
  if (IsChildRun()) return;
  Start(true);
  FILE* f = fopen("damaged.bmp", "wb");
  fputs("BM not really an image", f);
  fclose(f);
  int live = 0;
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &live);
  EXPECT_EQ(LoadGraphicFile("missing.png", 0), -1);
  EXPECT_EQ(LoadGraphicFile("damaged.bmp", 0), -1);
  int after = 0;
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &after);
  EXPECT_EQ(after, live);
  ShutdownEngine();
  std::string log = ReadLogWithoutTimes();
  EXPECT_NE(log.find("画像ファイル "), std::string::npos);
  EXPECT_NE(log.find("missing.png がありません"), std::string::npos);
}

}  // namespace
