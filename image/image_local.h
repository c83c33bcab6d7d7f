// Declarations shared only inside the image module: its state record, the checked size
// arithmetic every loader uses, stream helpers and the pixel access primitives.
#pragma once
#include "image/image.h"
#include <cstring>
#include <initializer_list>

struct ImageModuleState {
  int32_t initialised;
  int32_t softImagesStarted;
};
extern ImageModuleState g_image;

// The largest pixel buffer an image may have (512 MiB: a 16384 x 16384 block-compressed
// chain fits). A few header bytes must not make a loader allocate and clear gigabytes, and
// the 32-bit build could not hold more anyway.
constexpr int64_t kMaxImageBytes = 0x20000000;

// Product of the factors as a buffer size, or -1 when any factor is negative or the product
// exceeds kMaxImageBytes. Every size derived from file data goes through here.
int32_t CheckedSize(std::initializer_list<int64_t> factors);

// Bytes of mip levels 0 .. mipCount-1 (at least the top level). Block-compressed levels are
// sized from their own sides, so chains of non-square images come out right; plain levels
// are each a quarter of the one before. -1 when the sum exceeds kMaxImageBytes.
int64_t GetMipChainSize(int kind, int32_t width, int32_t height, int32_t pitch, int32_t mipCount);
int BlockBytesOfKind(int kind);                      // 8 for DXT1, 16 for DXT2-5, 0 plain

// Stream helpers: whole reads only, and the length measured from the current position.
bool ReadExact(StreamSource* source, void* buffer, int32_t size);
// Hands decoded pixels to the image, or on a failed decode frees them and leaves it empty.
int FinishDecode(int result, uint8_t* pixels, PixelImage* image);
int32_t MeasureStreamRemaining(StreamSource* source);
int32_t MeasureStreamLength(StreamSource* source);   // whole stream; position back at 0
// Reads size bytes into a new MemAlloc'd buffer; NULL on a short read or no memory.
uint8_t* ReadNewBuffer(StreamSource* source, int32_t size);

// Formats the loaders build that have no named initialiser.
void InitBgraArgb32Format(ColorFormat* format);      // RGB24 widened to 32 bits with alpha
void DeriveMaskFormat(ColorFormat* format, int bits, uint32_t red, uint32_t green, uint32_t blue,
                      uint32_t alpha);               // masks, shifts, widths, no-channel mask

// Little-endian pixel values of 1 to 4 bytes.
inline uint32_t LoadPixel(const uint8_t* p, int bytes)
{
  switch (bytes) {
  case 1: return p[0];
  case 2: return (uint32_t)p[0] | (uint32_t)p[1] << 8;
  case 3: return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  case 4: return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  default: return 0;
  }
}

inline void StorePixel(uint8_t* p, int bytes, uint32_t value)
{
  for (int i = 0; i < bytes && i < 4; i++) p[i] = (uint8_t)(value >> (8 * i));
}

inline uint16_t LoadU16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t LoadU32(const uint8_t* p) { return LoadPixel(p, 4); }

// A channel value moved between bit positions; negative counts move the other way, so
// channels wider than their 8-bit target (10-bit formats) are defined.
inline uint32_t ShiftBy(uint32_t value, int count)
{
  if (count >= 32 || count <= -32) return 0;
  return count >= 0 ? value << count : value >> -count;
}

inline uint8_t* PixelAt(const PixelImage* image, int32_t x, int32_t y)
{
  return image->pixels + (intptr_t)y * image->pitch + (intptr_t)x * image->format.bytesPerPixel;
}

// Turns the dedicated conversion loops off so the general path does every pair; the
// benchmark compares the two.
extern int g_disableDedicatedConversions;
// The dedicated loop for a pair, or NULL when the general path converts it.
typedef void (*ConversionKernel)(uint8_t* dst, const uint8_t* src, int32_t count, const ColorFormat& srcFormat,
                                 uint32_t key);
ConversionKernel FindDedicatedConversion(const ColorFormat& dst, const ColorFormat& src, bool keyOn);
