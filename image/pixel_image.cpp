// Pixel images: colour format initialisers, image creation and release, packing of single
// colours and single-pixel access, and the module's start and end.
#include "image/image_local.h"
#include <climits>

// Describes pixel layouts and uses those descriptions to size, create, read and write images. A
// ColorFormat holds a mask, shift and width for each channel, filled by the initialisers, and
// packing and unpacking work from these fields, so they must agree with one another. One-byte
// pixels go through the palette instead. Buffer sizes pass through checked arithmetic that reports
// -1, which creation turns into a failed call. SetImagePixel and GetImagePixel expand compressed
// images first. The module record here holds the flag that pairs start with end.
ImageModuleState g_image;

int32_t CheckedSize(std::initializer_list<int64_t> factors)
{
  int64_t product = 1;
  for (int64_t f : factors) {
    if (f < 0) return -1;
    // Dividing the limit before multiplying means the product cannot overflow, and a zero factor
    // must skip the division. For 16384 x 16384 x 4 the product is 268435456 before the last
    // factor, above the 134217728 allowed, so the result is -1.
    if (f != 0 && product > kMaxImageBytes / f) return -1;
    product *= f;
  }
  return (int32_t)product;
}

int BlockBytesOfKind(int kind)
{
  if (kind == ColorKindDxt1) return 8;
  // The range test needs the DXT2 to DXT5 constants to stay consecutive.
  return kind >= ColorKindDxt2 && kind <= ColorKindDxt5 ? 16 : 0;
}

namespace {

int64_t BlockLevelSize(int blockBytes, int32_t width, int32_t height, int level)
{
  if (level == 0) return (int64_t)(height / 4) * (width / 4) * blockBytes;
  // Shifting a 32-bit side by 32 or more is undefined, so very deep levels count as side 0. The
  // next line then raises them to one block. A 256 x 64 DXT1 image at level 5 is 8 x 2, which
  // takes 2 x 1 blocks, or 16 bytes.
  int64_t w = level < 31 ? width >> level : 0, h = level < 31 ? height >> level : 0;
  int64_t across = w / 4 > 0 ? w / 4 : 1, down = h / 4 > 0 ? h / 4 : 1;
  return across * down * blockBytes;
}

}  // namespace

// Pitch matters for plain formats alone; block formats are sized from width and height. With pitch
// 16 and height 4 a plain chain adds 64, 16, 4 and 1, giving 85 however many further levels are
// asked for.
int64_t GetMipChainSize(int kind, int32_t width, int32_t height, int32_t pitch, int32_t mipCount)
{
  if (width < 0 || height < 0 || pitch < 0) return -1;
  int blockBytes = BlockBytesOfKind(kind);
  int levels = mipCount < 2 ? 1 : mipCount;
  int64_t total = 0, level = (int64_t)pitch * height;
  for (int i = 0; i < levels; i++) {
    if (blockBytes) level = BlockLevelSize(blockBytes, width, height, i);
    else if (i > 0) level /= 4;
    total += level;
    // Checked at each level, so a huge mipCount on a compressed image ends here: every level below
    // the top adds at least 8 bytes.
    if (total > kMaxImageBytes) return -1;
    if (!blockBytes && level == 0) break;
  }
  return total;
}

namespace {

// Measures the run of set bits that starts at the lowest one: 0xF800 gives shift 11 and width 5.
// Width 0 marks an absent channel.
void DeriveChannel(uint32_t mask, uint8_t* width, uint8_t* shift)
{
  *width = 0;
  *shift = 0;
  // Without this return the search for the lowest set bit would find none and run past bit 31.
  if (!mask) return;
  int s = 0;
  while (!(mask & (1u << s))) s++;
  int w = 0;
  while (s + w < 32 && (mask & (1u << (s + w)))) w++;
  *shift = (uint8_t)s;
  *width = (uint8_t)w;
}

uint32_t AllBitsOf(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t)((1ull << (bits < 0 ? 0 : bits)) - 1); }

}  // namespace

void DeriveMaskFormat(ColorFormat* f, int bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
  f->bytesPerPixel = (uint8_t)(bits / 8);
  f->colorDepth = (uint8_t)bits;
  f->redMask = red;
  f->greenMask = green;
  f->blueMask = blue;
  f->alphaMask = alpha;
  DeriveChannel(red, &f->redWidth, &f->redShift);
  DeriveChannel(green, &f->greenWidth, &f->greenShift);
  DeriveChannel(blue, &f->blueWidth, &f->blueShift);
  DeriveChannel(alpha, &f->alphaWidth, &f->alphaShift);
  // Bits within the depth that no channel claims. A 16-bit 5-5-5 format without alpha leaves
  // 0x8000, so width 1 and shift 15.
  f->noChannelMask = AllBitsOf(bits) & ~(red | green | blue | alpha);
  DeriveChannel(f->noChannelMask, &f->noChannelWidth, &f->noChannelShift);
}

int InitColorFormat(ColorFormat* format, int bits, uint32_t redMask, uint32_t greenMask,
                    uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits,
                    int floatFlag)
{
  memset(format, 0, sizeof *format);
  // A non-zero count and size select a per-channel layout and the masks are ignored: 4 channels of
  // 16 bits make 8 bytes per pixel. Otherwise the masks define the format.
  if (channelCount && channelBits) {
    format->channelCount = (uint8_t)channelCount;
    format->channelBits = (uint8_t)channelBits;
    format->floatFlag = (uint8_t)floatFlag;
    format->bytesPerPixel = (uint8_t)(channelCount * channelBits / 8);
    return 0;
  }
  DeriveMaskFormat(format, bits, redMask, greenMask, blueMask, alphaMask);
  return 0;
}

ColorFormat* UpdateUnusedBitsMask(ColorFormat* f)
{
  int used = f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth;
  // When the channel widths add up to the depth nothing is left over. With 24 of 32 bits used, the
  // mask becomes 0xFF000000.
  f->noChannelMask = used == f->colorDepth
                         ? 0
                         : AllBitsOf(f->colorDepth) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
  return f;
}

namespace {

// The 8-8-8 layout every fixed format shares; the caller adds depth, alpha and unused bits.
void SetFixed888(ColorFormat* f, int depth, uint32_t alphaMask, uint32_t noChannelMask)
{
  // The palette, noChannelWidth and noChannelShift are not written here, so callers should start
  // from a zeroed record.
  f->kind = 0;
  f->channelCount = f->channelBits = f->floatFlag = 0;
  f->colorDepth = (uint8_t)depth;
  f->bytesPerPixel = (uint8_t)(depth / 8);
  f->redWidth = f->greenWidth = f->blueWidth = 8;
  f->redShift = 16;
  f->greenShift = 8;
  f->blueShift = 0;
  f->redMask = 0xFF0000;
  f->greenMask = 0xFF00;
  f->blueMask = 0xFF;
  f->alphaMask = alphaMask;
  f->alphaWidth = alphaMask ? 8 : 0;
  f->alphaShift = alphaMask ? 24 : 0;
  f->noChannelMask = noChannelMask;
}

}  // namespace

// The palette itself is left for the caller to fill; pixel access looks colours up there and does
// not use these masks.
int InitPaletteColorFormat(ColorFormat* f) { SetFixed888(f, 8, 0, 0xFF000000); return 0; }
int InitArgb32ColorFormat(ColorFormat* f) { SetFixed888(f, 32, 0xFF000000, 0); return 0; }
int InitRgb24ColorFormat(ColorFormat* f) { SetFixed888(f, 24, 0, 0); return 0; }

// PackColor adds noChannelMask to each value, so the spare byte is written as 0xFF.
int InitXrgb32ColorFormat(ColorFormat* f)
{
  SetFixed888(f, 32, 0, 0xFF000000);
  f->noChannelShift = 24;
  f->noChannelWidth = 8;
  return 0;
}

int InitGrayColorFormat(ColorFormat* f)
{
  SetFixed888(f, 8, 0, 0xFF000000);
  // Entry i is grey level i, which lets grey images share the palette paths: a stored byte is its
  // own brightness.
  for (int i = 0; i < 256; i++) f->palette[i] = PaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
  return 0;
}

void InitBgraArgb32Format(ColorFormat* f)
{
  InitRgb24ColorFormat(f);
  f->colorDepth = 32;
  f->bytesPerPixel = 4;
  f->alphaWidth = 8;
  f->alphaShift = 24;
  f->alphaMask = 0xFF000000;
}

// Takes the format and palette from source but not its pixels or mip levels. The old pixels
// pointer is overwritten, so an image that owns a buffer must be released before it is passed in.
int CreateImageLike(int32_t width, int32_t height, const PixelImage* source, PixelImage* image)
{
  image->format = source->format;
  image->width = width;
  image->height = height;
  image->mipCount = 0;
  image->pixels = nullptr;
  int32_t rowBytes = CheckedSize({width, source->format.bytesPerPixel});
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, so pitch is 16. The
  // limit less 3 keeps the rounding within range.
  int32_t pitch = rowBytes < 0 || rowBytes > kMaxImageBytes - 3 ? -1 : (rowBytes + 3) / 4 * 4;
  int32_t size = pitch < 0 ? -1 : CheckedSize({pitch, height});
  image->pitch = pitch < 0 ? 0 : pitch;
  if (size < 0) return -1;
  image->pixels = (uint8_t*)MEM_ALLOC(size);
  return image->pixels ? 0 : -1;
}

namespace {

int CreateImageOfFormat(int32_t width, int32_t height, PixelImage* image, int (*init)(ColorFormat*))
{
  PixelImage model;
  // The fixed initialisers leave some fields alone, so the model has to start at zero.
  memset(&model, 0, sizeof model);
  init(&model.format);
  return CreateImageLike(width, height, &model, image);
}

}  // namespace

int CreateArgb32Image(int32_t w, int32_t h, PixelImage* image) { return CreateImageOfFormat(w, h, image, InitArgb32ColorFormat); }
int CreateXrgb32Image(int32_t w, int32_t h, PixelImage* image) { return CreateImageOfFormat(w, h, image, InitXrgb32ColorFormat); }

int32_t GetImageDataSize(const PixelImage* image)
{
  if (image->format.kind > ColorKindDxt5) return -1;
  // The cast cannot lose bits, since a chain size is at most kMaxImageBytes.
  return (int32_t)GetMipChainSize(image->format.kind, image->width, image->height, image->pitch, image->mipCount);
}

int ReleaseImage(PixelImage* image)
{
  MemFree(image->pixels);
  memset(image, 0, sizeof *image);
  return 0;
}

int FinishDecode(int result, uint8_t* pixels, PixelImage* image)
{
  // Attached even on failure so that ReleaseImage frees a partly filled buffer, as when a JPEG
  // error jumps out mid-decode.
  image->pixels = pixels;
  if (result >= 0) return 0;
  ReleaseImage(image);
  return -1;
}

// The rectangle is not clipped, so it must lie inside the image. Clearing row by row leaves pixels
// beside it and row padding alone. In a palette image zero means entry 0, whatever its colour.
int ClearImageRect(PixelImage* image, int32_t x, int32_t y, int32_t width, int32_t height)
{
  for (int32_t row = 0; row < height; row++)
    memset(PixelAt(image, x, y + row), 0, (size_t)width * image->format.bytesPerPixel);
  return 0;
}

namespace {

// An 8-bit value narrowed (truncating) or, for channels wider than 8 bits, widened by
// repeating its top bits, to the channel's width.
uint32_t FitToWidth(int value, int width)
{
  uint32_t v = (uint32_t)value & 0xFF;
  if (width <= 8) return v >> (8 - width);
  // For 10 bits, 200 becomes 800 | 3 = 803, and 255 reaches the full 1023. For 5 bits the line
  // above gives 200 >> 3 = 25.
  return ShiftBy(v, width - 8) | ShiftBy(v, width - 16);
}

int NearestPaletteIndex(const ColorFormat* f, int red, int green, int blue)
{
  int best = 0;
  int bestDistance = INT_MAX;
  for (int i = 0; i < 256; i++) {
    int dr = f->palette[i].red - red, dg = f->palette[i].green - green, db = f->palette[i].blue - blue;
    int distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index when distances tie.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace

uint32_t PackColor(const ColorFormat* f, int red, int green, int blue, int alpha)
{
  if (f->bytesPerPixel == 1) return (uint32_t)NearestPaletteIndex(f, red & 0xFF, green & 0xFF, blue & 0xFF);
  // Adding acts as a bitwise or because the channel fields do not overlap. In 5-6-5, red 255,
  // green 128 and blue 0 give 0xF800 + 0x0400 = 0xFC00.
  uint32_t value = ShiftBy(FitToWidth(blue, f->blueWidth), f->blueShift) +
                   ShiftBy(FitToWidth(green, f->greenWidth), f->greenShift) +
                   ShiftBy(FitToWidth(red, f->redWidth), f->redShift) + f->noChannelMask;
  if (f->alphaWidth) value += ShiftBy(FitToWidth(alpha, f->alphaWidth), f->alphaShift);
  return value;
}

namespace {

int ScaledChannel(uint32_t pixel, uint32_t mask, int shift, int width)
{
  // An absent channel reads as 0; its maximum would also be 0 and the division below would fail.
  if (!width) return 0;
  uint64_t v = (pixel & mask) >> shift;
  // Scales so that a full channel reaches 255: 5-bit 25 gives 25 * 255 / 31 = 205. The 64-bit type
  // keeps wide channels from overflowing.
  return (int)(v * 255 / ((1ull << width) - 1));
}

void SetIfWanted(int* out, int value)
{
  // Callers may pass null for channels they do not need.
  if (out) *out = value;
}

}  // namespace

int UnpackColor(const ColorFormat* f, uint32_t pixel, int* red, int* green, int* blue, int* alpha)
{
  // An 8-bit channel scales by 255 / 255, so one rule serves every width.
  SetIfWanted(red, ScaledChannel(pixel, f->redMask, f->redShift, f->redWidth));
  SetIfWanted(green, ScaledChannel(pixel, f->greenMask, f->greenShift, f->greenWidth));
  SetIfWanted(blue, ScaledChannel(pixel, f->blueMask, f->blueShift, f->blueWidth));
  SetIfWanted(alpha, ScaledChannel(pixel, f->alphaMask, f->alphaShift, f->alphaWidth));
  return 0;
}

namespace {

// A channel moved to the top of its 8 bits: narrower channels keep zero low bits, wider
// ones lose their low bits.
uint32_t ChannelToByte(uint32_t pixel, uint32_t mask, int shift, int width)
{
  // A full 5-bit channel gives 31 << 3 = 248, where UnpackColor would give 255.
  return ShiftBy((pixel & mask) >> shift, 8 - width) & 0xFF;
}

}  // namespace

// Neither checks coordinates nor expands compressed data, so the caller must do both. Pixels that
// are not 2 to 4 bytes wide, palette ones included, give 0.
uint32_t GetPixelArgbCode(const PixelImage* image, int32_t x, int32_t y)
{
  if (!image->pixels) return 0;
  const ColorFormat* f = &image->format;
  int bytes = f->bytesPerPixel;
  uint32_t p = bytes >= 2 && bytes <= 4 ? LoadPixel(PixelAt(image, x, y), bytes) : 0;
  uint32_t alpha = f->alphaWidth ? ChannelToByte(p, f->alphaMask, f->alphaShift, f->alphaWidth) : 0;
  return alpha << 24 | ChannelToByte(p, f->redMask, f->redShift, f->redWidth) << 16 |
         ChannelToByte(p, f->greenMask, f->greenShift, f->greenWidth) << 8 |
         ChannelToByte(p, f->blueMask, f->blueShift, f->blueWidth);
}

namespace {

bool IsInside(const PixelImage* image, int32_t x, int32_t y)
{
  // A negative coordinate turns into a very large unsigned value, so one comparison covers both
  // ends.
  return (uint32_t)x < (uint32_t)image->width && (uint32_t)y < (uint32_t)image->height;
}

}  // namespace

int SetImagePixel(PixelImage* image, int32_t x, int32_t y, int red, int green, int blue, int alpha)
{
  // Expansion comes first because the pixel address and format used below must describe plain
  // pixels. It applies to the whole image, even if the coordinates are then refused.
  if (DecompressImage(image) < 0 || !IsInside(image, x, y)) return -1;
  int bytes = image->format.bytesPerPixel;
  if (bytes < 1 || bytes > 4) return -1;
  StorePixel(PixelAt(image, x, y), bytes, PackColor(&image->format, red, green, blue, alpha));
  return 0;
}

// Values may differ from those set: red 200 stored in 5 bits reads back as 205. The image is not
// const because reading may expand it.
int GetImagePixel(PixelImage* image, int32_t x, int32_t y, int* red, int* green, int* blue, int* alpha)
{
  if (DecompressImage(image) < 0 || !IsInside(image, x, y)) return -1;
  int bytes = image->format.bytesPerPixel;
  const uint8_t* p = PixelAt(image, x, y);
  if (bytes == 1) {
    const PaletteEntry& e = image->format.palette[*p];
    SetIfWanted(red, e.red);
    SetIfWanted(green, e.green);
    SetIfWanted(blue, e.blue);
    // Palette images report the entry's reserved byte as alpha, which is 0 for the grey palette.
    SetIfWanted(alpha, e.reserved);
    return 0;
  }
  if (bytes < 2 || bytes > 4) return -1;
  return UnpackColor(&image->format, LoadPixel(p, bytes), red, green, blue, alpha);
}

int InitImageModule()
{
  // A repeated start is refused and changes nothing; TermImageModule clears the flag so the module
  // can start again.
  if (g_image.initialised) return -1;
  g_image.initialised = 1;
  return 0;
}

int TermImageModule()
{
  if (!g_image.initialised) return -1;
  g_image.initialised = 0;
  return 0;
}
