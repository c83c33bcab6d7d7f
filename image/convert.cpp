// Pixel rectangle conversion: the one routine every copy between two colour formats goes
// through, with dedicated loops for the common texture-upload pairs and a general path.
#include "image/image_local.h"

// Copies a rectangle of pixels from one colour format to another, converting on the way.
// ConvertPixelRect works out which alpha options apply, keeps them with copies of the formats in a
// ConversionSetup, and points a RectWalk at the rectangle's first pixel in each image. It then
// tries the narrow routes before the wide ones: 8-bit destinations, identical layouts, a keyed
// copy within one layout, a loop from kDedicatedPairs, and last the per-pixel general path.
// CopyImageRect decompresses and clips first, because ConvertPixelRect checks no bounds. A
// non-zero g_disableDedicatedConversions takes the pairs out of that sequence.
int g_disableDedicatedConversions;

// ---- Format tests for the dedicated pairs ------------------------------------------

namespace {

bool HasRgb(const ColorFormat& f, int depth, uint32_t r, uint32_t g, uint32_t b)
{
  return f.kind == 0 && f.colorDepth == depth && f.redMask == r && f.greenMask == g && f.blueMask == b;
}
bool IsPal8(const ColorFormat& f) { return f.kind == 0 && f.bytesPerPixel == 1 && f.colorDepth == 8; }
bool Is565(const ColorFormat& f) { return HasRgb(f, 16, 0xF800, 0x7E0, 0x1F) && !f.alphaMask; }
bool Is555(const ColorFormat& f) { return HasRgb(f, 16, 0x7C00, 0x3E0, 0x1F) && !f.alphaMask; }
bool Is1555(const ColorFormat& f) { return HasRgb(f, 16, 0x7C00, 0x3E0, 0x1F) && f.alphaMask == 0x8000; }
bool Is888(const ColorFormat& f) { return HasRgb(f, 24, 0xFF0000, 0xFF00, 0xFF); }
bool IsX888(const ColorFormat& f) { return HasRgb(f, 32, 0xFF0000, 0xFF00, 0xFF) && !f.alphaMask; }
// Alpha is left open here: RgbTo32Opaque writes 0xFF in the top byte, which serves both as full
// alpha and as filler for unused bits.
bool Is32Any(const ColorFormat& f) { return HasRgb(f, 32, 0xFF0000, 0xFF00, 0xFF); }
bool IsA888(const ColorFormat& f) { return HasRgb(f, 32, 0xFF0000, 0xFF00, 0xFF) && f.alphaMask == 0xFF000000; }

}  // namespace

// ---- Per-pixel readers and writers of the dedicated loops --------------------------

// 0x00RRGGBB of a source pixel.
struct ReadPal8 {
  enum { bytes = 1 };
  // An entry is stored blue, green, red, reserved, so the 32-bit load gives 0xXXRRGGBB; the mask
  // drops the reserved byte, which could otherwise spoil the key comparison.
  static uint32_t Rgb(const uint8_t* p, const ColorFormat& f) { return LoadU32(&f.palette[*p].blue) & 0xFFFFFF; }
};
struct Read888 {
  enum { bytes = 3 };
  static uint32_t Rgb(const uint8_t* p, const ColorFormat&) { return LoadPixel(p, 3); }
};
struct ReadX888 {
  enum { bytes = 4 };
  static uint32_t Rgb(const uint8_t* p, const ColorFormat&) { return LoadU32(p) & 0xFFFFFF; }
};

namespace {

uint16_t To565(uint32_t rgb) { return (uint16_t)((rgb >> 8 & 0xF800) | (rgb >> 5 & 0x7E0) | (rgb >> 3 & 0x1F)); }
uint16_t To555(uint32_t rgb) { return (uint16_t)((rgb >> 9 & 0x7C00) | (rgb >> 6 & 0x3E0) | (rgb >> 3 & 0x1F)); }
// 5-6-5 widened by shifting only: the low bits stay 0.
uint32_t From565(uint32_t p) { return (p & 0x1F) << 3 | (p & 0x7E0) << 5 | (p & 0xF800) << 8; }
// Shifting right puts red and green in their 5-5-5 places, and the mask discards the lowest green
// bit, which would otherwise land in blue's top bit: 0x0020 becomes 0.
uint16_t Drop565Green(uint32_t p) { return (uint16_t)((p >> 1 & 0x7FE0) | (p & 0x1F)); }

// Set is ORed into the packed colour: 0x8000 fills the unused top bit of 5-5-5, while 5-6-5 has no
// spare bit and uses 0. The unnamed last parameter is the key, kept to fit ConversionKernel.
template <class Read, uint16_t (*Pack)(uint32_t), uint16_t Set>
void RgbTo16(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat& f, uint32_t)
{
  for (int32_t i = 0; i < n; i++) StorePixel(dst + 2 * i, 2, Pack(Read::Rgb(src + i * Read::bytes, f)) | Set);
}

template <class Read>
void RgbTo32Opaque(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat& f, uint32_t)
{
  for (int32_t i = 0; i < n; i++) StorePixel(dst + 4 * i, 4, Read::Rgb(src + i * Read::bytes, f) | 0xFF000000);
}

template <class Read>
void RgbTo1555Keyed(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat& f, uint32_t key)
{
  for (int32_t i = 0; i < n; i++) {
    uint32_t rgb = Read::Rgb(src + i * Read::bytes, f);
    // The key is compared at full 8-bit precision, before To555 drops bits. With key 0xFF00FF a
    // pixel of 0xF800F8 packs to the same 0x7C1F but stays opaque as 0xFC1F.
    StorePixel(dst + 2 * i, 2, To555(rgb) | (rgb == key ? 0 : 0x8000));
  }
}

template <class Read>
void RgbTo8888Keyed(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat& f, uint32_t key)
{
  for (int32_t i = 0; i < n; i++) {
    uint32_t rgb = Read::Rgb(src + i * Read::bytes, f);
    StorePixel(dst + 4 * i, 4, rgb == key ? rgb : rgb | 0xFF000000);
  }
}

void C565To888(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat&, uint32_t)
{
  for (int32_t i = 0; i < n; i++) StorePixel(dst + 3 * i, 3, From565(LoadU16(src + 2 * i)));
}

void C565ToX888(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat&, uint32_t)
{
  for (int32_t i = 0; i < n; i++) StorePixel(dst + 4 * i, 4, From565(LoadU16(src + 2 * i)));
}

void C565To555(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat&, uint32_t)
{
  for (int32_t i = 0; i < n; i++) StorePixel(dst + 2 * i, 2, Drop565Green(LoadU16(src + 2 * i)));
}

// Red and green move up a bit; the new lowest green bit repeats the old one (bit 5).
void C555To565(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat&, uint32_t)
{
  for (int32_t i = 0; i < n; i++) {
    uint32_t p = LoadU16(src + 2 * i);
    StorePixel(dst + 2 * i, 2, (p & 0x7FE0) << 1 | (p & 0x20) | (p & 0x1F));
  }
}

// Compares after the lowest green bit is gone, so the key matches at 5-5-5 precision: for key
// 0x00FF00 both 0x07E0 and 0x07C0 reduce to 0x03E0 and become transparent.
void C565To1555Keyed(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat&, uint32_t key)
{
  uint16_t key555 = To555(key);
  for (int32_t i = 0; i < n; i++) {
    uint16_t p = Drop565Green(LoadU16(src + 2 * i));
    StorePixel(dst + 2 * i, 2, p | (p == key555 ? 0 : 0x8000));
  }
}

// Compares the packed values, not the widened ones: key 0xFF00FF packs to 0xF81F and matches
// there, while From565 leaves the low bits 0 and would give 0xF800F8, which differs from the key.
void C565To8888Keyed(uint8_t* dst, const uint8_t* src, int32_t n, const ColorFormat&, uint32_t key)
{
  uint16_t key565 = To565(key);
  for (int32_t i = 0; i < n; i++) {
    uint16_t p = LoadU16(src + 2 * i);
    StorePixel(dst + 4 * i, 4, From565(p) | (p == key565 ? 0 : 0xFF000000));
  }
}

}  // namespace

struct DedicatedPair {
  bool (*src)(const ColorFormat&);
  bool (*dst)(const ColorFormat&);
  bool keyOn;
  ConversionKernel kernel;
};

static const DedicatedPair kDedicatedPairs[] = {
    {IsPal8, Is565, false, RgbTo16<ReadPal8, To565, 0>},
    {IsPal8, Is555, false, RgbTo16<ReadPal8, To555, 0x8000>},
    {IsPal8, IsX888, false, RgbTo32Opaque<ReadPal8>},
    {Is888, Is565, false, RgbTo16<Read888, To565, 0>},
    {Is888, Is555, false, RgbTo16<Read888, To555, 0x8000>},
    {Is888, Is32Any, false, RgbTo32Opaque<Read888>},
    {IsX888, Is565, false, RgbTo16<ReadX888, To565, 0>},
    {Is565, Is888, false, C565To888},
    {Is565, IsX888, false, C565ToX888},
    {Is565, Is555, false, C565To555},
    {Is555, Is565, false, C555To565},
    {IsPal8, Is1555, true, RgbTo1555Keyed<ReadPal8>},
    {IsPal8, IsA888, true, RgbTo8888Keyed<ReadPal8>},
    {Is888, Is1555, true, RgbTo1555Keyed<Read888>},
    {Is888, IsA888, true, RgbTo8888Keyed<Read888>},
    {Is565, Is1555, true, C565To1555Keyed},
    {Is565, IsA888, true, C565To8888Keyed},
};

// Null is a normal answer that sends the caller to the general path, for instance for palette to
// ARGB without a key.
ConversionKernel FindDedicatedConversion(const ColorFormat& dst, const ColorFormat& src, bool keyOn)
{
  for (const DedicatedPair& pair : kDedicatedPairs)
    if (pair.keyOn == keyOn && pair.src(src) && pair.dst(dst)) return pair.kernel;
  return nullptr;
}

// ---- The general path --------------------------------------------------------------

// Moves a channel value from one width to another: narrowing truncates, widening fills the
// new low bits with v * (2^k - 1) / (2^s - 1), so the top value stays the top value.
struct ChannelScale {
  int from, to;
  uint32_t Apply(uint32_t v) const
  {
    if (from == to) return v;
    if (from > to) return v >> (from - to);
    // A channel the source lacks has width 0; returning here also keeps the divisor below from
    // being 0.
    if (from == 0) return 0;
    int k = to - from;
    // From 5 to 8 bits k is 3: 31 gives 248 + 31 * 7 / 31 = 255, and 16 gives 128 + 112 / 31 =
    // 131. The 64-bit arithmetic leaves room for wide channels.
    return (uint32_t)(((uint64_t)v << k) + (uint64_t)v * ((1ull << k) - 1) / ((1ull << from) - 1));
  }
};

// Everything the general path needs for one call. keyR, keyG and keyB are at the source's channel
// widths and are filled only by SplitKey, which runs when keyOn is set.
struct ConversionSetup {
  ColorFormat dst, src, alpha;
  bool keyOn, useAlphaImage, alphaOnly, alphaFromRed;
  uint32_t keyR, keyG, keyB;
  uint32_t dstMaxAlpha;
};

namespace {

uint32_t ReadSourcePixel(const uint8_t* p, const ColorFormat& f)
{
  return f.bytesPerPixel == 1 ? LoadU32(&f.palette[*p].blue) & 0xFFFFFF : LoadPixel(p, f.bytesPerPixel);
}

uint32_t Channel(uint32_t pixel, uint32_t mask, int shift) { return (pixel & mask) >> shift; }

// Alpha sources are tried in order: key, alpha image, full alpha if the source has none, 0 if the
// destination has none, else the source's own alpha rescaled. alphaPixel may be null unless
// useAlphaImage is set.
uint32_t GeneralAlpha(const ConversionSetup& s, uint32_t pixel, uint32_t r, uint32_t g, uint32_t b, const uint8_t* alphaPixel)
{
  uint32_t a;
  if (s.keyOn) a = r == s.keyR && g == s.keyG && b == s.keyB ? 0 : s.dstMaxAlpha;
  else if (s.useAlphaImage)
    a = ChannelScale{s.alpha.redWidth, s.dst.alphaWidth}.Apply(Channel(ReadSourcePixel(alphaPixel, s.alpha), s.alpha.redMask, s.alpha.redShift));
  else if (!s.src.alphaWidth) a = s.dstMaxAlpha;
  else if (!s.dst.alphaWidth) a = 0;
  else a = ChannelScale{s.src.alphaWidth, s.dst.alphaWidth}.Apply(Channel(pixel, s.src.alphaMask, s.src.alphaShift));
  return s.alphaFromRed ? r : a;
}

uint32_t ConvertGeneralPixel(const ConversionSetup& s, const uint8_t* srcPixel, const uint8_t* alphaPixel)
{
  const ColorFormat &src = s.src, &dst = s.dst;
  uint32_t pixel = ReadSourcePixel(srcPixel, src);
  uint32_t r = Channel(pixel, src.redMask, src.redShift), g = Channel(pixel, src.greenMask, src.greenShift),
           b = Channel(pixel, src.blueMask, src.blueShift);
  // Alpha comes first because the key test needs r, g and b at the source widths, where SplitKey
  // left the key; the scaling below changes them.
  uint32_t a = GeneralAlpha(s, pixel, r, g, b, alphaPixel);
  r = ChannelScale{src.redWidth, dst.redWidth}.Apply(r);
  g = ChannelScale{src.greenWidth, dst.greenWidth}.Apply(g);
  b = ChannelScale{src.blueWidth, dst.blueWidth}.Apply(b);
  // Colour is cleared only after GeneralAlpha has run, so alphaOnly still works together with
  // alphaFromRed.
  if (s.alphaOnly) r = g = b = 0;
  uint32_t value = ShiftBy(r, dst.redShift) | ShiftBy(g, dst.greenShift) | ShiftBy(b, dst.blueShift) | ShiftBy(a, dst.alphaShift);
  if (dst.bytesPerPixel == 2 || dst.bytesPerPixel == 4) value |= dst.noChannelMask;
  return value;
}

}  // namespace

// ---- Rectangle walks ---------------------------------------------------------------

struct RectWalk {
  uint8_t* dst;
  const uint8_t* src;
  const uint8_t* alpha;
  int32_t dstPitch, srcPitch, alphaPitch;
  int32_t width, height;
};

namespace {

template <class RowOp>
void ForEachRow(const RectWalk& w, RowOp op)
{
  for (int32_t y = 0; y < w.height; y++)
    op(w.dst + (intptr_t)y * w.dstPitch, w.src + (intptr_t)y * w.srcPitch, w.alpha ? w.alpha + (intptr_t)y * w.alphaPitch : nullptr);
}

int CopyBytes(const RectWalk& w, int bytesPerPixel)
{
  ForEachRow(w, [&](uint8_t* d, const uint8_t* s, const uint8_t*) { memcpy(d, s, (size_t)w.width * bytesPerPixel); });
  return 0;
}

int CopyIndices(const RectWalk& w)
{
  int largest = 0;
  ForEachRow(w, [&](uint8_t* d, const uint8_t* s, const uint8_t*) {
    for (int32_t x = 0; x < w.width; x++) {
      d[x] = s[x];
      if (s[x] > largest) largest = s[x];
    }
  });
  return largest;
}

int RemapPalette(const RectWalk& w, const ColorFormat& dst, const ColorFormat& src)
{
  uint8_t map[256];
  for (int i = 0; i < 256; i++) map[i] = (uint8_t)PackColor(&dst, src.palette[i].red, src.palette[i].green, src.palette[i].blue, 0);
  ForEachRow(w, [&](uint8_t* d, const uint8_t* s, const uint8_t*) {
    for (int32_t x = 0; x < w.width; x++) d[x] = map[s[x]];
  });
  return 0;
}

// Deeper sources into an 8-bit destination: the channel values as they are stored.
int PackIntoEightBits(const RectWalk& w, const ColorFormat& dst, const ColorFormat& src)
{
  int bytes = src.bytesPerPixel;
  if (bytes < 2 || bytes > 4) return 0;
  ForEachRow(w, [&](uint8_t* d, const uint8_t* s, const uint8_t*) {
    for (int32_t x = 0; x < w.width; x++) {
      uint32_t p = LoadPixel(s + x * bytes, bytes);
      d[x] = (uint8_t)PackColor(&dst, Channel(p, src.redMask, src.redShift), Channel(p, src.greenMask, src.greenShift),
                                Channel(p, src.blueMask, src.blueShift), Channel(p, src.alphaMask, src.alphaShift));
    }
  });
  return 0;
}

// The key turns alpha off in a layout that otherwise stays as it is.
int KeyInPlace(const RectWalk& w, const ColorFormat& dst, uint32_t key)
{
  uint32_t k = PackColor(&dst, key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF, 255);
  int bytes = dst.bytesPerPixel;
  uint32_t outside = ~(dst.redMask | dst.greenMask | dst.blueMask);
  ForEachRow(w, [&](uint8_t* d, const uint8_t* s, const uint8_t*) {
    for (int32_t x = 0; x < w.width; x++) {
      uint32_t p = LoadPixel(s + x * bytes, bytes);
      // Bits outside the colour masks may hold anything, so they are forced to 1 to match a key
      // packed with alpha 255. In X8R8G8B8, 0x00FF00FF becomes 0xFFFF00FF; if that equals k its
      // alpha is cleared, otherwise it is already opaque.
      if (bytes == 4) p |= outside;
      StorePixel(d + x * bytes, bytes, p == k ? p & ~dst.alphaMask : p | (bytes == 4 ? 0 : dst.alphaMask));
    }
  });
  return 0;
}

int ConvertGeneral(const RectWalk& w, const ConversionSetup& s)
{
  int srcBytes = s.src.bytesPerPixel, dstBytes = s.dst.bytesPerPixel, alphaBytes = s.alpha.bytesPerPixel;
  if (srcBytes < 1 || srcBytes > 4 || dstBytes < 1 || dstBytes > 4) return 0;
  if (s.useAlphaImage && (alphaBytes < 1 || alphaBytes > 4)) return 0;
  ForEachRow(w, [&](uint8_t* d, const uint8_t* sp, const uint8_t* ap) {
    for (int32_t x = 0; x < w.width; x++)
      StorePixel(d + x * dstBytes, dstBytes, ConvertGeneralPixel(s, sp + x * srcBytes, ap ? ap + x * alphaBytes : nullptr));
  });
  return 0;
}

void SplitKey(ConversionSetup* s, uint32_t key)
{
  // Passing the key through the source's own format gives it the same reduced precision as the
  // pixels, so GeneralAlpha can compare channel by channel for equality.
  uint32_t k = PackColor(&s->src, key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF, 255);
  // For a palette source PackColor yields an index; the colour stored in that entry becomes the
  // key, not the colour asked for.
  if (s->src.bytesPerPixel == 1) k = LoadU32(&s->src.palette[k & 0xFF].blue) & 0xFFFFFF;
  s->keyR = Channel(k, s->src.redMask, s->src.redShift);
  s->keyG = Channel(k, s->src.greenMask, s->src.greenShift);
  s->keyB = Channel(k, s->src.blueMask, s->src.blueShift);
}

template <int Bytes>
void MapIndices(const RectWalk& w, const uint8_t* table)
{
  ForEachRow(w, [&](uint8_t* d, const uint8_t* s, const uint8_t*) {
    for (int32_t x = 0; x < w.width; x++) memcpy(d + x * Bytes, table + s[x] * Bytes, Bytes);
  });
}

// A palette source has only 256 different pixels: the pair's own loop converts each index
// once (key test included), and every pixel becomes one table read.
int ConvertThroughTable(const RectWalk& w, ConversionKernel kernel, const ColorFormat& src, uint32_t key,
                               int dstBytes)
{
  uint8_t indexes[256], table[256 * 4];
  for (int i = 0; i < 256; i++) indexes[i] = (uint8_t)i;
  // Runs the loop over a made-up row holding 0 to 255, so pixel i of the table is the converted
  // colour of index i.
  kernel(table, indexes, 256, src, key);
  if (dstBytes == 2) MapIndices<2>(w, table);
  else MapIndices<4>(w, table);
  return 0;
}

bool SameMasks(const ColorFormat& a, const ColorFormat& b, bool withAlpha)
{
  return a.colorDepth == b.colorDepth && a.redMask == b.redMask && a.greenMask == b.greenMask &&
         a.blueMask == b.blueMask && (!withAlpha || a.alphaMask == b.alphaMask);
}

}  // namespace

// alphaFormat is read only when alphaPixels is given, and the alpha image is walked with the same
// srcRect as the source, so it must cover that area.
int ConvertPixelRect(void* dstPixels, int32_t dstPitch, const ColorFormat* dstFormat,
                     const void* srcPixels, int32_t srcPitch, const ColorFormat* srcFormat,
                     const void* alphaPixels, int32_t alphaPitch, const ColorFormat* alphaFormat,
                     int32_t dstX, int32_t dstY, const RECT* srcRect, int keyToAlpha, uint32_t key,
                     int alphaOnly, int alphaFromRed, int paletteRemap)
{
  int32_t width = srcRect->right - srcRect->left, height = srcRect->bottom - srcRect->top;
  if (width <= 0 || height <= 0) return -1;
  ConversionSetup s;
  s.dst = *dstFormat;
  s.src = *srcFormat;
  if (alphaPixels) s.alpha = *alphaFormat;
  else memset(&s.alpha, 0, sizeof s.alpha);
  bool srcAlpha = s.src.alphaWidth != 0, dstAlpha = s.dst.alphaWidth != 0;
  s.useAlphaImage = dstAlpha && alphaPixels && !srcAlpha;
  // A key request is dropped without notice when the destination has no alpha to clear, or when
  // alpha already comes from the source, an alpha image or the red channel.
  s.keyOn = keyToAlpha && dstAlpha && !srcAlpha && !alphaPixels && !alphaFromRed;
  s.alphaOnly = alphaOnly != 0;
  s.alphaFromRed = alphaFromRed != 0;
  // This gives 1 for an alpha mask of 0x8000 and 255 for 0xFF000000.
  s.dstMaxAlpha = dstAlpha ? s.dst.alphaMask >> s.dst.alphaShift : 0;
  int srcBytes = s.src.bytesPerPixel, dstBytes = s.dst.bytesPerPixel;
  RectWalk w{(uint8_t*)dstPixels + (intptr_t)dstY * dstPitch + (intptr_t)dstX * dstBytes,
             (const uint8_t*)srcPixels + (intptr_t)srcRect->top * srcPitch + (intptr_t)srcRect->left * srcBytes,
             s.useAlphaImage ? (const uint8_t*)alphaPixels + (intptr_t)srcRect->top * alphaPitch +
                                   (intptr_t)srcRect->left * s.alpha.bytesPerPixel
                             : nullptr,
             dstPitch, srcPitch, alphaPitch, width, height};

  // Equal palettes need no remap and fall through to the index copy. The test has to come before
  // CopyIndices, which would keep the old numbers under a different palette.
  if (paletteRemap && srcBytes == 1 && dstBytes == 1 && memcmp(s.src.palette, s.dst.palette, sizeof s.src.palette) != 0)
    return RemapPalette(w, s.dst, s.src);
  if (s.dst.colorDepth == 8 && s.src.colorDepth != 8 && !s.alphaFromRed) return PackIntoEightBits(w, s.dst, s.src);
  if (s.dst.colorDepth == 8 && s.src.colorDepth == 8 && !s.alphaOnly && !s.alphaFromRed) return CopyIndices(w);
  bool anyOption = s.keyOn || s.useAlphaImage || s.alphaOnly || s.alphaFromRed;
  if (!anyOption && SameMasks(s.dst, s.src, true)) return CopyBytes(w, dstBytes);
  if (s.keyOn && !s.alphaOnly && !s.alphaFromRed && SameMasks(s.dst, s.src, false)) return KeyInPlace(w, s.dst, key);
  // The dedicated loops know only colour and key, so a request involving an alpha image, alphaOnly
  // or alphaFromRed has to take the general path.
  ConversionKernel kernel = !s.alphaOnly && !s.alphaFromRed && !alphaPixels && !g_disableDedicatedConversions
                                ? FindDedicatedConversion(s.dst, s.src, s.keyOn)
                                : nullptr;
  if (kernel) {
    // The readers return 24-bit colour, so a key given as 0xFFFF00FF has to become 0x00FF00FF
    // before it can match.
    uint32_t rgbKey = key & 0xFFFFFF;
    if (IsPal8(s.src) && (dstBytes == 2 || dstBytes == 4)) return ConvertThroughTable(w, kernel, s.src, rgbKey, dstBytes);
    ForEachRow(w, [&](uint8_t* d, const uint8_t* sp, const uint8_t*) { kernel(d, sp, width, s.src, rgbKey); });
    return 0;
  }
  if (s.keyOn) SplitKey(&s, key);
  return ConvertGeneral(w, s);
}

namespace {

// Clips one axis against both images, in the order the callers rely on.
void ClipAxis(int32_t* src, int32_t* dst, int32_t* size, int32_t srcLimit, int32_t dstLimit)
{
  // Moving one start to 0 moves the other by the same amount, so the pixels stay paired. With src
  // -5, dst -8 and size 20, this step gives 0, -3 and 15, and the next gives 3, 0 and 12.
  if (*src < 0) {
    *size += *src;
    *dst -= *src;
    *src = 0;
  }
  if (*dst < 0) {
    *size += *dst;
    *src -= *dst;
    *dst = 0;
  }
  // A start beyond the limit makes size zero or negative; the caller tests for that.
  if (*dst + *size > dstLimit) *size = dstLimit - *dst;
  if (*src + *size > srcLimit) *size = srcLimit - *src;
}

}  // namespace

int CopyImageRect(int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                  int32_t dstY, PixelImage* src, PixelImage* dst)
{
  // Decompression comes first because it replaces pixels, pitch and format, and it changes the
  // caller's images even when clipping then leaves nothing to copy.
  if (DecompressImage(src) < 0 || DecompressImage(dst) < 0) return -1;
  ClipAxis(&srcX, &dstX, &width, src->width, dst->width);
  ClipAxis(&srcY, &dstY, &height, src->height, dst->height);
  // An empty result counts as success here, whereas ConvertPixelRect would return -1.
  if (width <= 0 || height <= 0) return 0;
  RECT rect = {srcX, srcY, srcX + width, srcY + height};
  // The result is ignored because it may be a palette index, and the empty rectangle, its only -1
  // case, was ruled out above.
  ConvertPixelRect(dst->pixels, dst->pitch, &dst->format, src->pixels, src->pitch, &src->format, nullptr, 0, nullptr,
                   dstX, dstY, &rect, 0, 0, 0, 0, 1);
  return 0;
}

// Width and height are read before any decompression, which works because DecompressImage leaves
// both unchanged.
int CopyImageAt(int32_t x, int32_t y, PixelImage* src, PixelImage* dst)
{
  return CopyImageRect(0, 0, src->width, src->height, x, y, src, dst);
}
