// What a graph may be handed: an AVI's chunk tree is walked as far as its stream headers and
// its movie list, and one that runs past its file or parent, lacks a part or a video stream's
// first picture, is refused. The cases are real movies (8x8 grey pictures beside PCM), so the
// platform's own graph can be run on each: QOVRA_GRAPH_CASES=FOLDER keeps them there.
#include "dshow/dshow.h"
#include "core/core.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

Bytes MainHeader(size_t bytes, uint32_t streams)
{
  // time per frame, data rate, padding, flags (has an index), frames, initial frames, streams,
  // buffer size, width, height, four reserved
  Bytes b = Le32s({100000, 0, 0, 0x10, kFrames, 0, streams, 0, kPictureSide, kPictureSide, 0, 0, 0, 0});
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

Bytes SoundFormat(size_t bytes)
{
  Bytes b = Le32s({1 | 1 << 16, 22050, 44100, 2 | 16 << 16, 0});  // PCM, mono, rate, data rate, 16 bits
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

// The parts of a small AVI, each of which a case may change.
struct AviParts {
  size_t mainHeader = 56;
  bool withMainHeader = true;
  size_t videoHeader = 56, videoFormat = 40, audioFormat = 18;
  bool withVideoFormat = true, withAudioFormat = true;
  const char* videoHandler = "MJPG";
  const char* videoCompression = "MJPG";
  bool subtitles = false;      // a text stream with a header and no format
  bool secondVideo = false;    // a second video stream, named after the sound
  bool secondVideoData = true;
  size_t junk = 0;             // an odd-sized chunk in the header list
  size_t headerPadding = 0;    // empty chunks in the header list
  enum { kData, kDataInRecordList, kPaddingOnly, kNothing, kNoList } movie = kData;
  size_t leadingSound = 0;     // small sound chunks before the movie data
  bool emptyFirstVideo = false;  // an empty video chunk before the pictures, as a dropped frame is written
  bool emptyVideo = false;       // every video chunk empty
  enum { kNoIndex, kFromMovieType, kFromFileStart } index = kFromMovieType;
  int32_t indexShift = 0;      // added to every entry's offset
  bool videoIndexed = true;
  enum { kChunkSizes, kFirstVideoSize0, kOtherVideoSizes0, kEveryVideoSize0 } videoEntrySizes = kChunkSizes;
  bool paddingBeforeIndex = false;
  size_t trailingPadding = 0;  // empty chunks behind the index
};

struct DataChunk {
  const char* tag;
  size_t bytes;
};

bool IsVideoTag(const char* tag) { return tag[2] == 'd'; }

// The movie data the index names, whether or not the movie list holds it.
std::vector<DataChunk> DataChunks(const AviParts& p)
{
  std::vector<DataChunk> chunks(p.leadingSound, {"01wb", 2});
  if (p.emptyFirstVideo) chunks.push_back({"00dc", 0});
  for (size_t frame = 0; frame < kFrames; ++frame) {
    size_t picture = p.emptyVideo ? 0 : 100 + frame;  // one odd size, for its pad byte
    chunks.push_back({"00dc", picture});
    chunks.push_back({"01wb", 50});
    if (p.secondVideo && p.secondVideoData) chunks.push_back({"02dc", picture});
  }
  return chunks;
}

Bytes DataOf(const DataChunk& d) { return IsVideoTag(d.tag) && d.bytes ? GreyPicture(d.bytes) : Bytes(d.bytes, 0); }

Bytes MovieList(const AviParts& p)
{
  std::vector<Bytes> data;
  for (const auto& d : DataChunks(p)) data.push_back(ChunkOf(d.tag, DataOf(d)));
  if (p.movie == AviParts::kDataInRecordList) data = {ListOf("LIST", "rec ", data)};
  if (p.movie == AviParts::kPaddingOnly) data = {EmptyChunks(3)};
  if (p.movie == AviParts::kNothing) data.clear();
  return ListOf("LIST", "movi", data);
}

// The size an index entry gives the video chunk that is the stream's `nth`.
size_t VideoEntrySize(const AviParts& p, size_t nth, size_t bytes)
{
  switch (p.videoEntrySizes) {
    case AviParts::kFirstVideoSize0: return nth == 0 ? 0 : bytes;
    case AviParts::kOtherVideoSizes0: return nth > 0 ? 0 : bytes;
    case AviParts::kEveryVideoSize0: return 0;
    default: return bytes;
  }
}

// Entries for the data chunks, at the places they have in a movie list that holds them.
Bytes Index(const AviParts& p, size_t movieType)
{
  Bytes index;
  size_t at = movieType + 4 + (p.movie == AviParts::kDataInRecordList ? 12 : 0);
  size_t videoChunks = 0;
  for (const auto& d : DataChunks(p)) {
    bool video = strcmp(d.tag, "00dc") == 0;
    if (p.videoIndexed || !video) {
      index.insert(index.end(), d.tag, d.tag + 4);
      PutLe32(&index, 0x10);
      PutLe32(&index, (uint32_t)((p.index == AviParts::kFromFileStart ? at : at - movieType) + p.indexShift));
      PutLe32(&index, (uint32_t)(video ? VideoEntrySize(p, videoChunks++, d.bytes) : d.bytes));
    }
    at += 8 + d.bytes + (d.bytes & 1);
  }
  return index;
}

Bytes StreamList(const char* kind, const char* handler, size_t headerBytes, const Bytes* format)
{
  std::vector<Bytes> chunks = {ChunkOf("strh", StreamHeader(kind, handler, headerBytes))};
  if (format) chunks.push_back(ChunkOf("strf", *format));
  return ListOf("LIST", "strl", chunks);
}

Bytes BuildAvi(const AviParts& p)
{
  Bytes video = VideoFormat(p.videoFormat, p.videoCompression), sound = SoundFormat(p.audioFormat);
  std::vector<Bytes> headers;
  if (p.withMainHeader) headers.push_back(ChunkOf("avih", MainHeader(p.mainHeader, 2 + p.secondVideo + p.subtitles)));
  headers.push_back(StreamList("vids", p.videoHandler, p.videoHeader, p.withVideoFormat ? &video : nullptr));
  headers.push_back(StreamList("auds", "\0\0\0\0", 56, p.withAudioFormat ? &sound : nullptr));
  if (p.secondVideo) headers.push_back(StreamList("vids", p.videoHandler, 56, &video));
  if (p.subtitles) headers.push_back(StreamList("txts", "\0\0\0\0", 56, nullptr));
  if (p.junk) headers.push_back(ChunkOf("JUNK", Bytes(p.junk, 0)));
  if (p.headerPadding) headers.push_back(EmptyChunks(p.headerPadding));
  std::vector<Bytes> top = {ListOf("LIST", "hdrl", headers)};
  size_t movieType = 12 + top[0].size() + 8;
  if (p.movie != AviParts::kNoList) top.push_back(MovieList(p));
  if (p.paddingBeforeIndex) top.push_back(ChunkOf("JUNK", Bytes(16, 0)));
  if (p.index != AviParts::kNoIndex) top.push_back(ChunkOf("idx1", Index(p, movieType)));
  if (p.trailingPadding) top.push_back(EmptyChunks(p.trailingPadding));
  return ListOf("RIFF", "AVI ", top);
}

Bytes With(void (*change)(AviParts*), AviParts p = AviParts())
{
  change(&p);
  return BuildAvi(p);
}

// The offset of the size field of the first chunk with this tag, or of the first list of this type.
size_t SizeFieldOf(const Bytes& b, const char* tagOrType)
{
  auto at = std::search(b.begin(), b.end(), tagOrType, tagOrType + 4);
  EXPECT_NE(at, b.end()) << tagOrType;
  if (at - b.begin() >= 8 && std::equal(at - 8, at - 4, "LIST")) at -= 8;  // a list's type follows its head
  return (size_t)(at - b.begin()) + 4;
}

// The head of the nth chunk with this tag.
size_t HeadOf(const Bytes& b, const char* tag, size_t nth)
{
  auto at = std::search(b.begin(), b.end(), tag, tag + 4);
  for (size_t i = 0; i < nth && at != b.end(); ++i) at = std::search(at + 1, b.end(), tag, tag + 4);
  EXPECT_NE(at, b.end()) << tag << " " << nth;
  return (size_t)(at - b.begin());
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

// Decided through a file stream, as a movie's load decides it; the time it took is printed.
bool IsGraphContentBytes(const Bytes& bytes, const char* name = nullptr)
{
  const char* path = "graph_content_case.avi";
  WriteBytes(path, bytes);
  KeepCase(bytes, name);
  StreamSource source = {*GetFileStreamOps(), OpenFileStream(path, 0, 1, 0)};
  EXPECT_NE(source.stream, 0);
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  bool content = source.stream && IsGraphContent(&source);
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  if (source.stream) CloseFileStream(source.stream);
  remove(path);
  if (name) printf("%-58s %-8s %9zu bytes, decided in %.2f ms\n", name, content ? "handed" : "refused", bytes.size(),
                   (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart);
  return content;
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
      {"bytes after the RIFF chunk", [&] { Bytes b = whole; b.resize(b.size() + 100, 0); return b; }(), true},
      {"head only", head, false},
      {"head and zeros", zeros, false},
      {"head and random bytes", noise, false},
      {"stream list past the header list", Grown(whole, "strl", 120), false},
      {"stream header past its stream list", Grown(whole, "strh", 60), false},
      {"no main header", With([](AviParts* p) { p->withMainHeader = false; }), false},
      {"short main header", With([](AviParts* p) { p->mainHeader = 40; }), false},
      {"short stream header", With([](AviParts* p) { p->videoHeader = 44; }), false},
      {"video stream without a format", With([](AviParts* p) { p->withVideoFormat = false; }), false},
      {"sound stream without a format", With([](AviParts* p) { p->withAudioFormat = false; }), false},
      {"short video format", With([](AviParts* p) { p->videoFormat = 39; }), false},
      {"short sound format", With([](AviParts* p) { p->audioFormat = 12; }), false},
      {"no movie list", With([](AviParts* p) { p->movie = AviParts::kNoList; }), false},
  });
}

// Players read only as far as the movie data: what lies behind the index is not walked, and
// a list padded far beyond any real file's head is refused, both at once.
TEST(GraphContent, WalkEndsAtTheMovieAndPaddingIsBounded)
{
  ExpectDecisions({
      {"4 million empty chunks behind the index (32 MB)", With([](AviParts* p) { p->trailingPadding = 4000000; }), true},
      {"1 million empty chunks in the header list (8 MB)", With([](AviParts* p) { p->headerPadding = 1000000; }), false},
      {"1000 empty chunks in the header list", With([](AviParts* p) { p->headerPadding = 1000; }), true},
      {"a movie list of padding and no data", With([](AviParts* p) { p->movie = AviParts::kPaddingOnly; }), false},
  });
}

// The platform's parser waits for ever on an index whose video entries point outside the movie
// data, as after an INFO list moved it, or at a movie list with no data chunk. A sound entry
// naming a video chunk it plays.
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
      {"first entry, the video's, named as the sound's", FirstEntryNamed(BuildAvi(AviParts()), "01wb"), true},
      {"index running past the file", Grown(BuildAvi(AviParts()), "idx1", 16), false},
  });
}

// A recorder that never finished leaves the RIFF or movie list size at 0, all ones or what it
// meant to write: players read to the file's end, as long as the headers are whole and the
// movie list holds a whole data chunk. Only the streams the engine plays need their formats.
TEST(GraphContent, UnfinishedRecordingsAndSubtitleStreamsAreHandedOn)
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
      {"subtitle stream without a format", With([](AviParts* p) { p->subtitles = true; }), true},
  });
}

// The platform's parser waits for ever on a video stream whose first chunk a recording's cut
// runs through; a stream the cut leaves no chunk of at all it drops, and sound plays.
TEST(GraphContent, ACutThroughAVideoStreamsFirstChunkIsRefused)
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
      {"cut inside the first video chunk's head", CutAt(soundFirst, video + 2), true},
      {"cut after a whole sound chunk, before any video chunk", CutAt(soundFirst, video), true},
      {"cut after the first whole video chunk", CutAt(soundFirst, video + 8 + 100), true},
      {"movie list size 0, cut inside the first video chunk", SizedAs(CutAt(soundFirst, video + 58), "movi", 0), false},
  });
}

// The platform's parser waits for ever on a video stream whose first entry points past the
// file's end, wherever it stands, or, when the stream has no other picture, a few bytes off.
// Other entries a few bytes off it plays, and sound entries past the end. A stream no entry
// names it drops. A video entry among the first 4,096 past the end is refused, though one
// behind the first picture played.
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
      {"entry 1 3 bytes off", EntryMoved(late, 1, 3), true},
      {"entry 100 3 bytes off", EntryMoved(late, 100, 3), true},
      {"entry 4,095 3 bytes off", EntryMoved(late, 4095, 3), true},
      {"entry 100, a sound's, past the file's end", EntryMoved(late, 100, late.size()), true},
      {"the video's second entry past the file's end", EntryMoved(BuildAvi(AviParts()), 2, late.size()), false},
      {"a video stream no entry names", lateVideo(5000, false), true},
      {"the video's first entry past the 1,048,576 entries read", lateVideo(1 << 20, true), false},
  });
}

Bytes WithoutIndex(void (*change)(AviParts*))
{
  AviParts p;
  p.index = AviParts::kNoIndex;
  return With(change, p);
}

// Without an index the platform reads the movie list, and waits for ever on a video stream whose
// first chunk holding data runs past its list, whether the file is an unfinished recording or
// reads as whole: cut and then sized to the cut by a repair tool, or its size damaged. An empty
// chunk holds no picture. A stream left with no data at all it drops.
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
    p->emptyFirstVideo = true;
  });
  size_t video = HeadOf(soundFirst, "00dc", 0), recordVideo = HeadOf(inRecord, "00dc", 0);
  size_t secondStream = HeadOf(twoVideos, "02dc", 0), afterEmpty = HeadOf(emptyFirst, "00dc", 1);
  ExpectDecisions({
      {"cut inside the first video chunk, sizes repaired", RepairedCut(soundFirst, video + 58), false},
      {"cut after the first video chunk, sizes repaired", RepairedCut(soundFirst, video + 108), true},
      {"cut inside the second video chunk, sizes repaired", RepairedCut(soundFirst, HeadOf(soundFirst, "00dc", 1) + 58), true},
      {"cut before any video chunk, sizes repaired", RepairedCut(soundFirst, video), true},
      {"two videos, cut inside the second's first chunk, sizes repaired", RepairedCut(twoVideos, secondStream + 58), false},
      {"two videos, cut after the second's first chunk, sizes repaired", RepairedCut(twoVideos, secondStream + 108), true},
      {"a second video stream with no chunk", WithoutIndex([](AviParts* p) {
         p->secondVideo = true;
         p->secondVideoData = false;
       }),
       true},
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
       SizedAt(soundFirst, HeadOf(soundFirst, "01wb", 1) + 4, 100000), true},
      {"1,100 sound chunks before the first video chunk (the walk's bound)",
       WithoutIndex([](AviParts* p) { p->leadingSound = 1100; }), false},
  });
}

// Where an index stands right behind the movie list the platform reads the movie through it,
// with the sizes its entries give, even in an unfinished recording. It waits for ever on a video
// stream whose entries all have size 0; one entry of another size is enough. Its offsets count
// from the movie list or the file's start as the first entry, of whichever stream, says: an
// offset short of the movie list's head counts from the list. Sound entries past the file's end
// or a few bytes off it plays. A chunk an entry names must be whole, though the platform reads
// only as far as the entry's size.
TEST(GraphContent, AnIndexGivesEachVideoStreamAPicture)
{
  Bytes videoFirst = BuildAvi(AviParts());
  Bytes soundFirst = With([](AviParts* p) { p->leadingSound = 2; });
  Bytes everyVideoSize0 = With([](AviParts* p) { p->videoEntrySizes = AviParts::kEveryVideoSize0; });
  size_t soundFirstMovieHead = SizeFieldOf(soundFirst, "movi") - 4, firstOffset = 4;
  ExpectDecisions({
      {"every video entry of size 0", everyVideoSize0, false},
      {"only the first video entry of size 0", With([](AviParts* p) { p->videoEntrySizes = AviParts::kFirstVideoSize0; }), true},
      {"only the other video entries of size 0", With([](AviParts* p) { p->videoEntrySizes = AviParts::kOtherVideoSizes0; }),
       true},
      {"an empty first video chunk and its entry", With([](AviParts* p) { p->emptyFirstVideo = true; }), true},
      {"RIFF size 0, every video entry of size 0", SizedAs(everyVideoSize0, "RIFF", 0), false},
      {"every video entry of size 0, behind padding the platform does not read", With([](AviParts* p) {
         p->videoEntrySizes = AviParts::kEveryVideoSize0;
         p->paddingBeforeIndex = true;
       }),
       true},
      {"the first video chunk's size past the movie list, its entry whole (the platform plays it)",
       SizedAs(videoFirst, "00dc", 100000), false},
      {"1,100 sound chunks before the first video chunk", With([](AviParts* p) { p->leadingSound = 1100; }), true},
      {"the sound's first entry past the file's end", EntryMoved(videoFirst, 1, videoFirst.size()), true},
      {"the sound's first entry 3 bytes off", EntryMoved(videoFirst, 1, 3), true},
      {"the index's first entry, the sound's, 3 bytes off", EntryMoved(soundFirst, 0, 3), true},
      {"the index's first entry, the sound's, past the file's end", EntryMoved(soundFirst, 0, soundFirst.size()), false},
      {"the index's first entry, the sound's, one byte short of the movie list's head",
       EntryMoved(soundFirst, 0, soundFirstMovieHead - 1 - firstOffset), true},
      {"the index's first entry, the sound's, at the movie list's head",
       EntryMoved(soundFirst, 0, soundFirstMovieHead - firstOffset), false},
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

// A cut file is refused until its movie list holds a whole data chunk, and handed on from there
// as an unfinished recording, up to a cut inside the index, but for a cut through the first
// video chunk behind a sound chunk.
TEST(GraphContent, TruncationsAreRefusedUntilTheMovieHoldsData)
{
  for (size_t leadingSound : {0, 1}) {
    AviParts p;
    p.leadingSound = leadingSound;
    Bytes whole = BuildAvi(p);
    size_t video = SizeFieldOf(whole, "00dc") - 4;
    size_t firstDataEnd = leadingSound ? SizeFieldOf(whole, "01wb") + 4 + 2 : video + 108;
    size_t index = SizeFieldOf(whole, "idx1") - 4;
    for (size_t size = 0; size < whole.size(); ++size) {
      bool cutThroughVideo = size >= video + 8 && size < video + 108;
      EXPECT_EQ(IsGraphContentBytes(CutAt(whole, size)), size >= firstDataEnd && size < index + 8 && !cutThroughVideo)
          << leadingSound << " " << size;
    }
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
