// Ogg Vorbis through vorbisfile, read straight from the source in 4096-byte blocks.
// One vorbisfile library serves both reader generations the load parameters can ask for:
// the older-generation flag is kept but both open the same way.
#include "sound/sound_local.h"
#include <vorbis/vorbisfile.h>

enum { kVorbisBlockBytes = 4096, kMaxVorbisHoles = 64 };

static size_t VorbisReadCallback(void* buffer, size_t size, size_t count, void* source)
{
  const StreamSource* s = static_cast<const StreamSource*>(source);
  return s->ops.read(buffer, size, count, s->stream);
}

static int VorbisSeekCallback(void* source, ogg_int64_t offset, int origin)
{
  const StreamSource* s = static_cast<const StreamSource*>(source);
  return s->ops.seek(s->stream, (int32_t)offset, origin);
}

static int VorbisCloseCallback(void*) { return 0; }

static long VorbisTellCallback(void* source)
{
  const StreamSource* s = static_cast<const StreamSource*>(source);
  return s->ops.tell(s->stream);
}

static OggVorbis_File* VorbisFile(const SoundDecoder* decoder) { return static_cast<OggVorbis_File*>(decoder->vorbis.file); }

int CloseOggVorbisDecoder(SoundDecoder* decoder)
{
  if (decoder->vorbis.opened) ov_clear(VorbisFile(decoder));
  MemFree(decoder->vorbis.file);
  decoder->vorbis.file = nullptr;
  decoder->vorbis.opened = 0;
  return 0;
}

int OpenOggVorbisDecoder(SoundDecoder* decoder)
{
  if (decoder->bytesPerSample != 1 && decoder->bytesPerSample != 2) return -1;
  decoder->vorbis.file = MEM_ALLOC_ZEROED(sizeof(OggVorbis_File));
  if (!decoder->vorbis.file) return -1;
  static const ov_callbacks callbacks = {VorbisReadCallback, VorbisSeekCallback, VorbisCloseCallback, VorbisTellCallback};
  // The decoder record does not move while it is open, so its source can be the datasource.
  if (ov_open_callbacks(&decoder->source, VorbisFile(decoder), nullptr, 0, callbacks) < 0) {
    MemFree(decoder->vorbis.file);
    decoder->vorbis.file = nullptr;
    return -1;
  }
  decoder->vorbis.opened = 1;
  vorbis_info* info = ov_info(VorbisFile(decoder), -1);
  int64_t align = info ? (int64_t)info->channels * decoder->bytesPerSample : 0;
  if (!info || info->channels <= 0 || info->rate <= 0 || align > 0xFFFF || align * info->rate > (64 << 20)) {
    CloseOggVorbisDecoder(decoder);
    return -1;
  }
  WAVEFORMATEX* out = &decoder->format;
  out->wFormatTag = WAVE_FORMAT_PCM;
  out->nChannels = (WORD)info->channels;
  out->nSamplesPerSec = (DWORD)info->rate;
  out->wBitsPerSample = (WORD)(8 * decoder->bytesPerSample);
  out->nBlockAlign = (WORD)align;
  out->nAvgBytesPerSec = (DWORD)(align * info->rate);
  out->cbSize = 0;
  decoder->blockSize = kVorbisBlockBytes;
  decoder->method = kMethodVorbis;
  return 0;
}

// A hole (damaged or missing pages) is skipped, a bounded number of times in a row; any
// other negative result ends the data. Neither is ever taken as a byte count.
int ReadOggVorbisBlock(SoundDecoder* decoder)
{
  int word = decoder->bytesPerSample;
  for (int holes = 0; holes < kMaxVorbisHoles; ++holes) {
    int section = 0;
    long got = ov_read(VorbisFile(decoder), reinterpret_cast<char*>(decoder->block), decoder->blockSize, 0, word, word != 1, &section);
    if (got == OV_HOLE) continue;
    if (got <= 0) return -1;
    decoder->blockLeft = (int32_t)got;
    decoder->blockReadPos = 0;
    return 0;
  }
  return -1;
}

int SeekOggVorbis(SoundDecoder* decoder, int32_t frame)
{
  ov_pcm_seek(VorbisFile(decoder), frame < 0 ? 0 : frame);
  decoder->position = frame * decoder->format.nBlockAlign;
  decoder->blockLeft = 0;
  return 0;
}

int32_t GetOggVorbisPcmSize(const SoundDecoder* decoder)
{
  ogg_int64_t frames = ov_pcm_total(VorbisFile(decoder), -1);
  if (frames < 0) return -1;
  int64_t bytes = frames * decoder->format.nBlockAlign;
  return bytes > INT32_MAX ? -1 : (int32_t)bytes;
}
