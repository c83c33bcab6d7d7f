// The growable byte queue that soft-sound players and network connections keep data in.
#include "core/core_local.h"

// Keeps a byte queue in one heap block that wraps at its end. The held count tells a full queue
// from an empty one, since the two positions can be equal in both cases. Reserving may replace the
// block, so a pointer into the old one is then stale.
int InitRingBuffer(RingBuffer* ring)
{
  *ring = {nullptr, 0, 0, 0, 0};
  return 0;
}

int FreeRingBuffer(RingBuffer* ring)
{
  MemFree(ring->data);
  return InitRingBuffer(ring);
}

RingBuffer* WrapRingPositions(RingBuffer* ring)
{
  if (ring->readPos == ring->size) ring->readPos = 0;
  if (ring->writePos == ring->size) ring->writePos = 0;
  return ring;
}

namespace {

// Copies n held bytes from the read position into out, across the wrap.
void CopyHeldBytes(const RingBuffer* ring, uint8_t* out, int32_t n)
{
  int32_t first = ring->size - ring->readPos;
  if (first > n) first = n;
  CopyBytes(out, ring->data + ring->readPos, (size_t)first);
  // With size 10, read position 8 and n 5, two bytes come from the end and three from the start.
  CopyBytes(out + first, ring->data, (size_t)(n - first));
}

}  // namespace

int ReadRingBuffer(RingBuffer* ring, void* destination, int32_t n, int32_t peek)
{
  WrapRingPositions(ring);
  if (n < 0 || ring->held < n) return -1;
  CopyHeldBytes(ring, (uint8_t*)destination, n);
  if (!peek) {
    ring->readPos = (ring->readPos + n) % (ring->size ? ring->size : 1);
    ring->held -= n;
  }
  return 0;
}

int ReserveRingBuffer(RingBuffer* ring, int32_t n)
{
  WrapRingPositions(ring);
  if (ring->size >= (int64_t)ring->held + n) return 0;
  // Holding 1000 bytes and asking for 500 gives 500 + 1500 + 1000 = 3000, so small additions
  // seldom reallocate.
  int64_t wanted = (int64_t)n + (int64_t)ring->held * 3 / 2 + 1000;
  uint8_t* data = wanted <= 0x7FFFFFFF ? (uint8_t*)MemAlloc((int32_t)wanted, "", 0) : nullptr;
  if (!data) {
    // Failure also drops the bytes still held.
    FreeRingBuffer(ring);
    return WriteLogLine("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)", (long long)wanted);
  }
  if (ring->held) CopyHeldBytes(ring, data, ring->held);
  MemFree(ring->data);
  ring->data = data;
  ring->size = (int32_t)wanted;
  ring->readPos = 0;
  ring->writePos = ring->held;
  return 0;
}
