// What a graph may be handed. The platform's parsers can wait for ever on content they do not
// expect, so the engine hands a graph only a container the platform plays, and an AVI only when
// it has one reading: each part in the one place writers put it, as writers write it, its
// indexes naming the chunks they name, its streams ones the platform sets up, and each reading
// of its movie (an index, a scan) giving each video stream its first picture; and under Wine no
// cinepak, which the platform there never decodes. This checks sizes, tags and those fields,
// nothing more: pictures the decoder cannot read are still handed on.
#include "dshow/dshow_local.h"
#include "core/core.h"
#include <mmreg.h>
#include <algorithm>
#include <cstring>
#include <iterator>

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
enum { kAviMainHeaderBytes = 56, kAviStreamHeaderBytes = 48, kBitmapInfoHeaderBytes = 40 };

// The main header's flag that the file has an old index (AVIF_HASINDEX).
enum { kHasIndexFlag = 0x10 };

// The platform keeps a file's first 16 streams and drops the rest with their data.
enum { kMostStreams = 16 };

// Movie lists: the file's own and one in each OpenDML extension (RIFF AVIX) of a gigabyte or so.
enum { kMostMovieLists = 256 };

// Chunks walked outside the movie lists (a stream list holds a handful, beside the header list
// stand a few lists), and in them until each video stream has its first picture, which
// recorders write among the first chunks: real files stay far below these, and walking them
// takes a millisecond and a tenth of a second, where millions of empty chunks took seconds.
enum { kMostChunksWalked = 1024, kMostChunksScanned = 1 << 16 };

// Index entries checked: the first minute or more of a movie of 25 frames a second with its
// sound, where the platform's parser starts. Past those an index is read only for each video
// stream's first picture, up to 16 MiB of it (five hours and more of such a movie), in tens of
// milliseconds; as many entries of each stream's OpenDML index.
enum { kMostIndexEntries = 4096, kMostIndexEntriesRead = 1 << 20, kIndexEntryBytes = 16, kEntriesPerRead = 256 };

// Lists in lists: writers nest them three deep (a stream list in the header list in the RIFF
// chunk, a record list in the movie list), and a fourth is let through. The walks call themselves
// once a list, so that thousands of lists in one another overflowed a thread's stack.
enum { kMostListsDeep = 4 };

struct AviWalk {
  const StreamSource* source;
  int64_t size;
  int32_t chunksLeft;
  int32_t listsOpen;  // lists being walked, the file not counted
};

// A chunk: its tag, a list's type, and where its data starts and ends (start 0: no chunk).
struct Chunk {
  char tag[4];
  char type[4];  // LIST and RIFF only
  int64_t start, end;
};

enum StreamKind : uint8_t { kVideoStream, kSoundStream };

struct Stream {
  StreamKind kind;
  bool cinepak;
  Chunk superIndex;  // OpenDML's, where the stream list holds one
};

// What the walk of the chunk tree found where each thing has its one place.
struct AviTree {
  bool mainHeader, hasIndexFlag;
  uint32_t declaredStreams;  // the main header's count
  int streams;
  Stream stream[kMostStreams];
  bool cinepakRead;  // a stream's format named cinepak, also in a stream list then refused
  int movies;
  Chunk movie[kMostMovieLists];  // the file's movie list first
  int64_t indexAt;               // right behind the file's movie list, the one place of its old index
  Chunk index;                   // the old index (idx1)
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

bool IsRiff(const Chunk& chunk, const char* type) { return IsTag(chunk.tag, "RIFF") && IsTag(chunk.type, type); }

bool IsAnyList(const Chunk& chunk) { return IsTag(chunk.tag, "LIST") || IsTag(chunk.tag, "RIFF"); }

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
  bool list = IsAnyList(*chunk);
  if (list && (chunk->start + 4 > parentEnd || !ReadAt(avi, chunk->start, chunk->type, 4))) return false;
  if (IsOpenEnded(*chunk, size, avi.size)) chunk->end = parentEnd;
  return chunk->end <= parentEnd && (!list || SizeOf(*chunk) >= 4);
}

int64_t NextChunkAt(const Chunk& chunk) { return chunk.end + (SizeOf(chunk) & 1); }  // even offsets

enum WalkStep { kNextChunk, kWalkDone, kRefuse };

// Calls visit for the chunks inside the list, in order, until it is done (kWalkDone) or has
// seen them all (kNextChunk); kRefuse when a chunk runs past the list, visit refuses one or the
// walk has read too many. The platform reads lists flat, ignoring their sizes: a tail too short
// for a chunk head, where it reads one across the list's end, is refused but where the file ends.
template <class Visit>
WalkStep WalkChunks(AviWalk* avi, const Chunk& list, Visit visit)
{
  int64_t at = list.start + 4;
  for (Chunk chunk = {}; at + 8 <= list.end; at = NextChunkAt(chunk)) {
    if (--avi->chunksLeft < 0 || !ReadChunk(*avi, at, list.end, &chunk)) return kRefuse;
    WalkStep step = visit(chunk);
    if (step != kNextChunk) return step;
  }
  return at >= list.end || list.end == avi->size ? kNextChunk : kRefuse;
}

// WalkChunks for a list of the file, refused where it lies deeper than writers' lists.
template <class Visit>
WalkStep WalkList(AviWalk* avi, const Chunk& list, Visit visit)
{
  if (avi->listsOpen == kMostListsDeep) return kRefuse;
  ++avi->listsOpen;
  WalkStep step = WalkChunks(avi, list, visit);
  --avi->listsOpen;
  return step;
}

// Raw pixels under a codec's handler go to that codec's decoder: the platform plays them under
// no handler, "DIB " or "RGB ", refuses other handlers at once, and its MJPEG decoder waits on
// them for ever.
bool IsRawVideoUnderCodec(const char handler[4], const uint8_t compression[4])
{
  return ReadLe32(compression) == BI_RGB && !IsTag(handler, "\0\0\0\0") && !IsTag(handler, "DIB ") && !IsTag(handler, "RGB ");
}

bool ReadVideoFormat(const AviWalk& avi, const char handler[4], const Chunk& format, Stream* stream)
{
  uint8_t header[kBitmapInfoHeaderBytes];
  if (SizeOf(format) < kBitmapInfoHeaderBytes || !ReadAt(avi, format.start, header, kBitmapInfoHeaderBytes)) return false;
  const char* fourCc = reinterpret_cast<const char*>(header + 16);
  stream->cinepak = IsTag(fourCc, "cvid") || IsTag(fourCc, "CVID");  // the two its decoder takes
  return !IsRawVideoUnderCodec(handler, header + 16);
}

// A sound stream's format as far as a WAVEFORMATEXTENSIBLE: its bytes and their count.
struct SoundFormatBytes {
  uint8_t wave[40];
  size_t bytes;
};

bool ReadSoundFormat(const AviWalk& avi, const Chunk& format, SoundFormatBytes* sound)
{
  sound->bytes = (size_t)std::min<int64_t>(SizeOf(format), sizeof sound->wave);
  return ReadAt(avi, format.start, sound->wave, (int32_t)sound->bytes);
}

// A sound stream's format meets the rule for a format a graph is handed: the platform's graph
// waits for ever on some others, and its DirectSound ends the process on some. A codec's also
// says some bytes a second unless its rate varies (MPEG audio: ffmpeg writes 0 for its MP3, which
// the graph plays): the graph set up no PCM or IMA ADPCM stream saying none, and then scans the
// movie list where the index named only it.
bool IsSoundFormatPlayable(const SoundFormatBytes& sound)
{
  if (FindSoundFormatFault(sound.wave, sound.bytes, kSoundForGraph) != kSoundFormatFine) return false;
  uint16_t tag = SoundSampleTag(sound.wave, sound.bytes);
  return ReadLe32(sound.wave + 8) > 0 || tag == WAVE_FORMAT_MPEGLAYER3 || tag == WAVE_FORMAT_MPEG;  // the rule read 16 bytes
}

// ---- Chunk tags --------------------------------------------------------------------------

// A data chunk or index entry names its stream with its first two characters. Writers write
// two digits ("00dc", "01wb"); the platform computes the number from any two bytes as from
// digits, so that "/:" and " \xD0" name stream 0 to it and nothing to a reader of digits.
int PlatformStreamNumber(const char tag[4]) { return ((uint8_t)tag[0] - '0') * 10 + (uint8_t)tag[1] - '0'; }

// A tag the platform takes for a stream's data.
bool IsDataTag(const char tag[4])
{
  return PlatformStreamNumber(tag) >= 0 && PlatformStreamNumber(tag) < kMostStreams;
}

// The stream whose data the tag names for every reader: two digits, a stream of the file, and
// not an OpenDML standard index ("00ix"); -1 for any other.
int StreamOf(const AviTree& tree, const char tag[4])
{
  if ((uint8_t)(tag[0] - '0') > 9 || (uint8_t)(tag[1] - '0') > 9 || memcmp(tag + 2, "ix", 2) == 0) return -1;
  return PlatformStreamNumber(tag) < tree.streams ? PlatformStreamNumber(tag) : -1;
}

bool IsVideo(const AviTree& tree, int stream) { return tree.stream[stream].kind == kVideoStream; }

// ---- One place for each part -------------------------------------------------------------

// The platform finds headers, indexes and data also where writers never put them (an index
// chunk in a stream list it takes for a super index; without an index it scans the whole file
// flat), and modelling its readings found one more each time: a part out of its place is refused.
bool IsPlacedPart(const Chunk& chunk)
{
  static const char* const kPlacedParts[] = {"avih", "strh", "strf", "indx", "idx1", "hdrl", "strl", "movi", "AVI ", "AVIX"};
  const char* name = IsAnyList(chunk) ? chunk.type : chunk.tag;
  bool standardIndex = name[0] == 'i' && name[1] == 'x';
  return standardIndex || IsDataTag(name) ||
         std::any_of(std::begin(kPlacedParts), std::end(kPlacedParts), [&](const char* part) { return IsTag(name, part); });
}

WalkStep WalkOtherChunk(AviWalk* avi, const Chunk& chunk);

// A list none of those parts go in (INFO, odml, padding), where they stand nowhere.
WalkStep WalkOtherList(AviWalk* avi, const Chunk& list)
{
  return WalkList(avi, list, [&](const Chunk& chunk) { return WalkOtherChunk(avi, chunk); });
}

WalkStep WalkOtherChunk(AviWalk* avi, const Chunk& chunk)
{
  if (IsPlacedPart(chunk)) return kRefuse;
  return IsAnyList(chunk) ? WalkOtherList(avi, chunk) : kNextChunk;
}

// Keeps the one chunk of a kind a list may hold; refuses a second.
WalkStep KeepOnly(const Chunk& chunk, Chunk* kept)
{
  if (Found(*kept)) return kRefuse;
  *kept = chunk;
  return kNextChunk;
}

// A stream list holds one header, one format the platform plays of a video or sound stream (of
// other types it sets none up) and at most one super index.
bool ReadStreamList(AviWalk* avi, const Chunk& list, Stream* stream)
{
  Chunk header = {}, format = {};
  WalkStep step = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "strh")) return KeepOnly(chunk, &header);
    if (IsTag(chunk.tag, "strf")) return KeepOnly(chunk, &format);
    if (IsTag(chunk.tag, "indx")) return KeepOnly(chunk, &stream->superIndex);
    return WalkOtherChunk(avi, chunk);
  });
  char kind[8];  // the stream's type and handler
  if (step == kRefuse || SizeOf(header) < kAviStreamHeaderBytes || !Found(format) || !ReadAt(*avi, header.start, kind, 8))
    return false;
  stream->kind = IsTag(kind, "vids") ? kVideoStream : kSoundStream;
  if (IsTag(kind, "vids")) return ReadVideoFormat(*avi, kind + 4, format, stream);
  SoundFormatBytes sound = {};
  if (!IsTag(kind, "auds") || !ReadSoundFormat(*avi, format, &sound)) return false;
  return IsSoundFormatPlayable(sound);
}

bool ReadMainHeader(const AviWalk& avi, const Chunk& header, AviTree* tree)
{
  uint8_t fields[16];  // flags, frames, initial frames, streams
  if (tree->mainHeader || SizeOf(header) < kAviMainHeaderBytes || !ReadAt(avi, header.start + 12, fields, 16)) return false;
  tree->hasIndexFlag = (ReadLe32(fields) & kHasIndexFlag) != 0;
  tree->declaredStreams = ReadLe32(fields + 12);
  return tree->mainHeader = true;
}

// The header list holds one main header and a stream list for each of the streams it counts.
bool ReadHeaderList(AviWalk* avi, const Chunk& list, AviTree* tree)
{
  WalkStep step = WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "avih")) return ReadMainHeader(*avi, chunk, tree) ? kNextChunk : kRefuse;
    if (!IsList(chunk, "strl")) return WalkOtherChunk(avi, chunk);
    if (tree->streams == kMostStreams) return kRefuse;
    Stream* stream = &tree->stream[tree->streams];
    bool read = ReadStreamList(avi, chunk, stream);
    tree->cinepakRead |= stream->cinepak;
    return read && ++tree->streams <= (int)tree->declaredStreams ? kNextChunk : kRefuse;
  });
  return step != kRefuse && tree->streams > 0;
}

// The old index stands right behind the file's movie list, inside the RIFF chunk or behind it.
WalkStep KeepIndex(const Chunk& index, AviTree* tree)
{
  return index.start - 8 == tree->indexAt ? KeepOnly(index, &tree->index) : kRefuse;
}

// A RIFF chunk holds one movie list; the file's own, first, its header list before it.
bool ReadRiff(AviWalk* avi, const Chunk& riff, AviTree* tree)
{
  bool own = riff.start == 8, movie = false;
  WalkStep step = WalkList(avi, riff, [&](const Chunk& chunk) {
    bool first = chunk.start == riff.start + 12;
    if (IsList(chunk, "hdrl") && own && first) return ReadHeaderList(avi, chunk, tree) ? kNextChunk : kRefuse;
    if (IsTag(chunk.tag, "idx1")) return KeepIndex(chunk, tree);
    if (!IsList(chunk, "movi")) return WalkOtherChunk(avi, chunk);
    if (movie || tree->movies == kMostMovieLists) return kRefuse;
    movie = true;
    tree->movie[tree->movies++] = chunk;
    if (own) tree->indexAt = NextChunkAt(chunk);
    return kNextChunk;
  });
  return step != kRefuse && movie;
}

// A recorder killed mid-way can leave the RIFF chunk and the movie list at the sizes it wrote
// first, the movie list empty and last in the RIFF chunk, and every data chunk behind them. The
// platform then finds no index where one would stand and scans to the file's end (an index at
// the end, which a recorder writing to a pipe leaves, it ignores). Read by its sizes such a file
// has no movie, so its one reading is that one: the movie list read to the file's end, where the
// chunk right behind the RIFF chunk is data of one of the file's streams.
bool IsMovieLeftOpen(const AviWalk& avi, const AviTree& tree, const Chunk& riff)
{
  const Chunk& movie = tree.movie[0];
  char behind[4];
  if (SizeOf(movie) != 4 || movie.end != riff.end || !ReadAt(avi, riff.end, behind, 4)) return false;
  return StreamOf(tree, behind) >= 0;
}

// The file's own RIFF chunk: where its movie list was left open, the rest of the file is movie.
WalkStep ReadOwnRiff(AviWalk* avi, const Chunk& riff, AviTree* tree)
{
  if (!IsRiff(riff, "AVI ") || !ReadRiff(avi, riff, tree)) return kRefuse;
  if (!IsMovieLeftOpen(*avi, *tree, riff)) return kNextChunk;
  tree->movie[0].end = tree->indexAt = avi->size;
  return kWalkDone;
}

// The file: its RIFF AVI chunk, then its OpenDML extensions (RIFF AVIX), and nothing the
// platform's flat scan could take for a part.
bool ReadTree(AviWalk* avi, AviTree* tree)
{
  Chunk file = {{}, {}, -4, avi->size};  // walked as a list
  WalkStep step = WalkChunks(avi, file, [&](const Chunk& chunk) {
    if (chunk.start == 8) return ReadOwnRiff(avi, chunk, tree);
    if (IsRiff(chunk, "AVIX")) return ReadRiff(avi, chunk, tree) ? kNextChunk : kRefuse;
    return IsTag(chunk.tag, "idx1") ? KeepIndex(chunk, tree) : WalkOtherChunk(avi, chunk);
  });
  bool indexFlagTrue = tree->hasIndexFlag || !Found(tree->index);  // else the platform ignores the index
  return step != kRefuse && tree->mainHeader && tree->movies > 0 && indexFlagTrue;
}

// ---- Each video stream's first picture -----------------------------------------------------

// RenderFile returns only once each video stream has given its decoder a picture, and the
// platform's parser waits for ever on a stream whose data never does: its first chunk holding
// data cut short, or every chunk or index entry of it empty (as a dropped frame is written).
// Each reading of the file must give each video stream a picture.
struct Pictures {
  bool pictured[kMostStreams];
  int lacking;  // video streams without a picture
  bool data;    // a data chunk or entry of any stream
};

Pictures NoPicturesYet(const AviTree& tree)
{
  Pictures pictures = {};
  for (int n = 0; n < tree.streams; ++n) pictures.lacking += IsVideo(tree, n);
  return pictures;
}

void NoteData(const AviTree& tree, int stream, int64_t bytes, Pictures* pictures)
{
  pictures->data = true;
  if (!IsVideo(tree, stream) || bytes == 0 || pictures->pictured[stream]) return;
  pictures->pictured[stream] = true;
  --pictures->lacking;
}

bool HasEveryPicture(const Pictures& pictures) { return pictures.data && pictures.lacking == 0; }

// Scans a movie list and any list in it (the platform counts their chunks as the movie's,
// whatever their type) until each video stream has its picture. A chunk running past its list
// before that, as a cut or a wrong size leaves it, is refused, and so are a RIFF chunk (which
// the platform enters too) and a chunk it takes for data of a stream the file does not have.
WalkStep ScanMovieList(AviWalk* avi, const AviTree& tree, const Chunk& list, Pictures* pictures)
{
  return WalkList(avi, list, [&](const Chunk& chunk) {
    if (IsTag(chunk.tag, "LIST")) return ScanMovieList(avi, tree, chunk, pictures);
    if (IsTag(chunk.tag, "RIFF")) return kRefuse;
    if (!IsDataTag(chunk.tag)) return kNextChunk;
    int stream = StreamOf(tree, chunk.tag);
    if (stream < 0) return kRefuse;
    NoteData(tree, stream, SizeOf(chunk), pictures);
    return HasEveryPicture(*pictures) ? kWalkDone : kNextChunk;
  });
}

// Without an index the platform scans the movie lists in order.
bool IsScanTrue(AviWalk* avi, const AviTree& tree)
{
  Pictures pictures = NoPicturesYet(tree);
  WalkStep step = kNextChunk;
  avi->chunksLeft = kMostChunksScanned;
  avi->listsOpen = 1;  // the RIFF chunk around each movie list
  for (int m = 0; m < tree.movies && step == kNextChunk; ++m) step = ScanMovieList(avi, tree, tree.movie[m], &pictures);
  return step == kWalkDone;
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

const Chunk* MovieListHolding(const AviTree& tree, int64_t at)
{
  for (const Chunk* movie = tree.movie; movie < tree.movie + tree.movies; ++movie)
    if (at >= movie->start + 4 && at < movie->end) return movie;
  return nullptr;
}

// The chunk whose head is at `at` lies whole in a movie list, is named `tag` (a list by its
// type) and holds at least `bytes`.
bool NamesChunk(const AviWalk& avi, const AviTree& tree, const char tag[4], int64_t at, int64_t bytes)
{
  const Chunk* movie = MovieListHolding(tree, at);
  Chunk chunk;
  if (!movie || !ReadChunk(avi, at, movie->end, &chunk)) return false;
  return memcmp(IsAnyList(chunk) ? chunk.type : chunk.tag, tag, 4) == 0 && bytes <= SizeOf(chunk);
}

// A video stream's entries among the first kMostIndexEntries of its index, and its entry
// holding the first picture wherever it stands, name their chunks. The platform plays sound
// whatever its entries say (the first past the file's end, a few bytes off).
bool IsEntryTrue(const AviWalk& avi, const AviTree& tree, int stream, const char tag[4], int64_t at, int64_t bytes,
                 int64_t position, Pictures* pictures)
{
  bool first = !pictures->pictured[stream] && bytes > 0;
  bool checked = IsVideo(tree, stream) && (position < kMostIndexEntries || first);
  if (checked && !NamesChunk(avi, tree, tag, at, bytes)) return false;
  NoteData(tree, stream, bytes, pictures);
  return true;
}

// Index offsets count from the movie list's type field or from the file's start. The platform
// decides by the first entry alone, whichever stream it is of: an offset short of the movie
// list's head counts from the list, any other from the file's start. That entry must name its
// chunk, so that every reader counts from the same place.
int64_t IndexBase(const Chunk& movie, const uint8_t* first)
{
  return ReadLe32(first + 8) < movie.start - 8 ? movie.start : 0;
}

// The old index names streams of the file (or a record list, "rec "), as far as it is read.
bool IsOldIndexTrue(const AviWalk& avi, const AviTree& tree)
{
  int64_t entries = SizeOf(tree.index) / kIndexEntryBytes, base = 0;
  if (!Found(tree.index)) return true;
  if (SizeOf(tree.index) % kIndexEntryBytes != 0) return false;
  Pictures pictures = NoPicturesYet(tree);
  auto readEntry = [&](const uint8_t* entry, int64_t position) {
    const char* tag = (const char*)entry;
    if (position == 0) base = IndexBase(tree.movie[0], entry);
    int64_t at = base + ReadLe32(entry + 8), bytes = ReadLe32(entry + 12);
    if (position == 0 && !NamesChunk(avi, tree, tag, at, bytes)) return kRefuse;
    if (IsTag(tag, "rec ")) return kNextChunk;
    int stream = StreamOf(tree, tag);
    if (stream < 0 || !IsEntryTrue(avi, tree, stream, tag, at, bytes, position, &pictures)) return kRefuse;
    return position + 1 >= kMostIndexEntries && pictures.lacking == 0 ? kWalkDone : kNextChunk;
  };
  int64_t read = std::min<int64_t>(entries, kMostIndexEntriesRead);
  return ForEachEntry(avi, tree.index.start, read, kIndexEntryBytes, readEntry) != kRefuse && HasEveryPicture(pictures);
}

// An OpenDML super index ("indx") and standard index ("ix00") open alike: longs an entry (16
// bits), a sub-type and a type (8 bits each), the entries in use and the stream's chunk tag;
// then three reserved longs, or a standard index's 64-bit base offset and one reserved long.
// A super index entry gives a standard index chunk's 64-bit offset, its size and its duration;
// a standard index entry the offset of a chunk's data from the base and its size, whose top
// bit marks a frame that is no key frame.
enum { kOpenDmlHeadBytes = 24, kSuperIndexEntryBytes = 16, kStandardIndexEntryBytes = 8 };
enum { kIndexOfIndexes = 0, kIndexOfChunks = 1 };

// Writers write a standard index per RIFF chunk or so: a thousand cover a terabyte and more.
enum { kMostSuperIndexEntries = 1024 };

struct OpenDmlHead {
  int64_t entries;
  char chunkTag[4];
  uint64_t base;  // a standard index's
};

// The head as writers write it: the entry size and index type of its kind, no sub-type, and
// as many entries in use as its chunk holds or fewer.
bool ReadOpenDmlHead(const AviWalk& avi, const Chunk& chunk, int32_t entryBytes, uint8_t type, OpenDmlHead* head)
{
  uint8_t b[kOpenDmlHeadBytes];
  if (SizeOf(chunk) < kOpenDmlHeadBytes || !ReadAt(avi, chunk.start, b, kOpenDmlHeadBytes)) return false;
  head->entries = ReadLe32(b + 4);
  memcpy(head->chunkTag, b + 8, 4);
  head->base = ReadLe64(b + 12);
  bool kind = (b[0] | b[1] << 8) * 4 == entryBytes && b[2] == 0 && b[3] == type;
  return kind && head->entries <= (SizeOf(chunk) - kOpenDmlHeadBytes) / entryBytes;
}

// What reading a stream's OpenDML index has come to.
struct OpenDmlRead {
  int stream;
  OpenDmlHead super;  // its head
  int64_t position;   // of the stream's next entry
  Pictures* pictures;
};

bool IsOpenDmlReadDone(const AviTree& tree, const OpenDmlRead& read)
{
  return !IsVideo(tree, read.stream) || (read.position >= kMostIndexEntries && read.pictures->pictured[read.stream]);
}

// Where the chunk whose data a standard index entry names by its offset from the index's base
// has its head; the file's end, where no chunk stands, for a place outside the file.
int64_t NamedChunkHead(const AviWalk& avi, uint64_t base, uint32_t offset)
{
  uint64_t size = (uint64_t)avi.size;
  if (base >= size || base + offset < 8 || base + offset - 8 >= size) return avi.size;
  return (int64_t)(base + offset - 8);
}

// Reads the standard index a super index entry names, as far as the stream's entries are
// checked: a whole standard index chunk of the stream ("ix00" for stream 0) in a movie list,
// named by its head and its size with the head, with the super index's chunk tag.
WalkStep ReadStandardIndex(const AviWalk& avi, const AviTree& tree, const uint8_t* superEntry, OpenDmlRead* read)
{
  Chunk chunk;
  OpenDmlHead head;
  uint64_t at = ReadLe64(superEntry);
  const Chunk* movie = at < (uint64_t)avi.size ? MovieListHolding(tree, (int64_t)at) : nullptr;
  if (!movie || !ReadChunk(avi, (int64_t)at, movie->end, &chunk) || ReadLe32(superEntry + 8) != SizeOf(chunk) + 8) return kRefuse;
  bool named = memcmp(chunk.tag, "ix", 2) == 0 && memcmp(chunk.tag + 2, read->super.chunkTag, 2) == 0;
  if (!named || !ReadOpenDmlHead(avi, chunk, kStandardIndexEntryBytes, kIndexOfChunks, &head)) return kRefuse;
  if (!IsTag(head.chunkTag, read->super.chunkTag)) return kRefuse;
  if (IsOpenDmlReadDone(tree, *read)) return kNextChunk;
  auto readEntry = [&](const uint8_t* entry, int64_t) {
    int64_t chunkHead = NamedChunkHead(avi, head.base, ReadLe32(entry));
    int64_t bytes = ReadLe32(entry + 4) & 0x7FFFFFFF, position = read->position++;
    bool fine = position < kMostIndexEntriesRead &&
                IsEntryTrue(avi, tree, read->stream, head.chunkTag, chunkHead, bytes, position, read->pictures);
    if (!fine) return kRefuse;
    return IsOpenDmlReadDone(tree, *read) ? kWalkDone : kNextChunk;
  };
  WalkStep step = ForEachEntry(avi, chunk.start + kOpenDmlHeadBytes, head.entries, kStandardIndexEntryBytes, readEntry);
  return step == kRefuse ? kRefuse : kNextChunk;
}

// A stream's super index names, with its stream's chunk tag, one or more standard indexes, each
// of which is read in turn; a video stream's give it its picture.
bool IsOpenDmlIndexTrue(const AviWalk& avi, const AviTree& tree, int stream, Pictures* pictures)
{
  const Chunk& superIndex = tree.stream[stream].superIndex;
  OpenDmlRead read = {stream, {}, 0, pictures};
  if (!ReadOpenDmlHead(avi, superIndex, kSuperIndexEntryBytes, kIndexOfIndexes, &read.super) || read.super.entries < 1 ||
      read.super.entries > kMostSuperIndexEntries || StreamOf(tree, read.super.chunkTag) != stream)
    return false;
  WalkStep step = ForEachEntry(avi, superIndex.start + kOpenDmlHeadBytes, read.super.entries, kSuperIndexEntryBytes,
                               [&](const uint8_t* entry, int64_t) { return ReadStandardIndex(avi, tree, entry, &read); });
  return step != kRefuse && (!IsVideo(tree, stream) || pictures->pictured[stream]);
}

bool AreOpenDmlIndexesTrue(const AviWalk& avi, const AviTree& tree)
{
  Pictures pictures = NoPicturesYet(tree);
  for (int n = 0; n < tree.streams; ++n)
    if (Found(tree.stream[n].superIndex) && !IsOpenDmlIndexTrue(avi, tree, n, &pictures)) return false;
  return true;
}

// ---- The whole file ----------------------------------------------------------------------

// A file with one reading: each part in its one place, and each reading the platform may take
// of the movie (its OpenDML indexes, its old index, a scan of its movie lists) giving each video
// stream its first picture; and video the platform decodes. Under Wine the platform's GStreamer
// side has no cinepak decoder, and beside a stream it does not decode (by its data too: A-law of
// 1 channel at 6,000 Hz, a sound stream holding nothing, pictures it cannot read) its fallback
// splitter takes the file and ends the process at Run (SIGSEGV in 18 of 20 runs of writers'
// files, RenderFile never returning in the other 2): any cinepak read refuses the file for that
// reason, also where the walk refuses it for another.
GraphContentDecision DecideAvi(AviWalk* avi, GraphPlatform platform)
{
  AviTree tree = {};
  bool read = ReadTree(avi, &tree);
  if (platform == kWineGraphs && tree.cinepakRead) return kGraphContentNoDecoder;
  if (!read) return kGraphContentRefused;
  bool oneReading = AreOpenDmlIndexesTrue(*avi, tree) && IsOldIndexTrue(*avi, tree) && IsScanTrue(avi, tree);
  return oneReading ? kGraphContentHanded : kGraphContentRefused;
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

GraphPlatform ThisGraphPlatform() { return g_dshow.platform; }

// Ogg is the engine's own too (its Theora and Vorbis decoders): one they refused is damaged.
GraphContentDecision DecideGraphContent(const StreamSource* source, GraphPlatform platform)
{
  if (source->ops.seek(source->stream, 0, SEEK_END) != 0) return kGraphContentRefused;
  AviWalk avi = {source, source->ops.tell(source->stream), kMostChunksWalked, 0};
  uint8_t head[16] = {};
  int32_t got = avi.size < 16 ? (int32_t)avi.size : 16;
  if (got < 0 || !ReadAt(avi, 0, head, got)) return kGraphContentRefused;
  if (!IsGraphContentHead(head, (size_t)got) || StartsWith(head, (size_t)got, "OggS", 4)) return kGraphContentRefused;
  return IsRiffAviHead(head, (size_t)got) ? DecideAvi(&avi, platform) : kGraphContentHanded;
}
