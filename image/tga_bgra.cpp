// TGA files (true-colour and colour-mapped, plain or run-length) and the engine's own
// uncompressed BGRA files with 8- or 16-bit samples.
#include "image/image_local.h"

// Each loader builds the pixels in a buffer of its own and writes the image's fields only after
// every step has succeeded, so a refused file leaves the image as it was. The TGA path finds where
// the data ends, parses the header, reads the colour map if it is used, expands the elements in
// storage order and then puts rows and columns the right way round. The BGRA path checks its
// 16-byte header and copies the samples, narrowing 16-bit ones row by row.
enum { kTgaHeaderBytes = 18, kTgaFooterBytes = 26, kTgaMaxSide = 8192 };

struct TgaHeader {
  int idLength, imageType, mapFirst, mapLength, mapEntryBits;
  int xOrigin, yOrigin, width, height, pixelDepth, descriptor;
  bool colourMapped, runLength;
  int elementBytes;
};

namespace {

// The footer counts only when its first four bytes are zero as well as the signature matching;
// otherwise the caller takes the data to run to the end of the file. The stream is left wherever
// the check stopped, so the caller has to rewind.
bool HasTgaFooter(StreamSource* source, int32_t length)
{
  uint8_t footer[kTgaFooterBytes];
  if (length < kTgaFooterBytes || source->ops.seek(source->stream, length - kTgaFooterBytes, SEEK_SET) != 0) return false;
  if (!ReadExact(source, footer, kTgaFooterBytes)) return false;
  return memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && LoadU32(footer) == 0;
}

// Refuses the image types, origins and depths that the decoder does not handle. Zero width or
// height passes, and the loader's allocations then ask for one byte.
bool ParseTgaHeader(const uint8_t* h, TgaHeader* t)
{
  t->idLength = h[0];
  t->imageType = h[2];
  t->mapFirst = LoadU16(h + 3);
  t->mapLength = LoadU16(h + 5);
  t->mapEntryBits = h[7];
  t->xOrigin = LoadU16(h + 8);
  t->yOrigin = LoadU16(h + 10);
  t->width = LoadU16(h + 12);
  t->height = LoadU16(h + 14);
  t->pixelDepth = h[16];
  t->descriptor = h[17];
  if (t->imageType != 1 && t->imageType != 2 && t->imageType != 9 && t->imageType != 10) return false;
  // With sides up to 8192 and at most 4 bytes a pixel, pitch times height reaches 268435456 at
  // most, so the loader's 32-bit products cannot overflow.
  if (t->xOrigin || t->yOrigin || t->width > kTgaMaxSide || t->height > kTgaMaxSide) return false;
  t->colourMapped = t->imageType == 1 || t->imageType == 9;
  t->runLength = t->imageType >= 9;
  int depth = t->colourMapped ? t->mapEntryBits : t->pixelDepth;
  if (depth != 16 && depth != 24 && depth != 32) return false;
  t->elementBytes = depth / 8;
  // The colour table has 256 entries; a map that would run past them is refused.
  return !t->colourMapped || t->mapFirst + t->mapLength <= 256;
}

void SetTgaFormat(int elementBytes, ColorFormat* f)
{
  if (elementBytes == 2) {
    DeriveMaskFormat(f, 16, 0x7C00, 0x3E0, 0x1F, 0);
    // The top bit of a 16-bit pixel belongs to no channel, so these images carry no alpha.
    f->noChannelMask = 0x8000;
    f->noChannelShift = f->noChannelWidth = 0;
  } else if (elementBytes == 3) {
    DeriveMaskFormat(f, 24, 0xFF0000, 0xFF00, 0xFF, 0);
  } else {
    DeriveMaskFormat(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  }
}

// Packets: h >= 0x80 repeats one element (h & 0x7F) + 1 times, otherwise that many
// elements follow. Stops when the image is full or the data ends (the rest stays 0).
void DecodeTgaPackets(const uint8_t* data, int32_t size, int elementBytes, int64_t count,
                             void (*put)(void* ctx, int64_t at, const uint8_t* element), void* ctx)
{
  int32_t pos = 0;
  int64_t written = 0;
  while (written < count && pos < size) {
    int h = data[pos++];
    int run = (h & 0x7F) + 1;
    bool repeat = h >= 0x80;
    for (int i = 0; i < run && written < count; i++) {
      // With 3-byte elements, a header 0x02 at offset 10 takes elements from 11, 14 and 17 and the
      // next header from 20; 0x82 reads offset 11 three times and continues at 14.
      int32_t at = repeat ? pos : pos + i * elementBytes;
      if (at + elementBytes > size) return;
      put(ctx, written++, data + at);
    }
    pos += repeat ? elementBytes : run * elementBytes;
  }
}

}  // namespace

struct TgaTarget {
  uint8_t* out;
  int bytes;
  const uint8_t* table;   // colour map entries, or NULL for true colour
};

namespace {

// Here at counts elements, not bytes. With a table the element is a one-byte index, and since the
// table has 256 entries no index can run past it.
void PutTgaElement(void* ctx, int64_t at, const uint8_t* element)
{
  TgaTarget* t = (TgaTarget*)ctx;
  const uint8_t* value = t->table ? t->table + (intptr_t)*element * t->bytes : element;
  memcpy(t->out + at * t->bytes, value, t->bytes);
}

uint8_t* ReadColourMap(StreamSource* source, const TgaHeader& t)
{
  // Cleared memory makes the entries outside the file's map zero, so an index the file does not
  // define still gives a fixed colour.
  uint8_t* table = (uint8_t*)MEM_ALLOC_ZEROED(256 * t.elementBytes);
  if (table && !ReadExact(source, table + t.mapFirst * t.elementBytes, t.mapLength * t.elementBytes)) {
    MemFree(table);
    return nullptr;
  }
  return table;
}

bool DecodeTgaData(StreamSource* source, const TgaHeader& t, int32_t dataEnd, const uint8_t* table, uint8_t* out)
{
  int64_t count = (int64_t)t.width * t.height;
  int unit = t.colourMapped ? 1 : t.elementBytes;
  TgaTarget target{out, t.elementBytes, table};
  // Run-length data has no stated size, so everything up to dataEnd is taken; a position already
  // past it gives a negative size and is refused.
  int32_t size = t.runLength ? dataEnd - source->ops.tell(source->stream) : CheckedSize({count, unit});
  if (size < 0) return false;
  uint8_t* data = ReadNewBuffer(source, size);
  if (!data) return false;
  if (t.runLength) DecodeTgaPackets(data, size, unit, count, PutTgaElement, &target);
  else for (int64_t i = 0; i < count; i++) PutTgaElement(&target, i, data + i * unit);
  MemFree(data);
  return true;
}

// Turns storage order into top-down, left-to-right rows.
uint8_t* OrientTgaPixels(uint8_t* pixels, const TgaHeader& t, int32_t pitch)
{
  // Rows are stored bottom-up unless bit 0x20 is set, and right to left when bit 0x10 is set.
  bool flipRows = !(t.descriptor & 0x20), flipColumns = (t.descriptor & 0x10) != 0;
  if (!flipRows && !flipColumns) return pixels;
  uint8_t* out = (uint8_t*)MEM_ALLOC(pitch * t.height > 0 ? pitch * t.height : 1);
  if (out) {
    for (int y = 0; y < t.height; y++) {
      const uint8_t* src = pixels + (intptr_t)(flipRows ? t.height - 1 - y : y) * pitch;
      for (int x = 0; x < t.width; x++)
        memcpy(out + (intptr_t)y * pitch + x * t.elementBytes, src + (flipColumns ? t.width - 1 - x : x) * t.elementBytes, t.elementBytes);
    }
  }
  // The buffer passed in is freed even when the new allocation failed, so the caller must go on
  // with the returned pointer only.
  MemFree(pixels);
  return out;
}

}  // namespace

int LoadTgaImage(StreamSource* source, PixelImage* image)
{
  int32_t length = MeasureStreamLength(source);
  int32_t dataEnd = HasTgaFooter(source, length) ? length - kTgaFooterBytes : length;
  source->ops.seek(source->stream, 0, SEEK_SET);
  uint8_t raw[kTgaHeaderBytes];
  TgaHeader t;
  if (!ReadExact(source, raw, kTgaHeaderBytes) || !ParseTgaHeader(raw, &t)) return -1;
  // A true-colour file may still carry a map, which is skipped: 16 entries of 15 bits take 2 bytes
  // each, so 32 bytes. A map in use is left for ReadColourMap.
  int32_t skip = t.idLength + (t.colourMapped ? 0 : t.mapLength * ((t.mapEntryBits + 7) / 8));
  if (source->ops.seek(source->stream, kTgaHeaderBytes + skip, SEEK_SET) != 0) return -1;
  int32_t pitch = t.width * t.elementBytes;
  // Plain data must all be there; refusing first spares clearing a buffer for nothing.
  int64_t plainBytes = (int64_t)t.width * t.height * (t.colourMapped ? 1 : t.elementBytes);
  if (!t.runLength && plainBytes > MeasureStreamRemaining(source)) return -1;
  uint8_t* pixels = (uint8_t*)MEM_ALLOC_ZEROED(pitch * t.height > 0 ? pitch * t.height : 1);
  uint8_t* table = t.colourMapped && pixels ? ReadColourMap(source, t) : nullptr;
  // Run-length data that ends early still counts as success and leaves the remaining pixels zero.
  bool ok = pixels && (!t.colourMapped || table) && DecodeTgaData(source, t, dataEnd, table, pixels);
  MemFree(table);
  if (ok) pixels = OrientTgaPixels(pixels, t, pitch);
  if (!ok || !pixels) {
    MemFree(pixels);
    return -1;
  }
  SetTgaFormat(t.elementBytes, &image->format);
  image->width = t.width;
  image->height = t.height;
  image->pitch = pitch;
  image->pixels = pixels;
  return 0;
}

namespace {

// 16-bit samples keep their high bytes: offsets 1, 3, 5, 7 hold blue, green, red, alpha.
void NarrowBgra16Row(const uint8_t* row, int32_t width, uint8_t* out)
{
  for (int32_t x = 0; x < width; x++) {
    const uint8_t* p = row + (intptr_t)x * 8;
    // The high byte comes second in each sample: the bytes 0x34, 0x12 mean 0x1234, and 0x12 is
    // kept.
    out[4 * x] = p[1];
    out[4 * x + 1] = p[3];
    out[4 * x + 2] = p[5];
    out[4 * x + 3] = p[7];
  }
}

bool ReadBgra16Rows(StreamSource* source, int32_t width, int32_t height, uint8_t* pixels)
{
  // An overflowing row size leaves row null, and the loop below is then not entered.
  int32_t rowBytes = CheckedSize({width, 8});
  uint8_t* row = rowBytes < 0 ? nullptr : (uint8_t*)MEM_ALLOC(rowBytes > 0 ? rowBytes : 1);
  bool ok = row != nullptr;
  for (int32_t y = 0; ok && y < height; y++) {
    ok = ReadExact(source, row, rowBytes);
    if (ok) NarrowBgra16Row(row, width, pixels + (intptr_t)y * width * 4);
  }
  MemFree(row);
  return ok;
}

}  // namespace

int LoadBgraImage(StreamSource* source, PixelImage* image)
{
  uint8_t header[16];
  if (!ReadExact(source, header, 16) || memcmp(header, "BGRA", 4) != 0) return -1;
  uint32_t depth = LoadU32(header + 4);
  if (depth != 0x08080808 && depth != 0x10101010) return -1;
  int32_t width = (int32_t)LoadU32(header + 8), height = (int32_t)LoadU32(header + 12);
  int32_t size = CheckedSize({width, height, 4});
  // Even the 8-bit samples need this many bytes from the file, so a size the stream cannot
  // hold is refused before anything is allocated.
  if (size < 0 || size > MeasureStreamRemaining(source)) return -1;
  uint8_t* pixels = (uint8_t*)MEM_ALLOC(size > 0 ? size : 1);
  if (!pixels) return -1;
  // For 16-bit samples the size check covered only half of the data; a stream that ends too soon
  // fails inside ReadBgra16Rows.
  bool ok = depth == 0x08080808 ? ReadExact(source, pixels, size) : ReadBgra16Rows(source, width, height, pixels);
  if (!ok) {
    MemFree(pixels);
    return -1;
  }
  InitBgraArgb32Format(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = width * 4;
  image->pixels = pixels;
  return 0;
}
