/*
 * Builds sound files in memory for tests and lists wave formats with the verdict expected for
 * each. WaveOf and WaveOfChunks assemble RIFF files from a format and data or from free chunks.
 * The With... functions take an Ogg file by value, overwrite a header field in that copy and
 * recompute the checksum of each page they touch, so that the page still passes as intact.
 * SoundFormatCases gets its format bytes from the small builders above it, which fill in
 * consistent fields that single cases then spoil on purpose.
 */
#include "tests/support/sound_files.h"
#include "dshow/dshow.h"
#include <mmreg.h>
#include <algorithm>
#include <cstring>
#include <utility>

std::vector<uint8_t> WaveOf(const void* format, size_t formatSize, const std::vector<uint8_t>& data)
{
  // 20 bytes precede the format: the 12 of the RIFF head and the 8 of the "fmt " chunk's tag and
  // size. The 8 after it are the "data" tag and size. A 16-byte format with 4 bytes of data makes
  // 48 bytes: RIFF size 40, data size at offset 40, samples from 44.
  std::vector<uint8_t> w(20 + formatSize + 8 + data.size());
  // Copied bytewise because an odd format size leaves the later fields unaligned; the host's
  // little-endian order is the one RIFF wants.
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&w[at], &v, 4); };
  // The RIFF size leaves out its own tag and size field, hence the 8 less. The second copy writes
  // the form type and the first chunk's tag in one go.
  memcpy(&w[0], "RIFF", 4), put32(4, (uint32_t)(w.size() - 8)), memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, (uint32_t)formatSize);
  memcpy(&w[20], format, formatSize);
  memcpy(&w[20 + formatSize], "data", 4), put32(24 + formatSize, (uint32_t)data.size());
  // With no data this offset equals the vector's size, so indexing it would be out of range.
  if (!data.empty()) memcpy(&w[28 + formatSize], data.data(), data.size());
  return w;
}

std::vector<uint8_t> WaveOfChunks(const char* head, const std::vector<RiffChunk>& chunks)
{
  std::vector<uint8_t> w(12);
  memcpy(&w[0], head, 4), memcpy(&w[8], "WAVE", 4);
  for (const RiffChunk& c : chunks) {
    // A negative size means the body's real length. Another value goes into the header as given
    // while the body keeps its own length, so a test can declare a chunk longer or shorter than it
    // is.
    uint32_t size = c.size < 0 ? (uint32_t)c.body.size() : (uint32_t)c.size;
    size_t at = w.size();
    w.resize(at + 8);
    memcpy(&w[at], c.tag, 4), memcpy(&w[at + 4], &size, 4);
    w.insert(w.end(), c.body.begin(), c.body.end());
    // RIFF chunks start on even offsets. The pad byte follows the real body length, whatever size
    // was declared, and is not counted in the chunk's size: a 3-byte body takes 8 + 3 + 1 bytes.
    if (c.body.size() & 1) w.push_back(0);
  }
  // Worked out last, since the chunks above have made the file grow; memcmp is nonzero for a head
  // other than "RF64".
  uint32_t riffSize = memcmp(head, "RF64", 4) ? (uint32_t)(w.size() - 8) : 0xFFFFFFFF;  // RF64 gives it in "ds64"
  memcpy(&w[4], &riffSize, 4);
  return w;
}

namespace {

// The page's head, its segment table and its segments.
size_t OggPageLength(const std::vector<uint8_t>& file, size_t page)
{
  // Byte 26 of the page holds the number of segments, and the table from byte 27 holds one length
  // for each. Two segments of 255 and 10 bytes give 27 + 2 + 265 = 294. The page's head and table
  // must lie within the file.
  size_t length = 27 + file[page + 26];
  for (size_t i = 0; i < file[page + 26]; ++i) length += file[page + 27 + i];
  return length;
}

}  // namespace

// The Ogg page checksum: polynomial 0x04C11DB7, no reflection, starting at 0, over the page
// with its checksum field zeroed.
void RewriteOggPageChecksum(std::vector<uint8_t>& file, size_t page)
{
  size_t length = OggPageLength(file, page);
  // The sum covers the checksum field itself, so it has to be zero before the loop reads it.
  memset(&file[page + 22], 0, 4);
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    // Each byte enters at the top because the sum runs from the highest bit down.
    crc ^= (uint32_t)file[page + i] << 24;
    // The shift binds tighter than the xor: a set top bit is shifted out and the polynomial is
    // then mixed in, so 0x80000000 becomes 0x04C11DB7.
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  memcpy(&file[page + 22], &crc, 4);
}

namespace {

// The identification header is the first packet of its stream's first page, whole in it: the
// packet type, "vorbis" and the version, then the channel count (offset 11) and the rate (12).
std::vector<uint8_t> WithIdentificationField(std::vector<uint8_t> file, size_t offset, const void* value, size_t bytes)
{
  static const uint8_t identification[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  // If the header is not found, this is the file's size, and the next check hands the file back
  // unchanged.
  size_t at = std::search(file.begin(), file.end(), identification, identification + 7) - file.begin();
  // 16 bytes reach to the end of the rate (offset 12 plus 4), the furthest field the callers
  // write. It also keeps the 4-byte compares below inside the file.
  if (at + 16 > file.size()) return file;
  size_t page = at;
  while (page > 0 && memcmp(&file[page], "OggS", 4)) --page;
  // The walk back also ends at offset 0 without having compared there, so the tag is checked once
  // more before anything is written.
  if (memcmp(&file[page], "OggS", 4)) return file;
  // The field has to change before the checksum is taken, as the sum covers it.
  memcpy(&file[at + offset], value, bytes);
  RewriteOggPageChecksum(file, page);
  return file;
}

}  // namespace

std::vector<uint8_t> WithVorbisRate(std::vector<uint8_t> file, uint32_t rate)
{
  return WithIdentificationField(std::move(file), 12, &rate, 4);
}

std::vector<uint8_t> WithVorbisChannels(std::vector<uint8_t> file, uint8_t channels)
{
  return WithIdentificationField(std::move(file), 11, &channels, 1);
}

std::vector<uint8_t> WithOggSerial(std::vector<uint8_t> file, uint32_t serial)
{
  // Goes from page to page by computed length and stops at the first place without a full 27-byte
  // head or without the "OggS" tag; bytes from there on stay as they were. The pages passed all
  // get the same serial, whichever stream they belonged to.
  for (size_t page = 0; page + 27 <= file.size() && !memcmp(&file[page], "OggS", 4); page += OggPageLength(file, page)) {
    memcpy(&file[page + 14], &serial, 4);
    RewriteOggPageChecksum(file, page);
  }
  return file;
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FormatBytes(const void* format, size_t bytes)
{
  const uint8_t* b = static_cast<const uint8_t*>(format);
  return Bytes(b, b + bytes);
}

// A WAVEFORMATEX whose block size and bytes a second agree with its other fields.
WAVEFORMATEX Plain(WORD tag, WORD channels, WORD bits, DWORD rate = 22050)
{
  // Two channels of 16 bits make 4 bytes a frame, and at 22050 frames a second 88200 bytes a
  // second. The last field, the extension size, is 0.
  WORD align = (WORD)(channels * bits / 8);
  return WAVEFORMATEX{tag, channels, rate, rate * align, align, bits, 0};
}

// Writes the whole structure, its extension size field included, which makes 18 bytes and not the
// 16 of the shortest PCM format chunk.
Bytes PlainBytes(WAVEFORMATEX f) { return FormatBytes(&f, sizeof f); }

// The extensible form of the same, of these speakers and valid bits (the container's by default).
WAVEFORMATEXTENSIBLE Extensible(WORD channels, WORD bits, DWORD speakers, WORD validBits = 0, WORD subTag = WAVE_FORMAT_PCM)
{
  WAVEFORMATEXTENSIBLE x = {};
  x.Format = Plain(WAVE_FORMAT_EXTENSIBLE, channels, bits);
  // The extension size counts what follows the basic structure: 40 - 18 = 22 bytes.
  x.Format.cbSize = sizeof x - sizeof x.Format;
  // 0 stands for "as wide as the container"; 24 with 32 bits describes 24 valid bits in 32-bit
  // samples.
  x.Samples.wValidBitsPerSample = validBits ? validBits : bits;
  x.dwChannelMask = speakers;
  // The standard sub-format GUIDs differ from each other in this first field alone, which holds
  // the plain format tag, so one pattern serves PCM and float.
  x.SubFormat = GUID{subTag, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
  return x;
}

Bytes ExtensibleBytes(WAVEFORMATEXTENSIBLE x) { return FormatBytes(&x, sizeof x); }

// Block size and byte rate are passed in, since for a compressed format they do not follow from
// channels and bits. The extension size is 0, so no codec data is declared.
Bytes CodecBytes(WORD tag, WORD channels, WORD blockAlign, DWORD bytesASecond, WORD bits)
{
  return PlainBytes(WAVEFORMATEX{tag, channels, 22050, bytesASecond, blockAlign, bits, 0});
}

}  // namespace

// What the platform did with each format, measured with its graph alone (RenderFile, Run, Stop on
// an MJPEG AVI of that sound stream, 2 runs each unless said) and its DirectSound alone; the rule
// follows it, and refuses besides what has two readings.
std::vector<SoundFormatCase> SoundFormatCases()
{
  const int fine = kSoundFormatFine, channels = kSoundFormatRateOrChannels, width = kSoundFormatSampleWidth;
  const int fields = kSoundFormatFieldsDisagree, shortBlock = kSoundFormatShortBlock;
  const DWORD front = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT, back = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
  const DWORD centre = SPEAKER_FRONT_CENTER, sides = SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
  // As masks, 5.1 is 0x3F and 7.1, with the side pair added, is 0x63F. The 6.1 layout has one back
  // centre in place of the back pair, which makes 0x70F.
  const DWORD fiveOne = front | back | centre | SPEAKER_LOW_FREQUENCY;
  const DWORD sevenOne = fiveOne | sides, sixOne = front | centre | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_CENTER | sides;
  WAVEFORMATEX alignTooLarge = Plain(WAVE_FORMAT_PCM, 1, 16), averageOff = Plain(WAVE_FORMAT_PCM, 2, 16);
  WAVEFORMATEX noAverage = Plain(WAVE_FORMAT_PCM, 1, 16);
  // A mono 16-bit frame is 2 bytes. The byte rate is raised along with the block size, so those
  // two agree and the mismatch left is the block against the channels and bits.
  alignTooLarge.nBlockAlign = 4;
  alignTooLarge.nAvgBytesPerSec = 4 * 22050;
  // Half of the right value, 4 * 22050 = 88200.
  averageOff.nAvgBytesPerSec = 44100;
  noAverage.nAvgBytesPerSec = 0;
  WAVEFORMATEXTENSIBLE cutShort = Extensible(2, 16, front);
  // The tag still says extensible and the 22 bytes are still written after it, but the header
  // declares none of them.
  cutShort.Format.cbSize = 0;
  MPEGLAYER3WAVEFORMAT mp3 = {};  // as ffmpeg writes its default MP3: no bytes a second
  mp3.wfx = {WAVE_FORMAT_MPEGLAYER3, 1, 22050, 0, 576, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
  mp3.wID = MPEGLAYER3_ID_MPEG;
  // Kept equal to the block size in the basic header above, with one frame to a block.
  mp3.nBlockSize = 576;
  mp3.nFramesPerBlock = 1;
  // A row holds the name, the format's bytes, two verdicts, the observation behind them and, in
  // some rows, a speaker mask. As the observations show, the first verdict is for the engine's own
  // sound buffer and the second for a DirectShow graph: 3 plain PCM channels are fine for the
  // first and refused for the second. The mask shows where the channels land: 2.1 gives 0xB, front
  // pair and bass. The ADPCM rows sit on both sides of the limits. An MS ADPCM header takes 7
  // bytes a channel, and the graph needs two more: mono 8 and stereo 15 are refused, 9 and 16
  // pass.
  return {
      {"PCM of 8 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 8)), fine, fine, "plays"},
      {"PCM of 16 bits, stereo", PlainBytes(Plain(WAVE_FORMAT_PCM, 2, 16)), fine, fine, "plays"},
      {"PCM of 24 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 24)), fine, fine, "plays", 0x4},
      {"PCM of 32 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 2, 32)), fine, fine, "plays", 0x3},
      {"PCM of 40 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 40)), fine, fine, "DirectSound plays 40 bits and fewer", 0x4},
      {"float of 32 bits", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 32)), fine, fine, "plays"},
      {"PCM of 4 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 4, 16)), fine, fine, "the graph plays plain 1, 2, 4, 5, 6, 8", 0x33},
      {"PCM of 5 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 5, 16)), fine, fine, "the graph plays it", 0x37},
      {"PCM of 6 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 6, 16)), fine, fine, "the graph plays it", 0x3F},
      {"PCM of 3 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 3, 16)), fine, channels,
       "the graph fails RenderFile or never returns (1 and 1); the engine's extensible buffer plays", 0x7},
      {"PCM of 7 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 7, 16)), fine, channels,
       "the graph never returns from RenderFile; the engine's extensible buffer plays", 0x70F},
      {"PCM of 9 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 9, 16)), channels, channels,
       "the graph fails or never returns (10 and 16 never return); past 7.1 the engine has no speakers"},
      {"float of 3 channels", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 3, 32)), fine, channels,
       "the graph fails RenderFile or never returns, as for PCM (3 of 6 runs never returned); the engine's extensible buffer plays", 0x7},
      {"float of 7 channels", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 7, 32)), fine, channels,
       "the same (1 of 6)", 0x70F},
      {"float of 6 channels", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 6, 32)), fine, fine, "the graph plays plain 1, 2, 4, 5, 6, 8", 0x3F},
      {"A-law of 3 channels", PlainBytes(Plain(WAVE_FORMAT_ALAW, 3, 8)), fine, fine, "the graph plays plain A-law and mu-law of 1 to 8 (60 of 60 runs)"},
      {"mu-law of 7 channels", PlainBytes(Plain(WAVE_FORMAT_MULAW, 7, 8)), fine, fine, "the same"},
      {"extensible PCM of 3 channels, mask 0", ExtensibleBytes(Extensible(3, 16, 0)), fine, fine, "avimux, sox and ffmpeg write it: plays", 0x7},
      {"extensible PCM of 5 channels, mask 0", ExtensibleBytes(Extensible(5, 16, 0)), fine, fine, "avimux and sox write it: plays", 0x37},
      {"extensible PCM of 7 channels, mask 0", ExtensibleBytes(Extensible(7, 16, 0)), fine, fine, "avimux and sox write it: plays", 0x70F},
      {"extensible stereo, mask 0", ExtensibleBytes(Extensible(2, 16, 0)), fine, fine, "avimux writes it: plays"},
      {"extensible PCM of 2.1", ExtensibleBytes(Extensible(3, 16, front | SPEAKER_LOW_FREQUENCY)), fine, fine, "ffmpeg writes it: plays", 0xB},
      {"extensible PCM of 3.0", ExtensibleBytes(Extensible(3, 16, front | centre)), fine, fine, "ffmpeg writes it: plays", 0x7},
      {"extensible PCM of 5.0", ExtensibleBytes(Extensible(5, 16, front | centre | back)), fine, fine, "ffmpeg writes it: plays", 0x37},
      {"extensible PCM of 6.1", ExtensibleBytes(Extensible(7, 16, sixOne)), fine, fine, "ffmpeg writes it: plays", 0x70F},
      {"extensible PCM, 5.1", ExtensibleBytes(Extensible(6, 16, fiveOne)), fine, fine, "plays", 0x3F},
      {"extensible PCM, 7.1", ExtensibleBytes(Extensible(8, 16, sevenOne)), fine, fine, "sox writes it: plays", 0x63F},
      {"extensible PCM of 9 channels, mask 0", ExtensibleBytes(Extensible(9, 16, 0)), channels, fine,
       "avimux writes it: the graph plays 9, 10, 16 and 18"},
      {"extensible PCM of 12 channels, to the top centre", ExtensibleBytes(Extensible(12, 16, 0xFFF)), channels, fine,
       "the graph plays it, also in chunks of no whole frames (2 of 2; 9 channels, 0x1FF, the same)"},
      {"extensible PCM of 13 channels, to the top front left", ExtensibleBytes(Extensible(13, 16, 0x1FFF)), channels, channels,
       "in chunks of no whole frames Stop never returns (2 of 2; 14 the same); 3 naming FL FR TFL play"},
      {"extensible PCM of 14 channels, 12 speakers", ExtensibleBytes(Extensible(14, 16, 0xFFF)), channels, channels,
       "in chunks of no whole frames Stop never returns or RenderFile fails (1 and 1)"},
      {"extensible PCM of 16 channels", ExtensibleBytes(Extensible(16, 16, 0xFFFF)), channels, channels,
       "plays in 16,384-byte chunks, whole frames here (2 of 2); 13, 14 and 18 in no whole frames do not"},
      {"extensible PCM of 18 channels, every speaker", ExtensibleBytes(Extensible(18, 16, 0x3FFFF)), channels, channels,
       "in 16,384-byte chunks Stop never returns (2 of 2, and the tester's 7 of 7); in whole frames it plays (2 of 2)"},
      {"extensible PCM of 18 channels, mask 0", ExtensibleBytes(Extensible(18, 16, 0)), channels, fine,
       "the graph plays it in 16,384-byte chunks (2 of 2), as avimux's"},
      {"extensible stereo of one speaker", ExtensibleBytes(Extensible(2, 16, centre)), fine, channels,
       "the graph played it; a channel left unplaced, as below"},
      {"extensible PCM of 3 channels, 2 speakers", ExtensibleBytes(Extensible(3, 16, front)), fine, channels,
       "in chunks of no whole frames Stop never returns or RenderFile fails (1 and 1; 9 naming 8 the same); the engine places the third on the centre", 0x7},
      {"extensible PCM of 4 channels naming FL FR FC", ExtensibleBytes(Extensible(4, 16, front | centre)), fine, channels,
       "the engine places the fourth on the back's left; a graph is refused a channel left unplaced, as above", 0x17},
      {"extensible PCM of 4 channels naming the front", ExtensibleBytes(Extensible(4, 16, front)), fine, channels,
       "the same: the back's pair placed", 0x33},
      {"extensible PCM of 8 channels naming 5.1", ExtensibleBytes(Extensible(8, 16, fiveOne)), fine, channels, "the same: the sides placed",
       0x63F},
      {"extensible PCM of 6 channels naming 5.0", ExtensibleBytes(Extensible(6, 16, front | centre | back)), fine, channels,
       "the same: the bass comes before the back in WAVE's order, so the sixth stays unplaced", 0x37},
      {"extensible stereo of three speakers", ExtensibleBytes(Extensible(2, 16, front | centre)), fields, fields,
       "the graph's Stop never returns (2 of 2)"},
      {"extensible PCM of 3 channels, 4 speakers", ExtensibleBytes(Extensible(3, 16, front | back)), fields, fields,
       "the graph plays it; which speaker a channel takes has no one reading"},
      {"extensible stereo of a speaker past the named", ExtensibleBytes(Extensible(2, 16, front | 0x80000000u)), fields, fields,
       "the graph plays it; no speaker to read"},
      {"extensible PCM of 24 valid bits in 32", ExtensibleBytes(Extensible(2, 32, front, 24)), fine, fine, "plays", 0x3},
      {"extensible float, stereo", ExtensibleBytes(Extensible(2, 32, front, 32, WAVE_FORMAT_IEEE_FLOAT)), fine, fine, "plays"},
      {"PCM of 64 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 64)), width, width, "DirectSound's mixer ends the process (3 of 3)"},
      {"PCM of 48 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 48)), width, width, "DirectSound's mixer ends the process"},
      {"extensible PCM of 64 bits", ExtensibleBytes(Extensible(2, 64, front)), width, width, "DirectSound's mixer ends the process"},
      {"float of 64 bits", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 64)), width, width, "over 40 bits, as above"},
      {"PCM of 12 bits in 16", PlainBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 12, 0}), width, width,
       "no whole bytes a sample: two readings"},
      {"PCM whose block size is twice its frame", PlainBytes(alignTooLarge), fields, fields, "the graph plays it: two readings"},
      {"PCM whose bytes a second are half its rate's", PlainBytes(averageOff), fields, fields,
       "the graph plays it twice as long: two readings"},
      {"PCM of no bytes a second", PlainBytes(noAverage), fields, fields, "the graph sets up no sound stream for it"},
      {"extensible PCM of 32 valid bits in 24", ExtensibleBytes(Extensible(2, 24, front, 32)), fields, fields, "two readings"},
      {"extensible without its extension", ExtensibleBytes(cutShort), fields, fields, "no sub-format to read"},
      {"MP3 of no bytes a second", FormatBytes(&mp3, sizeof mp3), fine, fine, "ffmpeg's default: the graph plays it"},
      {"MS ADPCM of 7 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 1, 7, 11025, 4), fine, shortBlock,
       "its header alone: with GStreamer's libav plug-in RenderFile never returns (1 of 1, the tester's 10 of 10); ACM decodes it"},
      {"MS ADPCM of 8 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 1, 8, 11025, 4), fine, shortBlock, "its header and a byte: the same"},
      {"MS ADPCM of 9 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 1, 9, 11025, 4), fine, fine, "the graph fails at once"},
      {"MS ADPCM stereo of 15 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 2, 15, 11025, 4), fine, shortBlock,
       "its header and a byte: RenderFile never returns"},
      {"MS ADPCM stereo of 16 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 2, 16, 11025, 4), fine, fine, "the graph fails at once"},
      {"MS ADPCM of 6 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 1, 6, 11025, 4), shortBlock, shortBlock,
       "with GStreamer's libav plug-in the graph never returns (blocks 0 to 8: 16 of 16)"},
      {"MS ADPCM of no block", CodecBytes(WAVE_FORMAT_ADPCM, 1, 0, 11025, 4), shortBlock, shortBlock, "the same"},
      {"MS ADPCM stereo of 13 bytes a block", CodecBytes(WAVE_FORMAT_ADPCM, 2, 13, 11025, 4), shortBlock, shortBlock, "the same"},
      {"IMA ADPCM of 3 bytes a block", CodecBytes(WAVE_FORMAT_IMA_ADPCM, 1, 3, 11025, 4), shortBlock, shortBlock,
       "a block shorter than its header, as MS ADPCM's"},
      {"IMA ADPCM stereo of 7 bytes a block", CodecBytes(WAVE_FORMAT_IMA_ADPCM, 2, 7, 11025, 4), shortBlock, shortBlock, "the same"},
  };
}
