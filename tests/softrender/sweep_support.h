// The expected result of a whole blit, worked out pixel by pixel with the reference model:
// which source pixel lands where (plain, run-length and stretched walks, RGB565 pairs), how
// it is classed, and what it leaves in the destination.
#pragma once
#include "reference_model.h"
#include "softrender_fixture.h"

struct BlitCase {
  bool is32;
  int form;              // kSrcPalette, kSrcDirect, kSrcAlpha
  uint32_t mode;
  int param;
  uint32_t bright;
  bool blend;
  int transparent;
  bool mmx;
  ref::Path path;
};

ref::Draw DrawOf(const BlitCase& c);

// The class of one source pixel (rleKind is read on the run-length path only).
ref::Class ClassOf(const BlitCase& c, const MEMIMG* source, int i, int j, int rleKind);

// Source colour, alpha and key test of pixel (i, j) of a source view.
uint32_t SourceColor(const MEMIMG* source, int i, int j);
uint32_t SourceAlpha(const MEMIMG* source, int i, int j);

// Expected destination bytes after BlitMemImg (x, y) or BlitMemImgStretched (corners).
std::vector<uint8_t> ExpectBlit(const BlitCase& c, const MEMIMG* dest, const MEMIMG* source, int x, int y,
                                const MEMIMG* blend);
std::vector<uint8_t> ExpectStretch(const BlitCase& c, const MEMIMG* dest, const MEMIMG* source, RECT corners,
                                   const MEMIMG* blend);

// Random bytes over an image's whole buffer; alpha bytes of 0 and 255 made common, so every
// pixel class occurs.
void RandomiseImage(MEMIMG* image, std::mt19937& rng);
void RandomiseAlphaBytes(MEMIMG* image, bool is32, std::mt19937& rng);

// A running FNV-1a hash of whole buffers, for a sweep's stored checksum.
uint64_t Fold(uint64_t hash, const std::vector<uint8_t>& bytes);
