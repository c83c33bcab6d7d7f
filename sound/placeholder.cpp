// Stands in for sound until it is built: the engine runs silent.
#include "sound/sound.h"

// Each function ignores its arguments and returns a constant at once: -1 from most, but 0 from
// ProcessAllStreamSounds, StopCurrentMusic and HandleMidiNotify, so a caller that checks results
// sees every load and play fail.
int LoadAcmLibrary() { return -1; }
int FreeAcmLibrary() { return -1; }
int SetupSoundSystem() { return -1; }
int ShutdownSoundSystem() { return -1; }
int ProcessAllStreamSounds() { return 0; }
int RefillAllSoftSoundPlayers() { return -1; }
int StopCurrentMusic() { return 0; }
int PollMusicPlayback() { return -1; }
int SuspendSoundHandles(int32_t) { return -1; }
int SuspendSoftSoundPlayers(int32_t) { return -1; }
int HandleMidiNotify() { return 0; }

int32_t LoadSoundFile(const char*, int32_t, int32_t) { return -1; }
int PlaySoundHandle(int32_t, int32_t, int32_t) { return -1; }
int StopSoundHandle(int32_t) { return -1; }
int IsSoundHandlePlaying(int32_t) { return -1; }
int SetSoundHandleVolume(int32_t, int32_t) { return -1; }
