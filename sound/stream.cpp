// Stream sounds: one looping ring of one second, refilled ahead of the play cursor from up
// to three data entries, by the streaming thread every 10 ms or by the pump on one processor.
#include "sound/sound_local.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// The locked span of the ring: one or two regions.
struct RingSpan {
  // DirectSound hands back two regions when the locked bytes run past the end of the ring,
  // otherwise just the first. The writers below treat both as one run of bytes, so an offset
  // counts across part[0] and then part[1].
  uint8_t* part[2];
  DWORD size[2];
};

namespace {

// Ring arithmetic in bytes, rounded down to whole blocks: the 0.75 s lead (192/256 s) and 1/8 s.
int32_t BlockBytes(const WAVEFORMATEX& f, int64_t bytes) { return (int32_t)(f.nBlockAlign * (bytes / f.nBlockAlign)); }
// The product is taken in 64 bits, so a high byte rate can't overflow it. For 44100 Hz 16-bit
// stereo, 176400 bytes a second give 132300.
int32_t LeadBytes(const WAVEFORMATEX& f) { return BlockBytes(f, (int64_t)f.nAvgBytesPerSec * 192 / 256); }
// At 176400 bytes a second, an eighth is 22050 bytes, which rounds down to 22048 with 4-byte
// blocks. A write that split a block would swap channels or bytes from there on.
int32_t EighthBytes(const WAVEFORMATEX& f) { return BlockBytes(f, f.nAvgBytesPerSec / 8); }
// Distance ahead around the ring: from 170000 to 2000 in a ring of 176400 is 8400. Equal positions
// give 0, so a full turn can't be told from no movement.
int32_t Forward(int32_t from, int32_t to, int32_t ring) { return to >= from ? to - from : to + ring - from; }

// p within [from, to], walking forward around the ring.
bool InSpan(int32_t p, int32_t from, int32_t to) { return from <= to ? p >= from && p <= to : p >= from || p <= to; }

// 8-bit PCM is unsigned and rests near the middle of its range, whereas 16-bit PCM is signed and
// rests at 0.
uint8_t SilenceByte(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? 0x7F : 0; }

// Back to the first entry with active off, so the next prime rebuilds the ring. The wrapped and
// endWritten flags are left as they are; callers clear them where they need to.
void ResetSequence(SoundHandleRecord* r)
{
  r->stream.entryPos = r->stream.playedBytes = 0;
  r->stream.loopPending = 0;
  r->stream.repeatsDone = r->stream.currentEntry = 0;
  r->stream.active = 0;
}

// The record whose first buffer is the ring, NULL when the union handle has gone.
SoundHandleRecord* RingOwner(SoundHandleRecord* record)
{
  if (record->unionHandle == -1) return record;
  // The 1 skips the loading check, so an owner that is still loading is found as well.
  return GetSoundRecord(record->unionHandle, 1);
}

}  // namespace

// Gives the caller the buffer to play through and, for a stream, makes the handle the ring's
// holder. Only one handle at a time may hold a ring; when another has it, the claim fails unless
// force is set, which stops that one first.
int ClaimStreamBuffer(HandleId handle, SoundHandleRecord* record, SoundBuffer** out, int32_t force)
{
  if (record->kind != kStreamSound) {
    *out = &record->buffers[0];
    return 0;
  }
  SoundHandleRecord* owner = RingOwner(record);
  if (!owner) return -1;
  if (owner->ringHolder != -1 && owner->ringHolder != handle) {
    if (!force) return -1;
    // Stopping also records how far the other sound had played, which has to happen while it still
    // holds the ring. A sharer gives up ringHolder there; an owner stays the holder until the
    // assignment below.
    StopStreamSound(owner->ringHolder);
  }
  owner->ringHolder = handle;
  *out = &owner->buffers[0];
  return 0;
}

namespace {

// Unlike ClaimStreamBuffer this never takes the ring. A sharer that doesn't hold it gets NULL,
// which keeps it from reading another sound's cursor as its own.
SoundBuffer* HeldRing(HandleId handle, SoundHandleRecord* record)
{
  SoundHandleRecord* owner = RingOwner(record);
  return owner && owner->ringHolder == handle ? &owner->buffers[0] : nullptr;
}

// ---- Entries ------------------------------------------------------------------------------

void CloseEntry(StreamSoundEntry* entry, uint8_t streamOwned)
{
  if (entry->decoder.valid) {
    // Taken before the close, so the file stream can still be closed whatever the decoder holds
    // afterwards.
    StreamHandle decoderStream = entry->decoder.source.stream;
    CloseSoundDecoder(&entry->decoder);
    // Only kind 3 reads the caller's stream for its whole life, and only AddStreamSoundFromFile
    // marks that stream as owned by the record.
    if (entry->kind == 3 && streamOwned) CloseFileStream(decoderStream);
  }
  if (entry->imageSource.stream) CloseMemoryStream(entry->imageSource.stream);
  MemFree(entry->image);
  memset(entry, 0, sizeof *entry);
}

}  // namespace

int CloseStreamEntries(SoundHandleRecord* record)
{
  for (int32_t i = 0; i < record->stream.entryCount; ++i) CloseEntry(&record->entries[i], record->entryStreamOwned[i]);
  record->stream.entryCount = 0;
  return 0;
}

namespace {

// Kind 0: the whole data decoded and wrapped as a WAVE image, in the form DirectSound gets it
// (the file's speakers kept).
int DecodeToWaveImage(const SoundLoadParams* params, const uint8_t* data, int32_t size, uint8_t** image, int32_t* imageSize)
{
  MemoryStream* memory = OpenMemoryStream(data, size);
  SoundDecoder* temporary = static_cast<SoundDecoder*>(MEM_ALLOC(sizeof(SoundDecoder)));
  int result = -1;
  if (memory && temporary) {
    StreamSource source = {*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(memory)};
    WAVEFORMATEX format;
    uint8_t* pcm = nullptr;
    int32_t pcmSize = 0;
    if (OpenSoundDecoder(temporary, &source, params->skipBits, params->bytesPerSample, params->olderVorbis) == 0) {
      if (DecodeWholeSound(temporary, &format, &pcm, &pcmSize) == 0) {
        WAVEFORMATEXTENSIBLE described = DescribeForDirectSound(format, temporary->speakers);
        // The size written is the base structure plus its extension: 18 + 0 = 18 bytes for a plain
        // format, 18 + 22 = 40 for an extensible one.
        int32_t describedSize = (int32_t)sizeof described.Format + described.Format.cbSize;
        result = BuildWaveImage(image, imageSize, &described, describedSize, pcm, pcmSize);
        MemFree(pcm);
      }
      CloseSoundDecoder(temporary);
    }
  }
  // The decoder has been closed by now; the memory stream goes after it because the decoder reads
  // through it.
  MemFree(temporary);
  if (memory) CloseMemoryStream(reinterpret_cast<StreamHandle>(memory));
  return result;
}

// Opens the entry's decoder over its own image (kinds 0 and 2) or the caller's stream (3).
int OpenEntry(StreamSoundEntry* entry, const SoundLoadParams* params, const StreamSource* source)
{
  // Kind 3 makes no image, so the source must stay open as long as the entry does.
  if (entry->kind == 3) {
    if (OpenSoundDecoder(&entry->decoder, source, params->skipBits, params->bytesPerSample, params->olderVorbis))
      return WriteLogLine("音声データのオープンに失敗しました");
    return 0;
  }
  uint8_t* file = nullptr;
  int32_t size = 0;
  if (ReadWholeStream(source, &file, &size)) return WriteLogLine("音声データの読み込みに失敗しました");
  if (entry->kind == 0) {
    int result = DecodeToWaveImage(params, file, size, &entry->image, &entry->imageSize);
    // The converted image replaces the file's bytes, so they are released whether or not the
    // conversion worked.
    MemFree(file);
    if (result) return WriteLogLine("音声データの変換に失敗しました");
  } else {
    // The bytes just read become the entry's own image, still encoded, and CloseEntry frees them.
    entry->image = file;
    entry->imageSize = size;
  }
  MemoryStream* memory = OpenMemoryStream(entry->image, entry->imageSize);
  // The source is kept inside the entry, next to the image it reads, so both last as long as the
  // decoder that uses them.
  if (memory) entry->imageSource = {*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(memory)};
  if (!memory || OpenSoundDecoder(&entry->decoder, &entry->imageSource, params->skipBits, params->bytesPerSample, params->olderVorbis)) {
    CloseEntry(entry, 0);
    return WriteLogLine("音声データのオープンに失敗しました");
  }
  return 0;
}

// One DirectSound buffer plays both: the same samples on the same speakers.
bool SameBufferFormat(const WAVEFORMATEX& a, uint32_t aSpeakers, const WAVEFORMATEX& b, uint32_t bSpeakers)
{
  WAVEFORMATEXTENSIBLE x = DescribeForDirectSound(a, aSpeakers), y = DescribeForDirectSound(b, bSpeakers);
  return !memcmp(&x, &y, sizeof x);
}

// The first entry decides the format and the ring: a matching union's ring, or its own.
int SetUpRing(SoundHandleRecord* record, HandleId handle, HandleId unionHandle, int32_t insideLoader)
{
  const WAVEFORMATEX& f = record->format;
  // Rounded up to whole blocks, so the ring's end never falls inside a sample frame: 1001 bytes a
  // second with 4-byte blocks make 1004.
  record->ringSize = (int32_t)(f.nBlockAlign * ((f.nAvgBytesPerSec + f.nBlockAlign - 1) / f.nBlockAlign));
  record->frequency = f.nSamplesPerSec;
  record->sharerCount = 0;
  record->ringHolder = -1;
  record->deletePending = 0;
  SoundHandleRecord* ring = unionHandle != -1 && unionHandle != handle ? GetSoundRecord(unionHandle, insideLoader) : nullptr;
  // Only a record with a ring of its own can be joined. RingOwner follows a single link, so a
  // union to another sharer would end at a record without a ring.
  if (ring && ring->kind == kStreamSound && ring->unionHandle == -1 && SameBufferFormat(ring->format, ring->speakers, f, record->speakers)) {
    record->kind = kStreamSound;
    record->bufferCount = 1;
    LinkStreamSound(record, handle);
    record->unionHandle = unionHandle;
    // Counts the records that depend on this ring; DestroyStreamSound keeps the owner until the
    // count is back to 0.
    ring->sharerCount++;
    return 0;
  }
  record->unionHandle = -1;
  return CreateSoundHandleBuffers(&f, record->ringSize, kStreamSound, 1, handle, insideLoader);
}

// Sums each entry once, without its repeats: 176400 and 88200 bytes in 4-byte blocks give 44100 +
// 22050 = 66150 frames. Entries whose decoder reports no size add nothing, and the sum is capped
// at INT32_MAX.
int32_t CountTotalFrames(const SoundHandleRecord* record)
{
  int64_t frames = 0;
  for (int32_t i = 0; i < record->stream.entryCount; ++i) {
    int32_t bytes = GetSoundDecoderPcmSize(&record->entries[i].decoder);
    if (bytes > 0) frames += bytes / record->format.nBlockAlign;
  }
  return frames > INT32_MAX ? INT32_MAX : (int32_t)frames;
}

}  // namespace

// Adds one entry to the end of the sequence; the first also fixes the format and the ring. On
// success streamKept is 1 when the caller still has to close the source, and 0 for kind 3, whose
// decoder goes on reading it. On failure the source stays the caller's.
int AddSreamSound(SoundLoadParams* params, const StreamSource* source, int32_t repeatCount, HandleId handle, int32_t kind, int32_t* streamKept, HandleId unionHandle, int32_t insideLoader)
{
  SoundHandleRecord* record = g_sound.directSound ? GetSoundRecord(handle, insideLoader) : nullptr;
  if (!record) return -1;
  // A loaded memory sound has no entries either, but its buffers are no ring.
  bool memorySound = record->kind != kStreamSound && (record->pcm || record->bufferCount > 0);
  if (memorySound || (record->stream.entryCount > 0 && record->kind != kStreamSound))
    return WriteLog("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
  if (record->stream.entryCount > 0) {
    SoundBuffer* ring = HeldRing(handle, record);
    DWORD status = 0;
    if (ring && QuerySoundBufferStatus(ring, &status) == 0 && (status & DSBSTATUS_PLAYING))
      return WriteLog("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
    if (record->stream.entryCount == kMaxStreamEntries) return WriteLog("ストリーム風サウンドの制御データ領域がいっぱいです\n");
  }
  // The next free slot is filled in place but not counted until everything has succeeded, so a
  // failure on the way leaves entryCount as it was.
  StreamSoundEntry* entry = &record->entries[record->stream.entryCount];
  memset(entry, 0, sizeof *entry);
  entry->kind = kind;
  entry->loopStart = 0;
  entry->loopEnd = -1;
  SourceSeek(source, 0, SEEK_SET);
  if (OpenEntry(entry, params, source)) return -1;
  *streamKept = kind == 3 ? 0 : 1;
  WAVEFORMATEX format;
  GetSoundDecoderFormat(&entry->decoder, &format);
  if (record->stream.entryCount > 0 && !SameBufferFormat(format, entry->decoder.speakers, record->format, record->speakers)) {
    // The 0 leaves a kind 3 source open: the caller closes it on failure, and closing it here as
    // well would do so twice.
    CloseEntry(entry, 0);
    return WriteLogLine("フォーマットの違う音声データは同時に使うことは出来ません");
  }
  if (record->stream.entryCount == 0) {
    // Format and speakers go into the record first, because SetUpRing sizes the ring and compares
    // the union from them.
    record->format = format;
    record->speakers = entry->decoder.speakers;
    if (SetUpRing(record, handle, unionHandle, insideLoader)) {
      CloseEntry(entry, 0);
      return -1;
    }
  }
  // Kept in 8 bits: -1 loops the entry for good, and 0 to 127 are extra plays after the first.
  entry->repeatCount = (int8_t)repeatCount;
  record->stream.entryCount++;
  record->stream.totalFrames = CountTotalFrames(record);
  return 0;
}

int AddStreamSoundFromFile(SoundLoadParams* params, const char* fileName, int32_t repeatCount, HandleId handle, int32_t kind, HandleId unionHandle, int32_t insideLoader)
{
  StreamSource source = {*GetFileStreamOps(), OpenFileStream(fileName, 0, 1, 0)};
  char line[512];
  if (!source.stream) {
    snprintf(line, sizeof line, "右記のＷＡＶファイルのロードに失敗しました：%s \n", fileName);
    return WriteLog(line);
  }
  int32_t kept = 0;
  if (AddSreamSound(params, &source, repeatCount, handle, kind, &kept, unionHandle, insideLoader)) {
    CloseFileStream(source.stream);
    snprintf(line, sizeof line, "右記のＷＡＶファイルのセットアップに失敗しました：%s \n", fileName);
    return WriteLog(line);
  }
  // The entry has its own image, so the file is no longer needed. For kind 3 kept is 0 and the
  // file stays open for the decoder.
  if (kept) CloseFileStream(source.stream);
  SoundHandleRecord* record = GetSoundRecord(handle, insideLoader);
  // Marks the entry just added. For kinds other than 3 the mark has no effect, since CloseEntry
  // looks at it only for kind 3.
  record->entryStreamOwned[record->stream.entryCount - 1] = 1;
  return 0;
}

int AddStreamSoundFromMemory(SoundLoadParams* params, const void* data, int32_t size, int32_t repeatCount, HandleId handle, int32_t kind, HandleId unionHandle, int32_t insideLoader)
{
  MemoryStream* memory = OpenMemoryStream(data, size);
  if (!memory) return WriteLog("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
  StreamSource source = {*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(memory)};
  int32_t kept = 0;
  // Kind 3 would go on reading a stream that is closed on the next line, so it becomes kind 2,
  // which takes its own copy of the bytes.
  int result = AddSreamSound(params, &source, repeatCount, handle, kind == 3 ? 2 : kind, &kept, unionHandle, insideLoader);
  CloseMemoryStream(source.stream);
  if (result) return WriteLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
  return 0;
}

// ---- Playing and stopping -------------------------------------------------------------------

int PrimeStreamSound(HandleId handle, int32_t insideLoader)
{
  SoundHandleRecord* record = GetSoundRecord(handle, insideLoader);
  if (!record || record->kind != kStreamSound) return 0;
  if (!insideLoader && IsStreamSoundPlaying(handle) == 1) return 0;
  SoundBuffer* ring = nullptr;
  // The claim comes before the active test on purpose: a stopped sharer gave its ring up, and this
  // takes it back even when the sequence is already under way and needs no new fill. A ring held
  // by another sound is left alone.
  if (ClaimStreamBuffer(handle, record, &ring, 0) || record->stream.active) return 0;
  SetSoundBufferPosition(ring, 0);
  // Tells RefillAmount to ask for the whole lead, although the buffer isn't playing yet.
  record->ringWrite = kRingNotFilled;
  record->ringSafe = -1;
  record->stream.lastCursor = 0;
  record->stream.endWritten = 0;
  StreamSoundEntry* entry = &record->entries[record->stream.currentEntry];
  // The decoder seeks in frames while entryPos counts bytes: byte 88200 in 4-byte blocks is frame
  // 22050.
  SeekSoundDecoder(&entry->decoder, record->stream.entryPos / record->format.nBlockAlign);
  LockHandleType(kHandleTypeSound);
  record->stream.active = 1;
  UnlockHandleType(kHandleTypeSound);
  // The first fill runs here rather than waiting for the thread, so there is sound in the ring
  // before the buffer starts.
  RefillStreamSound(handle, insideLoader);
  return 0;
}

// Takes the ring from whoever holds it, stops, primes and starts, all under one lock so that no
// other sound can claim the ring in between. Without fromStart it goes on from where it stopped,
// and fails if the sound is already playing.
int PlayStreamSound(HandleId handle, int32_t playType, int32_t fromStart)
{
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  LockHandleType(kHandleTypeSound);
  SoundBuffer* ring = nullptr;
  if (ClaimStreamBuffer(handle, record, &ring, 1) || (!fromStart && IsStreamSoundPlaying(handle) == 1)) {
    UnlockHandleType(kHandleTypeSound);
    return -1;
  }
  StopStreamSound(handle);
  // Bit 2 tells looping play from the rest: going from 1 to 3 gives 1 ^ 3 = 2. If the sequence has
  // already reached its end under the old type, it starts over.
  if (((playType ^ record->playType) & 2) && record->stream.wrapped) {
    record->stream.wrapped = 0;
    ResetSequence(record);
  }
  if (fromStart) {
    record->stream.wrapped = 0;
    // A sound that was primed but not yet heard keeps its filled ring and can start at once.
    if (record->stream.playedBytes != 0) ResetSequence(record);
  }
  // Set before priming, because the first fill may already reach the end of a short sequence and
  // then looks at playType.
  record->playType = playType;
  PrimeStreamSound(handle, 0);
  SetSoundBufferVolume(ring, record->volume);
  SetSoundBufferPan(ring, 0);
  SetSoundBufferFrequency(ring, record->frequency);
  int started = StartSoundBuffer(ring, 1);
  UnlockHandleType(kHandleTypeSound);
  if (started) return -1;
  // The wait comes after the unlock; with the lock held, the streaming thread couldn't refill the
  // ring.
  if (playType == 0) WaitForSoundEnd(handle);
  return 0;
}

namespace {

// Adds the distance the cursor has moved since the last call to playedBytes. It must run more than
// once per turn of the ring, or whole turns are lost. A cursor of -1 means ask the device.
void TrackStreamPlayPosition(HandleId handle, SoundHandleRecord* record, int32_t cursor)
{
  SoundBuffer* ring = HeldRing(handle, record);
  if (!record->stream.active || !ring) return;
  if (cursor == -1) {
    DWORD play = 0, write = 0;
    if (GetSoundBufferPosition(ring, &play, &write)) return;
    cursor = (int32_t)play;
  }
  StreamPlayState& s = record->stream;
  if (cursor == s.lastCursor) return;
  int32_t ring_ = record->ringSize;
  // Once the cursor crosses the loop point, the count restarts from loopStartPos: last 800, loop
  // point 1000 and cursor 1400 give loopStartPos + 400. InSpan includes both ends, so a point
  // equal to lastCursor is left out; it was counted when the cursor landed on it.
  if (s.loopPending && s.loopRingPos != s.lastCursor && InSpan(s.loopRingPos, s.lastCursor, cursor)) {
    s.playedBytes = s.loopStartPos + Forward(s.loopRingPos, cursor, ring_);
    s.loopPending = 0;
  } else {
    s.playedBytes += Forward(s.lastCursor, cursor, ring_);
  }
  s.lastCursor = cursor;
}

}  // namespace

int StopStreamSound(HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle, 1);
  if (!record) return -1;
  LockHandleType(kHandleTypeSound);
  // Must come before the halt and before the ring is given up, or the last stretch played would be
  // missing from playedBytes.
  TrackStreamPlayPosition(handle, record, -1);
  SoundBuffer* ring = nullptr;
  int result = 0;
  // When another sound holds the ring, there is nothing to stop and the result is 0. The active
  // flag and entry positions stay, which lets a later play carry on from here.
  if (ClaimStreamBuffer(handle, record, &ring, 0) == 0) {
    SoundHandleRecord* owner = RingOwner(record);
    if (record->unionHandle != -1) owner->ringHolder = -1;
    DWORD status = 0;
    if (QuerySoundBufferStatus(ring, &status)) {
      result = -1;
    } else if (status & DSBSTATUS_PLAYING) {
      HaltSoundBuffer(ring);
      owner->suspended[0] = owner->wasPlaying[0] = 0;
    }
  }
  UnlockHandleType(kHandleTypeSound);
  return result;
}

// Gives 1, 0, or -1 for a bad handle, so callers compare with 1. A sharer that doesn't hold the
// ring counts as not playing even while the ring sounds.
int IsStreamSoundPlaying(HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle, 1);
  if (!record) return -1;
  SoundBuffer* ring = HeldRing(handle, record);
  DWORD status = 0;
  if (!ring || QuerySoundBufferStatus(ring, &status)) return 0;
  return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int GetStreamPlayTimeMs(HandleId handle)
{
  SoundHandleRecord* record = GetSoundRecord(handle);
  if (!record) return -1;
  LockHandleType(kHandleTypeSound);
  TrackStreamPlayPosition(handle, record, -1);
  int32_t ms = SamplesToMilliseconds(record->stream.playedBytes / record->format.nBlockAlign, record->format.nSamplesPerSec);
  UnlockHandleType(kHandleTypeSound);
  // The length counts each entry once while playedBytes also grows through repeats and closing
  // silence, so the time is capped.
  int32_t length = GetSoundLengthMs(handle);
  return ms < length ? ms : length;
}

// ---- Refill ---------------------------------------------------------------------------------

namespace {

// Writes into the span at an offset, from the decoder (or silence when decoder is NULL).
int32_t WriteToSpan(RingSpan* span, int32_t offset, SoundDecoder* decoder, uint8_t silence, int32_t bytes)
{
  int32_t written = 0;
  for (int part = 0; part < 2 && written < bytes; ++part) {
    int32_t size = (int32_t)span->size[part];
    // Regions that lie wholly before the offset are skipped. With regions of 1000 and 500, offset
    // 800 and 400 bytes to write, 200 go to the end of the first and 200 to the start of the
    // second.
    if (offset >= size) {
      offset -= size;
      continue;
    }
    int32_t want = size - offset < bytes - written ? size - offset : bytes - written;
    uint8_t* at = span->part[part] + offset;
    int32_t got = want;
    if (decoder) got = ReadSoundDecoder(decoder, at, want);
    else memset(at, silence, want);
    if (got <= 0) break;
    written += got;
    offset = 0;
    // A short read means the decoder has no more for now; going on into the second region would
    // leave a gap in the sound.
    if (got < want) break;
  }
  return written;
}

int32_t CopyDecodedToSoundBuffer(RingSpan* span, int32_t offset, SoundDecoder* decoder, int32_t bytes)
{
  return WriteToSpan(span, offset, decoder, 0, bytes);
}

int32_t FillSoundBufferSilence(SoundHandleRecord* record, RingSpan* span, int32_t offset, int32_t bytes)
{
  return WriteToSpan(span, offset, nullptr, SilenceByte(record->format), bytes);
}

// The current entry is exhausted: 1 when the fill goes on, 0 when it waits, -1 when the
// end (silence) has been written, with the bytes of silence added to *written.
int AdvanceStreamEntry(SoundHandleRecord* record, RingSpan* span, int32_t* written, int32_t spanBytes, int32_t cursor)
{
  StreamPlayState& s = record->stream;
  StreamSoundEntry* entry = &record->entries[s.currentEntry];
  // Where the next data will land in the ring. ringWrite isn't moved until the fill is over, so
  // the bytes written so far are added: 170000 + 10000 in a ring of 176400 gives 3600.
  int32_t writePos = ((record->ringWrite == kRingNotFilled ? 0 : record->ringWrite) + *written) % record->ringSize;
  s.repeatsDone++;
  if (entry->repeatCount == -1) {
    // Only one loop point can be remembered. The fill waits until the cursor has passed the
    // earlier one and TrackStreamPlayPosition has cleared it.
    if (s.loopPending) return 0;
    s.entryPos = s.loopStartPos = entry->loopStart * record->format.nBlockAlign;
    s.loopPending = 1;
    s.loopRingPos = writePos;
  } else if (s.repeatsDone <= entry->repeatCount) {
    s.entryPos = 0;
  } else if (s.currentEntry == s.entryCount - 1 && record->playType == 3 && s.loopPending) {
    return 0;
  } else {
    s.repeatsDone = 0;
    s.entryPos = 0;
    if (s.currentEntry + 1 < s.entryCount) {
      s.currentEntry++;
    } else {
      s.wrapped = 1;
      if (record->playType != 3) {
        // Notes where the silence begins and where the cursor was at that moment. RefillAfterEnd
        // takes the sound as still being heard while the cursor is between the two.
        s.endRingPos = writePos;
        s.endCursor = cursor;
        s.endWritten = 1;
        *written += FillSoundBufferSilence(record, span, *written, std::min(EighthBytes(record->format), spanBytes - *written));
        return -1;
      }
      s.currentEntry = 0;
      s.loopStartPos = 0;
      s.loopPending = 1;
      s.loopRingPos = writePos;
    }
  }
  SeekSoundDecoder(&record->entries[s.currentEntry].decoder, s.entryPos / record->format.nBlockAlign);
  return 1;
}

// Fills the locked span from the entries; returns the bytes written.
int32_t FillRing(SoundHandleRecord* record, RingSpan* span, int32_t bytes, int32_t cursor)
{
  StreamPlayState& s = record->stream;
  int32_t written = 0;
  while (written < bytes && !s.endWritten) {
    StreamSoundEntry* entry = &record->entries[s.currentEntry];
    int32_t want = bytes - written;
    bool hasEnd = entry->loopEnd != -1;
    if (hasEnd) {
      // loopEnd is in frames, and -1 means none. The read is cut to what is left before it, and to
      // 0 when the position is already there, which counts as the end of the entry.
      int64_t left = (int64_t)entry->loopEnd * record->format.nBlockAlign - s.entryPos;
      if (left < want) want = left > 0 ? (int32_t)left : 0;
    }
    int32_t got = want > 0 ? CopyDecodedToSoundBuffer(span, written, &entry->decoder, want) : 0;
    s.entryPos += got;
    written += got;
    bool moved = false;
    if (got == 0) {
      int advanced = AdvanceStreamEntry(record, span, &written, bytes, cursor);
      if (advanced < 0) break;
      moved = advanced == 1;
    }
    bool beforeEnd = hasEnd && s.entryPos < (int64_t)entry->loopEnd * record->format.nBlockAlign;
    // Without a loopEnd, a short read ends this refill; the next one reads 0 bytes and only then
    // moves to the next entry.
    if (!moved && !beforeEnd) break;
  }
  return written;
}

// Step 2 of the refill: silence has been written; stop once the cursor has passed it.
int RefillAfterEnd(SoundHandleRecord* record, SoundBuffer* ring, int32_t cursor)
{
  StreamPlayState& s = record->stream;
  // With endCursor 50000 and endRingPos 120000, a cursor at 119000 is still in sound and one at
  // 121000 has reached the silence. ResetSequence then turns active off, so the thread passes the
  // sound over.
  if (!InSpan(cursor, s.endCursor, s.endRingPos)) {
    HaltSoundBuffer(ring);
    ResetSequence(record);
    s.endWritten = 0;
    return 0;
  }
  if (!InSpan(cursor, record->ringSafe, record->ringWrite)) return -1;
  RingSpan span = {};
  int32_t bytes = EighthBytes(record->format);
  if (LockSoundBuffer(ring, record->ringWrite, bytes, reinterpret_cast<void**>(&span.part[0]), &span.size[0], reinterpret_cast<void**>(&span.part[1]), &span.size[1]))
    return -1;
  // Silence keeps being laid ahead until the halt, because the ring loops and would otherwise play
  // old data again.
  int32_t written = FillSoundBufferSilence(record, &span, 0, bytes);
  UnlockSoundBuffer(ring, span.part[0], span.size[0], span.part[1], span.size[1]);
  record->ringWrite = (record->ringWrite + written) % record->ringSize;
  // One lead behind the write position, wrapped: 10000 - 132300 + 176400 = 54100. A refill is due
  // while the cursor is between ringSafe and ringWrite.
  record->ringSafe = (record->ringWrite - LeadBytes(record->format) + record->ringSize) % record->ringSize;
  return 0;
}

// How many bytes to write now: 0 when nothing is due.
int32_t RefillAmount(SoundHandleRecord* record, SoundBuffer* ring, int32_t* cursor)
{
  const WAVEFORMATEX& f = record->format;
  DWORD status = 0, play = 0, write = 0;
  QuerySoundBufferStatus(ring, &status);
  // Tested before the playing status, since the first fill is made while the buffer is still
  // stopped.
  if (record->ringWrite == kRingNotFilled) return LeadBytes(f);
  if (!(status & DSBSTATUS_PLAYING)) return 0;
  if (GetSoundBufferPosition(ring, &play, &write)) return 0;
  *cursor = (int32_t)play;
  if (!InSpan(*cursor, record->ringSafe, record->ringWrite)) return 0;
  // The lead in 1/512 s, so 192 is 0.375 s. With 17640 bytes ahead it is 51, and (192 - 51) *
  // 176400 / 512 = 48578 rounds down to 48576 bytes.
  int64_t lead = (int64_t)Forward(*cursor, record->ringWrite, record->ringSize) * 512 / f.nAvgBytesPerSec;
  if (lead < 192) return BlockBytes(f, (192 - lead) * f.nAvgBytesPerSec / 512);
  // A refill is due only with 0.75 s or less ahead, so this brings it to at most about 0.875 s,
  // short of catching up with the cursor in a ring of one second.
  return EighthBytes(f);
}

}  // namespace

// Gives 0 when a fill or end step was carried out and -1 otherwise, which includes the ordinary
// case of nothing being due.
int RefillStreamSound(HandleId handle, int32_t insideLoader)
{
  SoundHandleRecord* record = g_sound.directSound ? GetSoundRecord(handle, insideLoader) : nullptr;
  if (!record || record->kind != kStreamSound) return -1;
  LockHandleType(kHandleTypeSound);
  SoundBuffer* ring = HeldRing(handle, record);
  int result = -1;
  if (record->stream.active && ring) {
    // Runs before the fill so that a loop point already passed is cleared; otherwise
    // AdvanceStreamEntry would wait for it one round longer.
    TrackStreamPlayPosition(handle, record, -1);
    DWORD play = 0, write = 0;
    if (record->stream.endWritten) {
      if (GetSoundBufferPosition(ring, &play, &write) == 0) result = RefillAfterEnd(record, ring, (int32_t)play);
    } else {
      int32_t cursor = 0;
      int32_t bytes = RefillAmount(record, ring, &cursor);
      int32_t at = record->ringWrite == kRingNotFilled ? 0 : record->ringWrite;
      RingSpan span = {};
      if (bytes > 0 && LockSoundBuffer(ring, at, bytes, reinterpret_cast<void**>(&span.part[0]), &span.size[0], reinterpret_cast<void**>(&span.part[1]), &span.size[1]) == 0) {
        int32_t written = FillRing(record, &span, bytes, cursor);
        UnlockSoundBuffer(ring, span.part[0], span.size[0], span.part[1], span.size[1]);
        if (record->ringWrite == kRingNotFilled) {
          record->ringWrite = written;
          // The first fill starts at 0, so from the beginning up to the write position the next
          // refill counts as due.
          record->ringSafe = 0;
        } else {
          record->ringWrite = (at + written) % record->ringSize;
          record->ringSafe = (record->ringWrite - LeadBytes(record->format) + record->ringSize) % record->ringSize;
        }
        result = 0;
      }
    }
  }
  UnlockHandleType(kHandleTypeSound);
  return result;
}

int ProcessAllStreamSounds()
{
  if (!g_sound.directSound || !g_sound.up) return -1;
  LockHandleType(kHandleTypeSound);
  // The list ends in a fixed tail node that carries no sound. The lock is held over the whole walk
  // and taken again inside RefillStreamSound, so it has to allow nesting.
  for (HandleListNode* node = g_sound.streamHead.next; node && node != &g_sound.streamTail; node = node->next) {
    SoundHandleRecord* record = static_cast<SoundHandleRecord*>(node->record);
    if (record->stream.active) RefillStreamSound(node->handle, 0);
  }
  UnlockHandleType(kHandleTypeSound);
  return 0;
}

// threadStop is a handshake: 0 while running, 1 when a stop is asked for, 2 once the loop has
// ended. The two locks are taken one after the other, never together, and the sleep holds neither.
DWORD WINAPI SoundStreamThread(void*)
{
  while (g_sound.threadStop.load(std::memory_order_acquire) != 1 && g_sound.up) {
    LockHandleType(kHandleTypeSound);
    ProcessAllStreamSounds();
    UnlockHandleType(kHandleTypeSound);
    LockHandleType(kHandleTypeSoftSound);
    RefillSoftSoundPlayersLocked();
    UnlockHandleType(kHandleTypeSoftSound);
    SleepMs(10);
  }
  g_sound.threadStop.store(2, std::memory_order_release);
  return 0;
}
