// Filters and blends on graphic handles on the real device: every type gives the pixels the
// integer path gives on memory images holding the same pixels.
#include "tests/filter/filter_fixture.h"
#include "tests/support/engine_test.h"
#include "filter/filter.h"
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"

namespace {

// Wider than the widest blur's reach of 30 pixels on both sides, so edges and middle both show.
const int32_t kWidth = 72, kHeight = 66;

// Every pixel differs in each channel, with the full range of alpha.
uint32_t FixturePixel(int32_t x, int32_t y, int32_t seed)
{
  uint32_t v = (uint32_t)(x * 73 + y * 151 + seed * 997) * 2654435761u;
  return v ^ (v >> 13);
}

struct TypeCase {
  const char* name;
  int32_t blend, type;
  int32_t args[6];
  int32_t ratio;
  int32_t tolerance;                   // largest channel difference of the shader path
};

// A table over the types and the parameters that pick different branches. The tolerance is
// the largest channel difference the shader path may show: it rounds its float results to the
// nearest step where the integer path truncates, and weights by x / 255 where that one shifts
// by 8 or 16; types whose steps the shaders reproduce are exact.
const TypeCase kCases[] = {
    {"mono plain", 0, FilterMono, {0, 0}, 0, 1},
    {"mono tinted", 0, FilterMono, {255, -120}, 0, 1},
    {"gauss 8", 0, FilterGauss, {8, 150}, 0, 2},
    {"gauss 16", 0, FilterGauss, {16, 400}, 0, 2},
    {"gauss 32", 0, FilterGauss, {32, 2000}, 0, 2},
    {"gauss none", 0, FilterGauss, {8, 0}, 0, 0},
    {"downscale 2", 0, FilterDownScale, {2}, 0, 1},
    {"downscale 4", 0, FilterDownScale, {4}, 0, 2},
    {"downscale 8", 0, FilterDownScale, {8}, 0, 2},
    {"brightclip less", 0, FilterBrightClip, {BrightClip::Less, 120, 0}, 0, 0},
    {"brightclip greater fill", 0, FilterBrightClip, {BrightClip::Greater, 90, 1, 0x336699, 200}, 0, 0},
    {"hsb adjust", 0, FilterHsb, {0, 40, 100, -30}, 0, 3},
    {"hsb adjust, other mode", 0, FilterHsb, {3, 300, -200, 90}, 0, 3},
    {"hsb hue lock", 0, FilterHsb, {1, 200, -80, 50}, 0, 2},
    {"hsb hue lock, full turn", 0, FilterHsb, {1, 360, 255, 0}, 0, 3},
    {"invert", 0, FilterInvert, {}, 0, 0},
    {"level", 0, FilterLevel, {20, 230, 180, 10, 240}, 0, 0},
    {"two colour", 0, FilterTwoColor, {100, 0xFF0000, 255, 0x00FF80, 128}, 0, 0},
    {"premultiplied", 0, FilterPremultipliedAlpha, {}, 0, 2},
    {"normal", 1, BlendTypeNormal, {}, 200, 2},
    {"multiple", 1, BlendTypeMultiple, {}, 255, 3},
    {"difference", 1, BlendTypeDifference, {}, 255, 1},
    {"add", 1, BlendTypeAdd, {}, 180, 2},
    {"screen", 1, BlendTypeScreen, {}, 255, 2},
    {"overlay", 1, BlendTypeOverlay, {}, 255, 3},
    {"dodge", 1, BlendTypeDodge, {}, 255, 2},
    {"burn", 1, BlendTypeBurn, {}, 255, 2},
    {"darken", 1, BlendTypeDarken, {}, 128, 1},
    {"lighten", 1, BlendTypeLighten, {}, 255, 2},
    {"soft light", 1, BlendTypeSoftLight, {}, 255, 2},
    {"hard light", 1, BlendTypeHardLight, {}, 255, 2},
    {"exclusion", 1, BlendTypeExclusion, {}, 255, 2},
    {"normal alpha", 1, BlendTypeNormalAlphaCh, {}, 230, 3},
    {"add alpha", 1, BlendTypeAddAlphaCh, {}, 255, 4},
    {"multiple alpha only", 1, BlendTypeMultipleAOnly, {}, 200, 2},
    {"select table", 1, BlendTypeRgbaSelectMix, {2, 1, 0, 3}, 0, 0},
    {"select blend only", 1, BlendTypeRgbaSelectMix, {6, 4, 5, 7}, 0, 0},
    {"select replicated", 1, BlendTypeRgbaSelectMix, {5, 5, 5, 0}, 0, 0},
    {"select rgb foreign alpha", 1, BlendTypeRgbaSelectMix, {0, 1, 2, 7}, 0, 0},
    {"select general", 1, BlendTypeRgbaSelectMix, {3, 3, 3, 4}, 0, 0},
};

// The largest difference of one channel between two pixel lists.
int32_t LargestDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, size_t* at)
{
  int32_t largest = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    for (int shift = 0; shift < 32; shift += 8) {
      int32_t d = abs((int32_t)(a[i] >> shift & 255) - (int32_t)(b[i] >> shift & 255));
      if (d > largest) largest = d, *at = i;
    }
  return largest;
}

class GraphicFilterFixture : public Filters {
 protected:
  static void StartOn(bool device)
  {
    SetScreenMode(640, 480, 32, 60);
    if (!device) SetHardwareRenderingAllowed(0);
    ASSERT_EQ(StartTestEngine("GraphicFilterTest"), 0);
    ASSERT_EQ(IsDeviceInUse(), device ? 1 : 0);
  }
  void TearDown() override
  {
    for (int32_t g : graphics_) DeleteGraphic(g);
    Filters::TearDown();
  }

  std::vector<uint32_t> FixturePixels(int32_t seed) const
  {
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < kHeight; y++)
      for (int32_t x = 0; x < kWidth; x++) pixels.push_back(FixturePixel(x, y, seed));
    return pixels;
  }
  // A draw-able graphic with an alpha channel holding the pixels.
  int32_t MakeGraphic(int32_t width, int32_t height, const std::vector<uint32_t>& argb)
  {
    int32_t g = MakeDrawableGraphic(width, height, 1);
    EXPECT_NE(g, -1);
    graphics_.push_back(g);
    PixelImage image;
    EXPECT_EQ(CreateArgb32Image(width, height, &image), 0);
    for (int32_t y = 0; y < height; y++) memcpy(image.pixels + y * image.pitch, &argb[(size_t)y * width], 4 * width);
    EXPECT_EQ(TransferImageKeepCopy(&image, nullptr, 0, 0, g), 0);
    ReleaseImage(&image);
    return g;
  }
  static std::vector<uint32_t> Read(int32_t graphic)
  {
    PixelImage image;
    std::vector<uint32_t> out;
    EXPECT_EQ(ReadGraphicToImage(graphic, &image, nullptr), 0);
    for (int32_t y = 0; y < image.height; y++)
      for (int32_t x = 0; x < image.width; x++) out.push_back(((uint32_t*)(image.pixels + y * image.pitch))[x]);
    ReleaseImage(&image);
    return out;
  }
  // One case on graphics and on memory images holding the same pixels: the rectangle of the
  // source filtered into the destination (the source itself, or a grey one) at dest.
  void CheckCase(const TypeCase& c, const RECT& rect, POINT dest, bool inPlace, int32_t tolerance)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> source = FixturePixels(1), blend = FixturePixels(2), grey(kWidth * kHeight, Grey(9));
    int32_t graphic = MakeGraphic(kWidth, kHeight, source), blendGraphic = MakeGraphic(kWidth, kHeight, blend);
    int32_t target = inPlace ? graphic : MakeGraphic(kWidth, kHeight, grey);
    MEMIMG* image = Make(kWidth, kHeight, source);
    MEMIMG* blendImage = Make(kWidth, kHeight, blend);
    MEMIMG* into = inPlace ? image : Make(kWidth, kHeight, grey);
    const int32_t* a = c.args;
    ASSERT_EQ(0, RunGraphicFilter(c.blend, graphic, blendGraphic, target, c.ratio, c.type, rect.left, rect.top,
                                  rect.right, rect.bottom, 0, 0, 1, dest.x, dest.y, a[0], a[1], a[2], a[3], a[4], a[5]));
    ASSERT_EQ(0, RunMemImgFilter(c.blend, image, blendImage, into, c.ratio, c.type, rect.left, rect.top, rect.right,
                                 rect.bottom, 0, 0, 1, dest.x, dest.y, a[0], a[1], a[2], a[3], a[4], a[5]));
    size_t at = 0;
    std::vector<uint32_t> got = Read(target), want = Pixels(into);
    EXPECT_LE(LargestDifference(got, want, &at), tolerance)
        << "pixel " << at << ": " << std::hex << got[at] << " for " << want[at];
  }
  // Every case on the whole graphic in place; exact asks for equal pixels.
  void CompareEveryType(bool exact)
  {
    for (const TypeCase& c : kCases) CheckCase(c, {0, 0, kWidth, kHeight}, {0, 0}, true, exact ? 0 : c.tolerance);
  }
  std::vector<int32_t> graphics_;
};

class GraphicFilters : public GraphicFilterFixture {
 protected:
  static void SetUpTestSuite() { StartOn(true); }
  static void TearDownTestSuite() { ShutdownEngine(); }
};

TEST_F(GraphicFilters, EveryTypeMatchesMemoryImages) { CompareEveryType(false); }

// A device without programmable shaders: the integer path reads the graphics' textures and
// writes the result into them, pixel for pixel as on memory images.
TEST_F(GraphicFilters, WithoutShadersTexturesTakeTheIntegerPath)
{
  g_shaders.available = 0;
  ASSERT_EQ(AreProgrammableShadersInUse(), 0);
  CompareEveryType(true);
  g_shaders.available = 1;
}

// The start-up self test found the device's in-place pass exact: no pass samples its own
// render target, so the inverted pixels come back through a work graphic.
TEST_F(GraphicFilters, SelfTestPassesOnTheDevice) { EXPECT_EQ(GetInPlaceFilterFlag(), 1); }

// Without a device the graphics are memory images, read and written in place; the self test
// does not run.
TEST_F(GraphicFilterFixture, SoftwareScreenChild)
{
  if (!IsChildRun()) return;
  StartOn(false);
  EXPECT_EQ(GetInPlaceFilterFlag(), 0);
  CompareEveryType(true);
  for (int32_t g : graphics_) DeleteGraphic(g);
  graphics_.clear();
  ShutdownEngine();
}

TEST_F(GraphicFilterFixture, SoftwareScreen) { EXPECT_EQ(RunChildTest("GraphicFilterFixture.SoftwareScreenChild"), 0u); }

TEST_F(GraphicFilters, GradientMapReadsTheGradientGraphic)
{
  std::vector<uint32_t> source = FixturePixels(3), row = FixturePixels(4);
  row.resize(kWidth);
  for (int32_t reverse = 0; reverse < 2; reverse++) {
    int32_t graphic = MakeGraphic(kWidth, kHeight, source), gradient = MakeGraphic(kWidth, 1, row);
    MEMIMG* image = Make(kWidth, kHeight, source);
    MEMIMG* gradientImage = Make(kWidth, 1, row);
    ASSERT_EQ(0, FilterGraphic(graphic, FilterGradientMap, gradient, reverse));
    ASSERT_EQ(0, FilterMemImg(image, FilterGradientMap, gradientImage, reverse));
    EXPECT_EQ(Read(graphic), Pixels(image));
  }
}

// A rectangle that starts inside the source lands at the destination position of another
// graphic; a second pass reads the first one's output there, not at the source's origin.
TEST_F(GraphicFilters, RectangleMovesToTheDestination)
{
  const TypeCase moved[] = {
      {"invert", 0, FilterInvert, {}, 0, 0},
      {"gauss", 0, FilterGauss, {16, 300}, 0, 2},
      {"hsb adjust", 0, FilterHsb, {0, 90, 60, 20}, 0, 3},
      {"downscale", 0, FilterDownScale, {4}, 0, 2},
  };
  for (const TypeCase& c : moved) CheckCase(c, {3, 5, 50, 41}, {17, 2}, false, c.tolerance);
}

// A small source filtered far into a large destination: the work graphics of the passes reach
// the destination position, though the source's texture is smaller.
TEST_F(GraphicFilters, SmallSourceFarIntoALargeDestination)
{
  std::vector<uint32_t> pixels = FixturePixels(11), grey(kWidth * kHeight, Grey(9));
  pixels.resize(20 * 16);
  int32_t from = MakeGraphic(20, 16, pixels), to = MakeGraphic(kWidth, kHeight, grey);
  MEMIMG* image = Make(20, 16, pixels);
  MEMIMG* into = Make(kWidth, kHeight, grey);
  const TypeCase cases[] = {
      {"gauss", 0, FilterGauss, {8, 200}, 0, 2},
      {"hsb adjust", 0, FilterHsb, {0, 90, 60, 20}, 0, 3},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t* a = c.args;
    ASSERT_EQ(0, RunGraphicFilter(0, from, -1, to, 0, c.type, 0, 0, 20, 16, 0, 0, 0, 45, 40, a[0], a[1], a[2], a[3]));
    ASSERT_EQ(0, RunMemImgFilter(0, image, nullptr, into, 0, c.type, 0, 0, 20, 16, 0, 0, 0, 45, 40, a[0], a[1], a[2], a[3]));
    size_t at = 0;
    std::vector<uint32_t> got = Read(to), want = Pixels(into);
    EXPECT_LE(LargestDifference(got, want, &at), c.tolerance) << "pixel " << at << ": " << std::hex << got[at]
                                                              << " for " << want[at];
  }
}

// A cell cut from a larger graphic is first copied to its own place in a work graphic; a
// destination that cannot be rendered into gets the result through its pixels.
TEST_F(GraphicFilters, DerivedSourceAndPlainDestination)
{
  std::vector<uint32_t> source = FixturePixels(9), grey(kWidth * kHeight, Grey(9));
  int32_t sheet = MakeGraphic(kWidth, kHeight, source);
  int32_t cell = DeriveGraphic(10, 6, 40, 30, sheet);
  ASSERT_NE(cell, -1);
  graphics_.push_back(cell);
  PixelImage image;
  ASSERT_EQ(CreateArgb32Image(kWidth, kHeight, &image), 0);
  for (int32_t y = 0; y < kHeight; y++) memcpy(image.pixels + y * image.pitch, &grey[(size_t)y * kWidth], 4 * kWidth);
  int32_t plain = CreateGraphicFromImages(&image, nullptr);
  ReleaseImage(&image);
  ASSERT_NE(plain, -1);
  graphics_.push_back(plain);
  FilterGraphicInfo info;
  ASSERT_EQ(QueryFilterGraphicInfo(cell, &info), 0);
  EXPECT_EQ(info.wholeTexture, 0);
  ASSERT_EQ(QueryFilterGraphicInfo(plain, &info), 0);
  EXPECT_EQ(info.drawable, 0);
  MEMIMG* cellImage = Make(40, 30);
  for (int32_t y = 0; y < 30; y++)
    for (int32_t x = 0; x < 40; x++) Set(cellImage, x, y, source[(size_t)(y + 6) * kWidth + x + 10]);
  MEMIMG* into = Make(kWidth, kHeight, grey);
  std::vector<uint32_t> before = Read(plain);
  for (int32_t type : {FilterInvert, FilterGauss}) {
    ASSERT_EQ(0, RunGraphicFilter(0, cell, -1, plain, 0, type, 2, 3, 38, 27, 0, 0, 0, 20, 30, 8, 250));
    ASSERT_EQ(0, RunMemImgFilter(0, cellImage, nullptr, into, 0, type, 2, 3, 38, 27, 0, 0, 0, 20, 30, 8, 250));
    size_t at = 0;
    std::vector<uint32_t> got = Read(plain), want = Pixels(into);
    EXPECT_NE(got, before);
    EXPECT_LE(LargestDifference(got, want, &at), 2) << "pixel " << at << ": " << std::hex << got[at] << " for "
                                                    << want[at];
  }
}

// The draw settings a filter changes for its passes come back, and drawing goes on where it was.
TEST_F(GraphicFilters, DrawStateComesBack)
{
  int32_t g = MakeGraphic(kWidth, kHeight, FixturePixels(10));
  int32_t canvas = MakeGraphic(kWidth, kHeight, std::vector<uint32_t>(kWidth * kHeight, Grey(9)));
  ASSERT_EQ(SetDrawTarget(canvas), 0);
  SetBlendState(BlendAdd, 77);
  SetSamplingMode(0);
  SetAlphaTestState(D3DCMP_GREATER, 20);
  ASSERT_EQ(0, FilterGraphic(g, FilterGauss, 8, 200));
  EXPECT_EQ(GetDrawTarget(), canvas);
  EXPECT_EQ(GetSamplingMode(), 0);
  EXPECT_EQ(g_draw.blendMode, BlendAdd);
  EXPECT_EQ(g_draw.blendParam, 77);
  EXPECT_EQ(g_draw.alphaTestMode, D3DCMP_GREATER);
  EXPECT_EQ(g_draw.alphaTestRef, 20);
  SetBlendState(BlendNone, 0);
  SetAlphaTestState(-1, 0);
  SetSamplingMode(1);
  // A box drawn after the filter lands on the canvas.
  DrawFilledBox(4, 4, 8, 8, MakeScreenColor(200, 100, 50));
  EndSceneIfOpen();
  EXPECT_EQ(Read(canvas)[5 * kWidth + 5] & 0xFFFFFF, 0xC86432u);
  SetDrawTarget(DrawTargetBack);
}

// Watches the device calls: a draw whose render target is level 0 of a texture it samples.
struct FeedbackWatch {
  static IDirect3DSurface9* target;
  static IDirect3DBaseTexture9* stages[2];
  static int draws, feedback;
  static HRESULT SetRenderTarget(IDirect3DDevice9* device, DWORD slot, IDirect3DSurface9* surface)
  {
    if (slot == 0) target = surface;
    return kPlatformDeviceCalls.DeviceSetRenderTarget(device, slot, surface);
  }
  static HRESULT SetTexture(IDirect3DDevice9* device, DWORD stage, IDirect3DBaseTexture9* texture)
  {
    if (stage < 2) stages[stage] = texture;
    return kPlatformDeviceCalls.DeviceSetTexture(device, stage, texture);
  }
  static bool Samples(IDirect3DBaseTexture9* texture)
  {
    IDirect3DTexture9* plain = nullptr;
    IDirect3DSurface9* level = nullptr;
    if (!texture || FAILED(texture->QueryInterface(IID_IDirect3DTexture9, (void**)&plain))) return false;
    plain->GetSurfaceLevel(0, &level);
    plain->Release();
    if (level) level->Release();
    return level == target;
  }
  static HRESULT DrawUP(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride)
  {
    draws++;
    if (Samples(stages[0]) || Samples(stages[1])) feedback++;
    return kPlatformDeviceCalls.DeviceDrawPrimitiveUP(device, type, count, data, stride);
  }
};
IDirect3DSurface9* FeedbackWatch::target;
IDirect3DBaseTexture9* FeedbackWatch::stages[2];
int FeedbackWatch::draws, FeedbackWatch::feedback;

// In place, with in-place passes allowed by the self test, no draw samples its render target:
// not the one-pass types, not a two-pass chain, not the blur's edge rows.
TEST_F(GraphicFilters, NoPassSamplesItsRenderTarget)
{
  ASSERT_EQ(GetInPlaceFilterFlag(), 1);
  g_deviceCalls.DeviceSetRenderTarget = FeedbackWatch::SetRenderTarget;
  g_deviceCalls.DeviceSetTexture = FeedbackWatch::SetTexture;
  g_deviceCalls.DeviceDrawPrimitiveUP = FeedbackWatch::DrawUP;
  // Calls the state cache filters out leave the device as the cache has it.
  FeedbackWatch::target = g_device.cache.renderTargets[0];
  FeedbackWatch::stages[0] = g_device.cache.stageTexture[0], FeedbackWatch::stages[1] = g_device.cache.stageTexture[1];
  for (const TypeCase& c : kCases) CheckCase(c, {0, 0, kWidth, kHeight}, {0, 0}, true, c.tolerance);
  g_deviceCalls = kPlatformDeviceCalls;
  EXPECT_GT(FeedbackWatch::draws, (int)(sizeof kCases / sizeof kCases[0]));
  EXPECT_EQ(FeedbackWatch::feedback, 0);
}

int32_t CountHandles(int type)
{
  int32_t count = 0;
  ForEachHandle(type, [](void*, void* n) { return ++*(int32_t*)n, 0; }, &count);
  return count;
}

// Work graphics, shaders and the level curve are made once: a hundred more calls of a kind
// that uses each make no handle.
TEST_F(GraphicFilters, RepeatedCallsMakeNoHandles)
{
  int32_t g = MakeGraphic(kWidth, kHeight, FixturePixels(7)), blend = MakeGraphic(kWidth, kHeight, FixturePixels(8));
  auto run = [&](int32_t i) {
    EXPECT_EQ(0, FilterGraphic(g, FilterGauss, 16, 300 + i % 3));
    EXPECT_EQ(0, FilterGraphic(g, FilterLevel, 10, 240, 50 + i, 0, 255));
    EXPECT_EQ(0, RunGraphicFilter(0, g, -1, g, 0, FilterInvert, 2, 2, 30, 30, 0, 0, 0, 5, 7));
    EXPECT_EQ(0, RunGraphicFilter(1, g, blend, g, 128, BlendTypeRgbaSelectMix, 0, 0, kWidth, kHeight, 0, 0, 1, 0, 0, 1,
                                  2, 0, 3));
    EXPECT_EQ(0, RunGraphicFilter(1, g, blend, g, 128, BlendTypeOverlay, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0));
  };
  run(0);
  int32_t graphics = CountHandles(kHandleTypeGraphic), shaders = CountHandles(kHandleTypeShader);
  for (int32_t i = 1; i <= 100; i++) run(i);
  EXPECT_EQ(CountHandles(kHandleTypeGraphic), graphics);
  EXPECT_EQ(CountHandles(kHandleTypeShader), shaders);
}

// A rebuilt device brings back the shaders, the work graphics and the level curve under their
// handles: the same calls give the same pixels and make no new handle.
TEST_F(GraphicFilters, DeviceRebuildKeepsTheCaches)
{
  const TypeCase cases[] = {
      {"gauss", 0, FilterGauss, {8, 200}, 0, 2},
      {"level", 0, FilterLevel, {0, 255, 250, 0, 255}, 0, 0},
      {"select table", 1, BlendTypeRgbaSelectMix, {1, 2, 0, 3}, 0, 0},
  };
  for (const TypeCase& c : cases) CheckCase(c, {0, 0, kWidth, kHeight}, {0, 0}, true, c.tolerance);
  int32_t shaders = CountHandles(kHandleTypeShader);
  ASSERT_EQ(RecoverLostDevice(), 0);
  // The rebuild itself may add fonts' pages; the filters add nothing to what it leaves.
  int32_t graphics = CountHandles(kHandleTypeGraphic);
  for (const TypeCase& c : cases) CheckCase(c, {0, 0, kWidth, kHeight}, {0, 0}, true, c.tolerance);
  EXPECT_EQ(CountHandles(kHandleTypeGraphic), graphics + 2 * 3);  // each case makes two graphics
  EXPECT_EQ(CountHandles(kHandleTypeShader), shaders);
}

TEST_F(GraphicFilters, RefusedAndEmptyRequests)
{
  int32_t g = MakeGraphic(kWidth, kHeight, FixturePixels(6));
  std::vector<uint32_t> before = Read(g);
  EXPECT_EQ(-1, FilterGraphic(-1, FilterInvert));
  EXPECT_EQ(-1, FilterGraphic(g, 10));
  EXPECT_EQ(-1, RunGraphicFilter(1, g, 12345, g, 0, BlendTypeNormal, 0, 0, 4, 4, 0, 0, 0, 0, 0));
  EXPECT_EQ(-1, RunGraphicFilter(0, g, -1, g, 0, FilterInvert, 4, 0, 4, 4, 0, 0, 0, 0, 0));
  EXPECT_EQ(0, RunGraphicFilter(0, g, -1, g, 0, FilterInvert, kWidth, 0, kWidth + 5, 4, 0, 0, 0, 0, 0));
  EXPECT_EQ(0, RunGraphicFilter(0, g, -1, g, 0, FilterInvert, 0, 0, 4, 4, 0, 0, 0, kWidth, 0));
  EXPECT_EQ(Read(g), before);
}

}  // namespace
