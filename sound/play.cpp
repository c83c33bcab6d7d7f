// Between sound handles and DirectSound: the buffer layer, the making of a handle's
// buffers, and play, stop, volume, status and the pause of every sound on deactivation.
#include "sound/sound_local.h"
#include <cmath>
#include <cstring>

// ---- Buffer layer -----------------------------------------------------------------------

int OpenSoundBuffer(SoundBuffer* buffer, const DSBUFFERDESC* desc)
{
  // A buffer already in use is refused, since overwriting its interface pointer would lose the
  // reference; valid is set only once creation succeeds, and the calls below test it before they
  // touch the pointer.
  if (buffer->valid || !g_sound.directSound) return -1;
  if (FAILED(g_sound.directSound->CreateSoundBuffer(desc, &buffer->buffer, nullptr))) return -1;
  buffer->valid = 1;
  return 0;
}

int CloneSoundBuffer(SoundBuffer* buffer, const SoundBuffer* source)
{
  // The duplicate shares the source's sample memory, so PCM written into one is heard from both,
  // while each keeps its own play position and volume.
  if (buffer->valid || !source->valid || !g_sound.directSound) return -1;
  if (FAILED(g_sound.directSound->DuplicateSoundBuffer(source->buffer, &buffer->buffer))) return -1;
  buffer->valid = 1;
  return 0;
}

int CloseSoundBuffer(SoundBuffer* buffer)
{
  // Clearing valid makes a second close return -1 instead of releasing the interface twice.
  if (!buffer->valid) return -1;
  buffer->buffer->Release();
  buffer->buffer = nullptr;
  buffer->valid = 0;
  return 0;
}

namespace {

// The HRESULT argument is computed before this body runs, so the test of valid here comes too late
// to guard the DirectSound call; each caller therefore tests valid first.
int Checked(const SoundBuffer* buffer, HRESULT hr) { return buffer->valid && SUCCEEDED(hr) ? 0 : -1; }

}  // namespace

int StartSoundBuffer(SoundBuffer* buffer, int32_t loop)
{
  if (!buffer->valid) return -1;
  // Kept so that ResumeBuffer can restart a paused buffer with the same looping.
  buffer->loop = loop;
  return Checked(buffer, buffer->buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0));
}

int HaltSoundBuffer(SoundBuffer* buffer) { return buffer->valid ? Checked(buffer, buffer->buffer->Stop()) : -1; }

int QuerySoundBufferStatus(SoundBuffer* buffer, DWORD* status)
{
  return buffer->valid ? Checked(buffer, buffer->buffer->GetStatus(status)) : -1;
}

int LockSoundBuffer(SoundBuffer* buffer, int32_t offset, int32_t bytes, void** p1, DWORD* n1, void** p2, DWORD* n2)
{
  // A range that runs past the end comes back in two parts: 400 bytes at offset 800 of a 1000-byte
  // buffer give 200 through p1 and 200 from the buffer's start through p2. Both parts go back
  // through UnlockSoundBuffer.
  return buffer->valid ? Checked(buffer, buffer->buffer->Lock(offset, bytes, p1, n1, p2, n2, 0)) : -1;
}

int UnlockSoundBuffer(SoundBuffer* buffer, void* p1, DWORD n1, void* p2, DWORD n2)
{
  return buffer->valid ? Checked(buffer, buffer->buffer->Unlock(p1, n1, p2, n2)) : -1;
}

int SetSoundBufferVolume(SoundBuffer* buffer, int32_t volume) { return buffer->valid ? Checked(buffer, buffer->buffer->SetVolume(volume)) : -1; }
int SetSoundBufferPan(SoundBuffer* buffer, int32_t pan) { return buffer->valid ? Checked(buffer, buffer->buffer->SetPan(pan)) : -1; }
int SetSoundBufferFrequency(SoundBuffer* buffer, int32_t frequency)
{
  return buffer->valid ? Checked(buffer, buffer->buffer->SetFrequency((DWORD)frequency)) : -1;
}

int GetSoundBufferPosition(SoundBuffer* buffer, DWORD* play, DWORD* write)
{
  return buffer->valid ? Checked(buffer, buffer->buffer->GetCurrentPosition(play, write)) : -1;
}

int SetSoundBufferPosition(SoundBuffer* buffer, int32_t position)
{
  return buffer->valid ? Checked(buffer, buffer->buffer->SetCurrentPosition((DWORD)position)) : -1;
}

// ---- Handle buffers ---------------------------------------------------------------------

namespace {

const GUID kPcmSubFormat = {WAVE_FORMAT_PCM, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};  // KSDATAFORMAT_SUBTYPE_PCM

}  // namespace

// DirectSound alone created, played and stopped extensible buffers of 3, 5 and 7 channels, with
// the usual masks and with mask 0.
WAVEFORMATEXTENSIBLE DescribeForDirectSound(const WAVEFORMATEX& pcm, uint32_t speakers)
{
  WAVEFORMATEXTENSIBLE described = {};
  described.Format = pcm;
  // Only the fixed part was copied, so a cbSize carried over from pcm would announce extra bytes
  // that are not there.
  described.Format.cbSize = 0;
  if (pcm.nChannels <= 2 && pcm.wBitsPerSample <= 16) return described;
  described.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // 40 bytes less the 18 of WAVEFORMATEX leave 22 for the extension.
  described.Format.cbSize = sizeof described - sizeof described.Format;
  described.Samples.wValidBitsPerSample = pcm.wBitsPerSample;
  described.dwChannelMask = speakers ? speakers : UsualSoundSpeakers(pcm.nChannels);
  described.SubFormat = kPcmSubFormat;
  return described;
}

namespace {

DSBUFFERDESC BufferDesc(DWORD flags, int32_t bytes, WAVEFORMATEXTENSIBLE* format)
{
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwFlags = flags;
  desc.dwBufferBytes = (DWORD)bytes;
  // The descriptor only points at the caller's format, which must outlive the creation call; in
  // the extensible form DirectSound reads on past Format into the rest of the structure.
  desc.lpwfxFormat = &format->Format;
  return desc;
}

}  // namespace

int CreateSoundHandleBuffers(const WAVEFORMATEX* format, int32_t pcmBytes, int32_t kind, int32_t count, HandleId handle, int32_t insideLoader)
{
  SoundHandleRecord* record = GetSoundRecord(handle, insideLoader);
  if (!record) return -1;
  WAVEFORMATEXTENSIBLE pcm = DescribeForDirectSound(*format, record->speakers);
  if (kind == kStreamSound) {
    // A stream gets one ring buffer sized by record->ringSize, which must be set before this call;
    // pcmBytes and count play no part.
    DSBUFFERDESC desc = BufferDesc(0x180E2, record->ringSize, &pcm);
    // A format DirectSound refuses fails this one load; it does not end the program.
    if (OpenSoundBuffer(&record->buffers[0], &desc)) return WriteLogLine("ストリーム風サウンドバッファの作成に失敗しました");
    record->bufferCount = 1;
    record->kind = kStreamSound;
    // Linked last, so a sound whose buffer could not be made never enters the stream list.
    LinkStreamSound(record, handle);
    return 0;
  }
  // No buffers is a success here: the handle stays valid, but PlaySoundHandle returns -1 for it.
  if (count <= 0) {
    record->bufferCount = 0;
    record->kind = kMemorySound;
    return 0;
  }
  DSBUFFERDESC desc = BufferDesc(0x80E2, pcmBytes, &pcm);
  if (OpenSoundBuffer(&record->buffers[0], &desc)) {
    // The second attempt asks for a subset of the first one's flag bits; only when this fails too
    // does the load fail.
    desc.dwFlags = 0xC2;
    if (OpenSoundBuffer(&record->buffers[0], &desc)) return WriteLog("DirectSoundBuffer の作成に失敗しました\n");
  }
  // A failed clone ends the loop without an error. With count 4 and the second clone refused, made
  // stops at 2 and the sound plays through two buffers.
  int32_t made = 1;
  while (made < count && CloneSoundBuffer(&record->buffers[made], &record->buffers[0]) == 0) ++made;
  record->bufferCount = made;
  memset(record->reserved, 0, sizeof record->reserved);
  record->kind = kMemorySound;
  return 0;
}

// ---- Handle calls -----------------------------------------------------------------------

namespace {

// Picks the buffer after the latest one and readies it; 1 when the play is to be left alone.
int PrepareNextSoundBuffer(SoundHandleRecord* record, int32_t fromStart, SoundBuffer** chosen)
{
  DWORD cursor = 0, write = 0;
  // Read before currentBuffer moves on, so that a play with fromStart 0 can carry the latest
  // buffer's position over to the next one; if the read fails, cursor stays 0.
  GetSoundBufferPosition(&record->buffers[record->currentBuffer], &cursor, &write);
  // Taking the buffers in turn lets plays of one sound overlap: with three buffers, index 2 is
  // followed by 0. bufferCount must be above zero, which PlaySoundHandle checks.
  record->currentBuffer = (record->currentBuffer + 1) % record->bufferCount;
  SoundBuffer* buffer = &record->buffers[record->currentBuffer];
  DWORD status = 0;
  QuerySoundBufferStatus(buffer, &status);
  if (status & DSBSTATUS_PLAYING) {
    if (!fromStart) return 1;
    HaltSoundBuffer(buffer);
  }
  SetSoundBufferPosition(buffer, fromStart ? 0 : (int32_t)cursor);
  // Each buffer has its own settings, so the record's values are applied again at every play.
  SetSoundBufferVolume(buffer, record->volume);
  SetSoundBufferPan(buffer, 0);
  SetSoundBufferFrequency(buffer, record->frequency);
  *chosen = buffer;
  return 0;
}

}  // namespace

// Play type 0: pump messages until the sound has ended or the program is to end.
int WaitForSoundEnd(HandleId handle)
{
  if (PumpMessagesUnlocked() != 0) return 0;
  // Messages pumped here may delete the handle; the status is then -1 rather than 1, and the wait
  // ends as well.
  while (IsSoundHandlePlaying(handle) == 1) {
    SleepMs(1);
    if (PumpMessagesUnlocked() != 0) break;
  }
  return 0;
}

int PlaySoundHandle(HandleId handle, int32_t playType, int32_t fromStart)
{
  if (!g_sound.directSound) return -1;
  WaitWhileInactive();
  // Looked up after the wait, so that a handle that went away meanwhile is refused.
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  if (record->kind == kStreamSound) return PlayStreamSound(handle, playType, fromStart);
  if (record->bufferCount <= 0) return -1;
  SoundBuffer* buffer = nullptr;
  if (PrepareNextSoundBuffer(record, fromStart, &buffer)) return 0;
  if (StartSoundBuffer(buffer, playType == 3)) return -1;
  // record is not used past this point, since the wait pumps messages and goes by the handle
  // alone.
  if (playType == 0) WaitForSoundEnd(handle);
  return 0;
}

int StopSoundHandle(HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  if (record->kind == kStreamSound) return StopStreamSound(handle);
  for (int32_t i = 0; i < record->bufferCount; ++i) {
    // Forgetting the pause state keeps a sound stopped during deactivation from starting again
    // when ResumeBuffer runs.
    record->suspended[i] = record->wasPlaying[i] = 0;
    DWORD status = 0;
    if (QuerySoundBufferStatus(&record->buffers[i], &status)) return -1;
    if (status & DSBSTATUS_PLAYING) HaltSoundBuffer(&record->buffers[i]);
  }
  return 0;
}

int IsSoundHandlePlaying(HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  if (record->kind == kStreamSound) return IsStreamSoundPlaying(handle);
  // One playing buffer is enough, as overlapping plays may have left an earlier one running; a
  // buffer whose status cannot be read counts as not playing.
  for (int32_t i = 0; i < record->bufferCount; ++i) {
    DWORD status = 0;
    if (QuerySoundBufferStatus(&record->buffers[i], &status) == 0 && (status & DSBSTATUS_PLAYING)) return 1;
  }
  return 0;
}

namespace {

// 255 is full volume; v below is trunc(log10(v / 255) × 1000) hundredths of a decibel.
int32_t VolumeLevel(int32_t v)
{
  if (v > 255) v = 255;
  // Zero must leave before the logarithm, which would be minus infinity. The scale jumps here: 128
  // gives -299 and 1 gives -2406, but 0 gives DSBVOLUME_MIN, -10000.
  if (v <= 0) return DSBVOLUME_MIN;
  int32_t level = (int32_t)(std::log10(v / 255.0) * 10.0 * 100.0);
  return level < DSBVOLUME_MIN ? DSBVOLUME_MIN : level;
}

}  // namespace

int SetSoundHandleVolume(int32_t volume, HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  int32_t level = VolumeLevel(volume);
  for (int32_t i = 0; i < record->bufferCount; ++i) SetSoundBufferVolume(&record->buffers[i], level);
  // The converted level is stored, not the 0-255 value, because PrepareNextSoundBuffer hands it
  // straight to DirectSound.
  record->volume = level;
  return 0;
}

int GetSoundPlayTimeMs(HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  if (record->kind == kStreamSound) return GetStreamPlayTimeMs(handle);
  DWORD cursor = 0, write = 0;
  if (record->bufferCount <= 0 || GetSoundBufferPosition(&record->buffers[record->currentBuffer], &cursor, &write)) return -1;
  // The cursor counts bytes, so it is divided into sample frames first: with 4-byte frames, byte
  // 88200 is frame 22050.
  return SamplesToMilliseconds((int32_t)(cursor / record->format.nBlockAlign), record->format.nSamplesPerSec);
}

namespace {

void SuspendBuffer(SoundHandleRecord* record, int32_t i)
{
  // A repeated deactivation must not query again: the buffer is already halted, and wasPlaying
  // would be overwritten with 0, so the sound would never resume.
  if (record->suspended[i]) return;
  DWORD status = 0;
  if (QuerySoundBufferStatus(&record->buffers[i], &status)) return;
  record->suspended[i] = 1;
  record->wasPlaying[i] = (status & DSBSTATUS_PLAYING) ? 1 : 0;
  if (record->wasPlaying[i]) HaltSoundBuffer(&record->buffers[i]);
}

void ResumeBuffer(SoundHandleRecord* record, int32_t i)
{
  // A halted DirectSound buffer keeps its position, so starting it again continues where the pause
  // cut it off. Buffers that were idle at the pause stay idle.
  if (record->suspended[i] && record->wasPlaying[i]) StartSoundBuffer(&record->buffers[i], record->buffers[i].loop);
  record->suspended[i] = 0;
}

// Pauses (context 1) or resumes (0) every buffer of one sound: one visit of the sound walk.
int SuspendOrResumeSound(void* found, void* context)
{
  SoundHandleRecord* record = static_cast<SoundHandleRecord*>(found);
  int32_t deactivate = *static_cast<int32_t*>(context);
  // All slots are visited and valid picks the live ones, so a stream's ring buffer is paused in
  // the same way as memory sounds.
  for (int32_t i = 0; i < kMaxSoundBuffers; ++i) {
    if (!record->buffers[i].valid) continue;
    if (deactivate) SuspendBuffer(record, i);
    else ResumeBuffer(record, i);
  }
  return 0;
}

}  // namespace

int SuspendSoundHandles(int32_t deactivate)
{
  if (!g_sound.up) return -1;
  ForEachHandle(kHandleTypeSound, SuspendOrResumeSound, &deactivate);
  return 0;
}
