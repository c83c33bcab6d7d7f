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
