// Prints LzBlock decode time beside zlib's inflate, LZ4 (fast and HC) and memcpy on the same
// data, compressed archive files read end to end beside their decode and a memcpy, and the
// latency of an archive-aware open on a deep path. The data: a synthetic set, the game's own
// art decoded to pixels, and this program's executable.
#include "core/core.h"
#include "core/files_local.h"
#include "core/core_local.h"
#include "image/image.h"
#include "tests/core/lz4_reference.h"
#include "tests/core/qva_fixtures.h"
#include "tests/support/bench.h"
#include <zlib.h>
#include <algorithm>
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

// Raw deflate (no zlib header or checksum) of the data, for an inflate state that is reused.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data)
{
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> packed(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = packed.data();
  z.avail_out = (uInt)packed.size();
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  return packed;
}

// What each decoder gets: the data packed in its own format.
struct PackedForms {
  std::vector<uint8_t> lzBlock;
  std::vector<uint8_t> zlib;
  std::vector<uint8_t> raw;
  std::vector<char> lz4, lz4High;
};

PackedForms Pack(const std::vector<uint8_t>& data)
{
  PackedForms p;
  p.lzBlock = EncodeLzBlock(data.data(), data.size());
  uLongf zlibSize = compressBound(data.size());
  p.zlib.resize(zlibSize);
  compress2(p.zlib.data(), &zlibSize, data.data(), data.size(), 6);
  p.zlib.resize(zlibSize);
  p.raw = RawDeflate(data);
  p.lz4 = Lz4Compress(data, false);
  p.lz4High = Lz4Compress(data, true);
  return p;
}

// LzBlock, zlib (whole `uncompress`, and raw inflate through one reused state) and LZ4 (fast
// and HC blocks) decoding the same data, beside memcpy of the decoded bytes. Each output is
// compared once, untimed.
void CompareDecoders(const char* what, const std::vector<uint8_t>& data, bool imageData)
{
  PackedForms p = Pack(data);
  std::vector<uint8_t> out(data.size());
  z_stream inflater = {};
  inflateInit2(&inflater, -15);
  std::vector<std::function<void()>> sides = {
      [&] { memcpy(out.data(), data.data(), data.size()); },
      [&] { DecodeLzBlockBounded(p.lzBlock.data(), p.lzBlock.size(), out.data(), out.size()); },
      [&] {
        uLongf outSize = out.size();
        uncompress(out.data(), &outSize, p.zlib.data(), p.zlib.size());
      },
      [&] {
        inflateReset(&inflater);
        inflater.next_in = p.raw.data();
        inflater.avail_in = (uInt)p.raw.size();
        inflater.next_out = out.data();
        inflater.avail_out = (uInt)out.size();
        inflate(&inflater, Z_FINISH);
      },
      [&] { Lz4Decompress(p.lz4, out); },
      [&] { Lz4Decompress(p.lz4High, out); },
  };
  const char* wrong = "";
  for (size_t side = 1; side < sides.size(); ++side) {
    std::fill(out.begin(), out.end(), 0);
    sides[side]();
    if (out != data) wrong = side == 1 ? " (LzBlock MISMATCH)" : " (a reference decoder MISMATCHED)";
  }
  std::vector<BenchTimes> t = TimeInterleaved(sides, 9, (int)(64000000 / data.size()) + 1);
  inflateEnd(&inflater);
  printf("%s, %zu bytes: LzBlock %zu bytes, zlib %zu bytes, LZ4 %zu bytes, LZ4 HC %zu bytes%s\n", what, data.size(),
         p.lzBlock.size(), p.raw.size(), p.lz4.size(), p.lz4High.size(), wrong);
  PrintRatio("memcpy", t[0], t[0], "memcpy", 0);
  if (p.lz4.empty()) {
    printf("LZ4 decode (reference): missing, LZ4 was not built; LzBlock's goal on image data is not checked\n");
    PrintRatio("LzBlock decode", t[1], t[0], "memcpy", 0);
  } else {
    // On the art the goal is twice the faster LZ4 decode's ratio (HC output usually decodes faster).
    double lz4Best = std::min(t[4].Median(), t[5].Median()) / t[0].Median();
    PrintRatio("LzBlock decode", t[1], t[0], "memcpy", imageData ? 2 * lz4Best : 0);
    PrintRatio("LZ4 decode (reference)", t[4], t[0], "memcpy", 0);
    PrintRatio("LZ4 HC decode (reference)", t[5], t[0], "memcpy", 0);
    PrintRatio("LzBlock decode", t[1], t[5], "LZ4 HC", 0);
  }
  PrintRatio("zlib raw inflate, reused state", t[3], t[1], "LzBlock", 3, false);
  PrintRatio("zlib uncompress", t[2], t[1], "LzBlock", 0);
}

// This program's own code and data, as an example of real binary content.
std::vector<uint8_t> OwnExecutable()
{
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return ReadFileBytes(path);
}

// The pixels of every PNG in the folder, decoded by the engine's own loader, one after another.
std::vector<uint8_t> GameArtPixels()
{
  std::vector<uint8_t> pixels;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*.png", &found);
  for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found)) {
    std::vector<uint8_t> file = ReadFileBytes(found.cFileName);
    PixelImage image = {};
    if (LoadPixelImage(nullptr, file.data(), (int32_t)file.size(), 1, &image, 0) < 0) continue;
    pixels.insert(pixels.end(), image.pixels, image.pixels + (size_t)image.pitch * image.height);
    ReleaseImage(&image);
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  return pixels;
}

// The first `size` bytes of the data, repeated where it is shorter.
std::vector<uint8_t> FirstBytes(const std::vector<uint8_t>& data, size_t size)
{
  std::vector<uint8_t> out(size);
  for (size_t at = 0; at < size; at += data.size()) memcpy(&out[at], data.data(), std::min(data.size(), size - at));
  return out;
}

// Compressed files of an archive on disk read end to end through the file layer (open, one
// read into the reader's buffer, close), beside the decode of the same LzBlock into a reused
// buffer plus a memcpy into the reader's: the goal is within 2x of it.
void CompareArchiveReads(const std::vector<uint8_t>& art, const std::vector<uint8_t>& filler)
{
  std::vector<uint8_t> data = art;
  data.insert(data.end(), filler.begin(), filler.end());
  const size_t sizes[] = {16 << 10, 1 << 20, 16 << 20};
  std::vector<QvaInputFile> files;
  for (size_t size : sizes) {
    QvaInputFile file;
    file.path = "F" + std::to_string(size) + ".BIN";
    file.data = FirstBytes(data, size);
    file.compress = true;
    files.push_back(file);
  }
  WriteFileBytes("READS.QVA", WriteQvaArchive(files, QvaWriteOptions()));
  InitArchiveLayer();
  printf("compressed archive files read end to end (the game's art, then the gradient rows), beside decode + memcpy\n");
  for (const QvaInputFile& file : files) {
    std::string path = "READS\\" + file.path;
    std::vector<uint8_t> block = EncodeLzBlock(file.data.data(), file.data.size());
    std::vector<uint8_t> decoded(file.data.size()), reader(file.data.size());
    size_t got = 0;
    std::vector<BenchTimes> t = TimeInterleaved(
        {[&] {
           DecodeLzBlockBounded(block.data(), block.size(), decoded.data(), decoded.size());
           memcpy(reader.data(), decoded.data(), reader.size());
         },
         [&] {
           StreamHandle stream = OpenFileStream(path.c_str(), 0, 1, 0);
           got = stream ? ReadFileStream(reader.data(), 1, reader.size(), stream) : 0;
           if (stream) CloseFileStream(stream);
         }},
        9, (int)(64000000 / file.data.size()) + 1);
    std::string what = std::to_string(file.data.size() >> 10) + " KB file read";
    printf("  %zu KB (stored in %zu bytes)%s\n", file.data.size() >> 10, block.size(),
           got == file.data.size() && reader == file.data ? "" : "  (the read gave wrong bytes)");
    PrintRatio("LzBlock decode + memcpy", t[0], t[0], "decode + memcpy", 0);
    PrintRatio(what.c_str(), t[1], t[0], "decode + memcpy", 2);
  }
  TermArchiveLayer();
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
  std::vector<uint8_t> rows = SampleData(8 << 20);
  CompareDecoders("noisy gradient rows", rows, false);
  std::vector<uint8_t> art = GameArtPixels();
  if (art.empty()) printf("the game's art: no PNG found (run in the benchmark's folder)\n");
  else CompareDecoders("the game's art, decoded pixels", art, true);
  CompareDecoders("this program's executable", OwnExecutable(), false);
  CompareArchiveReads(art, SampleData(16 << 20));
  TimeDeepOpen();
  return 0;
}
