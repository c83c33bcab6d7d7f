// LZ4 as the file layer benchmark's reference. LZ4 is built for the benchmarks only; where it
// was not, the stand-in packs nothing and the benchmark says its reference is missing.
#pragma once
#include <cstdint>
#include <vector>

// The data as one LZ4 block, in LZ4's fast mode or (high) its HC mode; empty without LZ4.
std::vector<char> Lz4Compress(const std::vector<uint8_t>& data, bool high);
// Decodes a block from Lz4Compress into `out`, which holds the data's size.
void Lz4Decompress(const std::vector<char>& block, std::vector<uint8_t>& out);
