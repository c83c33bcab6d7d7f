// Loading sounds: a file becomes a memory sound with up to ten buffers sharing one PCM
// block, or, when longer than 180 seconds or without buffers, a stream sound.
#include "sound/sound_local.h"
#include <cstring>

// Takes a sound from a file name or a memory image to a loaded handle, on the calling thread or
// through a queued job that runs the same LoadSoundData with insideLoader at 1. params->kind picks
// the route: nonzero goes straight to a stream sound, while 0 reads the file, decodes it whole and
// copies the PCM into the handle's buffers, turning to a stream when that cannot be done. The load
// steps return nonzero on failure and leave the handle standing; the code that created or queued
// it, or the job, deletes it.
enum { kLongestMemorySoundSeconds = 180 };

int ReadSoundFileToMemory(const char* fileName, uint8_t** data, int32_t* size)
{
  StreamSource source = {*GetFileStreamOps(), OpenFileStream(fileName, 0, 1, 0)};
  if (!source.stream) return WriteLogLine("右記のファイルのオープンに失敗しました：%s", fileName);
  int result = ReadSourceWhole(&source, data, size);
  CloseFileStream(source.stream);
  if (result) return WriteLogLine("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", fileName);
  return 0;
}

int ReadWholeStream(const StreamSource* source, uint8_t** data, int32_t* size)
{
  if (ReadSourceWhole(source, data, size)) return WriteLogLine("ストリームの読み込みに必要なメモリの確保に失敗しました");
  return 0;
}

// The 28 extra bytes are the 12-byte RIFF header and two 8-byte chunk headers. With a 16-byte
// format and 1000 bytes of PCM the total is 1044, the RIFF size 1036, "data" lies at 36 and the
// PCM at 44. The sizes are added in 64 bits, so a total past INT32_MAX is refused before it is
// narrowed. The outputs are set only on success, and the block is then the caller's to free.
int BuildWaveImage(uint8_t** image, int32_t* size, const void* format, int32_t formatSize, const void* pcm, int32_t pcmSize)
{
  int64_t total = (int64_t)pcmSize + formatSize + 28;
  uint8_t* out = total > INT32_MAX ? nullptr : static_cast<uint8_t*>(MEM_ALLOC(total));
  if (!out) return WriteLog("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
  auto put32 = [&](int32_t at, uint32_t v) { memcpy(out + at, &v, 4); };
  memcpy(out, "RIFF", 4);
  put32(4, (uint32_t)(total - 8));
  memcpy(out + 8, "WAVEfmt ", 8);
  put32(16, (uint32_t)formatSize);
  memcpy(out + 20, format, formatSize);
  memcpy(out + 20 + formatSize, "data", 4);
  put32(24 + formatSize, (uint32_t)pcmSize);
  memcpy(out + 28 + formatSize, pcm, pcmSize);
  *image = out;
  *size = (int32_t)total;
  return 0;
}

namespace {

int MakeStreamFromImage(HandleId handle, SoundLoadParams* params, const void* data, int32_t size, HandleId unionHandle, int32_t insideLoader)
{
  if (AddStreamSoundFromMemory(params, data, size, 0, handle, params->kind, unionHandle, insideLoader)) return -1;
  return PrimeStreamSound(handle, insideLoader);
}

// Decodes the image whole; 0 with the PCM block, -1 with the log line written.
int DecodeImage(const SoundLoadParams* params, const void* data, int32_t size, WAVEFORMATEX* format, uint32_t* speakers, uint8_t** pcm,
                int32_t* pcmSize)
{
  MemoryStream* memory = OpenMemoryStream(data, size);
  if (!memory) return WriteLogLine("音声ファイルのＰＣＭへの変換に失敗しました");
  StreamSource source = {*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(memory)};
  SoundDecoder* decoder = static_cast<SoundDecoder*>(MEM_ALLOC(sizeof(SoundDecoder)));
  int result = 0;
  // CloseSoundDecoder runs only after a successful open, even if the decoding then fails. The
  // memory stream is closed last, because the decoder reads through it.
  if (!decoder || OpenSoundDecoder(decoder, &source, params->skipBits, params->bytesPerSample, params->olderVorbis)) {
    result = WriteLogLine("音声ファイルのＰＣＭへの変換に失敗しました");
  } else {
    if (DecodeWholeSound(decoder, format, pcm, pcmSize)) result = WriteLogLine("音声ファイルを格納するメモリ領域の確保に失敗しました");
    *speakers = decoder->speakers;
    CloseSoundDecoder(decoder);
  }
  MemFree(decoder);
  CloseMemoryStream(source.stream);
  return result;
}

// Copies the PCM into every buffer that is not reserved.
int FillSoundBuffers(SoundHandleRecord* record)
{
  for (int32_t i = 0; i < record->bufferCount; ++i) {
    if (record->reserved[i] == 1) continue;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (LockSoundBuffer(&record->buffers[i], 0, record->pcmSize, &p1, &n1, &p2, &n2))
      return WriteLogLine("サウンドデータの転送に失敗しました_1");
    // A lock can come back in two pieces, and neither copy may run past the PCM. For 1000 bytes,
    // pieces of 600 and 600 take 600 and 400; a single piece of 1200 takes 1000.
    DWORD first = n1 < (DWORD)record->pcmSize ? n1 : (DWORD)record->pcmSize;
    memcpy(p1, record->pcm, first);
    if (p2) memcpy(p2, record->pcm + first, n2 < record->pcmSize - first ? n2 : record->pcmSize - first);
    if (UnlockSoundBuffer(&record->buffers[i], p1, n1, p2, n2)) return WriteLogLine("サウンドデータの転送に失敗しました_2");
  }
  return 0;
}

}  // namespace

int LoadSoundFromMemoryImage(HandleId handle, SoundLoadParams* params, const void* data, int32_t size, int32_t bufferCount, HandleId unionHandle, int32_t insideLoader)
{
  if (!g_sound.directSound || bufferCount > kMaxSoundBuffers) return -1;
  if (params->kind != 0) return MakeStreamFromImage(handle, params, data, size, unionHandle, insideLoader);
  WAVEFORMATEX format;
  uint32_t speakers = 0;
  uint8_t* pcm = nullptr;
  int32_t pcmSize = 0;
  if (DecodeImage(params, data, size, &format, &speakers, &pcm, &pcmSize)) return -1;
  // Whole seconds (180.5 s stays in memory); the decoder chain never gives 0 bytes per second.
  bool tooLong = (int64_t)pcmSize / format.nAvgBytesPerSec > kLongestMemorySoundSeconds;
  SoundHandleRecord* record = GetSoundRecord(handle, insideLoader);
  if (record) {
    record->format = format;
    record->speakers = speakers;
  }
  // The tests run in this order so that no buffers are created for a missing record or a sound
  // that is too long. At 176400 bytes a second, 31928400 bytes make 181 seconds and go to the
  // stream.
  if (!record || tooLong || CreateSoundHandleBuffers(&format, pcmSize, kMemorySound, bufferCount, handle, insideLoader)) {
    MemFree(pcm);
    if (!record) return -1;
    // The stream is made with params->kind, which is still 0 here, so it is changed in the
    // caller's own struct.
    params->kind = 2;
    return MakeStreamFromImage(handle, params, data, size, unionHandle, insideLoader);
  }
  record->frequency = format.nSamplesPerSec;
  record->pcmReferences = static_cast<int32_t*>(MEM_ALLOC(sizeof(int32_t)));
  if (!record->pcmReferences) {
    // The record does not own the PCM until the count exists, so it is freed here.
    MemFree(pcm);
    return WriteLogLine("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
  }
  *record->pcmReferences = 1;
  record->pcm = pcm;
  record->pcmSize = pcmSize;
  return FillSoundBuffers(record);
}

int LoadSoundData(HandleId unionHandle, HandleId handle, SoundLoadParams* params, int32_t insideLoader, const char* path, int32_t bufferCount)
{
  if (!g_sound.directSound) return -1;
  if (params->kind != 0) {
    if (AddStreamSoundFromFile(params, path, 0, handle, params->kind, unionHandle, insideLoader)) return -1;
    return PrimeStreamSound(handle, insideLoader);
  }
  uint8_t* image = nullptr;
  int32_t size = 0;
  if (ReadSoundFileToMemory(path, &image, &size)) return WriteLogLine("右記の音声ファイルのロードに失敗しました_1：%s", path);
  // The count is cut to the limit first, as LoadSoundFromMemoryImage refuses a larger one.
  int result = LoadSoundFromMemoryImage(handle, params, image, size, bufferCount < kMaxSoundBuffers ? bufferCount : kMaxSoundBuffers, -1, insideLoader);
  MemFree(image);
  if (result) return WriteLogLine("右記の音声ファイルのロードに失敗しました_2：%s", path);
  return 0;
}

namespace {

// The job parameters, in order: params, handle, full path, buffer count, union handle.
int32_t WriteSoundJobParams(uint8_t* block, const SoundLoadParams* params, HandleId handle, const char* path, int32_t bufferCount, HandleId unionHandle)
{
  int32_t offset = 0;
  WriteJobParamStruct(block, &offset, params, sizeof *params);
  WriteJobParamInt(block, &offset, handle);
  WriteJobParamString(block, &offset, path);
  WriteJobParamInt(block, &offset, bufferCount);
  WriteJobParamInt(block, &offset, unionHandle);
  return offset;
}

void RunSoundLoadJob(AsyncJob* job)
{
  // The queueing side holds this lock until the handle's load count is raised.
  LockHandleType(kHandleTypeSound);
  UnlockHandleType(kHandleTypeSound);
  int32_t offset = 0;
  SoundLoadParams params;
  // The load may change kind, so it works on a copy and not on the job's block.
  memcpy(&params, ReadJobParamStruct(job->params, &offset), sizeof params);
  // Every read moves the shared offset on, so these stay separate statements: as arguments of one
  // call they could run in any order.
  HandleId handle = ReadJobParamInt(job->params, &offset);
  const char* path = ReadJobParamString(job->params, &offset);
  int32_t bufferCount = ReadJobParamInt(job->params, &offset);
  HandleId unionHandle = ReadJobParamInt(job->params, &offset);
  int result = LoadSoundData(unionHandle, handle, &params, 1, path, bufferCount);
  // The load is ended on success and failure alike, and before a failed handle is deleted. The
  // caller got its handle long ago, so a failure reaches it only as a handle that is gone.
  EndHandleAsyncLoad(handle);
  if (result) DeleteHandle(handle);
}

// Returns the handle before the sound is loaded. When queueing fails the handle is already deleted
// here, so the caller must not delete it again.
HandleId QueueSoundLoad(SoundLoadParams* params, HandleId handle, const char* path, int32_t bufferCount, HandleId unionHandle)
{
  AsyncJob* job = AllocAsyncJob(WriteSoundJobParams(nullptr, params, handle, path, bufferCount, unionHandle));
  if (!job) {
    DeleteHandle(handle);
    return -1;
  }
  WriteSoundJobParams(job->params, params, handle, path, bufferCount, unionHandle);
  job->function = RunSoundLoadJob;
  if (QueueHandleLoadJob(job, handle) == 0) return handle;
  DeleteHandle(handle);
  return -1;
}

}  // namespace

HandleId MakeSoundHandleFromFile(SoundLoadParams* params, const char* fileName, int32_t bufferCount, HandleId unionHandle, int32_t async, int32_t insideLoader)
{
  if (!g_sound.directSound) return -1;
  HandleId handle = CreateHandle(kHandleTypeSound, -1);
  if (handle == -1) return -1;
  char path[MAX_PATH];
  // The path is made full before queueing, so a later change of the current directory cannot
  // affect the job.
  MakeFullPath(fileName, path, nullptr);
  // A load that already runs inside the loader is done in place, whatever async says.
  if (async && !insideLoader) return QueueSoundLoad(params, handle, path, bufferCount, unionHandle);
  if (LoadSoundData(unionHandle, handle, params, insideLoader, path, bufferCount) == 0) return handle;
  DeleteHandle(handle);
  return -1;
}

HandleId LoadSoundFile(const char* fileName, int32_t bufferCount, HandleId unionHandle)
{
  // A copy, so a fallback to a stream does not change the defaults for later loads.
  SoundLoadParams params = g_sound.defaults;
  return MakeSoundHandleFromFile(&params, fileName, bufferCount, unionHandle, IsAsyncLoadEnabled() == 1, 0);
}
