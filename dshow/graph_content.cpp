// What a graph may be handed. The platform's parsers can wait for ever on content they do not
// expect, so the engine hands a graph only a container the platform plays, and an AVI only when
// its chunk tree is whole as far as the stream headers and the movie list, its sound formats
// are ones DirectSound takes, and each video stream's first picture is there, all read as the
// platform's parser reads them. This checks sizes, tags and those fields, nothing more: a whole
// tree can still hold headers that contradict each other, or pictures the decoder cannot read.
#include "dshow/dshow.h"
#include "core/core.h"
#include <dsound.h>
#include <algorithm>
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

// The main header's flag that the file has an old index (AVIF_HASINDEX).
enum { kHasIndexFlag = 0x10 };

// Streams checked. Recorders number a stream's chunks with two digits, so a file holds at most
// 100; the tags of other chunks ("JUNK", "LIST", "ix00") name numbers far past them.
enum { kMostStreams = 100 };

// Chunks walked before the movie data and, in a file without an index, in the movie list until
// each video stream has its first picture. A stream list holds a handful of chunks (header,
// format, name, extra data, an index, padding), beside the header list stand a few lists (INFO,
// padding), and recorders interleave their streams from the first chunks on: real files stay far
// below this, and walking this many takes milliseconds, where a list padded with millions of
// empty chunks took seconds. Each OpenDML standard index read counts as one.
enum { kMostChunksWalked = 1024 };

// Index entries checked: the first minute or more of a movie of 25 frames a second with its
// sound, where the platform's parser starts. Past those the index is read only for each video
// stream's first picture, up to 16 MiB of it (five hours and more of such a movie), in tens of
// milliseconds; the OpenDML index of all video streams together as far.
enum { kMostIndexEntries = 4096, kMostIndexEntriesRead = 1 << 20, kIndexEntryBytes = 16, kEntriesPerRead = 256 };

struct AviWalk {
  const StreamSource* source;
  int64_t size;
  int32_t chunksLeft;
};

// A chunk: its tag, a list's type, and where its data starts and ends (start 0: no chunk).
struct Chunk {
  char tag[4];
  char type[4];  // LIST and RIFF only
  int64_t start, end;
};

enum StreamKind : uint8_t { kOtherStream, kVideoStream, kSoundStream };

struct Stream {
  StreamKind kind;
  Chunk superIndex;  // OpenDML's, where the stream list holds one
};

// The streams the headers name, in order.
struct Streams {
  int count;
  Stream stream[kMostStreams];
  bool hasIndex;  // the main header's flag
};

bool ReadAt(const AviWalk& avi, int64_t offset, void* to, int32_t bytes)
{
  if (offset < 0 || offset + bytes > avi.size || avi.source->ops.seek(avi.source->stream, (int32_t)offset, SEEK_SET) != 0)
    return false;
  return avi.source->ops.read(to, 1, (size_t)bytes, avi.source->stream) == (size_t)bytes;
}

uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | (uint64_t)ReadLe32(p + 4) << 32; }

bool IsTag(const char tag[4], const char* name) { return memcmp(tag, name, 4) == 0; }

bool IsList(const Chunk& chunk, const char* type) { return IsTag(chunk.tag, "LIST") && IsTag(chunk.type, type); }

bool Found(const Chunk& chunk) { return chunk.start > 0; }

int64_t SizeOf(const Chunk& chunk) { return chunk.end - chunk.start; }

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
  return chunk->end <= parentEnd && (!list || SizeOf(*chunk) >= 4);
}

int64_t NextChunkAt(const Chunk& chunk) { return chunk.end + (SizeOf(chunk) & 1); }  // even offsets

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

bool IsVideoFormatPlayable(const AviWalk& avi, const char handler[4], const Chunk& format)
{
  uint8_t compression[4];
  if (SizeOf(format) < kBitmapInfoHeaderBytes || !ReadAt(avi, format.start + 16, compression, 4)) return false;
  return !IsRawVideoUnderCodec(handler, compression);
}

// DirectSound makes a buffer only of DSBFREQUENCY_MIN to DSBFREQUENCY_MAX samples a second (100
// to 200,000 in the DirectSound 9 headers the engine is built with) and at least one channel:
// the platform's graph waits for ever on a rate of 0 or no channel, and its DirectSound ends the
// process on a rate in the millions.
bool IsSoundFormatPlayable(const AviWalk& avi, const Chunk& format)
{
  uint8_t wave[40];  // as far as a WAVEFORMATEXTENSIBLE
  int32_t bytes = (int32_t)std::min<int64_t>(SizeOf(format), sizeof wave);
  return ReadAt(avi, format.start, wave, bytes) && FindSoundFormatFault(wave, (size_t)bytes) == kSoundFormatFine;
}

// The stream list's header, format and super index: of two the platform reads the first.
struct StreamListChunks {
  Chunk header, format, superIndex;
};

bool ReadStreamList(AviWalk* avi, const Chunk& list, StreamListChunks* chunks)
{
  return WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "strh") && !Found(chunks->header)) chunks->header = chunk;
    if (IsTag(chunk.tag, "strf") && !Found(chunks->format)) chunks->format = chunk;
    if (IsTag(chunk.tag, "indx") && !Found(chunks->superIndex)) chunks->superIndex = chunk;
    return kNextChunk;
  });
}

// A stream list holds its header and, for the video and sound the engine plays, a format the
// platform plays.
bool IsStreamListWhole(AviWalk* avi, const Chunk& list, Stream* stream)
{
  StreamListChunks chunks = {};
  char kind[8];  // the stream's type and handler
  if (!ReadStreamList(avi, list, &chunks) || SizeOf(chunks.header) < kAviStreamHeaderBytes ||
      !ReadAt(*avi, chunks.header.start, kind, 8))
    return false;
  stream->kind = IsTag(kind, "vids") ? kVideoStream : IsTag(kind, "auds") ? kSoundStream : kOtherStream;
  stream->superIndex = chunks.superIndex;
  if (stream->kind == kVideoStream) return IsVideoFormatPlayable(*avi, kind + 4, chunks.format);
  return stream->kind != kSoundStream || IsSoundFormatPlayable(*avi, chunks.format);
}

bool ReadMainHeader(const AviWalk& avi, const Chunk& header, Streams* streams)
{
  uint8_t flags[4];
  if (SizeOf(header) < kAviMainHeaderBytes || !ReadAt(avi, header.start + 12, flags, 4)) return false;
  streams->hasIndex = (ReadLe32(flags) & kHasIndexFlag) != 0;
  return true;
}

bool IsHeaderListWhole(AviWalk* avi, const Chunk& list, Streams* streams)
{
  bool mainHeader = false;
  bool walked = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "avih")) mainHeader = ReadMainHeader(*avi, chunk, streams);
    if (!IsList(chunk, "strl")) return kNextChunk;
    Stream stream = {};
    if (!IsStreamListWhole(avi, chunk, &stream)) return kRefuse;
    if (streams->count < kMostStreams) streams->stream[streams->count++] = stream;  // the rest left out of the checks
    return kNextChunk;
  });
  return walked && mainHeader && streams->count > 0;
}

// A data chunk or index entry names its stream with its first two characters. Recorders write
// two digits ("00dc", "01wb"); the platform computes the number from any two bytes as from
// digits, so that "/:" and " \xD0" name stream 0.
int StreamNumber(const char tag[4]) { return ((uint8_t)tag[0] - '0') * 10 + (uint8_t)tag[1] - '0'; }

bool NamesAStream(const Streams& streams, const char tag[4])
{
  return StreamNumber(tag) >= 0 && StreamNumber(tag) < streams.count;
}

StreamKind KindOf(const Streams& streams, const char tag[4])
{
  return NamesAStream(streams, tag) ? streams.stream[StreamNumber(tag)].kind : kOtherStream;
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
  int videos = (int)std::count_if(streams.stream, streams.stream + streams.count, [](const Stream& s) { return IsVideo(s.kind); });
  return {{}, videos};
}

// Notes a chunk or index entry of `bytes` named by `tag`: true when it holds the first picture
// of a video stream.
bool NoteFirstPicture(const Streams& streams, const char tag[4], int64_t bytes, FirstPictures* pictures)
{
  if (!IsVideo(KindOf(streams, tag)) || pictures->state[StreamNumber(tag)] == kPictured) return false;
  pictures->state[StreamNumber(tag)] = bytes > 0 ? kPictured : kOnlyEmptyData;
  pictures->lacking -= bytes > 0;
  return bytes > 0;
}

bool HasVideoOfEmptyDataOnly(const FirstPictures& pictures)
{
  return std::count(pictures.state, pictures.state + kMostStreams, kOnlyEmptyData) > 0;
}

bool HasVideoWithoutData(const Streams& streams, const FirstPictures& pictures)
{
  for (int n = 0; n < streams.count; ++n)
    if (IsVideo(streams.stream[n].kind) && pictures.state[n] == kNoDataYet) return true;
  return false;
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
  data->found |= NamesAStream(streams, chunk.tag);
  NoteFirstPicture(streams, chunk.tag, SizeOf(chunk), &data->pictures);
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
  return IsVideo(KindOf(streams, cut.tag)) && pictures.state[StreamNumber(cut.tag)] != kPictured;
}

// Walks the movie list, and any list in it (the platform counts their chunks as the movie's,
// whatever their type), until the data found is enough; false when the walk read too many
// chunks or a chunk running past its list may be a first picture.
bool WalkMovieData(AviWalk* avi, const Streams& streams, const Chunk& list, MovieData* data)
{
  bool fine = true;
  Chunk pastEnd = {};
  WalkList(
      avi, list,
      [&](const Chunk& chunk) {
        if (IsTag(chunk.tag, "LIST"))
          fine = WalkMovieData(avi, streams, chunk, data);
        else
          Hold(streams, chunk, data);
        return !fine ? kRefuse : IsMovieDataDone(*data) ? kWalkDone : kNextChunk;
      },
      &pastEnd);
  return fine && avi->chunksLeft >= 0 && !MayCutAFirstPicture(streams, data->pictures, pastEnd);
}

// Where the platform reads the movie through an index, the movie list holds a whole data chunk.
bool HoldsData(AviWalk* avi, const Streams& streams, const Chunk& movie)
{
  MovieData data = {false, false, NoPicturesYet(streams)};
  return WalkMovieData(avi, streams, movie, &data) && data.found;
}

// Without an index the platform scans the movie list for each video stream's first picture,
// and scans on behind it, to the RIFF's end, for a video stream the list holds no chunk of.
bool IsScannedMovieWhole(AviWalk* avi, const Streams& streams, const Chunk& riff, const Chunk& movie)
{
  MovieData data = {true, false, NoPicturesYet(streams)};
  if (!WalkMovieData(avi, streams, movie, &data) || !data.found) return false;
  Chunk behind = {{}, {}, NextChunkAt(movie) - 4, riff.end};  // the rest of the RIFF, walked as a list
  if (HasVideoWithoutData(streams, data.pictures) && !WalkMovieData(avi, streams, behind, &data)) return false;
  return !HasVideoOfEmptyDataOnly(data.pictures);
}

// ---- The indexes -------------------------------------------------------------------------

// Calls visit for each of `count` index entries of `entryBytes` from `at`, read in blocks,
// until it is done or refuses: kNextChunk when it has seen them all.
template <class Visit>
WalkStep ForEachEntry(const AviWalk& avi, int64_t at, int64_t count, int32_t entryBytes, Visit visit)
{
  uint8_t block[kEntriesPerRead * kIndexEntryBytes];
  int32_t perRead = (int32_t)sizeof block / entryBytes;
  for (int64_t first = 0; first < count; first += perRead) {
    int32_t read = (int32_t)std::min<int64_t>(count - first, perRead);
    if (!ReadAt(avi, at + first * entryBytes, block, read * entryBytes)) return kRefuse;
    for (int32_t i = 0; i < read; ++i) {
      WalkStep step = visit(block + i * entryBytes, first + i);
      if (step != kNextChunk) return step;
    }
  }
  return kNextChunk;
}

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
  if (!IsVideo(KindOf(streams, tag))) return true;
  int64_t at = read->base + ReadLe32(entry + 8);
  if (NoteFirstPicture(streams, tag, ReadLe32(entry + 12), &read->pictures)) return NamesChunkAt(avi, movie, entry, at);
  return position >= kMostIndexEntries || LiesInMovie(movie, entry, at);
}

// Where the platform reads the old index it reads the movie through it, with the sizes its
// entries give. It waits for ever on a video stream whose first entry holding data names no
// chunk (past the file's end, a few bytes off, or offsets counted from the wrong base), and on
// one whose entries are all of size 0. Past kMostIndexEntries the index is read until each
// video stream has its picture, or to its end (a stream it never names the platform drops).
bool IsIndexTrue(const AviWalk& avi, const Chunk& movie, const Chunk& index, const Streams& streams)
{
  int64_t entries = SizeOf(index) / kIndexEntryBytes;
  IndexRead read = {0, NoPicturesYet(streams)};
  WalkStep step = ForEachEntry(avi, index.start, std::min<int64_t>(entries, kMostIndexEntriesRead), kIndexEntryBytes,
                               [&](const uint8_t* entry, int64_t position) {
                                 if (position == 0) read.base = IndexBase(movie, entry);
                                 if (!IsEntryTrue(avi, movie, streams, entry, position, &read)) return kRefuse;
                                 bool done = position + 1 >= kMostIndexEntries && read.pictures.lacking == 0;
                                 return done ? kWalkDone : kNextChunk;
                               });
  return step != kRefuse && (read.pictures.lacking == 0 || entries <= kMostIndexEntriesRead) &&
         !HasVideoOfEmptyDataOnly(read.pictures);
}

enum IndexPlace { kNoIndex, kIndex, kIndexPastFile };

// The chunk right behind the movie list: the old index, when it is one. The platform looks
// nowhere else for it (an index behind padding it does not read), and reads it there also past
// the RIFF's end.
IndexPlace FindIndex(const AviWalk& avi, const Chunk& movie, Chunk* index)
{
  bool whole = ReadChunk(avi, NextChunkAt(movie), avi.size, index);
  if (!IsTag(index->tag, "idx1")) return kNoIndex;
  return whole ? kIndex : kIndexPastFile;
}

// The platform reads the old index only where the main header says there is one and an entry
// names a stream of the file; else it scans the movie list.
bool IsIndexUsed(const AviWalk& avi, const Chunk& index, const Streams& streams)
{
  int64_t entries = std::min<int64_t>(SizeOf(index) / kIndexEntryBytes, kMostIndexEntriesRead);
  return streams.hasIndex && ForEachEntry(avi, index.start, entries, kIndexEntryBytes, [&](const uint8_t* entry, int64_t) {
                               return NamesAStream(streams, (const char*)entry) ? kWalkDone : kNextChunk;
                             }) == kWalkDone;
}

// An OpenDML super index ("indx") and standard index ("ix00") open alike: longs an entry (16
// bits), a sub-type and a type (8 bits each), the entries in use and the stream's chunk tag;
// then three reserved longs, or a standard index's 64-bit base offset and one reserved long.
// A super index entry gives a standard index chunk's 64-bit offset, its size and its duration;
// a standard index entry the offset of a chunk's data from the base and its size, whose top
// bit marks a frame that is no key frame.
enum { kOpenDmlHeadBytes = 24, kSuperIndexEntryBytes = 16, kStandardIndexEntryBytes = 8 };

// The chunk of the stream lies whole in the file with its data at `data`, and the entry's
// bytes inside the file.
bool NamesStreamChunk(const AviWalk& avi, uint64_t data, uint32_t bytes, const uint8_t tag[4])
{
  Chunk chunk;
  if (data < 8 || data + bytes > (uint64_t)avi.size || !ReadChunk(avi, (int64_t)data - 8, avi.size, &chunk)) return false;
  return memcmp(chunk.tag, tag, 4) == 0;
}

// Reads the standard index chunk at `at`, as far as it lies in the file, for its first entry
// holding data: kWalkDone when that names its chunk, kNextChunk when it holds none.
WalkStep ReadStandardIndex(AviWalk* avi, int64_t at, int64_t* entriesLeft, PictureState* state)
{
  Chunk chunk = {};
  uint8_t head[kOpenDmlHeadBytes];
  ReadChunk(*avi, at, avi->size, &chunk);
  if (--avi->chunksLeft < 0) return kRefuse;
  if (!Found(chunk) || !ReadAt(*avi, chunk.start, head, kOpenDmlHeadBytes)) return kNextChunk;
  int64_t inFile = (std::min(chunk.end, avi->size) - chunk.start - kOpenDmlHeadBytes) / kStandardIndexEntryBytes;
  int64_t entries = std::min<int64_t>(ReadLe32(head + 4), inFile);
  uint64_t base = ReadLe64(head + 12);
  return ForEachEntry(*avi, chunk.start + kOpenDmlHeadBytes, entries, kStandardIndexEntryBytes, [&](const uint8_t* entry, int64_t) {
    uint32_t bytes = ReadLe32(entry + 4) & 0x7FFFFFFF;
    if (--*entriesLeft < 0) return kRefuse;
    *state = bytes > 0 ? kPictured : kOnlyEmptyData;
    if (bytes == 0) return kNextChunk;
    return NamesStreamChunk(*avi, base + ReadLe32(entry), bytes, head + 8) ? kWalkDone : kRefuse;
  });
}

// Where a video stream's list holds a super index the platform reads the stream's pictures
// from the standard index chunks it names, wherever they lie (an extension's movie list too),
// in place of the old index. As there it waits for ever on a first entry holding data that
// names no chunk of the stream and on entries all of size 0; a super index naming no standard
// index it can read drops the stream.
bool IsOpenDmlVideoTrue(AviWalk* avi, const Chunk& superIndex, int64_t* entriesLeft)
{
  uint8_t head[kOpenDmlHeadBytes];
  if (SizeOf(superIndex) < kOpenDmlHeadBytes || !ReadAt(*avi, superIndex.start, head, kOpenDmlHeadBytes)) return true;
  int64_t entries = std::min<int64_t>(ReadLe32(head + 4), (SizeOf(superIndex) - kOpenDmlHeadBytes) / kSuperIndexEntryBytes);
  PictureState state = kNoDataYet;
  WalkStep step = ForEachEntry(*avi, superIndex.start + kOpenDmlHeadBytes, entries, kSuperIndexEntryBytes,
                               [&](const uint8_t* entry, int64_t) {
                                 uint64_t at = ReadLe64(entry);
                                 if (at > (uint64_t)avi->size) return kNextChunk;
                                 return ReadStandardIndex(avi, (int64_t)at, entriesLeft, &state);
                               });
  return step != kRefuse && state != kOnlyEmptyData;
}

bool IsOpenDmlIndexTrue(AviWalk* avi, const Streams& streams)
{
  int64_t entriesLeft = kMostIndexEntriesRead;
  for (const Stream* s = streams.stream; s < streams.stream + streams.count; ++s)
    if (IsVideo(s->kind) && Found(s->superIndex) && !IsOpenDmlVideoTrue(avi, s->superIndex, &entriesLeft)) return false;
  return true;
}

// The streams the platform reads through the old index or the movie list: the others it reads
// through their OpenDML index.
Streams WithoutOpenDml(Streams streams)
{
  for (int n = 0; n < streams.count; ++n)
    if (Found(streams.stream[n].superIndex)) streams.stream[n].kind = kOtherStream;
  return streams;
}

// ---- The whole tree ----------------------------------------------------------------------

// Each video stream's first picture, read as the platform reads it: through its OpenDML index
// where its stream list holds one, else through the old index right behind the movie list where
// the platform uses it, else from the movie list itself.
bool IsMovieWhole(AviWalk* avi, const Streams& streams, const Chunk& riff, const Chunk& movie)
{
  Streams others = WithoutOpenDml(streams);
  Chunk index = {};
  IndexPlace place = FindIndex(*avi, movie, &index);
  if (place == kIndexPastFile || !IsOpenDmlIndexTrue(avi, streams)) return false;
  if (place == kIndex && IsIndexUsed(*avi, index, streams))
    return HoldsData(avi, others, movie) && IsIndexTrue(*avi, movie, index, others);
  return IsScannedMovieWhole(avi, others, riff, movie);
}

// Whole as far as players read before they play: the header list with its stream lists, a
// movie list holding data, and each video stream's first picture.
bool IsAviChunkTreeWhole(AviWalk* avi)
{
  Chunk riff;
  if (!ReadChunk(*avi, 0, avi->size, &riff)) return false;
  bool headers = false, movie = false;
  Streams streams = {};
  bool walked = WalkList(avi, riff, [&](const Chunk& chunk) {
    if (IsList(chunk, "hdrl")) return (headers = IsHeaderListWhole(avi, chunk, &streams)) ? kNextChunk : kRefuse;
    if (!IsList(chunk, "movi")) return kNextChunk;
    movie = headers && IsMovieWhole(avi, streams, riff, chunk);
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
