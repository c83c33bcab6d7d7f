// Memory streams: the same six stream operations as files, over a block the caller owns.
#include "core/core_local.h"
#include <cstring>

namespace {

// Serves stream calls from a caller's memory block through a small state object, which each
// operation recovers by casting the opaque handle. The bytes are not copied, so the block must
// outlive the stream, and closing frees only the state.
MemoryStream* AsMemory(StreamHandle stream) { return reinterpret_cast<MemoryStream*>(stream); }
// Reads finish inside the call, so nothing is ever pending.
int MemoryStreamIdle(StreamHandle) { return 1; }

}  // namespace

MemoryStream* OpenMemoryStream(const void* data, int32_t size)
{
  MemoryStream* stream = static_cast<MemoryStream*>(MemAlloc(sizeof(MemoryStream), nullptr, 0));
  if (!stream) return nullptr;
  stream->data = static_cast<const uint8_t*>(data);
  stream->size = size < 0 ? 0 : size;
  stream->position = 0;
  stream->atEnd = 0;
  return stream;
}

int CloseMemoryStream(StreamHandle stream)
{
  MemFree(AsMemory(stream));
  return 0;
}

int32_t TellMemoryStream(StreamHandle stream) { return AsMemory(stream)->position; }

int IsMemoryStreamAtEnd(StreamHandle stream) { return AsMemory(stream)->atEnd; }

int SeekMemoryStream(StreamHandle stream, int32_t offset, int origin)
{
  MemoryStream* m = AsMemory(stream);
  int64_t target = 0;
  if (origin == 0) target = offset;
  else if (origin == 1) target = (int64_t)m->position + offset;
  else if (origin == 2) target = (int64_t)m->size + offset;
  // Targets outside the block are clamped, not refused: 150 back from the end of 100 bytes lands
  // on 0.
  if (target < 0) target = 0;
  if (target > m->size) target = m->size;
  m->position = (int32_t)target;
  m->atEnd = 0;
  return 0;
}

// A read that cannot fill one whole element copies what is left and still counts as one.
size_t ReadMemoryStream(void* buffer, size_t size, size_t count, StreamHandle stream)
{
  MemoryStream* m = AsMemory(stream);
  // Only a read that starts at the end sets atEnd; one that just reaches it does not.
  if (m->position >= m->size) {
    m->atEnd = 1;
    return 0;
  }
  if (count == 0 || size == 0) return 0;
  size_t remaining = (size_t)(m->size - m->position);
  // With 10 bytes left, five elements of 4 become two; the next read takes the last 2 bytes and
  // returns 1.
  if (count > remaining / size) count = remaining / size;
  size_t bytes = count > 0 ? count * size : remaining;
  memcpy(buffer, m->data + m->position, bytes);
  m->position += (int32_t)bytes;
  m->atEnd = 0;
  return count > 0 ? count : 1;
}

const StreamOps* GetMemoryStreamOps()
{
  static const StreamOps ops = {TellMemoryStream, SeekMemoryStream, ReadMemoryStream,
                                IsMemoryStreamAtEnd, MemoryStreamIdle, CloseMemoryStream};
  return &ops;
}
