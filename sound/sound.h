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
