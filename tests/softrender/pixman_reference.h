// pixman's OVER and SRC of the benchmark's sprite onto its screen, the reference sides of the
// software renderer's benchmark. pixman is built for the benchmarks only; where it was not,
// the stand-in makes no sides and the benchmark says its reference is missing.
#pragma once
#include <cstdint>
#include <functional>

struct PixmanSprites;

enum PixmanSide { kPixmanOver, kPixmanOverTranslucent, kPixmanSrc };

// Wraps the sprites (premultiplied and translucent, size x size ARGB) and the screen; null
// without pixman.
PixmanSprites* MakePixmanSprites(uint32_t* premultiplied, uint32_t* translucent, int size, void* screen, int width,
                                 int height, int pitch, bool is32);
void ReleasePixmanSprites(PixmanSprites* sprites);
// One composite of the sprite at (x, y); an empty function without pixman.
std::function<void()> PixmanDraw(PixmanSprites* sprites, PixmanSide side, int x, int y);
