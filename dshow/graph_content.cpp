// What a graph may be handed. The platform's parsers can wait for ever on content they do not
// expect, so the engine hands a graph only a container the platform plays, and an AVI only when
// its chunk tree is whole as far as the stream headers and the movie list. This checks sizes and
// tags, nothing more: a whole tree can still hold headers that contradict each other.
#include "dshow/dshow.h"
#include "core/core.h"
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

struct AviSource {
  const StreamSource* source;
  int64_t size;
};

// A chunk: its tag, a list's type, and where its data starts and ends.
struct Chunk {
  char tag[4];
  char type[4];  // LIST and RIFF only
  int64_t start, end;
};

bool ReadAt(const AviSource& avi, int64_t offset, void* to, int32_t bytes)
{
  if (offset + bytes > avi.size || avi.source->ops.seek(avi.source->stream, (int32_t)offset, SEEK_SET) != 0) return false;
  return avi.source->ops.read(to, 1, (size_t)bytes, avi.source->stream) == (size_t)bytes;
}

bool IsTag(const char tag[4], const char* name) { return memcmp(tag, name, 4) == 0; }

// Reads the chunk at `at`; false when its head or its data runs past the parent's end.
bool ReadChunk(const AviSource& avi, int64_t at, int64_t parentEnd, Chunk* chunk)
{
  uint8_t head[8];
  if (at + 8 > parentEnd || !ReadAt(avi, at, head, 8)) return false;
  memcpy(chunk->tag, head, 4);
  chunk->start = at + 8;
  chunk->end = chunk->start + ReadLe32(head + 4);
  if (chunk->end > parentEnd) return false;
  if (!IsTag(chunk->tag, "LIST") && !IsTag(chunk->tag, "RIFF")) return true;
  return chunk->end - chunk->start >= 4 && ReadAt(avi, chunk->start, chunk->type, 4);
}

// Calls visit for every chunk inside the list, in order; false when a chunk runs past the list
// or visit refuses one. A tail too short for a chunk head is padding.
template <class Visit>
bool WalkList(const AviSource& avi, const Chunk& list, Visit visit)
{
  for (int64_t at = list.start + 4; at + 8 <= list.end;) {
    Chunk chunk;
    if (!ReadChunk(avi, at, list.end, &chunk) || !visit(chunk)) return false;
    at = chunk.end + ((chunk.end - chunk.start) & 1);  // chunks start on even offsets
  }
  return true;
}

bool IsList(const Chunk& chunk, const char* type) { return IsTag(chunk.tag, "LIST") && IsTag(chunk.type, type); }

// A stream list holds its header and a format at least as long as its kind's structure.
bool IsStreamListWhole(const AviSource& avi, const Chunk& list)
{
  char kind[4] = {};
  bool header = false;
  int64_t formatBytes = -1;
  bool walked = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "strh"))
      header = chunk.end - chunk.start >= kAviStreamHeaderBytes && ReadAt(avi, chunk.start, kind, 4);
    if (IsTag(chunk.tag, "strf")) formatBytes = chunk.end - chunk.start;
    return true;
  });
  int64_t least = IsTag(kind, "vids") ? kBitmapInfoHeaderBytes : IsTag(kind, "auds") ? kWaveFormatBytes : 0;
  return walked && header && formatBytes >= least;
}

bool IsHeaderListWhole(const AviSource& avi, const Chunk& list)
{
  bool mainHeader = false;
  int streams = 0;
  bool walked = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "avih")) mainHeader = chunk.end - chunk.start >= kAviMainHeaderBytes;
    if (!IsList(chunk, "strl")) return true;
    streams++;
    return IsStreamListWhole(avi, chunk);
  });
  return walked && mainHeader && streams > 0;
}

bool IsAviChunkTreeWhole(const AviSource& avi)
{
  Chunk riff;
  if (!ReadChunk(avi, 0, avi.size, &riff)) return false;
  bool headers = false, movie = false;
  bool walked = WalkList(avi, riff, [&](const Chunk& chunk) {
    if (IsList(chunk, "movi")) movie = true;
    if (!IsList(chunk, "hdrl")) return true;
    headers = IsHeaderListWhole(avi, chunk);
    return headers;
  });
  return walked && headers && movie;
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
  AviSource avi = {source, source->ops.tell(source->stream)};
  uint8_t head[16] = {};
  int32_t got = avi.size < 16 ? (int32_t)avi.size : 16;
  if (got < 0 || !ReadAt(avi, 0, head, got)) return false;
  if (!IsGraphContentHead(head, (size_t)got) || StartsWith(head, (size_t)got, "OggS", 4)) return false;
  return !IsRiffAviHead(head, (size_t)got) || IsAviChunkTreeWhole(avi);
}
