// MemAlloc/MemFree pairs against bare HeapAlloc/HeapFree pairs, in one run.
#include "core/core.h"
#include <cstdio>

namespace {

const int kPairs = 2000000;
const int kLive = 64;  // a few blocks stay alive so the list has neighbours to relink

double SecondsSince(const LARGE_INTEGER& start)
{
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)(now.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
}

template <typename Alloc, typename Free>
double TimePairs(Alloc alloc, Free release)
{
  void* live[kLive] = {};
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kPairs; ++i) {
    int slot = i % kLive;
    release(live[slot]);
    live[slot] = alloc(16 + (i % 7) * 24);
  }
  for (void* block : live) release(block);
  return SecondsSince(start);
}

}  // namespace

int main()
{
  HANDLE heap = GetProcessHeap();
  double bare = TimePairs([heap](int size) { return HeapAlloc(heap, 0, (SIZE_T)size); },
                          [heap](void* block) { if (block) HeapFree(heap, 0, block); });
  double guarded = TimePairs([](int size) { return MemAlloc(size, "bench.cpp", 1); }, [](void* block) { MemFree(block); });
  printf("%d pairs: HeapAlloc/HeapFree %.3f s, MemAlloc/MemFree %.3f s, ratio %.2f\n", kPairs, bare, guarded,
         guarded / bare);
  return 0;
}
