/*
 * Supplies the movie tests with expected pictures and one engine per test suite. FrameValues gives
 * each of 36 frames its own luma, six apart, so FrameOfLuma can lead a slightly altered luma back
 * to its frame, and ModelRgb turns the values into the colour to expect. COM is entered before the
 * engine starts and left after it shuts down.
 */
#include "tests/movie/movie_fixture.h"
#include "core/engine.h"
#include "tests/support/engine_test.h"

YuvValues FrameValues(int frame)
{
  int k = frame % 36;
  return YuvValues{20 + 6 * k, 64 + (k * 37) % 128, 64 + (k * 53) % 128};
}

int FrameOfLuma(int luma)
{
  // Adding 3 rounds to the nearest step: luma 22 gives 0, 23 gives 1.
  int k = (luma - 20 + 3) / 6;
  return k < 0 ? 0 : k;
}

namespace {

int ClampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// r = 1.164 (Y - 16) + 1.596 (Cr - 128) and so on, each coefficient x 16384 rounded, the sum
// divided toward zero.
Rgb ModelRgb(int y, int cb, int cr)
{
  int l = 19070 * (y - 16), u = cb - 128, v = cr - 128;
  return Rgb{ClampByte((l + 26148 * v) / 16384), ClampByte((l - 6406 * u - 13320 * v) / 16384), ClampByte((l + 33062 * u) / 16384)};
}

Rgb PixelAt(const PixelImage* image, int x, int y)
{
  const uint8_t* p = image->pixels + (intptr_t)y * image->pitch + x * image->format.bytesPerPixel;
  return Rgb{p[2], p[1], p[0]};
}

void MovieEngineTest::SetUpTestSuite()
{
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_EQ(StartTestEngine(IsChildRun() ? "MovieTestChild" : "MovieTest"), 0);  // a window class of its own
}

void MovieEngineTest::TearDownTestSuite()
{
  ShutdownEngine();
  CoUninitialize();
}

void MovieEngineTest::TearDown() { DeleteHandlesOfType(kHandleTypeMovie, nullptr); }

std::map<StreamHandle, std::vector<uint8_t>*> Vault::open;
StreamFunctionTable Vault::files;

bool FileExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
