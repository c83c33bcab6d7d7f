// Each type's shader pass as described without a device: file, sampling, second texture,
// divisor and the constant layouts the shaders are written against.
#include "filter_fixture.h"
#include <string>

namespace {

// The job is taken by value, so a test can go on changing its own copy between calls. The check is
// an EXPECT because ASSERT cannot be used in a function that returns a value; after a failure the
// caller still receives desc.
ShaderPassDesc Describe(FilterJob job, int32_t textureWidth = 256, int32_t textureHeight = 128)
{
  ShaderPassDesc desc;
  EXPECT_EQ(0, DescribeShaderPass(&job, textureWidth, textureHeight, &desc));
  return desc;
}

// Zeroing leaves passIndex at 0 and every argument at zero, so tests set only what they examine.
// The same type number means a filter or a blend depending on blendFlag.
FilterJob Job(int32_t blendFlag, int32_t type)
{
  FilterJob job = {};
  job.blendFlag = blendFlag;
  job.type = type;
  return job;
}

// Compares one four-float constant register, allowing for float rounding. The index is not checked
// against constantCount, so callers that depend on the count assert it first.
void ExpectVector(const ShaderPassDesc& d, int index, float x, float y, float z, float w)
{
  const float* v = d.constants[index];
  EXPECT_FLOAT_EQ(x, v[0]) << "c" << index;
  EXPECT_FLOAT_EQ(y, v[1]) << "c" << index;
  EXPECT_FLOAT_EQ(z, v[2]) << "c" << index;
  EXPECT_FLOAT_EQ(w, v[3]) << "c" << index;
}

TEST(FilterShaderPass, FilesSamplingAndStages)
{
  struct Case { int32_t blendFlag, type, sampling, stages, constants; const char* file; } cases[] = {
      {0, FilterMono, 0, 1, 2, "Mono.pso"},
      {0, FilterInvert, 0, 1, 0, "Invert.pso"},
      {0, FilterLevel, 0, 2, 1, "Level.pso"},
      {0, FilterTwoColor, 0, 1, 3, "TwoColor.pso"},
      {0, FilterGradientMap, 0, 2, 1, "GradientMap.pso"},
      {0, FilterPremultipliedAlpha, 0, 1, 0, "PremultipliedAlpha.pso"},
      {0, FilterHsb, 0, 1, 3, "Hsb_RGB_TO_HSB.pso"},
      {1, BlendTypeNormal, 1, 2, 2, "BasBF_Normal.pso"},
      {1, BlendTypeExclusion, 1, 2, 2, "BasBF_Exclusion.pso"},
      {1, BlendTypeNormalAlphaCh, 1, 2, 2, "BasBF_Normal_AlphaCh.pso"},
      {1, BlendTypeMultipleAOnly, 1, 2, 2, "BasBF_Multiple_AOnly.pso"},
  };
  for (const Case& c : cases) {
    ShaderPassDesc d = Describe(Job(c.blendFlag, c.type));
    EXPECT_STREQ(c.file, d.file);
    EXPECT_EQ(c.sampling, d.sampling) << c.file;
    EXPECT_EQ(c.stages, d.stages) << c.file;
    EXPECT_EQ(c.constants, d.constantCount) << c.file;
    EXPECT_EQ(1, d.divisor) << c.file;
  }
  // A type without a shader and a comparison outside the known ones both return -1, and refused is
  // not read afterwards.
  ShaderPassDesc refused;
  FilterJob bad = Job(0, 10);
  EXPECT_EQ(-1, DescribeShaderPass(&bad, 1, 1, &refused));
  bad = Job(0, FilterBrightClip);
  bad.args.compare = 4;
  EXPECT_EQ(-1, DescribeShaderPass(&bad, 1, 1, &refused));
}

// The layout is the texture size in c0, weights from c1, and sample offsets from c5 to c20. Pass 0
// offsets along x and pass 1 along y, each divided by that axis's texture size.
TEST(FilterShaderPass, GaussLayout)
{
  FilterJob job = Job(0, FilterGauss);
  job.args.gaussClass = 12;
  job.args.gaussP = 2.5f;
  for (int pass = 0; pass < 2; pass++) {
    job.passIndex = pass;
    ShaderPassDesc d = Describe(job, 256, 128);
    EXPECT_STREQ("Gauss_16Pixel_PS.pso", d.file);
    EXPECT_EQ(1, d.sampling);
    ASSERT_EQ(21, d.constantCount);
    ExpectVector(d, 0, 256, 128, 0, 0);
    // Weights are packed four to a register, so weight 5 sits in c2.y. They are compared exactly
    // with the shared g_filter values after Describe, which tests their placement and not the
    // curve itself.
    for (int i = 0; i < 8; i++) EXPECT_EQ(g_filter.gauss.weights[i], d.constants[1 + i / 4][i % 4]) << i;
    ExpectVector(d, 5, 0, 0, 0, 0);
    // After the zero offset in c5, offsets start at 1.5 texels and grow by 2 per register: c20 is
    // 1.5 + 14 * 2 = 29.5.
    ExpectVector(d, 6, pass ? 0 : 1.5f / 256, pass ? 1.5f / 128 : 0, 0, 0);
    ExpectVector(d, 20, pass ? 0 : 29.5f / 256, pass ? 29.5f / 128 : 0, 0, 0);
  }
  // Without blur there is no shader: the pass copies its source.
  job.args.gaussP = 0.0f;
  ShaderPassDesc copy = Describe(job);
  EXPECT_STREQ("", copy.file);
  EXPECT_EQ(0, copy.constantCount);
}

// The factor is raised to a divisor the shaders support: 1 uses the X2 file and 3 the X4 file. The
// number of samples is half the divisor squared, so 2, 4 and 8 take 1, 4 and 16.
TEST(FilterShaderPass, DownScaleSamples)
{
  FilterJob job = Job(0, FilterDownScale);
  job.args.factor = 1;
  ShaderPassDesc two = Describe(job, 64, 32);
  EXPECT_STREQ("DownScaleX2.pso", two.file);
  EXPECT_EQ(2, two.divisor);
  ASSERT_EQ(1, two.constantCount);
  ExpectVector(two, 0, 0, 0, 0, 0);
  job.args.factor = 3;
  ShaderPassDesc four = Describe(job, 64, 32);
  EXPECT_STREQ("DownScaleX4.pso", four.file);
  ASSERT_EQ(4, four.constantCount);
  ExpectVector(four, 0, -1 / 64.0f, -1 / 32.0f, 0, 0);
  ExpectVector(four, 1, 1 / 64.0f, -1 / 32.0f, 0, 0);
  ExpectVector(four, 2, -1 / 64.0f, 1 / 32.0f, 0, 0);
  job.args.factor = 8;
  ShaderPassDesc eight = Describe(job, 64, 32);
  EXPECT_EQ(8, eight.divisor);
  ASSERT_EQ(16, eight.constantCount);
  // Samples run row by row, two texels apart and centred on zero: -3, -1, 1, 3. Index 1 therefore
  // moves in x, index 4 starts the next row and index 15 is the opposite corner.
  ExpectVector(eight, 0, -3 / 64.0f, -3 / 32.0f, 0, 0);
  ExpectVector(eight, 1, -1 / 64.0f, -3 / 32.0f, 0, 0);
  ExpectVector(eight, 4, -3 / 64.0f, -1 / 32.0f, 0, 0);
  ExpectVector(eight, 15, 3 / 64.0f, 3 / 32.0f, 0, 0);
}

TEST(FilterShaderPass, ParameterConstants)
{
  FilterJob mono = Job(0, FilterMono);
  mono.args.cb = 100.0f;  // the argument 255, x 100 / 255
  ShaderPassDesc m = Describe(mono);
  ExpectVector(m, 0, 0.299f, 0.587f, 0.114f, 0);
  ExpectVector(m, 1, 0, 0.34414f * 0.5f, 1.772f * 0.5f, 0);

  FilterJob hsb = Job(0, FilterHsb);
  hsb.args.hue = 90.0f;
  hsb.args.saturation = 20.0f;
  hsb.args.brightness = -40.0f;
  hsb.passIndex = 1;
  ShaderPassDesc h = Describe(hsb);
  EXPECT_STREQ("Hsb_HSB_TO_RGB.pso", h.file);
  // Hue is passed in sixths of the circle, 90 / 60 = 1.5, and brightness as a fraction, -40 / 100
  // = -0.4.
  ExpectVector(h, 0, 1.5f, 1.0f, -0.4f, 0);
  hsb.args.hsbMode = 1;
  hsb.args.hue = -30.0f;
  ShaderPassDesc lock = Describe(hsb);
  EXPECT_STREQ("Hsb_HSB_HLOCK.pso", lock.file);
  // A hue of -30 arrives as 0 and not as -0.5. The passIndex of 1 left from the case above does
  // not change which shader is chosen.
  ExpectVector(lock, 0, 0, 1.0f, -0.4f, 0);

  // BrightClip: the fill shader and colour for a set flag, zeros without.
  FilterJob clip = Job(0, FilterBrightClip);
  clip.args.compare = BrightClip::Greater;
  clip.args.border = 51.0f;
  clip.args.fillFlag = 1;
  clip.args.fill[0] = 1.0f, clip.args.fill[3] = 0.5f;
  ShaderPassDesc fill = Describe(clip);
  EXPECT_STREQ("BrightClipFillGreater.pso", fill.file);
  // The border is scaled from 0..255 to 0..1, 51 / 255 = 0.2, and repeated in all four components.
  ExpectVector(fill, 0, 0.2f, 0.2f, 0.2f, 0.2f);
  ExpectVector(fill, 2, 1.0f, 0, 0, 0.5f);
  clip.args.fillFlag = 0;
  clip.args.compare = BrightClip::Less;
  ShaderPassDesc plain = Describe(clip);
  EXPECT_STREQ("BrightClipLess.pso", plain.file);
  // The fill colour is still set in the arguments here, so the zeros show that fillFlag alone
  // decides whether it reaches the shader.
  ExpectVector(plain, 2, 0, 0, 0, 0);

  // Level: an empty input range gets a finite scale.
  FilterJob level = Job(0, FilterLevel);
  level.args.inMin = 51.0f, level.args.inMax = 102.0f, level.args.gamma = 1.0f, level.args.outMax = 255.0f;
  // c0 holds the input minimum, 51 / 255 = 0.2, then one over the input range, 1 / (0.4 - 0.2),
  // and the output limits scaled to 0..1.
  ExpectVector(Describe(level), 0, 0.2f, 1 / 0.2f, 0, 1.0f);
  // The minimum now lies above the maximum of 102, so it is held at 102 / 255 = 0.4 and the range
  // collapses.
  level.args.inMin = 200.0f;
  ShaderPassDesc empty = Describe(level);
  const float* scale = empty.constants[0];
  EXPECT_FLOAT_EQ(0.4f, scale[0]);
  // Only bounds are checked: the scale must be steeper than one level of 255, yet a division by
  // zero would give infinity and fail the upper limit.
  EXPECT_TRUE(scale[1] > 255.0f && scale[1] < 1e6f) << scale[1];

  FilterJob two = Job(0, FilterTwoColor);
  two.args.threshold = 51.0f;
  // The threshold shares a register with the grey weights, in w as 51 / 255.
  ExpectVector(Describe(two), 0, 0.299f, 0.587f, 0.114f, 0.2f);
}

TEST(FilterShaderPass, ChannelSelectionPass)
{
  FilterJob job = Job(1, BlendTypeRgbaSelectMix);
  job.ratio = 0.5f;
  int32_t selectors[4] = {4, 5, 6, 3};
  memcpy(job.args.selectors, selectors, sizeof selectors);
  ShaderPassDesc d = Describe(job);
  EXPECT_STREQ("RGBAMix_SRSGSBBA.pso", d.file);
  EXPECT_EQ(1, d.exchange);
  EXPECT_EQ(0, d.sampling);
  ExpectVector(d, 0, 0.5f, 0.5f, 0.5f, 0.5f);
  // These are the selectors after the exchange, {0, 1, 2, 7}, each raised by 0.5 so that it lies
  // clear of the whole numbers.
  ExpectVector(d, 1, 0.5f, 1.5f, 2.5f, 7.5f);
  int32_t table[4] = {2, 1, 0, 3};
  memcpy(job.args.selectors, table, sizeof table);
  ShaderPassDesc t = Describe(job);
  EXPECT_STREQ("", t.file);
  // A selection served by the table leaves the file name empty, so a caller must look at
  // tableIndex before taking an empty name for a plain copy.
  EXPECT_EQ(147, t.tableIndex);
}

}  // namespace
