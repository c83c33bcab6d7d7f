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
  int32_t failed;           // the library failed: the stream is over and never read again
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
  uint32_t speakers;        // the file's speakers, its unnamed channels placed (SoundSpeakers); 0 for the usual of the count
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
// 0 for a format DirectSound takes (the first `bytes` bytes of a WAVEFORMATEX or its extensible
// form); otherwise the log line naming what it refuses and kUnplayableFormat, which a method's
// open returns to end the chain: the source is of its kind, and no other method is to read it.
enum { kUnplayableFormat = -2 };
int CheckDirectSoundFormat(const void* format, size_t bytes);
// A PCM format of these fields, its frame size and bytes a second made from them (modulo 2^32:
// the rule above refuses a format that does not fit).
WAVEFORMATEX PcmFormat(uint32_t channels, uint32_t rate, uint32_t bits);
int GetSoundDecoderFormat(const SoundDecoder* decoder, WAVEFORMATEX* format);
int32_t ReadSoundDecoder(SoundDecoder* decoder, void* buffer, int32_t bytes);
int SeekSoundDecoder(SoundDecoder* decoder, int32_t frame);
int32_t GetSoundDecoderPcmSize(const SoundDecoder* decoder);
int DecodeWholeSound(SoundDecoder* decoder, WAVEFORMATEX* format, uint8_t** pcm, int32_t* size);
int CloseSoundDecoder(SoundDecoder* decoder);

// Methods, one family per file; each open returns 0 when it accepts the source, -1 or
// kUnplayableFormat when not.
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

// One codebook of a Vorbis setup header: where its 16-bit dimension and its lookup values
// lie (bits from the packet's first), and its map type.
struct VorbisCodebook {
  int64_t dimensionBit;
  int64_t lengthsBit;       // the codeword lengths' ordered flag
  int64_t valuesBit;        // the lookup values: up to endBit
  int64_t endBit;
  long dimension;
  long mapType;             // -1 when not read
  int32_t lengthsExact;     // 0 when the codeword lengths over- or under-fill the code space
};
enum { kMaxVorbisCodebooks = 256 };
// Walks a setup packet's codebooks up to the first of dimension 0 or of inexact lengths
// (included) or the first the packet does not hold whole (left out); returns how many it filled in.
int32_t WalkVorbisCodebooks(const uint8_t* packet, int32_t bytes, VorbisCodebook* books);
int OpenMp3GraphDecoder(SoundDecoder* decoder);
int ReadMemoryPcmBlock(SoundDecoder* decoder);

// The one walk of a WAVE file's chunks, for every WAVE decoder: "fmt " (a 16-byte PCM one
// completed) and "data" wherever they stand in a RIFF or RF64 file, its data size from "ds64".
int ParseWaveChunks(SoundDecoder* decoder, uint8_t* formatBuffer, int32_t formatBufferSize);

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
int64_t Id3v2Length(const uint8_t* data, int32_t size);  // of a tag at the start, 0 without one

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

// ---- Sound system, handles and buffers ---------------------------------------------------
#include <dsound.h>
#include <atomic>

enum {
  kMaxSoundBuffers = 10,
  kMaxStreamEntries = 3,
  kRingNotFilled = -800,  // write position of a ring not filled since its priming
};

enum SoundKind { kMemorySound = 0, kStreamSound = 1 };

// One playable DirectSound buffer of a sound handle.
struct SoundBuffer {
  int32_t valid;
  IDirectSoundBuffer* buffer;
  int32_t loop;  // the looping argument of its last start
};

// One data entry of a stream sound.
struct StreamSoundEntry {
  int8_t repeatCount;       // plays after the first pass; -1 without end
  int32_t kind;             // 0 WAVE image of decoded PCM, 2 compressed image, 3 caller's stream
  uint8_t* image;
  int32_t imageSize;
  StreamSource imageSource;
  int32_t loopStart;        // sample frames
  int32_t loopEnd;          // sample frames, -1 to the end
  SoundDecoder decoder;
};

struct StreamPlayState {
  int32_t entryCount;
  int32_t currentEntry;
  int32_t repeatsDone;
  int32_t entryPos;         // bytes into the current entry
  int32_t totalFrames;
  int32_t playedBytes;
  int32_t lastCursor;
  uint8_t active, endWritten, loopPending, wrapped;
  int32_t loopStartPos;
  int32_t endRingPos;
  int32_t endCursor;
  int32_t loopRingPos;
};

struct SoundHandleRecord {
  HandleHeader header;
  int32_t suspended[kMaxSoundBuffers];
  int32_t wasPlaying[kMaxSoundBuffers];
  SoundBuffer buffers[kMaxSoundBuffers];
  WAVEFORMATEX format;
  uint32_t speakers;  // as the decoder's
  int32_t kind;
  int32_t playType;
  HandleId unionHandle;
  int32_t sharerCount;
  HandleId ringHolder;
  int32_t deletePending;
  int32_t ringSize;
  int32_t ringWrite;
  int32_t ringSafe;
  StreamSoundEntry entries[kMaxStreamEntries];
  uint8_t entryStreamOwned[kMaxStreamEntries];
  StreamPlayState stream;
  HandleListNode streamNode;
  int32_t pcmSize;
  uint8_t* pcm;
  int32_t* pcmReferences;
  int32_t reserved[kMaxSoundBuffers];
  int32_t bufferCount;
  int32_t currentBuffer;
  int32_t volume;
  int32_t pan;
  int32_t frequency;
};

struct SoftSoundHandleRecord {
  HandleHeader header;
  int32_t kind;             // 0 PCM data, 1 player
  void* ring;               // a player's PCM ring
  SoundBuffer buffer;
  int32_t playing;
  int32_t suspended;
  HandleListNode playerNode;
  uint8_t* pcm;             // PCM data
};

struct MusicHandleRecord {
  HandleHeader header;
  int32_t playing;
  int32_t volume;
  uint8_t* data;
};

struct SoundSystemState {
  int32_t up;
  IDirectSound* directSound;
  IDirectSoundBuffer* primary;
  IDirectSoundBuffer* silent;
  HandleListNode streamHead, streamTail;
  HandleListNode playerHead, playerTail;
  SoundLoadParams defaults;
  HANDLE thread;
  DWORD threadId;
  std::atomic<int32_t> threadStop;  // 0 running, 1 asked to stop, 2 ended
  HandleId currentMusic;            // 0 none
  int32_t currentMusicIsSound;
};
extern SoundSystemState g_sound;

// Validation of a sound handle; a pending asynchronous load refuses it unless inside a loader.
SoundHandleRecord* GetSoundRecord(HandleId handle, int32_t insideLoader = 0);
int LinkStreamSound(SoundHandleRecord* record, HandleId handle);  // into the stream list, under the lock

// Buffer layer.
int OpenSoundBuffer(SoundBuffer* buffer, const DSBUFFERDESC* desc);
int CloneSoundBuffer(SoundBuffer* buffer, const SoundBuffer* source);
int CloseSoundBuffer(SoundBuffer* buffer);
int StartSoundBuffer(SoundBuffer* buffer, int32_t loop);
int HaltSoundBuffer(SoundBuffer* buffer);
int QuerySoundBufferStatus(SoundBuffer* buffer, DWORD* status);
int LockSoundBuffer(SoundBuffer* buffer, int32_t offset, int32_t bytes, void** p1, DWORD* n1, void** p2, DWORD* n2);
int UnlockSoundBuffer(SoundBuffer* buffer, void* p1, DWORD n1, void* p2, DWORD n2);
int SetSoundBufferVolume(SoundBuffer* buffer, int32_t volume);
int SetSoundBufferPan(SoundBuffer* buffer, int32_t pan);
int SetSoundBufferFrequency(SoundBuffer* buffer, int32_t frequency);
int GetSoundBufferPosition(SoundBuffer* buffer, DWORD* play, DWORD* write);
int SetSoundBufferPosition(SoundBuffer* buffer, int32_t position);
int CreateSoundHandleBuffers(const WAVEFORMATEX* format, int32_t pcmBytes, int32_t kind, int32_t count, HandleId handle, int32_t insideLoader);
int WaitForSoundEnd(HandleId handle);

// Loading.
int LoadSoundData(HandleId unionHandle, HandleId handle, SoundLoadParams* params, int32_t insideLoader, const char* path, int32_t bufferCount);
int LoadSoundFromMemoryImage(HandleId handle, SoundLoadParams* params, const void* data, int32_t size, int32_t bufferCount, HandleId unionHandle, int32_t insideLoader);
int ReadSoundFileToMemory(const char* fileName, uint8_t** data, int32_t* size);
int ReadWholeStream(const StreamSource* source, uint8_t** data, int32_t* size);
// The format a DirectSound buffer of this PCM gets: one or two channels of 8 or 16 bits as a
// WAVEFORMATEX, more in the extensible form with these speakers (0: the usual of the count).
WAVEFORMATEXTENSIBLE DescribeForDirectSound(const WAVEFORMATEX& pcm, uint32_t speakers);
int BuildWaveImage(uint8_t** image, int32_t* size, const void* format, int32_t formatSize, const void* pcm, int32_t pcmSize);

// Streams.
int AddSreamSound(SoundLoadParams* params, const StreamSource* source, int32_t repeatCount, HandleId handle, int32_t kind, int32_t* streamKept, HandleId unionHandle, int32_t insideLoader);
int AddStreamSoundFromFile(SoundLoadParams* params, const char* fileName, int32_t repeatCount, HandleId handle, int32_t kind, HandleId unionHandle, int32_t insideLoader);
int AddStreamSoundFromMemory(SoundLoadParams* params, const void* data, int32_t size, int32_t repeatCount, HandleId handle, int32_t kind, HandleId unionHandle, int32_t insideLoader);
int PrimeStreamSound(HandleId handle, int32_t insideLoader);
int PlayStreamSound(HandleId handle, int32_t playType, int32_t fromStart);
int StopStreamSound(HandleId handle);
int IsStreamSoundPlaying(HandleId handle);
int GetStreamPlayTimeMs(HandleId handle);
int RefillStreamSound(HandleId handle, int32_t insideLoader);
int CloseStreamEntries(SoundHandleRecord* record);
DWORD WINAPI SoundStreamThread(void* argument);

// Soft sounds and music.
int DestroySoftSoundRecord(void* record);
int ResetMusicHandleRecord(void* record);
int DestroyMusicRecord(void* record);
int StopMusicHandle(HandleId music);  // 0, or -1 for what is no music handle
int IsSoftSoundPlayer(void* record);
int IsSoftSoundData(void* record);
int CloseSoundCaptureFile();
int RefillSoftSoundPlayersLocked();
