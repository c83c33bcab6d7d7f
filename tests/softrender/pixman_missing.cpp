// The stand-in for the benchmark's pixman sides where pixman was not built: no sides.
#include "tests/softrender/pixman_reference.h"

PixmanSprites* MakePixmanSprites(uint32_t*, uint32_t*, int, void*, int, int, int, bool) { return nullptr; }
void ReleasePixmanSprites(PixmanSprites*) {}
std::function<void()> PixmanDraw(PixmanSprites*, PixmanSide, int, int) { return {}; }
