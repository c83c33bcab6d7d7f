// What a graph may be handed. The platform's parsers can wait for ever on content they do not
// expect, so the engine hands a graph only a container the platform plays, and an AVI only when
// its chunk tree is whole as far as the stream headers and the movie list, with each video
// stream's first picture in it. This checks sizes and tags, nothing more: a whole tree can still
// hold headers that contradict each other, or pictures the decoder cannot read.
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

// A file holds at most 100 streams: their data chunks are numbered with two digits.
enum { kMostStreams = 100 };

// Chunks walked before the movie data and, in a file without an index, in the movie list until
// each video stream has its first picture. A stream list holds a handful of chunks (header,
// format, name, extra data, an index, padding), beside the header list stand a few lists (INFO,
// padding), and recorders interleave their streams from the first chunks on: real files stay far
// below this, and walking this many takes milliseconds, where a list padded with millions of
// empty chunks took seconds.
enum { kMostChunksWalked = 1024 };

// Index entries checked: the first minute or more of a movie of 25 frames a second with its
// sound, where the platform's parser starts. Past those the index is read only for each video
// stream's first picture, up to 16 MiB of it (five hours and more of such a movie), in tens of
// milliseconds.
enum { kMostIndexEntries = 4096, kMostIndexEntriesRead = 1 << 20, kIndexEntryBytes = 16, kEntriesPerRead = 256 };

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

enum StreamKind : uint8_t { kOtherStream, kVideoStream, kSoundStream };

// The streams the headers name, in order.
struct Streams {
  int count;
  StreamKind kind[kMostStreams];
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
// runs past the list (its head goes to pastEnd), visit refuses one or the walk has read too
// many. A tail too short for a chunk head is padding.
template <class Visit>
bool WalkList(AviWalk* avi, const Chunk& list, Visit visit, Chunk* pastEnd = nullptr)
{
  for (int64_t at = list.start + 4; at + 8 <= list.end;) {
    Chunk chunk = {};
    if (--avi->chunksLeft < 0) return false;
    if (!ReadChunk(*avi, at, list.end, &chunk)) {
      if (pastEnd) *pastEnd = chunk;
      return false;
    }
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
bool IsStreamListWhole(AviWalk* avi, const Chunk& list, StreamKind* streamKind)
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
  *streamKind = IsTag(kind, "vids") ? kVideoStream : IsTag(kind, "auds") ? kSoundStream : kOtherStream;
  if (IsTag(kind, "vids")) return formatBytes >= kBitmapInfoHeaderBytes && !IsRawVideoUnderCodec(kind + 4, compression);
  return !IsTag(kind, "auds") || formatBytes >= kWaveFormatBytes;
}

bool IsHeaderListWhole(AviWalk* avi, const Chunk& list, Streams* streams)
{
  bool mainHeader = false;
  bool walked = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "avih")) mainHeader = chunk.end - chunk.start >= kAviMainHeaderBytes;
    if (!IsList(chunk, "strl")) return kNextChunk;
    StreamKind kind = kOtherStream;
    if (!IsStreamListWhole(avi, chunk, &kind)) return kRefuse;
    if (streams->count < kMostStreams) streams->kind[streams->count++] = kind;  // no data chunk names the rest
    return kNextChunk;
  });
  return walked && mainHeader && streams->count > 0;
}

// A stream's data chunk or index entry is named by its two-digit number and a kind ("00dc", "01wb").
bool IsDataTag(const char tag[4]) { return isdigit((uint8_t)tag[0]) && isdigit((uint8_t)tag[1]); }

int StreamNumber(const char tag[4]) { return (tag[0] - '0') * 10 + tag[1] - '0'; }

StreamKind KindOf(const Streams& streams, int number)
{
  return number < streams.count ? streams.kind[number] : kOtherStream;
}

bool IsVideo(StreamKind kind) { return kind == kVideoStream; }

// ---- Each video stream's first picture -----------------------------------------------------

// RenderFile returns only once each video stream has given its decoder a picture, and the
// platform's parser waits for ever on a stream whose data never does: its first chunk holding
// data cut short, or every chunk or index entry of it empty (as a dropped frame is written).
// A video stream with no data at all it drops.
enum PictureState : uint8_t { kNoDataYet, kOnlyEmptyData, kPictured };

struct FirstPictures {
  PictureState state[kMostStreams];
  int lacking;  // video streams without a picture
};

FirstPictures NoPicturesYet(const Streams& streams)
{
  return {{}, (int)std::count(streams.kind, streams.kind + streams.count, kVideoStream)};
}

// Notes a chunk or index entry of `bytes` of stream `number`: true when it holds the first
// picture of a video stream.
bool NoteFirstPicture(const Streams& streams, int number, int64_t bytes, FirstPictures* pictures)
{
  if (!IsVideo(KindOf(streams, number)) || pictures->state[number] == kPictured) return false;
  pictures->state[number] = bytes > 0 ? kPictured : kOnlyEmptyData;
  pictures->lacking -= bytes > 0;
  return bytes > 0;
}

bool HasVideoOfEmptyDataOnly(const FirstPictures& pictures)
{
  return std::count(pictures.state, pictures.state + kMostStreams, kOnlyEmptyData) > 0;
}

// ---- The movie list ----------------------------------------------------------------------

// What a walk of the movie list has found whole.
struct MovieData {
  bool picturesFromList;  // no index: the walk goes on until each video stream has its picture
  bool found;             // a data chunk
  FirstPictures pictures;
};

void Hold(const Streams& streams, const Chunk& chunk, MovieData* data)
{
  data->found = true;
  NoteFirstPicture(streams, StreamNumber(chunk.tag), chunk.end - chunk.start, &data->pictures);
}

bool IsMovieDataDone(const MovieData& data)
{
  return data.found && (!data.picturesFromList || data.pictures.lacking == 0);
}

// A chunk that runs past its list, as a cut or a wrong size leaves it, may be a video stream's
// first picture cut short: a list, or a data chunk of a video stream without a picture yet. A
// chunk of another stream ends the walk: a stream left with no data the platform drops.
bool MayCutAFirstPicture(const Streams& streams, const FirstPictures& pictures, const Chunk& cut)
{
  if (IsTag(cut.tag, "LIST")) return true;
  return IsDataTag(cut.tag) && IsVideo(KindOf(streams, StreamNumber(cut.tag))) &&
         pictures.state[StreamNumber(cut.tag)] != kPictured;
}

// Walks the movie list, and the "rec " lists in it, until the data found is enough; false when
// the walk read too many chunks or a chunk running past its list may be a first picture.
bool WalkMovieData(AviWalk* avi, const Streams& streams, const Chunk& list, MovieData* data)
{
  bool fine = true;
  Chunk pastEnd = {};
  WalkList(
      avi, list,
      [&](const Chunk& chunk) {
        if (IsDataTag(chunk.tag)) Hold(streams, chunk, data);
        if (IsList(chunk, "rec ")) fine = WalkMovieData(avi, streams, chunk, data);
        return !fine ? kRefuse : IsMovieDataDone(*data) ? kWalkDone : kNextChunk;
      },
      &pastEnd);
  return fine && avi->chunksLeft >= 0 && !MayCutAFirstPicture(streams, data->pictures, pastEnd);
}

// The movie list holds a whole data chunk and, where the platform reads the pictures from the
// list, each video stream with data has its first picture whole in it (and in its "rec " list).
bool HoldsData(AviWalk* avi, const Streams& streams, const Chunk& movie, bool picturesFromList)
{
  MovieData data = {picturesFromList, false, NoPicturesYet(streams)};
  return WalkMovieData(avi, streams, movie, &data) && data.found &&
         !(picturesFromList && HasVideoOfEmptyDataOnly(data.pictures));
}

// ---- The index ---------------------------------------------------------------------------

// A chunk head at `at` and the entry's size lie inside the movie list.
bool LiesInMovie(const Chunk& movie, const uint8_t* entry, int64_t at)
{
  return at >= movie.start + 4 && at + 8 + (int64_t)ReadLe32(entry + 12) <= movie.end;
}

// The entry names the chunk found at `at` (a list by its type), and that chunk and the entry's
// size lie inside the movie list.
bool NamesChunkAt(const AviWalk& avi, const Chunk& movie, const uint8_t* entry, int64_t at)
{
  Chunk chunk;
  if (!LiesInMovie(movie, entry, at) || !ReadChunk(avi, at, movie.end, &chunk)) return false;
  return memcmp(IsTag(chunk.tag, "LIST") ? chunk.type : chunk.tag, entry, 4) == 0;
}

// Index offsets count from the movie list's type field or from the file's start. The platform
// decides by the first entry alone, whichever stream it is of: an offset short of the movie
// list's head counts from the list, any other from the file's start.
int64_t IndexBase(const Chunk& movie, const uint8_t* first)
{
  return ReadLe32(first + 8) < movie.start - 8 ? movie.start : 0;
}

// The index read so far: where its offsets count from, and each video stream's first picture.
struct IndexRead {
  int64_t base;
  FirstPictures pictures;
};

// A video stream's first entry holding data names its chunk; its other entries, of the first
// kMostIndexEntries, lie inside the movie list (a few bytes off, the platform plays them). The
// platform plays sound whatever its entries say: the first past the file's end or a few bytes
// off, a later one past the end.
bool IsEntryTrue(const AviWalk& avi, const Chunk& movie, const Streams& streams, const uint8_t* entry, int64_t position,
                 IndexRead* read)
{
  const char* tag = (const char*)entry;
  if (!IsDataTag(tag) || !IsVideo(KindOf(streams, StreamNumber(tag)))) return true;
  int64_t at = read->base + ReadLe32(entry + 8);
  if (NoteFirstPicture(streams, StreamNumber(tag), ReadLe32(entry + 12), &read->pictures))
    return NamesChunkAt(avi, movie, entry, at);
  return position >= kMostIndexEntries || LiesInMovie(movie, entry, at);
}

// Where an index stands right behind the movie list the platform reads the movie through it,
// with the sizes its entries give. It waits for ever on a video stream whose first entry holding
// data names no chunk (past the file's end, a few bytes off, or offsets counted from the wrong
// base), and on one whose entries are all of size 0. Past kMostIndexEntries the index is read
// until each video stream has its picture, or to its end (a stream it never names the platform
// drops).
bool IsIndexTrue(const AviWalk& avi, const Chunk& movie, const Chunk& index, const Streams& streams)
{
  int64_t entries = (index.end - index.start) / kIndexEntryBytes;
  IndexRead read = {0, NoPicturesYet(streams)};
  uint8_t block[kEntriesPerRead * kIndexEntryBytes];
  int64_t first = 0, readable = std::min<int64_t>(entries, kMostIndexEntriesRead);
  for (; first < readable && (first < kMostIndexEntries || read.pictures.lacking > 0); first += kEntriesPerRead) {
    int32_t count = (int32_t)std::min<int64_t>(entries - first, kEntriesPerRead);
    if (!ReadAt(avi, index.start + first * kIndexEntryBytes, block, count * kIndexEntryBytes)) return false;
    if (first == 0) read.base = IndexBase(movie, block);
    for (int32_t i = 0; i < count; ++i)
      if (!IsEntryTrue(avi, movie, streams, block + i * kIndexEntryBytes, first + i, &read)) return false;
  }
  return (read.pictures.lacking == 0 || first >= entries) && !HasVideoOfEmptyDataOnly(read.pictures);
}

enum IndexPlace { kNoIndex, kIndex, kChunkPastRiff };

// The chunk right behind the movie list: the index, when it is one. The platform looks nowhere
// else for it (an index behind padding it does not read).
IndexPlace FindIndex(const AviWalk& avi, const Chunk& movie, int64_t riffEnd, Chunk* index)
{
  int64_t at = NextChunkAt(movie);
  if (at + 8 > riffEnd) return kNoIndex;
  if (!ReadChunk(avi, at, riffEnd, index)) return kChunkPastRiff;
  return IsTag(index->tag, "idx1") ? kIndex : kNoIndex;
}

// Whole as far as players read before they play: the header list with its stream lists, a
// movie list holding data, and each video stream's first picture, through the index behind the
// movie list or, where there is none, in the list itself. The walk ends at the movie list.
bool IsAviChunkTreeWhole(AviWalk* avi)
{
  Chunk riff;
  if (!ReadChunk(*avi, 0, avi->size, &riff)) return false;
  bool headers = false, movie = false;
  Streams streams = {0, {}};
  bool walked = WalkList(avi, riff, [&](const Chunk& chunk) {
    if (IsList(chunk, "hdrl")) return (headers = IsHeaderListWhole(avi, chunk, &streams)) ? kNextChunk : kRefuse;
    if (!IsList(chunk, "movi")) return kNextChunk;
    Chunk index;
    IndexPlace place = FindIndex(*avi, chunk, riff.end, &index);
    movie = headers && place != kChunkPastRiff && HoldsData(avi, streams, chunk, place == kNoIndex) &&
            (place == kNoIndex || IsIndexTrue(*avi, chunk, index, streams));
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
