// Image files made by code for the graphics tests, and reading the screen back.
#include "tests/graphics/pixel_fixtures.h"
#include <cstdio>
#include <gtest/gtest.h>
#include "graphics/graphics.h"
#include "image/image.h"
#include "tests/support/engine_test.h"

void WriteBmp24(const char* name, int width, int height, uint32_t (*colorAt)(int x, int y))
{
  int pitch = (width * 3 + 3) & ~3;
  std::vector<uint8_t> file(54 + pitch * height);
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = (uint8_t)(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put32(2, (uint32_t)file.size()), put32(10, 54), put32(14, 40), put32(18, width), put32(22, height);
  file[26] = 1, file[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = colorAt(x, y);
      uint8_t* p = &file[54 + (height - 1 - y) * pitch + x * 3];
      p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16);
    }
  FILE* f = fopen(name, "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
}

std::vector<uint32_t> ReadScreenArea(const RECT& r)
{
  PixelImage image;
  std::vector<uint32_t> pixels;
  if (LockScreenPixels(&r, &image, -1, 1, 0) < 0) return pixels;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      int red = 0, green = 0, blue = 0;
      const uint8_t* p = image.pixels + y * image.pitch + x * image.format.bytesPerPixel;
      uint32_t value = image.format.bytesPerPixel == 4 ? *(const uint32_t*)p : *(const uint16_t*)p;
      UnpackColor(&image.format, value, &red, &green, &blue, nullptr);
      pixels.push_back((uint32_t)(red << 16 | green << 8 | blue));
    }
  UnlockScreenPixels();
  return pixels;
}

namespace {

void PumpFor(DWORD ms)
{
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(10);
  }
}

}  // namespace

void HoldForeground(const char* gameCaption)
{
  HWND window = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "Foreground", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                nullptr, nullptr, nullptr);
  if (!window) return;
  SetForegroundWindow(window);
  PumpFor(2000);
  HWND game = FindWindowA(nullptr, gameCaption);
  DestroyWindow(window);
  if (game) {
    SetForegroundWindow(game);
    ShowWindow(game, SW_RESTORE);
  }
  PumpFor(500);
}

bool LoseDeviceToForegroundTaker(const char* fullName)
{
  HANDLE taker = StartChildTest(fullName);
  EXPECT_NE(taker, nullptr);
  if (!taker) return false;
  bool released = false;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
    if (PumpMessages() != 0) break;
    released |= !IsDeviceReady();
    if (WaitForSingleObject(taker, 0) == WAIT_OBJECT_0 && IsAppActive() && IsDeviceReady()) break;
    Sleep(10);
  }
  CloseHandle(taker);
  return released;
}
