// Sound: DirectSound, sound handles, decoders and the streaming of long sounds.
#pragma once
#include <cstdint>

int LoadAcmLibrary();
int FreeAcmLibrary();
int SetupSoundSystem();
int ShutdownSoundSystem();
int ProcessAllStreamSounds();
int RefillAllSoftSoundPlayers();
int StopCurrentMusic();
int PollMusicPlayback();
int SuspendSoundHandles(int32_t suspend);
int SuspendSoftSoundPlayers(int32_t suspend);
int HandleMidiNotify();

int32_t LoadSoundFile(const char* fileName, int32_t bufferCount, int32_t unionHandle);  // handle or -1
int PlaySoundHandle(int32_t sound, int32_t playType, int32_t fromStart);  // type 0 waits, 3 loops
int StopSoundHandle(int32_t sound);                     // stops every buffer
int IsSoundHandlePlaying(int32_t sound);                // 1 playing, 0 not, -1 bad handle
int SetSoundHandleVolume(int32_t volume, int32_t sound);  // 0-255
