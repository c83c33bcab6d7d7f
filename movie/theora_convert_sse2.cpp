// The SSE2 form of the 4:2:0 conversion: eight pixels of both rows of a row pair per step,
// giving exactly the bytes of the scalar loop. The sums are the tables' exact 32-bit products.
// A negative sum clamps to 0 whether it is divided toward zero or shifted toward minus
// infinity, so the division is an arithmetic shift, and the clamp is the saturating packs.
#include "movie/yuv420_rows.h"
#include <emmintrin.h>
#include <cstring>

namespace {

// The red, green and blue terms of four chroma samples, each held for both pixels of its
// block: [0] for the left four pixels, [1] for the right four.
struct ChromaTerms {
  __m128i red[2], green[2], blue[2];
};

__m128i LoadFourBytes(const uint8_t* p)
{
  int32_t bytes;
  memcpy(&bytes, p, 4);
  return _mm_cvtsi32_si128(bytes);
}

// Coefficients for the low and the high 16-bit lane of each pair _mm_madd_epi16 multiplies.
__m128i Pair(int16_t low, int16_t high) { return _mm_set1_epi32((int32_t)((uint16_t)low | (uint32_t)(uint16_t)high << 16)); }

void HoldForBothPixels(__m128i terms, __m128i out[2])
{
  out[0] = _mm_unpacklo_epi32(terms, terms);
  out[1] = _mm_unpackhi_epi32(terms, terms);
}

ChromaTerms ChromaOf(const uint8_t* u, const uint8_t* v)
{
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
  __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(LoadFourBytes(u), zero), centre);
  __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(LoadFourBytes(v), zero), centre);
  __m128i cbCr = _mm_unpacklo_epi16(cb, cr);
  ChromaTerms t;
  HoldForBothPixels(_mm_madd_epi16(cbCr, Pair(0, 26148)), t.red);
  HoldForBothPixels(_mm_madd_epi16(cbCr, Pair(-6406, -13320)), t.green);
  // 33062 does not fit a signed 16-bit lane: the sample twice, each times 16531.
  HoldForBothPixels(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cb), Pair(16531, 16531)), t.blue);
  return t;
}

// Luma and chroma terms summed, shifted and narrowed to 16-bit lanes of eight pixels.
__m128i Channel(const __m128i luma[2], const __m128i chroma[2])
{
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(luma[0], chroma[0]), 14),
                         _mm_srai_epi32(_mm_add_epi32(luma[1], chroma[1]), 14));
}

void ConvertEight(const uint8_t* luma, const ChromaTerms& c, uint8_t* out)
{
  const __m128i zero = _mm_setzero_si128(), scale = Pair(19070, 0);
  __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)luma), zero), _mm_set1_epi16(16));
  __m128i l[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(y, zero), scale), _mm_madd_epi16(_mm_unpackhi_epi16(y, zero), scale)};
  __m128i blueRed = _mm_packus_epi16(Channel(l, c.blue), Channel(l, c.red));
  __m128i greenAlpha = _mm_packus_epi16(Channel(l, c.green), _mm_set1_epi16(255));
  __m128i blueGreen = _mm_unpacklo_epi8(blueRed, greenAlpha), redAlpha = _mm_unpackhi_epi8(blueRed, greenAlpha);
  _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(blueGreen, redAlpha));
  _mm_storeu_si128((__m128i*)(out + 16), _mm_unpackhi_epi16(blueGreen, redAlpha));
}

}  // namespace

int32_t ConvertYuv420RowsSse2(const Yuv420Rows& rows, int32_t width)
{
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    ChromaTerms c = ChromaOf(rows.u + x / 2, rows.v + x / 2);
    ConvertEight(rows.luma[0] + x, c, rows.out[0] + x * 4);
    ConvertEight(rows.luma[1] + x, c, rows.out[1] + x * 4);
  }
  return x;
}
