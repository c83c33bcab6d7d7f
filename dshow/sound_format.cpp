// The one rule for a sound format handed to DirectSound, by the engine's own buffers or by a
// graph's renderer: what the platform was measured to fail on is refused, and what writers write
// (sox, oggenc, ffmpeg, GStreamer's avimux: extensible PCM of 1 to 8 channels with a mask of its
// speakers or mask 0, MP3 of no bytes a second) is handed on. Measured under Wine 8: DirectSound's
// mixer ends the process on samples of 41 to 64 bits and on rates in the millions; the graph waits
// for ever on plain PCM or floats of 3 or 7 channels, plain PCM of 9 and more, on an extensible
// stereo naming three speakers, on masks whose channels it reorders where the chunks hold no whole
// frames, and (with GStreamer's libav plug-in) on ADPCM whose block cannot hold its header, or MS
// ADPCM's and a byte.
#include "dshow/dshow.h"
#include "core/core.h"
#include <dsound.h>
#include <mmreg.h>
#include <cstring>

namespace {

enum {
  kPcmFormatBytes = 16,         // PCMWAVEFORMAT: the fields every format has
  kExtensibleExtraBytes = 22,   // valid bits, channel mask and sub-format
  kExtensibleFormatBytes = 40,
  kSpeakerBits = 18,            // SPEAKER_FRONT_LEFT to SPEAKER_TOP_BACK_RIGHT
  kTopCentreBit = 11,           // SPEAKER_TOP_CENTER
  kMostChannels = 8,            // 7.1: the engine's usual speakers and Vorbis' orders end there
  kWidestMixedBits = 40,        // 41 to 64 end the process in the platform's mixer
};

// The sub-formats' common tail, {xxxxxxxx-0000-0010-8000-00AA00389B71}, after the tag's word.
const uint8_t kSubFormatTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int32_t BitCount(uint32_t value)
{
  int32_t count = 0;
  for (; value; value &= value - 1) ++count;
  return count;
}

// The engine describes its own buffers, to 7.1. The graph hands the file's format on as it
// stands: plain PCM of 3, 7 and 9 or more channels fails or waits for ever (1, 2, 4, 5, 6 and 8
// play), and so do plain floats of 3 and 7 (beside MJPEG, 12 runs: RenderFile never returned in
// 4, failed at once in 8; 1, 2, 4, 5, 6 and 8 played, 3 of 3 each), where plain A-law and mu-law
// of 1 to 8 played (60 of 60 runs); the extensible form plays to 18 channels, one a speaker (9,
// 10, 16 and 18 measured; under some masks only in whole frames, below).
bool TakesChannels(SoundFormatUse use, uint16_t formTag, uint32_t channels)
{
  if (channels == 0) return false;
  if (use == kSoundForEngineBuffer) return channels <= kMostChannels;
  if (formTag == WAVE_FORMAT_EXTENSIBLE) return channels <= kSpeakerBits;
  bool placedByCount = formTag == WAVE_FORMAT_PCM || formTag == WAVE_FORMAT_IEEE_FLOAT;
  return channels <= kMostChannels && (!placedByCount || (channels != 3 && channels != 7));
}

// Whole bytes a sample, none past the width the mixer survives; floats of 32 bits, which the
// engine's converter reads.
bool IsMixableWidth(uint16_t tag, uint32_t bits)
{
  if (tag == WAVE_FORMAT_IEEE_FLOAT) return bits == 32;
  return bits > 0 && bits % 8 == 0 && bits <= kWidestMixedBits;
}

// A block is one frame and the bytes a second are the rate's frames: fields of other values
// have two readings (the graph plays PCM whose bytes a second are half its rate's as twice as
// long; it sets up no PCM stream that says none).
bool FramesAgree(const uint8_t* format, uint32_t channels, uint32_t rate, uint32_t bits)
{
  uint32_t blockAlign = Le16(format + 12);
  return blockAlign == channels * bits / 8 && Le32(format + 8) == (uint64_t)rate * blockAlign;
}

// Valid bits within the container, and a mask naming no more speakers than channels, all of
// them speakers: a stereo naming three makes the graph's Stop never return (3ch naming 4, 5
// naming 6 played). Mask 0 (GStreamer's avimux, sox) and fewer speakers (the rest unplaced) play
// in the engine's buffers; a graph, below.
bool ExtensionAgrees(const uint8_t* format, uint32_t channels, uint32_t bits)
{
  uint32_t validBits = Le16(format + 18);
  uint32_t mask = Le32(format + 20);
  return validBits > 0 && validBits <= bits && mask >> kSpeakerBits == 0 && BitCount(mask) <= (int32_t)channels;
}

// Speakers for the channels a mask leaves unnamed: the usual ones of the count that it does not
// name, in order. WAVE gives channels the mask's speakers in bit order, so only speakers after
// every named one can be added without moving a named channel; channels left over stay
// unplaced, as the file gives them.
uint32_t SpeakersForTheRest(uint32_t named, uint32_t rest)
{
  uint32_t upToLastNamed = 0;
  for (uint32_t m = named; m; m >>= 1) upToLastNamed = upToLastNamed << 1 | 1;
  uint32_t unnamed = UsualSoundSpeakers(BitCount(named) + rest) & ~upToLastNamed, placed = 0;
  for (; rest > 0 && unnamed; --rest, unnamed &= unnamed - 1) placed |= unnamed & (~unnamed + 1);
  return placed;
}

// A codec's block holds its block header. Where GStreamer's libav plug-in decodes MS ADPCM the
// graph also waits for ever on a block of its header and one byte (mono 7 and 8, stereo 14 and 15
// bytes: 10 of 10 runs); two bytes more fail at once. The engine's own buffers decode through ACM.
SoundFormatFault FindCodecFault(const uint8_t* format, uint16_t tag, uint32_t channels, SoundFormatUse use)
{
  uint32_t least = SoundBlockHeaderBytes(tag, channels);
  if (use == kSoundForGraph && tag == WAVE_FORMAT_ADPCM) least += 2;
  return Le16(format + 12) < least ? kSoundFormatShortBlock : kSoundFormatFine;
}

// A graph's GStreamer side fails on sound chunks that are not whole frames where it puts the
// channels in another order: Stop never returns (13, 14 and 18 channels of 16 bits naming all
// theirs, 14 naming 12, 9 naming 8 and 3 naming 2, in 16,384-byte chunks). Those chunks play
// under mask 0, or a mask naming every channel up to the top centre speaker (3 to 12 channels), or
// of three with the top front left; all play in whole frames. The gate reads no sound chunk's
// size, so the mask is refused: one naming a speaker past the top centre, or leaving a channel
// unplaced.
bool IsReorderedByGraph(uint32_t mask, uint32_t channels)
{
  return mask != 0 && (mask >> (kTopCentreBit + 1) != 0 || BitCount(mask) != (int32_t)channels);
}

}  // namespace

uint32_t SoundBlockHeaderBytes(uint16_t tag, uint32_t channels)
{
  if (tag == WAVE_FORMAT_ADPCM) return 7 * channels;      // a predictor, a delta and two samples
  if (tag == WAVE_FORMAT_IMA_ADPCM) return 4 * channels;  // a sample and a step index
  return 0;
}

SoundFormatFault FindSoundFormatFault(const uint8_t* format, size_t bytes, SoundFormatUse use)
{
  if (bytes < kPcmFormatBytes) return kSoundFormatFieldsDisagree;
  uint32_t channels = Le16(format + 2), rate = Le32(format + 4), bits = Le16(format + 14);
  uint16_t formTag = Le16(format);
  if (rate < DSBFREQUENCY_MIN || rate > DSBFREQUENCY_MAX || !TakesChannels(use, formTag, channels)) return kSoundFormatRateOrChannels;
  bool extensible = formTag == WAVE_FORMAT_EXTENSIBLE;
  if (extensible && (bytes < kExtensibleFormatBytes || Le16(format + 16) < kExtensibleExtraBytes)) return kSoundFormatFieldsDisagree;
  uint16_t tag = SoundSampleTag(format, bytes);
  if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return FindCodecFault(format, tag, channels, use);
  if (!IsMixableWidth(tag, bits)) return kSoundFormatSampleWidth;
  if (!FramesAgree(format, channels, rate, bits) || (extensible && !ExtensionAgrees(format, channels, bits))) return kSoundFormatFieldsDisagree;
  bool reordered = use == kSoundForGraph && extensible && IsReorderedByGraph(Le32(format + 20), channels);
  return reordered ? kSoundFormatRateOrChannels : kSoundFormatFine;
}

uint32_t SoundSpeakers(const uint8_t* format, size_t bytes)
{
  if (bytes < kExtensibleFormatBytes || Le16(format) != WAVE_FORMAT_EXTENSIBLE) return 0;
  uint32_t named = Le32(format + 20), channels = Le16(format + 2);
  if (named == 0 || named >> kSpeakerBits || BitCount(named) > (int32_t)channels) return 0;
  return named | SpeakersForTheRest(named, channels - BitCount(named));
}

uint16_t SoundSampleTag(const uint8_t* format, size_t bytes)
{
  uint16_t tag = bytes >= 2 ? Le16(format) : 0;
  if (tag != WAVE_FORMAT_EXTENSIBLE) return tag;
  if (bytes < kExtensibleFormatBytes) return 0;
  const uint8_t* subFormat = format + 24;
  return memcmp(subFormat + 2, kSubFormatTail, sizeof kSubFormatTail) ? 0 : Le16(subFormat);
}
