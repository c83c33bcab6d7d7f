// What a graph may be handed. The platform's parsers can wait for ever on content they do not
// expect, so the engine hands a graph only a container the platform plays, and an AVI only when
// its chunk tree is whole as far as the stream headers and the movie list. This checks sizes and
// tags, nothing more: a whole tree can still hold headers that contradict each other.
#include "dshow/dshow.h"
#include "core/core.h"
#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool StartsWith(const uint8_t* head, size_t size, const char* bytes, size_t length)
{
  return size >= length && memcmp(head, bytes, length) == 0;
}

// An MPEG audio frame header: the sync bits, and no reserved version, layer, bit rate or rate.
bool IsMp3FrameHead(const uint8_t* head, size_t size)
{
  if (size < 3 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
  return (head[1] >> 3 & 3) != 1 && (head[1] >> 1 & 3) != 0 && head[2] >> 4 != 15 && (head[2] >> 2 & 3) != 3;
}

bool IsRiffAviHead(const uint8_t* head, size_t size)
{
  return StartsWith(head, size, "RIFF", 4) && size >= 12 && memcmp(head + 8, "AVI ", 4) == 0;
}

uint32_t ReadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// ---- The AVI chunk tree ------------------------------------------------------------------

// Stream header and format sizes up to the last field a player reads: the stream header up to
// its sample size (the frame rectangle after it is often left out), a video format's bitmap
// header, a sound format's wave format without its sample size.
enum { kAviMainHeaderBytes = 56, kAviStreamHeaderBytes = 48, kBitmapInfoHeaderBytes = 40, kWaveFormatBytes = 14 };

// Chunks walked before the movie data. A file holds at most 100 streams (their data chunks are
// numbered with two digits), a stream list a handful of chunks (header, format, name, extra
// data, an index, padding), and beside the header list a few lists (INFO, padding): real files
// stay far below this, and walking this many takes milliseconds, where a list padded with
// millions of empty chunks took seconds.
enum { kMostChunksWalked = 1024 };

// Index entries checked, one read each: the first minute or more of a movie of 25 frames a
// second with its sound, where the platform's parser starts, in a few tens of milliseconds.
enum { kMostIndexEntries = 4096, kIndexEntryBytes = 16, kEntriesPerRead = 256 };

struct AviWalk {
  const StreamSource* source;
  int64_t size;
  int32_t chunksLeft;
};

// A chunk: its tag, a list's type, and where its data starts and ends.
struct Chunk {
  char tag[4];
  char type[4];  // LIST and RIFF only
  int64_t start, end;
};

bool ReadAt(const AviWalk& avi, int64_t offset, void* to, int32_t bytes)
{
  if (offset < 0 || offset + bytes > avi.size || avi.source->ops.seek(avi.source->stream, (int32_t)offset, SEEK_SET) != 0)
    return false;
  return avi.source->ops.read(to, 1, (size_t)bytes, avi.source->stream) == (size_t)bytes;
}

bool IsTag(const char tag[4], const char* name) { return memcmp(tag, name, 4) == 0; }

bool IsList(const Chunk& chunk, const char* type) { return IsTag(chunk.tag, "LIST") && IsTag(chunk.type, type); }

// A recorder that never finished leaves the size of the RIFF chunk or of the movie list at 0 or
// 0xFFFFFFFF, or at what it meant to write; players read such a chunk to the end of its parent.
bool IsOpenEnded(const Chunk& chunk, uint32_t size, int64_t fileSize)
{
  bool recording = IsTag(chunk.tag, "RIFF") || IsList(chunk, "movi");
  return recording && (size == 0 || size == 0xFFFFFFFF || chunk.end > fileSize);
}

// Reads the chunk at `at`; false when its head or its data runs past the parent's end.
bool ReadChunk(const AviWalk& avi, int64_t at, int64_t parentEnd, Chunk* chunk)
{
  uint8_t head[8];
  if (at + 8 > parentEnd || !ReadAt(avi, at, head, 8)) return false;
  memcpy(chunk->tag, head, 4);
  memset(chunk->type, 0, 4);
  uint32_t size = ReadLe32(head + 4);
  chunk->start = at + 8;
  chunk->end = chunk->start + size;
  bool list = IsTag(chunk->tag, "LIST") || IsTag(chunk->tag, "RIFF");
  if (list && (chunk->start + 4 > parentEnd || !ReadAt(avi, chunk->start, chunk->type, 4))) return false;
  if (IsOpenEnded(*chunk, size, avi.size)) chunk->end = parentEnd;
  return chunk->end <= parentEnd && (!list || chunk->end - chunk->start >= 4);
}

int64_t NextChunkAt(const Chunk& chunk) { return chunk.end + ((chunk.end - chunk.start) & 1); }  // even offsets

enum WalkStep { kNextChunk, kWalkDone, kRefuse };

// Calls visit for the chunks inside the list, in order, until it is done; false when a chunk
// runs past the list, visit refuses one or the walk has read too many. A tail too short for a
// chunk head is padding.
template <class Visit>
bool WalkList(AviWalk* avi, const Chunk& list, Visit visit)
{
  for (int64_t at = list.start + 4; at + 8 <= list.end;) {
    Chunk chunk;
    if (--avi->chunksLeft < 0 || !ReadChunk(*avi, at, list.end, &chunk)) return false;
    WalkStep step = visit(chunk);
    if (step != kNextChunk) return step == kWalkDone;
    at = NextChunkAt(chunk);
  }
  return true;
}

// Raw pixels under a codec's handler go to that codec's decoder: the platform plays them under
// no handler, "DIB " or "RGB ", refuses other handlers at once, and its MJPEG decoder waits on
// them for ever.
bool IsRawVideoUnderCodec(const char handler[4], const uint8_t compression[4])
{
  return ReadLe32(compression) == BI_RGB && !IsTag(handler, "\0\0\0\0") && !IsTag(handler, "DIB ") && !IsTag(handler, "RGB ");
}

// A stream list holds its header and, for the video and sound the engine plays, a format at
// least as long as its kind's structure.
bool IsStreamListWhole(AviWalk* avi, const Chunk& list)
{
  char kind[8] = {};  // the stream's type and handler
  bool header = false;
  int64_t formatBytes = -1;
  uint8_t compression[4] = {};
  bool walked = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "strh"))
      header = chunk.end - chunk.start >= kAviStreamHeaderBytes && ReadAt(*avi, chunk.start, kind, 8);
    if (IsTag(chunk.tag, "strf")) {
      formatBytes = chunk.end - chunk.start;
      if (formatBytes >= kBitmapInfoHeaderBytes && !ReadAt(*avi, chunk.start + 16, compression, 4)) return kRefuse;
    }
    return kNextChunk;
  });
  if (!walked || !header) return false;
  if (IsTag(kind, "vids")) return formatBytes >= kBitmapInfoHeaderBytes && !IsRawVideoUnderCodec(kind + 4, compression);
  return !IsTag(kind, "auds") || formatBytes >= kWaveFormatBytes;
}

bool IsHeaderListWhole(AviWalk* avi, const Chunk& list)
{
  bool mainHeader = false;
  int streams = 0;
  bool walked = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "avih")) mainHeader = chunk.end - chunk.start >= kAviMainHeaderBytes;
    if (!IsList(chunk, "strl")) return kNextChunk;
    streams++;
    return IsStreamListWhole(avi, chunk) ? kNextChunk : kRefuse;
  });
  return walked && mainHeader && streams > 0;
}

// A stream's data chunk is named by its two-digit number and a kind ("00dc", "01wb").
bool IsDataChunk(const Chunk& chunk) { return isdigit((uint8_t)chunk.tag[0]) && isdigit((uint8_t)chunk.tag[1]); }

// The movie list holds a whole data chunk, alone or in a "rec " list, before anything else
// runs past it. What follows is not read: a recording cut short ends inside the list.
bool HoldsDataChunk(AviWalk* avi, const Chunk& movie)
{
  bool found = false;
  WalkList(avi, movie, [&](const Chunk& chunk) {
    found = IsDataChunk(chunk) || (IsList(chunk, "rec ") && HoldsDataChunk(avi, chunk));
    return found ? kWalkDone : kNextChunk;
  });
  return found;
}

// The entry names the chunk found at `at` (a list by its type), and that chunk and the entry's
// size lie inside the movie list.
bool NamesChunkAt(const AviWalk& avi, const Chunk& movie, const uint8_t* entry, int64_t at)
{
  Chunk chunk;
  if (at < movie.start + 4 || at + 8 + (int64_t)ReadLe32(entry + 12) > movie.end || !ReadChunk(avi, at, movie.end, &chunk))
    return false;
  return memcmp(IsTag(chunk.tag, "LIST") ? chunk.type : chunk.tag, entry, 4) == 0;
}

// Index offsets count from the movie list's type field or from the file's start: the first
// entry decides, as players read them. -1 when it names a chunk from neither.
int64_t IndexBase(const AviWalk& avi, const Chunk& movie, const uint8_t* first)
{
  int64_t offset = ReadLe32(first + 8);
  if (NamesChunkAt(avi, movie, first, movie.start + offset)) return movie.start;
  return NamesChunkAt(avi, movie, first, offset) ? 0 : -1;
}

// Checks entries read in one block; the index's first entry sets the base.
bool AreEntriesTrue(const AviWalk& avi, const Chunk& movie, const uint8_t* entries, int32_t count, int64_t* base)
{
  if (*base < 0 && (*base = IndexBase(avi, movie, entries)) < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries + i * kIndexEntryBytes;
    if (!NamesChunkAt(avi, movie, entry, *base + ReadLe32(entry + 8))) return false;
  }
  return true;
}

// An index right behind the movie list names chunks found in it: the platform's parser waits
// for ever on one whose first entry points elsewhere. A file without one is played from its
// movie list.
bool IsIndexTrue(const AviWalk& avi, const Chunk& movie, int64_t riffEnd)
{
  int64_t at = NextChunkAt(movie);
  Chunk index;
  if (at + 8 > riffEnd) return true;
  if (!ReadChunk(avi, at, riffEnd, &index)) return false;
  if (!IsTag(index.tag, "idx1")) return true;
  int64_t entries = std::min<int64_t>((index.end - index.start) / kIndexEntryBytes, kMostIndexEntries);
  uint8_t block[kEntriesPerRead * kIndexEntryBytes];
  int64_t base = -1;
  for (int64_t first = 0; first < entries; first += kEntriesPerRead) {
    int32_t count = (int32_t)std::min<int64_t>(entries - first, kEntriesPerRead);
    if (!ReadAt(avi, index.start + first * kIndexEntryBytes, block, count * kIndexEntryBytes) ||
        !AreEntriesTrue(avi, movie, block, count, &base))
      return false;
  }
  return true;
}

// Whole as far as players read before they play: the header list with its stream lists, a
// movie list holding data, and the index behind it. The walk ends at the movie list.
bool IsAviChunkTreeWhole(AviWalk* avi)
{
  Chunk riff;
  if (!ReadChunk(*avi, 0, avi->size, &riff)) return false;
  bool headers = false, movie = false;
  bool walked = WalkList(avi, riff, [&](const Chunk& chunk) {
    if (IsList(chunk, "hdrl")) return (headers = IsHeaderListWhole(avi, chunk)) ? kNextChunk : kRefuse;
    if (!IsList(chunk, "movi")) return kNextChunk;
    movie = headers && HoldsDataChunk(avi, chunk) && IsIndexTrue(*avi, chunk, riff.end);
    return kWalkDone;
  });
  return walked && movie;
}

}  // namespace

// The containers the platform's graphs play: RIFF AVI, Ogg, MPEG program and video streams,
// ASF, and MP3 as frames or behind an ID3 tag. WAVE is played too, but is the engine's own.
bool IsGraphContentHead(const uint8_t* head, size_t size)
{
  static const struct {
    const char* bytes;
    size_t length;
  } kSignatures[] = {{"OggS", 4},
                     {"\0\0\1\xBA", 4},
                     {"\0\0\1\xB3", 4},
                     {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16},
                     {"ID3", 3}};
  for (const auto& s : kSignatures)
    if (StartsWith(head, size, s.bytes, s.length)) return true;
  return IsRiffAviHead(head, size) || IsMp3FrameHead(head, size);
}

// Ogg is the engine's own too (its Theora and Vorbis decoders): one they refused is damaged.
bool IsGraphContent(const StreamSource* source)
{
  if (source->ops.seek(source->stream, 0, SEEK_END) != 0) return false;
  AviWalk avi = {source, source->ops.tell(source->stream), kMostChunksWalked};
  uint8_t head[16] = {};
  int32_t got = avi.size < 16 ? (int32_t)avi.size : 16;
  if (got < 0 || !ReadAt(avi, 0, head, got)) return false;
  if (!IsGraphContentHead(head, (size_t)got) || StartsWith(head, (size_t)got, "OggS", 4)) return false;
  return !IsRiffAviHead(head, (size_t)got) || IsAviChunkTreeWhole(&avi);
}
