// The benchmark's reference through LZ4.
#include "tests/core/lz4_reference.h"
#include <lz4.h>

std::vector<char> Lz4Compress(const std::vector<uint8_t>& data)
{
  std::vector<char> block(LZ4_compressBound((int)data.size()));
  int size = LZ4_compress_default((const char*)data.data(), block.data(), (int)data.size(), (int)block.size());
  block.resize(size > 0 ? size : 0);
  return block;
}

void Lz4Decompress(const std::vector<char>& block, std::vector<uint8_t>& out)
{
  LZ4_decompress_safe(block.data(), (char*)out.data(), (int)block.size(), (int)out.size());
}
