// Small image files made by code and the screen read back as 0xRRGGBB values.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

// Writes a 24-bit BMP whose pixel (x, y) has the colour 0xRRGGBB that colorAt gives.
void WriteBmp24(const char* name, int width, int height, uint32_t (*colorAt)(int x, int y));

// The pixels of a rectangle of the current draw target, row by row, read with one lock.
std::vector<uint32_t> ReadScreenArea(const RECT& rect);

// A real device loss for a full-screen engine: a second run of this program (the test named
// by fullName, which calls HoldForeground) takes the foreground and gives it back once the
// engine, whose messages are pumped meanwhile, has given its device up. Waits for that run to
// end and the engine to be active on a device again; true when the device was given up, or
// false with a failed expectation when the second run could not be started.
bool LoseDeviceToForegroundTaker(const char* fullName);
// In that second run: a topmost window of its own in front until the engine has given its
// device up, then the window captioned gameCaption is put in front again.
void HoldForeground(const char* gameCaption);
