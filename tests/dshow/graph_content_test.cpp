// What a graph may be handed: an AVI's chunk tree is walked as far as its stream headers and
// its movie list, and one that runs past its file or parent, or lacks a part, is refused.
#include "dshow/dshow.h"
#include "core/core.h"
#include <gtest/gtest.h>
#include <algorithm>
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

Bytes StreamHeader(const char* kind, size_t bytes)
{
  Bytes b = Tag(kind);
  b.resize(bytes, 1);
  return b;
}

// The parts of a small AVI, each of which a case may change.
struct AviParts {
  size_t mainHeader = 56;
  bool withMainHeader = true;
  size_t videoHeader = 56, videoFormat = 40, audioFormat = 18;
  bool withVideoFormat = true;
  bool withMovie = true;
  size_t junk = 0;  // an odd-sized chunk in the header list
};

Bytes BuildAvi(const AviParts& p)
{
  std::vector<Bytes> headers;
  if (p.withMainHeader) headers.push_back(ChunkOf("avih", Bytes(p.mainHeader, 0)));
  std::vector<Bytes> video = {ChunkOf("strh", StreamHeader("vids", p.videoHeader))};
  if (p.withVideoFormat) video.push_back(ChunkOf("strf", Bytes(p.videoFormat, 2)));
  headers.push_back(ListOf("LIST", "strl", video));
  headers.push_back(ListOf("LIST", "strl", {ChunkOf("strh", StreamHeader("auds", 56)), ChunkOf("strf", Bytes(p.audioFormat, 3))}));
  if (p.junk) headers.push_back(ChunkOf("JUNK", Bytes(p.junk, 0)));
  std::vector<Bytes> top = {ListOf("LIST", "hdrl", headers)};
  if (p.withMovie) top.push_back(ListOf("LIST", "movi", {ChunkOf("00dc", Bytes(100, 9)), ChunkOf("01wb", Bytes(50, 8))}));
  top.push_back(ChunkOf("idx1", Bytes(32, 0)));
  return ListOf("RIFF", "AVI ", top);
}

struct ContentCase {
  const char* name;
  Bytes bytes;
  bool content;  // a graph may be handed it
};

bool IsGraphContentBytes(const Bytes& bytes)
{
  MemoryStream* stream = OpenMemoryStream(bytes.data(), (int32_t)bytes.size());
  StreamSource source = {*GetMemoryStreamOps(), (StreamHandle)stream};
  bool content = IsGraphContent(&source);
  CloseMemoryStream(source.stream);
  return content;
}

// Adds to the size of the first chunk with this tag, or of the first list of this type.
Bytes Grown(Bytes b, const char* tagOrType, uint32_t more)
{
  auto at = std::search(b.begin(), b.end(), tagOrType, tagOrType + 4);
  EXPECT_NE(at, b.end()) << tagOrType;
  if (at - b.begin() >= 8 && std::equal(at - 8, at - 4, "LIST")) at -= 8;  // a list's type follows its head
  uint32_t size = 0;
  memcpy(&size, &at[4], 4);
  size += more;
  memcpy(&at[4], &size, 4);
  return b;
}

TEST(GraphContent, AviChunkTreeMustBeWholeAsFarAsItsHeadersAndMovie)
{
  auto with = [](void (*change)(AviParts*)) {
    AviParts p;
    change(&p);
    return BuildAvi(p);
  };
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
  const ContentCase cases[] = {
      {"whole", whole, true},
      {"odd-sized chunk with its pad byte", with([](AviParts* p) { p->junk = 7; }), true},
      {"stream header without its frame rectangle", with([](AviParts* p) { p->videoHeader = 48; }), true},
      {"bytes after the RIFF chunk", [&] { Bytes b = whole; b.resize(b.size() + 100, 0); return b; }(), true},
      {"head only", head, false},
      {"head and zeros", zeros, false},
      {"head and random bytes", noise, false},
      {"RIFF past the file", Grown(whole, "RIFF", 2), false},
      {"stream list past the header list", Grown(whole, "strl", 120), false},
      {"stream header past its stream list", Grown(whole, "strh", 60), false},
      {"no main header", with([](AviParts* p) { p->withMainHeader = false; }), false},
      {"short main header", with([](AviParts* p) { p->mainHeader = 40; }), false},
      {"short stream header", with([](AviParts* p) { p->videoHeader = 44; }), false},
      {"no stream format", with([](AviParts* p) { p->withVideoFormat = false; }), false},
      {"short video format", with([](AviParts* p) { p->videoFormat = 39; }), false},
      {"short sound format", with([](AviParts* p) { p->audioFormat = 12; }), false},
      {"no movie list", with([](AviParts* p) { p->withMovie = false; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGraphContentBytes(c.bytes), c.content) << c.name;
}

TEST(GraphContent, EveryTruncationOfAWholeAviIsRefused)
{
  Bytes whole = BuildAvi(AviParts());
  for (size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(IsGraphContentBytes(Bytes(whole.begin(), whole.begin() + size))) << size;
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
