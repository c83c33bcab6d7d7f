// Prints LzBlock decode time beside zlib's inflate, LZ4 and memcpy on the same data, and the
// latency of an archive-aware open on a deep path.
#include "core/core.h"
#include "core/files_local.h"
#include "core/core_local.h"
#include "tests/core/lz4_reference.h"
#include "tests/core/qva_fixtures.h"
#include "tests/support/bench.h"
#include <zlib.h>
#include <cstdio>

namespace {

double Seconds()
{
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

// Something like game data: pixel rows with gradients, repeats and some noise.
std::vector<uint8_t> SampleData(size_t size)
{
  std::vector<uint8_t> data(size);
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    size_t x = i % 1024;
    data[i] = (uint8_t)((x / 4) + ((state >> 28) == 0 ? (state >> 20) : 0));
  }
  return data;
}

// LzBlock, zlib's inflate and LZ4 decoding the same data, beside memcpy of the decoded bytes.
void CompareDecoders(const char* what, const std::vector<uint8_t>& data)
{
  std::vector<uint8_t> block = EncodeLzBlock(data.data(), data.size());
  uLongf packedSize = compressBound(data.size());
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, data.data(), data.size(), 6);
  std::vector<char> lz4 = Lz4Compress(data);
  std::vector<uint8_t> out(data.size());
  bool same = true;
  std::vector<std::function<void()>> sides = {
      [&] { memcpy(out.data(), data.data(), data.size()); },
      [&] {
        DecodeLzBlockBounded(block.data(), block.size(), out.data(), out.size());
        same = same && out == data;
      },
      [&] {
        uLongf outSize = out.size();
        uncompress(out.data(), &outSize, packed.data(), packedSize);
      },
      [&] { Lz4Decompress(lz4, out); },
  };
  std::vector<BenchTimes> t = TimeInterleaved(sides, 9, (int)(64000000 / data.size()) + 1);
  printf("%s, %zu bytes: LzBlock %zu bytes, zlib %lu bytes, LZ4 %zu bytes%s\n", what, data.size(), block.size(),
         (unsigned long)packedSize, lz4.size(), same ? "" : " (LzBlock MISMATCH)");
  PrintRatio("memcpy", t[0], t[0], "memcpy", 0);
  if (lz4.empty()) {
    printf("LZ4 decode (reference): missing, LZ4 was not built; LzBlock's goal is not checked\n");
    PrintRatio("LzBlock decode", t[1], t[0], "memcpy", 0);
  } else {
    PrintRatio("LzBlock decode", t[1], t[0], "memcpy", 2 * t[3].Median() / t[0].Median());
    PrintRatio("LZ4 decode (reference)", t[3], t[0], "memcpy", 0);
  }
  PrintRatio("zlib inflate", t[2], t[1], "LzBlock", 3, false);
}

// This program's own code and data, as an example of real binary content.
std::vector<uint8_t> OwnExecutable()
{
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  FILE* f = fopen(path, "rb");
  std::vector<uint8_t> bytes;
  for (int c; f && (c = fgetc(f)) != EOF;) bytes.push_back((uint8_t)c);
  if (f) fclose(f);
  return bytes;
}

void TimeDeepOpen()
{
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  std::string root = std::string(cwd) + "\\bench";
  std::string folder = root;
  CreateDirectoryA(root.c_str(), nullptr);
  for (const char* part : {"\\A", "\\B", "\\C"}) CreateDirectoryA((folder += part).c_str(), nullptr);
  QvaInputFile file;
  file.path = "D\\E\\F\\G\\H\\FILE.DAT";
  file.data.assign(4096, 1);
  WriteFileBytes(folder + ".QVA", WriteQvaArchive({file}, QvaWriteOptions()));
  std::string path = folder + "\\D\\E\\F\\G\\H\\FILE.DAT";
  InitArchiveLayer();
  const int rounds = 2000;
  double start = Seconds();
  for (int i = 0; i < rounds; ++i) CloseFileStream(OpenFileStream(path.c_str(), 0, 1, 0));
  double perOpen = (Seconds() - start) / rounds * 1e6;
  printf("archive-aware open and close of %s: %.1f us\n", path.c_str(), perOpen);
  TermArchiveLayer();
}

}  // namespace

int main()
{
  CompareDecoders("noisy gradient rows", SampleData(8 << 20));
  CompareDecoders("this program's executable", OwnExecutable());
  TimeDeepOpen();
  return 0;
}
