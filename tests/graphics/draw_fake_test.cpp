// Graphic handles and the device back ends of the draw calls, checked through the vertex floats
// and calls a recording fake device receives.
#include <gtest/gtest.h>
#include <cstring>
#include "image/image.h"
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/graphics/pixel_fixtures.h"
#include "graphics/handles/handles_local.h"
#include "tests/support/engine_test.h"

namespace {

class DrawFake : public FakeDeviceSuite {
 protected:
  void SetUp() override
  {
    SetDrawClipRect(0, 0, 640, 480);
    FlushVertexBatch();
    g_fake.Clear();
  }
  static int32_t Blank(int32_t w, int32_t h)
  {
    GraphicCreateParams params;
    GetGraphicCreateParams(&params);
    return MakeBlankGraphic(&params, w, h);
  }
  // The (x, y) of vertex i of the last recorded draw.
  static std::pair<float, float> Vertex(int i)
  {
    const RecordedDraw& d = g_fake.draws.back();
    return {d.words[i * d.stride / 4], d.words[i * d.stride / 4 + 1]};
  }
  static void Flush()
  {
    g_fake.Clear();
    FlushVertexBatch();
    ASSERT_FALSE(g_fake.draws.empty());
  }
};

TEST_F(DrawFake, TextureSplitsAndPieces)
{
  struct Case {
    int32_t length;
    std::vector<int> sizes;
  } cases[] = {{640, {1024}}, {3000, {4096}}, {5000, {4096, 1024}}, {4096, {4096}}, {1, {1}}};
  for (const Case& c : cases) {  // the fake device allows 4096
    int16_t sizes[16];
    int n = SplitTextureSize(c.length, sizes, 1);
    EXPECT_EQ(std::vector<int>(sizes, sizes + n), c.sizes) << c.length;
  }
  // A device that takes square textures only: 256 x 64 becomes four 64 x 64 squares in a row.
  g_device.profile.caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  int32_t wide = Blank(256, 64);
  g_device.profile.caps.TextureCaps &= ~D3DPTEXTURECAPS_SQUAREONLY;
  GraphicImageRecord* squares = GetGraphicRecord(wide, 0)->image;
  ASSERT_EQ(squares->textureCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(squares->textures[i].x, 64 * i);
    EXPECT_EQ(squares->textures[i].textureWidth, 64);
    EXPECT_EQ(squares->textures[i].textureHeight, 64);
  }
  EXPECT_EQ(GetGraphicRecord(wide, 0)->pieceCount, 4);
  DeleteGraphic(wide);

  int32_t g = Blank(640, 480);
  ASSERT_NE(g, -1);
  GraphicHandleRecord* r = GetGraphicRecord(g, 0);
  ASSERT_EQ(r->pieceCount, 1);
  EXPECT_EQ(r->image->textures[0].textureWidth, 1024);
  EXPECT_EQ(r->image->textures[0].textureHeight, 512);
  EXPECT_FLOAT_EQ(r->pieces[0].corners[3].u, 0.625f);
  EXPECT_FLOAT_EQ(r->pieces[0].corners[3].v, 0.9375f);
  // Deriving cuts to the source; outside is refused; cells outlive their sheet.
  int32_t cell = DeriveGraphic(600, 400, 200, 200, g);
  int32_t w = 0, h = 0;
  QueryGraphicSize(cell, &w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 80);
  EXPECT_EQ(DeriveGraphic(640, 0, 8, 8, g), -1);
  EXPECT_EQ(DeleteGraphic(g), 0);
  EXPECT_EQ(DrawGraphic(0, 0, g, 1), -1);
  EXPECT_EQ(DrawGraphic(0, 0, cell, 1), 0);
  EXPECT_EQ(DeleteGraphic(cell), 0);
}

TEST_F(DrawFake, PlainStretchedRotatedAndQuadVertices)
{
  int32_t g = Blank(128, 128);
  ASSERT_EQ(DrawGraphic(10, 20, g, 1), 0);
  Flush();
  const std::pair<float, float> plain[6] = {{9.5f, 19.5f},   {137.5f, 19.5f}, {9.5f, 147.5f},
                                            {137.5f, 147.5f}, {9.5f, 147.5f}, {137.5f, 19.5f}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Vertex(i), plain[i]) << i;
  EXPECT_FLOAT_EQ(g_fake.draws.back().words[2], 0.2f);

  // Clipped on the left: the left corners move to x 0 and u grows by 64.5 / 128.
  ASSERT_EQ(DrawGraphic(-64, 20, g, 1), 0);
  Flush();
  EXPECT_FLOAT_EQ(Vertex(0).first, 0.0f);
  EXPECT_FLOAT_EQ(g_fake.draws.back().words[5], 64.5f / 128.0f);
  ASSERT_EQ(DrawGraphic(-200, 20, g, 1), 0);
  g_fake.Clear();
  FlushVertexBatch();
  EXPECT_TRUE(g_fake.draws.empty());

  int32_t s = Blank(100, 50);
  ASSERT_EQ(DrawGraphicStretched(0, 0, 200, 100, s, 1), 0);
  Flush();
  EXPECT_EQ(Vertex(3), std::make_pair(199.5f, 99.5f));
  EXPECT_EQ(DrawGraphicStretchedF(10.2f, 0, 10.8f, 50, s, 1), -1);

  struct Rotated {
    int32_t w, h;
    float x0, y0;
  } rotated[] = {{64, 64, 287.5f, 207.5f}, {33, 33, 303.5f, 223.5f}, {64, 33, 288.5f, 223.5f}};
  for (const Rotated& c : rotated) {
    int32_t r = Blank(c.w, c.h);
    ASSERT_EQ(DrawGraphicRotated(320, 240, 1.0, 0.0, r, 1, 0), 0);
    Flush();
    EXPECT_EQ(Vertex(0), std::make_pair(c.x0, c.y0)) << c.w << "x" << c.h;
    DeleteGraphic(r);
  }
  EXPECT_EQ(DrawGraphicRotated(320, 240, 0.0, 0.0, g, 1, 0), -1);

  // Four corners forming a rectangle: one quad exactly on the floats; a trapezoid: a grid.
  ASSERT_EQ(DrawGraphicQuadF(10, 10, 74, 10, 74, 74, 10, 74, g, 1), 0);
  Flush();
  EXPECT_EQ(Vertex(0), std::make_pair(10.0f, 10.0f));
  EXPECT_EQ(Vertex(3), std::make_pair(74.0f, 74.0f));
  g_fake.Clear();
  ASSERT_EQ(DrawGraphicQuadF(0, 0, 100, 0, 75, 50, 25, 50, g, 1), 0);
  EXPECT_EQ(g_fake.Count("DrawIndexedPrimitiveUP"), 1);
  DeleteGraphic(g);
  DeleteGraphic(s);
}

TEST_F(DrawFake, FourCornersWithABlendGraphic)
{
  int32_t g = Blank(64, 64), b = Blank(64, 64);
  // As the blend-graphic setter leaves the device: a mix at ratio 128.
  ASSERT_EQ(SetBlendGraphic(b, kBlendGraphicMix, 128), 0);
  // An upright rectangle is a stretched draw: batched, with the half-pixel shift.
  ASSERT_EQ(DrawGraphicQuadF(10, 10, 74, 10, 74, 74, 10, 74, g, 1), 0);
  Flush();
  EXPECT_EQ(g_fake.draws.back().type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(Vertex(0), std::make_pair(9.5f, 9.5f));
  EXPECT_EQ(Vertex(3), std::make_pair(73.5f, 73.5f));
  // Other shapes: one strip per piece straight to the device, TL TR BL BR, shifted by half a
  // pixel; a mirrored quad exchanges TR and BL to keep the winding; no grid.
  struct Case {
    float corners[8];  // public order: top-left, top-right, bottom-right, bottom-left
    std::pair<float, float> expected[4];
  } cases[] = {
    {{100, 10, 164, 20, 154, 84, 90, 74}, {{99.5f, 9.5f}, {163.5f, 19.5f}, {89.5f, 73.5f}, {153.5f, 83.5f}}},
    {{164, 20, 100, 10, 90, 74, 154, 84}, {{163.5f, 19.5f}, {153.5f, 83.5f}, {99.5f, 9.5f}, {89.5f, 73.5f}}},
    {{0, 0, 100, 0, 75, 50, 25, 50}, {{-0.5f, -0.5f}, {99.5f, -0.5f}, {24.5f, 49.5f}, {74.5f, 49.5f}}},
  };
  for (const Case& c : cases) {
    FlushVertexBatch();
    g_fake.Clear();
    const float* k = c.corners;
    ASSERT_EQ(DrawGraphicQuadF(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], g, 1), 0);
    ASSERT_EQ(g_fake.draws.size(), 1u) << k[0];
    const RecordedDraw& d = g_fake.draws.back();
    EXPECT_EQ(d.type, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(d.primitives, 2u);
    EXPECT_EQ(d.stride, 40u) << "the blend-textured format";
    EXPECT_EQ(g_fake.Count("DrawIndexedPrimitiveUP"), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Vertex(i), c.expected[i]) << k[0] << " vertex " << i;
      EXPECT_EQ(*(const uint32_t*)&d.words[i * 10 + 5], 0xFFFFFFFFu) << "specular";
    }
  }
  // The blend coordinates come from the unmapped corners: the bottom-right one is (1, 1).
  EXPECT_EQ(g_fake.draws.back().words[3 * 10 + 6], 1.0f);
  EXPECT_EQ(g_fake.draws.back().words[3 * 10 + 7], 1.0f);
  SetBlendGraphic(-1, kBlendGraphicMix);
  DeleteGraphic(g);
  DeleteGraphic(b);
}

// The built-in pixel shader group a draw ran with: 0 none, 1 mix, 2 wipe, 3 alpha mask.
int ShaderGroup()
{
  for (int i = 0; i < kTexturedShaderCount; ++i)
    if (g_device.cache.pixelShader == g_shaders.textured[i]) return i / 16;
  return -1;
}

TEST_F(DrawFake, BlendGraphicOfEveryKind)
{
  int32_t g = Blank(32, 32), b = Blank(64, 64), small = Blank(16, 16);
  IDirect3DBaseTexture9* bt = GetGraphicRecord(b, 0)->pieces[0].texture->texture;
  struct Case {
    int32_t kind, first, second;
    int32_t mix, border, range;  // the device's copy after the call
    int group;
  } cases[] = {
    {kBlendGraphicMix, 300, 0, 255, -1, 0, 1},
    {kBlendGraphicMix, -4, 0, 0, -1, 0, 1},
    {kBlendGraphicWipe, 100, 300, 0, 100, 255, 2},
    {kBlendGraphicAlphaMask, 0, 0, 0, 100, 255, 3},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetBlendGraphic(b, c.kind, c.first, c.second), 0) << c.kind;
    EXPECT_EQ(g_device.cache.blendTexture, bt) << c.kind;
    EXPECT_EQ(g_device.cache.blendKind, c.kind);
    if (c.kind == kBlendGraphicMix) {
      EXPECT_EQ(g_device.cache.mixParam, c.mix);
    }
    if (c.kind == kBlendGraphicWipe) {
      EXPECT_EQ(g_device.cache.border, c.border);
      EXPECT_EQ(g_device.cache.range, c.range);
    }
    int32_t graphic, kind, first, second;
    GetBlendGraphic(&graphic, &kind, &first, &second);
    EXPECT_EQ(graphic, b);
    EXPECT_EQ(kind, c.kind);
    ASSERT_EQ(DrawGraphic(0, 0, g, 1), 0);
    EXPECT_EQ(g_device.batch.format, 2) << c.kind;
    EXPECT_EQ(ShaderGroup(), c.group) << c.kind;
    FlushVertexBatch();
  }
  // The mix ratio reaches the shader as the factor's alpha.
  SetBlendGraphic(b, kBlendGraphicMix, 51);
  DrawGraphic(0, 0, g, 1);
  FlushVertexBatch();
  EXPECT_FLOAT_EQ(g_fake.held.constants[kPixelFloat][5 * 4 + 3], 0.2f);

  // Refused: a kind without a programme, a handle that is no graphic; nothing changes.
  EXPECT_EQ(SetBlendGraphic(b, 3), -1);
  EXPECT_EQ(SetBlendGraphic(g + 1000, kBlendGraphicAlphaMask), -1);
  EXPECT_EQ(g_draw.blendKind, kBlendGraphicMix);
  EXPECT_EQ(g_draw.blendGraphic, b);
  // Set as a wipe by the older call; a graphic larger than the blend graphic is not drawn.
  EXPECT_EQ(SetBlendGraphicWithParams(small, 10, 20), 0);
  EXPECT_EQ(g_draw.blendKind, kBlendGraphicWipe);
  EXPECT_EQ(DrawGraphic(0, 0, g, 1), -1);
  EXPECT_EQ(SetBlendGraphic(0, kBlendGraphicMix), 0);
  EXPECT_EQ(g_draw.blendGraphic, -1);
  EXPECT_EQ(g_device.cache.blendTexture, nullptr);

  // A rebuilt device gets the blend graphic's new texture and its kind again.
  SetBlendGraphic(b, kBlendGraphicAlphaMask);
  ASSERT_EQ(RecoverLostDevice(), 0);
  EXPECT_EQ(g_device.cache.blendTexture, GetGraphicRecord(b, 0)->pieces[0].texture->texture);
  EXPECT_NE(g_device.cache.blendTexture, nullptr);
  EXPECT_EQ(g_device.cache.blendKind, kBlendGraphicAlphaMask);
  // Deleting the blend graphic also takes its texture off the device.
  DeleteGraphic(b);
  EXPECT_EQ(g_draw.blendGraphic, -1);
  EXPECT_EQ(g_device.cache.blendTexture, nullptr);
  DeleteGraphic(small);
  DeleteGraphic(g);
}

// ---- Depth surfaces ----

TEST(DepthSurfaceChoice, EachRuleInTurn)
{
  IDirect3DSurface9* const own = reinterpret_cast<IDirect3DSurface9*>(0x100);
  IDirect3DSurface9* const graphic = reinterpret_cast<IDirect3DSurface9*>(0x200);
  IDirect3DSurface9* const screen = reinterpret_cast<IDirect3DSurface9*>(0x300);
  const DepthSurfaceSize kScreen = {screen, 1024, 512};
  struct Case {
    const char* what;
    DepthSurfaceChoice choice;  // mask pass, graphic target, target size, its surface's size, own, depth graphic, screen's
    IDirect3DSurface9* expected;
  } cases[] = {
    {"a mask pass uses the screen's", {1, 1, 64, 64, 64, 64, own, {graphic, 256, 256}, kScreen}, screen},
    {"a larger depth graphic", {0, 1, 64, 64, 64, 64, own, {graphic, 256, 256}, kScreen}, graphic},
    {"a depth graphic as large", {0, 1, 256, 256, 256, 256, own, {graphic, 256, 256}, kScreen}, graphic},
    {"a narrower depth graphic: the target's own", {0, 1, 512, 64, 512, 64, own, {graphic, 256, 256}, kScreen}, own},
    {"no depth graphic: the target's own", {0, 1, 64, 64, 64, 64, own, {}, kScreen}, own},
    {"no own: the screen's when it covers the surface", {0, 1, 600, 500, 600, 500, nullptr, {}, kScreen}, screen},
    {"no own and the surface higher than the screen's: none", {0, 1, 600, 500, 1024, 1024, nullptr, {}, kScreen},
     nullptr},
    {"the screen with a depth graphic as large", {0, 0, 640, 480, 640, 480, nullptr, {graphic, 640, 480}, kScreen},
     graphic},
    {"the screen with a smaller depth graphic", {0, 0, 640, 480, 640, 480, nullptr, {graphic, 600, 400}, kScreen},
     screen},
    {"the screen without one", {0, 0, 640, 480, 640, 480, nullptr, {}, kScreen}, screen},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseDepthSurface(c.choice), c.expected) << c.what;
}

IDirect3DSurface9*& OwnDepth(int32_t graphic) { return GetGraphicRecord(graphic, 0)->image->textures[0].depthSurface; }

TEST_F(DrawFake, DepthSurfaceFollowsTheTargetAndTheDepthGraphic)
{
  int32_t small = MakeDrawableGraphic(64, 64, 0), large = MakeDrawableGraphic(256, 256, 0);
  int32_t screenSized = MakeDrawableGraphic(640, 480, 0), plain = Blank(32, 32);
  ASSERT_NE(small, -1);
  ASSERT_NE(screenSized, -1);
  EXPECT_EQ(SetDepthBufferGraphic(plain), -1) << "not draw-able";
  EXPECT_EQ(SetDepthBufferGraphic(plain + 1000), -1);
  EXPECT_EQ(g_draw.depthGraphic, 0);

  ASSERT_EQ(SetDrawTarget(DrawTargetBack), 0);
  EXPECT_EQ(g_fake.depthSurface, g_device.d3d.depthBuffer);
  ASSERT_EQ(SetDrawTarget(small), 0);
  EXPECT_EQ(g_fake.depthSurface, OwnDepth(small)) << "the target's own";
  ASSERT_EQ(SetDepthBufferGraphic(large), 0);
  EXPECT_EQ(g_fake.depthSurface, OwnDepth(large)) << "a depth graphic covering the target, chosen at once";
  ASSERT_EQ(SetDrawTarget(screenSized), 0);
  EXPECT_EQ(g_fake.depthSurface, OwnDepth(screenSized)) << "too small a depth graphic gives way to the own";
  ASSERT_EQ(SetDrawTarget(DrawTargetBack), 0);
  EXPECT_EQ(g_fake.depthSurface, g_device.d3d.depthBuffer) << "too small for the screen";
  ASSERT_EQ(SetDepthBufferGraphic(screenSized), 0);
  EXPECT_EQ(g_fake.depthSurface, OwnDepth(screenSized)) << "as large as the screen's surface";

  // A target without a depth surface of its own takes the screen's only where it covers.
  ASSERT_EQ(SetDepthBufferGraphic(-1), 0);
  IDirect3DSurface9* saved = OwnDepth(small);
  OwnDepth(small) = nullptr;
  ASSERT_EQ(SetDrawTarget(small), 0);
  EXPECT_EQ(g_fake.depthSurface, g_device.d3d.depthBuffer);
  int32_t wide = MakeDrawableGraphic(2048, 64, 0);
  IDirect3DSurface9* savedWide = OwnDepth(wide);
  OwnDepth(wide) = nullptr;
  ASSERT_EQ(SetDrawTarget(wide), 0);
  EXPECT_EQ(g_fake.depthSurface, nullptr) << "no surface covers a target wider than the screen's";
  OwnDepth(small) = saved;
  OwnDepth(wide) = savedWide;

  // Deleting the depth graphic gives the screen's back.
  ASSERT_EQ(SetDrawTarget(DrawTargetBack), 0);
  ASSERT_EQ(SetDepthBufferGraphic(screenSized), 0);
  DeleteGraphic(screenSized);
  EXPECT_EQ(g_draw.depthGraphic, 0);
  EXPECT_EQ(g_fake.depthSurface, g_device.d3d.depthBuffer);
  SetDepthBufferGraphic(-1);
  for (int32_t graphic : {small, large, plain, wide}) DeleteGraphic(graphic);
}

// A depth graphic serves a target no larger than the graphic itself, whatever the power-of-two
// textures behind both: the device here makes every texture a power of two.
TEST_F(DrawFake, DepthGraphicIsMeasuredByItsOwnSize)
{
  enum Expected { kDepthGraphic, kTargetsOwn, kScreens };
  struct Case {
    int32_t targetWidth, targetHeight;  // 0 x 0: the screen, 640 x 480
    int32_t depthWidth, depthHeight;
    Expected expected;
  } cases[] = {
      {0, 0, 600, 400, kScreens},        // its 1024 x 512 texture would cover the screen
      {0, 0, 640, 480, kDepthGraphic},
      {0, 0, 700, 500, kDepthGraphic},
      {0, 0, 640, 400, kScreens},
      {300, 300, 400, 260, kTargetsOwn},  // both textures 512 x 512
      {300, 200, 260, 250, kTargetsOwn},
      {300, 200, 300, 200, kDepthGraphic},
      {300, 200, 320, 240, kDepthGraphic},
      {64, 64, 1024, 32, kTargetsOwn},
  };
  g_device.profile.pow2Only = 1;
  for (const Case& c : cases) {
    std::string what = std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight) + " with " +
                       std::to_string(c.depthWidth) + "x" + std::to_string(c.depthHeight);
    int32_t depth = MakeDrawableGraphic(c.depthWidth, c.depthHeight, 0);
    int32_t target = c.targetWidth ? MakeDrawableGraphic(c.targetWidth, c.targetHeight, 0) : DrawTargetBack;
    ASSERT_NE(depth, -1) << what;
    ASSERT_NE(target, -1) << what;
    ASSERT_EQ(SetDepthBufferGraphic(depth), 0) << what;
    ASSERT_EQ(SetDrawTarget(target), 0) << what;
    IDirect3DSurface9* expected = c.expected == kDepthGraphic ? GetGraphicRecord(depth, 0)->image->textures[0].depthSurface
                                  : c.expected == kTargetsOwn ? GetGraphicRecord(target, 0)->image->textures[0].depthSurface
                                                              : g_device.d3d.depthBuffer;
    EXPECT_EQ(g_fake.depthSurface, expected) << what;
    SetDrawTarget(DrawTargetBack);
    SetDepthBufferGraphic(-1);
    DeleteGraphic(depth);
    if (target != DrawTargetBack) DeleteGraphic(target);
  }
  g_device.profile.pow2Only = 0;
}

// The reload-data setting reaches every load through the load parameters: with it set, a loaded
// graphic keeps nothing to restore from. The engine never sets it; the test does.
TEST_F(DrawFake, LoadsKeepReloadDataUnlessTheSettingSuppressesIt)
{
  WriteBmp24("reload.bmp", 16, 16, [](int, int) { return 0x336699u; });
  std::vector<char> bytes(54 + 16 * 16 * 3);
  FILE* file = fopen("reload.bmp", "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  for (int32_t suppressed : {0, 1}) {
    g_draw.reloadSuppressed = suppressed;
    GraphicLoadParams params;
    GetGraphicLoadParams(&params);
    EXPECT_EQ(params.reloadSuppressed, suppressed);
    const int32_t loaded[2] = {LoadGraphicFile("reload.bmp", 0),
                               LoadGraphicFromMemory(&params, -1, bytes.data(), (int32_t)bytes.size())};
    for (int32_t g : loaded) {
      ASSERT_NE(GetGraphicRecord(g, 0), nullptr) << suppressed;
      EXPECT_EQ(GetGraphicRecord(g, 0)->reloadData == nullptr, suppressed == 1) << suppressed;
      DeleteGraphic(g);
    }
  }
  g_draw.reloadSuppressed = 0;
}

TEST_F(DrawFake, BoxesColoursAndCallerVertices)
{
  SetBrightnessRGB(255, 128, 255);
  ASSERT_EQ(DrawFilledBox(20, 20, 10, 10, MakeScreenColor(255, 255, 255)), 0);
  Flush();
  const RecordedDraw& box = g_fake.draws.back();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(*(const uint32_t*)&box.words[i * 5 + 4], 0xFFFF80FFu) << i;
  EXPECT_EQ(Vertex(0), std::make_pair(10.0f, 10.0f));
  EXPECT_EQ(Vertex(3), std::make_pair(20.0f, 20.0f));

  // Caller vertices: recoloured in a copy, the caller's array unchanged.
  UserVertex2D v[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {10, 0, 0, 1, 0xFFFFFFFF, 1, 0}, {0, 10, 0, 1, 0xFFFFFFFF, 0, 1}};
  SetBrightnessRGB(128, 255, 255);
  g_fake.Clear();
  ASSERT_EQ(DrawVertices2D(v, 3, D3DPT_TRIANGLELIST, NoGraphic, 0), 0);
  ASSERT_EQ(g_fake.draws.size(), 1u);
  EXPECT_EQ(*(const uint32_t*)&g_fake.draws.back().words[4], 0xFF80FFFFu);
  EXPECT_EQ(v[0].color, 0xFFFFFFFFu);
  // Too few vertices for the primitive type are refused before anything is drawn.
  g_fake.Clear();
  EXPECT_EQ(DrawVertices2D(v, 2, D3DPT_TRIANGLELIST, NoGraphic, 0), -1);
  EXPECT_EQ(DrawVertices2D(v, 1, D3DPT_LINESTRIP, NoGraphic, 0), -1);
  EXPECT_TRUE(g_fake.draws.empty());
  SetBrightnessRGB(255, 255, 255);
}

TEST_F(DrawFake, RegionKeepsTheClipAndItsTemporaryHandleGoes)
{
  int32_t g = Blank(64, 64);
  RECT before = g_draw.clip;
  EXPECT_EQ(DrawGraphicRegion(100, 100, 16, 0, 16, 16, g, 1, 0), 0);
  EXPECT_EQ(DrawGraphicRegion(100, 100, 16, 0, 16, 16, -1, 1, 1), -1);
  EXPECT_TRUE(EqualRect(&before, &g_draw.clip));
  int before2 = 0, after = 0;
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &before2);
  EXPECT_EQ(DrawGraphicRegionStretchedF(0, 0, 32, 32, 0, 0, 16, 16, g, 1), 0);
  EXPECT_EQ(DrawGraphicRegionStretchedF(0, 0, 32, 32, 0, 0, 0, 16, g, 1), -1);
  EXPECT_EQ(DrawGraphicRegionStretchedF(0, 0, 32, 32, 0, 0, 16, 16, -1, 1), -1) << "the draw's own result";
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &after);
  EXPECT_EQ(before2, after);
  DeleteGraphic(g);
}

}  // namespace

namespace {

TEST_F(DrawFake, MasksNeverBecomeActive)
{
  EXPECT_EQ(GetMaskRequest(), 1);
  EXPECT_EQ(SetMaskActive(1), -1);
  int32_t g = Blank(16, 16);
  EXPECT_EQ(DrawGraphic(0, 0, g, 1), 0);
  DeleteGraphic(g);
  BeginMaskedDraw(0, 0, 8, 8);
  BeginMaskedDraw(0, 0, 4, 4);
  EXPECT_EQ(GetMaskNesting(), 2);
  EndMaskedDraw(0, 0, 4, 4);
  EndMaskedDraw(0, 0, 8, 8);
  EXPECT_EQ(GetMaskNesting(), 0);
  EXPECT_EQ(RegisterMaskHandleType(), -1);
  EXPECT_EQ(TerminateMasks(), 0);
  EXPECT_EQ(TerminateMasks(), -1);
  EXPECT_EQ(RegisterMaskHandleType(), 0);
}

}  // namespace

namespace {

TEST_F(DrawFake, DrawTargetsAreDrawableGraphicsOnly)
{
  int32_t plain = Blank(32, 32), canvas = MakeDrawableGraphic(64, 32, 0);
  ASSERT_NE(canvas, -1);
  int32_t before = GetDrawTarget();
  EXPECT_EQ(SetDrawTarget(plain), -1);
  EXPECT_EQ(GetDrawTarget(), before);
  ASSERT_EQ(SetDrawTarget(canvas), 0);
  EXPECT_EQ(g_draw.clip.right, 64);
  EXPECT_EQ(g_draw.clip.bottom, 32);
  DeleteGraphic(canvas);
  EXPECT_EQ(GetDrawTarget(), DrawTargetFront);
  DeleteGraphic(plain);
  SetDrawTarget(DrawTargetBack);
}

}  // namespace

namespace {

uint8_t g_texels[64 * 64 * 4];

HRESULT LockIntoTexels(IDirect3DTexture9*, UINT, D3DLOCKED_RECT* locked, const RECT*, DWORD)
{
  locked->pBits = g_texels;
  locked->Pitch = 64;  // a row of 4 x 4 blocks
  return S_OK;
}

// A 12 x 4 DXT5 image lands in a 16 x 4 texture: its three blocks are copied as they are,
// where the whole-texture copy alone would have refused the image and left it empty.
TEST_F(DrawFake, CompressedImageSmallerThanItsTextureIsCopiedBlockByBlock)
{
  uint8_t blocks[3 * 16];
  for (int i = 0; i < 48; ++i) blocks[i] = (uint8_t)(i + 1);
  PixelImage image = {};
  InitArgb32ColorFormat(&image.format);
  image.format.kind = ColorKindDxt5;
  image.format.colorDepth = 8;
  image.width = 12, image.height = 4;
  image.pixels = blocks;
  image.mipCount = 1;
  FillBytes(g_texels, 0, sizeof g_texels);
  auto fakeLock = g_deviceCalls.TextureLockRect;
  g_deviceCalls.TextureLockRect = LockIntoTexels;
  int32_t g = CreateGraphicFromImages(&image, nullptr);
  g_deviceCalls.TextureLockRect = fakeLock;
  ASSERT_NE(g, -1);
  EXPECT_EQ(GetGraphicRecord(g, 0)->image->textures[0].textureWidth, 16);
  EXPECT_EQ(memcmp(g_texels, blocks, sizeof blocks), 0);
  EXPECT_EQ(g_texels[48], 0) << "nothing beyond the image's blocks";
  EXPECT_EQ(GetGraphicRecord(g, 0)->reloadData, nullptr) << "graphics made from images keep no reload data";
  DeleteGraphic(g);
}

}  // namespace

namespace {

// With every staging texture of its kind held elsewhere, a transfer waits a bounded time and
// its load fails with no handle left, instead of waiting for ever.
TEST_F(DrawFake, StagingWaitIsBounded)
{
  int32_t probe = Blank(32, 32);
  GraphicImageRecord* kind = GetGraphicRecord(probe, 0)->image;
  ASSERT_EQ(kind->desc.managed, 0) << "the fake device is a 9Ex device: textures go through staging";
  std::vector<int32_t> held;
  for (int i = 0; i < 16; ++i) held.push_back(AcquireMemoryTexture(32, 32, 1, kind->formatIndex, nullptr));
  EXPECT_EQ(AcquireMemoryTexture(32, 32, 1, kind->formatIndex, nullptr), -1);
  PixelImage image = {};
  ASSERT_EQ(CreateXrgb32Image(32, 32, &image), 0);
  int live = 0, after = 0;
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &live);
  EXPECT_EQ(CreateGraphicFromImages(&image, nullptr), -1);
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*(int*)n, 0; }, &after);
  EXPECT_EQ(after, live);
  for (int32_t index : held) ReleaseMemoryTexture(index, nullptr);
  int32_t g = CreateGraphicFromImages(&image, nullptr);
  EXPECT_NE(g, -1) << "given back, the staging textures serve again";
  DeleteGraphic(g);
  DeleteGraphic(probe);
  ReleaseImage(&image);
}

}  // namespace
