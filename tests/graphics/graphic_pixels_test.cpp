// Graphics loaded from files and drawn on the real device and on the software screen, read
// back from the screen: the same scene drawn both ways must give the same pixels.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "tests/graphics/pixel_fixtures.h"
#include "tests/support/engine_test.h"

namespace {

const int kSide = 32;

// Red left half, green right half, a black (transparent) 8 x 8 centre.
uint32_t FixtureColor(int x, int y)
{
  if (x >= 12 && x < 20 && y >= 12 && y < 20) return 0;
  return x < 16 ? 0xC80000 : 0x00C800;
}

uint32_t ReadPixel(int x, int y)
{
  std::vector<uint32_t> pixel = ReadScreenArea(RECT{x, y, x + 1, y + 1});
  return pixel.empty() ? 0xDEADBEEF : pixel[0];
}

const RECT kArea = {8, 8, 450, 112};

// A 32 x 32 ramp of greys rising to the right, the same value in every channel and the alpha, as
// a wipe's blend graphic: the device tests the alpha, the software screen the colour.
int32_t RampGraphic()
{
  PixelImage image;
  EXPECT_EQ(CreateArgb32Image(kSide, kSide, &image), 0);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) ((uint32_t*)(image.pixels + y * image.pitch))[x] = (uint32_t)(x * 8) * 0x01010101u;
  int32_t graphic = CreateGraphicFromImages(&image, nullptr);
  ReleaseImage(&image);
  EXPECT_NE(graphic, -1);
  return graphic;
}

// Draws one scene with every draw call and returns a grid of sampled pixels.
std::vector<uint32_t> DrawScene()
{
  int32_t g = LoadGraphicFile("fixture.bmp", 0);
  EXPECT_NE(g, -1);
  int32_t cell = DeriveGraphic(16, 0, 16, 16, g);
  // A draw-able graphic as the target: the backdrop and a green cell in its middle.
  int32_t canvas = MakeDrawableGraphic(32, 32, 0);
  EXPECT_NE(canvas, -1);
  EXPECT_EQ(SetDrawTarget(canvas), 0);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(8, 8, cell, 1), 0);
  EXPECT_EQ(SetDrawTarget(DrawTargetBack), 0);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, g, 1), 0);
  EXPECT_EQ(DrawGraphic(60, 10, cell, 1), 0);
  EXPECT_EQ(DrawGraphicStretched(100, 10, 164, 74, g, 1), 0);
  EXPECT_EQ(DrawGraphicRotated(216, 26, 1.0, 0.0, g, 1, 0), 0);
  EXPECT_EQ(DrawGraphicRegion(250, 10, 16, 0, 16, 16, g, 1, 0), 0);
  EXPECT_EQ(DrawGraphicMirrored(280, 10, g, 1), 0);
  DrawRectangle(10, 100, 20, 110, MakeScreenColor(255, 255, 255), 1);
  DrawRectangle(30, 100, 40, 110, MakeScreenColor(255, 255, 255), 0);
  DrawBoxOutline(70, 110, 50, 100, MakeScreenColor(255, 255, 255));  // corners given the other way round
  EXPECT_EQ(DrawGraphic(370, 10, canvas, 1), 0);
  // A hard-edged wipe: the graphic shows where the ramp reaches the border.
  int32_t ramp = RampGraphic();
  EXPECT_EQ(SetBlendGraphic(ramp, kBlendGraphicWipe, 128, 0), 0);
  EXPECT_EQ(DrawGraphic(180, 78, g, 0), 0);
  SetBlendGraphic(-1, kBlendGraphicWipe);
  DeleteGraphic(ramp);
  // A screen copy into a graphic, drawn again beside.
  GraphicCreateParams params;
  int32_t copy = MakeBlankGraphic(GetGraphicCreateParams(&params), 32, 32);
  EXPECT_EQ(CopyScreenRegionToGraphic(DrawTargetBack, 10, 10, 42, 42, 0, 0, copy), 0);
  EXPECT_EQ(DrawGraphic(410, 10, copy, 0), 0);
  DeleteGraphic(copy);
  DeleteGraphic(canvas);
  std::vector<uint32_t> samples = ReadScreenArea(kArea);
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
    WriteBmp24("fixture.bmp", kSide, kSide, FixtureColor);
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
  // Subtraction emulated by inverting around an additive draw: red off grey, then nothing off grey.
  int32_t reverseSubtract = g_device.cache.reverseSubtract;
  g_device.cache.reverseSubtract = 0;
  DrawFilledBox(100, 100, 200, 150, MakeScreenColor(128, 128, 128));
  SetBlendState(BlendSubtract, 255);
  EXPECT_EQ(DrawGraphic(100, 100, g, 0), 0);
  SetBlendState(BlendSubtract, 0);
  EXPECT_EQ(DrawGraphic(150, 100, g, 0), 0);
  EXPECT_EQ(g_draw.blendMode, BlendSubtract);
  EXPECT_EQ(g_draw.blendParam, 0);
  SetBlendState(BlendNone, 0);
  g_device.cache.reverseSubtract = reverseSubtract;
  EXPECT_EQ(ReadPixel(101, 101), 0x008080u);
  EXPECT_EQ(ReadPixel(151, 101), 0x808080u);
  // The draw-able canvas and the screen copy, drawn by the scene.
  EXPECT_EQ(samples[(18 - 8) * (kArea.right - kArea.left) + (370 - 8)], 0x000040u);
  EXPECT_EQ(samples[(26 - 8) * (kArea.right - kArea.left) + (386 - 8)], 0x00C800u);
  EXPECT_EQ(samples[(11 - 8) * (kArea.right - kArea.left) + (411 - 8)], 0xC80000u);
  EXPECT_EQ(samples[(26 - 8) * (kArea.right - kArea.left) + (426 - 8)], 0x000040u);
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

TEST_F(GraphicPixels, MissingAndDamagedFilesLeaveNoHandleAndAsyncLoadsFinish)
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
  // An asynchronous load hands out its handle at once; the graphic is ready after pumping.
  WriteBmp24("fixture.bmp", kSide, kSide, FixtureColor);
  SetAsyncLoadEnabled(1);
  int32_t g = LoadGraphicFile("fixture.bmp", 0);
  SetAsyncLoadEnabled(0);
  ASSERT_NE(g, -1);
  PumpWhileLoading(g);
  ASSERT_EQ(IsGraphicHandleReady(g), 1);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, g, 1), 0);
  EXPECT_EQ(ReadPixel(11, 11), 0xC80000u);
  DeleteGraphic(g);
  // The same file from memory.
  std::vector<char> bytes(54 + kSide * kSide * 3);
  FILE* file = fopen("fixture.bmp", "rb");
  ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  GraphicLoadParams params;
  GetGraphicLoadParams(&params);
  g = LoadGraphicFromMemory(&params, -1, bytes.data(), (int32_t)bytes.size());
  ASSERT_NE(g, -1);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, g, 1), 0);
  EXPECT_EQ(ReadPixel(40, 40), 0x00C800u);
  EXPECT_EQ(ReadPixel(25, 25), 0x000040u);
  EXPECT_EQ(LoadGraphicFromMemory(&params, -1, bytes.data(), 20), -1);
  // Made again under its own handle after it was deleted, as the models rebuild their textures.
  DeleteGraphic(g);
  EXPECT_EQ(LoadGraphicFromMemory(&params, g, bytes.data(), (int32_t)bytes.size()), g);
  DeleteGraphic(g);
  // Refilled from another file of its size: same handle, new pixels, and a restore keeps them.
  WriteBmp24("swapped.bmp", kSide, kSide, [](int x, int y) { return FixtureColor(kSide - 1 - x, y); });
  WriteBmp24("small.bmp", 16, 16, FixtureColor);
  g = LoadGraphicFile("fixture.bmp", 0);
  ASSERT_NE(g, -1);
  EXPECT_EQ(ReloadGraphicFile("swapped.bmp", g), 0);
  EXPECT_EQ(ReloadGraphicFile("small.bmp", g), -1) << "another size";
  EXPECT_EQ(ReloadGraphicFile("missing.png", g), -1);
  EXPECT_EQ(ReloadGraphicFile("swapped.bmp", 12345), -1) << "no such graphic";
  RestoreAllGraphics();
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, g, 1), 0);
  EXPECT_EQ(ReadPixel(11, 11), 0x00C800u);
  EXPECT_EQ(ReadPixel(40, 40), 0xC80000u);
  // With asynchronous loading on, a refill is a loading job: the graphic is loading until it ends.
  SetAsyncLoadEnabled(1);
  EXPECT_EQ(ReloadGraphicFile("fixture.bmp", g), 0);
  SetAsyncLoadEnabled(0);
  EXPECT_EQ(IsGraphicHandleReady(g), 0);
  PumpWhileLoading(g);
  ASSERT_EQ(IsGraphicHandleReady(g), 1);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(10, 10, g, 1), 0);
  EXPECT_EQ(ReadPixel(11, 11), 0xC80000u);
  SetAsyncLoadEnabled(1);
  EXPECT_EQ(ReloadGraphicFile("small.bmp", g), 0) << "the size is checked by the job";
  SetAsyncLoadEnabled(0);
  PumpWhileLoading(g);
  EXPECT_EQ(IsGraphicHandleReady(g), 1) << "a failed refill keeps the graphic";
  DeleteGraphic(g);
  ShutdownEngine();
  std::string log = ReadLogWithoutTimes();
  EXPECT_NE(log.find("画像ファイル "), std::string::npos);
  EXPECT_NE(log.find("missing.png がありません"), std::string::npos);
}

}  // namespace
