/*
 * Test images are put together here in memory, by appending little-endian header fields, tables
 * and pixel data to a byte vector in file order. The Make functions check nothing, so a test can
 * hand them sizes and values that contradict the data. LoadFromMemory passes the result to the
 * engine's loader, and a bare libjpeg decode supplies pixels to compare with. PNG and JPEG samples
 * come from disk instead, and GoodImageFiles joins both kinds into one named list.
 */
#include "image_fixtures.h"
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

Bytes ReadFileBytes(const char* name)
{
  Bytes out;
  FILE* f = fopen(name, "rb");
  if (!f) return out;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return out;
}

void PutU16(Bytes* b, uint32_t v)
{
  // Shifting fixes the order whatever the machine: 0x1234 becomes 34 12, and bits above the
  // sixteenth are dropped.
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}

void PutU32(Bytes* b, uint32_t v)
{
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}

void Append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

Bytes MakeBmp(int32_t width, int32_t height, int bitCount, uint32_t compression, const Bytes& table, const Bytes& data)
{
  Bytes b = {'B', 'M'};
  // With 256 table entries of 4 bytes the pixels start at 14 + 40 + 1024 = 1078.
  uint32_t offset = 14 + 40 + (uint32_t)table.size();
  PutU32(&b, offset + (uint32_t)data.size());
  PutU32(&b, 0);
  PutU32(&b, offset);
  PutU32(&b, 40);
  PutU32(&b, (uint32_t)width);
  // A negative height keeps its two's complement bits, which in a BMP mark the rows as stored top
  // first.
  PutU32(&b, (uint32_t)height);
  PutU16(&b, 1);
  PutU16(&b, bitCount);
  PutU32(&b, compression);
  for (int i = 0; i < 5; i++) PutU32(&b, 0);
  Append(&b, table);
  Append(&b, data);
  return b;
}

Bytes MakeTga(const TgaSpec& s, const Bytes& colourMap, const Bytes& data)
{
  Bytes b = {(uint8_t)s.idLength, (uint8_t)s.mapType, (uint8_t)s.imageType};
  PutU16(&b, s.mapFirst);
  PutU16(&b, s.mapLength);
  b.push_back((uint8_t)s.mapEntryBits);
  PutU16(&b, s.xOrigin);
  PutU16(&b, s.yOrigin);
  PutU16(&b, s.width);
  PutU16(&b, s.height);
  b.push_back((uint8_t)s.pixelDepth);
  b.push_back((uint8_t)s.descriptor);
  // The image id gets non-zero filler, so pixels read without skipping it come out visibly
  // different.
  for (int i = 0; i < s.idLength; i++) b.push_back((uint8_t)(0xA0 + i));
  Append(&b, colourMap);
  Append(&b, data);
  if (s.footer) {
    PutU32(&b, 0);
    PutU32(&b, 0);
    const char* tag = "TRUEVISION-XFILE.";
    b.insert(b.end(), tag, tag + 18);  // the tag, "." and its terminating zero
  }
  return b;
}

Bytes MakeBgra(uint32_t depthWord, int32_t width, int32_t height, const Bytes& pixels)
{
  Bytes b = {'B', 'G', 'R', 'A'};
  PutU32(&b, depthWord);
  PutU32(&b, (uint32_t)width);
  PutU32(&b, (uint32_t)height);
  Append(&b, pixels);
  return b;
}

uint32_t FourCc(const char* t) { return (uint32_t)t[0] | (uint32_t)t[1] << 8 | (uint32_t)t[2] << 16 | (uint32_t)t[3] << 24; }

Bytes MakeDds(const DdsSpec& s, const Bytes& data)
{
  Bytes b = {'D', 'D', 'S', ' '};
  // The size counts itself but not the four letters before it: 31 fields of 4 bytes.
  PutU32(&b, 124);
  PutU32(&b, s.flags);
  PutU32(&b, s.height);
  PutU32(&b, s.width);
  PutU32(&b, s.pitch);
  PutU32(&b, 0);
  PutU32(&b, s.mipCount);
  for (int i = 0; i < 11; i++) PutU32(&b, 0);
  PutU32(&b, 32);
  PutU32(&b, s.pixelFlags);
  PutU32(&b, s.fourCc);
  PutU32(&b, s.bits);
  for (uint32_t m : s.masks) PutU32(&b, m);
  PutU32(&b, s.caps);
  for (int i = 0; i < 4; i++) PutU32(&b, 0);
  Append(&b, data);
  return b;
}

int LoadFromMemory(const Bytes& file, PixelImage* image)
{
  return LoadPixelImage(nullptr, file.data(), (int32_t)file.size(), 1, image, 0);
}

void DecodeJpegInto(const Bytes& file, int* components, const std::function<uint8_t*(size_t)>& take)
{
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The library's standard handler ends the process on a fatal error, so pass only files that are
  // known to decode.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  *components = cinfo.output_components;
  size_t row = (size_t)cinfo.output_width * cinfo.output_components;
  // The decoded size is known only after the start call above, which is why the caller's buffer is
  // asked for here, once.
  uint8_t* out = take(row * cinfo.output_height);
  // The library advances output_scanline itself, so the row address and the loop's end both follow
  // its count.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = out + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

Bytes DecodeJpegWithLibrary(const Bytes& file, int* components)
{
  Bytes out;
  DecodeJpegInto(file, components, [&out](size_t bytes) {
    out.resize(bytes);
    return out.data();
  });
  return out;
}

namespace {

Bytes Table(int entries)
{
  Bytes t;
  // Entry 2 is 0x020406, that is blue 6, green 4 and red 2, so swapped channels show.
  for (int i = 0; i < entries; i++) PutU32(&t, (uint32_t)i * 0x010203);
  return t;
}

}  // namespace

std::vector<std::pair<const char*, Bytes>> GoodImageFiles()
{
  std::vector<std::pair<const char*, Bytes>> files;
  // Five 3-byte pixels are 15 bytes, padded to 16 a row.
  files.push_back({"bmp 24", MakeBmp(5, 3, 24, 0, {}, Bytes(16 * 3, 0x41))});
  files.push_back({"bmp 8", MakeBmp(5, -3, 8, 0, Table(256), Bytes(8 * 3, 2))});
  files.push_back({"bmp 4", MakeBmp(5, 3, 4, 0, Table(16), Bytes(4 * 3, 0x21))});
  files.push_back({"bmp rle8", MakeBmp(8, 4, 8, 1, Table(256), {4, 1, 0, 4, 1, 2, 3, 4, 0, 2, 1, 1, 3, 9, 0, 0, 0, 1})});
  files.push_back({"bmp rle4", MakeBmp(8, -4, 4, 2, Table(16), {4, 0x12, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 0, 1})});
  TgaSpec tga;
  tga.width = 4;
  tga.height = 3;
  files.push_back({"tga 32", MakeTga(tga, {}, Bytes(4 * 3 * 4, 0x55))});
  tga.imageType = 10;
  tga.footer = true;
  // The packets hold 4 + 3 + 5 = 12 pixels, and the last one runs across a row's end.
  files.push_back({"tga rle 32", MakeTga(tga, {}, {0x83, 1, 2, 3, 4, 0x02, 5, 6, 7, 8, 9, 9, 9, 9, 1, 1, 1, 1, 0x84, 4, 4, 4, 4})});
  tga.imageType = 9;
  tga.mapFirst = 2;
  tga.mapLength = 4;
  tga.mapEntryBits = 24;
  files.push_back({"tga rle mapped", MakeTga(tga, Bytes(12, 0x77), {0x8B, 3})});
  files.push_back({"bgra 8", MakeBgra(0x08080808, 3, 2, Bytes(24, 0x66))});
  files.push_back({"bgra 16", MakeBgra(0x10101010, 3, 2, Bytes(48, 0x66))});
  DdsSpec dds;
  dds.flags = 0x20000;
  dds.width = 16;
  dds.height = 8;
  dds.mipCount = 5;
  dds.fourCc = FourCc("DXT5");
  dds.caps = 0x400008;
  // Blocks of 16 bytes per level, from 16x8 down to 1x1: 8 + 2 + 1 + 1 + 1.
  files.push_back({"dds dxt5", MakeDds(dds, Bytes(16 * (8 + 2 + 1 + 1 + 1), 0x5A))});
  dds.fourCc = 31;
  dds.mipCount = 0;
  files.push_back({"dds 10-bit", MakeDds(dds, Bytes(16 * 8 * 4, 0xC3))});
  // A missing file stays in the list with empty bytes.
  for (const char* name : {"rgba.png", "palette4.png", "interlaced.png", "grey_alpha.png", "plasma.jpg", "grey.jpg"})
    files.push_back({name, ReadFileBytes(name)});
  return files;
}
