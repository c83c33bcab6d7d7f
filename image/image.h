// Images: pixel images and their colour formats, the image file loaders, conversion between
// formats, geometric copies, video frame conversion, and soft-image handles.
#pragma once
#include "core/core.h"
#include <cstdint>

// ---- Colour formats and pixel images -------------------------------------------------

enum ColorKind : uint8_t {
  ColorKindPlain = 0,
  ColorKindDxt1 = 1,
  ColorKindDxt2 = 2,
  ColorKindDxt3 = 3,
  ColorKindDxt4 = 4,
  ColorKindDxt5 = 5,
};

struct PaletteEntry {
  uint8_t blue, green, red, reserved;
};

// How a pixel is laid out. A pixel is a little-endian value of bytesPerPixel bytes whose
// channel is (value & mask) >> shift; 1-byte formats index the palette instead.
struct ColorFormat {
  uint8_t kind;            // ColorKind
  uint8_t channelCount;    // non-zero only for formats of equal channels
  uint8_t channelBits;
  uint8_t floatFlag;
  uint8_t bytesPerPixel;   // 4 for block-compressed images (a decoded pixel)
  uint8_t colorDepth;      // bits per pixel; 4 (DXT1) or 8 (DXT2-5) for block-compressed
  uint8_t noChannelShift;
  uint8_t noChannelWidth;
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
  uint8_t redShift, greenShift, blueShift, alphaShift;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t noChannelMask;  // bits of no channel; writers set them to 1
  PaletteEntry palette[256];
};

// An image in memory. Copying the record moves ownership of the pixel buffer with it.
struct PixelImage {
  ColorFormat format;
  int32_t width;
  int32_t height;
  int32_t pitch;           // bytes per row, rows top to bottom; 0 for block-compressed
  uint8_t* pixels;         // MemAlloc'd and owned; NULL when empty
  int32_t mipCount;        // 0 or 1: only the full-size level
};

int InitPaletteColorFormat(ColorFormat* format);                    // 8-bit index, X8R8G8B8 entries
int InitXrgb32ColorFormat(ColorFormat* format);                     // 0xXXRRGGBB, top byte unused
int InitArgb32ColorFormat(ColorFormat* format);                     // 0xAARRGGBB
int InitRgb24ColorFormat(ColorFormat* format);                      // bytes blue, green, red
int InitGrayColorFormat(ColorFormat* format);                       // palette of a grey ramp
int InitColorFormat(ColorFormat* format, int bits, uint32_t redMask, uint32_t greenMask,
                    uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits,
                    int floatFlag);                                 // zeroes, then derives from masks
ColorFormat* UpdateUnusedBitsMask(ColorFormat* format);             // recompute the no-channel mask

int CreateImageLike(int32_t width, int32_t height, const PixelImage* source, PixelImage* image);
int CreateArgb32Image(int32_t width, int32_t height, PixelImage* image);
int CreateXrgb32Image(int32_t width, int32_t height, PixelImage* image);
int32_t GetImageDataSize(const PixelImage* image);                 // bytes of all stored levels; -1 bad
int ReleaseImage(PixelImage* image);                                // free pixels, zero the record
int ClearImageRect(PixelImage* image, int32_t x, int32_t y, int32_t width, int32_t height);
uint32_t PackColor(const ColorFormat* format, int red, int green, int blue, int alpha);
int UnpackColor(const ColorFormat* format, uint32_t pixel, int* red, int* green, int* blue,
                int* alpha);                                        // NULL outputs are skipped
uint32_t GetPixelArgbCode(const PixelImage* image, int32_t x, int32_t y);  // 0xAARRGGBB
int SetImagePixel(PixelImage* image, int32_t x, int32_t y, int red, int green, int blue, int alpha);
int GetImagePixel(PixelImage* image, int32_t x, int32_t y, int* red, int* green, int* blue,
                  int* alpha);

int InitImageModule();                                              // engine start-up
int TermImageModule();                                              // engine shutdown

// ---- Image loading -------------------------------------------------------------------

// What one load reads through: the file table in force when the load starts, and the
// stream operations for files opened through it and for memory blocks.
struct ImageLoadParams {
  StreamFunctionTable streams;
  StreamOps fileOps;
  StreamOps memoryOps;
};

// A loader gets a stream at the start of the data and a cleared image: 0 when it decoded
// the data, -1 when it refuses (having freed what it allocated).
typedef int (*ImageLoaderFn)(StreamSource* source, PixelImage* image);

int InitImageLoadParams(ImageLoadParams* params);
int RunImageLoaders(const ImageLoadParams* params, StreamSource* source, PixelImage* image);
int LoadImageOrDibWithParams(const ImageLoadParams* params, const char* fileName, const void* data,
                             int32_t dataSize, int fromMemory, int wantDib, int mirror,
                             PixelImage* image, BITMAPINFO** bitmapInfo, void** bits);
int LoadImageOrDib(const char* fileName, const void* data, int32_t dataSize, int fromMemory,
                   int wantDib, int mirror, PixelImage* image, BITMAPINFO** bitmapInfo, void** bits);
int LoadPixelImage(const char* fileName, const void* data, int32_t dataSize, int fromMemory,
                   PixelImage* image, int mirror);
// 0 with both images, 1 with the image only, -1 when the image itself failed.
int LoadImagePairWithParams(const ImageLoadParams* params, const char* fileName, const void* data,
                            int32_t dataSize, int fromMemory, const void* alphaData,
                            int32_t alphaSize, int alphaMode, PixelImage* image,
                            PixelImage* alphaImage, int mirror);
int LoadImagePair(const char* fileName, const void* data, int32_t dataSize, int fromMemory,
                  const void* alphaData, int32_t alphaSize, int alphaMode, PixelImage* image,
                  PixelImage* alphaImage, int mirror);
// "_a" before the last "." of name; -1 (out empty) when it does not fit in outSize bytes.
int MakeAlphaFileName(char* out, size_t outSize, const char* name);

int LoadBmpImage(StreamSource* source, PixelImage* image);
int LoadJpegImage(StreamSource* source, PixelImage* image);
int LoadPngImage(StreamSource* source, PixelImage* image);
int LoadBgraImage(StreamSource* source, PixelImage* image);
int LoadTgaImage(StreamSource* source, PixelImage* image);
int LoadDdsImage(StreamSource* source, PixelImage* image);

// 0: the image uses the caller's bits; 1: it owns a new 24-bit buffer; -1: failed.
int DibToImage(const BITMAPINFO* bitmapInfo, const void* bits, PixelImage* image);
// bitmapInfo has room for 256 colours. 1: new bits; forceCopy: the image's own buffer; -1.
int ImageToDib(PixelImage* image, BITMAPINFO* bitmapInfo, void** bits, int forceCopy, int force24);
int DecompressImage(PixelImage* image);                             // block-compressed to ARGB32

// ---- Conversion and geometric copies -------------------------------------------------

// Converts srcRect of the source to (dstX, dstY) of the destination; the caller clips.
// -1 for an empty rectangle, the largest index for an 8-bit to 8-bit copy, else 0.
int ConvertPixelRect(void* dstPixels, int32_t dstPitch, const ColorFormat* dstFormat,
                     const void* srcPixels, int32_t srcPitch, const ColorFormat* srcFormat,
                     const void* alphaPixels, int32_t alphaPitch, const ColorFormat* alphaFormat,
                     int32_t dstX, int32_t dstY, const RECT* srcRect, int keyToAlpha, uint32_t key,
                     int alphaOnly, int alphaFromRed, int paletteRemap);
int CopyImageRect(int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                  int32_t dstY, PixelImage* src, PixelImage* dst);  // clipped on both sides
int CopyImageAt(int32_t x, int32_t y, PixelImage* src, PixelImage* dst);

int MirrorImageX(PixelImage* image);                                // left-right, in place
int RotateImage180(PixelImage* image);                              // in place
int ShrinkPixelsHalf(const ColorFormat* format, void* dstPixels, int32_t dstPitch,
                     const void* srcPixels, int32_t srcPitch, int32_t dstX, int32_t dstY,
                     int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight);
int StretchImageRect(int32_t srcX1, int32_t srcY1, int32_t srcX2, int32_t srcY2, PixelImage* src,
                     int32_t dstX1, int32_t dstY1, int32_t dstX2, int32_t dstY2, PixelImage* dst,
                     int bilinear);

// ---- Video frames into XRGB32 images of the frame's size -----------------------------

int CopyYV12FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image);
int CopyNV12FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image);
int CopyNV11FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image);
int CopyYUY2FrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image);
int CopyUYVYFrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image);
int CopyYVYUFrameToImage(const void* frame, int32_t width, int32_t height, PixelImage* image);

// ---- Soft-image handles (handle type 2) ----------------------------------------------

int InitSoftImageHandles();
int TermSoftImageHandles();
int DeleteAllSoftImages();
