// The models' textures: the material images (sizes, the normal map made from a height map,
// alpha images, refused data), the built-in files, and the rebuild after a device reset,
// on a recording fake device.
#include <gtest/gtest.h>
#include <cmath>
#include "core/core_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_test.h"
#include "model/model.h"

namespace {

int CountGraphics()
{
  int count = 0;
  ForEachHandle(kHandleTypeGraphic, [](void*, void* n) { return ++*static_cast<int*>(n), 0; }, &count);
  return count;
}

uint32_t Pixel(PixelImage& image, int x, int y)
{
  int r, g, b, a;
  GetImagePixel(&image, x, y, &r, &g, &b, &a);
  return uint32_t(a) << 24 | r << 16 | g << 8 | b;
}

struct Images {
  PixelImage color = {}, alpha = {};
  ~Images()
  {
    ReleaseImage(&color);
    ReleaseImage(&alpha);
  }
  int Build(const std::string& colorFile, const std::string& alphaFile, int bump = 0, float scale = 1)
  {
    return BuildMaterialTextureImages(&color, &alpha, colorFile.empty() ? nullptr : colorFile.data(),
                                      int32_t(colorFile.size()), alphaFile.empty() ? nullptr : alphaFile.data(),
                                      int32_t(alphaFile.size()), bump, scale, 0);
  }
};

class ModelTextures : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    InstallFakeDevice();
    ASSERT_EQ(StartTestEngine("ModelTextureTest"), 0);
  }
  static void TearDownTestSuite()
  {
    ShutdownEngine();
    EXPECT_NE(ReadLogBytes().find("Total size:0(0.000kb)  Alloc num:0"), std::string::npos) << "no leaks";
    EXPECT_TRUE(g_fake.buffers.empty());
    RestorePlatformDevice();
  }
  void TearDown() override
  {
    DeleteAllModelInstances();
    DeleteAllModelBases();
    g_device.profile.maxTextureWidth = g_device.profile.maxTextureHeight = 4096;
  }
};

TEST_F(ModelTextures, ColourImagesGrowToPowersOfTwoWithinHalfTheLargestTexture)
{
  struct Case {
    int maxWidth, maxHeight, width, height, wantWidth, wantHeight;
  } cases[] = {
    {4096, 4096, 300, 200, 512, 256},
    {512, 4096, 300, 200, 256, 256},   // half the maximum width is smaller
    {256, 256, 256, 256, 256, 256},    // already a power of two: kept, though above half the maximum
    {4096, 4096, 1, 1, 1, 1},
    {4096, 4096, 3, 5, 4, 8},
  };
  for (const Case& c : cases) {
    g_device.profile.maxTextureWidth = c.maxWidth;
    g_device.profile.maxTextureHeight = c.maxHeight;
    Images images;
    ASSERT_EQ(images.Build(MakeFlatTga(c.width, c.height, 0x336699), ""), 0);
    EXPECT_EQ(images.color.width, c.wantWidth) << c.width << "x" << c.height << " max " << c.maxWidth;
    EXPECT_EQ(images.color.height, c.wantHeight) << c.width << "x" << c.height << " max " << c.maxWidth;
    // Scaled, not cut: the corner keeps the colour (the bilinear scaler may lose 1 per channel).
    const uint32_t corner = Pixel(images.color, c.wantWidth - 1, c.wantHeight - 1);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int(corner >> shift & 0xFF), int(0x336699u >> shift & 0xFF), 1);
    EXPECT_EQ(images.alpha.pixels, nullptr);
  }
}

TEST_F(ModelTextures, FlatHeightMapGivesAnUpNormalWithAnyScale)
{
  // A flat map has du = dv = 0, so n = (0, 0, 1) whatever the scale: (127, 127, 255), alpha 0.
  for (float scale : {1.0f, 0.0f, -3.0f}) {
    Images images;
    ASSERT_EQ(images.Build(MakeFlatTga(4, 4, 0x808080), "", 1, scale), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(images.color, x, y), 0x007F7FFFu) << x << "," << y << " " << scale;
  }
}

TEST_F(ModelTextures, HeightStepsTiltTheNormalAndWrapAtTheEdges)
{
  // Heights 0 in column 0, 255 in column 1: at x = 0 du = 1, at x = 1 the right neighbour wraps
  // to column 0 and du = -1. Scale 1 gives n = (-1, 0, 1) / sqrt 2 and its mirror.
  Images images;
  ASSERT_EQ(images.Build(MakeTgaFile(2, 2, [](int x, int) { return x ? 0xFF0000u : 0u; }), "", 1, 1.0f), 0);
  const int tilted = int((1 - 1 / std::sqrt(2.0f)) * 127.5f), mirrored = int((1 + 1 / std::sqrt(2.0f)) * 127.5f);
  const int up = int((1 + 1 / std::sqrt(2.0f)) * 127.5f);
  EXPECT_EQ(Pixel(images.color, 0, 0), uint32_t(tilted << 16 | 127 << 8 | up));
  EXPECT_EQ(Pixel(images.color, 1, 1), uint32_t(mirrored << 16 | 127 << 8 | up));
  // A scale at or below zero is 1e-6: the z term (s squared) vanishes beside the slope.
  Images tiny;
  ASSERT_EQ(tiny.Build(MakeTgaFile(2, 2, [](int x, int) { return x ? 0xFF0000u : 0u; }), "", 1, 0.0f), 0);
  EXPECT_EQ(Pixel(tiny.color, 0, 0), uint32_t(0 << 16 | 127 << 8 | 127));
}

TEST_F(ModelTextures, AlphaImagesAreSizedWithTheColourImage)
{
  {  // no colour data: a white colour image of the alpha image's size
    Images images;
    ASSERT_EQ(images.Build("", MakeFlatTga(8, 4, 0x404040)), 0);
    EXPECT_EQ(images.color.width, 8);
    EXPECT_EQ(images.color.height, 4);
    EXPECT_EQ(Pixel(images.color, 7, 3) & 0xFFFFFF, 0xFFFFFFu);
  }
  {  // the larger colour image wins
    Images images;
    ASSERT_EQ(images.Build(MakeFlatTga(16, 16, 0x102030), MakeFlatTga(4, 4, 0x808080)), 0);
    EXPECT_EQ(images.alpha.width, 16);
    EXPECT_EQ(images.alpha.height, 16);
  }
  {  // otherwise the colour image takes the alpha image's size
    Images images;
    ASSERT_EQ(images.Build(MakeFlatTga(4, 4, 0x102030), MakeFlatTga(8, 8, 0x808080)), 0);
    EXPECT_EQ(images.color.width, 8);
    EXPECT_EQ(images.color.height, 8);
  }
}

TEST_F(ModelTextures, DataThatIsNoImageIsRefusedWithNothingLeft)
{
  const std::string damaged = "not an image at all";
  for (int colorBad : {0, 1}) {
    Images images;
    EXPECT_EQ(images.Build(colorBad ? damaged : MakeFlatTga(4, 4, 1), colorBad ? "" : damaged), -1);
    EXPECT_EQ(images.color.pixels, nullptr);
    EXPECT_EQ(images.alpha.pixels, nullptr);
  }
}

TEST_F(ModelTextures, BuiltInFilesDecodeToWhiteAndFourGreyBands)
{
  int32_t size = 0;
  PixelImage white = {}, bands = {};
  const uint8_t* file = BuiltInWhiteTga(&size);
  ASSERT_EQ(LoadPixelImage(nullptr, file, size, 1, &white, 0), 0);
  EXPECT_EQ(white.width, 8);
  EXPECT_EQ(white.height, 8);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(GetPixelArgbCode(&white, i % 8, i / 8), 0xFFFFFFFFu) << i;
  file = BuiltInBandTga(&size);
  ASSERT_EQ(LoadPixelImage(nullptr, file, size, 1, &bands, 0), 0);
  EXPECT_EQ(bands.width, 256);
  EXPECT_EQ(bands.height, 8);
  for (int x = 0; x < 256; ++x)
    for (int y : {0, 7}) EXPECT_EQ(GetPixelArgbCode(&bands, x, y) & 0xFFFFFF, (x / 64) * 85 * 0x010101u) << x;
  ReleaseImage(&white);
  ReleaseImage(&bands);
}

TEST_F(ModelTextures, RebuildKeepsEveryHandleAndSkipsTexturesThatCannotBeMade)
{
  BaseSpec spec;
  spec.textures = {{MakeFlatTga(4, 4, 0x112233), ""}, {"damaged", ""}, {"", MakeFlatTga(2, 2, 0x808080)},
                   {MakeFlatTga(2, 2, 0x010101), ""}};
  const int fontPages = CountGraphics();  // the fonts' glyph cache pages on the device
  HandleId base = MakeModelBase(spec);
  HandleId instance = MakeModelInstance(base, 0, {{}, {MakeFlatTga(2, 2, 0x445566), ""}});
  DeleteGraphic(Base(base)->textures[3].graphic);
  Base(base)->textures[3].graphic = -1;  // a record that never had its graphic
  const int models = CountGraphics();
  ASSERT_EQ(RecreateModelTextures(), 0);
  const ModelTextureState first = g_modelTextures;
  EXPECT_NE(first.white, -1);
  EXPECT_NE(first.bands, -1);
  EXPECT_NE(first.greyRamp, -1);
  EXPECT_NE(GetHandleRecord(Base(base)->textures[3].graphic), nullptr) << "the new graphic is recorded";
  EXPECT_EQ(CountGraphics(), models + 3 + 1);

  // Take the models' graphics away: the next rebuild must make them under their own handles.
  ModelBaseRecord* b = Base(base);
  HandleId lost[3];
  for (int i = 0; i < 3; ++i) DeleteGraphic(lost[i] = b->textures[i].graphic);
  HandleId own = Instance(instance)->textures[1].graphic;
  DeleteGraphic(own);
  for (int reset = 0; reset < 2; ++reset) {
    ASSERT_EQ(RecreateModelTextures(), 0);
    EXPECT_EQ(g_modelTextures.white, first.white);
    EXPECT_EQ(g_modelTextures.bands, first.bands);
    EXPECT_EQ(g_modelTextures.greyRamp, first.greyRamp);
    EXPECT_NE(GetHandleRecord(lost[0]), nullptr);
    EXPECT_EQ(GetHandleRecord(lost[1]), nullptr) << "damaged data: that graphic is not rebuilt";
    EXPECT_NE(GetHandleRecord(lost[2]), nullptr) << "alpha only";
    EXPECT_NE(GetHandleRecord(own), nullptr) << "the instance's own texture";
    EXPECT_EQ(CountGraphics(), models - 1 + 1 + 3) << "three built-in graphics, not six, and no second new one";
  }
  DeleteHandle(instance);
  DeleteHandle(base);
  EXPECT_EQ(CountGraphics(), fontPages + 3) << "the models' graphics went with them; the built-in ones stay";
}

}  // namespace
