// Soft sounds and music handles: registered, polled and cleaned up with the sound system.
// Nothing in this program creates either, so their lists and tables stay empty.
#include "sound/sound_local.h"

namespace {

SoftSoundHandleRecord* AsSoftSound(HandleHeader* header) { return reinterpret_cast<SoftSoundHandleRecord*>(header); }

}  // namespace

int IsSoftSoundPlayer(void* record) { return AsSoftSound(static_cast<HandleHeader*>(record))->kind == 1; }
int IsSoftSoundData(void* record) { return AsSoftSound(static_cast<HandleHeader*>(record))->kind == 0; }

int DestroySoftSoundRecord(void* handleRecord)
{
  HandleHeader* header = static_cast<HandleHeader*>(handleRecord);
  SoftSoundHandleRecord* record = AsSoftSound(header);
  if (record->kind == 1) {
    if (record->buffer.valid) CloseSoundBuffer(&record->buffer);
    MemFree(record->ring);
    record->ring = nullptr;
    UnlinkHandleListNode(&record->playerNode);
  } else {
    MemFree(record->pcm);
    record->pcm = nullptr;
  }
  return 0;
}

int ResetMusicHandleRecord(void* handleRecord)
{
  HandleHeader* header = static_cast<HandleHeader*>(handleRecord);
  reinterpret_cast<MusicHandleRecord*>(header)->volume = 255;
  return 0;
}

// No music plays through MCI here, so a music handle stops by its flag alone.
int StopMusicHandle(HandleId music)
{
  MusicHandleRecord* record = LookupHandle<MusicHandleRecord>(music, kHandleTypeMusic);
  if (!record) return -1;
  record->playing = 0;
  return 0;
}

int DestroyMusicRecord(void* handleRecord)
{
  HandleHeader* header = static_cast<HandleHeader*>(handleRecord);
  MusicHandleRecord* record = reinterpret_cast<MusicHandleRecord*>(header);
  record->playing = 0;
  MemFree(record->data);
  record->data = nullptr;
  return 0;
}

// A player is fed by whoever made it, and nothing here makes one: no player has data to move.
int RefillSoftSoundPlayersLocked() { return 0; }

int RefillAllSoftSoundPlayers()
{
  if (!g_sound.directSound || !g_sound.up) return -1;
  return RefillSoftSoundPlayersLocked();
}

int SuspendSoftSoundPlayers(int32_t deactivate)
{
  if (!g_sound.up) return -1;
  LockHandleType(kHandleTypeSoftSound);
  for (HandleListNode* node = g_sound.playerHead.next; node && node != &g_sound.playerTail; node = node->next) {
    SoftSoundHandleRecord* player = static_cast<SoftSoundHandleRecord*>(node->record);
    if (deactivate && player->playing) {
      HaltSoundBuffer(&player->buffer);
      player->suspended = 1;
    } else if (!deactivate && player->suspended) {
      StartSoundBuffer(&player->buffer, player->buffer.loop);
      player->suspended = 0;
    }
  }
  UnlockHandleType(kHandleTypeSoftSound);
  return 0;
}

int PollMusicPlayback()
{
  if (!g_sound.directSound || !IsHandleTypeRegistered(kHandleTypeMusic)) return -1;
  return 0;
}

int HandleMidiNotify() { return 0; }

int StopCurrentMusic()
{
  if (g_sound.currentMusic == 0) return 0;
  if (g_sound.currentMusicIsSound) StopSoundHandle(g_sound.currentMusic);
  else StopMusicHandle(g_sound.currentMusic);
  DeleteHandle(g_sound.currentMusic);
  g_sound.currentMusic = 0;
  return 0;
}

int CloseSoundCaptureFile() { return -1; }
