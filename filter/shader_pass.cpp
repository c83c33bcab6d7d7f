// Each type's shader pass described without a device: the shader file, the sampling, the
// second texture and the float constants from c0, fed with the same parameter terms as the
// software kernels, so both paths start from one set of numbers.
#include "filter/filter_local.h"
#include <cstdio>
#include <cstring>

namespace {

const char* const kBlendShaderFiles[17] = {
    "BasBF_Normal.pso",    nullptr,                    "BasBF_Multiple.pso",   "BasBF_Difference.pso",
    "BasBF_Add.pso",       "BasBF_Screen.pso",         "BasBF_Overlay.pso",    "BasBF_Dodge.pso",
    "BasBF_Burn.pso",      "BasBF_Darken.pso",         "BasBF_Lighten.pso",    "BasBF_SoftLight.pso",
    "BasBF_HardLight.pso", "BasBF_Exclusion.pso",      "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso",
    "BasBF_Multiple_AOnly.pso",
};

// A shader's luminance weights.
const float kLuminance[4] = {0.299f, 0.587f, 0.114f, 0.0f};

void Vector(ShaderPassDesc* d, float x, float y, float z, float w)
{
  float* v = d->constants[d->constantCount++];
  v[0] = x, v[1] = y, v[2] = z, v[3] = w;
}
void Vector(ShaderPassDesc* d, const float v[4]) { Vector(d, v[0], v[1], v[2], v[3]); }

void Use(ShaderPassDesc* d, const char* file, int32_t sampling, int32_t stages = 1)
{
  snprintf(d->file, sizeof d->file, "%s", file);
  d->sampling = sampling;
  d->stages = stages;
}

// Weights in c1-c4; in c5-c20 the sample offsets 0, 1.5, 3.5, ..., 29.5 texels along the pass:
// a bilinear sample at 2k - 0.5 averages the texels at 2k - 1 and 2k.
void DescribeGauss(const FilterJob* job, float w, float h, ShaderPassDesc* d)
{
  int32_t widthClass = GaussWidthClass(job->args.gaussClass);
  UpdateGaussWeights(widthClass, job->args.gaussP);
  d->sampling = 1;
  if (job->args.gaussP < 1e-7f) return;
  char file[32];
  snprintf(file, sizeof file, "Gauss_%02dPixel_PS.pso", widthClass);
  Use(d, file, 1);
  Vector(d, w, h, 0.0f, 0.0f);
  for (int i = 0; i < 16; i += 4) Vector(d, &g_filter.gauss.weights[i]);
  for (int k = 0; k < 16; k++) {
    float offset = k ? 2.0f * k - 0.5f : 0.0f;
    if (job->passIndex == 0)
      Vector(d, offset / w, 0.0f, 0.0f, 0.0f);
    else
      Vector(d, 0.0f, offset / h, 0.0f, 0.0f);
  }
}

// Sample offsets in texels: one at the block's centre for 2, a 2 x 2 grid of bilinear samples
// for 4, a 4 x 4 grid (y outer) for 8; each sample averages 2 x 2 texels.
void DescribeDownScale(const FilterJob* job, float w, float h, ShaderPassDesc* d)
{
  int32_t f = NormaliseDownScaleFactor(job->args.factor);
  char file[32];
  snprintf(file, sizeof file, "DownScaleX%d.pso", f);
  Use(d, file, 1);
  d->divisor = f;
  int32_t steps = f / 2;
  for (int32_t j = 0; j < steps; j++)
    for (int32_t i = 0; i < steps; i++)
      Vector(d, (float)(2 * i - (steps - 1)) / w, (float)(2 * j - (steps - 1)) / h, 0.0f, 0.0f);
}

int DescribeBrightClip(const FilterJob* job, ShaderPassDesc* d)
{
  const FilterArgs& a = job->args;
  if (a.compare != BrightClip::Less && a.compare != BrightClip::Greater) return -1;
  // The flag is 0 or 1 once read, so this path fills exactly where the software one does.
  bool fill = a.fillFlag != 0, less = a.compare == BrightClip::Less;
  Use(d, less ? (fill ? "BrightClipFillLess.pso" : "BrightClipLess.pso")
              : (fill ? "BrightClipFillGreater.pso" : "BrightClipGreater.pso"),
      0);
  float b = BrightClipBorder(a);
  Vector(d, b, b, b, b);
  Vector(d, kLuminance);
  if (fill)
    Vector(d, a.fill);
  else
    Vector(d, 0.0f, 0.0f, 0.0f, 0.0f);
  return 0;
}

void DescribeHsb(const FilterJob* job, ShaderPassDesc* d)
{
  const char* file = job->args.hsbMode == 1 ? "Hsb_HSB_HLOCK.pso"
                     : job->passIndex == 0  ? "Hsb_RGB_TO_HSB.pso"
                                            : "Hsb_HSB_TO_RGB.pso";
  Use(d, file, 0);
  HsbTerms t = ComputeHsbTerms(job->args);
  Vector(d, t.h, t.sPrime, t.d, 0.0f);
  Vector(d, 0.5f, 0.5f, 0.5f, 0.5f);
  Vector(d, 1.0f, 1.0f, 1.0f, 1.0f);
}

// An empty input range gets a steep finite scale in place of 1 / 0: one 8-bit step above min
// already reaches the top of the curve, as on the software path.
void DescribeLevel(const FilterJob* job, ShaderPassDesc* d)
{
  // Nearest: the curve lookup must hit one texel, as the integer path indexes its table.
  Use(d, "Level.pso", 0, 2);
  LevelTerms t = ComputeLevelTerms(job->args);
  float range = t.max - t.min;
  Vector(d, t.min, range * 255.0f >= 1.0f ? 1.0f / range : 65536.0f, t.outMin, t.outMax);
}

void DescribeFilter(const FilterJob* job, float w, float h, ShaderPassDesc* d)
{
  const FilterArgs& a = job->args;
  switch (job->type) {
    case FilterMono: {
      Use(d, "Mono.pso", 0);
      MonoTerms t = ComputeMonoTerms(a);
      Vector(d, kLuminance);
      Vector(d, 1.402f * t.d, 0.34414f * t.c - 0.71414f * t.d, 1.772f * t.c, 0.0f);
      break;
    }
    case FilterGauss: DescribeGauss(job, w, h, d); break;
    case FilterDownScale: DescribeDownScale(job, w, h, d); break;
    case FilterHsb: DescribeHsb(job, d); break;
    case FilterInvert: Use(d, "Invert.pso", 0); break;
    case FilterLevel: DescribeLevel(job, d); break;
    case FilterTwoColor:
      Use(d, "TwoColor.pso", 0);
      Vector(d, kLuminance[0], kLuminance[1], kLuminance[2], a.threshold / 255.0f);
      Vector(d, a.color1);
      Vector(d, a.color2);
      break;
    case FilterGradientMap:
      Use(d, a.reverse ? "GradientMapRev.pso" : "GradientMap.pso", 0, 2);
      Vector(d, kLuminance);
      break;
    default: Use(d, "PremultipliedAlpha.pso", 0); break;
  }
}

void DescribeBlend(const FilterJob* job, ShaderPassDesc* d)
{
  float r = job->ratio;
  if (job->type != BlendTypeRgbaSelectMix) {
    Use(d, kBlendShaderFiles[job->type], 1, 2);
    Vector(d, r, r, r, r);
    Vector(d, 1.0f, 1.0f, 1.0f, 1.0f);
    return;
  }
  RgbaMixChoice choice;
  ChooseRgbaMixShader(job->args.selectors, &choice);
  Use(d, choice.file, 0, 2);
  d->tableIndex = choice.tableIndex;
  d->exchange = choice.exchange;
  const int32_t* s = choice.selectors;
  Vector(d, r, r, r, r);
  Vector(d, s[0] + 0.5f, s[1] + 0.5f, s[2] + 0.5f, s[3] + 0.5f);
}

}  // namespace

int DescribeShaderPass(const FilterJob* job, int32_t textureWidth, int32_t textureHeight, ShaderPassDesc* desc)
{
  memset(desc, 0, sizeof *desc);
  desc->tableIndex = -1;
  desc->divisor = 1;
  desc->stages = 1;
  if (job->blendFlag) {
    if ((uint32_t)job->type > 16) return -1;
    DescribeBlend(job, desc);
    return 0;
  }
  if ((uint32_t)job->type > 9) return -1;
  if (job->type == FilterBrightClip) return DescribeBrightClip(job, desc);
  DescribeFilter(job, (float)textureWidth, (float)textureHeight, desc);
  return 0;
}
