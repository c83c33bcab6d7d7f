// The built-in shaders on the real device: every one is created at start-up, and each blend
// mode draws the same pixels through its pixel shader as through its texture-stage programme.
#include <gtest/gtest.h>
#include <vector>
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include "image/image.h"
#include "tests/support/engine_test.h"

namespace {

const int kSide = 10;  // each quad covers kSide x kSide pixels

struct DrawCase {
  const char* name;
  bool textured;
  uint32_t flags;
  bool tinted;         // a brightness colour other than white, so the vertex colour counts
  int blendKind;       // -1 none, 0 mix, 1 wipe, 2 alpha mask
  int32_t params[2];   // mix ratio, or wipe border and range
};

// Untextured and textured draws with each alpha selector, the vertex colour in play or not,
// and the three blend graphics (the wipe with a ramp and with a hard edge). The vertex colour
// is the one the draw calls make: the brightness, with the blend parameter as alpha.
const DrawCase kSetups[] = {
  {"untextured", false, kDrawVertexColor, true, -1, {0, 0}},
  {"alpha channel", true, kDrawTransparent | kDrawAlphaChannel, false, -1, {0, 0}},
  {"texture alpha ignored", true, 0, false, -1, {0, 0}},
  {"vertex colour", true, kDrawTransparent | kDrawAlphaChannel | kDrawVertexColor, true, -1, {0, 0}},
  {"alpha test", true, kDrawTransparent | kDrawAlphaTestTexture | kDrawKeepAlphaTest, false, -1, {0, 0}},
  {"mix", true, kDrawTransparent | kDrawAlphaChannel, true, 0, {100, 0}},
  {"wipe ramp", true, kDrawTransparent | kDrawAlphaChannel, false, 1, {128, 64}},
  {"wipe wide ramp", true, 0, true, 1, {90, 200}},
  {"wipe edge", true, 0, false, 1, {128, 1}},
  {"wipe alpha test", true, kDrawTransparent | kDrawAlphaTestTexture | kDrawKeepAlphaTest, false, 1, {128, 64}},
  {"alpha mask", true, kDrawTransparent | kDrawAlphaChannel, false, 2, {0, 0}},
};
const int kModes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class ShaderPixels : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    SetBackdropColor(64, 128, 192);
    ASSERT_EQ(StartTestEngine("ShaderPixelsTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), 1);
    SetDrawTarget(DrawTargetBack);
    draw_ = MakeTexture(false);
    blend_ = MakeTexture(true);
  }
  static void TearDownTestSuite()
  {
    SetDeviceBlendTexture(nullptr, 0, 0);
    PrepareDeviceForDraw(nullptr, 0);
    g_deviceCalls.ReleaseComObject(draw_);
    g_deviceCalls.ReleaseComObject(blend_);
    ShutdownEngine();
  }

  // Every texel differs in colour and alpha, so a wrong channel, coordinate set or stage shows.
  static IDirect3DTexture9* MakeTexture(bool second)
  {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_TRUE(SUCCEEDED(g_deviceCalls.DeviceCreateTexture(g_device.d3d.device, 8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_DEFAULT, &texture, nullptr)));
    D3DLOCKED_RECT locked;
    g_deviceCalls.TextureLockRect(texture, 0, &locked, nullptr, D3DLOCK_DISCARD);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        uint32_t a = second ? 255 - 33 * y : 36 * x + 3, r = 30 * x + 10, g = 255 - 30 * y, b = second ? 200 : 17 * (x + y);
        ((uint32_t*)((uint8_t*)locked.pBits + y * locked.Pitch))[x] = a << 24 | r << 16 | g << 8 | b;
      }
    g_deviceCalls.TextureUnlockRect(texture, 0);
    return texture;
  }

  static void Draw(const DrawCase& setup, int x, int y)
  {
    SetDeviceBlendTexture(setup.blendKind >= 0 ? blend_ : nullptr, 8, 8);
    if (setup.blendKind >= 0) SetDeviceBlendParams(setup.params, setup.blendKind);
    if (setup.tinted) SetBrightnessRGB(200, 100, 50);
    else SetBrightnessRGB(255, 255, 255);
    PrepareDeviceForDraw(setup.textured ? draw_ : nullptr, setup.flags);
    uint32_t color = MakePackedDrawColor();
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    uint8_t* at = ReserveBatchVertices(6, D3DPT_TRIANGLELIST);
    int32_t stride = kBatchStride[g_device.batch.format];
    for (int i = 0; i < 6; ++i) {
      float* v = (float*)(at + i * stride);
      v[0] = x + corners[i][0] * kSide - 0.5f;
      v[1] = y + corners[i][1] * kSide - 0.5f;
      *(uint32_t*)&v[4] = color;
      // Format 2 carries a white specular, then the blend texture's set and the drawn one's.
      // The scales keep every pixel centre a quarter texel or more from a texel edge, where
      // nearest sampling would depend on rounding.
      float* uv = v + (g_device.batch.format == 2 ? 6 : 5);
      if (g_device.batch.format == 2) *(uint32_t*)&v[5] = 0xFFFFFFFF;
      for (int set = 0; set < (g_device.batch.format == 2 ? 2 : g_device.batch.format); ++set) {
        uv[2 * set] = corners[i][0] * (set ? 0.625f : 0.938f);
        uv[2 * set + 1] = corners[i][1] * (set ? 0.938f : 0.625f);
      }
    }
    FlushVertexBatch();
  }

  static std::vector<uint32_t> ReadBlock(int x, int y)
  {
    RECT r = {x, y, x + kSide, y + kSide};
    PixelImage image;
    std::vector<uint32_t> out;
    EXPECT_EQ(LockScreenPixels(&r, &image, -1, 1, 0), 0);
    for (int row = 0; row < kSide; ++row)
      for (int col = 0; col < kSide; ++col) out.push_back(((const uint32_t*)(image.pixels + row * image.pitch))[col] & 0xFFFFFF);
    UnlockScreenPixels();
    return out;
  }

  static IDirect3DTexture9* draw_;
  static IDirect3DTexture9* blend_;
};
IDirect3DTexture9* ShaderPixels::draw_;
IDirect3DTexture9* ShaderPixels::blend_;

TEST_F(ShaderPixels, EveryBuiltInShaderIsMadeOnTheDevice)
{
  EXPECT_EQ(AreProgrammableShadersInUse(), 1);
  for (IDirect3DPixelShader9* shader : g_shaders.untextured) EXPECT_NE(shader, nullptr);
  for (IDirect3DPixelShader9* shader : g_shaders.textured) EXPECT_NE(shader, nullptr);
  EXPECT_NE(g_shaders.mask, nullptr);
  EXPECT_NE(g_shaders.modelVertex, nullptr);
  EXPECT_NE(g_shaders.modelPixel, nullptr);
  for (IDirect3DVertexDeclaration9* declaration : g_shaders.declarations) EXPECT_NE(declaration, nullptr);
  EXPECT_NE(g_shaders.maxBrightness, nullptr);
  EXPECT_NE(ReadLogBytes().find("プログラマブルシェーダーを使用します\r\n"), std::string::npos);
}

TEST_F(ShaderPixels, EachModeDrawsTheSamePixelsThroughItsShaderAsThroughTheStages)
{
  for (const DrawCase& setup : kSetups) {
    ClearDrawTarget();
    int x = 0;
    for (int mode : kModes) {
      SetBlendState(mode, 200);
      SetProgrammableShaderSuppressed(1);
      Draw(setup, x, 0);
      SetProgrammableShaderSuppressed(0);
      Draw(setup, x, 20);
      EXPECT_NE(g_device.cache.pixelShader, nullptr) << setup.name;
      std::vector<uint32_t> stages = ReadBlock(x, 0), shader = ReadBlock(x, 20);
      for (int i = 0; i < kSide * kSide; ++i)
        if (stages[i] != shader[i]) {
          ADD_FAILURE() << setup.name << " mode " << mode << " pixel " << i << ": stages " << std::hex << stages[i]
                        << " shader " << shader[i];
          break;
        }
      x += kSide + 2;
    }
  }
  SetBlendState(BlendNone, 0);
}

}  // namespace
