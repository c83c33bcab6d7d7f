// What the movie tests share: the values make_y4m.py gives each frame, a model of the
// colour conversion written from the BT.601 formula, and one engine for a whole program.
#pragma once
#include "core/core_local.h"
#include "movie/movie_local.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

struct YuvValues {
  int y, cb, cr;
};
struct Rgb {
  int red, green, blue;
};

YuvValues FrameValues(int frame);                 // as make_y4m.py writes frame `frame`
int FrameOfLuma(int luma);                         // the frame (mod 36) whose luma is nearest
Rgb ModelRgb(int y, int cb, int cr);               // the 2.14 fixed-point conversion, by formula
Rgb PixelAt(const PixelImage* image, int x, int y);  // of an XRGB32 or RGB24 image

// One engine for the program's tests; every movie a test made is deleted after it.
class MovieEngineTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;
};

// Serves "vault:NAME" from memory, as an archive would; every other name from the files.
struct Vault {
  static std::map<StreamHandle, std::vector<uint8_t>*> open;
  static StreamFunctionTable files;
  static bool Ours(StreamHandle s) { return open.count(s) != 0; }
  static StreamHandle Open(const char* path, int a, int b, int c)
  {
    if (strncmp(path, "vault:", 6) != 0) return files.open(path, a, b, c);
    std::ifstream file(path + 6, std::ios::binary);
    auto* bytes = new std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    StreamHandle s = reinterpret_cast<StreamHandle>(OpenMemoryStream(bytes->data(), (int32_t)bytes->size()));
    open[s] = bytes;
    return s;
  }
  static int Close(StreamHandle s)
  {
    if (!Ours(s)) return files.close(s);
    delete open[s];
    open.erase(s);
    return CloseMemoryStream(s);
  }
  static int32_t Tell(StreamHandle s) { return Ours(s) ? TellMemoryStream(s) : files.tell(s); }
  static int Seek(StreamHandle s, int32_t o, int w) { return Ours(s) ? SeekMemoryStream(s, o, w) : files.seek(s, o, w); }
  static size_t Read(void* b, size_t z, size_t n, StreamHandle s) { return Ours(s) ? ReadMemoryStream(b, z, n, s) : files.read(b, z, n, s); }
  static int AtEnd(StreamHandle s) { return Ours(s) ? IsMemoryStreamAtEnd(s) : files.atEnd(s); }
  static void Install()
  {
    files = *GetStreamFunctions();
    StreamFunctionTable table = files;
    table.open = Open;
    table.close = Close;
    table.tell = Tell;
    table.seek = Seek;
    table.read = Read;
    table.atEnd = AtEnd;
    InstallStreamFunctions(&table);
  }
  static void Remove() { InstallStreamFunctions(nullptr); }
};

bool FileExists(const wchar_t* path);
