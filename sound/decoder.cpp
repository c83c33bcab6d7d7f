// Sound decoders: the chain that turns a stream into PCM, and the plain WAVE method.
// Every size in a file is untrusted: chunk sizes are checked against the source and
// products of header fields are computed in 64 bits before they become buffer sizes.
#include "sound/sound_local.h"
#include "dshow/dshow.h"
#include <cmath>
#include <cstring>

int32_t SourceRead(const StreamSource* source, void* buffer, int32_t bytes)
{
  if (bytes <= 0) return 0;
  return (int32_t)source->ops.read(buffer, 1, (size_t)bytes, source->stream);
}

int SourceSeek(const StreamSource* source, int32_t offset, int origin)
{
  return source->ops.seek(source->stream, offset, origin);
}

int32_t SourceTell(const StreamSource* source) { return source->ops.tell(source->stream); }

namespace {

int32_t SourceSize(const StreamSource* source)
{
  int32_t here = SourceTell(source);
  SourceSeek(source, 0, SEEK_END);
  int32_t size = SourceTell(source);
  SourceSeek(source, here, SEEK_SET);
  return size;
}

}  // namespace

// The whole source, from its start, in a new block.
int ReadSourceWhole(const StreamSource* source, uint8_t** data, int32_t* size)
{
  int32_t total = SourceSize(source);
  if (total < 0) return -1;
  uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(total > 0 ? total : 1));
  if (!block) return -1;
  SourceSeek(source, 0, SEEK_SET);
  int32_t got = SourceRead(source, block, total);
  if (got != total) {
    MemFree(block);
    return -1;
  }
  *data = block;
  *size = total;
  return 0;
}

namespace {

uint32_t ReadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | (uint64_t)ReadLe32(p + 4) << 32; }

// Writers put a handful of chunks in a WAVE file (JUNK, bext, LIST, fact beside "fmt " and
// "data"); the walk stops past this many, so a file of millions of tiny chunks is refused at once.
enum { kMostWaveChunks = 1024 };

// RF64's "ds64" chunk: the RIFF's size, the data's and the sample count, 64 bits each, then a
// table of other chunks' sizes. A 32-bit size of all ones stands for the 64-bit one.
enum { kDs64SizesBytes = 24 };
const uint32_t kSizeInDs64 = 0xFFFFFFFF;

// A chunk's body: where it starts, and its size held to what the source still holds.
struct WaveChunk {
  char id[4];
  int32_t pos;
  int32_t size;
};

// `ds64DataSize`, -1 outside RF64, stands in for a "data" size of all ones.
int ReadChunk(const StreamSource* source, int32_t sourceSize, int64_t ds64DataSize, WaveChunk* chunk)
{
  uint8_t header[8];
  if (SourceRead(source, header, 8) != 8) return -1;
  memcpy(chunk->id, header, 4);
  chunk->pos = SourceTell(source);
  int64_t declared = ReadLe32(header + 4);
  if (declared == kSizeInDs64 && ds64DataSize >= 0 && !memcmp(header, "data", 4)) declared = ds64DataSize;
  int64_t left = (int64_t)sourceSize - chunk->pos;
  chunk->size = (int32_t)(declared < left ? declared : left);
  return 0;
}

// To the next chunk: bodies of odd size are padded to even.
int SkipChunk(const StreamSource* source, const WaveChunk& chunk)
{
  int64_t target = (int64_t)chunk.pos + chunk.size + (chunk.size & 1);
  if (target > INT32_MAX) return -1;
  return SourceSeek(source, (int32_t)target, SEEK_SET);
}

// "RIFF" or "RF64", then "WAVE"; in RF64 the "ds64" chunk comes first and gives the data's size
// (-1 in RIFF). The source is left at the next chunk.
int ReadWaveHead(const StreamSource* source, int32_t sourceSize, int64_t* ds64DataSize)
{
  uint8_t head[12];
  *ds64DataSize = -1;
  if (SourceRead(source, head, 12) != 12 || memcmp(head + 8, "WAVE", 4)) return -1;
  if (!memcmp(head, "RIFF", 4)) return 0;
  WaveChunk ds64;
  uint8_t sizes[kDs64SizesBytes];
  if (memcmp(head, "RF64", 4) || ReadChunk(source, sourceSize, -1, &ds64) || memcmp(ds64.id, "ds64", 4) ||
      ds64.size < kDs64SizesBytes || SourceRead(source, sizes, kDs64SizesBytes) != kDs64SizesBytes)
    return -1;
  uint64_t dataSize = ReadLe64(sizes + 8);
  *ds64DataSize = dataSize < INT32_MAX ? (int64_t)dataSize : INT32_MAX;  // held to the source later
  return SkipChunk(source, ds64);
}

// The first "fmt " and the first "data" wherever they stand; every other chunk is skipped.
int FindWaveChunks(const StreamSource* source, WaveChunk* format, WaveChunk* data)
{
  int32_t sourceSize = SourceSize(source);
  int64_t ds64DataSize;
  if (ReadWaveHead(source, sourceSize, &ds64DataSize)) return -1;
  bool haveFormat = false, haveData = false;
  for (int32_t walked = 0; walked < kMostWaveChunks; ++walked) {
    WaveChunk chunk;
    if (ReadChunk(source, sourceSize, ds64DataSize, &chunk)) return -1;
    if (!haveFormat && !memcmp(chunk.id, "fmt ", 4)) {
      *format = chunk;
      haveFormat = true;
    } else if (!haveData && !memcmp(chunk.id, "data", 4)) {
      *data = chunk;
      haveData = true;
    }
    if (haveFormat && haveData) return 0;
    if (SkipChunk(source, chunk)) return -1;
  }
  return -1;
}

// A 16-byte PCM format has no extra bytes, and its samples fill their frame.
void CompleteShortPcmFormat(WAVEFORMATEX* format, int32_t chunkSize)
{
  if (chunkSize > 16 || format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels == 0) return;
  format->cbSize = 0;
  format->wBitsPerSample = (WORD)(format->nBlockAlign / format->nChannels * 8);
}

}  // namespace

// DirectSound 9's documented range, DSBFREQUENCY_MIN to DSBFREQUENCY_MAX as the headers give it
// at DIRECTSOUND_VERSION 0x0900: 100 to 200,000 samples a second. The platform's mixer takes
// rates far past it and then divides by zero in its own thread, ending the program.
static_assert(DSBFREQUENCY_MIN == 100 && DSBFREQUENCY_MAX == 200000, "DirectSound 9's range");

int CheckDirectSoundFormat(const void* format, size_t bytes)
{
  const WAVEFORMATEX* checked = static_cast<const WAVEFORMATEX*>(format);
  switch (FindSoundFormatFault(static_cast<const uint8_t*>(format), bytes, kSoundForEngineBuffer)) {
    case kSoundFormatFine: return 0;
    case kSoundFormatRateOrChannels:
      WriteLogLine("DirectSound が扱えない音声フォーマットです：サンプリングレート %uHz チャンネル数 %u", checked->nSamplesPerSec, checked->nChannels);
      break;
    case kSoundFormatSampleWidth:
      WriteLogLine("DirectSound が扱えない音声フォーマットです：サンプルのビット数 %u", checked->wBitsPerSample);
      break;
    case kSoundFormatFieldsDisagree:
      WriteLogLine("DirectSound が扱えない音声フォーマットです：項目が食い違っています（形式 0x%04X チャンネル数 %u ビット数 %u ブロックサイズ %u 毎秒のバイト数 %u）",
                   checked->wFormatTag, checked->nChannels, checked->wBitsPerSample, checked->nBlockAlign, checked->nAvgBytesPerSec);
      break;
    case kSoundFormatShortBlock:
      WriteLogLine("音声のブロックがブロックヘッダーより短いです（形式 0x%04X チャンネル数 %u ブロックサイズ %u）", checked->wFormatTag, checked->nChannels,
                   checked->nBlockAlign);
      break;
  }
  return kUnplayableFormat;
}

// Finds "fmt " (copied into the buffer) and "data" among the file's chunks; the source is left
// at the first sample. Every WAVE method decodes at the file's rate and channels, and the PCM
// methods hand on its samples, so the file's own format is checked here, before any codec sees it.
int ParseWaveChunks(SoundDecoder* decoder, uint8_t* formatBuffer, int32_t formatBufferSize)
{
  const StreamSource* source = &decoder->source;
  WaveChunk format = {}, data = {};
  if (FindWaveChunks(source, &format, &data) || format.size < 16) return -1;
  decoder->formatPos = format.pos;
  decoder->formatSize = format.size;
  memset(formatBuffer, 0, formatBufferSize);
  int32_t kept = format.size < formatBufferSize ? format.size : formatBufferSize;
  if (SourceSeek(source, format.pos, SEEK_SET) || SourceRead(source, formatBuffer, kept) != kept) return -1;
  WAVEFORMATEX* fileFormat = reinterpret_cast<WAVEFORMATEX*>(formatBuffer);
  CompleteShortPcmFormat(fileFormat, format.size);
  if (SourceSeek(source, data.pos, SEEK_SET)) return -1;
  decoder->dataPos = data.pos;
  decoder->dataSize = data.size;
  if (int fault = CheckDirectSoundFormat(formatBuffer, kept)) return fault;
  return fileFormat->nBlockAlign == 0 ? -1 : 0;  // a codec's block the rule leaves alone; the methods divide by it
}

WAVEFORMATEX PcmFormat(uint32_t channels, uint32_t rate, uint32_t bits)
{
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = (WORD)channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = (WORD)bits;
  format.nBlockAlign = (WORD)(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  return format;
}

int OpenWavePcmDecoder(SoundDecoder* decoder)
{
  uint8_t formatBuffer[sizeof(WAVEFORMATEXTENSIBLE)];
  if (int parsed = ParseWaveChunks(decoder, formatBuffer, sizeof formatBuffer)) return parsed;
  WaveMethodArea* wave = &decoder->wave;
  memcpy(&wave->source, formatBuffer, sizeof wave->source);
  wave->source.wFormatTag = SoundSampleTag(formatBuffer, sizeof formatBuffer);
  decoder->speakers = SoundSpeakers(formatBuffer, sizeof formatBuffer);
  const WAVEFORMATEX* source = &wave->source;
  // The file's format is one DirectSound takes (8 channels and 200,000 samples a second at the
  // most, so no field overflows): PCM goes to it as it is, floats as 16-bit PCM.
  if (source->wFormatTag == WAVE_FORMAT_PCM) {
    decoder->format = PcmFormat(source->nChannels, source->nSamplesPerSec, source->wBitsPerSample);
  } else if (source->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    decoder->format = PcmFormat(source->nChannels, source->nSamplesPerSec, 16);
    wave->floatBufferSize = decoder->format.nAvgBytesPerSec * 2;
    wave->floatBuffer = static_cast<uint8_t*>(MEM_ALLOC(wave->floatBufferSize));
    if (!wave->floatBuffer) return -1;
  } else {
    return -1;
  }
  decoder->dataSize -= decoder->dataSize % source->nBlockAlign;  // whole frames only
  decoder->method = kMethodWavePcm;
  decoder->blockSize = decoder->format.nAvgBytesPerSec;
  return 0;
}

namespace {

// trunc(v * 32768) clamped; NaN, which has no value, becomes silence.
int16_t FloatToPcm16(float v)
{
  if (std::isnan(v)) return 0;
  double scaled = std::trunc((double)v * 32768.0);
  if (scaled > 32767) return 32767;
  if (scaled < -32768) return -32768;
  return (int16_t)scaled;
}

}  // namespace

int ReadWavePcmBlock(SoundDecoder* decoder)
{
  int32_t left = decoder->dataPos + decoder->dataSize - SourceTell(&decoder->source);
  if (left <= 0) return -1;
  WaveMethodArea* wave = &decoder->wave;
  if (!wave->floatBuffer) {
    int32_t want = left < decoder->blockSize ? left : decoder->blockSize;
    int32_t got = SourceRead(&decoder->source, decoder->block, want);
    if (got <= 0) return -1;
    decoder->blockLeft = got;
  } else {
    int32_t want = left < wave->floatBufferSize ? left : wave->floatBufferSize;
    int32_t got = SourceRead(&decoder->source, wave->floatBuffer, want) / 4;
    if (got <= 0) return -1;
    int16_t* out = reinterpret_cast<int16_t*>(decoder->block);
    for (int32_t i = 0; i < got; ++i) {
      float v;
      memcpy(&v, wave->floatBuffer + i * 4, 4);
      out[i] = FloatToPcm16(v);
    }
    decoder->blockLeft = got * 2;
  }
  decoder->blockReadPos = 0;
  return 0;
}

namespace {

int32_t SourceBytesPerFrame(const SoundDecoder* decoder)
{
  return decoder->wave.floatBuffer ? decoder->format.nChannels * 4 : decoder->format.nBlockAlign;
}

}  // namespace

int SeekWavePcm(SoundDecoder* decoder, int32_t frame)
{
  int64_t offset = (int64_t)frame * SourceBytesPerFrame(decoder);
  if (offset > decoder->dataSize) offset = decoder->dataSize;
  if (offset < 0) offset = 0;
  SourceSeek(&decoder->source, decoder->dataPos + (int32_t)offset, SEEK_SET);
  decoder->position = (int32_t)(offset / SourceBytesPerFrame(decoder) * decoder->format.nBlockAlign);
  decoder->blockLeft = 0;
  return 0;
}

int ReadMemoryPcmBlock(SoundDecoder* decoder)
{
  MemoryMethodArea* memory = &decoder->memory;
  int32_t left = memory->size - memory->readPos;
  if (left <= 0) return -1;
  int32_t bytes = left < decoder->blockSize ? left : decoder->blockSize;
  memcpy(decoder->block, memory->pcm + memory->readPos, bytes);
  memory->readPos += bytes;
  decoder->blockLeft = bytes;
  decoder->blockReadPos = 0;
  return 0;
}

namespace {

// Whatever a method accepted goes to DirectSound, and the rest of the module divides by the
// rate, the frame size and the bytes per second: the output must be a PCM format DirectSound
// takes, its fields agreeing, within the 64 MiB a second bound.
bool IsPlayablePcmFormat(const WAVEFORMATEX& format)
{
  return format.wFormatTag == WAVE_FORMAT_PCM && CheckDirectSoundFormat(&format, sizeof format) == 0 && format.nAvgBytesPerSec <= (64u << 20);
}

}  // namespace

typedef int (*DecoderOpen)(SoundDecoder*);
static const struct {
  int32_t skipBit;
  DecoderOpen open;
} kDecoderChain[] = {
    {kSkipWavePcm, OpenWavePcmDecoder},   {kSkipWaveAcm, OpenWaveAcmDecoder},
    {kSkipOggVorbis, OpenOggVorbisDecoder}, {kSkipMp3Acm, OpenMp3AcmDecoder},
    {kSkipMp3Graph, OpenMp3GraphDecoder},
};

int OpenSoundDecoder(SoundDecoder* decoder, const StreamSource* source, int32_t skipBits,
                     int32_t bytesPerSample, int32_t olderVorbis)
{
  memset(decoder, 0, sizeof *decoder);
  decoder->bytesPerSample = bytesPerSample;
  decoder->olderVorbis = olderVorbis;
  decoder->source = *source;
  decoder->acm.countedFrames = -1;
  SourceSeek(source, 0, SEEK_SET);
  int opened = -1;
  for (const auto& entry : kDecoderChain) {
    if (skipBits & entry.skipBit) continue;
    opened = entry.open(decoder);
    if (opened == 0 || opened == kUnplayableFormat) break;
    SourceSeek(source, 0, SEEK_SET);
  }
  if (opened != 0) return -1;
  decoder->valid = 1;
  if (!IsPlayablePcmFormat(decoder->format)) {
    CloseSoundDecoder(decoder);
    return -1;
  }
  decoder->block = static_cast<uint8_t*>(MEM_ALLOC(decoder->blockSize > 0 ? decoder->blockSize : 1));
  if (!decoder->block) {
    CloseSoundDecoder(decoder);
    return -1;
  }
  decoder->end = 0;
  decoder->blockLeft = decoder->blockReadPos = decoder->position = 0;
  return 0;
}

int GetSoundDecoderFormat(const SoundDecoder* decoder, WAVEFORMATEX* format)
{
  *format = decoder->format;
  return 0;
}

namespace {

int RefillBlock(SoundDecoder* decoder)
{
  switch (decoder->method) {
    case kMethodWavePcm: return ReadWavePcmBlock(decoder);
    case kMethodAcm: return ReadAcmBlock(decoder);
    case kMethodVorbis: return ReadOggVorbisBlock(decoder);
    case kMethodMemory: return ReadMemoryPcmBlock(decoder);
  }
  return -1;
}

}  // namespace

int32_t ReadSoundDecoder(SoundDecoder* decoder, void* buffer, int32_t bytes)
{
  if (!decoder->valid) return -1;
  if (decoder->end || bytes <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  while (delivered < bytes) {
    if (decoder->blockLeft <= 0 && RefillBlock(decoder) < 0) {
      decoder->end = 1;
      break;
    }
    int32_t n = bytes - delivered < decoder->blockLeft ? bytes - delivered : decoder->blockLeft;
    memcpy(out + delivered, decoder->block + decoder->blockReadPos, n);
    decoder->blockReadPos += n;
    decoder->blockLeft -= n;
    decoder->position += n;
    delivered += n;
  }
  return delivered;
}

namespace {

int SeekByMethod(SoundDecoder* decoder, int32_t frame)
{
  decoder->end = 0;
  switch (decoder->method) {
    case kMethodWavePcm: return SeekWavePcm(decoder, frame);
    case kMethodAcm: return SeekAcm(decoder, frame);
    case kMethodVorbis: return SeekOggVorbis(decoder, frame);
    case kMethodMemory: {
      int64_t target = (int64_t)frame * decoder->format.nBlockAlign;
      if (target > decoder->memory.size) target = decoder->memory.size;
      if (target < 0) target = 0;
      decoder->memory.readPos = decoder->position = (int32_t)target;
      decoder->blockLeft = 0;
      return 0;
    }
  }
  return -1;
}

}  // namespace

// A target within 15 bytes of where the decoder stands leaves the source alone.
int SeekSoundDecoder(SoundDecoder* decoder, int32_t frame)
{
  int64_t target = (int64_t)frame * decoder->format.nBlockAlign;
  if (llabs(target - decoder->position) <= 15) {
    decoder->end = 0;
    return 0;
  }
  return SeekByMethod(decoder, frame);
}

int32_t GetSoundDecoderPcmSize(const SoundDecoder* decoder)
{
  if (!decoder->valid) return -1;
  switch (decoder->method) {
    case kMethodWavePcm:
      return decoder->wave.floatBuffer ? decoder->dataSize / 2 : decoder->dataSize;
    case kMethodAcm: return GetAcmPcmSize(decoder);
    case kMethodVorbis: return GetOggVorbisPcmSize(decoder);
    case kMethodMemory: return decoder->memory.size;
  }
  return -1;
}

namespace {

// Decoded data goes into a block that grows with what the decoder delivers, up to the
// declared size: a header that declares far more than the data holds costs no memory.
int ReadGrowing(SoundDecoder* decoder, int32_t total, uint8_t** out, int32_t* delivered)
{
  const int32_t kFirstBytes = 8 << 20;
  int32_t capacity = total < kFirstBytes ? total : kFirstBytes;
  uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(capacity > 0 ? capacity : 1));
  int32_t have = 0;
  while (block) {
    int32_t got = ReadSoundDecoder(decoder, block + have, capacity - have);
    have += got > 0 ? got : 0;
    if (have < capacity || capacity == total) break;
    capacity = capacity > total / 2 ? total : capacity * 2;
    uint8_t* grown = static_cast<uint8_t*>(MemRealloc(block, capacity, __FILE__, __LINE__));
    if (!grown) MemFree(block);
    block = grown;
  }
  if (!block) return -1;
  *out = block;
  *delivered = have;
  return 0;
}

}  // namespace

int DecodeWholeSound(SoundDecoder* decoder, WAVEFORMATEX* format, uint8_t** pcm, int32_t* size)
{
  int32_t total = GetSoundDecoderPcmSize(decoder);
  if (total < 0) return -1;
  if (decoder->method == kMethodWavePcm && !decoder->wave.floatBuffer) {
    // The data size is already bounded by the file.
    uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(total > 0 ? total : 1));
    if (!block) return -1;
    SourceSeek(&decoder->source, decoder->dataPos, SEEK_SET);
    int32_t delivered = SourceRead(&decoder->source, block, total);
    decoder->position = delivered > 0 ? delivered : 0;
    decoder->blockLeft = 0;
    *pcm = block;
    *size = decoder->position;
  } else {
    SeekSoundDecoder(decoder, 0);  // a fresh decoder stands at 0 already: no vorbisfile seek
    if (ReadGrowing(decoder, total, pcm, size)) return -1;
  }
  *format = decoder->format;
  return 0;
}

int CloseSoundDecoder(SoundDecoder* decoder)
{
  if (!decoder->valid) return -1;
  MemFree(decoder->block);
  decoder->block = nullptr;
  switch (decoder->method) {
    case kMethodWavePcm: MemFree(decoder->wave.floatBuffer); decoder->wave.floatBuffer = nullptr; break;
    case kMethodAcm: CloseAcmDecoder(decoder); break;
    case kMethodVorbis: CloseOggVorbisDecoder(decoder); break;
    case kMethodMemory: MemFree(decoder->memory.pcm); decoder->memory.pcm = nullptr; break;
  }
  decoder->valid = 0;
  return 0;
}
