// MemAlloc/MemFree pairs beside bare HeapAlloc/HeapFree and malloc/free pairs of the same
// sizes, interleaved in one run: small blocks with a few neighbours alive, and large blocks
// whose pages are touched once (the heap maps those fresh, which dominates their cost).
#include "core/core.h"
#include "tests/support/bench.h"
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Allocator {
  void* (*alloc)(size_t size);
  void (*release)(void* block);
};

void* HeapAllocBlock(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void HeapFreeBlock(void* block) { if (block) HeapFree(GetProcessHeap(), 0, block); }
void* MemAllocBlock(size_t size) { return MemAlloc((int32_t)size, "bench.cpp", 1); }
void MemFreeBlock(void* block) { if (block) MemFree(block); }

const Allocator kHeap = {HeapAllocBlock, HeapFreeBlock};
const Allocator kMalloc = {malloc, free};
const Allocator kGuarded = {MemAllocBlock, MemFreeBlock};

// `pairs` allocations of sizes cycling from `size`, each freeing the block made `alive` before,
// so the list always has neighbours to relink.
void Pairs(const Allocator& a, int pairs, size_t size, bool touchPages, int alive)
{
  std::vector<void*> live(alive, nullptr);
  for (int i = 0; i < pairs; ++i) {
    int slot = i % alive;
    a.release(live[slot]);
    size_t bytes = size + (size_t)(i % 7) * 24;
    live[slot] = a.alloc(bytes);
    if (touchPages && live[slot])
      for (size_t at = 0; at < bytes; at += 4096) static_cast<volatile uint8_t*>(live[slot])[at] = 1;
  }
  for (void* block : live) a.release(block);
}

void Compare(const char* title, int pairs, size_t size, bool touchPages, int alive, double goal)
{
  std::vector<BenchTimes> t = TimeInterleaved({[=] { Pairs(kHeap, pairs, size, touchPages, alive); },
                                               [=] { Pairs(kMalloc, pairs, size, touchPages, alive); },
                                               [=] { Pairs(kGuarded, pairs, size, touchPages, alive); }},
                                              9, 1);
  printf("%s: %d pairs\n", title, pairs);
  PrintRatio("HeapAlloc/HeapFree", t[0], t[0], "HeapAlloc", 0);
  PrintRatio("malloc/free", t[1], t[0], "HeapAlloc", 0);
  PrintRatio("MemAlloc/MemFree", t[2], t[0], "HeapAlloc", goal);
}

}  // namespace

int main()
{
  Compare("small blocks of 16 to 160 bytes", 200000, 16, false, 64, 1.5);
  Compare("blocks of 64 KB, pages touched", 2000, 64 << 10, true, 8, 1.1);
  Compare("blocks of 4 MB, pages touched", 100, 4 << 20, true, 4, 1.1);
  return 0;
}
