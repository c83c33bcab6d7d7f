// The blend modes on memory images: the worked cases of the weighting (the shift that rounds
// down), every mode against a model written from its formula over a seeded sweep, and the
// channel selection.
#include "filter_fixture.h"
#include <cmath>
#include <random>

namespace {

// The source is also passed as the destination, so the result overwrites it and a test reads the
// mixed pixels back from the image it handed in.
int Blend(MEMIMG* source, MEMIMG* blend, int32_t type, int32_t ratio)
{
  return RunMemImgFilter(1, source, blend, source, ratio, type, 0, 0, source->width, source->height, 0, 0, 0, 0, 0);
}

class BlendModes : public Filters {
 protected:
  // Mixes one pixel pair and returns what the source image then holds. The fixture frees both
  // images in TearDown, so calling this in a loop is fine.
  uint32_t One(uint32_t s, uint32_t b, int32_t type, int32_t ratio)
  {
    MEMIMG* source = Make(1, 1, {s});
    EXPECT_EQ(0, Blend(source, Make(1, 1, {b}), type, ratio));
    return At(source, 0, 0);
  }
};

TEST_F(BlendModes, WeightRoundsDown)
{
  struct Case { int32_t type; uint32_t s, b, out; } cases[] = {
      {BlendTypeNormal, Grey(255), Grey(0), Grey(0)},        // a fall reaches F
      {BlendTypeNormal, Grey(0), Grey(255), Grey(254)},      // a rise stops one short: 256 x 255 / 65536
      {BlendTypeDifference, Grey(100), Grey(200), Grey(0)},  // the blend subtracted, not the distance
      {BlendTypeDodge, Grey(0), Grey(255), Grey(254)},       // F = 255 at b = 255
      {BlendTypeBurn, Grey(255), Grey(0), Grey(255)},        // F = 255 at s = 255
      {BlendTypeBurn, Grey(0), Grey(0), Grey(0)},
      {BlendTypeNormalAlphaCh, Argb(255, 10, 20, 30), Argb(0, 200, 200, 200), Argb(255, 10, 20, 30)},
  };
  // Ratio 255 becomes 256 and the blend alpha is 255, a weight of 65280 out of 65536. A fall of
  // 255 scales to -254.004, which the shift floors to -255; the same rise floors to 254.
  for (const Case& c : cases) EXPECT_EQ(c.out, One(c.s, c.b, c.type, 255)) << c.type;
}

TEST_F(BlendModes, NothingMovesWithoutWeight)
{
  const uint32_t s = Argb(0x9A, 10, 140, 250);
  // These types scale the change by ratio times blend alpha, so either one at 0 must return the
  // source pixel bit for bit, its alpha of 0x9A included.
  for (int32_t type = 0; type <= 13; type++) {
    if (type == BlendTypeRgbaSelectMix) continue;
    EXPECT_EQ(s, One(s, Argb(255, 200, 30, 7), type, 0)) << "ratio 0, type " << type;
    EXPECT_EQ(s, One(s, Argb(0, 200, 30, 7), type, 255)) << "blend alpha 0, type " << type;
    EXPECT_EQ(s, One(s, Argb(255, 200, 30, 7), type, -40)) << "ratio below 0, type " << type;
  }
  EXPECT_EQ(s, One(s, Argb(10, 200, 30, 7), BlendTypeMultipleAOnly, 0));
  // Ratios above 255 act as 255.
  EXPECT_EQ(Grey(254), One(Grey(0), Grey(255), BlendTypeNormal, 1000));
}

// Each mode's rule as written for it, channel by channel.
int32_t ModelF(int32_t type, int32_t s, int32_t b)
{
  auto cap = [](int32_t v) { return std::min(v, 255); };
  switch (type) {
    case 0: return b;
    case 2: return (s * b) >> 8;
    case 3: return std::max(s - b, 0);
    case 4: return cap(s + b);
    case 5: return 255 - (((255 - b) * (255 - s)) >> 8);
    // With s = 200, b = 100 the sum is 56800; doubled and shifted it is 443, less 255 gives 188.
    // At s = b = 255 the result is 256, hence the cap. Type 12 has the same two expressions but
    // chooses between them by b.
    case 6: return cap(s < 128 ? (b * s) / 128 : ((2 * ((256 - s) * b + 256 * s)) >> 8) - 255);
    // b = 255 is answered first because it would divide by zero. s = 50, b = 155 gives 12800 / 100
    // = 128.
    case 7: return b == 255 ? 255 : cap((s * 256) / (255 - b));
    // s - 255 is at most 0, so the quotient is a deduction from 255, and b + 1 keeps the divisor
    // above 0: s = 200, b = 127 gives -110 + 255 = 145.
    case 8: return std::max(((s - 255) * 256) / (b + 1) + 255, 0);
    case 9: return std::min(s, b);
    case 10: return std::max(s, b);
    case 11: {
      // The exponent runs from 2 at b = 0 (darker) through about 1 at the middle to 0.5 at b = 255
      // (lighter).
      float e = b >= 128 ? 0.5f / (b / 255.0f) : 2.0f * (1.0f - b / 255.0f);
      return std::max(0, cap((int32_t)(std::pow(s / 255.0f, e) * 255.0f)));
    }
    case 12: return cap(b < 128 ? (s * b) / 128 : ((2 * ((256 - s) * b + 256 * s)) >> 8) - 255);
    default: return cap((2 * ((128 - s) * b + 128 * s)) >> 8);
  }
}

uint32_t ModelBlend(uint32_t sp, uint32_t bp, int32_t type, int32_t ratio256, uint32_t blank)
{
  uint32_t s[4], b[4], out[4];
  for (int i = 0; i < 4; i++) s[i] = sp >> (8 * i) & 255, b[i] = bp >> (8 * i) & 255;
  uint32_t sA = s[3], bA = b[3];
  if (type <= 13) {
    // The difference must be signed before the shift: a negative change is then floored, not
    // turned into a huge unsigned value.
    for (int i = 0; i < 3; i++) out[i] = s[i] + (((ModelF(type, s[i], b[i]) - (int32_t)s[i]) * (int32_t)(ratio256 * bA)) >> 16);
    out[3] = sA;
  } else if (type == 16) {
    for (int i = 0; i < 3; i++) out[i] = s[i];
    out[3] = sA + (((((int32_t)(bA * sA) >> 8) - (int32_t)sA) * ratio256 * 255) >> 16);
  } else {
    uint32_t a = (bA * ratio256) >> 8;
    // Type 14 keeps t scaled by 256 and divides by the exact sum of its weights, so it cannot pass
    // 255. The other type omits 256 - a from the source's share and can: sA = 255, a = 128, s = b
    // = 200 gives 76600 / 255 = 300, hence its limit.
    uint32_t t = type == 14 ? sA * (256 - a) + a * 256 : ((256 - a) * sA + a * 256) >> 8;
    // t is 0 only when the source alpha and the weighted blend alpha are both 0; there is no
    // colour to divide out then.
    if (t == 0) return blank;
    for (int i = 0; i < 3; i++)
      out[i] = type == 14 ? (s[i] * sA * (256 - a) + b[i] * a * 256) / t : std::min((s[i] * sA + b[i] * a) / t, 255u);
    out[3] = type == 14 ? t >> 8 : t;
  }
  return (out[3] & 255) << 24 | (out[2] & 255) << 16 | (out[1] & 255) << 8 | (out[0] & 255);
}

TEST_F(BlendModes, EveryModeFollowsItsRule)
{
  std::mt19937 random(2112);
  const int32_t ratios[] = {0, 1, 77, 128, 254, 255};
  for (int32_t type = 0; type <= 16; type++) {
    if (type == BlendTypeRgbaSelectMix) continue;
    for (int32_t ratio : ratios) {
      std::vector<uint32_t> s(64), b(64);
      for (int i = 0; i < 64; i++) s[i] = random(), b[i] = random();
      s[0] = 0, b[0] = 0xFFFFFFFF, s[1] = 0xFFFFFFFF, b[1] = 0;  // the extremes
      s[2] = 0, b[2] = 0;                                       // no alpha at all
      // Make copies the list into the image, so s still holds the original pixels for the model
      // after Blend has overwritten the source.
      MEMIMG* source = Make(8, 8, s);
      ASSERT_EQ(0, Blend(source, Make(8, 8, b), type, ratio));
      // The truncation matters: 255 becomes 256, but 254 becomes 254 (from 254.996).
      int32_t ratio256 = (int32_t)(ratio / 255.0f * 256.0f);
      for (int i = 0; i < 64; i++)
        ASSERT_EQ(ModelBlend(s[i], b[i], type, ratio256, 0), At(source, i % 8, i / 8))
            << "type " << type << " ratio " << ratio << std::hex << " s " << s[i] << " b " << b[i];
    }
  }
}

TEST_F(BlendModes, ChannelSelection)
{
  const uint32_t s = Argb(0x11, 0x22, 0x33, 0x44), b = Argb(0x55, 0x66, 0x77, 0x88);
  struct Case { int32_t r, g, bl, a; uint32_t out; } cases[] = {
      {2, 1, 0, 3, Argb(0x11, 0x44, 0x33, 0x22)},  // red and blue exchanged
      {4, 5, 6, 7, b},
      {0, 1, 2, 7, Argb(0x55, 0x22, 0x33, 0x44)},  // source colour, blend alpha
      {5, 5, 5, 0, Argb(0x22, 0x77, 0x77, 0x77)},
      {3, 3, 3, 4, Argb(0x66, 0x11, 0x11, 0x11)},
      {8, 1, 100, 3, Argb(0x11, 0, 0x33, 0)},      // above 7: the channel keeps the blank 0
      {-1, 1, 2, 3, Argb(0x11, 0, 0x33, 0x44)},
  };
  // Selectors 0 to 3 take the source's red, green, blue and alpha, 4 to 7 the blend's. The ratio
  // of 17 leaves no trace in the expected values, as channels are copied whole.
  for (const Case& c : cases) {
    MEMIMG* source = Make(1, 1, {s});
    ASSERT_EQ(0, RunMemImgFilter(1, source, Make(1, 1, {b}), source, 17, BlendTypeRgbaSelectMix, 0, 0, 1, 1, 0, 0, 0,
                                 0, 0, c.r, c.g, c.bl, c.a));
    EXPECT_EQ(c.out, At(source, 0, 0)) << c.r << c.g << c.bl << c.a;
  }
}

TEST_F(BlendModes, BlendImageSmallerThanTheRectangle)
{
  // Only the part the blend image covers is mixed; beyond it the blend reads as transparent.
  MEMIMG* source = Filled(4, 2, Grey(10));
  // Covers just the first two pixels of the top row. There 10 rises by 190 x 65280 / 65536 =
  // 189.26, floored to 189, which makes 199.
  MEMIMG* blend = Filled(2, 1, Grey(200));
  ASSERT_EQ(0, Blend(source, blend, BlendTypeNormal, 255));
  EXPECT_EQ((std::vector<uint32_t>{Grey(199), Grey(199), Grey(10), Grey(10), Grey(10), Grey(10), Grey(10), Grey(10)}),
            Pixels(source));
}

}  // namespace
