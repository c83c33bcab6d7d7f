// BMP files and device-independent bitmaps: the layouts that map straight onto a pixel
// image are decoded here, every other one is drawn by GDI into a 24-bit bitmap.
#include "image/image_local.h"
#include <cstdlib>

// Turns BMP files and in-memory DIBs into pixel images, and pixel images back into DIBs.
// LoadBmpImage reads the headers, has ReadBmpLayout check the sizes and fill a BmpLayout, and
// DecodeBmpPixels then picks a run-length, 4-bit, whole-byte or GDI decoder. Decoded rows are
// stored from the top down, so bottom-up files are turned over on the way. DibToImage and
// ImageToDib avoid copying where the layout allows, and their return value tells the caller
// whether the pixels are new memory or still belong to the source.
enum { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };
// The header copy has room for the 40-byte header, 256 colours of four bytes and 4 bytes to spare,
// 1068 in all.
enum { kInfoHeaderBytes = 40, kHeaderCopyBytes = 40 + 256 * 4 + 4 };

// What the pixel decoders need to know about one file.
struct BmpLayout {
  int32_t width;
  int32_t height;       // abs of the header's height
  bool topDown;
  int bitCount;
  uint32_t compression;
  int32_t rowSize;      // bytes of one file row
  // Points into the header buffer of LoadBmpImage, so a BmpLayout must not outlive that buffer.
  const uint8_t* palette;  // the colour table of the header copy
};

namespace {

// INT32_MIN has no positive counterpart, so ReadBmpLayout and DibToImage refuse it before this is
// called.
int AbsHeight(int32_t height) { return height < 0 ? -height : height; }

// Draws any DIB GDI understands into a new top-down 24-bit buffer.
int ConvertDibThroughGdi(const BITMAPINFO* info, const void* bits, PixelImage* image)
{
  int32_t width = info->bmiHeader.biWidth, height = AbsHeight(info->bmiHeader.biHeight);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO section;
  memset(&section, 0, sizeof section);
  section.bmiHeader.biSize = kInfoHeaderBytes;
  section.bmiHeader.biWidth = width;
  // A negative height makes the section top-down, the row order a pixel image uses.
  section.bmiHeader.biHeight = -height;
  section.bmiHeader.biPlanes = 1;
  section.bmiHeader.biBitCount = 24;
  section.bmiHeader.biCompression = BI_RGB;
  void* sectionBits = nullptr;
  HBITMAP bitmap = dc ? CreateDIBSection(dc, &section, DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
  if (!bitmap) {
    WriteLog("ＤＩＢの作成に失敗しました3\n");
    if (dc) DeleteDC(dc);
    return -1;
  }
  DIBSECTION described;
  GetObject(bitmap, sizeof described, &described);
  // Rounded up to a multiple of four, the alignment of DIB rows.
  int32_t rowSize = (described.dsBm.bmWidthBytes + 3) / 4 * 4;
  int32_t rows = described.dsBm.bmHeight;
  HGDIOBJ old = SelectObject(dc, bitmap);
  // GDI does the conversion here: it reads depth, compression and row direction from info and
  // writes 24-bit pixels into the section.
  SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, info, DIB_RGB_COLORS);
  SelectObject(dc, old);
  DeleteDC(dc);
  int32_t size = CheckedSize({rowSize, rows});
  uint8_t* pixels = size < 0 ? nullptr : (uint8_t*)MEM_ALLOC(size);
  if (!pixels) {
    DeleteObject(bitmap);
    WriteLog("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // The section's memory goes away with the bitmap, so the pixels must be copied out before
  // DeleteObject.
  memcpy(pixels, sectionBits, size);
  DeleteObject(bitmap);
  InitRgb24ColorFormat(&image->format);
  image->width = width;
  image->height = rows;
  image->pitch = rowSize;
  image->pixels = pixels;
  return 0;
}

// Colour table entries are four bytes: blue, green, red and a reserved byte. The first three keep
// their order and the fourth is stored as 0.
void CopyPalette(ColorFormat* format, const uint8_t* table, int entries)
{
  for (int i = 0; i < entries; i++)
    format->palette[i] = PaletteEntry{table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
}

// The image takes over the pixels buffer, and the colours are copied, so it no longer depends on
// the header copy.
void SetPaletteResult(const BmpLayout& bmp, int entries, int32_t pitch, uint8_t* pixels, PixelImage* image)
{
  InitPaletteColorFormat(&image->format);
  CopyPalette(&image->format, bmp.palette, entries);
  image->width = bmp.width;
  image->height = bmp.height;
  image->pitch = pitch;
  image->pixels = pixels;
}

}  // namespace

// Run-length walk shared by RLE8 and RLE4: the cursor and the clipped pixel writes.
struct RleCursor {
  uint8_t* out;
  int32_t pitch, width, height;
  // step is 1 for top-down files and -1 for bottom-up ones, so the end of a line moves the right
  // way in the output.
  int32_t row, x, step;
  void Put(int value)
  {
    // Pixels outside the image are dropped, not wrapped to another row. x stops counting at the
    // width, so overlong runs stay clipped.
    if (row >= 0 && row < height && x >= 0 && x < width) out[(intptr_t)row * pitch + x] = (uint8_t)value;
    if (x < width) x++;
  }
};

namespace {

// Decodes RLE8 (nibbles 0) or RLE4 (nibbles 1) data; runs and deltas that leave the image
// are clipped and the walk stops at the end of the data.
void DecodeRle(const uint8_t* data, int32_t size, bool nibbles, RleCursor* c)
{
  int32_t pos = 0;
  while (pos + 2 <= size) {
    int n = data[pos], v = data[pos + 1];
    pos += 2;
    if (n > 0) {
      // An RLE4 run alternates the two nibbles of its value, high one first: count 5 with value
      // 0x12 writes 1, 2, 1, 2, 1.
      for (int i = 0; i < n; i++) c->Put(nibbles ? (i & 1 ? v & 15 : v >> 4) : v);
    } else if (v == 0) {
      c->row += c->step;
      c->x = 0;
    } else if (v == 1) {
      return;
    } else if (v == 2) {
      // A delta moves right by the first byte and on by the second in rows, following step. The
      // pixels jumped over are not written.
      if (pos + 2 > size) return;
      c->x += data[pos];
      c->row += c->step * data[pos + 1];
      pos += 2;
    } else {
      // Literal pixels, packed two to a byte for RLE4: 5 pixels take 3 bytes.
      int32_t bytes = nibbles ? (v + 1) / 2 : v;
      if (pos + bytes > size) return;
      for (int i = 0; i < v; i++) c->Put(nibbles ? (i & 1 ? data[pos + i / 2] & 15 : data[pos + i / 2] >> 4) : data[pos + i]);
      pos += bytes;
      // Literal data is padded to an even length. The other codes are two or four bytes long, so
      // an odd pos means that one padding byte follows.
      pos += pos & 1;
    }
    if (c->row < 0 || c->row >= c->height) return;
  }
}

int DecodeRleFile(const BmpLayout& bmp, const uint8_t* data, int32_t size, PixelImage* image)
{
  bool nibbles = bmp.compression == kRle4;
  // Output is one byte per pixel, so the file's row size fits RLE8 but not RLE4. At width 10 a
  // 4-bit row has 8 bytes, while the output needs 12.
  int32_t pitch = nibbles ? (bmp.width + 3) / 4 * 4 : bmp.rowSize;
  int32_t bytes = CheckedSize({pitch, bmp.height});
  // Zeroed, so pixels the codes skip or never reach show palette entry 0.
  uint8_t* out = bytes < 0 ? nullptr : (uint8_t*)MEM_ALLOC_ZEROED(bytes);
  if (!out) return -1;
  RleCursor c{out, pitch, bmp.width, bmp.height, bmp.topDown ? 0 : bmp.height - 1, 0, bmp.topDown ? 1 : -1};
  DecodeRle(data, size, nibbles, &c);
  SetPaletteResult(bmp, nibbles ? 16 : 256, pitch, out, image);
  return 0;
}

// Maps an image row counted from the top to its place in the file. In a bottom-up file of 100
// rows, row 0 is file row 99.
const uint8_t* FileRow(const BmpLayout& bmp, const uint8_t* data, int32_t row)
{
  return data + (intptr_t)(bmp.topDown ? row : bmp.height - 1 - row) * bmp.rowSize;
}

int Decode4Bit(const BmpLayout& bmp, const uint8_t* data, PixelImage* image)
{
  int32_t pitch = (bmp.width + 3) / 4 * 4;
  int32_t bytes = CheckedSize({pitch, bmp.height});
  uint8_t* out = bytes < 0 ? nullptr : (uint8_t*)MEM_ALLOC_ZEROED(bytes);
  if (!out) return -1;
  for (int32_t y = 0; y < bmp.height; y++) {
    const uint8_t* src = FileRow(bmp, data, y);
    // The high nibble is the left pixel of each pair.
    for (int32_t x = 0; x < bmp.width; x++) out[(intptr_t)y * pitch + x] = x & 1 ? src[x / 2] & 15 : src[x / 2] >> 4;
  }
  SetPaletteResult(bmp, 16, pitch, out, image);
  return 0;
}

// 8, 24 or 32 bits: a top-down file keeps its data buffer, a bottom-up one is turned over.
int DecodeWholeBytes(const BmpLayout& bmp, uint8_t** data, PixelImage* image)
{
  // For a top-down file the buffer itself becomes the image. The caller's pointer is then cleared,
  // so LoadBmpImage does not free pixels the image now owns.
  uint8_t* pixels = *data;
  if (!bmp.topDown) {
    int32_t bytes = CheckedSize({bmp.rowSize, bmp.height});
    pixels = bytes < 0 ? nullptr : (uint8_t*)MEM_ALLOC(bytes);
    if (!pixels) return -1;
    for (int32_t y = 0; y < bmp.height; y++) memcpy(pixels + (intptr_t)y * bmp.rowSize, FileRow(bmp, *data, y), bmp.rowSize);
  } else {
    *data = nullptr;
  }
  if (bmp.bitCount == 8) SetPaletteResult(bmp, 256, bmp.rowSize, pixels, image);
  else {
    if (bmp.bitCount == 24) InitRgb24ColorFormat(&image->format);
    else InitArgb32ColorFormat(&image->format);
    image->width = bmp.width;
    image->height = bmp.height;
    image->pitch = bmp.rowSize;
    image->pixels = pixels;
  }
  return 0;
}

// Counts what is left after the 44 bytes already read, which include the first colour or mask. 8
// bits leave 1020 bytes, 4 bits leave 60, and bitfields leave 8 for the other two masks.
int ColourTableBytes(int bitCount, uint32_t compression)
{
  if (bitCount <= 8) return (1 << bitCount) * 4 - 4;
  return compression == kBitfields ? 8 : 0;
}

int DecodeBmpPixels(const BmpLayout& bmp, uint8_t* header, uint8_t** data, int32_t size, PixelImage* image)
{
  // Run-length codes fill rows of their own bit count; another would outgrow the rows.
  if (bmp.compression == kRle8 || bmp.compression == kRle4)
    return bmp.bitCount == (bmp.compression == kRle8 ? 8 : 4) ? DecodeRleFile(bmp, *data, size, image) : -1;
  // Uncompressed layouts need every row; a truncated file is refused.
  if ((int64_t)bmp.rowSize * bmp.height > size) return -1;
  if (bmp.compression == kRgb && bmp.bitCount == 4) return Decode4Bit(bmp, *data, image);
  if (bmp.compression == kRgb && (bmp.bitCount == 8 || bmp.bitCount == 24 || bmp.bitCount == 32))
    return DecodeWholeBytes(bmp, data, image);
  // What goes on to GDI is uncompressed data of the remaining bit counts, such as 1 or 16, and any
  // bitfields file.
  if (bmp.compression != kRgb && bmp.compression != kBitfields) return -1;
  // GDI reads the table or masks right after the 40 bytes and all 2^n colours.
  BITMAPINFO* info = (BITMAPINFO*)header;
  info->bmiHeader.biSize = kInfoHeaderBytes;
  info->bmiHeader.biClrUsed = 0;
  info->bmiHeader.biSizeImage = 0;
  return ConvertDibThroughGdi(info, *data, image);
}

bool ReadBmpLayout(const uint8_t* header, BmpLayout* bmp)
{
  bmp->width = (int32_t)LoadU32(header + 4);
  int32_t height = (int32_t)LoadU32(header + 8);
  bmp->bitCount = LoadU16(header + 14);
  bmp->compression = LoadU32(header + 16);
  // The limit of 32 bits also bounds the row size arithmetic below.
  if (bmp->width <= 0 || height == 0 || height == INT32_MIN || bmp->bitCount == 0 || bmp->bitCount > 32) return false;
  bmp->topDown = height < 0;
  bmp->height = AbsHeight(height);
  int32_t bits = CheckedSize({bmp->bitCount, bmp->width});
  // The margin leaves room for the rounding in the next step.
  if (bits < 0 || bits > kMaxImageBytes - 64) return false;
  // Bits are rounded up to bytes, then to a multiple of four: 10 pixels of 24 bits are 240 bits,
  // 30 bytes, stored as 32.
  bmp->rowSize = ((bits + 7) / 8 + 3) / 4 * 4;
  bmp->palette = header + kInfoHeaderBytes;
  return CheckedSize({bmp->rowSize, bmp->height}) >= 0;
}

}  // namespace

int LoadBmpImage(StreamSource* source, PixelImage* image)
{
  int32_t length = MeasureStreamLength(source);
  uint8_t fileHeader[14];
  uint8_t header[kHeaderCopyBytes] = {};
  BmpLayout bmp;
  if (!ReadExact(source, fileHeader, 14) || fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;
  // 44 bytes are the 40-byte header plus the first colour or mask. ColourTableBytes allows for
  // those extra four.
  if (!ReadExact(source, header, 44) || !ReadBmpLayout(header, &bmp)) return -1;
  if (!ReadExact(source, header + 44, ColourTableBytes(bmp.bitCount, bmp.compression))) return -1;
  int32_t offset = (int32_t)LoadU32(fileHeader + 10);
  // The pixels start where the file header says, so the seek passes over any gap after the colour
  // table.
  if (offset < 0 || offset > length || source->ops.seek(source->stream, offset, SEEK_SET) != 0) return -1;
  uint8_t* data = ReadNewBuffer(source, length - offset);
  if (!data) return -1;
  int result = DecodeBmpPixels(bmp, header, &data, length - offset, image);
  MemFree(data);
  return result;
}

namespace {

// Top-down 16, 24 and 32-bit DIBs are described in place over the caller's bits.
bool DescribeDibInPlace(const BITMAPINFO* info, PixelImage* image)
{
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int bits = h.biBitCount;
  // Rows running from the bottom up can't be described in place, so such DIBs go to GDI along with
  // the other bit counts.
  if (h.biHeight >= 0 || (bits != 16 && bits != 24 && bits != 32)) return false;
  const uint32_t* masks = (const uint32_t*)((const uint8_t*)info + kInfoHeaderBytes);
  if (h.biCompression == BI_BITFIELDS) DeriveMaskFormat(&image->format, bits, masks[0], masks[1], masks[2], 0);
  else if (h.biCompression == BI_RGB && bits == 16) DeriveMaskFormat(&image->format, 16, 0x7C00, 0x3E0, 0x1F, 0);
  else if (h.biCompression == BI_RGB) DeriveMaskFormat(&image->format, bits, 0xFF0000, 0xFF00, 0xFF, 0);
  else return false;
  UpdateUnusedBitsMask(&image->format);
  // Rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes, with a pitch of 16.
  image->pitch = (bits / 8 * h.biWidth + 3) / 4 * 4;
  return true;
}

}  // namespace

// Returns 0 when the image points at the caller's bits, which must then outlive it, 1 when it has
// a new buffer of its own, and -1 on failure.
int DibToImage(const BITMAPINFO* bitmapInfo, const void* bits, PixelImage* image)
{
  memset(image, 0, sizeof *image);
  if (bitmapInfo->bmiHeader.biWidth <= 0 || bitmapInfo->bmiHeader.biHeight == INT32_MIN) return -1;
  if (DescribeDibInPlace(bitmapInfo, image)) {
    image->width = bitmapInfo->bmiHeader.biWidth;
    image->height = AbsHeight(bitmapInfo->bmiHeader.biHeight);
    image->pixels = (uint8_t*)bits;
    return 0;
  }
  memset(image, 0, sizeof *image);
  return ConvertDibThroughGdi(bitmapInfo, bits, image) < 0 ? -1 : 1;
}

namespace {

uint8_t* CopyRowsToNewBits(const PixelImage* image, int32_t rowSize, int32_t rowBytes)
{
  int32_t size = CheckedSize({rowSize, image->height});
  // At least one byte is requested, so an image without rows doesn't look like a failed
  // allocation. Zeroing also clears the row padding.
  uint8_t* bits = size < 0 ? nullptr : (uint8_t*)MEM_ALLOC_ZEROED(size > 0 ? size : 1);
  if (!bits) return nullptr;
  for (int32_t y = 0; y < image->height; y++)
    memcpy(bits + (intptr_t)y * rowSize, image->pixels + (intptr_t)y * image->pitch, rowBytes);
  return bits;
}

// Only this mask layout matches 24-bit DIB pixels and can be handed over without conversion.
bool IsRgb24(const ColorFormat& f)
{
  return f.colorDepth == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
}

int HandOverOrCopy(const PixelImage* image, int32_t rowSize, int32_t rowBytes, int forceCopy, void** bits)
{
  // With a matching pitch the image's own pixels are handed over and forceCopy is returned as
  // given, so 0 means the bits still belong to the image. A fresh copy returns 1.
  if (forceCopy != 1 && image->pitch == rowSize) {
    *bits = image->pixels;
    return forceCopy;
  }
  *bits = CopyRowsToNewBits(image, rowSize, rowBytes);
  return *bits ? 1 : -1;
}

}  // namespace

int ImageToDib(PixelImage* image, BITMAPINFO* bitmapInfo, void** bits, int forceCopy, int force24)
{
  BITMAPINFOHEADER& h = bitmapInfo->bmiHeader;
  memset(&h, 0, sizeof h);
  h.biSize = kInfoHeaderBytes;
  h.biWidth = image->width;
  // Negative, because the image's rows run from the top down.
  h.biHeight = -image->height;
  h.biPlanes = 1;
  h.biCompression = BI_RGB;
  if (image->format.colorDepth == 8 && !force24) {
    h.biBitCount = 8;
    // bitmapInfo needs room for the whole palette after its header, more than the single colour
    // BITMAPINFO declares.
    memcpy(bitmapInfo->bmiColors, image->format.palette, sizeof image->format.palette);
    return HandOverOrCopy(image, (image->width + 3) / 4 * 4, image->width, forceCopy, bits);
  }
  h.biBitCount = 24;
  int32_t rowBytes = CheckedSize({image->width, 3});
  // Checked before rounding, so adding 3 stays within the size limit.
  if (rowBytes < 0 || rowBytes > kMaxImageBytes - 3) return -1;
  int32_t rowSize = (rowBytes + 3) / 4 * 4;
  // With forceCopy 1 even a matching image goes through the conversion below, which always fills a
  // new buffer.
  if (IsRgb24(image->format) && forceCopy != 1) return HandOverOrCopy(image, rowSize, rowBytes, forceCopy, bits);
  int32_t size = CheckedSize({rowSize, image->height});
  uint8_t* out = size < 0 ? nullptr : (uint8_t*)MEM_ALLOC_ZEROED(size > 0 ? size : 1);
  if (!out) return -1;
  ColorFormat rgb24;
  memset(&rgb24, 0, sizeof rgb24);
  InitRgb24ColorFormat(&rgb24);
  RECT all = {0, 0, image->width, image->height};
  ConvertPixelRect(out, rowSize, &rgb24, image->pixels, image->pitch, &image->format, nullptr, 0, nullptr,
                   0, 0, &all, 0, 0, 0, 0, 0);
  *bits = out;
  return 1;
}
