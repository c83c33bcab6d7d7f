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

// Names the event by which the test that loses its device tells the taker that it was given up.
const char kTakerEventVariable[] = "QOVRA_TAKER_MAY_GO";

void PumpThreadMessages()
{
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Pumps this thread's messages until the event is set; false when the milliseconds passed first.
bool PumpUntilSet(HANDLE event, DWORD milliseconds)
{
  for (DWORD start = GetTickCount();;) {
    PumpThreadMessages();
    DWORD waited = GetTickCount() - start;
    if (waited >= milliseconds) return false;
    if (MsgWaitForMultipleObjects(1, &event, FALSE, milliseconds - waited, QS_ALLINPUT) == WAIT_OBJECT_0) return true;
  }
}

}  // namespace

void HoldForeground(const char* gameCaption)
{
  char name[64] = "";
  GetEnvironmentVariableA(kTakerEventVariable, name, sizeof name);
  HANDLE mayGo = OpenEventA(SYNCHRONIZE, FALSE, name);
  HWND window = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "Foreground", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                nullptr, nullptr, nullptr);
  if (!mayGo || !window) return;
  SetForegroundWindow(window);
  // A minute is far beyond any device loss: it only ends the wait of a game that never gives
  // its device up, which then fails on its own.
  PumpUntilSet(mayGo, 60000);
  CloseHandle(mayGo);
  HWND game = FindWindowA(nullptr, gameCaption);
  DestroyWindow(window);
  while (game) {
    SetForegroundWindow(game);
    ShowWindow(game, SW_RESTORE);
    PumpThreadMessages();
    if (GetForegroundWindow() == game) return;
    Sleep(10);
  }
}

bool LoseDeviceToForegroundTaker(const char* fullName)
{
  char name[64];
  snprintf(name, sizeof name, "QovraTakerMayGo%lu", GetCurrentProcessId());
  HANDLE mayGo = CreateEventA(nullptr, TRUE, FALSE, name);
  SetEnvironmentVariableA(kTakerEventVariable, name);
  HANDLE taker = StartChildTest(fullName);
  SetEnvironmentVariableA(kTakerEventVariable, nullptr);
  EXPECT_NE(taker, nullptr);
  bool released = false;
  while (taker) {
    if (PumpMessages() != 0) break;
    if (!IsDeviceReady()) {
      released = true;
      SetEvent(mayGo);
    }
    if (WaitForSingleObject(taker, 0) == WAIT_OBJECT_0 && IsAppActive() && IsDeviceReady()) break;
    Sleep(10);
  }
  if (taker) CloseHandle(taker);
  CloseHandle(mayGo);
  return released;
}
