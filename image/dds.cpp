// DDS files: block-compressed data kept compressed with its mip levels, uncompressed data
// described by masks or by a Direct3D format code; and the block decoder.
#include "image/image_local.h"

// Loads DDS files and unpacks block-compressed images. LoadDdsImage reads the header, has
// ReadDdsFormat settle the colour format, checks the sizes against the stream and then takes all
// levels into one buffer that the image owns. Block-compressed data stays packed, with the
// format's kind naming the scheme. DecompressImage later uses that kind to pick the decoder, turns
// the first level into ARGB32 texels block by block, and swaps the new buffer in. Header offsets
// count from just after the 4 magic bytes.
enum { kDdsHeaderBytes = 124, kMaxMipLevels = 32 };
// These bits belong to three header fields: kFlag values are tested at offset 4, kPixel values at
// 76 and kCaps values at 104.
enum : uint32_t {
  kFlagPitch = 0x8, kFlagMipCount = 0x20000,
  kPixelFourCc = 0x4, kPixelRgb = 0x40,
  kCapsComplex = 0x8, kCapsMipMap = 0x400000,
};

struct DdsFormatRow {
  int32_t code;
  int bits;
  uint32_t red, green, blue, alpha;
};

namespace {

const DdsFormatRow DdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {-1, 0, 0, 0, 0, 0},
};

const DdsFormatRow* FindDdsFormat(uint32_t code)
{
  for (const DdsFormatRow* row = DdsFormatTable; row->code != -1; row++)
    if ((uint32_t)row->code == code) return row;
  return nullptr;
}

int DxtKindOf(const uint8_t* fourCc)
{
  if (memcmp(fourCc, "DXT", 3) != 0 || fourCc[3] < '1' || fourCc[3] > '5') return 0;
  // The digit is the ColorKind value itself, so DXT3 gives ColorKindDxt3; 0 means no block
  // compression.
  return fourCc[3] - '0';
}

// Fills the format from the pixel-format block; false for layouts the loader refuses.
bool ReadDdsFormat(const uint8_t* h, ColorFormat* f)
{
  uint32_t flags = LoadU32(h + 76);
  const DdsFormatRow* row = flags == kPixelFourCc ? FindDdsFormat(LoadU32(h + 80)) : nullptr;
  int kind = flags & kPixelFourCc ? DxtKindOf(h + 80) : 0;
  if (kind) {
    InitArgb32ColorFormat(f);
    // Set after the initialiser, whose ARGB32 masks describe the decoded pixel. The depth follows
    // from the block size: 8 bytes for 16 pixels is 4 bits each, 16 bytes is 8.
    f->kind = (uint8_t)kind;
    f->colorDepth = kind == ColorKindDxt1 ? 4 : 8;
    return true;
  }
  if (row) {
    DeriveMaskFormat(f, row->bits, row->red, row->green, row->blue, row->alpha);
    return true;
  }
  if (flags & kPixelFourCc || !(flags & kPixelRgb)) return false;
  uint32_t bits = LoadU32(h + 84);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  DeriveMaskFormat(f, (int)bits, LoadU32(h + 88), LoadU32(h + 92), LoadU32(h + 96), LoadU32(h + 100));
  return true;
}

int32_t ReadDdsMipCount(const uint8_t* h)
{
  uint32_t caps = LoadU32(h + 104);
  // The count field is believed only when all three flags are set; otherwise the result is 0,
  // meaning just the full-size level.
  bool chain = (LoadU32(h + 4) & kFlagMipCount) && (caps & kCapsComplex) && (caps & kCapsMipMap);
  return chain ? (int32_t)LoadU32(h + 24) : 0;
}

}  // namespace

int LoadDdsImage(StreamSource* source, PixelImage* image)
{
  uint8_t magic[4], h[kDdsHeaderBytes];
  if (!ReadExact(source, magic, 4) || !ReadExact(source, h, kDdsHeaderBytes) || memcmp(magic, "DDS", 3) != 0) return -1;
  ColorFormat* f = &image->format;
  if (!ReadDdsFormat(h, f)) return -1;
  int32_t height = (int32_t)LoadU32(h + 8), width = (int32_t)LoadU32(h + 12);
  int32_t mipCount = ReadDdsMipCount(h);
  if (width < 0 || height < 0 || mipCount < 0 || mipCount > kMaxMipLevels) return -1;
  int32_t pitch = 0;
  if (!f->kind) pitch = LoadU32(h + 4) & kFlagPitch ? (int32_t)LoadU32(h + 16) : CheckedSize({f->bytesPerPixel, width});
  // The rows must hold the pixels the format describes, whatever pitch the header gives.
  if (!f->kind && (pitch < 0 || (int64_t)pitch < (int64_t)width * f->bytesPerPixel)) return -1;
  int64_t size = GetMipChainSize(f->kind, width, height, pitch, mipCount);
  // A header promising more data than the stream holds is refused before any buffer is allocated
  // for it.
  if (size < 0 || size > MeasureStreamRemaining(source)) return -1;
  uint8_t* pixels = ReadNewBuffer(source, (int32_t)size);
  if (!pixels) return -1;
  image->width = width;
  image->height = height;
  image->pitch = pitch;
  image->mipCount = mipCount;
  image->pixels = pixels;
  return 0;
}

// ---- Block decoding ----------------------------------------------------------------

struct Texel {
  int r, g, b, a;
};

namespace {

Texel ExpandEndColour(uint16_t c)
{
  return Texel{(c >> 11) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31, 255};
}

Texel Mix(const Texel& x, int wx, const Texel& y, int wy, int alpha)
{
  int d = wx + wy;
  return Texel{(wx * x.r + wy * y.r) / d, (wx * x.g + wy * y.g) / d, (wx * x.b + wy * y.b) / d, alpha};
}

// Colour part of a block: two 5-6-5 end colours and sixteen 2-bit indices.
void DecodeColourBlock(const uint8_t* block, bool dxt1, Texel out[16])
{
  uint16_t c0 = LoadU16(block), c1 = LoadU16(block + 2);
  Texel palette[4];
  palette[0] = ExpandEndColour(c0);
  palette[1] = ExpandEndColour(c1);
  // DXT1 picks its mode by the order of the end colours: c0 not above c1 gives one midpoint and a
  // transparent index 3. The other kinds ignore the order, as their alpha has its own 8 bytes.
  if (!dxt1 || c0 > c1) {
    palette[2] = Mix(palette[0], 2, palette[1], 1, 255);
    palette[3] = Mix(palette[0], 1, palette[1], 2, 255);
  } else {
    palette[2] = Mix(palette[0], 1, palette[1], 1, 255);
    palette[3] = Mix(palette[0], 1, palette[1], 1, 0);
  }
  uint32_t indices = LoadU32(block + 4);
  for (int i = 0; i < 16; i++) out[i] = palette[(indices >> (2 * i)) & 3];
}

void DecodeExplicitAlpha(const uint8_t* block, Texel texels[16])
{
  // Two texels share a byte, low half first; 17 stretches 0..15 to exactly 0..255, so 8 becomes
  // 136.
  for (int i = 0; i < 16; i++) texels[i].a = ((block[i / 2] >> (4 * (i & 1))) & 15) * 17;
}

void DecodeInterpolatedAlpha(const uint8_t* block, Texel texels[16])
{
  int a0 = block[0], a1 = block[1];
  int alphas[8] = {a0, a1};
  // With a0 255 and a1 0 the six steps run from 218 down to 36. Otherwise there are four steps,
  // and fixed 0 and 255 take the last two places.
  if (a0 > a1) {
    for (int i = 1; i <= 6; i++) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i <= 4; i++) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alphas[6] = 0;
    alphas[7] = 255;
  }
  for (int group = 0; group < 2; group++) {
    // Eight 3-bit indices fill exactly 3 bytes, so the 48 bits are read as two halves.
    uint32_t bits = LoadPixel(block + 2 + 3 * group, 3);
    for (int i = 0; i < 8; i++) texels[8 * group + i].a = alphas[(bits >> (3 * i)) & 7];
  }
}

// Premultiplied colour back to straight colour; a texel of alpha 0 keeps its colour.
void Unpremultiply(Texel texels[16])
{
  for (int i = 0; i < 16; i++) {
    Texel& t = texels[i];
    if (!t.a) continue;
    // Colour above its alpha would pass 255 and is held there: 200 at alpha 100 gives 510, stored
    // as 255.
    t.r = t.r * 255 / t.a > 255 ? 255 : t.r * 255 / t.a;
    t.g = t.g * 255 / t.a > 255 ? 255 : t.g * 255 / t.a;
    t.b = t.b * 255 / t.a > 255 ? 255 : t.b * 255 / t.a;
  }
}

void DecodeBlock(int kind, const uint8_t* block, Texel texels[16])
{
  // Colour has to be decoded first, since it writes an alpha of its own that the next step
  // overwrites; Unpremultiply needs the final alpha, so it comes last.
  DecodeColourBlock(kind == ColorKindDxt1 ? block : block + 8, kind == ColorKindDxt1, texels);
  if (kind == ColorKindDxt2 || kind == ColorKindDxt3) DecodeExplicitAlpha(block, texels);
  if (kind == ColorKindDxt4 || kind == ColorKindDxt5) DecodeInterpolatedAlpha(block, texels);
  if (kind == ColorKindDxt2 || kind == ColorKindDxt4) Unpremultiply(texels);
}

}  // namespace

int DecompressImage(PixelImage* image)
{
  int kind = image->format.kind;
  if (kind == ColorKindPlain) return 0;
  int blockBytes = BlockBytesOfKind(kind);
  int32_t size = CheckedSize({image->width, 4, image->height});
  // An empty image still asks for 1 byte, so a null result means failure, and the image is then
  // left untouched.
  uint8_t* out = blockBytes && size >= 0 ? (uint8_t*)MEM_ALLOC(size > 0 ? size : 1) : nullptr;
  if (!out) return -1;
  int32_t pitch = image->width * 4;
  const uint8_t* block = image->pixels;
  for (int32_t by = 0; by < image->height / 4; by++) {
    for (int32_t bx = 0; bx < image->width / 4; bx++, block += blockBytes) {
      Texel texels[16];
      DecodeBlock(kind, block, texels);
      for (int i = 0; i < 16; i++) {
        const Texel& t = texels[i];
        uint8_t* p = out + (intptr_t)(by * 4 + i / 4) * pitch + (bx * 4 + i % 4) * 4;
        p[0] = (uint8_t)t.b;
        p[1] = (uint8_t)t.g;
        p[2] = (uint8_t)t.r;
        p[3] = (uint8_t)t.a;
      }
    }
  }
  MemFree(image->pixels);
  InitArgb32ColorFormat(&image->format);
  image->pixels = out;
  image->pitch = pitch;
  // Only the full-size level was decoded; smaller ones went with the old buffer.
  image->mipCount = 0;
  return 0;
}
