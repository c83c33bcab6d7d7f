// The one rule for a sound format handed to DirectSound, by the engine's own buffers or by a
// graph's renderer: what DirectSound's documentation describes for a secondary buffer. The
// platform takes far more and then ends the process in its mixing thread (samples of 41 to 64
// bits, rates in the millions), or its graph waits for ever (channel counts it has no layout for).
#include "dshow/dshow.h"
#include <dsound.h>
#include <mmreg.h>
#include <cstring>

namespace {

enum {
  kPcmFormatBytes = 16,         // PCMWAVEFORMAT: the fields every format has
  kExtensibleExtraBytes = 22,   // valid bits, channel mask and sub-format
  kExtensibleFormatBytes = 40,
  kSpeakerBits = 18,            // SPEAKER_FRONT_LEFT to SPEAKER_TOP_BACK_RIGHT
};

// The sub-formats' common tail, {xxxxxxxx-0000-0010-8000-00AA00389B71}, after the tag's word.
const uint8_t kSubFormatTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// DirectSound's speaker configurations: mono, stereo, quad or surround, 5.1 and 7.1.
bool HasSpeakerLayout(uint32_t channels)
{
  return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

int32_t BitCount(uint32_t value)
{
  int32_t count = 0;
  for (; value; value &= value - 1) ++count;
  return count;
}

// Samples of a whole number of bytes DirectSound mixes: 8 to 32-bit integers, 32-bit floats.
bool IsMixableContainer(uint16_t tag, uint32_t bits)
{
  if (tag == WAVE_FORMAT_IEEE_FLOAT) return bits == 32;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool FramesAgree(const uint8_t* format, uint32_t channels, uint32_t rate, uint32_t bits)
{
  uint32_t blockAlign = Le16(format + 12);
  return blockAlign == channels * bits / 8 && Le32(format + 8) == (uint64_t)rate * blockAlign;
}

// An extensible format's valid bits fit its container and its speakers are as many as its
// channels.
bool ExtensionAgrees(const uint8_t* format, uint32_t channels, uint32_t bits)
{
  uint32_t validBits = Le16(format + 18);
  uint32_t mask = Le32(format + 20);
  return validBits > 0 && validBits <= bits && mask >> kSpeakerBits == 0 && BitCount(mask) == (int32_t)channels;
}

}  // namespace

SoundFormatFault FindSoundFormatFault(const uint8_t* format, size_t bytes)
{
  if (bytes < kPcmFormatBytes) return kSoundFormatFieldsDisagree;
  uint32_t channels = Le16(format + 2), rate = Le32(format + 4), bits = Le16(format + 14);
  if (rate < DSBFREQUENCY_MIN || rate > DSBFREQUENCY_MAX || !HasSpeakerLayout(channels)) return kSoundFormatRateOrChannels;
  bool extensible = Le16(format) == WAVE_FORMAT_EXTENSIBLE;
  if (extensible && (bytes < kExtensibleFormatBytes || Le16(format + 16) < kExtensibleExtraBytes)) return kSoundFormatFieldsDisagree;
  uint16_t tag = SoundSampleTag(format, bytes);
  if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return kSoundFormatFine;  // a codec's, decoded to PCM
  if (!IsMixableContainer(tag, bits)) return kSoundFormatSampleWidth;
  if (!FramesAgree(format, channels, rate, bits) || (extensible && !ExtensionAgrees(format, channels, bits)))
    return kSoundFormatFieldsDisagree;
  return kSoundFormatFine;
}

uint16_t SoundSampleTag(const uint8_t* format, size_t bytes)
{
  uint16_t tag = bytes >= 2 ? Le16(format) : 0;
  if (tag != WAVE_FORMAT_EXTENSIBLE) return tag;
  if (bytes < kExtensibleFormatBytes) return 0;
  const uint8_t* subFormat = format + 24;
  return memcmp(subFormat + 2, kSubFormatTail, sizeof kSubFormatTail) ? 0 : Le16(subFormat);
}
