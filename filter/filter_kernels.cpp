// The ten filters' pixel arithmetic on ARGB32 images (bytes blue, green, red, alpha). Each
// kernel fills the job's destination image from its source image; the shader passes must give
// the same results. Signed shifts are arithmetic and divisions truncate toward zero.
#include "filter/filter_local.h"
#include "softrender/softrender.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// The gamma fields start far from any gamma, so the first use fills each curve.
FilterState g_filter = {{{}, 0.0f, 0}, {{}, -10000000.0f}, {}, {{}, {}, 0, -10000000.0f}};

namespace {

template <class T> T Limit(T v, T lo, T hi) { return v < lo ? lo : v > hi ? hi : v; }

uint8_t Byte(int32_t v) { return (uint8_t)Limit(v, 0, 255); }

// A 0-1 colour component as a byte: trunc(component x 255), limited.
uint8_t ComponentByte(float component) { return Byte(TruncFloat(component * 255.0f)); }

// A (r, g, b, a) vector as the 4 bytes of a pixel.
void VectorToPixel(const float rgba[4], uint8_t out[4])
{
  out[0] = ComponentByte(rgba[2]);
  out[1] = ComponentByte(rgba[1]);
  out[2] = ComponentByte(rgba[0]);
  out[3] = ComponentByte(rgba[3]);
}

// Calls fn (source pixel, destination pixel) for every pixel of the destination image.
template <class Fn> void ForEachPixel(FilterJob* job, Fn fn)
{
  const PixelImage& s = job->sourceImage;
  PixelImage& d = job->destImage;
  for (int32_t y = 0; y < d.height; y++) {
    const uint8_t* sp = s.pixels + (size_t)y * s.pitch;
    uint8_t* dp = d.pixels + (size_t)y * d.pitch;
    for (int32_t x = 0; x < d.width; x++) fn(sp + 4 * x, dp + 4 * x);
  }
}

// One line of the blur along a row (step 4) or a column (step pitch). Weight k > 0 covers the
// pixel pairs at 2k - 1 and 2k on both sides, as a bilinear sample between them would: the
// pair sums are halved by the >> 1. The line is first gathered into `padded` with its end
// pixels repeated `reach` times beyond both ends, so the sums need no bounds.
void GaussLine(const uint8_t* in, int32_t inStep, uint8_t* out, int32_t outStep, int32_t count, const uint32_t* w,
               int n, uint8_t* padded)
{
  int32_t reach = 2 * (n - 1);
  for (int32_t i = -reach; i < count + reach; i++)
    memcpy(padded + 4 * (size_t)(i + reach), in + (size_t)Limit(i, 0, count - 1) * inStep, 4);
  const uint8_t* line = padded + 4 * reach;
  for (int32_t i = 0; i < count; i++) {
    for (int ch = 0; ch < 4; ch++) {
      const uint8_t* c = line + 4 * i + ch;
      uint32_t pairs = 0;
      for (int k = 1; k < n; k++) pairs += w[k] * (uint32_t)(c[8 * k - 4] + c[8 * k] + c[4 - 8 * k] + c[-8 * k]);
      out[(size_t)i * outStep + ch] = (uint8_t)((c[0] * w[0] + (pairs >> 1)) >> 16);
    }
  }
}

// Sector hue >> 8 of the colour wheel (0 red, 2 green, 4 blue), f the position inside it.
void PureHueColor(int32_t hue, int32_t rgb[3])
{
  enum Ramp : int8_t { None, Full, Up, Down };
  static const Ramp kSectors[6][3] = {{Full, Up, None},   {Down, Full, None}, {None, Full, Up},
                                      {None, Down, Full}, {Up, None, Full},   {Full, None, Down}};
  int32_t f = hue & 255;
  for (int c = 0; c < 3; c++) {
    Ramp r = kSectors[hue >> 8][c];
    rgb[c] = r == Full ? 255 : r == None ? 0 : r == Up ? f : 255 - f;
  }
}

// The hue of r, g, b in 256ths of a sector (0 .. 1535), max > min.
int32_t HueOf(int32_t r, int32_t g, int32_t b, int32_t max, int32_t min)
{
  int32_t dr = ((max - r) << 8) / (max - min), dg = ((max - g) << 8) / (max - min), db = ((max - b) << 8) / (max - min);
  int32_t hue = r == max ? db - dg : g == max ? dr - db + 512 : dg - dr + 1024;
  return hue < 0 ? hue + 1536 : hue;
}

struct HsbParams {
  int32_t hueLock, hue12, sat, br;
};

void HsbPixel(const HsbParams& p, const uint8_t* s, uint8_t* o)
{
  int32_t c[3] = {s[2], s[1], s[0]};
  for (int32_t& v : c) v = p.br > 0 ? v + (((255 - v) * p.br) >> 8) : (v * (p.br + 256)) >> 8;
  int32_t max = std::max(c[0], std::max(c[1], c[2])), min = std::min(c[0], std::min(c[1], c[2]));
  int32_t sum = max + min, l = sum >> 1, sat = 0, hue = 0;
  if (max != min) {
    sat = ((max - min) << 8) / (l > 128 ? 512 - sum : sum);
    hue = HueOf(c[0], c[1], c[2], max, min);
  }
  if (p.hueLock) {
    hue = p.hue12 >= 1536 ? p.hue12 - 1536 : p.hue12;
  } else {
    hue += p.hue12;
    hue += hue < 0 ? 1536 : hue >= 1536 ? -1536 : 0;
  }
  int32_t s2 = std::min((p.sat * sat) >> 8, 256);
  int32_t rgb[3];
  PureHueColor(hue, rgb);
  for (int32_t& v : rgb) {
    v += ((128 - v) * (256 - s2)) >> 8;
    v = l <= 128 ? (2 * l * v) >> 8 : v + (((255 - v) * (l - 128) * 2) >> 8);
  }
  o[0] = (uint8_t)rgb[2];
  o[1] = (uint8_t)rgb[1];
  o[2] = (uint8_t)rgb[0];
  o[3] = s[3];
}


// The curve's entry for channel c. An empty input range (inRange 0, also when min and max
// differ by less than a step after truncation) is the limit of a shrinking range: a step
// from T[0] to T[255] just above inMin.
int32_t LevelCurve(int32_t c, int32_t inMin, int32_t inRange)
{
  int32_t k = inRange > 0 ? ((c - inMin) * 256) / inRange : c > inMin ? 256 : -1;
  return g_filter.level.values[k < 0 ? 0 : k > 255 ? 255 : k];
}

}  // namespace

// T[i] = pow(i / 255, 1 / gamma) x 255, remade only when gamma moves by more than 0.0001.
void UpdateLevelTable(float gamma)
{
  if (std::fabs(g_filter.level.gamma - gamma) <= 0.0001f) return;
  for (int i = 0; i < 256; i++) {
    float v = std::pow((float)i / 255.0f, 1.0f / gamma) * 255.0f;
    g_filter.level.values[i] = v > 255.0f ? 255 : TruncFloat(v);
  }
  g_filter.level.gamma = gamma;
}

// ---- Parameter terms shared with the shader passes ------------------------------------------

int32_t GaussWidthClass(int32_t width) { return width <= 8 ? 8 : width <= 16 ? 16 : 32; }

// Remade only when the parameter moves by more than 0.0002 or the class changes: w[i] =
// exp(-i^2 / 2p), normalised so that w[0] + 2 (w[1] + ... + w[n-1]) = 1.
void UpdateGaussWeights(int32_t widthClass, float p)
{
  if (p < 1e-7f || (std::fabs(g_filter.gauss.p - p) <= 0.0002f && g_filter.gauss.widthClass == widthClass)) return;
  g_filter.gauss.p = p;
  g_filter.gauss.widthClass = widthClass;
  int n = widthClass / 2;
  float total = 0.0f;
  for (int i = 0; i < n; i++) {
    g_filter.gauss.weights[i] = std::exp(-0.5f * (float)(i * i) / p);
    total += i == 0 ? g_filter.gauss.weights[i] : 2.0f * g_filter.gauss.weights[i];
  }
  for (int i = 0; i < n; i++) g_filter.gauss.weights[i] /= total;
}

MonoTerms ComputeMonoTerms(const FilterArgs& a)
{
  return {Limit(a.cb / 200.0f, -0.5f, 0.5f), Limit(a.cr / 200.0f, -0.5f, 0.5f)};
}

float BrightClipBorder(const FilterArgs& a) { return Limit(a.border / 255.0f, 0.0f, 1.0f); }

// Adjust mode turns the hue by -180 to 180 degrees; hue lock (and any other mode) sets 0 to 360.
HsbTerms ComputeHsbTerms(const FilterArgs& a)
{
  float e = a.hsbMode == 0 ? Limit(a.hue / 360.0f, -0.5f, 0.5f) : Limit(a.hue / 360.0f, 0.0f, 1.0f);
  float g = Limit(a.saturation / 100.0f, -1.0f, 1.0f);
  return {6.0f * e, g <= 0.0f ? g : 5.0f * g, a.brightness / 100.0f};
}

LevelTerms ComputeLevelTerms(const FilterArgs& a)
{
  LevelTerms t = {Limit(a.inMin / 255.0f, 0.0f, 1.0f), Limit(a.inMax / 255.0f, 0.0f, 1.0f),
                  Limit(a.outMin / 255.0f, 0.0f, 1.0f), Limit(a.outMax / 255.0f, 0.0f, 1.0f), std::max(a.gamma, 0.001f)};
  if (t.max < t.min) t.min = t.max;
  if (t.outMax < t.outMin) t.outMin = t.outMax;
  return t;
}

// ---- Kernels ---------------------------------------------------------------------------------

int ApplyInvertFilter(FilterJob* job)
{
  ForEachPixel(job, [](const uint8_t* s, uint8_t* o) {
    o[0] = (uint8_t)(255 - s[0]);
    o[1] = (uint8_t)(255 - s[1]);
    o[2] = (uint8_t)(255 - s[2]);
    o[3] = s[3];
  });
  return 0;
}

// B, G, R = (c x A) >> 8: the shift divides by 256, so 255 at full alpha gives 254.
int ApplyPremultipliedAlphaFilter(FilterJob* job)
{
  ForEachPixel(job, [](const uint8_t* s, uint8_t* o) {
    for (int ch = 0; ch < 3; ch++) o[ch] = (uint8_t)((s[ch] * s[3]) >> 8);
    o[3] = s[3];
  });
  return 0;
}

// Luminance plus a chroma offset per channel, in 12-bit fixed point.
int ApplyMonoFilter(FilterJob* job)
{
  MonoTerms t = ComputeMonoTerms(job->args);
  float c = t.c, d = t.d;
  int32_t roff = TruncFloat(d * 1.402f * 255.0f * 4096.0f);
  int32_t goff = TruncFloat((c * 0.34414f - d * 0.71414f) * 255.0f * 4096.0f);
  int32_t boff = TruncFloat(c * 1.772f * 255.0f * 4096.0f);
  ForEachPixel(job, [=](const uint8_t* s, uint8_t* o) {
    int32_t y = Luminance12(s);
    o[0] = Byte((y + boff) >> 12);
    o[1] = Byte((y + goff) >> 12);
    o[2] = Byte((y + roff) >> 12);
    o[3] = s[3];
  });
  return 0;
}

int ApplyGaussFilter(FilterJob* job)
{
  int32_t widthClass = GaussWidthClass(job->args.gaussClass);
  float p = job->args.gaussP;
  UpdateGaussWeights(widthClass, p);
  PixelImage& s = job->sourceImage;
  PixelImage& d = job->destImage;
  if (p < 1e-7f) return CopyImageRect(0, 0, s.width, s.height, 0, 0, &s, &d) < 0 ? -1 : 0;
  int n = widthClass / 2;
  uint32_t w[16];
  for (int i = 0; i < n; i++) w[i] = (uint32_t)TruncFloat(g_filter.gauss.weights[i] * 65536.0f);
  PixelImage mid = {}, padded = {};
  if (CreateArgb32Image(d.width, d.height, &mid) < 0 ||
      CreateArgb32Image(std::max(d.width, d.height) + 2 * widthClass, 1, &padded) < 0) {
    ReleaseImage(&mid);
    return -1;
  }
  for (int32_t y = 0; y < d.height; y++)
    GaussLine(s.pixels + (size_t)y * s.pitch, 4, mid.pixels + (size_t)y * mid.pitch, 4, d.width, w, n, padded.pixels);
  for (int32_t x = 0; x < d.width; x++)
    GaussLine(mid.pixels + 4 * x, mid.pitch, d.pixels + 4 * x, d.pitch, d.height, w, n, padded.pixels);
  ReleaseImage(&padded);
  ReleaseImage(&mid);
  return 0;
}

// Each output pixel is the mean of its f x f block: the sum >> 2, 4 or 6.
int ApplyDownScaleFilter(FilterJob* job)
{
  int32_t f = NormaliseDownScaleFactor(job->args.factor);
  int shift = f == 2 ? 2 : f == 4 ? 4 : 6;
  const PixelImage& s = job->sourceImage;
  PixelImage& d = job->destImage;
  for (int32_t y = 0; y < d.height; y++) {
    for (int32_t x = 0; x < d.width; x++) {
      uint32_t sum[4] = {};
      for (int32_t j = 0; j < f; j++) {
        const uint8_t* row = s.pixels + (size_t)(y * f + j) * s.pitch + (size_t)x * f * 4;
        for (int32_t i = 0; i < 4 * f; i++) sum[i & 3] += row[i];
      }
      uint8_t* o = d.pixels + (size_t)y * d.pitch + 4 * x;
      for (int ch = 0; ch < 4; ch++) o[ch] = (uint8_t)(sum[ch] >> shift);
    }
  }
  return 0;
}

// Pixels beyond the border are filled, or without fill keep what the destination held.
int ApplyBrightClipFilter(FilterJob* job)
{
  const FilterArgs& a = job->args;
  if (a.compare != BrightClip::Less && a.compare != BrightClip::Greater) return -1;
  int32_t border12 = TruncFloat(BrightClipBorder(a) * 255.0f * 4096.0f);
  uint8_t fill[4];
  VectorToPixel(a.fill, fill);
  bool less = a.compare == BrightClip::Less, filled = a.fillFlag != 0;
  ForEachPixel(job, [&](const uint8_t* s, uint8_t* o) {
    int32_t y = Luminance12(s);
    bool beyond = less ? y < border12 : y > border12;
    if (!beyond)
      memcpy(o, s, 4);
    else if (filled)
      memcpy(o, fill, 4);
  });
  return 0;
}

int ApplyHsbFilter(FilterJob* job)
{
  const FilterArgs& a = job->args;
  HsbTerms t = ComputeHsbTerms(a);
  HsbParams p;
  p.hueLock = a.hsbMode == 1;
  p.hue12 = TruncFloat(t.h * 256.0f);
  p.sat = 256 + TruncFloat(t.sPrime * 256.0f);
  // Beyond +-256 the 8-bit steps overflow (and 512 - sum can reach 0): +-256 is all the way.
  p.br = Limit(TruncFloat(t.d * 256.0f), -256, 256);
  ForEachPixel(job, [&](const uint8_t* s, uint8_t* o) { HsbPixel(p, s, o); });
  return 0;
}

// Input range, gamma curve and output range per channel; the output scale divides by 256.
int ApplyLevelFilter(FilterJob* job)
{
  const FilterArgs& a = job->args;
  LevelTerms t = ComputeLevelTerms(a);
  UpdateLevelTable(t.gamma);
  int32_t inMin = TruncFloat(t.min * 255.0f), inRange = TruncFloat(t.max * 255.0f) - inMin;
  int32_t outMin = TruncFloat(t.outMin * 255.0f), outMax = TruncFloat(t.outMax * 255.0f);
  ForEachPixel(job, [=](const uint8_t* s, uint8_t* o) {
    for (int ch = 0; ch < 3; ch++) o[ch] = (uint8_t)((outMin * 256 + (outMax - outMin) * LevelCurve(s[ch], inMin, inRange)) >> 8);
    o[3] = s[3];
  });
  return 0;
}

int ApplyTwoColorFilter(FilterJob* job)
{
  int32_t threshold = TruncFloat(job->args.threshold * 4096.0f);
  uint8_t color1[4], color2[4];
  VectorToPixel(job->args.color1, color1);
  VectorToPixel(job->args.color2, color2);
  ForEachPixel(job, [&](const uint8_t* s, uint8_t* o) { memcpy(o, Luminance12(s) < threshold ? color1 : color2, 4); });
  return 0;
}

// The luminance picks one of 256 samples of the gradient's first row (white reaches 254).
int ApplyGradientMapFilter(FilterJob* job)
{
  PixelImage row = {};
  if (ReadSurfaceToImage(job->args.gradient, &row, nullptr) < 0) return -1;
  uint32_t table[256];
  for (int32_t i = 0; i < 256; i++) {
    uint32_t pixel;
    memcpy(&pixel, row.pixels + (size_t)((i * row.width) / 256) * 4, 4);
    table[job->args.reverse ? 255 - i : i] = pixel;
  }
  ReleaseImage(&row);
  ForEachPixel(job, [&](const uint8_t* s, uint8_t* o) { memcpy(o, &table[Luminance12(s) >> 12], 4); });
  return 0;
}
