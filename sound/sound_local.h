// Declarations shared only inside the sound module: the decoder record and its methods.
#pragma once
#include "core/core.h"
#include "sound/sound.h"
#include <mmreg.h>
#include <msacm.h>

// Decoder skip bits of SoundLoadParams: a set bit keeps that decoder from being tried.
enum {
  kSkipWavePcm = 1,
  kSkipWaveAcm = 2,
  kSkipOggVorbis = 4,
  kSkipMp3Acm = 8,
  kSkipMp3Graph = 16,
};

enum DecoderMethod {
  kMethodWavePcm = 0,  // WAVE PCM or IEEE float read from the source
  kMethodAcm = 1,      // compressed WAVE or MP3 converted by ACM from memory
  kMethodVorbis = 2,   // Ogg Vorbis through vorbisfile
  kMethodMemory = 3,   // PCM already decoded whole (the DirectShow path)
};

struct WaveMethodArea {
  WAVEFORMATEX source;      // the file's own format (float sources differ from the output)
  uint8_t* floatBuffer;     // one second of float samples, float sources only
  int32_t floatBufferSize;
};

struct AcmMethodArea {
  HACMSTREAM active;        // the stream that converts now
  HACMSTREAM reserve;       // waits at the start of the data, for backward seeks
  WAVEFORMATEX* sourceFormat;
  uint8_t* data;            // the compressed data, whole
  int32_t dataSize;
  int32_t dataUsed;         // compressed bytes the active stream has consumed
  uint8_t* out;             // conversion output of one step
  int32_t outSize;
  int32_t countedFrames;    // sample frames counted by the MP3 scan, -1 when not counted
};

struct VorbisMethodArea {
  void* file;               // OggVorbis_File, allocated when opened
  int32_t opened;
};

struct MemoryMethodArea {
  uint8_t* pcm;
  int32_t size;
  int32_t readPos;
};

struct SoundDecoder {
  int32_t valid;
  int32_t end;
  int32_t method;
  StreamSource source;
  int32_t formatPos, formatSize;
  int32_t dataPos, dataSize;
  WAVEFORMATEX format;      // the output format
  WaveMethodArea wave;
  AcmMethodArea acm;
  VorbisMethodArea vorbis;
  MemoryMethodArea memory;
  uint8_t* block;           // output block: one refill
  int32_t blockSize;
  int32_t blockLeft;
  int32_t blockReadPos;
  int32_t position;         // output bytes delivered
  int32_t bytesPerSample;
  int32_t olderVorbis;
};

int OpenSoundDecoder(SoundDecoder* decoder, const StreamSource* source, int32_t skipBits,
                     int32_t bytesPerSample, int32_t olderVorbis);
int GetSoundDecoderFormat(const SoundDecoder* decoder, WAVEFORMATEX* format);
int32_t ReadSoundDecoder(SoundDecoder* decoder, void* buffer, int32_t bytes);
int SeekSoundDecoder(SoundDecoder* decoder, int32_t frame);
int32_t GetSoundDecoderPcmSize(const SoundDecoder* decoder);
int DecodeWholeSound(SoundDecoder* decoder, WAVEFORMATEX* format, uint8_t** pcm, int32_t* size);
int CloseSoundDecoder(SoundDecoder* decoder);

// Methods, one family per file; each open returns 0 when it accepts the source.
int OpenWavePcmDecoder(SoundDecoder* decoder);
int ReadWavePcmBlock(SoundDecoder* decoder);
int SeekWavePcm(SoundDecoder* decoder, int32_t frame);
int OpenWaveAcmDecoder(SoundDecoder* decoder);
int OpenMp3AcmDecoder(SoundDecoder* decoder);
int ReadAcmBlock(SoundDecoder* decoder);
int SeekAcm(SoundDecoder* decoder, int32_t frame);
int CloseAcmDecoder(SoundDecoder* decoder);
int32_t GetAcmPcmSize(const SoundDecoder* decoder);
int OpenOggVorbisDecoder(SoundDecoder* decoder);
int ReadOggVorbisBlock(SoundDecoder* decoder);
int SeekOggVorbis(SoundDecoder* decoder, int32_t frame);
int CloseOggVorbisDecoder(SoundDecoder* decoder);
int32_t GetOggVorbisPcmSize(const SoundDecoder* decoder);
int OpenMp3GraphDecoder(SoundDecoder* decoder);
int ReadMemoryPcmBlock(SoundDecoder* decoder);

// The RIFF chunks every WAVE decoder walks: header, optional "bext", "fmt " and "data".
int ParseWaveChunks(SoundDecoder* decoder, uint8_t* formatBuffer, int32_t formatBufferSize);
void CompleteShortPcmFormat(WAVEFORMATEX* format, int32_t chunkSize);

// One MPEG audio frame header.
struct Mp3FrameInfo {
  int32_t mpeg1;
  int32_t layer;            // 1, 2 or 3
  int32_t kbps;
  int32_t rate;
  int32_t channels;
  int32_t padding;
  int32_t frameBytes;
  int32_t samples;
};
int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameInfo* info);

// Small helpers over a StreamSource.
int32_t SourceRead(const StreamSource* source, void* buffer, int32_t bytes);
int SourceSeek(const StreamSource* source, int32_t offset, int origin);
int32_t SourceTell(const StreamSource* source);
int ReadSourceWhole(const StreamSource* source, uint8_t** data, int32_t* size);

// The run-time bound entry points of msacm32.dll.
struct AcmApi {
  HMODULE library;
  decltype(&acmFormatSuggest) formatSuggest;
  decltype(&acmStreamOpen) streamOpen;
  decltype(&acmStreamClose) streamClose;
  decltype(&acmMetrics) metrics;
  decltype(&acmStreamPrepareHeader) prepareHeader;
  decltype(&acmStreamConvert) convert;
  decltype(&acmStreamUnprepareHeader) unprepareHeader;
  decltype(&acmStreamSize) streamSize;
};
extern AcmApi g_acm;
