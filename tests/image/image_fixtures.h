// Image files built byte by byte for the loader tests, and small helpers around them.
#pragma once
#include "image/image.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

Bytes ReadFileBytes(const char* name);  // empty when the file is missing
void PutU16(Bytes* b, uint32_t v);
void PutU32(Bytes* b, uint32_t v);
void Append(Bytes* b, const Bytes& more);

// BMP: file header, 40-byte info header, the colour table or masks, then the data.
Bytes MakeBmp(int32_t width, int32_t height, int bitCount, uint32_t compression, const Bytes& table, const Bytes& data);

struct TgaSpec {
  int idLength = 0, mapType = 0, imageType = 2, mapFirst = 0, mapLength = 0, mapEntryBits = 0;
  int xOrigin = 0, yOrigin = 0, width = 1, height = 1, pixelDepth = 32, descriptor = 0x28;
  bool footer = false;
};
Bytes MakeTga(const TgaSpec& spec, const Bytes& colourMap, const Bytes& data);

Bytes MakeBgra(uint32_t depthWord, int32_t width, int32_t height, const Bytes& pixels);

struct DdsSpec {
  uint32_t flags = 0, height = 4, width = 4, pitch = 0, mipCount = 0;
  uint32_t pixelFlags = 0x4, fourCc = 0, bits = 0, masks[4] = {0, 0, 0, 0}, caps = 0;
};
uint32_t FourCc(const char* text);
Bytes MakeDds(const DdsSpec& spec, const Bytes& data);

int LoadFromMemory(const Bytes& file, PixelImage* image);  // LoadPixelImage from memory

// The library's own decode of a JPEG from memory: rows of red, green, blue (or grey), into the
// buffer `take` hands out for the decoded size, or into a new one.
void DecodeJpegInto(const Bytes& file, int* components, const std::function<uint8_t*(size_t)>& take);
Bytes DecodeJpegWithLibrary(const Bytes& file, int* components);

// One good file of every layout the loaders read, named by format ("bmp rle8", "tga 32") or by
// file name ("rgba.png"); the PNG and JPEG ones are read from the fixture folder.
std::vector<std::pair<const char*, Bytes>> GoodImageFiles();
