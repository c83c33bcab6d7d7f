// The decoder chain over memory streams: exact PCM for the WAVE methods, exact lengths for
// Vorbis and MP3, the skip bits, seeking, and damaged or lying files.
#include "core/core_local.h"
#include "sound/sound_local.h"
#include "dshow/dshow.h"
#include "tests/support/sound_files.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

typedef std::vector<uint8_t> Bytes;

namespace {

Bytes ReadFileBytes(const char* name)
{
  std::ifstream file(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int g_seeks;
int CountingSeek(StreamHandle stream, int32_t offset, int origin)
{
  ++g_seeks;
  return SeekMemoryStream(stream, offset, origin);
}

}  // namespace

// A decoder over a memory stream of its own; everything is closed with it.
struct MemoryDecoder {
  Bytes data;
  StreamSource source;
  SoundDecoder decoder;
  int opened;

  explicit MemoryDecoder(Bytes bytes, int32_t skip = 0, int32_t bytesPerSample = 2) : data(std::move(bytes))
  {
    source.ops = *GetMemoryStreamOps();
    source.ops.seek = CountingSeek;
    source.stream = reinterpret_cast<StreamHandle>(OpenMemoryStream(data.data(), (int32_t)data.size()));
    opened = OpenSoundDecoder(&decoder, &source, skip, bytesPerSample, 0);
  }
  ~MemoryDecoder()
  {
    if (opened == 0) CloseSoundDecoder(&decoder);
    CloseMemoryStream(source.stream);
  }
  Bytes DecodeWhole()
  {
    WAVEFORMATEX format;
    uint8_t* pcm = nullptr;
    int32_t size = 0;
    EXPECT_EQ(DecodeWholeSound(&decoder, &format, &pcm, &size), 0);
    Bytes out(pcm, pcm + size);
    MemFree(pcm);
    return out;
  }
};

class SoundDecoderTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(LoadAcmLibrary(), 0);
  }
  static void TearDownTestSuite()
  {
    FreeAcmLibrary();
    CoUninitialize();
  }
};

namespace {

// Offset of the first sample of a canonical 44-byte-header WAVE made by sox.
size_t DataOffset(const Bytes& wave)
{
  for (size_t i = 12; i + 8 <= wave.size(); ++i)
    if (!memcmp(&wave[i], "data", 4)) return i + 8;
  return 0;
}

}  // namespace

TEST_F(SoundDecoderTest, WavePcmDecodesToTheStoredSamples)
{
  Bytes file = ReadFileBytes("pcm16.wav");
  MemoryDecoder d(file);
  ASSERT_EQ(d.opened, 0);
  EXPECT_EQ(d.decoder.method, kMethodWavePcm);
  EXPECT_EQ(d.decoder.format.nChannels, 2);
  EXPECT_EQ(d.decoder.format.nSamplesPerSec, 22050u);
  EXPECT_EQ(d.decoder.format.nAvgBytesPerSec, 88200u);
  EXPECT_EQ(GetSoundDecoderPcmSize(&d.decoder), 88200);
  Bytes pcm = d.DecodeWhole();
  EXPECT_EQ(pcm, Bytes(file.begin() + DataOffset(file), file.end()));

  // Read in odd pieces through the block layer: the same bytes.
  Bytes pieces;
  ASSERT_EQ(SeekSoundDecoder(&d.decoder, 0), 0);
  uint8_t buffer[777];
  int32_t got;
  while ((got = ReadSoundDecoder(&d.decoder, buffer, sizeof buffer)) > 0) pieces.insert(pieces.end(), buffer, buffer + got);
  EXPECT_EQ(pieces, pcm);
  EXPECT_EQ(ReadSoundDecoder(&d.decoder, buffer, sizeof buffer), 0);
}

TEST_F(SoundDecoderTest, ShortFormatChunkRecomputesBitsFromBlockAlign)
{
  Bytes file = ReadFileBytes("pcm8.wav");
  ASSERT_EQ(file[16], 16);  // sox writes the 16-byte chunk
  file[34] = 99;            // bits per sample: a lie the short chunk must not keep
  MemoryDecoder d(file);
  ASSERT_EQ(d.opened, 0);
  EXPECT_EQ(d.decoder.format.wBitsPerSample, 8);
  EXPECT_EQ(d.decoder.format.cbSize, 0);
  EXPECT_EQ(d.DecodeWhole().size(), 4000u);
}

TEST_F(SoundDecoderTest, FloatSamplesBecomeSixteenBit)
{
  Bytes file = ReadFileBytes("float.wav");
  MemoryDecoder d(file);
  ASSERT_EQ(d.opened, 0);
  EXPECT_EQ(d.decoder.format.wBitsPerSample, 16);
  EXPECT_EQ(d.decoder.format.nBlockAlign, 4);
  Bytes pcm = d.DecodeWhole();
  size_t at = DataOffset(file);
  ASSERT_EQ(pcm.size(), (file.size() - at) / 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    float v;
    memcpy(&v, &file[at + i * 4], 4);
    double expected = std::trunc(v * 32768.0);
    expected = expected > 32767 ? 32767 : expected < -32768 ? -32768 : expected;
    int16_t got;
    memcpy(&got, &pcm[i * 2], 2);
    ASSERT_EQ(got, (int16_t)expected) << "sample " << i;
  }
}

namespace {

// A one-channel float WAVE built here, with the values at the edges of the range.
Bytes FloatWave(const std::vector<float>& samples)
{
  Bytes w(44);
  uint32_t dataBytes = (uint32_t)samples.size() * 4;
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&w[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&w[at], &v, 2); };
  memcpy(&w[0], "RIFF", 4), put32(4, 36 + dataBytes), memcpy(&w[8], "WAVEfmt ", 8), put32(16, 16);
  put16(20, 3), put16(22, 1), put32(24, 8000), put32(28, 32000), put16(32, 4), put16(34, 32);
  memcpy(&w[36], "data", 4), put32(40, dataBytes);
  for (float s : samples) {
    uint8_t b[4];
    memcpy(b, &s, 4);
    w.insert(w.end(), b, b + 4);
  }
  return w;
}

}  // namespace

TEST_F(SoundDecoderTest, FloatEdgesClampAndNanIsSilent)
{
  MemoryDecoder d(FloatWave({1.0f, -1.0f, 0.5f, 2.0f, -3.0f, NAN, -0.00001f}));
  ASSERT_EQ(d.opened, 0);
  Bytes pcm = d.DecodeWhole();
  ASSERT_EQ(pcm.size(), 14u);
  int16_t s[7];
  memcpy(s, pcm.data(), 14);
  EXPECT_EQ(s[0], 32767);
  EXPECT_EQ(s[1], -32768);
  EXPECT_EQ(s[2], 16384);
  EXPECT_EQ(s[3], 32767);
  EXPECT_EQ(s[4], -32768);
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(s[6], 0);
}

TEST_F(SoundDecoderTest, AdpcmWavesGoThroughAcm)
{
  for (const char* name : {"ima.wav", "ms.wav"}) {
    SCOPED_TRACE(name);
    MemoryDecoder d(ReadFileBytes(name));
    ASSERT_EQ(d.opened, 0);
    EXPECT_EQ(d.decoder.method, kMethodAcm);
    EXPECT_EQ(d.decoder.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(d.decoder.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(d.decoder.format.nChannels, 1);
    Bytes pcm = d.DecodeWhole();
    // sox wrote 11025 frames; ADPCM pads its last block, so a few more may come out.
    EXPECT_GE(pcm.size(), 11025u * 2 - 2048);
    EXPECT_LE(pcm.size(), (size_t)GetSoundDecoderPcmSize(&d.decoder));

    // A seek back and forth lands on the same bytes as the whole decode.
    uint8_t piece[64];
    ASSERT_EQ(SeekSoundDecoder(&d.decoder, 5000), 0);
    ASSERT_EQ(ReadSoundDecoder(&d.decoder, piece, 64), 64);
    EXPECT_EQ(0, memcmp(piece, &pcm[10000], 64));
    ASSERT_EQ(SeekSoundDecoder(&d.decoder, 100), 0);
    ASSERT_EQ(ReadSoundDecoder(&d.decoder, piece, 64), 64);
    EXPECT_EQ(0, memcmp(piece, &pcm[200], 64));
  }
}

TEST_F(SoundDecoderTest, OggVorbisHasItsExactLength)
{
  MemoryDecoder d(ReadFileBytes("tone.ogg"));
  ASSERT_EQ(d.opened, 0);
  EXPECT_EQ(d.decoder.method, kMethodVorbis);
  EXPECT_EQ(d.decoder.format.nChannels, 2);
  EXPECT_EQ(d.decoder.format.nSamplesPerSec, 22050u);
  EXPECT_EQ(GetSoundDecoderPcmSize(&d.decoder), 88200);
  Bytes pcm = d.DecodeWhole();
  EXPECT_EQ(pcm.size(), 88200u);

  MemoryDecoder narrow(ReadFileBytes("tone.ogg"), 0, 1);
  ASSERT_EQ(narrow.opened, 0);
  EXPECT_EQ(narrow.decoder.format.wBitsPerSample, 8);
  EXPECT_EQ(narrow.DecodeWhole().size(), 44100u);
}

// Vorbis keeps 5.1 and 7.1 in its own channel order; DirectSound takes WAVE's. The fixtures
// hold a tone on one channel alone, put there in WAVE's order (the encoder reorders it), 16-bit
// and 8-bit output alike.
TEST_F(SoundDecoderTest, VorbisSurroundComesInWaveOrder)
{
  struct Case {
    const char* file;
    int channels;
    int toned;
  } cases[] = {{"centre51.ogg", 6, 2}, {"side71.ogg", 8, 6}};
  for (const Case& c : cases) {
    for (int32_t word : {2, 1}) {
      SCOPED_TRACE(testing::Message() << c.file << ", " << word << " bytes a sample");
      MemoryDecoder d(ReadFileBytes(c.file), 0, word);
      ASSERT_EQ(d.opened, 0);
      ASSERT_EQ(d.decoder.format.nChannels, c.channels);
      Bytes pcm = d.DecodeWhole();
      std::vector<double> loudness(c.channels);
      for (size_t at = 0; at + word <= pcm.size(); at += word) {
        int sample = word == 2 ? (int16_t)(pcm[at] | pcm[at + 1] << 8) : pcm[at] - 128;
        loudness[at / word % c.channels] += std::abs(sample);
      }
      for (int channel = 0; channel < c.channels; ++channel) {
        if (channel == c.toned) continue;
        EXPECT_LT(loudness[channel] * 100, loudness[c.toned]) << "channel " << channel;
      }
    }
  }
}

namespace {

// The MP3 file with an ID3v2 tag (holding sync-like bytes) in front and an ID3v1 trailer.
Bytes WithTags(const Bytes& mp3)
{
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  for (int i = 0; i < 20; ++i) tagged.push_back(i % 2 ? 0xFB : 0xFF);
  tagged.insert(tagged.end(), mp3.begin(), mp3.end());
  Bytes trailer(128, 0xFF);
  memcpy(trailer.data(), "TAG", 3);
  tagged.insert(tagged.end(), trailer.begin(), trailer.end());
  return tagged;
}

}  // namespace

TEST_F(SoundDecoderTest, Mp3ThroughAcmIgnoresTheTags)
{
  Bytes plainFile = ReadFileBytes("tone.mp3");
  MemoryDecoder plain(plainFile, kSkipWavePcm | kSkipWaveAcm | kSkipOggVorbis);
  ASSERT_EQ(plain.opened, 0);
  EXPECT_EQ(plain.decoder.method, kMethodAcm);
  EXPECT_EQ(plain.decoder.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(plain.decoder.format.nChannels, 2);
  int32_t size = GetSoundDecoderPcmSize(&plain.decoder);
  EXPECT_EQ(size % 4608, 0);  // whole frames of 1152 stereo 16-bit samples
  EXPECT_GE(size, 44100 * 4);
  Bytes pcm = plain.DecodeWhole();
  EXPECT_GE(pcm.size(), 44100u * 4);

  MemoryDecoder tagged(WithTags(plainFile));
  ASSERT_EQ(tagged.opened, 0);
  EXPECT_EQ(tagged.decoder.method, kMethodAcm);
  EXPECT_EQ(GetSoundDecoderPcmSize(&tagged.decoder), size);
  EXPECT_EQ(tagged.DecodeWhole(), pcm);
}

TEST_F(SoundDecoderTest, Mp3ThroughTheGraphWhenAcmIsSkipped)
{
  Bytes file = ReadFileBytes("tone.mp3");
  MemoryDecoder viaAcm(file, kSkipWavePcm | kSkipWaveAcm | kSkipOggVorbis);
  ASSERT_EQ(viaAcm.opened, 0);
  MemoryDecoder viaGraph(file, kSkipWavePcm | kSkipWaveAcm | kSkipOggVorbis | kSkipMp3Acm);
  ASSERT_EQ(viaGraph.opened, 0);
  EXPECT_EQ(viaGraph.decoder.method, kMethodMemory);
  EXPECT_EQ(viaGraph.decoder.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(viaGraph.decoder.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(viaGraph.decoder.format.nChannels, 2);
  EXPECT_EQ(viaGraph.decoder.format.nBlockAlign, 4);
  Bytes pcm = viaGraph.DecodeWhole();
  EXPECT_EQ((int32_t)pcm.size(), GetSoundDecoderPcmSize(&viaGraph.decoder));
  // The two decoders may trim the encoder's delay differently, by at most a few frames.
  EXPECT_NEAR((double)pcm.size(), (double)GetSoundDecoderPcmSize(&viaAcm.decoder), 3 * 4608.0);

  uint8_t piece[64];  // reads and seeks over the decoded block
  ASSERT_EQ(SeekSoundDecoder(&viaGraph.decoder, 1000), 0);
  ASSERT_EQ(ReadSoundDecoder(&viaGraph.decoder, piece, 64), 64);
  EXPECT_EQ(0, memcmp(piece, &pcm[4000], 64));
}

TEST_F(SoundDecoderTest, SkipBitsChooseTheDecoder)
{
  Bytes wave = ReadFileBytes("pcm16.wav");
  MemoryDecoder viaAcm(wave, kSkipWavePcm);
  ASSERT_EQ(viaAcm.opened, 0);
  EXPECT_EQ(viaAcm.decoder.method, kMethodAcm);
  EXPECT_EQ(viaAcm.DecodeWhole(), Bytes(wave.begin() + DataOffset(wave), wave.end()));

  MemoryDecoder none(ReadFileBytes("tone.mp3"), 31);
  EXPECT_EQ(none.opened, -1);
  // The graph's splitters read Ogg too, so only both bits keep an Ogg file closed.
  MemoryDecoder noOgg(ReadFileBytes("tone.ogg"), kSkipOggVorbis | kSkipMp3Graph);
  EXPECT_EQ(noOgg.opened, -1);
}

// The graph path sees no WAVE (the engine's own decoders own it, and a platform parser can
// hang on a damaged one), and damaged MP3s through it end: decoded, or refused once the graph
// stops getting on (a hang would hold the test to its time limit).
TEST_F(SoundDecoderTest, GraphPathTakesNoWaveAndDamagedMp3sEnd)
{
  const int32_t onlyGraph = kSkipWavePcm | kSkipWaveAcm | kSkipOggVorbis | kSkipMp3Acm;
  Bytes wave = ReadFileBytes("pcm16.wav");
  MemoryDecoder viaGraph(wave, onlyGraph);
  EXPECT_EQ(viaGraph.opened, -1);
  Bytes fast = wave;
  const uint32_t rate = 0x80000000u;
  memcpy(&fast[24], &rate, 4);
  // A WAVE its own decoders refuse reaches no graph. MP3 through ACM is left out: it scans any
  // data for a frame sync, and samples can look like a valid first frame.
  MemoryDecoder refused(fast, kSkipMp3Acm);
  EXPECT_EQ(refused.opened, -1);

  std::mt19937 random(20261215);
  Bytes mp3 = ReadFileBytes("tone.mp3");
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Bytes bad = mp3;
    for (int i = 0; i < 1 + (int)(random() % 8); ++i) bad[random() % 2 ? random() % 256 : random() % bad.size()] = (uint8_t)random();
    if (round % 4 == 3) bad.resize(random() % bad.size());
    MemoryDecoder d(bad, onlyGraph);
    if (d.opened == 0) {
      EXPECT_LE((int64_t)d.DecodeWhole().size(), (int64_t)GetSoundDecoderPcmSize(&d.decoder));
    }
  }
}

TEST_F(SoundDecoderTest, SeekWithinFifteenBytesLeavesTheSource)
{
  MemoryDecoder d(ReadFileBytes("pcm16.wav"));
  ASSERT_EQ(d.opened, 0);
  uint8_t buffer[100];
  ASSERT_EQ(ReadSoundDecoder(&d.decoder, buffer, 100), 100);
  int before = g_seeks;
  EXPECT_EQ(SeekSoundDecoder(&d.decoder, 25), 0);  // 100 bytes: where it stands
  EXPECT_EQ(SeekSoundDecoder(&d.decoder, 28), 0);  // 12 bytes away
  EXPECT_EQ(SeekSoundDecoder(&d.decoder, 22), 0);  // 12 bytes back
  EXPECT_EQ(g_seeks, before);
  EXPECT_EQ(SeekSoundDecoder(&d.decoder, 29), 0);  // 16 bytes away
  EXPECT_GT(g_seeks, before);
  EXPECT_EQ(d.decoder.position, 116);
}

// Bits in the order the Vorbis bit reader takes them: least significant first in each byte.
struct BitWriter {
  Bytes out;
  int64_t bits = 0;
  void Put(int bit)
  {
    if (bits % 8 == 0) out.push_back(0);
    out.back() |= (uint8_t)(bit << (bits++ % 8));
  }
  void Copy(const uint8_t* from, int64_t begin, int64_t end)
  {
    for (int64_t b = begin; b < end; ++b) Put(from[b / 8] >> (b % 8) & 1);
  }
};

struct PagePacket {
  size_t start, size;
};

namespace {

// The packets of the page at `page`, from its lacing values; each must end in the page.
std::vector<PagePacket> PagePackets(const Bytes& file, size_t page)
{
  size_t segments = file[page + 26], at = page + 27 + segments;
  std::vector<PagePacket> packets = {{at, 0}};
  for (size_t i = 0; i < segments; ++i) {
    uint8_t lace = file[page + 27 + i];
    packets.back().size += lace;
    at += lace;
    if (lace < 255) packets.push_back({at, 0});
  }
  EXPECT_EQ(packets.back().size, 0u);  // no packet runs on into the next page
  packets.pop_back();
  return packets;
}

// The file with the page at `page` laid out again around one replaced packet.
Bytes ReplacePacket(const Bytes& file, size_t page, size_t packetStart, const Bytes& packet)
{
  std::vector<PagePacket> packets = PagePackets(file, page);
  Bytes laid(&file[page], &file[page] + 27), body;
  for (const PagePacket& p : packets) {
    const uint8_t* bytes = p.start == packetStart ? packet.data() : &file[p.start];
    size_t size = p.start == packetStart ? packet.size() : p.size;
    for (size_t left = size;; left -= 255) {
      laid.push_back((uint8_t)(left < 255 ? left : 255));
      if (left < 255) break;
    }
    body.insert(body.end(), bytes, bytes + size);
  }
  laid[26] = (uint8_t)(laid.size() - 27);
  laid.insert(laid.end(), body.begin(), body.end());
  Bytes out(file.begin(), file.begin() + page);
  out.insert(out.end(), laid.begin(), laid.end());
  out.insert(out.end(), file.begin() + (packets.back().start + packets.back().size), file.end());
  RewriteOggPageChecksum(out, page);
  return out;
}

}  // namespace

// The setup header's first codebook of map type 1 (a residue book) made one of dimension 0:
// its lookup values go with the dimension, as the library then reads none, so the header
// still opens.
// The first setup header of a file (its page, start and size) with its codebooks walked.
struct SetupHeader {
  size_t page = 0, at = 0, size = 0;
  VorbisCodebook books[kMaxVorbisCodebooks];
  int32_t count = 0;
};

namespace {

bool FindSetupHeader(const Bytes& file, SetupHeader* found)
{
  static const uint8_t setup[] = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  size_t at = std::search(file.begin(), file.end(), setup, setup + 7) - file.begin();
  size_t page = 0;
  for (size_t p = 0; p < at; ++p)
    if (!memcmp(&file[p], "OggS", 4)) page = p;
  std::vector<PagePacket> packets = PagePackets(file, page);
  auto packet = std::find_if(packets.begin(), packets.end(), [at](const PagePacket& p) { return p.start == at; });
  EXPECT_NE(packet, packets.end());
  if (packet == packets.end()) return false;
  found->page = page;
  found->at = at;
  found->size = packet->size;
  found->count = WalkVorbisCodebooks(&file[at], (int32_t)packet->size, found->books);
  EXPECT_EQ(found->count, file[at + 7] + 1);  // every codebook walked
  return true;
}

Bytes WithResidueCodebookOfDimensionZero(const Bytes& file)
{
  SetupHeader h;
  if (!FindSetupHeader(file, &h)) return file;
  const VorbisCodebook *begin = h.books, *end = h.books + h.count;
  const VorbisCodebook* book = std::find_if(begin, end, [](const VorbisCodebook& b) { return b.mapType == 1; });
  EXPECT_NE(book, end);
  if (book == end) return file;
  BitWriter changed;
  changed.Copy(&file[h.at], 0, book->dimensionBit);
  for (int i = 0; i < 16; ++i) changed.Put(0);
  changed.Copy(&file[h.at], book->dimensionBit + 16, book->valuesBit);
  changed.Copy(&file[h.at], book->endBit, (int64_t)h.size * 8);
  return ReplacePacket(file, h.page, h.at, changed.out);
}

// The first codebook whose lengths are written one per entry (neither ordered nor sparse) with
// its first codeword one bit shorter (the code space overfilled) or longer (a gap left).
Bytes WithFirstCodewordLengthMoved(const Bytes& file, int by)
{
  SetupHeader h;
  if (!FindSetupHeader(file, &h)) return file;
  auto bit = [&](int64_t b) { return file[h.at + b / 8] >> (b % 8) & 1; };
  auto lengthOf = [&](const VorbisCodebook& b) {
    int value = 0;
    for (int i = 0; i < 5; ++i) value |= bit(b.lengthsBit + 2 + i) << i;
    return value + 1;
  };
  const VorbisCodebook *begin = h.books, *end = h.books + h.count;
  const VorbisCodebook* book = std::find_if(begin, end, [&](const VorbisCodebook& b) {
    int moved = lengthOf(b) + by;
    return b.dimension > 0 && bit(b.lengthsBit) == 0 && bit(b.lengthsBit + 1) == 0 && moved >= 1 && moved <= 32;
  });
  EXPECT_NE(book, end);
  if (book == end) return file;
  BitWriter changed;
  changed.Copy(&file[h.at], 0, book->lengthsBit + 2);
  for (int i = 0, value = lengthOf(*book) + by - 1; i < 5; ++i) changed.Put(value >> i & 1);
  changed.Copy(&file[h.at], book->lengthsBit + 7, (int64_t)h.size * 8);
  return ReplacePacket(file, h.page, h.at, changed.out);
}

}  // namespace

// A codebook of dimension 0 is accepted by the library, which then never returns from the
// first read: such a file is refused at open, in every logical stream of a chained file too.
TEST_F(SoundDecoderTest, VorbisCodebookOfDimensionZeroIsRefused)
{
  Bytes good = ReadFileBytes("tone.ogg");
  Bytes bad = WithResidueCodebookOfDimensionZero(good);
  Bytes chained = good;
  chained.insert(chained.end(), bad.begin(), bad.end());
  struct Case {
    const char* what;
    Bytes file;
    int opens;
  } cases[] = {{"as written", good, 0}, {"dimension 0", bad, -1}, {"dimension 0 in the second link", chained, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDecoder d(c.file, kSkipMp3Acm | kSkipMp3Graph);
    ASSERT_EQ(d.opened, c.opens);
    if (d.opened == 0) {
      EXPECT_EQ(d.decoder.method, kMethodVorbis);
    }
  }
}

// Codeword lengths that are no whole prefix code make the library fail setting the book up at
// the first read, and a further call then divides by zero: such a file is refused at open.
TEST_F(SoundDecoderTest, VorbisCodewordLengthsMustFillTheCodeSpace)
{
  Bytes good = ReadFileBytes("tone.ogg");
  Bytes chained = good;
  Bytes under = WithFirstCodewordLengthMoved(good, 1);
  chained.insert(chained.end(), under.begin(), under.end());
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {{"overfilled", WithFirstCodewordLengthMoved(good, -1)}, {"underfilled", under},
               {"underfilled in the second link", chained}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.file, good);
    MemoryDecoder d(c.file, kSkipMp3Acm | kSkipMp3Graph);
    EXPECT_EQ(d.opened, -1);
  }
}

TEST_F(SoundDecoderTest, NeverOpenedDecoderIsRefused)
{
  SoundDecoder d = {};
  uint8_t buffer[4];
  EXPECT_EQ(ReadSoundDecoder(&d, buffer, 4), -1);
  EXPECT_EQ(CloseSoundDecoder(&d), -1);
  EXPECT_EQ(GetSoundDecoderPcmSize(&d), -1);
}

// Sizes in headers that the data does not back: kept within the file, or refused.
TEST_F(SoundDecoderTest, LyingSizesStayInsideTheFile)
{
  Bytes wave = ReadFileBytes("pcm16.wav");
  size_t at = DataOffset(wave);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int opens;
    int32_t pcmSize;
    size_t bytes = 4;  // of the value, written little-endian
  } cases[] = {
      {"data size past the end", at - 4, 0x7FFFFFF0, 0, 88200},
      {"data size of 4 GiB - 1", at - 4, 0xFFFFFFFF, 0, 88200},
      {"odd data size", at - 4, 1001, 0, 1000},
      {"format chunk past the end", 16, 0xFFFFFF00, -1, 0},
      {"no channels", 22, 0, -1, 0, 2},
      {"declared average of 4 GiB, which disagrees with the rate", 28, 0xFFFFFFFF, -1, 0},
      {"rate of 2^31, whose average wraps to 0", 24, 0x80000000, -1, 0},
      {"rate of 4 GiB - 1", 24, 0xFFFFFFFF, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = wave;
    memcpy(&bad[c.offset], &c.value, c.bytes);
    MemoryDecoder d(bad, kSkipWaveAcm | kSkipMp3Acm | kSkipMp3Graph);
    ASSERT_EQ(d.opened, c.opens);
    if (c.opens) continue;
    EXPECT_EQ(GetSoundDecoderPcmSize(&d.decoder), c.pcmSize);
    EXPECT_EQ(d.decoder.blockSize, 88200);
    EXPECT_EQ(d.DecodeWhole().size(), (size_t)c.pcmSize);
  }

  Bytes tag = {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F};  // a tag larger than the file
  Bytes mp3 = ReadFileBytes("tone.mp3");
  tag.insert(tag.end(), mp3.begin(), mp3.end());
  MemoryDecoder hugeTag(tag, kSkipMp3Graph);
  EXPECT_EQ(hugeTag.opened, -1);
}

namespace {

// RF64's "ds64" body: the RIFF's size, the data's and the sample count, 64 bits each, then an
// empty table.
Bytes Ds64(uint64_t dataSize)
{
  Bytes body(28, 0);
  memcpy(&body[8], &dataSize, 8);
  return body;
}

// `count` empty chunks, then the rest.
std::vector<RiffChunk> AfterEmptyChunks(size_t count, std::vector<RiffChunk> rest)
{
  std::vector<RiffChunk> chunks(count, RiffChunk{"JUNK", {}});
  chunks.insert(chunks.end(), rest.begin(), rest.end());
  return chunks;
}

}  // namespace

// A WAVE file's chunks come in any order (ffmpeg's -rf64 auto puts JUNK before "fmt ", Broadcast
// WAVE puts "bext" first): "fmt " and "data" are read wherever they stand, every other chunk is
// skipped, bodies of odd size padded. RF64 is read with the data's size from "ds64". The walk
// stops past 1,024 chunks.
TEST_F(SoundDecoderTest, WaveChunksAreReadWhereverTheyStand)
{
  PCMWAVEFORMAT pcm = {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2}, 16};
  Bytes format(reinterpret_cast<uint8_t*>(&pcm), reinterpret_cast<uint8_t*>(&pcm) + sizeof pcm), samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (uint8_t)(i * 7);
  Bytes odd(samples.begin(), samples.end() - 1), half(samples.begin(), samples.begin() + 500);
  const RiffChunk fmt = {"fmt ", format}, data = {"data", samples}, all = {"data", samples, 0xFFFFFFFF};
  struct Case {
    const char* what;
    Bytes file;
    Bytes pcm;  // empty: refused
  } cases[] = {
      {"fmt then data", WaveOfChunks("RIFF", {fmt, data}), samples},
      {"JUNK first, as ffmpeg's -rf64 auto", WaveOfChunks("RIFF", {{"JUNK", Bytes(28)}, fmt, {"LIST", Bytes(26)}, data}), samples},
      {"bext first, fact and LIST between", WaveOfChunks("RIFF", {{"bext", Bytes(602)}, fmt, {"fact", Bytes(4)}, {"LIST", Bytes(9)}, data}),
       samples},
      {"data before fmt", WaveOfChunks("RIFF", {{"LIST", Bytes(4)}, data, fmt}), samples},
      {"bodies of odd size padded", WaveOfChunks("RIFF", {{"JUNK", Bytes(3)}, {"data", odd}, {"odd ", Bytes(1)}, fmt}),
       Bytes(odd.begin(), odd.end() - 1)},
      {"1,022 chunks before fmt and data", WaveOfChunks("RIFF", AfterEmptyChunks(1022, {fmt, data})), samples},
      {"1,023 chunks before them", WaveOfChunks("RIFF", AfterEmptyChunks(1023, {fmt, data})), {}},
      {"no data", WaveOfChunks("RIFF", {fmt, {"JUNK", samples}}), {}},
      {"no fmt", WaveOfChunks("RIFF", {{"JUNK", format}, data}), {}},
      {"fmt of 14 bytes", WaveOfChunks("RIFF", {{"fmt ", Bytes(format.begin(), format.begin() + 14)}, data}), {}},
      {"RF64, as ffmpeg's -rf64 always", WaveOfChunks("RF64", {{"ds64", Ds64(1000)}, fmt, {"LIST", Bytes(26)}, all}), samples},
      {"RF64 whose ds64 gives half the data", WaveOfChunks("RF64", {{"ds64", Ds64(500)}, fmt, all}), half},
      {"RF64 whose ds64 gives 2^40 bytes", WaveOfChunks("RF64", {{"ds64", Ds64(1ull << 40)}, fmt, all}), samples},
      {"RF64 with data of a 32-bit size", WaveOfChunks("RF64", {{"ds64", Ds64(0)}, fmt, data}), samples},
      {"RF64 without ds64", WaveOfChunks("RF64", {fmt, all}), {}},
      {"RF64 whose ds64 is not first", WaveOfChunks("RF64", {fmt, {"ds64", Ds64(1000)}, all}), {}},
      {"RF64 of a short ds64", WaveOfChunks("RF64", {{"ds64", Bytes(16)}, fmt, all}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDecoder d(c.file, kSkipMp3Graph);
    ASSERT_EQ(d.opened, c.pcm.empty() ? -1 : 0);
    if (d.opened) continue;
    EXPECT_EQ(d.decoder.method, kMethodWavePcm);
    EXPECT_EQ(d.DecodeWhole(), c.pcm);
  }

  SCOPED_TRACE("IMA ADPCM with JUNK first and LIST between, through ACM");
  Bytes ima = ReadFileBytes("ima.wav");
  ASSERT_EQ(memcmp(&ima[12], "fmt ", 4), 0);  // sox: "fmt ", then "fact" or "data"
  uint32_t formatSize;
  memcpy(&formatSize, &ima[16], 4);
  Bytes imaFormat(ima.begin() + 20, ima.begin() + 20 + formatSize), imaData(ima.begin() + DataOffset(ima), ima.end());
  MemoryDecoder plain(ima, kSkipMp3Graph);
  MemoryDecoder moved(WaveOfChunks("RIFF", {{"JUNK", Bytes(28)}, {"fmt ", imaFormat}, {"LIST", Bytes(5)}, {"data", imaData}}), kSkipMp3Graph);
  ASSERT_EQ(plain.opened, 0);
  ASSERT_EQ(moved.opened, 0);
  EXPECT_EQ(moved.decoder.method, kMethodAcm);
  EXPECT_EQ(moved.DecodeWhole(), plain.DecodeWhole());
}

// A file of a million empty chunks ends the walk at its bound and is refused by every decoder.
TEST_F(SoundDecoderTest, MillionsOfChunksAreRefusedAtTheBound)
{
  PCMWAVEFORMAT pcm = {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2}, 16};
  Bytes format(reinterpret_cast<uint8_t*>(&pcm), reinterpret_cast<uint8_t*>(&pcm) + sizeof pcm);
  Bytes file = WaveOfChunks("RIFF", AfterEmptyChunks(1 << 20, {{"fmt ", format}, {"data", Bytes(100)}}));
  g_seeks = 0;
  MemoryDecoder d(file, kSkipMp3Graph);
  EXPECT_EQ(d.opened, -1);
  EXPECT_LT(g_seeks, 4 * 1024) << "the WAVE walks stop at their bound";
}

namespace {

Bytes With16(Bytes file, size_t at, uint16_t value)
{
  memcpy(&file[at], &value, 2);
  return file;
}

}  // namespace

// The system's codecs trust the fields of a compressed format: each known format must agree
// with itself and with its data before a codec sees it, or the file is refused.
TEST_F(SoundDecoderTest, CompressedFormatsMustAgreeBeforeACodecSeesThem)
{
  Bytes ima = ReadFileBytes("ima.wav"), ms = ReadFileBytes("ms.wav"), mp3 = ReadFileBytes("tone.mp3");
  ASSERT_EQ(ima[20], WAVE_FORMAT_IMA_ADPCM);  // sox writes "fmt " first: fields from byte 20
  ASSERT_EQ(ms[20], WAVE_FORMAT_ADPCM);
  uint16_t imaSamples, msSamples;
  memcpy(&imaSamples, &ima[38], 2);
  memcpy(&msSamples, &ms[38], 2);

  MPEGLAYER3WAVEFORMAT layer3 = {};  // tone.mp3: MPEG-1 layer 3, 44100 Hz, stereo, 128 kbit/s
  layer3.wfx = {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
  layer3.wID = MPEGLAYER3_ID_MPEG;
  layer3.nBlockSize = 417;
  layer3.nFramesPerBlock = 1;
  MPEG1WAVEFORMAT mpeg = {};
  mpeg.wfx = {WAVE_FORMAT_MPEG, 2, 44100, 16000, 1, 0, sizeof mpeg - sizeof(WAVEFORMATEX)};
  mpeg.fwHeadLayer = ACM_MPEG_LAYER3;
  mpeg.dwHeadBitrate = 128000;
  auto mpegWith = [&](void (*change)(MPEG1WAVEFORMAT*)) {
    MPEG1WAVEFORMAT odd = mpeg;
    change(&odd);
    return WaveOf(&odd, sizeof odd, mp3);
  };
  MPEGLAYER3WAVEFORMAT noFrames = layer3;
  noFrames.nFramesPerBlock = 0;

  struct Case {
    const char* what;
    Bytes file;
    int opens;
  } cases[] = {
      {"IMA ADPCM as written", ima, 0},
      {"IMA samples per block one past the block", With16(ima, 38, imaSamples + 1), -1},
      {"IMA 3-bit samples", With16(ima, 34, 3), -1},
      {"IMA two channels in a mono block", With16(ima, 22, 2), -1},
      {"IMA without its samples per block", With16(ima, 36, 0), -1},
      {"MS ADPCM as written", ms, 0},
      {"MS 0 samples per block", With16(ms, 38, 0), -1},
      {"MS samples per block one past the block", With16(ms, 38, msSamples + 1), -1},
      {"MS no predictor pairs", With16(ms, 40, 0), -1},
      {"MS more predictor pairs than the chunk holds", With16(ms, 40, 200), -1},
      {"MPEG layer 3 as written", WaveOf(&layer3, sizeof layer3, mp3), 0},
      {"MPEG layer 3 of no frames per block", WaveOf(&noFrames, sizeof noFrames, mp3), -1},
      {"MPEG tag with a layer field of 3", mpegWith([](MPEG1WAVEFORMAT* f) { f->fwHeadLayer = 3; }), -1},
      {"MPEG tag of layer 2 over layer 3 frames", mpegWith([](MPEG1WAVEFORMAT* f) { f->fwHeadLayer = ACM_MPEG_LAYER2; }), -1},
      {"MPEG tag of one channel over stereo frames", mpegWith([](MPEG1WAVEFORMAT* f) { f->wfx.nChannels = 1; }), -1},
      {"MPEG tag at a rate the frames do not have", mpegWith([](MPEG1WAVEFORMAT* f) { f->wfx.nSamplesPerSec = 22050; }), -1},
      {"MPEG tag without its fields", mpegWith([](MPEG1WAVEFORMAT* f) { f->wfx.cbSize = 0; }), -1},
      {"MPEG tag of 0 bytes per second", mpegWith([](MPEG1WAVEFORMAT* f) { f->wfx.nAvgBytesPerSec = 0; }), -1},
      {"MPEG tag over data with no frame", WaveOf(&mpeg, sizeof mpeg, Bytes(4000, 0x55)), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDecoder d(c.file, kSkipOggVorbis | kSkipMp3Acm | kSkipMp3Graph);
    EXPECT_EQ(d.opened, c.opens);
    if (d.opened == 0) {
      EXPECT_EQ(d.decoder.method, kMethodAcm);
      EXPECT_GT(d.DecodeWhole().size(), 0u);
    }
  }
}

// Random damage with a fixed seed: every file either opens and decodes within its declared
// size, or is refused; nothing reads outside its data.
TEST_F(SoundDecoderTest, DamagedFilesNeverBreakTheDecoders)
{
  const char* files[] = {"pcm16.wav", "float.wav", "ima.wav", "ms.wav", "tone.ogg", "tone.mp3"};
  std::mt19937 random(20261214);
  for (const char* name : files) {
    Bytes original = ReadFileBytes(name);
    for (int round = 0; round < 40; ++round) {
      Bytes bad = original;
      int flips = 1 + (int)(random() % 16);
      for (int i = 0; i < flips; ++i) {
        size_t at = random() % 2 ? random() % 64 : random() % bad.size();  // headers more often
        bad[at] = (uint8_t)random();
      }
      if (round % 8 == 7) bad.resize(random() % bad.size());  // cut short
      SCOPED_TRACE(testing::Message() << name << " round " << round);
      MemoryDecoder d(bad, kSkipMp3Graph);
      if (d.opened) continue;
      int32_t declared = GetSoundDecoderPcmSize(&d.decoder);
      if (declared < 0 || declared > (32 << 20)) continue;
      Bytes pcm = d.DecodeWhole();
      EXPECT_LE((int64_t)pcm.size(), declared);
    }
  }

  // Rates, sizes and block fields of the format set to edge values, one field at a time.
  const struct {
    size_t at, width;
  } fields[] = {{22, 2}, {24, 4}, {28, 4}, {32, 2}, {34, 2}, {36, 2}, {38, 2}, {40, 2}};
  const uint32_t values[] = {0, 1, 2, 7, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (const char* name : {"pcm16.wav", "float.wav", "ima.wav", "ms.wav"}) {
    Bytes original = ReadFileBytes(name);
    for (const auto& field : fields)
      for (uint32_t value : values) {
        SCOPED_TRACE(testing::Message() << name << " field " << field.at << " = " << value);
        Bytes bad = original;
        memcpy(&bad[field.at], &value, field.width);
        MemoryDecoder d(bad, kSkipMp3Graph);
        if (d.opened) continue;
        int32_t declared = GetSoundDecoderPcmSize(&d.decoder);
        if (declared < 0 || declared > (32 << 20)) continue;
        EXPECT_LE((int64_t)d.DecodeWhole().size(), declared);
      }
  }
}
