// Small image files made by code and the screen read back as 0xRRGGBB values.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

// Writes a 24-bit BMP whose pixel (x, y) has the colour 0xRRGGBB that colorAt gives.
void WriteBmp24(const char* name, int width, int height, uint32_t (*colorAt)(int x, int y));

// The pixels of a rectangle of the current draw target, row by row, read with one lock.
std::vector<uint32_t> ReadScreenArea(const RECT& rect);
