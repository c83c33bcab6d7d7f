// The stand-in for the benchmark's LZ4 side where LZ4 was not built: nothing packed, nothing decoded.
#include "tests/core/lz4_reference.h"

std::vector<char> Lz4Compress(const std::vector<uint8_t>&, bool) { return {}; }
void Lz4Decompress(const std::vector<char>&, std::vector<uint8_t>&) {}
