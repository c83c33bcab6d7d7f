// The seventeen blend modes on ARGB32 images: the blend image's pixel mixed into the source's
// by a per-channel rule F, weighted by the ratio and the blend alpha; three alpha-channel
// modes; and the channel selection that builds each output channel from either image.
#include "filter/filter_local.h"
#include <cmath>

namespace {

int32_t AtMost255(int32_t v) { return v > 255 ? 255 : v; }

// F per type, s the source channel and b the blend channel.
int32_t MixNormal(int32_t, int32_t b) { return b; }
int32_t MixMultiple(int32_t s, int32_t b) { return (s * b) >> 8; }
// The blend subtracted from the source, not the absolute difference.
int32_t MixDifference(int32_t s, int32_t b) { return s - b < 0 ? 0 : s - b; }
int32_t MixAdd(int32_t s, int32_t b) { return AtMost255(s + b); }
int32_t MixScreen(int32_t s, int32_t b) { return 255 - (((255 - b) * (255 - s)) >> 8); }
// The shared upper half of Overlay (x = s) and HardLight (x = b): 2 (s + b - s b / 256) - 255.
int32_t MixScreenHalf(int32_t s, int32_t b) { return AtMost255(((2 * ((256 - s) * b + 256 * s)) >> 8) - 255); }
int32_t MixOverlay(int32_t s, int32_t b) { return s < 128 ? AtMost255((b * s) / 128) : MixScreenHalf(s, b); }
int32_t MixDodge(int32_t s, int32_t b) { return b == 255 ? 255 : AtMost255((s * 256) / (255 - b)); }
int32_t MixBurn(int32_t s, int32_t b)
{
  int32_t t = ((s - 255) * 256) / (b + 1) + 255;
  return t < 0 ? 0 : t;
}
int32_t MixDarken(int32_t s, int32_t b) { return s < b ? s : b; }
int32_t MixLighten(int32_t s, int32_t b) { return s > b ? s : b; }
// pow(s / 255, e) x 255 in float, e = 0.5 / (b / 255) above the middle, 2 (1 - b / 255) below.
int32_t MixSoftLight(int32_t s, int32_t b)
{
  float bf = (float)b / 255.0f;
  float e = b >= 128 ? 0.5f / bf : 2.0f * (1.0f - bf);
  int32_t f = TruncFloat(std::pow((float)s / 255.0f, e) * 255.0f);
  return f < 0 ? 0 : AtMost255(f);
}
int32_t MixHardLight(int32_t s, int32_t b) { return b < 128 ? AtMost255((s * b) / 128) : MixScreenHalf(s, b); }
int32_t MixExclusion(int32_t s, int32_t b) { return AtMost255((2 * ((128 - s) * b + 128 * s)) >> 8); }

template <class Fn> void ForEachBlendPixel(FilterJob* job, Fn fn)
{
  const PixelImage& s = job->sourceImage;
  const PixelImage& b = job->blendImage;
  PixelImage& d = job->destImage;
  for (int32_t y = 0; y < d.height; y++) {
    const uint8_t* sp = s.pixels + (size_t)y * s.pitch;
    const uint8_t* bp = b.pixels + (size_t)y * b.pitch;
    uint8_t* dp = d.pixels + (size_t)y * d.pitch;
    for (int32_t x = 0; x < d.width; x++) fn(sp + 4 * x, bp + 4 * x, dp + 4 * x);
  }
}

// c = s + (((F - s) x ratio256 x bA) >> 16): the weight is 65536 only in the limit, so at
// full ratio and alpha a rise to F stops one step short when the difference is large.
template <int32_t (*F)(int32_t, int32_t)> void MixChannels(FilterJob* job, int32_t ratio256)
{
  ForEachBlendPixel(job, [=](const uint8_t* s, const uint8_t* b, uint8_t* o) {
    int32_t k = ratio256 * b[3];
    for (int ch = 0; ch < 3; ch++) o[ch] = (uint8_t)(s[ch] + (((F(s[ch], b[ch]) - s[ch]) * k) >> 16));
    o[3] = s[3];
  });
}

// The blend over the source, both with their own alpha; a pixel whose combined alpha is 0
// is left as the blank destination holds it.
void MixNormalAlphaCh(FilterJob* job, int32_t ratio256)
{
  ForEachBlendPixel(job, [=](const uint8_t* s, const uint8_t* b, uint8_t* o) {
    uint32_t a = (b[3] * ratio256) >> 8, sa = s[3];
    uint32_t t = sa * (256 - a) + a * 256;
    if (t == 0) return;
    for (int ch = 0; ch < 3; ch++) o[ch] = (uint8_t)((s[ch] * sa * (256 - a) + b[ch] * a * 256) / t);
    o[3] = (uint8_t)(t >> 8);
  });
}

void MixAddAlphaCh(FilterJob* job, int32_t ratio256)
{
  ForEachBlendPixel(job, [=](const uint8_t* s, const uint8_t* b, uint8_t* o) {
    uint32_t a = (b[3] * ratio256) >> 8, sa = s[3];
    uint32_t t = ((256 - a) * sa + a * 256) >> 8;
    if (t == 0) return;
    for (int ch = 0; ch < 3; ch++) o[ch] = (uint8_t)AtMost255((int32_t)((s[ch] * sa + b[ch] * a) / t));
    o[3] = (uint8_t)t;
  });
}

// Only alpha changes, toward sA x bA / 256 by the ratio alone.
void MixMultipleAOnly(FilterJob* job, int32_t ratio256)
{
  ForEachBlendPixel(job, [=](const uint8_t* s, const uint8_t* b, uint8_t* o) {
    int32_t sa = s[3];
    o[0] = s[0];
    o[1] = s[1];
    o[2] = s[2];
    o[3] = (uint8_t)(sa + (((((b[3] * sa) >> 8) - sa) * ratio256 * 255) >> 16));
  });
}

typedef void (*BlendKernel)(FilterJob* job, int32_t ratio256);
const BlendKernel kBlendKernels[17] = {
    MixChannels<MixNormal>,    nullptr,                      MixChannels<MixMultiple>,  MixChannels<MixDifference>,
    MixChannels<MixAdd>,       MixChannels<MixScreen>,       MixChannels<MixOverlay>,   MixChannels<MixDodge>,
    MixChannels<MixBurn>,      MixChannels<MixDarken>,       MixChannels<MixLighten>,   MixChannels<MixSoftLight>,
    MixChannels<MixHardLight>, MixChannels<MixExclusion>,    MixNormalAlphaCh,          MixAddAlphaCh,
    MixMultipleAOnly,
};

}  // namespace

int ApplyBlendMode(FilterJob* job)
{
  if (job->type < 0 || job->type > 16 || !kBlendKernels[job->type]) return -1;
  kBlendKernels[job->type](job, TruncFloat(job->ratio * 256.0f));
  return 0;
}

// Selectors 0-3 name the source's R, G, B, A, 4-7 the blend image's; above 7 the output
// channel is left unwritten. The ratio takes no part.
int ApplyRgbaSelectBlend(FilterJob* job)
{
  static const int kByteOfChannel[4] = {2, 1, 0, 3};
  const int32_t* sel = job->args.selectors;
  ForEachBlendPixel(job, [=](const uint8_t* s, const uint8_t* b, uint8_t* o) {
    for (int out = 0; out < 4; out++) {
      uint32_t v = (uint32_t)sel[out];
      if (v > 7) continue;
      o[kByteOfChannel[out]] = (v < 4 ? s : b)[kByteOfChannel[v & 3]];
    }
  });
  return 0;
}
