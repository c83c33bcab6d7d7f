#include "tests/support/sound_files.h"
#include "dshow/dshow.h"
#include <mmreg.h>
#include <algorithm>
#include <cstring>
#include <utility>

std::vector<uint8_t> WaveOf(const void* format, size_t formatSize, const std::vector<uint8_t>& data)
{
  std::vector<uint8_t> w(20 + formatSize + 8 + data.size());
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&w[at], &v, 4); };
  memcpy(&w[0], "RIFF", 4), put32(4, (uint32_t)(w.size() - 8)), memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, (uint32_t)formatSize);
  memcpy(&w[20], format, formatSize);
  memcpy(&w[20 + formatSize], "data", 4), put32(24 + formatSize, (uint32_t)data.size());
  if (!data.empty()) memcpy(&w[28 + formatSize], data.data(), data.size());
  return w;
}

namespace {

// The page's head, its segment table and its segments.
size_t OggPageLength(const std::vector<uint8_t>& file, size_t page)
{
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
  memset(&file[page + 22], 0, 4);
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= (uint32_t)file[page + i] << 24;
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
  size_t at = std::search(file.begin(), file.end(), identification, identification + 7) - file.begin();
  if (at + 16 > file.size()) return file;
  size_t page = at;
  while (page > 0 && memcmp(&file[page], "OggS", 4)) --page;
  if (memcmp(&file[page], "OggS", 4)) return file;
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
  WORD align = (WORD)(channels * bits / 8);
  return WAVEFORMATEX{tag, channels, rate, rate * align, align, bits, 0};
}

Bytes PlainBytes(WAVEFORMATEX f) { return FormatBytes(&f, sizeof f); }

// The extensible form of the same, of these speakers and valid bits (the container's by default).
WAVEFORMATEXTENSIBLE Extensible(WORD channels, WORD bits, DWORD speakers, WORD validBits = 0, WORD subTag = WAVE_FORMAT_PCM)
{
  WAVEFORMATEXTENSIBLE x = {};
  x.Format = Plain(WAVE_FORMAT_EXTENSIBLE, channels, bits);
  x.Format.cbSize = sizeof x - sizeof x.Format;
  x.Samples.wValidBitsPerSample = validBits ? validBits : bits;
  x.dwChannelMask = speakers;
  x.SubFormat = GUID{subTag, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
  return x;
}

Bytes ExtensibleBytes(WAVEFORMATEXTENSIBLE x) { return FormatBytes(&x, sizeof x); }

}  // namespace

// The platform's DirectSound makes and plays buffers of every channel count up to 16 and of 40-bit
// samples, and ends the process in its mixing thread on 48 or 64; its graph waits for ever on PCM
// of 7, 9, 10 or 16 channels. Only what DirectSound's documentation describes is played.
std::vector<SoundFormatCase> SoundFormatCases()
{
  const DWORD front = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT, back = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
  const DWORD fiveOne = front | back | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY;
  const DWORD sevenOne = fiveOne | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
  WAVEFORMATEX alignTooLarge = Plain(WAVE_FORMAT_PCM, 1, 16), averageOff = Plain(WAVE_FORMAT_PCM, 2, 16);
  alignTooLarge.nBlockAlign = 4;
  alignTooLarge.nAvgBytesPerSec = 4 * 22050;
  averageOff.nAvgBytesPerSec = 44100;
  WAVEFORMATEXTENSIBLE cutShort = Extensible(2, 16, front);
  cutShort.Format.cbSize = 0;
  return {
      {"PCM of 8 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 8)), kSoundFormatFine},
      {"PCM of 16 bits, stereo", PlainBytes(Plain(WAVE_FORMAT_PCM, 2, 16)), kSoundFormatFine},
      {"PCM of 24 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 24)), kSoundFormatFine},
      {"PCM of 32 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 2, 32)), kSoundFormatFine},
      {"float of 32 bits", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 32)), kSoundFormatFine},
      {"PCM of 4 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 4, 16)), kSoundFormatFine},
      {"PCM of 6 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 6, 16)), kSoundFormatFine},
      {"extensible PCM, 5.1", ExtensibleBytes(Extensible(6, 16, fiveOne)), kSoundFormatFine},
      {"extensible PCM, 7.1", ExtensibleBytes(Extensible(8, 16, sevenOne)), kSoundFormatFine},
      {"extensible PCM of 24 valid bits in 32", ExtensibleBytes(Extensible(2, 32, front, 24)), kSoundFormatFine},
      {"extensible float, stereo", ExtensibleBytes(Extensible(2, 32, front, 32, WAVE_FORMAT_IEEE_FLOAT)), kSoundFormatFine},
      {"PCM of 64 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 64)), kSoundFormatSampleWidth},
      {"PCM of 48 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 48)), kSoundFormatSampleWidth},
      {"PCM of 40 bits", PlainBytes(Plain(WAVE_FORMAT_PCM, 1, 40)), kSoundFormatSampleWidth},
      {"PCM of 12 bits in 16", PlainBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 12, 0}), kSoundFormatSampleWidth},
      {"float of 64 bits", PlainBytes(Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 64)), kSoundFormatSampleWidth},
      {"extensible PCM of 64 bits", ExtensibleBytes(Extensible(2, 64, front)), kSoundFormatSampleWidth},
      {"PCM of 3 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 3, 16)), kSoundFormatRateOrChannels},
      {"PCM of 5 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 5, 16)), kSoundFormatRateOrChannels},
      {"PCM of 7 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 7, 16)), kSoundFormatRateOrChannels},
      {"PCM of 9 channels", PlainBytes(Plain(WAVE_FORMAT_PCM, 9, 16)), kSoundFormatRateOrChannels},
      {"extensible PCM of 16 channels", ExtensibleBytes(Extensible(16, 16, 0xFFFF)), kSoundFormatRateOrChannels},
      {"PCM whose block size is twice its frame", PlainBytes(alignTooLarge), kSoundFormatFieldsDisagree},
      {"PCM whose bytes a second are half its rate's", PlainBytes(averageOff), kSoundFormatFieldsDisagree},
      {"extensible PCM of 32 valid bits in 24", ExtensibleBytes(Extensible(2, 24, front, 32)), kSoundFormatFieldsDisagree},
      {"extensible stereo of three speakers", ExtensibleBytes(Extensible(2, 16, front | SPEAKER_FRONT_CENTER)), kSoundFormatFieldsDisagree},
      {"extensible stereo of no speaker", ExtensibleBytes(Extensible(2, 16, 0)), kSoundFormatFieldsDisagree},
      {"extensible without its extension", ExtensibleBytes(cutShort), kSoundFormatFieldsDisagree},
  };
}
