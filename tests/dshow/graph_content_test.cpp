// What a graph may be handed: an AVI with one reading, each part in its one place as writers
// write it and each reading giving each video stream its first picture; one that could be read
// two ways is refused at once. The cases are real movies (8x8 grey pictures beside PCM), so the
// platform's own graph can be run on each: QOVRA_GRAPH_CASES=FOLDER keeps them there.
#include "dshow/dshow.h"
#include "core/core.h"
#include "tests/support/sound_files.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

void PutLe32(Bytes* b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b->push_back((uint8_t)(v >> 8 * i));
}

Bytes Tag(const char* tag) { return Bytes(tag, tag + 4); }

// A chunk with its size and the pad byte an odd size takes.
Bytes ChunkOf(const char* tag, const Bytes& data)
{
  Bytes b = Tag(tag);
  PutLe32(&b, (uint32_t)data.size());
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}

Bytes ListOf(const char* tag, const char* type, const std::vector<Bytes>& children)
{
  Bytes data = Tag(type);
  for (const Bytes& c : children) data.insert(data.end(), c.begin(), c.end());
  return ChunkOf(tag, data);
}

Bytes Cat(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Le32s(std::initializer_list<uint32_t> values)
{
  Bytes b;
  for (uint32_t v : values) PutLe32(&b, v);
  return b;
}

// The headers and data describe a real movie, so that the platform's own graph can be run on
// each case: two 8x8 pictures at 10 a second beside 16-bit mono PCM at 22,050 Hz.
constexpr uint32_t kPictureSide = 8, kFrames = 2;

Bytes MainHeader(size_t bytes, uint32_t streams, bool hasIndex)
{
  // time per frame, data rate, padding, flags (has an index), frames, initial frames, streams,
  // buffer size, width, height, four reserved
  Bytes b = Le32s({100000, 0, 0, hasIndex ? 0x10u : 0u, kFrames, 0, streams, 0, kPictureSide, kPictureSide, 0, 0, 0, 0});
  b.resize(bytes, 0);
  return b;
}

Bytes StreamHeader(const char* kind, const char* handler, size_t bytes)
{
  bool sound = strcmp(kind, "auds") == 0;
  uint32_t scale = sound ? 2 : 1, rate = sound ? 44100 : 10;  // sound counts 2-byte samples
  // flags, priority and language, initial frames, scale, rate, start, length, buffer size,
  // quality (any), sample size, the frame rectangle
  Bytes b = Cat(Cat(Tag(kind), Tag(handler)),
                Le32s({0, 0, 0, scale, rate, 0, sound ? 0u : kFrames, 0, 0xFFFFFFFF, sound ? 2u : 0u, 0,
                       kPictureSide | kPictureSide << 16}));
  b.resize(bytes, 0);
  return b;
}

Bytes VideoFormat(size_t bytes, const char* compression)
{
  // header size, width, height, planes and bits, compression, image size, resolution, colours
  Bytes b = Le32s({40, kPictureSide, kPictureSide, 1 | 24 << 16, 0, kPictureSide * kPictureSide * 3, 0, 0, 0, 0});
  memcpy(&b[16], compression, 4);
  b.resize(bytes, 0);
  return b;
}

Bytes SoundFormat(size_t bytes, uint32_t rate, uint16_t channels, std::optional<uint32_t> dataRate = std::nullopt)
{
  uint32_t frame = 2u * channels;  // PCM, channels, rate, data rate, frame size, 16 bits
  Bytes b = Le32s({1u | channels << 16, rate, dataRate.value_or(rate * frame), frame | 16 << 16, 0});
  b.resize(bytes, 0);
  return b;
}

// A baseline JPEG of one grey 8x8 block, `bytes` long (97 or more): a quantisation table of
// ones, the frame and scan headers of one component, and a scan of one DC difference of
// category 0 (code 00) and the end of the block (1010), padded with ones. As MJPEG frames do,
// it leaves the Huffman tables out: decoders take the standard ones. Fill bytes before the end
// marker make up the length.
Bytes GreyPicture(size_t bytes)
{
  Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  b.resize(b.size() + 64, 1);
  b = Cat(b, {0xFF, 0xC0, 0, 11, 8, 0, kPictureSide, 0, kPictureSide, 1, 1, 0x11, 0});
  b = Cat(b, {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x2B});
  EXPECT_GE(bytes, b.size() + 2);
  b.resize(bytes - 2, 0xFF);
  return Cat(b, {0xFF, 0xD9});
}

// Empty chunks, as padding of the same count is laid out.
Bytes EmptyChunks(size_t count)
{
  Bytes b;
  b.reserve(count * 8);
  for (size_t i = 0; i < count; ++i) {
    Bytes junk = ChunkOf("JUNK", {});
    b.insert(b.end(), junk.begin(), junk.end());
  }
  return b;
}

// The head of the nth chunk with this tag.
size_t HeadOf(const Bytes& b, const char* tag, size_t nth)
{
  Bytes bytes = Tag(tag);  // compared as bytes: a tag may hold characters past 0x7F
  auto at = std::search(b.begin(), b.end(), bytes.begin(), bytes.end());
  for (size_t i = 0; i < nth && at != b.end(); ++i) at = std::search(at + 1, b.end(), bytes.begin(), bytes.end());
  EXPECT_NE(at, b.end()) << tag << " " << nth;
  return (size_t)(at - b.begin());
}

// The parts of a small AVI, each of which a case may change.
struct AviParts {
  size_t mainHeader = 56;
  bool withMainHeader = true;
  bool hasIndexFlag = true;  // the main header's
  size_t videoHeader = 56, videoFormat = 40, audioFormat = 18;
  bool withVideoFormat = true, withAudioFormat = true;
  const char* videoHandler = "MJPG";
  const char* videoCompression = "MJPG";
  const char* secondVideoHandler = nullptr;      // a second stream header behind the video's format
  const char* secondVideoCompression = nullptr;  // a second format behind the video's first
  uint32_t soundRate = 22050;
  uint16_t soundChannels = 1;
  Bytes soundFormat;             // the sound's format as it is, where not empty
  uint32_t secondSoundRate = 0;  // a second sound format, of this rate, behind the first
  std::optional<uint32_t> soundDataRate;  // bytes a second, where not the rate's
  int declaredStreams = -1;        // the main header's count, where not the stream lists'
  // Chunks added at the end of the header list, of the video's stream list, of the RIFF's lists
  // before the movie list, and behind the RIFF.
  Bytes inHeaderList, inVideoStreamList, inRiff, pastRiff;
  bool subtitles = false;      // a text stream with a header and no format
  bool secondVideo = false;    // a second video stream, named after the sound
  Bytes secondVideoFormat;     // its format, where not the first's, then under no handler
  bool secondVideoData = true;
  size_t junk = 0;             // an odd-sized chunk in the header list
  size_t headerPadding = 0;    // empty chunks in the header list
  enum { kData, kDataInRecordList, kPaddingOnly, kNothing, kNoList } movie = kData;
  const char* recordType = "rec ";
  const char* videoTag = "00dc";
  const char* pastMovie = nullptr;  // the data chunks of this tag lie behind the movie list, inside the RIFF
  size_t leadingSound = 0;     // small sound chunks before the movie data
  size_t emptyFirstVideos = 0;   // empty video chunks before the pictures, as dropped frames are written
  bool emptyVideo = false;       // every video chunk empty
  enum { kNoIndex, kFromMovieType, kFromFileStart, kEmptyIndex } index = kFromMovieType;
  const char* indexTag = nullptr;  // the tag of every entry, where not the chunk's
  int32_t indexShift = 0;      // added to every entry's offset
  bool videoIndexed = true;
  enum { kChunkSizes, kFirstVideoSize0, kOtherVideoSizes0, kEveryVideoSize0 } videoEntrySizes = kChunkSizes;
  int videoEntryPastEnd = -1;  // the video entry, by its place among them, that points past the file's end
  // OpenDML: a super index in the stream lists named, a standard index chunk of each stream in
  // the movie list; the second frame's chunks and their indexes may lie in an extension (RIFF
  // AVIX). The damage to the video's entries goes to its OpenDML index where it has one, the
  // old index then true.
  enum { kNoOpenDml, kOpenDml, kOpenDmlVideoOnly, kOpenDmlSoundOnly, kOpenDmlExtended } openDml = kNoOpenDml;
  uint32_t superIndexEntries = 0;  // each naming the stream's one standard index; 0: one for each
  bool paddingBeforeIndex = false;
  bool indexPastRiff = false;  // the RIFF's size ends with the movie list
  size_t trailingPadding = 0;  // empty chunks behind the index
};

struct DataChunk {
  const char* tag;
  size_t bytes;
  bool inExtension = false;
};

bool IsVideoTag(const char* tag) { return tag[2] == 'd'; }

constexpr size_t kRawFrameBytes = kPictureSide * kPictureSide * 3;

bool HasRawFrames(const AviParts& p) { return memcmp(p.videoCompression, "\0\0\0\0", 4) == 0; }

// The movie data the index names, whether or not the movie list holds it.
std::vector<DataChunk> DataChunks(const AviParts& p)
{
  std::vector<DataChunk> chunks(p.leadingSound, {"01wb", 2});
  chunks.insert(chunks.end(), p.emptyFirstVideos, {p.videoTag, 0});
  for (size_t frame = 0; frame < kFrames; ++frame) {
    size_t picture = p.emptyVideo ? 0 : HasRawFrames(p) ? kRawFrameBytes : 100 + frame;  // one odd size, for its pad byte
    bool extension = frame > 0 && p.openDml == AviParts::kOpenDmlExtended;
    chunks.push_back({p.videoTag, picture, extension});
    chunks.push_back({"01wb", 50, extension});
    if (p.secondVideo && p.secondVideoData) chunks.push_back({"02dc", picture, extension});
  }
  return chunks;
}

// Grey pixels where the video's first format says raw, else a grey JPEG picture.
Bytes DataOf(const AviParts& p, const DataChunk& d)
{
  if (!IsVideoTag(d.tag) || !d.bytes) return Bytes(d.bytes, 0);
  return HasRawFrames(p) ? Bytes(d.bytes, 0x80) : GreyPicture(d.bytes);
}

// Where a data chunk lies: in the movie list, behind it, or in an OpenDML extension's movie list.
enum Place { kInMovie, kPastMovie, kInExtension };

Place PlaceOf(const AviParts& p, const DataChunk& d)
{
  if (p.pastMovie && strcmp(d.tag, p.pastMovie) == 0) return kPastMovie;
  return d.inExtension ? kInExtension : kInMovie;
}

// An index entry: the chunk's tag, the file offset of its head and the size the entry gives.
struct IndexEntry {
  const char* tag;
  size_t head;
  uint32_t bytes;
};

// The data chunks of one place laid out from the file offset `at`, with the entries naming them.
Bytes ChunksAt(const AviParts& p, Place place, size_t at, std::vector<IndexEntry>* entries)
{
  Bytes b;
  for (const auto& d : DataChunks(p)) {
    if (PlaceOf(p, d) != place) continue;
    entries->push_back({d.tag, at + b.size(), (uint32_t)d.bytes});
    Bytes chunk = ChunkOf(d.tag, DataOf(p, d));
    b.insert(b.end(), chunk.begin(), chunk.end());
  }
  return b;
}

// The size an index entry gives the video chunk that is the stream's `nth`.
uint32_t VideoEntrySize(const AviParts& p, size_t nth, uint32_t bytes)
{
  switch (p.videoEntrySizes) {
    case AviParts::kFirstVideoSize0: return nth == 0 ? 0 : bytes;
    case AviParts::kOtherVideoSizes0: return nth > 0 ? 0 : bytes;
    case AviParts::kEveryVideoSize0: return 0;
    default: return bytes;
  }
}

bool HasSuperIndex(const AviParts& p, bool video)
{
  switch (p.openDml) {
    case AviParts::kNoOpenDml: return false;
    case AviParts::kOpenDmlVideoOnly: return video;
    case AviParts::kOpenDmlSoundOnly: return !video;
    default: return true;
  }
}

// The entries as the damaged index gives them.
std::vector<IndexEntry> Damaged(const AviParts& p, std::vector<IndexEntry> entries)
{
  size_t nth = 0;
  for (auto& e : entries) {
    e.head += p.indexShift;
    if (strcmp(e.tag, p.videoTag) != 0) continue;
    if ((int)nth == p.videoEntryPastEnd) e.head += 1 << 24;
    e.bytes = VideoEntrySize(p, nth++, e.bytes);
  }
  return entries;
}

// The entries of the index the platform reads the video through, damaged as the case says;
// those of the other index are true.
std::vector<IndexEntry> EntriesOf(const AviParts& p, const std::vector<IndexEntry>& entries, bool openDml)
{
  return HasSuperIndex(p, true) == openDml ? Damaged(p, entries) : entries;
}

// The old index (idx1): entries of the movie list's chunks, their offsets counted from the
// movie list's type or from the file's start.
Bytes Index(const AviParts& p, const std::vector<IndexEntry>& entries, size_t movieType)
{
  Bytes index;
  for (const auto& e : entries) {
    if (!p.videoIndexed && strcmp(e.tag, p.videoTag) == 0) continue;
    const char* tag = p.indexTag ? p.indexTag : e.tag;
    index.insert(index.end(), tag, tag + 4);
    PutLe32(&index, 0x10);
    PutLe32(&index, (uint32_t)(p.index == AviParts::kFromFileStart ? e.head : e.head - movieType));
    PutLe32(&index, e.bytes);
  }
  return ChunkOf("idx1", p.index == AviParts::kEmptyIndex ? Bytes() : index);
}

// "ix00" for the chunks of stream "00".
std::string StandardIndexTag(const char* stream) { return std::string("ix") + stream[0] + stream[1]; }

// An OpenDML standard index of one stream's entries: the offset of each chunk's data (from base
// 0) and its size.
Bytes StandardIndex(const char* stream, const std::vector<IndexEntry>& entries)
{
  Bytes own;
  for (const auto& e : entries)
    if (strcmp(e.tag, stream) == 0) {
      PutLe32(&own, (uint32_t)e.head + 8);
      PutLe32(&own, e.bytes);
    }
  // two longs an entry, an index of chunks; the entries; the stream; a 64-bit base; reserved
  Bytes b = Cat(Cat(Le32s({2 | 1 << 24, (uint32_t)own.size() / 8}), Tag(stream)), Le32s({0, 0, 0}));
  return ChunkOf(StandardIndexTag(stream).c_str(), Cat(b, own));
}

// The standard index chunks of a place's streams that have a super index.
Bytes StandardIndexes(const AviParts& p, const std::vector<IndexEntry>& entries)
{
  Bytes b;
  for (const char* stream : {p.videoTag, "01wb"})
    if (HasSuperIndex(p, stream == p.videoTag) && std::count_if(entries.begin(), entries.end(), [&](const IndexEntry& e) {
          return strcmp(e.tag, stream) == 0;
        }))
      b = Cat(b, StandardIndex(stream, entries));
  return b;
}

// An OpenDML super index of standard index chunks, whose offsets and sizes are set once the
// file is laid out (PointSuperIndexes).
Bytes SuperIndex(const AviParts& p, const char* stream)
{
  uint32_t entries = p.superIndexEntries ? p.superIndexEntries : p.openDml == AviParts::kOpenDmlExtended ? 2 : 1;
  // four longs an entry, an index of indexes; the entries; the stream; reserved; each entry's
  // 64-bit offset, size and duration
  Bytes b = Cat(Cat(Le32s({4, entries}), Tag(stream)), Le32s({0, 0, 0}));
  for (uint32_t i = 0; i < entries; ++i) b = Cat(b, Le32s({0, 0, 0, kFrames}));
  return ChunkOf("indx", b);
}

Bytes VideoStreamList(const AviParts& p)
{
  std::vector<Bytes> chunks = {ChunkOf("strh", StreamHeader("vids", p.videoHandler, p.videoHeader))};
  if (p.withVideoFormat) chunks.push_back(ChunkOf("strf", VideoFormat(p.videoFormat, p.videoCompression)));
  if (p.secondVideoHandler) chunks.push_back(ChunkOf("strh", StreamHeader("vids", p.secondVideoHandler, 56)));
  if (p.secondVideoCompression) chunks.push_back(ChunkOf("strf", VideoFormat(40, p.secondVideoCompression)));
  if (HasSuperIndex(p, true)) chunks.push_back(SuperIndex(p, p.videoTag));
  chunks.push_back(p.inVideoStreamList);
  return ListOf("LIST", "strl", chunks);
}

Bytes SoundStreamList(const AviParts& p)
{
  std::vector<Bytes> chunks = {ChunkOf("strh", StreamHeader("auds", "\0\0\0\0", 56))};
  Bytes format = p.soundFormat.empty() ? SoundFormat(p.audioFormat, p.soundRate, p.soundChannels, p.soundDataRate) : p.soundFormat;
  if (p.withAudioFormat) chunks.push_back(ChunkOf("strf", format));
  if (p.secondSoundRate) chunks.push_back(ChunkOf("strf", SoundFormat(p.audioFormat, p.secondSoundRate, 1)));
  if (HasSuperIndex(p, false)) chunks.push_back(SuperIndex(p, "01wb"));
  return ListOf("LIST", "strl", chunks);
}

Bytes StreamList(const char* kind, const char* handler, const Bytes* format)
{
  std::vector<Bytes> chunks = {ChunkOf("strh", StreamHeader(kind, handler, 56))};
  if (format) chunks.push_back(ChunkOf("strf", *format));
  return ListOf("LIST", "strl", chunks);
}

Bytes HeaderList(const AviParts& p)
{
  std::vector<Bytes> headers;
  uint32_t streams = p.declaredStreams >= 0 ? p.declaredStreams : 2 + p.secondVideo + p.subtitles;
  if (p.withMainHeader) headers.push_back(ChunkOf("avih", MainHeader(p.mainHeader, streams, p.hasIndexFlag)));
  headers.push_back(VideoStreamList(p));
  headers.push_back(SoundStreamList(p));
  Bytes video = VideoFormat(p.videoFormat, p.videoCompression);
  if (p.secondVideo && p.secondVideoFormat.empty()) headers.push_back(StreamList("vids", p.videoHandler, &video));
  if (p.secondVideo && !p.secondVideoFormat.empty()) headers.push_back(StreamList("vids", "\0\0\0\0", &p.secondVideoFormat));
  if (p.subtitles) headers.push_back(StreamList("txts", "\0\0\0\0", nullptr));
  if (p.openDml) headers.push_back(ListOf("LIST", "odml", {ChunkOf("dmlh", Le32s({kFrames}))}));
  if (p.junk) headers.push_back(ChunkOf("JUNK", Bytes(p.junk, 0)));
  if (p.headerPadding) headers.push_back(EmptyChunks(p.headerPadding));
  headers.push_back(p.inHeaderList);
  return ListOf("LIST", "hdrl", headers);
}

// The movie list of a place whose type field lies at `type`, with the standard indexes of its
// chunks where the streams have super indexes.
Bytes MovieListAt(const AviParts& p, Place place, size_t type, std::vector<IndexEntry>* entries)
{
  bool record = p.movie == AviParts::kDataInRecordList;
  std::vector<IndexEntry> own;
  Bytes data = ChunksAt(p, place, type + 4 + (record ? 12 : 0), &own);
  if (record) data = ListOf("LIST", p.recordType, {data});
  if (p.movie == AviParts::kPaddingOnly) data = EmptyChunks(3);
  if (p.movie == AviParts::kNothing) data.clear();
  entries->insert(entries->end(), own.begin(), own.end());
  return ListOf("LIST", "movi", {data, p.openDml ? StandardIndexes(p, EntriesOf(p, own, true)) : Bytes()});
}

size_t CountOf(const Bytes& b, const std::string& tag)
{
  size_t count = 0;
  auto next = [&](Bytes::const_iterator from) { return std::search(from, b.end(), tag.begin(), tag.end()); };
  for (auto at = next(b.begin()); at != b.end(); at = next(at + 4)) ++count;
  return count;
}

// Each super index entry names a standard index chunk of its stream, in turn, by its head and
// size; where the entries outnumber them, the first.
Bytes PointSuperIndexes(Bytes b)
{
  for (size_t n = 0, count = CountOf(b, "indx"); n < count; ++n) {
    size_t superIndex = HeadOf(b, "indx", n);
    std::string standardIndex = StandardIndexTag((const char*)&b[superIndex + 16]);
    uint32_t entries = 0;
    memcpy(&entries, &b[superIndex + 12], 4);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t head = (uint32_t)HeadOf(b, standardIndex.c_str(), i < CountOf(b, standardIndex) ? i : 0), size = 0;
      memcpy(&size, &b[head + 4], 4);
      size += 8;
      memcpy(&b[superIndex + 32 + 16 * i], &head, 4);
      memcpy(&b[superIndex + 40 + 16 * i], &size, 4);
    }
  }
  return b;
}

Bytes BuildAvi(const AviParts& p)
{
  Bytes header = HeaderList(p);
  size_t movieType = 12 + header.size() + p.inRiff.size() + 8;
  std::vector<IndexEntry> entries, unindexed;
  std::vector<Bytes> top = {header, p.inRiff};
  Bytes movie = MovieListAt(p, kInMovie, movieType, &entries);
  if (p.movie != AviParts::kNoList) top.push_back(movie);
  if (p.paddingBeforeIndex) top.push_back(ChunkOf("JUNK", Bytes(16, 0)));
  Bytes index = p.index == AviParts::kNoIndex ? Bytes() : Index(p, EntriesOf(p, entries, false), movieType);
  Bytes pastMovie = ChunksAt(p, kPastMovie, 0, &unindexed);  // named by no index
  std::vector<Bytes> behind = {index, pastMovie, EmptyChunks(p.trailingPadding)};
  if (!p.indexPastRiff) top.insert(top.end(), behind.begin(), behind.end());
  Bytes b = ListOf("RIFF", "AVI ", top);
  if (p.indexPastRiff)
    for (const Bytes& chunks : behind) b = Cat(b, chunks);
  b = Cat(b, p.pastRiff);
  if (p.openDml == AviParts::kOpenDmlExtended)
    b = Cat(b, ListOf("RIFF", "AVIX", {MovieListAt(p, kInExtension, b.size() + 20, &unindexed)}));
  return p.openDml ? PointSuperIndexes(b) : b;
}

template <class Change>
Bytes With(Change change, AviParts p = AviParts())
{
  change(&p);
  return BuildAvi(p);
}

template <class Change>
Bytes WithoutIndex(Change change)
{
  AviParts p;
  p.index = AviParts::kNoIndex;
  return With(change, p);
}

// The offset of the size field of the first chunk with this tag, or of the first list of this type.
size_t SizeFieldOf(const Bytes& b, const char* tagOrType)
{
  auto at = std::search(b.begin(), b.end(), tagOrType, tagOrType + 4);
  EXPECT_NE(at, b.end()) << tagOrType;
  if (at - b.begin() >= 8 && std::equal(at - 8, at - 4, "LIST")) at -= 8;  // a list's type follows its head
  return (size_t)(at - b.begin()) + 4;
}

Bytes SizedAt(Bytes b, size_t sizeField, uint32_t size)
{
  memcpy(&b[sizeField], &size, 4);
  return b;
}

Bytes SizedAs(const Bytes& b, const char* tagOrType, uint32_t size)
{
  return SizedAt(b, SizeFieldOf(b, tagOrType), size);
}

Bytes Grown(const Bytes& b, const char* tagOrType, uint32_t more)
{
  uint32_t size = 0;
  memcpy(&size, &b[SizeFieldOf(b, tagOrType)], 4);
  return SizedAs(b, tagOrType, size + more);
}

// The index's first entry with its tag changed.
Bytes FirstEntryNamed(Bytes b, const char* tag)
{
  memcpy(&b[SizeFieldOf(b, "idx1") + 4], tag, 4);
  return b;
}

// The index's entry with its offset moved.
Bytes EntryMoved(Bytes b, size_t entry, size_t by)
{
  size_t field = SizeFieldOf(b, "idx1") + 4 + entry * 16 + 8;
  uint32_t offset = 0;
  memcpy(&offset, &b[field], 4);
  offset += (uint32_t)by;
  memcpy(&b[field], &offset, 4);
  return b;
}

Bytes CutAt(const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); }

// Cut, then the RIFF chunk and the movie and record lists sized to the cut, as a repair tool
// does: the file reads as whole.
Bytes RepairedCut(const Bytes& b, size_t size)
{
  Bytes cut = CutAt(b, size);
  for (const char* tagOrType : {"RIFF", "movi", "rec "})
    if (std::search(cut.begin(), cut.end(), tagOrType, tagOrType + 4) != cut.end())
      cut = SizedAs(cut, tagOrType, (uint32_t)(size - SizeFieldOf(cut, tagOrType) - 4));
  return cut;
}

struct ContentCase {
  const char* name;
  Bytes bytes;
  bool content;  // a graph may be handed it
};

void WriteBytes(const char* path, const Bytes& bytes)
{
  FILE* file = fopen(path, "wb");
  EXPECT_TRUE(file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) << path;
  if (file) fclose(file);
}

// With QOVRA_GRAPH_CASES=FOLDER each named case is kept there too, for a run of the platform's
// own graph on it.
void KeepCase(const Bytes& bytes, const char* name)
{
  const char* folder = getenv("QOVRA_GRAPH_CASES");
  if (!folder || !name) return;
  std::string path = std::string(folder) + "/";
  for (const char* c = name; *c; ++c) path += isalnum((uint8_t)*c) ? *c : '_';
  WriteBytes((path + ".avi").c_str(), bytes);
}

const char* NameOf(GraphContentDecision decision)
{
  return decision == kGraphContentHanded ? "handed" : decision == kGraphContentRefused ? "refused" : "no decoder";
}

// Decided through a file stream, as a movie's load decides it; the time it took is printed.
GraphContentDecision DecisionOf(const Bytes& bytes, GraphPlatform platform, const char* name = nullptr)
{
  const char* path = "graph_content_case.avi";
  WriteBytes(path, bytes);
  KeepCase(bytes, name);
  StreamSource source = {*GetFileStreamOps(), OpenFileStream(path, 0, 1, 0)};
  EXPECT_NE(source.stream, 0);
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  GraphContentDecision decision = source.stream ? DecideGraphContent(&source, platform) : kGraphContentRefused;
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  if (source.stream) CloseFileStream(source.stream);
  remove(path);
  if (name) printf("%-58s %-10s %9zu bytes, decided in %.2f ms\n", name, NameOf(decision), bytes.size(),
                   (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart);
  return decision;
}

// Under Wine, where the platform's graphs were measured.
bool IsGraphContentBytes(const Bytes& bytes, const char* name = nullptr)
{
  return DecisionOf(bytes, kWineGraphs, name) == kGraphContentHanded;
}

void ExpectDecisions(const std::vector<ContentCase>& cases)
{
  for (const auto& c : cases) EXPECT_EQ(IsGraphContentBytes(c.bytes, c.name), c.content) << c.name;
}

TEST(GraphContent, AviChunkTreeMustBeWholeAsFarAsItsHeadersAndMovie)
{
  Bytes whole = BuildAvi(AviParts());
  Bytes head = {'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'h', 'd', 'r', 'l'};
  Bytes zeros = head, noise = head;
  zeros.resize(head.size() + 65536, 0);
  std::mt19937 random(20261216);
  for (int i = 0; i < 65536; ++i) noise.push_back((uint8_t)random());
  for (Bytes* b : {&zeros, &noise}) {
    uint32_t riff = (uint32_t)b->size() - 8;
    memcpy(b->data() + 4, &riff, 4);  // the file's own size, so only what lies inside is wrong
  }
  ExpectDecisions({
      {"whole", whole, true},
      {"odd-sized chunk with its pad byte", With([](AviParts* p) { p->junk = 7; }), true},
      {"stream header without its frame rectangle", With([](AviParts* p) { p->videoHeader = 48; }), true},
      {"zero bytes after the RIFF chunk", [&] { Bytes b = whole; b.resize(b.size() + 100, 0); return b; }(), true},
      {"head only", head, false},
      {"head and zeros", zeros, false},
      {"head and random bytes", noise, false},
      {"stream list past the header list", Grown(whole, "strl", 120), false},
      {"stream header past its stream list", Grown(whole, "strh", 60), false},
      {"4 bytes behind the header list's last chunk", With([](AviParts* p) { p->inHeaderList = Bytes(4, 0); }), false},
      {"no main header", With([](AviParts* p) { p->withMainHeader = false; }), false},
      {"short main header", With([](AviParts* p) { p->mainHeader = 40; }), false},
      {"short stream header", With([](AviParts* p) { p->videoHeader = 44; }), false},
      {"short video format", With([](AviParts* p) { p->videoFormat = 39; }), false},
      {"short sound format", With([](AviParts* p) { p->audioFormat = 12; }), false},
      {"no movie list", With([](AviParts* p) { p->movie = AviParts::kNoList; }), false},
  });
}

// Padding is walked wherever it stands, so that a file padded far beyond any real file's size
// is refused at once; real files hold a few chunks of it.
TEST(GraphContent, PaddingIsBoundedWhereverItStands)
{
  ExpectDecisions({
      {"1000 empty chunks behind the index", With([](AviParts* p) { p->trailingPadding = 1000; }), true},
      {"4 million empty chunks behind the index (32 MB)", With([](AviParts* p) { p->trailingPadding = 4000000; }), false},
      {"1000 empty chunks in the header list", With([](AviParts* p) { p->headerPadding = 1000; }), true},
      {"1 million empty chunks in the header list (8 MB)", With([](AviParts* p) { p->headerPadding = 1000000; }), false},
      {"a movie list of padding and no data", With([](AviParts* p) { p->movie = AviParts::kPaddingOnly; }), false},
  });
}

// The platform's parser waits for ever on an index whose video entries point outside the movie
// data, as after an INFO list moved it, or at a movie list with no data chunk.
TEST(GraphContent, IndexMustNameTheChunksOfTheMovieList)
{
  ExpectDecisions({
      {"index counted from the file's start", With([](AviParts* p) { p->index = AviParts::kFromFileStart; }), true},
      {"no index", With([](AviParts* p) { p->index = AviParts::kNoIndex; }), true},
      {"data in a record list", With([](AviParts* p) { p->movie = AviParts::kDataInRecordList; }), true},
      {"index pointing where the data was before an INFO list",
       With([](AviParts* p) {
         p->index = AviParts::kFromFileStart;
         p->indexShift = -26;
       }),
       false},
      {"index pointing two bytes into its chunks", With([](AviParts* p) { p->indexShift = 2; }), false},
      {"empty movie list with an index naming frames", With([](AviParts* p) { p->movie = AviParts::kNothing; }), false},
      {"first entry, the video's, named as the sound's", FirstEntryNamed(BuildAvi(AviParts()), "01wb"), false},
      {"index running past the file", Grown(BuildAvi(AviParts()), "idx1", 16), false},
  });
}

// A recorder that never finished leaves the RIFF or movie list size at 0, all ones or what it
// meant to write: players read to the file's end, as long as the headers are whole and each
// video stream has its first picture.
TEST(GraphContent, UnfinishedRecordingsAreHandedOn)
{
  Bytes whole = BuildAvi(AviParts());
  Bytes movieOnly = BuildAvi([] {
    AviParts p;
    p.index = AviParts::kNoIndex;
    return p;
  }());
  size_t firstDataEnd = SizeFieldOf(movieOnly, "00dc") + 4 + 100;
  ExpectDecisions({
      {"RIFF size 0", SizedAs(whole, "RIFF", 0), true},
      {"RIFF size 0xFFFFFFFF", SizedAs(whole, "RIFF", 0xFFFFFFFF), true},
      {"RIFF past the file", Grown(whole, "RIFF", 2), true},
      {"movie list size 0", SizedAs(movieOnly, "movi", 0), true},
      {"movie list size 0xFFFFFFFF", SizedAs(movieOnly, "movi", 0xFFFFFFFF), true},
      {"cut inside the first sound chunk, after a whole video chunk", CutAt(movieOnly, firstDataEnd + 20), true},
      {"cut inside the first data chunk", CutAt(movieOnly, firstDataEnd - 1), false},
      {"RIFF size 0 and no data chunk", SizedAs(With([](AviParts* p) { p->movie = AviParts::kNothing; }), "RIFF", 0), false},
  });
}

// The RIFF chunk and the movie list at the sizes a recorder writes first, the movie list holding
// `movieBytes` (its type alone) and ending the RIFF chunk; what the movie list held lies behind.
Bytes LeftOpen(const Bytes& b, uint32_t movieBytes = 4)
{
  size_t movieType = SizeFieldOf(b, "movi") + 4;
  return SizedAs(SizedAs(b, "movi", movieBytes), "RIFF", (uint32_t)(movieType + movieBytes - 8));
}

// A recorder killed mid-way leaves its movie list open so (GStreamer's avimux, killed at 1.5 to
// 5 s), and its movie has no other reading: the platform scans from the movie list to the
// file's end, and ignores an index there (avimux writing to a pipe leaves one), also one whose
// video entries are all of size 0. A movie list that holds data by its size, or a chunk other
// than data right behind it, could be read two ways.
TEST(GraphContent, AMovieListLeftOpenIsReadToTheFilesEnd)
{
  Bytes movieOnly = WithoutIndex([](AviParts*) {});
  size_t movieType = SizeFieldOf(movieOnly, "movi") + 4;
  Bytes padded = movieOnly;
  Bytes junk = ChunkOf("JUNK", Bytes(16, 0));
  padded.insert(padded.begin() + (ptrdiff_t)movieType + 4, junk.begin(), junk.end());
  ExpectDecisions({
      {"left open, the data behind it", LeftOpen(movieOnly), true},
      {"left open, the data and an index behind it", LeftOpen(BuildAvi(AviParts())), true},
      {"left open, behind it an index of video entries of size 0",
       LeftOpen(With([](AviParts* p) { p->videoEntrySizes = AviParts::kEveryVideoSize0; })), true},
      {"left open, cut inside the first video chunk", LeftOpen(CutAt(movieOnly, movieType + 4 + 58)), false},
      {"left open, the movie list holding the first video chunk by its size", LeftOpen(movieOnly, 4 + 108), false},
      {"the movie list holding its type alone, the RIFF chunk ending past it",
       SizedAs(LeftOpen(movieOnly), "RIFF", (uint32_t)(movieType + 4 + 108 - 8)), false},
      {"left open, padding right behind it", LeftOpen(padded), false},
      {"an empty movie list ending the file", LeftOpen(CutAt(movieOnly, movieType + 4)), false},
  });
}

// The platform's parser waits for ever on a video stream whose first chunk a recording's cut
// runs through; a cut that leaves a video stream no picture at all is refused too.
TEST(GraphContent, ACutBeforeAVideoStreamsFirstPictureIsRefused)
{
  Bytes soundFirst = BuildAvi([] {
    AviParts p;
    p.leadingSound = 1;
    p.index = AviParts::kNoIndex;
    return p;
  }());
  size_t video = SizeFieldOf(soundFirst, "00dc") - 4;
  ExpectDecisions({
      {"cut inside the first video chunk, after a whole sound chunk", CutAt(soundFirst, video + 8 + 50), false},
      {"cut behind the first video chunk's head", CutAt(soundFirst, video + 8), false},
      {"cut inside the first video chunk's head", CutAt(soundFirst, video + 2), false},
      {"cut after a whole sound chunk, before any video chunk", CutAt(soundFirst, video), false},
      {"cut after the first whole video chunk", CutAt(soundFirst, video + 8 + 100), true},
      {"movie list size 0, cut inside the first video chunk", SizedAs(CutAt(soundFirst, video + 58), "movi", 0), false},
  });
}

// The platform's parser waits for ever on a video stream whose first entry points past the
// file's end, wherever it stands, or, when the stream has no other picture, a few bytes off.
// A video entry among the first 4,096 that names no chunk of its stream is refused, and so is
// a video stream no entry names; sound entries the platform plays whatever they say.
TEST(GraphContent, EachVideoStreamsFirstEntryNamesItsChunkWhereverItStands)
{
  auto lateVideo = [](size_t leadingSound, bool videoIndexed) {
    AviParts p;
    p.leadingSound = leadingSound;
    p.videoIndexed = videoIndexed;
    return BuildAvi(p);
  };
  Bytes late = lateVideo(5000, true);
  ExpectDecisions({
      {"the video's first entry at entry 5,000", late, true},
      {"the video's first entry at entry 5,000, past the file's end", EntryMoved(late, 5000, late.size()), false},
      {"the video's first entry at entry 5,000, 3 bytes off", EntryMoved(late, 5000, 3), false},
      {"entry 1, a sound's, 3 bytes off", EntryMoved(late, 1, 3), true},
      {"entry 100, a sound's, past the file's end", EntryMoved(late, 100, late.size()), true},
      {"the video's second entry past the file's end", EntryMoved(BuildAvi(AviParts()), 2, late.size()), false},
      {"the video's second entry 3 bytes off", EntryMoved(BuildAvi(AviParts()), 2, 3), false},
      {"a video stream no entry names", lateVideo(5000, false), false},
      {"the video's first entry past the 1,048,576 entries read", lateVideo(1 << 20, true), false},
  });
}

// Without an index the platform reads the movie list, and waits for ever on a video stream whose
// first chunk holding data runs past its list, whether the file is an unfinished recording or
// reads as whole: cut and then sized to the cut by a repair tool, or its size damaged. An empty
// chunk holds no picture. A chunk running past its list before each video stream has a picture
// is refused, whatever its stream.
TEST(GraphContent, WithoutAnIndexEachVideoStreamsFirstPictureLiesWholeInTheMovieList)
{
  Bytes soundFirst = WithoutIndex([](AviParts* p) { p->leadingSound = 2; });
  Bytes twoVideos = WithoutIndex([](AviParts* p) { p->secondVideo = true; });
  Bytes inRecord = WithoutIndex([](AviParts* p) {
    p->leadingSound = 2;
    p->movie = AviParts::kDataInRecordList;
  });
  Bytes emptyFirst = WithoutIndex([](AviParts* p) {
    p->leadingSound = 2;
    p->emptyFirstVideos = 1;
  });
  size_t video = HeadOf(soundFirst, "00dc", 0), recordVideo = HeadOf(inRecord, "00dc", 0);
  size_t secondStream = HeadOf(twoVideos, "02dc", 0), afterEmpty = HeadOf(emptyFirst, "00dc", 1);
  ExpectDecisions({
      {"cut inside the first video chunk, sizes repaired", RepairedCut(soundFirst, video + 58), false},
      {"cut after the first video chunk, sizes repaired", RepairedCut(soundFirst, video + 108), true},
      {"cut inside the second video chunk, sizes repaired", RepairedCut(soundFirst, HeadOf(soundFirst, "00dc", 1) + 58), true},
      {"cut before any video chunk, sizes repaired", RepairedCut(soundFirst, video), false},
      {"two videos, cut inside the second's first chunk, sizes repaired", RepairedCut(twoVideos, secondStream + 58), false},
      {"two videos, cut after the second's first chunk, sizes repaired", RepairedCut(twoVideos, secondStream + 108), true},
      {"a second video stream with no chunk", WithoutIndex([](AviParts* p) {
         p->secondVideo = true;
         p->secondVideoData = false;
       }),
       false},
      {"record list cut inside the first video chunk, sizes repaired", RepairedCut(inRecord, recordVideo + 58), false},
      {"record list cut after the first video chunk, sizes repaired", RepairedCut(inRecord, recordVideo + 108), true},
      {"an empty first video chunk, the next one cut", CutAt(emptyFirst, afterEmpty + 58), false},
      {"an empty first video chunk, cut after the next one", CutAt(emptyFirst, afterEmpty + 108), true},
      {"an empty first video chunk, whole", emptyFirst, true},
      {"every video chunk empty", WithoutIndex([](AviParts* p) { p->emptyVideo = true; }), false},
      {"the first video chunk's size past the movie list", SizedAt(soundFirst, video + 4, 100000), false},
      {"the second video chunk's size past the movie list",
       SizedAt(soundFirst, HeadOf(soundFirst, "00dc", 1) + 4, 100000), true},
      {"the second sound chunk's size past the movie list, before any video chunk",
       SizedAt(soundFirst, HeadOf(soundFirst, "01wb", 1) + 4, 100000), false},
      {"5,000 sound chunks before the first video chunk", WithoutIndex([](AviParts* p) { p->leadingSound = 5000; }), true},
      {"70,000 sound chunks before the first video chunk (the scan's bound)",
       WithoutIndex([](AviParts* p) { p->leadingSound = 70000; }), false},
  });
}

// Where an index stands the platform may read the movie through it, with the sizes its entries
// give, even in an unfinished recording, and it may scan the movie list instead: each reading
// must give each video stream a picture. It waits for ever on a video stream whose entries all
// have size 0; one entry of another size is enough. Its offsets count from the movie list or the
// file's start as the first entry says, so that entry must name its chunk, whatever its stream.
TEST(GraphContent, AnIndexGivesEachVideoStreamAPicture)
{
  Bytes videoFirst = BuildAvi(AviParts());
  Bytes soundFirst = With([](AviParts* p) { p->leadingSound = 2; });
  Bytes everyVideoSize0 = With([](AviParts* p) { p->videoEntrySizes = AviParts::kEveryVideoSize0; });
  ExpectDecisions({
      {"every video entry of size 0", everyVideoSize0, false},
      {"only the first video entry of size 0", With([](AviParts* p) { p->videoEntrySizes = AviParts::kFirstVideoSize0; }), true},
      {"only the other video entries of size 0", With([](AviParts* p) { p->videoEntrySizes = AviParts::kOtherVideoSizes0; }),
       true},
      {"an empty first video chunk and its entry", With([](AviParts* p) { p->emptyFirstVideos = 1; }), true},
      {"RIFF size 0, every video entry of size 0", SizedAs(everyVideoSize0, "RIFF", 0), false},
      {"the first video chunk's size past the movie list, its entry whole (the platform plays it)",
       SizedAs(videoFirst, "00dc", 100000), false},
      {"5,000 sound chunks before the first video chunk", With([](AviParts* p) { p->leadingSound = 5000; }), true},
      {"1,048,576 empty video chunks before the first picture (the bound)",
       With([](AviParts* p) { p->emptyFirstVideos = 1 << 20; }), false},
      {"the sound's first entry past the file's end", EntryMoved(videoFirst, 1, videoFirst.size()), true},
      {"the sound's first entry 3 bytes off", EntryMoved(videoFirst, 1, 3), true},
      {"the index's first entry, the sound's, 3 bytes off", EntryMoved(soundFirst, 0, 3), false},
      {"the index's first entry, the sound's, past the file's end", EntryMoved(soundFirst, 0, soundFirst.size()), false},
  });
}

// The first chunk with this tag put in a list of this type, the movie list and RIFF grown to hold it.
Bytes InList(Bytes b, const char* tag, const char* type, const char* listTag = "LIST")
{
  size_t head = HeadOf(b, tag, 0);
  uint32_t size = 0;
  memcpy(&size, &b[head + 4], 4);
  Bytes list = Cat(Cat(Tag(listTag), Le32s({4 + 8 + size + (size & 1)})), Tag(type));
  b.insert(b.begin() + (ptrdiff_t)head, list.begin(), list.end());
  return Grown(Grown(b, "RIFF", 12), "movi", 12);
}

// The first chunk with this tag made to say it runs far past its list.
Bytes FirstTooLong(const Bytes& b, const char* tag) { return SizedAt(b, HeadOf(b, tag, 0) + 4, 100000); }

// The platform reads the first of two stream headers or formats in one stream list, the last of
// two super indexes, and an index chunk there as a super index: a stream list holds one of each.
TEST(GraphContent, AStreamListHoldsOneHeaderFormatAndSuperIndex)
{
  Bytes standardIndex = ChunkOf("ix00", Cat(Cat(Le32s({2 | 1 << 24, 0}), Tag("00dc")), Le32s({0, 0, 0})));
  ExpectDecisions({
      {"a name and padding in the stream list", With([](AviParts* p) {
         p->inVideoStreamList = Cat(ChunkOf("strn", Bytes(5, 'a')), ChunkOf("JUNK", Bytes(64, 0)));
       }),
       true},
      {"two stream headers, the first MJPG over raw pixels", With([](AviParts* p) {
         p->videoCompression = "\0\0\0\0";
         p->secondVideoHandler = "DIB ";
       }),
       false},
      {"two stream headers, the first DIB over raw pixels", With([](AviParts* p) {
         p->videoHandler = "DIB ";
         p->videoCompression = "\0\0\0\0";
         p->secondVideoHandler = "MJPG";
       }),
       false},
      {"two video formats, the second raw under MJPG", With([](AviParts* p) { p->secondVideoCompression = "\0\0\0\0"; }), false},
      {"two sound formats, the second of rate 0x80001F40", With([](AviParts* p) { p->secondSoundRate = 0x80001F40; }), false},
      {"two super indexes, both true", With([](AviParts* p) {
         p->openDml = AviParts::kOpenDml;
         p->inVideoStreamList = SuperIndex(*p, "00dc");
       }),
       false},
      {"an empty standard index in the video's stream list", With([&](AviParts* p) { p->inVideoStreamList = standardIndex; }),
       false},
  });
}

// A sound format DirectSound cannot take never reaches a graph: a rate outside DSBFREQUENCY_MIN to
// DSBFREQUENCY_MAX (100 to 200,000) or no channel. The platform's graph waits for ever on a rate
// of 0 or 0x80001F40 and on no channel, and its DirectSound ends the process on a rate of
// 16,785,216; 99, 200,001 and 4,000,000 it plays, but only the documented range is promised.
TEST(GraphContent, ASoundFormatDirectSoundCannotTakeIsRefused)
{
  auto sound = [](uint32_t rate, uint16_t channels) {
    return With([=](AviParts* p) {
      p->soundRate = rate;
      p->soundChannels = channels;
    });
  };
  ExpectDecisions({
      {"sound rate 0", sound(0, 1), false},
      {"sound rate 0x80001F40", sound(0x80001F40, 1), false},
      {"sound rate 16785216", sound(16785216, 1), false},
      {"sound rate 4000000", sound(4000000, 1), false},
      {"sound rate 200001", sound(200001, 1), false},
      {"sound rate 99", sound(99, 1), false},
      {"no sound channel", sound(22050, 0), false},
      {"sound rate 100", sound(100, 1), true},
      {"sound rate 200000", sound(200000, 1), true},
      {"two sound channels", sound(22050, 2), true},
  });
}

// The sound formats a graph is handed meet the rule for a graph (the sound tests load the same
// table as WAVE files into the engine's own buffers).
TEST(GraphContent, ASoundFormatIsHeldToTheRuleForAGraph)
{
  std::vector<ContentCase> cases;
  for (const SoundFormatCase& c : SoundFormatCases())
    cases.push_back({c.what, With([&](AviParts* p) { p->soundFormat = c.format; }), c.graphFault == kSoundFormatFine});
  ExpectDecisions(cases);
}

// The platform sets up only video and sound streams with a format, and no sound stream whose
// format says no bytes a second; it drops the others with their index entries, and then scans
// the movie list where the index named only them.
TEST(GraphContent, AStreamThePlatformCannotSetUpIsRefused)
{
  Bytes videoFormat = VideoFormat(40, "MJPG");
  ExpectDecisions({
      {"sound of 1 byte a second, against its rate", With([](AviParts* p) { p->soundDataRate = 1; }), false},
      {"sound of no bytes a second", With([](AviParts* p) { p->soundDataRate = 0; }), false},
      {"video stream without a format", With([](AviParts* p) { p->withVideoFormat = false; }), false},
      {"sound stream without a format", With([](AviParts* p) { p->withAudioFormat = false; }), false},
      {"subtitle stream without a format", With([](AviParts* p) { p->subtitles = true; }), false},
      {"a stream of an unknown type with a format", With([&](AviParts* p) {
         p->inHeaderList = StreamList("abcd", "MJPG", &videoFormat);
         p->declaredStreams = 3;
       }),
       false},
  });
}

// Sound stream lists added behind the file's own, to `streams` in all.
template <class Change>
Bytes WithStreams(uint32_t streams, Change change)
{
  return With([&](AviParts* p) {
    Bytes sound = SoundFormat(18, 22050, 1);
    for (uint32_t n = 2; n < streams; ++n) p->inHeaderList = Cat(p->inHeaderList, StreamList("auds", "\0\0\0\0", &sound));
    p->declaredStreams = (int)streams;
    change(p);
  });
}

// The platform keeps the first of two main headers and the first 16 streams: a file holds one
// main header and no more streams than it counts, 16 at most.
TEST(GraphContent, OneMainHeaderCountsAtMost16Streams)
{
  ExpectDecisions({
      {"16 streams", WithStreams(16, [](AviParts*) {}), true},
      {"17 streams", WithStreams(17, [](AviParts*) {}), false},
      {"3 streams, the main header counting 2", WithStreams(3, [](AviParts* p) { p->declaredStreams = 2; }), false},
      {"2 streams, the main header counting 3", WithStreams(2, [](AviParts* p) { p->declaredStreams = 3; }), true},
      {"a second main header without the has-index flag", With([](AviParts* p) {
         p->inHeaderList = ChunkOf("avih", MainHeader(56, 2, false));
       }),
       false},
  });
}

// The platform reads an old index right behind the movie list, also where the RIFF's size ends
// before it, and ignores one that stands elsewhere, one whose entries name no stream of the file
// and any where the main header lacks the has-index flag: it then scans the movie list. An old
// index stands there, under the flag, and names the file's streams.
TEST(GraphContent, TheOldIndexStandsInItsPlaceAndNamesTheFilesStreams)
{
  auto soundFirst = [](void (*change)(AviParts*)) {
    AviParts p;
    p.leadingSound = 2;
    return With(change, p);
  };
  ExpectDecisions({
      {"index behind the RIFF, whole", With([](AviParts* p) { p->indexPastRiff = true; }), true},
      {"index behind the RIFF, every video entry of size 0", With([](AviParts* p) {
         p->indexPastRiff = true;
         p->videoEntrySizes = AviParts::kEveryVideoSize0;
       }),
       false},
      {"no index and no has-index flag", WithoutIndex([](AviParts* p) { p->hasIndexFlag = false; }), true},
      {"no has-index flag", soundFirst([](AviParts* p) { p->hasIndexFlag = false; }), false},
      {"empty index", soundFirst([](AviParts* p) { p->index = AviParts::kEmptyIndex; }), false},
      {"index of JUNK entries", soundFirst([](AviParts* p) { p->indexTag = "JUNK"; }), false},
      {"index naming stream 9 of 2", soundFirst([](AviParts* p) { p->indexTag = "09dc"; }), false},
      {"index behind padding", soundFirst([](AviParts* p) { p->paddingBeforeIndex = true; }), false},
      {"a second index behind the first", With([](AviParts* p) { p->pastRiff = ChunkOf("idx1", {}); }), false},
      {"index of a size that is no whole number of entries", Grown(With([](AviParts* p) { p->trailingPadding = 1; }), "idx1", 8),
       false},
  });
}

// Data chunks stand in movie lists, where any reader looks for them; elsewhere the platform's
// flat scan of the whole file finds them. Lists in a movie list of any type hold them too. A
// stream's number comes from two digits: the platform computes one from any two bytes ("/:" and
// " \xD0" are stream 0, "0:" is 10 and "GJ" 256, no stream of these files).
TEST(GraphContent, DataChunksStandInMovieLists)
{
  auto noIndex = [](const char* videoTag) {
    return WithoutIndex([=](AviParts* p) {
      p->leadingSound = 1;
      p->videoTag = videoTag;
    });
  };
  Bytes plain = noIndex("00dc"), picture = ChunkOf("00dc", GreyPicture(100));
  Bytes info = ListOf("LIST", "INFO", {ChunkOf("INAM", Bytes(6, 'a'))});
  ExpectDecisions({
      {"the first video chunk in a list abcd, whole", InList(plain, "00dc", "abcd"), true},
      {"the first video chunk in a list REC, too long", FirstTooLong(InList(plain, "00dc", "REC "), "00dc"), false},
      {"the first video chunk in a RIFF chunk of type AVIX", InList(plain, "00dc", "AVIX", "RIFF"), false},
      {"video chunks tagged /:dc", noIndex("/:dc"), false},
      {"video chunks tagged \\x20\\xD0dc", noIndex(" \xD0" "dc"), false},
      {"video chunks tagged 0:dc", noIndex("0:dc"), false},
      {"video chunks tagged GJdc", noIndex("GJdc"), false},
      {"an INFO list and padding", WithoutIndex([&](AviParts* p) { p->inRiff = Cat(info, ChunkOf("JUNK", Bytes(16))); }), true},
      {"a video chunk in an INFO list", WithoutIndex([&](AviParts* p) {
         p->inRiff = ListOf("LIST", "INFO", {ChunkOf("INAM", Bytes(6, 'a')), picture});
       }),
       false},
      {"a video chunk in the header list", WithoutIndex([&](AviParts* p) { p->inHeaderList = picture; }), false},
      {"a video chunk in the video's stream list", WithoutIndex([&](AviParts* p) { p->inVideoStreamList = picture; }), false},
      {"video chunks behind the movie list", WithoutIndex([](AviParts* p) { p->pastMovie = "00dc"; }), false},
      {"padding behind the RIFF", WithoutIndex([](AviParts* p) { p->pastRiff = ChunkOf("JUNK", Bytes(16, 0)); }), true},
      {"a video chunk behind the RIFF", WithoutIndex([&](AviParts* p) { p->pastRiff = picture; }), false},
      {"a second movie list behind the RIFF", WithoutIndex([&](AviParts* p) { p->pastRiff = ListOf("LIST", "movi", {picture}); }),
       false},
  });
}

// The file without an index, its movie list's data wrapped in `levels` record lists, one in
// another: the heads laid out in place, where copying the file once a level would copy a gigabyte.
Bytes InRecordLists(size_t levels)
{
  Bytes b = WithoutIndex([](AviParts*) {}), heads;
  size_t data = SizeFieldOf(b, "movi") + 8, bytes = b.size() - data;
  for (size_t level = 0; level < levels; ++level) {
    heads.insert(heads.end(), {'L', 'I', 'S', 'T'});
    PutLe32(&heads, (uint32_t)(4 + 12 * (levels - 1 - level) + bytes));
    heads.insert(heads.end(), {'r', 'e', 'c', ' '});
  }
  b.insert(b.begin() + (ptrdiff_t)data, heads.begin(), heads.end());
  return Grown(Grown(b, "RIFF", (uint32_t)heads.size()), "movi", (uint32_t)heads.size());
}

// An INFO list holding `levels` lists, one in another, the last holding a name.
Bytes InfoInLists(size_t levels)
{
  Bytes list = ChunkOf("INAM", Bytes(6, 'a'));
  for (size_t level = 0; level < levels; ++level) list = ListOf("LIST", "abcd", {list});
  return ListOf("LIST", "INFO", {list});
}

// Decided on a thread of the default stack, as the engine's loading workers are.
bool IsGraphContentOnAThread(const ContentCase& c)
{
  struct Decision {
    const ContentCase* c;
    bool content, decided;
  } decision = {&c, false, false};
  auto decide = [](void* data) -> DWORD {
    auto* d = static_cast<Decision*>(data);
    d->content = IsGraphContentBytes(d->c->bytes, d->c->name);
    d->decided = true;
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, decide, &decision, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  if (!thread) return false;
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0) << c.name;
  EXPECT_TRUE(decision.decided) << c.name << ": the thread ended before it decided (its stack overflowed)";
  CloseHandle(thread);
  return decision.content;
}

// Writers nest lists three deep: a stream list in the header list in the RIFF chunk, a record
// list in the movie list. A fourth level is let through, and deeper ones are refused wherever
// they stand: the gate's walks call themselves once a list, and 8,000 levels overflowed a
// thread's stack (10,000 levels, 120 KB, are a millisecond's work to refuse).
TEST(GraphContent, ListsNestedDeeperThanWritersNestAreRefused)
{
  const ContentCase cases[] = {
      {"the movie data in a record list", InRecordLists(1), true},
      {"the movie data in two record lists, one in the other", InRecordLists(2), true},
      {"the movie data in three record lists", InRecordLists(3), false},
      {"the movie data in 10,000 record lists", InRecordLists(10000), false},
      {"an INFO list holding a list", WithoutIndex([](AviParts* p) { p->inRiff = InfoInLists(1); }), true},
      {"an INFO list holding three lists, one in another", WithoutIndex([](AviParts* p) { p->inRiff = InfoInLists(3); }),
       false},
      {"a stream list holding two lists, one in the other", With([](AviParts* p) {
         p->inVideoStreamList = ListOf("LIST", "abcd", {ListOf("LIST", "abcd", {})});
       }),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGraphContentOnAThread(c), c.content) << c.name;
}

// A video stream's OpenDML index, read in place of the old one where the platform reads it,
// gives it its first picture (the platform waits for ever where the stream's entries there are
// all of size 0 or the first holding data names no chunk) and agrees with the chunks it names,
// wherever they lie (also in an extension, RIFF AVIX), and with the old index.
TEST(GraphContent, EveryOpenDmlIndexNamesTheChunksOfItsStream)
{
  auto openDml = [](decltype(AviParts::openDml) kind, decltype(AviParts::videoEntrySizes) sizes, int pastEnd) {
    return With([=](AviParts* p) {
      p->openDml = kind;
      p->videoEntrySizes = sizes;
      p->videoEntryPastEnd = pastEnd;
    });
  };
  Bytes whole = openDml(AviParts::kOpenDml, AviParts::kChunkSizes, -1);
  ExpectDecisions({
      {"OpenDML, whole", whole, true},
      {"OpenDML, no old index", With([](AviParts* p) {
         p->openDml = AviParts::kOpenDml;
         p->index = AviParts::kNoIndex;
       }),
       true},
      {"OpenDML, every video entry of size 0", openDml(AviParts::kOpenDml, AviParts::kEveryVideoSize0, -1), false},
      {"OpenDML, only the first video entry of size 0", openDml(AviParts::kOpenDml, AviParts::kFirstVideoSize0, -1), true},
      {"OpenDML, the first video entry past the end", openDml(AviParts::kOpenDml, AviParts::kChunkSizes, 0), false},
      {"OpenDML, the second video entry past the end", openDml(AviParts::kOpenDml, AviParts::kChunkSizes, 1), false},
      {"OpenDML, every entry 3 bytes off", With([](AviParts* p) {
         p->openDml = AviParts::kOpenDml;
         p->indexShift = 3;
       }),
       false},
      {"OpenDML, the old index's second video entry 3 bytes off", EntryMoved(whole, 2, 3), false},
      {"OpenDML in the video only, whole", openDml(AviParts::kOpenDmlVideoOnly, AviParts::kChunkSizes, -1), true},
      {"OpenDML in the video only, every video entry of size 0",
       openDml(AviParts::kOpenDmlVideoOnly, AviParts::kEveryVideoSize0, -1), false},
      {"OpenDML in the sound only, every old video entry of size 0",
       openDml(AviParts::kOpenDmlSoundOnly, AviParts::kEveryVideoSize0, -1), false},
      {"OpenDML, the second frame in an extension, whole", openDml(AviParts::kOpenDmlExtended, AviParts::kChunkSizes, -1), true},
      {"OpenDML, the second frame in an extension, every video entry of size 0",
       openDml(AviParts::kOpenDmlExtended, AviParts::kEveryVideoSize0, -1), false},
  });
}

// The OpenDML file's video super index (or, with `standard`, its standard index) with a 32-bit
// field changed, counted in bytes from the chunk's data.
Bytes OpenDmlFieldSet(bool standard, size_t field, uint32_t value)
{
  Bytes b = With([](AviParts* p) { p->openDml = AviParts::kOpenDml; });
  return SizedAt(b, HeadOf(b, standard ? "ix00" : "indx", 0) + 8 + field, value);
}

// OpenDML indexes as writers write them: a super index of four longs an entry, of indexes (type
// 0, sub-type 0), with its stream's chunk tag and as many entries in use as it holds, up to
// 1,024 (a terabyte and more), each naming by its head and size a whole standard index of the
// stream in a movie list; a standard index of two longs an entry, of chunks (type 1), with the
// same chunk tag. The platform drops a super index that is short, of fewer longs or of 2^31
// entries and more, and then reads the old index; others it reads on their own terms.
TEST(GraphContent, AnOpenDmlIndexIsAsWritersWriteIt)
{
  enum { kKind = 0, kEntries = 4, kChunkTag = 8, kFirstHead = 24, kFirstSize = 32 };
  const uint32_t super = 4, standard = 2 | 1 << 24;
  auto superEntries = [](uint32_t entries) {
    return With([=](AviParts* p) {
      p->openDml = AviParts::kOpenDml;
      p->superIndexEntries = entries;
    });
  };
  Bytes whole = OpenDmlFieldSet(false, kKind, super);
  uint32_t soundsIndex = (uint32_t)HeadOf(whole, "ix01", 0);
  ExpectDecisions({
      {"super index as written", whole, true},
      {"super index of 2 longs an entry", OpenDmlFieldSet(false, kKind, 2), false},
      {"super index of sub-type 1", OpenDmlFieldSet(false, kKind, super | 1 << 16), false},
      {"super index of type 1", OpenDmlFieldSet(false, kKind, super | 1 << 24), false},
      {"super index of no entry", OpenDmlFieldSet(false, kEntries, 0), false},
      {"super index of 2^31 entries", OpenDmlFieldSet(false, kEntries, 0x80000000), false},
      {"super index of stream 1's chunk tag", OpenDmlFieldSet(false, kChunkTag, 0x62773130), false},
      {"super index naming a place past the file's end", OpenDmlFieldSet(false, kFirstHead, 0x10000000), false},
      {"super index naming the sound's standard index", OpenDmlFieldSet(false, kFirstHead, soundsIndex), false},
      {"super index giving a standard index's size without its head", OpenDmlFieldSet(false, kFirstSize, 40), false},
      {"super index of 8 bytes", With([](AviParts* p) { p->inVideoStreamList = ChunkOf("indx", Bytes(8, 0)); }), false},
      {"standard index of 3 longs an entry", OpenDmlFieldSet(true, kKind, 3 | 1 << 24), false},
      {"standard index of type 0", OpenDmlFieldSet(true, kKind, 2), false},
      {"standard index of stream 1's chunk tag", OpenDmlFieldSet(true, kChunkTag, 0x62773130), false},
      {"standard index of more entries than it holds", OpenDmlFieldSet(true, kEntries, 3), false},
      {"standard index as written", OpenDmlFieldSet(true, kKind, standard), true},
      {"super index of 1,024 entries, each naming the standard index", superEntries(1024), true},
      {"super index of 1,025 entries (the bound)", superEntries(1025), false},
  });
}

// The OpenDML file's video standard index based at `base`, its entries' offsets moved by `by`.
Bytes StandardIndexBasedAt(uint64_t base, uint32_t by)
{
  Bytes b = With([](AviParts* p) { p->openDml = AviParts::kOpenDml; });
  size_t data = HeadOf(b, "ix00", 0) + 8;
  uint32_t entries = 0;
  memcpy(&entries, &b[data + 4], 4);
  b = SizedAt(SizedAt(b, data + 12, (uint32_t)base), data + 16, (uint32_t)(base >> 32));
  for (size_t entry = data + 24; entry < data + 24 + 8 * entries; entry += 8) {
    uint32_t offset = 0;
    memcpy(&offset, &b[entry], 4);
    b = SizedAt(b, entry, offset + by);
  }
  return b;
}

// A standard index's entries count from its 64-bit base: a chunk they name lies in the file, so
// that no sum runs past 64 bits, nor past the signed ones. A base that wraps round to the chunks
// reads one way in unsigned sums and another where the sum is checked.
TEST(GraphContent, AStandardIndexNamesChunksInsideTheFile)
{
  const uint64_t kTop = 1ull << 63;
  Bytes top = StandardIndexBasedAt(kTop, 0);
  ExpectDecisions({
      {"based at 0", StandardIndexBasedAt(0, 0), true},
      {"based at 16, its offsets 16 less", StandardIndexBasedAt(16, (uint32_t)-16), true},
      {"based at 2^63", top, false},
      {"based at 2^63, its first offset 0", SizedAt(top, HeadOf(top, "ix00", 0) + 8 + 24, 0), false},
      {"based at 2^64 - 16, its offsets 16 more, so the sums wrap round to the chunks", StandardIndexBasedAt(0 - 16ull, 16),
       false},
      {"based at the file's end", StandardIndexBasedAt(StandardIndexBasedAt(0, 0).size(), 0), false},
  });
}

// Raw pixels under a codec's handler reach that codec's decoder: the platform's MJPEG decoder
// waits on them for ever. Under no handler, "DIB " or "RGB " they play.
TEST(GraphContent, RawVideoGoesOnlyUnderARawHandler)
{
  auto raw = [](const char* handler) {
    AviParts p;
    p.videoHandler = handler;
    p.videoCompression = "\0\0\0\0";
    return BuildAvi(p);
  };
  ExpectDecisions({
      {"raw pixels under MJPG", raw("MJPG"), false},
      {"raw pixels under no handler", raw("\0\0\0\0"), true},
      {"raw pixels under DIB", raw("DIB "), true},
      {"raw pixels under RGB", raw("RGB "), true},
  });
}

// A bitmap header of this compression, size and depth, with a palette of `colours` behind it.
Bytes BitmapFormat(const char* compression, int32_t width, int32_t height, uint16_t bits, uint32_t colours = 0)
{
  Bytes b = Le32s({40, (uint32_t)width, (uint32_t)height, 1u | (uint32_t)bits << 16, 0, 0, 0, 0, colours, 0});
  memcpy(&b[16], compression, 4);
  b.resize(40 + 4 * colours, 0x40);
  return b;
}

// Under Wine the platform's graph never shows a cinepak picture: its GStreamer side has no cinepak
// decoder, and whether it decodes the stream beside cinepak depends on that stream's data too.
// Where it decodes none, its fallback splitter takes the file and ends the process at Run (writers'
// files of cinepak beside A-law, mu-law or an empty sound stream: SIGSEGV in 18 of 20 runs,
// RenderFile never returning in 2). Every AVI holding cinepak is refused there, whatever stands
// beside it. Windows decodes cinepak and is handed it as any other AVI, by the same one reading.
TEST(GraphContent, CinepakIsRefusedUnderWineAndHandedOnUnderWindows)
{
  const GraphContentDecision handed = kGraphContentHanded, refused = kGraphContentRefused, noDecoder = kGraphContentNoDecoder;
  Bytes msAdpcm = Le32s({2 | 1 << 16, 22050, 11155, 256 | 4 << 16, 2 | 500 << 16});
  Bytes ac3 = Le32s({0x2000 | 2 << 16, 48000, 24000, 1, 0});
  Bytes mp3 = Le32s({0x55 | 1 << 16, 22050, 4000, 1, 0});
  Bytes alaw = Le32s({6 | 1 << 16, 6000, 6000, 1 | 8 << 16, 0});  // ffmpeg's -ar 6000
  // 5.1 A-law as ffmpeg writes it: extensible, sub-format A-law
  Bytes alaw51 = Le32s({0xFFFE | 6 << 16, 22050, 22050 * 6, 6 | 8 << 16, 22 | 8 << 16, 0x3F, 6, 0x00100000, 0xAA000080, 0x719B3800});
  Bytes pcm7 = Le32s({1 | 7 << 16, 22050, 22050 * 14, 14 | 16 << 16, 0});  // the graph hangs on it
  auto cinepak = [](AviParts* p) { p->videoHandler = p->videoCompression = "cvid"; };
  auto beside = [&](const Bytes& soundFormat) {
    return With([&](AviParts* p) {
      cinepak(p);
      p->soundFormat = soundFormat;
    });
  };
  auto videos = [](const char* first, const char* then) {
    return With([&](AviParts* p) {
      p->videoHandler = p->videoCompression = first;
      p->secondVideo = true;
      p->secondVideoFormat = BitmapFormat(then, 8, 8, 24);
    });
  };
  struct Case {
    const char* name;
    Bytes bytes;
    GraphContentDecision windows, wine;
  } cases[] = {
      {"cinepak beside MS ADPCM", beside(msAdpcm), handed, noDecoder},
      {"cinepak as CVID", With([](AviParts* p) { p->videoHandler = p->videoCompression = "CVID"; }), handed, noDecoder},
      {"cinepak under handler MJPG beside AC-3", With([&](AviParts* p) {
         p->videoCompression = "cvid";
         p->soundFormat = ac3;
       }),
       handed, noDecoder},
      {"cinepak beside PCM", With(cinepak), handed, noDecoder},
      {"cinepak beside MP3", beside(mp3), handed, noDecoder},
      {"cinepak beside A-law of one channel at 6,000 Hz", beside(alaw), handed, noDecoder},
      {"cinepak beside extensible A-law of 5.1", beside(alaw51), handed, noDecoder},
      {"cinepak beside PNG", videos("cvid", "MPNG"), handed, noDecoder},
      {"MJPEG, then cinepak", videos("MJPG", "cvid"), handed, noDecoder},
      {"cinepak with every picture empty", With([&](AviParts* p) {
         cinepak(p);
         p->emptyVideo = true;
       }),
       refused, noDecoder},
      // The walk refuses these for another part; a cinepak stream it read still says why.
      {"cinepak without a main header", With([&](AviParts* p) {
         cinepak(p);
         p->withMainHeader = false;
       }),
       refused, noDecoder},
      {"cinepak beside a subtitle stream", With([&](AviParts* p) {
         cinepak(p);
         p->subtitles = true;
       }),
       refused, noDecoder},
      {"cinepak beside plain PCM of 7 channels", beside(pcm7), refused, noDecoder},
      {"plain PCM of 7 channels, then cinepak", With([&](AviParts* p) {
         p->soundFormat = pcm7;
         p->secondVideo = true;
         p->secondVideoFormat = BitmapFormat("cvid", 8, 8, 24);
       }),
       refused, refused},
      {"Cvid, which no decoder takes: fails RenderFile at once", With([](AviParts* p) { p->videoCompression = "Cvid"; }), handed, handed},
      {"MJPEG, then PNG", videos("MJPG", "MPNG"), handed, handed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(DecisionOf(c.bytes, kWindowsGraphs, c.name)), std::string(NameOf(c.windows))) << c.name << ", under Windows";
    EXPECT_EQ(NameOf(DecisionOf(c.bytes, kWineGraphs)), std::string(NameOf(c.wine))) << c.name << ", under Wine";
  }
}

// The tests run under Wine, whose prefix holds a registry key of its own.
TEST(GraphContent, TheProcessKnowsWhetherItRunsUnderWine)
{
  HKEY key = nullptr;
  bool wine = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  EXPECT_EQ(ThisGraphPlatform(), wine ? kWineGraphs : kWindowsGraphs);
}

// A cut file is refused until its movie list holds the first whole video chunk, and handed on
// from there as an unfinished recording, up to a cut inside the index.
TEST(GraphContent, TruncationsAreRefusedUntilTheMovieHoldsAPicture)
{
  for (size_t leadingSound : {0, 1}) {
    AviParts p;
    p.leadingSound = leadingSound;
    Bytes whole = BuildAvi(p);
    size_t pictureEnd = HeadOf(whole, "00dc", 0) + 108;
    size_t index = SizeFieldOf(whole, "idx1") - 4;
    for (size_t size = 0; size < whole.size(); ++size)
      EXPECT_EQ(IsGraphContentBytes(CutAt(whole, size)), size >= pictureEnd && size < index + 8) << leadingSound << " " << size;
  }
}

TEST(GraphContent, OnlyAvisAreWalkedAndOggIsNeverHandedOn)
{
  const ContentCase cases[] = {
      {"MP3 frame", {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4}, true},
      {"ID3 tag", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, true},
      {"MPEG pack", {0, 0, 1, 0xBA, 0x44, 0}, true},
      {"Ogg page", {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGraphContentBytes(c.bytes), c.content) << c.name;
}

}  // namespace
