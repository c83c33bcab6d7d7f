// One archive file read as a stream: stored bytes read in place or from the archive file,
// compressed ones decoded whole when opened; an asynchronous read is unscrambled once it
// has arrived.
#include "core/archive_local.h"
#include <atomic>
#include <cstring>

using qva::ReadU32;

namespace {

enum { kPendingNone, kPendingBlock, kPendingPlain };

// No token of three bytes (escape, code, length extension) yields more than 8195 bytes, so a
// larger claimed size is refused before any buffer is made for it.
constexpr uint64_t kLzMaxGrowth = qva::kLzMaxLength / 3 + 1;

// A compressed file's buffer outlives its stream: the next open takes it when it is large
// enough, since a fresh buffer's pages cost more on first touch (about 57 us each under Wine)
// than decoding into them. One is kept, the larger, and none above kKeptBufferLimit. Each is
// taken and given back whole by exchange, so streams opened on several threads never share
// one. A buffer's first bytes hold its capacity.
constexpr size_t kBufferHeader = 16;
constexpr size_t kKeptBufferLimit = 32u << 20;

struct ArchiveStreamState {
  std::atomic<uint8_t*> keptBuffer;
};
ArchiveStreamState g_archiveStreams;

uint64_t CapacityOf(const uint8_t* block)
{
  uint64_t capacity;
  memcpy(&capacity, block, sizeof capacity);
  return capacity;
}

// A buffer of at least `bytes`, the kept one where it is large enough.
uint8_t* TakeBuffer(uint64_t bytes, uint64_t* capacity)
{
  uint8_t* block = g_archiveStreams.keptBuffer.exchange(nullptr, std::memory_order_acq_rel);
  if (!block || CapacityOf(block) < bytes) {
    MemFree(block);
    block = static_cast<uint8_t*>(MEM_ALLOC(kBufferHeader + bytes));
    if (!block) return nullptr;
    memcpy(block, &bytes, sizeof bytes);
  }
  *capacity = CapacityOf(block);
  return block + kBufferHeader;
}

void GiveBackBuffer(uint8_t* buffer)
{
  if (!buffer) return;
  uint8_t* block = buffer - kBufferHeader;
  if (CapacityOf(block) > kKeptBufferLimit) return MemFree(block);
  uint8_t* other = g_archiveStreams.keptBuffer.exchange(block, std::memory_order_acq_rel);
  if (other && CapacityOf(other) > CapacityOf(block))
    other = g_archiveStreams.keptBuffer.exchange(other, std::memory_order_acq_rel);
  MemFree(other);
}

bool FitsDecodedSize(const ArchiveFileStream* s, uint32_t storedSize)
{
  return (uint64_t)s->size <= (uint64_t)storedSize * kLzMaxGrowth;
}

// The decoded buffer, with room behind the file's bytes for `stored` bytes of its block: they
// are read to the buffer's end, so the block never overlaps what its decode writes.
uint8_t* TakeDecodedBuffer(ArchiveFileStream* s, uint32_t stored)
{
  uint64_t capacity;
  s->decoded = TakeBuffer((uint64_t)s->size + stored, &capacity);
  return s->decoded ? s->decoded + capacity - stored : nullptr;
}

bool DecodeStored(ArchiveFileStream* s, const uint8_t* block, uint32_t storedSize)
{
  return DecodeLzBlockBounded(block, storedSize, s->decoded, (size_t)s->size) == s->size;
}

uint32_t DataKeyPosition(const ArchiveFileStream* s, int64_t fileOffset, int32_t within)
{
  if (s->archive->header.version < 5) return (uint32_t)fileOffset;
  return qva::DataKeyStart((uint32_t)s->size) + (uint32_t)within;
}

bool LoadCompressed(ArchiveFileStream* s, const uint8_t* entry)
{
  ArchiveContext* a = s->archive;
  uint32_t stored = StoredSize(a, entry);
  if (!FitsDecodedSize(s, stored)) return false;
  if (a->inMemory) return TakeDecodedBuffer(s, 0) && DecodeStored(s, a->image + s->fileOffset, stored);
  uint8_t* block = TakeDecodedBuffer(s, stored);
  return block && PlainFileSeek(s->file, s->fileOffset, 0) == 0 &&
         ReadAndUnscramble(DataKeyPosition(s, s->fileOffset, 0), s->file, block, (int32_t)stored, a->key) &&
         DecodeStored(s, block, stored);
}

// Starts a read of the file's bytes at `at`; an asynchronous read is unscrambled by
// PollArchiveFile once it has arrived.
int32_t StartFileRead(ArchiveFileStream* s, int32_t pending, uint8_t* buffer, int64_t at, int32_t count, uint32_t key)
{
  if (PlainFileTell(s->file) != at && PlainFileSeek(s->file, (int32_t)at, 0) == -1) return 0;
  int32_t got = (int32_t)PlainFileRead(buffer, 1, (size_t)count, s->file);
  if (s->async) {
    s->pending = pending;
    s->destination = buffer;
    s->length = count;
    s->pendingKey = key;
    return got;
  }
  ApplyArchiveKey((size_t)got, buffer, key, s->archive->key);
  return got;
}

bool StartCompressedRead(ArchiveFileStream* s, const uint8_t* entry)
{
  uint32_t stored = StoredSize(s->archive, entry);
  if (!FitsDecodedSize(s, stored)) s->size = 0;  // a stream of no bytes, as a damaged block leaves
  s->readBuffer = TakeDecodedBuffer(s, stored);
  return s->readBuffer && StartFileRead(s, kPendingBlock, s->readBuffer, s->fileOffset, (int32_t)stored,
                                        DataKeyPosition(s, s->fileOffset, 0)) == (int32_t)stored;
}

// Finishes an arrived asynchronous read. A block that turns out damaged leaves a stream of
// no bytes; a short read gives back the position it did not deliver.
void FinishPendingRead(ArchiveFileStream* s)
{
  int32_t got = PlainFileDeliveredBytes(s->file);
  ApplyArchiveKey((size_t)got, s->destination, s->pendingKey, s->archive->key);
  if (s->pending == kPendingBlock) {
    if (got != s->length || !DecodeStored(s, s->readBuffer, (uint32_t)s->length)) s->size = 0;
    s->readBuffer = nullptr;  // the decoded buffer's tail
  } else if (got < s->length) {
    s->position -= s->length - got;
  }
  s->pending = 0;
}

void WaitForPendingRead(ArchiveFileStream* s)
{
  while (!PollArchiveFile(s)) Sleep(0);
}

}  // namespace

int OpenArchiveFile(ArchiveFileStream* s, ArchiveContext* a, const char* path, int async)
{
  CompleteIfPending(a);
  memset(s, 0, sizeof *s);
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry(path, a));
  int64_t at = entry ? StoredBytesAt(a, entry) : -1;
  if (at < 0 || !a->path[0]) return -1;
  s->file = PlainFileOpen(a->path, 0, 1, async);
  if (!s->file) return -1;
  s->archive = a;
  s->entry = reinterpret_cast<const ArchiveFileEntry*>(entry);
  s->async = async && !a->inMemory;
  s->fileOffset = (int32_t)at;
  s->size = (int32_t)ReadU32(entry + qva::kEntrySize);
  bool loaded = !IsCompressed(a, entry) || (s->async ? StartCompressedRead(s, entry) : LoadCompressed(s, entry));
  if (!loaded) {
    CloseArchiveFile(s);
    return -1;
  }
  return 0;
}

int32_t ReadArchiveFile(ArchiveFileStream* s, void* buffer, int32_t count)
{
  WaitForPendingRead(s);
  if (s->atEnd || count <= 0) return 0;
  if (s->position >= s->size) {
    s->atEnd = 1;
    return 0;
  }
  if (count > s->size - s->position) count = s->size - s->position;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (s->decoded) memcpy(out, s->decoded + s->position, (size_t)count);
  else if (s->archive->inMemory) memcpy(out, s->archive->image + s->fileOffset + s->position, (size_t)count);
  else count = StartFileRead(s, kPendingPlain, out, (int64_t)s->fileOffset + s->position, count,
                             DataKeyPosition(s, (int64_t)s->fileOffset + s->position, s->position));
  s->position += count;
  s->atEnd = 0;
  return count;
}

int SeekArchiveFile(ArchiveFileStream* s, int32_t offset, int origin)
{
  WaitForPendingRead(s);
  int64_t target = offset;
  if (origin == 1) target += s->position;
  else if (origin == 2) target += s->size;
  s->position = (int32_t)(target < 0 ? 0 : target > s->size ? s->size : target);
  s->atEnd = 0;
  return 0;
}

int32_t TellArchiveFile(ArchiveFileStream* s)
{
  WaitForPendingRead(s);
  return s->position;
}
int IsArchiveFileAtEnd(ArchiveFileStream* s) { return s->atEnd ? -1 : 0; }
int PollArchiveFile(ArchiveFileStream* s)
{
  if (!s->pending) return 1;
  if (!PlainFileIsIdle(s->file)) return 0;
  FinishPendingRead(s);
  return 1;
}

int CloseArchiveFile(ArchiveFileStream* s)
{
  if (s->file) PlainFileClose(s->file);
  GiveBackBuffer(s->decoded);
  memset(s, 0, sizeof *s);
  return 0;
}

void ReleaseKeptArchiveBuffer()
{
  uint8_t* block = g_archiveStreams.keptBuffer.exchange(nullptr, std::memory_order_acq_rel);
  MemFree(block);
}
