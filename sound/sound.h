// Sound: DirectSound, sound handles, decoders and the streaming of long sounds.
#pragma once
#include <cstdint>

typedef int32_t HandleId;

// How a load makes its sound, copied into every load.
struct SoundLoadParams {
  int32_t kind;            // 0 decode into memory, 2 stream from a memory copy, 3 stream from the file
  int32_t skipBits;        // 1 WAVE, 2 ACM WAVE, 4 Ogg Vorbis, 8 MP3 through ACM, 16 MP3 through DirectShow
  int32_t bytesPerSample;  // output width of decoders that choose it: 2 signed 16-bit, 1 unsigned 8-bit
  int32_t olderVorbis;     // 1 asks for the older vorbisfile generation
};

int LoadAcmLibrary();                        // binds msacm32.dll; -1 when loaded or incomplete
int FreeAcmLibrary();                        // -1 when not loaded
int SetupSoundSystem();                      // DirectSound up; -1 when already up or unavailable
int ShutdownSoundSystem();                   // -1 when sound is not up
int ProcessAllStreamSounds();                // refills every active stream sound; -1 without DirectSound
int RefillAllSoftSoundPlayers();             // -1 without DirectSound
int SuspendSoundHandles(int32_t deactivate); // pauses (1) or resumes (0) every sound; -1 when down
int SuspendSoftSoundPlayers(int32_t deactivate);
int StopCurrentMusic();                      // 0; nothing to stop unless music was started
int PollMusicPlayback();                     // per pump pass; -1 without DirectSound
int HandleMidiNotify();                      // MM_MCINOTIFY; 0
SoundLoadParams* GetDefaultSoundLoadParams(SoundLoadParams* params);  // copies the defaults

HandleId LoadSoundFile(const char* fileName, int32_t bufferCount, HandleId unionHandle);  // -1 on failure
HandleId MakeSoundHandleFromFile(SoundLoadParams* params, const char* fileName, int32_t bufferCount,
                                 HandleId unionHandle, int32_t async, int32_t insideLoader);
int PlaySoundHandle(HandleId handle, int32_t playType, int32_t fromStart);  // type 0 waits, 3 loops
int StopSoundHandle(HandleId handle);
int IsSoundHandlePlaying(HandleId handle);                  // 1 playing, 0 not, -1 bad handle
int SetSoundHandleVolume(int32_t volume, HandleId handle);  // volume 0..255
int GetSoundPlayTimeMs(HandleId handle);
int GetSoundTotalSamples(HandleId handle);                  // sample frames
int GetSoundLengthMs(HandleId handle);
int SamplesToMilliseconds(int32_t count, int32_t rate);
