// Compressed WAVE and MP3 through the Audio Compression Manager. The compressed data is
// held whole in memory and converted in 2048-byte steps; a second conversion stream waits
// at the start of the data so that a backward seek does not have to reopen one first.
#include "sound/sound_local.h"
#include "dshow/dshow.h"
#include <cstddef>
#include <cstring>
#include <type_traits>

AcmApi g_acm;

enum { kAcmStepBytes = 2048, kMaxFormatChunk = 1024 };

int LoadAcmLibrary()
{
  if (g_acm.library) return -1;
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length + sizeof "\\msacm32.dll" > MAX_PATH) return -1;
  lstrcatA(path, "\\msacm32.dll");
  HMODULE library = LoadLibraryA(path);
  if (!library) return -1;
  AcmApi api = {};
  api.library = library;
  bool complete = true;
  auto take = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    complete = complete && entry;
  };
  take(api.formatSuggest, "acmFormatSuggest");
  take(api.streamOpen, "acmStreamOpen");
  take(api.streamClose, "acmStreamClose");
  take(api.metrics, "acmMetrics");
  take(api.prepareHeader, "acmStreamPrepareHeader");
  take(api.convert, "acmStreamConvert");
  take(api.unprepareHeader, "acmStreamUnprepareHeader");
  take(api.streamSize, "acmStreamSize");
  if (!complete) {
    FreeLibrary(library);
    return -1;
  }
  g_acm = api;
  return 0;
}

int FreeAcmLibrary()
{
  if (!g_acm.library) return -1;
  FreeLibrary(g_acm.library);
  g_acm = AcmApi{};
  return 0;
}

// ---- MPEG audio frame headers -------------------------------------------------------

// kbit/s by [MPEG-2][layer - 1][index]; index 0 (free format) has no rate and is refused.
static const int16_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
static const int32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// 0 for a frame header, -2 when the bytes are no header, -1 for a header with a refused field.
int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameInfo* info)
{
  if (bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0) return -2;
  int32_t layerBits = (bytes[1] >> 1) & 3;
  int32_t rateIndex = bytes[2] >> 4;
  int32_t freqIndex = (bytes[2] >> 2) & 3;
  if (layerBits == 0 || rateIndex == 15 || freqIndex == 3) return -1;
  info->mpeg1 = (bytes[1] >> 3) & 1;
  info->layer = 4 - layerBits;
  info->kbps = kBitRates[!info->mpeg1][info->layer - 1][rateIndex];
  info->rate = kSampleRates[!info->mpeg1][freqIndex];
  info->padding = (bytes[2] >> 1) & 1;
  info->channels = bytes[3] < 192 ? 2 : 1;
  if (info->layer == 1) {
    info->frameBytes = (12000 * info->kbps / info->rate + info->padding) * 4;
    info->samples = 384;
  } else if (info->mpeg1) {
    info->frameBytes = 144000 * info->kbps / info->rate + info->padding;
    info->samples = 1152;
  } else {
    info->frameBytes = 72000 * info->kbps / info->rate + info->padding;
    info->samples = 576;
  }
  if (info->kbps == 0) info->frameBytes = 0;
  return 0;
}

// Bytes an ID3v2 tag at the start takes, 0 when there is none.
int64_t Id3v2Length(const uint8_t* data, int32_t size)
{
  if (size < 10 || memcmp(data, "ID3", 3)) return 0;
  int64_t body = (int64_t)(data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F);
  int64_t length = 10 + body;
  if (data[3] == 4 && (data[5] & 0x10)) length += 10;
  return length;
}

// ---- Conversion streams ---------------------------------------------------------------

namespace {

int OpenAcmStream(AcmMethodArea* acm, WAVEFORMATEX* output, HACMSTREAM* stream)
{
  return g_acm.streamOpen(stream, nullptr, acm->sourceFormat, output, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) ? -1 : 0;
}

void CloseAcmStream(HACMSTREAM* stream)
{
  if (*stream) g_acm.streamClose(*stream, 0);
  *stream = nullptr;
}

}  // namespace

int CloseAcmDecoder(SoundDecoder* decoder)
{
  AcmMethodArea* acm = &decoder->acm;
  CloseAcmStream(&acm->active);
  CloseAcmStream(&acm->reserve);
  MemFree(acm->sourceFormat);
  MemFree(acm->data);
  acm->sourceFormat = nullptr;
  acm->data = nullptr;
  return 0;
}

namespace {

// With the source format and the compressed data in place: the PCM format ACM suggests,
// both streams, and the output block (at least what one step can produce).
int StartAcmConversion(SoundDecoder* decoder, int32_t blockSize)
{
  AcmMethodArea* acm = &decoder->acm;
  WAVEFORMATEX* out = &decoder->format;
  memset(out, 0, sizeof *out);
  out->wFormatTag = WAVE_FORMAT_PCM;
  if (g_acm.formatSuggest(nullptr, acm->sourceFormat, out, sizeof *out, ACM_FORMATSUGGESTF_WFORMATTAG)) return -1;
  if (out->wFormatTag != WAVE_FORMAT_PCM || out->nBlockAlign == 0 || out->nAvgBytesPerSec == 0) return -1;
  out->cbSize = 0;
  if (OpenAcmStream(acm, out, &acm->active) || OpenAcmStream(acm, out, &acm->reserve)) return -1;
  DWORD stepOutput = 0;
  if (g_acm.streamSize(acm->active, kAcmStepBytes, &stepOutput, ACM_STREAMSIZEF_SOURCE)) return -1;
  int64_t size = blockSize > (int64_t)stepOutput ? blockSize : (int64_t)stepOutput;
  if (size <= 0 || size > (64 << 20)) return -1;
  decoder->blockSize = (int32_t)size;
  decoder->method = kMethodAcm;
  return 0;
}

int FailAcmOpen(SoundDecoder* decoder)
{
  CloseAcmDecoder(decoder);
  return -1;
}

// ---- Compressed WAVE formats the system's codecs take ----
// The codecs trust the format: samples per block that a block cannot hold make them read
// past it, a zero field divides. Each format known here must agree with itself and with
// the data; any other tag meets only the common checks.

// A known format's record, read from the zero-filled format buffer (the records are packed).
template <typename Record>
Record FormatRecord(const WAVEFORMATEX* format)
{
  Record record;
  memcpy(&record, format, sizeof record);
  return record;
}

bool HasExtra(const WAVEFORMATEX* format, size_t recordSize) { return format->cbSize >= recordSize - sizeof(WAVEFORMATEX); }

// Per channel a block holds its header (one sample; a shorter block the format rule refused),
// then 4-bit samples in 4-byte words, one at the least.
bool ImaAdpcmAgrees(const WAVEFORMATEX* f, const uint8_t*, int32_t)
{
  int32_t header = (int32_t)SoundBlockHeaderBytes(WAVE_FORMAT_IMA_ADPCM, f->nChannels);
  if (!HasExtra(f, sizeof(IMAADPCMWAVEFORMAT)) || f->wBitsPerSample != 4 || f->nChannels > 2 ||
      f->nBlockAlign == header || (f->nBlockAlign - header) % header)
    return false;
  return FormatRecord<IMAADPCMWAVEFORMAT>(f).wSamplesPerBlock == (f->nBlockAlign - header) * 2 / f->nChannels + 1;
}

// Per channel a block holds its header (two samples; a shorter block the format rule refused),
// then 4-bit samples; the predictor table must hold at least the seven standard pairs.
bool MsAdpcmAgrees(const WAVEFORMATEX* f, const uint8_t*, int32_t)
{
  int32_t header = (int32_t)SoundBlockHeaderBytes(WAVE_FORMAT_ADPCM, f->nChannels);
  if (!HasExtra(f, offsetof(ADPCMWAVEFORMAT, aCoef)) || f->wBitsPerSample != 4 || f->nChannels > 2) return false;
  ADPCMWAVEFORMAT adpcm = FormatRecord<ADPCMWAVEFORMAT>(f);
  if (adpcm.wNumCoef < 7 || f->cbSize < offsetof(ADPCMWAVEFORMAT, aCoef) - sizeof(WAVEFORMATEX) + 4u * adpcm.wNumCoef) return false;
  return adpcm.wSamplesPerBlock == (f->nBlockAlign - header) * 2 / f->nChannels + 2;
}

bool G711Agrees(const WAVEFORMATEX* f, const uint8_t*, int32_t)
{
  return f->wBitsPerSample == 8 && f->nBlockAlign == f->nChannels;
}

}  // namespace

struct Mp3Scan {
  int32_t first;       // offset of the first frame
  int32_t end;         // end of the frame data
  int64_t frames;      // sample frames counted
  Mp3FrameInfo info;   // the first frame
};

namespace {

// Frame by frame from the start of the data; a bad header or an empty frame refuses the file.
int ScanMp3Frames(const uint8_t* data, int32_t start, int32_t end, Mp3Scan* scan)
{
  scan->first = -1;
  scan->frames = 0;
  int32_t pos = start;
  while (pos + 4 <= end) {
    if (data[pos] != 0xFF || data[pos + 1] < 0xF0) {
      ++pos;
      continue;
    }
    Mp3FrameInfo info;
    if (ParseMp3FrameHeader(data + pos, &info) || info.frameBytes == 0) return -1;
    if (scan->first < 0) {
      scan->first = pos;
      scan->info = info;
    }
    scan->frames += info.samples;
    if ((int64_t)pos + info.frameBytes >= end) break;
    pos += info.frameBytes;
  }
  scan->end = end;
  return scan->first < 0 ? -1 : 0;
}

// Every frame header in the data must parse, and the first must have the format's layer,
// rate and channels.
bool MpegDataAgrees(const WAVEFORMATEX* f, const uint8_t* data, int32_t size, int32_t layer)
{
  Mp3Scan scan;
  if (ScanMp3Frames(data, 0, size, &scan)) return false;
  return scan.info.layer == layer && scan.info.rate == (int32_t)f->nSamplesPerSec && scan.info.channels == f->nChannels;
}

bool MpegAgrees(const WAVEFORMATEX* f, const uint8_t* data, int32_t size)
{
  if (!HasExtra(f, sizeof(MPEG1WAVEFORMAT))) return false;
  switch (FormatRecord<MPEG1WAVEFORMAT>(f).fwHeadLayer) {
    case ACM_MPEG_LAYER1: return MpegDataAgrees(f, data, size, 1);
    case ACM_MPEG_LAYER2: return MpegDataAgrees(f, data, size, 2);
    case ACM_MPEG_LAYER3: return MpegDataAgrees(f, data, size, 3);
  }
  return false;
}

bool MpegLayer3Agrees(const WAVEFORMATEX* f, const uint8_t* data, int32_t size)
{
  if (!HasExtra(f, sizeof(MPEGLAYER3WAVEFORMAT))) return false;
  MPEGLAYER3WAVEFORMAT mp3 = FormatRecord<MPEGLAYER3WAVEFORMAT>(f);
  return mp3.nBlockSize > 0 && mp3.nFramesPerBlock > 0 && MpegDataAgrees(f, data, size, 3);
}

const struct {
  WORD tag;
  bool (*agrees)(const WAVEFORMATEX* format, const uint8_t* data, int32_t size);
} kKnownCodecFormats[] = {
    {WAVE_FORMAT_IMA_ADPCM, ImaAdpcmAgrees}, {WAVE_FORMAT_ADPCM, MsAdpcmAgrees},
    {WAVE_FORMAT_ALAW, G711Agrees},          {WAVE_FORMAT_MULAW, G711Agrees},
    {WAVE_FORMAT_MPEG, MpegAgrees},          {WAVE_FORMAT_MPEGLAYER3, MpegLayer3Agrees},
};

bool CodecFormatAgrees(const WAVEFORMATEX* f, const uint8_t* data, int32_t size)
{
  if (f->nSamplesPerSec > INT32_MAX || f->nAvgBytesPerSec == 0) return false;
  for (const auto& known : kKnownCodecFormats)
    if (known.tag == f->wFormatTag) return known.agrees(f, data, size);
  return true;
}

}  // namespace

int OpenWaveAcmDecoder(SoundDecoder* decoder)
{
  if (!g_acm.library) return -1;
  uint8_t formatBuffer[kMaxFormatChunk];
  if (int parsed = ParseWaveChunks(decoder, formatBuffer, sizeof formatBuffer)) return parsed;
  WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(formatBuffer);
  int32_t kept = decoder->formatSize < kMaxFormatChunk ? decoder->formatSize : kMaxFormatChunk;
  int32_t extraRoom = kept >= (int32_t)sizeof(WAVEFORMATEX) ? kept - (int32_t)sizeof(WAVEFORMATEX) : 0;
  if (format->cbSize > extraRoom) format->cbSize = (WORD)extraRoom;  // never past the chunk
  AcmMethodArea* acm = &decoder->acm;
  acm->sourceFormat = static_cast<WAVEFORMATEX*>(MEM_ALLOC(kMaxFormatChunk));
  acm->data = static_cast<uint8_t*>(MEM_ALLOC(decoder->dataSize > 0 ? decoder->dataSize : 1));
  if (!acm->sourceFormat || !acm->data) return FailAcmOpen(decoder);
  memcpy(acm->sourceFormat, formatBuffer, kMaxFormatChunk);
  if (SourceSeek(&decoder->source, decoder->dataPos, SEEK_SET) ||
      SourceRead(&decoder->source, acm->data, decoder->dataSize) != decoder->dataSize)
    return FailAcmOpen(decoder);
  acm->dataSize = decoder->dataSize;
  if (!CodecFormatAgrees(acm->sourceFormat, acm->data, acm->dataSize) || StartAcmConversion(decoder, 0))
    return FailAcmOpen(decoder);
  decoder->blockSize = decoder->blockSize > (int32_t)decoder->format.nAvgBytesPerSec ? decoder->blockSize : (int32_t)decoder->format.nAvgBytesPerSec;
  return 0;
}

// ---- MP3 through ACM ---------------------------------------------------------------

namespace {

int BuildMp3Format(AcmMethodArea* acm, const Mp3FrameInfo& info)
{
  DWORD largest = 0;
  g_acm.metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest);
  if (largest < 30) largest = 30;
  if (largest > 0x10000) return -1;
  acm->sourceFormat = static_cast<WAVEFORMATEX*>(MEM_ALLOC_ZEROED(largest));
  if (!acm->sourceFormat) return -1;
  MPEGLAYER3WAVEFORMAT* mp3 = reinterpret_cast<MPEGLAYER3WAVEFORMAT*>(acm->sourceFormat);
  mp3->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  mp3->wfx.nChannels = (WORD)info.channels;
  mp3->wfx.nSamplesPerSec = (DWORD)info.rate;
  mp3->wfx.nAvgBytesPerSec = (DWORD)(info.kbps * 1000 / 8);
  mp3->wfx.nBlockAlign = 1;
  mp3->wfx.wBitsPerSample = 0;
  mp3->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  mp3->wID = MPEGLAYER3_ID_MPEG;
  mp3->fdwFlags = (DWORD)info.padding;
  mp3->nBlockSize = (WORD)info.frameBytes;
  mp3->nFramesPerBlock = 1;
  mp3->nCodecDelay = 700;
  return 0;
}

}  // namespace

int OpenMp3AcmDecoder(SoundDecoder* decoder)
{
  if (!g_acm.library) return -1;
  AcmMethodArea* acm = &decoder->acm;
  uint8_t* file;
  int32_t size;
  if (ReadSourceWhole(&decoder->source, &file, &size)) return -1;
  acm->data = file;
  int64_t start = Id3v2Length(file, size);
  int32_t end = size;
  if (size >= 129 && !memcmp(file + size - 128, "TAG", 3)) end = size - 128;
  Mp3Scan scan;
  if (start >= end || ScanMp3Frames(file, (int32_t)start, end, &scan) || BuildMp3Format(acm, scan.info))
    return FailAcmOpen(decoder);
  acm->dataSize = scan.end - scan.first;
  memmove(file, file + scan.first, acm->dataSize);
  acm->countedFrames = scan.frames > INT32_MAX ? INT32_MAX : (int32_t)scan.frames;
  decoder->dataPos = scan.first;
  decoder->dataSize = acm->dataSize;
  if (StartAcmConversion(decoder, 0)) return FailAcmOpen(decoder);
  int64_t block = (int64_t)decoder->format.nAvgBytesPerSec * 4 / 3;
  if (block > decoder->blockSize) decoder->blockSize = (int32_t)(block - block % decoder->format.nBlockAlign);
  return 0;
}

// ---- Reading and seeking -------------------------------------------------------------

// One step of 2048 compressed bytes; a step that uses input but yields nothing yet is
// followed by the next, and only a step that moves nothing at all ends the data.
int ReadAcmBlock(SoundDecoder* decoder)
{
  AcmMethodArea* acm = &decoder->acm;
  while (acm->dataUsed < acm->dataSize) {
    int32_t left = acm->dataSize - acm->dataUsed;
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof header;
    header.pbSrc = acm->data + acm->dataUsed;
    header.cbSrcLength = left < kAcmStepBytes ? left : kAcmStepBytes;
    header.pbDst = decoder->block;
    header.cbDstLength = decoder->blockSize;
    if (g_acm.prepareHeader(acm->active, &header, 0)) return -1;
    MMRESULT converted = g_acm.convert(acm->active, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
    g_acm.unprepareHeader(acm->active, &header, 0);
    if (converted) return -1;
    DWORD used = header.cbSrcLengthUsed < header.cbSrcLength ? header.cbSrcLengthUsed : header.cbSrcLength;
    DWORD produced = header.cbDstLengthUsed < header.cbDstLength ? header.cbDstLengthUsed : header.cbDstLength;
    acm->dataUsed += (int32_t)used;
    if (produced > 0) {
      decoder->blockLeft = (int32_t)produced;
      decoder->blockReadPos = 0;
      return 0;
    }
    if (used == 0) return -1;
  }
  return -1;
}

namespace {

// Converts forward until the byte target lies in the block.
void ConvertForwardTo(SoundDecoder* decoder, int64_t target)
{
  for (;;) {
    if (target < (int64_t)decoder->position + decoder->blockLeft) {
      int32_t step = (int32_t)(target - decoder->position);
      decoder->blockReadPos += step;
      decoder->blockLeft -= step;
      decoder->position = (int32_t)target;
      return;
    }
    decoder->position += decoder->blockLeft;
    decoder->blockLeft = 0;
    if (ReadAcmBlock(decoder) < 0) {
      decoder->end = 1;
      return;
    }
  }
}

}  // namespace

int SeekAcm(SoundDecoder* decoder, int32_t frame)
{
  AcmMethodArea* acm = &decoder->acm;
  int64_t target = (int64_t)frame * decoder->format.nBlockAlign;
  if (target < 0) target = 0;
  int64_t blockStart = (int64_t)decoder->position - decoder->blockReadPos;
  if (target >= blockStart) {
    decoder->blockLeft += decoder->blockReadPos;
    decoder->blockReadPos = 0;
    decoder->position = (int32_t)blockStart;
  } else {
    // The reserve stream is still at the start of the data: it carries on, and the used
    // stream is reopened as the new reserve.
    HACMSTREAM used = acm->active;
    acm->active = acm->reserve;
    acm->reserve = nullptr;
    CloseAcmStream(&used);
    if (!acm->active && OpenAcmStream(acm, &decoder->format, &acm->active)) return -1;
    if (OpenAcmStream(acm, &decoder->format, &acm->reserve)) acm->reserve = nullptr;
    acm->dataUsed = 0;
    decoder->position = decoder->blockLeft = decoder->blockReadPos = 0;
  }
  ConvertForwardTo(decoder, target);
  return 0;
}

int32_t GetAcmPcmSize(const SoundDecoder* decoder)
{
  const AcmMethodArea* acm = &decoder->acm;
  if (acm->countedFrames >= 0) {
    int64_t bytes = (int64_t)acm->countedFrames * decoder->format.nBlockAlign;
    return bytes > INT32_MAX ? -1 : (int32_t)bytes;
  }
  DWORD bytes = 0;
  if (g_acm.streamSize(acm->active, (DWORD)acm->dataSize, &bytes, ACM_STREAMSIZEF_SOURCE)) return -1;
  return bytes > INT32_MAX ? -1 : (int32_t)bytes;
}
