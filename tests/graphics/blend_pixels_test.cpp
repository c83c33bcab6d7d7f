// Each blend mode drawn on the real device over a known background, read back from the screen:
// untextured quads (vertex colour) and textured ones (the stage programmes), and the software
// renderer's fills where the two paths are meant to agree.
#include <gtest/gtest.h>
#include <algorithm>
#include "graphics/draw/draw_local.h"
#include "image/image.h"
#include "softrender/softrender.h"
#include "tests/support/engine_test.h"

namespace {

struct Rgb {
  int r, g, b;
};
const Rgb kBackdrop = {64, 128, 192};
const Rgb kSource = {200, 100, 50};
const int kAlpha = 128;

int Clamp(int v) { return std::min(255, std::max(0, v)); }

// What each mode gives for one channel: source s with alpha a (0-255) over destination d.
int Expected(int mode, int s, int d, int a)
{
  double af = a / 255.0;
  switch (mode) {
    case BlendNone: case BlendNoneSecond: case BlendCopy: return s;
    case BlendAlpha: return (int)(s * af + d * (1 - af) + 0.5);
    case BlendAdd: case BlendAddSecond: return Clamp((int)(d + s * af + 0.5));
    case BlendSubtract: case BlendSubtractOp: return Clamp((int)(d - s * af + 0.5));
    case BlendMultiply: return d * s / 255;
    case BlendDestinationOnly: return d;
    case BlendInvert: return (int)(s * (255 - d) / 255.0 + 0.5);
    case BlendInvertedAlpha: return (int)((255 - s) * af + d * (1 - af) + 0.5);
    case BlendMultiplyAlpha: return (int)(d * (s * af + 255 * (1 - af)) / 255 + 0.5);
    case BlendAlphaTimes4: return (int)(std::min(255, 4 * s) * af + d * (1 - af) + 0.5);
    case BlendAddTimes4: return Clamp((int)(d + std::min(255, 4 * s) * af + 0.5));
    case BlendPremultiplied: return Clamp((int)(s + d * (1 - af) + 0.5));
  }
  return -1;
}

class BlendPixels : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    SetBackdropColor(kBackdrop.r, kBackdrop.g, kBackdrop.b);
    ASSERT_EQ(StartTestEngine("BlendPixelsTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), 1);
    SetDrawTarget(DrawTargetBack);
  }
  static void TearDownTestSuite() { ShutdownEngine(); }

  static Rgb ReadPixel(int x, int y)
  {
    RECT r = {x, y, x + 1, y + 1};
    PixelImage image;
    EXPECT_EQ(LockScreenPixels(&r, &image, -1, 1, 0), 0);
    int red = 0, green = 0, blue = 0, alpha = 0;
    UnpackColor(&image.format, *(const uint32_t*)image.pixels, &red, &green, &blue, &alpha);
    UnlockScreenPixels();
    return {red, green, blue};
  }

  // A quad over pixels (x, y) to (x + 10, y + 10), textured or in the vertex colour.
  static void DrawQuad(int x, int y, IDirect3DTexture9* texture, uint32_t color)
  {
    uint32_t flags = texture ? kDrawTransparent | kDrawAlphaChannel : kDrawVertexColor;
    PrepareDeviceForDraw(texture, flags);
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    uint8_t* at = ReserveBatchVertices(6, D3DPT_TRIANGLELIST);
    int32_t stride = kBatchStride[g_device.batch.format];
    for (int i = 0; i < 6; ++i) {
      float* v = (float*)(at + i * stride);
      v[0] = x + corners[i][0] * 10 - 0.5f;
      v[1] = y + corners[i][1] * 10 - 0.5f;
      *(uint32_t*)&v[4] = color;
      if (texture) {
        v[5] = corners[i][0];
        v[6] = corners[i][1];
      }
    }
    FlushVertexBatch();
  }

  static IDirect3DTexture9* MakeTexture(uint32_t texel)
  {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_TRUE(SUCCEEDED(g_deviceCalls.DeviceCreateTexture(g_device.d3d.device, 8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_DEFAULT, &texture, nullptr)));
    D3DLOCKED_RECT locked;
    g_deviceCalls.TextureLockRect(texture, 0, &locked, nullptr, D3DLOCK_DISCARD);
    for (int y = 0; y < 8; ++y) FillInts((uint8_t*)locked.pBits + y * locked.Pitch, (int32_t)texel, 8);
    g_deviceCalls.TextureUnlockRect(texture, 0);
    return texture;
  }

  static void ExpectMode(int mode, const Rgb& got, const char* what)
  {
    const int tolerance = 2;
    EXPECT_NEAR(got.r, Expected(mode, kSource.r, kBackdrop.r, kAlpha), tolerance) << what << " mode " << mode;
    EXPECT_NEAR(got.g, Expected(mode, kSource.g, kBackdrop.g, kAlpha), tolerance) << what << " mode " << mode;
    EXPECT_NEAR(got.b, Expected(mode, kSource.b, kBackdrop.b, kAlpha), tolerance) << what << " mode " << mode;
  }
};

const uint32_t kSourceArgb = (uint32_t)kAlpha << 24 | kSource.r << 16 | kSource.g << 8 | kSource.b;
const int kModes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};  // 7 keeps the factors it finds

TEST_F(BlendPixels, UntexturedQuadsOverTheBackdrop)
{
  ClearDrawTarget();
  int x = 0;
  for (int mode : kModes) {
    SetBlendState(mode, kAlpha);
    DrawQuad(x, 0, nullptr, kSourceArgb);
    ExpectMode(mode, ReadPixel(x + 5, 5), "untextured");
    x += 12;
  }
  SetBlendState(BlendNone, 0);
  ExpectMode(BlendDestinationOnly, ReadPixel(x + 5, 5), "the clear");
}

TEST_F(BlendPixels, TexturedQuadsRunTheStagePrograms)
{
  IDirect3DTexture9* texture = MakeTexture(kSourceArgb);
  ClearDrawTarget();
  int x = 0;
  for (int mode : kModes) {
    if (mode == BlendSubtract || mode == BlendMultiplyAlpha) continue;  // emulated passes and the white pull
    SetBlendState(mode, 255);
    DrawQuad(x, 20, texture, 0xFFFFFFFF);
    // A texture with an alpha channel is blended by its alpha even where the mode blends nothing.
    bool plain = mode == BlendNone || mode == BlendNoneSecond;
    ExpectMode(plain ? BlendAlpha : mode, ReadPixel(x + 5, 25), "textured");
    x += 12;
  }
  SetBlendState(BlendNone, 0);
  PrepareDeviceForDraw(nullptr, 0);
  g_deviceCalls.ReleaseComObject(texture);
}

// A mix blend texture: the draw texture over the blend texture by the mix ratio (format 2).
TEST_F(BlendPixels, MixedBlendTexture)
{
  IDirect3DTexture9* draw = MakeTexture(0xFFC86432);   // (200, 100, 50)
  IDirect3DTexture9* blend = MakeTexture(0xFF204080);  // (32, 64, 128)
  ClearDrawTarget();
  int32_t ratio = 64;
  SetDeviceBlendTexture(blend, 8, 8);
  SetDeviceBlendParams(&ratio, 0);
  PrepareDeviceForDraw(draw, 0);
  ASSERT_EQ(g_device.batch.format, 2);
  const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
  uint8_t* at = ReserveBatchVertices(6, D3DPT_TRIANGLELIST);
  for (int i = 0; i < 6; ++i) {
    float* v = (float*)(at + i * 40);
    v[0] = corners[i][0] * 10 - 0.5f;
    v[1] = 60 + corners[i][1] * 10 - 0.5f;
    *(uint32_t*)&v[4] = 0xFFFFFFFF;
    v[6] = v[8] = corners[i][0];
    v[7] = v[9] = corners[i][1];
  }
  FlushVertexBatch();
  Rgb got = ReadPixel(5, 65);
  SetDeviceBlendTexture(nullptr, 0, 0);
  PrepareDeviceForDraw(nullptr, 0);
  g_deviceCalls.ReleaseComObject(draw);
  g_deviceCalls.ReleaseComObject(blend);
  // lerp by the factor's alpha r: blend x r + draw x (1 - r)
  auto mix = [ratio](int b, int d) { return (b * ratio + d * (255 - ratio)) / 255; };
  EXPECT_NEAR(got.r, mix(32, 200), 2);
  EXPECT_NEAR(got.g, mix(64, 100), 2);
  EXPECT_NEAR(got.b, mix(128, 50), 2);
}

// A 16 x 16 graphic of one ARGB colour.
int32_t GraphicOfColor(uint32_t argb)
{
  PixelImage image;
  EXPECT_EQ(CreateArgb32Image(16, 16, &image), 0);
  for (int32_t y = 0; y < 16; ++y) FillInts(image.pixels + y * image.pitch, (int32_t)argb, 16);
  int32_t graphic = CreateGraphicFromImages(&image, nullptr);
  ReleaseImage(&image);
  EXPECT_NE(graphic, -1);
  return graphic;
}

// The blend graphics that only the device draws, through the public calls: a mix by its ratio,
// and an alpha mask whose alpha multiplies the drawn alpha.
TEST_F(BlendPixels, MixAndAlphaMaskBlendGraphics)
{
  int32_t draw = GraphicOfColor(0xFFC86432);   // (200, 100, 50)
  int32_t blend = GraphicOfColor(0xFF204080);  // (32, 64, 128)
  int32_t mask = GraphicOfColor(0x40FFFFFF);   // alpha 64
  ClearDrawTarget();
  SetBlendState(BlendAlpha, 255);
  ASSERT_EQ(SetBlendGraphic(blend, kBlendGraphicMix, 64), 0);
  ASSERT_EQ(DrawGraphic(0, 100, draw, 0), 0);
  ASSERT_EQ(SetBlendGraphic(mask, kBlendGraphicAlphaMask), 0);
  ASSERT_EQ(DrawGraphic(20, 100, draw, 0), 0);
  SetBlendGraphic(-1, kBlendGraphicMix);
  SetBlendState(BlendNone, 0);
  Rgb mixed = ReadPixel(8, 108), masked = ReadPixel(28, 108);
  auto lerp = [](int to, int from, int ratio) { return (to * ratio + from * (255 - ratio)) / 255; };
  EXPECT_NEAR(mixed.r, lerp(32, 200, 64), 2);
  EXPECT_NEAR(mixed.g, lerp(64, 100, 64), 2);
  EXPECT_NEAR(mixed.b, lerp(128, 50, 64), 2);
  EXPECT_NEAR(masked.r, lerp(200, kBackdrop.r, 64), 2);
  EXPECT_NEAR(masked.g, lerp(100, kBackdrop.g, 64), 2);
  EXPECT_NEAR(masked.b, lerp(50, kBackdrop.b, 64), 2);
  for (int32_t graphic : {draw, blend, mask}) DeleteGraphic(graphic);
}

TEST_F(BlendPixels, BrightnessScalesTheVertexColour)
{
  ClearDrawTarget();
  SetBrightnessRGB(128, 255, 0);
  DrawQuad(0, 40, nullptr, 0xFF000000 | MakePackedDrawColor());
  Rgb got = ReadPixel(5, 45);
  SetBrightnessRGB(255, 255, 255);
  EXPECT_NEAR(got.r, 128, 1);
  EXPECT_NEAR(got.g, 255, 1);
  EXPECT_NEAR(got.b, 0, 1);
}

// The software renderer fills with the same modes: where both paths draw a mode, they agree.
TEST_F(BlendPixels, SoftwareFillsAgreeWithTheDevice)
{
  MEMIMG image = {};
  ASSERT_EQ(CreateScreenMemImg(&image, 16, 16, kMemImgXrgb8888), 0);
  const ColorFormat* format = image.info->format;
  RECT all = {0, 0, 16, 16};
  SetMemImgClipRect(&all);
  for (int mode : {BlendNone, BlendAlpha, BlendAdd, BlendSubtract, BlendMultiply}) {
    FillMemImgRaw(&image, nullptr, PackColor(format, kBackdrop.r, kBackdrop.g, kBackdrop.b, 255));
    SetMemImgBlendMode(mode, kAlpha);
    FillMemImgBlended(&image, &all, PackColor(format, kSource.r, kSource.g, kSource.b, 255));
    int r, g, b, a;
    UnpackColor(format, *(const uint32_t*)image.pixels, &r, &g, &b, &a);
    ExpectMode(mode, {r, g, b}, "software");
  }
  SetMemImgBlendMode(BlendNone, 0);
  ReleaseMemImg(&image);
}

}  // namespace
