// The benchmark's reference through LZ4.
#include "tests/core/lz4_reference.h"
#include <lz4.h>

// The set-up installs lz4.h alone; the HC encoder is in the same library, and this is its call.
extern "C" int LZ4_compress_HC(const char* src, char* dst, int srcSize, int dstCapacity, int compressionLevel);

namespace {
const int kHighLevel = 9;  // LZ4's default HC level
}

std::vector<char> Lz4Compress(const std::vector<uint8_t>& data, bool high)
{
  std::vector<char> block(LZ4_compressBound((int)data.size()));
  const char* in = (const char*)data.data();
  int size = high ? LZ4_compress_HC(in, block.data(), (int)data.size(), (int)block.size(), kHighLevel)
                  : LZ4_compress_default(in, block.data(), (int)data.size(), (int)block.size());
  block.resize(size > 0 ? size : 0);
  return block;
}

void Lz4Decompress(const std::vector<char>& block, std::vector<uint8_t>& out)
{
  LZ4_decompress_safe(block.data(), (char*)out.data(), (int)block.size(), (int)out.size());
}
