// The sound module's state, DirectSound start-up and shutdown, the handle types and the
// delete callback that releases a sound.
#include "sound/sound_local.h"
#include "core/core.h"
#include <cstdarg>
#include <cstdio>

// Brings DirectSound up and down, and holds in g_sound the state shared by the sound code and the
// streaming thread. Setup creates the device, the primary buffer and a looping silent buffer, then
// registers the handle types, and starts the thread last. Shutdown stops the thread first, deletes
// the handles while their types and the device still exist, and releases the device at the end.
// Deleting a sound handle leads to DestroySoundRecord, which may put the deletion off while other
// streams still play through its ring.
SoundSystemState g_sound;

namespace {

int LogFormat(const char* format, ...)
{
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters and still ends in a zero.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return WriteLog(text);
}

}  // namespace

// A handle that is still loading gives NULL unless insideLoader is set; the loading code itself
// and the stop and destroy paths pass it to reach such records.
SoundHandleRecord* GetSoundRecord(HandleId handle, int32_t insideLoader)
{
  if (!insideLoader && IsHandleLoading(handle) != 0) return nullptr;
  return LookupHandle<SoundHandleRecord>(handle, kHandleTypeSound);
}

// The streaming thread walks the list under the same lock.
int LinkStreamSound(SoundHandleRecord* record, HandleId handle)
{
  LockHandleType(kHandleTypeSound);
  LinkHandleListNode(&g_sound.streamHead, &record->streamNode, handle, record);
  UnlockHandleType(kHandleTypeSound);
  return 0;
}

namespace {

// Copes with a start-up that got only part of the way, since pointers still NULL are skipped. The
// buffer goes before the device that made it. With no line to log it gives -1, so failing callers
// can return its result directly.
int ReleaseDirectSound(const char* line)
{
  if (g_sound.primary) g_sound.primary->Release();
  if (g_sound.directSound) g_sound.directSound->Release();
  g_sound.primary = nullptr;
  g_sound.directSound = nullptr;
  return line ? WriteLog(line) : -1;
}

// The primary buffer's format meets the rule every sound's does: a device whose reported top
// rate falls outside it keeps its own format, with the line naming the rate.
int SetPrimaryFormat(const DSCAPS& caps)
{
  uint32_t channels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  // At most 44100: a device reporting 22050 gets 22050, one reporting 192000 gets 44100.
  uint32_t rate = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
  WAVEFORMATEX format = PcmFormat(channels, rate, (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8);
  if (CheckDirectSoundFormat(&format, sizeof format)) return -1;
  // A refused format is logged but isn't an error; the sound system starts all the same.
  if (FAILED(g_sound.primary->SetFormat(&format)))
    WriteLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  return 0;
}

// A 400-byte buffer of silence played in a loop keeps the device's mixer running.
void StartSilentBuffer()
{
  WAVEFORMATEX format = PcmFormat(2, 44100, 16);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_GETCURRENTPOSITION2;
  // 100 frames of 4 bytes, about 2.3 ms at 44100 Hz, repeated by the looping play below.
  desc.dwBufferBytes = 400;
  desc.lpwfxFormat = &format;
  if (FAILED(g_sound.directSound->CreateSoundBuffer(&desc, &g_sound.silent, nullptr))) {
    g_sound.silent = nullptr;
    WriteLogLine("無音バッファの作成に失敗しました");
    return;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(g_sound.silent->Lock(0, 400, &p1, &n1, &p2, &n2, 0))) {
    g_sound.silent->Release();
    g_sound.silent = nullptr;
    WriteLogLine("無音バッファのロックに失敗しました");
    return;
  }
  memset(p1, 0, n1);
  // The second region is NULL when the lock doesn't wrap, as here, where the whole buffer is
  // locked from 0.
  if (p2) memset(p2, 0, n2);
  g_sound.silent->Unlock(p1, n1, p2, n2);
  g_sound.silent->Play(0, 0, DSBPLAY_LOOPING);
}

// Returning TRUE makes DirectSound go on to the next device.
BOOL CALLBACK LogSoundDevice(GUID*, const char* description, const char* module, void*)
{
  LogFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
  return TRUE;
}

const char* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

void LogDeviceReport(const DSCAPS& caps)
{
  IndentLog();
  WriteLog("DirectSound デバイスを列挙します\n");
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  HMODULE library = nullptr;
  // sizeof counts the closing zero, so the joined path just fits the buffer at the limit: 248 + 12
  // = 260. A length larger than the buffer, which the call gives when the path doesn't fit, is
  // turned away too.
  if (length > 0 && length + sizeof "\\DSOUND.DLL" <= MAX_PATH) {
    lstrcatA(path, "\\DSOUND.DLL");
    library = LoadLibraryA(path);
  }
  typedef HRESULT(WINAPI * EnumerateA)(LPDSENUMCALLBACKA, void*);
  EnumerateA enumerate = library ? reinterpret_cast<EnumerateA>(reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundEnumerateA"))) : nullptr;
  // A missing library or function only shortens the report; start-up doesn't depend on it.
  if (!library) {
    WriteLog("DSOUND.DLL のロードに失敗しました\n");
  } else if (!enumerate) {
    WriteLog("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
  } else {
    enumerate(LogSoundDevice, nullptr);
    LogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.dwMaxSecondarySampleRate / 1000.0,
              caps.dwMinSecondarySampleRate / 1000.0);
    LogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0, caps.dwFreeHwMemBytes / 1024.0);
    WriteLog("利用可能サンプリング精度\n");
    LogFormat(" プライマリ １６bit = %s  ８bit = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT), OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    LogFormat(" セカンダリ １６bit = %s  ８bit = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT), OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    WriteLog("利用可能チャンネル\n");
    LogFormat(" プライマリ MONO = %s  STEREO = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO), OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    LogFormat(" セカンダリ MONO = %s  STEREO = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO), OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
  }
  if (library) FreeLibrary(library);
  OutdentLog();
}

int ResetSoundHandleRecord(void* handleRecord)
{
  HandleHeader* header = static_cast<HandleHeader*>(handleRecord);
  SoundHandleRecord* record = reinterpret_cast<SoundHandleRecord*>(header);
  record->volume = record->pan = record->frequency = 0;
  record->stream.entryCount = 0;
  // -1 stands for no handle: RingOwner and ClaimStreamBuffer compare with it, so zeroed fields
  // would read as a union and a holder.
  record->unionHandle = record->ringHolder = -1;
  return 0;
}

int DestroyMemorySound(SoundHandleRecord* record)
{
  for (int32_t i = 0; i < record->bufferCount; ++i)
    if (record->buffers[i].valid) CloseSoundBuffer(&record->buffers[i]);
  // Several records may share the samples through one counter. With a count of 2, the first
  // deletion leaves 1 and keeps them, and the second frees both samples and counter.
  if (record->pcmReferences && --*record->pcmReferences == 0) {
    MemFree(record->pcm);
    MemFree(record->pcmReferences);
  }
  record->pcm = nullptr;
  record->pcmReferences = nullptr;
  return 0;
}

int DestroyStreamSound(SoundHandleRecord* record)
{
  HandleId self = record->header.handle;
  SoundHandleRecord* ringOwner = record->unionHandle != -1 ? GetSoundRecord(record->unionHandle, 1) : nullptr;
  if (ringOwner) {
    ringOwner->sharerCount--;
    // The last sharer to go also deletes an owner whose own deletion was put off. With two sharers
    // the count goes 2, 1, 0, and only at 0 is the owner's handle deleted.
    if (ringOwner->header.handle != self && ringOwner->deletePending && ringOwner->sharerCount == 0) DeleteHandle(ringOwner->header.handle);
  }
  // Other streams still play through this ring, so the record and its buffer stay. The 1 tells the
  // handle system to keep the handle for now.
  if (record->sharerCount != 0) {
    record->deletePending = 1;
    return 1;
  }
  // Off the list before the entries close, so a later walk can't reach a record whose decoders are
  // gone.
  UnlinkHandleListNode(&record->streamNode);
  CloseStreamEntries(record);
  // A sharer has no buffer of its own to close; the ring belongs to the record it is joined to.
  if (record->unionHandle == -1 && record->buffers[0].valid) CloseSoundBuffer(&record->buffers[0]);
  return 0;
}

// The delete callback of sound handles; 1 keeps a ring that others still play through.
int DestroySoundRecord(void* handleRecord)
{
  HandleHeader* header = static_cast<HandleHeader*>(handleRecord);
  SoundHandleRecord* record = reinterpret_cast<SoundHandleRecord*>(header);
  if (record->kind == kStreamSound) {
    // Comes first, while the record still leads to its ring, so that a sharer lets go of
    // ringHolder and doesn't leave a deleted handle holding it.
    StopStreamSound(header->handle);
    return DestroyStreamSound(record);
  }
  if (record->buffers[0].valid) StopSoundHandle(header->handle);
  return DestroyMemorySound(record);
}

int RegisterSoundTypes()
{
  RegisterHandleType(kHandleTypeSound, sizeof(SoundHandleRecord), 32768, ResetSoundHandleRecord, DestroySoundRecord, "サウンド");
  RegisterHandleType(kHandleTypeSoftSound, sizeof(SoftSoundHandleRecord), 8192, nullptr, DestroySoftSoundRecord, "ソフトサウンド");
  RegisterHandleType(kHandleTypeMusic, sizeof(MusicHandleRecord), 256, ResetMusicHandleRecord, DestroyMusicRecord, "ミュージック");
  ResetHandleList(&g_sound.streamHead, &g_sound.streamTail);
  ResetHandleList(&g_sound.playerHead, &g_sound.playerTail);
  return 0;
}

void StartStreamingThread()
{
  // Clears the 2 left behind by an earlier run; without this, a later stop would take the new
  // thread for finished.
  g_sound.threadStop.store(0, std::memory_order_release);
  // Created suspended so that the priority is in place before its first pass.
  g_sound.thread = CreateThread(nullptr, 0, SoundStreamThread, nullptr, CREATE_SUSPENDED, &g_sound.threadId);
  // A failed start leaves the thread NULL, which StopStreamingThread takes as nothing to stop.
  if (!g_sound.thread) return;
  SetThreadPriority(g_sound.thread, THREAD_PRIORITY_TIME_CRITICAL);
  ResumeThread(g_sound.thread);
}

}  // namespace

int SetupSoundSystem()
{
  if (g_sound.up || g_sound.directSound) return -1;
  WriteLog("DirectSound の初期化を行います\n");
  WriteLog("DirectSound インターフェースの取得を行います....  ");
  if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                              IID_IDirectSound, reinterpret_cast<void**>(&g_sound.directSound)))) {
    g_sound.directSound = nullptr;
    return WriteLog("DirectSoundインターフェースの作成に失敗しました\n");
  }
  WriteLog("成功\n");
  WriteLog("引き続きインターフェースの初期化処理...  ");
  // An object made through CoCreateInstance has to be initialised before use; NULL picks the
  // default device.
  HRESULT hr = g_sound.directSound->Initialize(nullptr);
  if (FAILED(hr)) {
    WriteLog("初期化に失敗しました\n");
    LogFormat("エラーコード %x", (unsigned)hr);
    return ReleaseDirectSound(nullptr);
  }
  WriteLog("成功\n");
  // Priority level is what allows the primary buffer's format to be set further down.
  if (FAILED(g_sound.directSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)))
    return ReleaseDirectSound("DirectSoundの協調レベルの設定に失敗しました\n");
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  if (FAILED(g_sound.directSound->CreateSoundBuffer(&desc, &g_sound.primary, nullptr))) {
    g_sound.primary = nullptr;
    return ReleaseDirectSound("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
  }
  DSCAPS caps = {};
  caps.dwSize = sizeof caps;
  g_sound.directSound->GetCaps(&caps);
  SetPrimaryFormat(caps);
  StartSilentBuffer();
  g_sound.defaults = SoundLoadParams{0, 0, 2, 0};
  LogDeviceReport(caps);
  RegisterSoundTypes();
  // Must be set before the thread starts, because its loop ends as soon as it finds up at 0.
  g_sound.up = 1;
  if (GetProcessorCount() > 1) StartStreamingThread();
  WriteLog("DirectSound の初期化は正常に終了しました\n");
  return 0;
}

namespace {

void StopStreamingThread()
{
  if (!g_sound.thread) return;
  g_sound.threadStop.store(1, std::memory_order_release);
  // Messages are handled while waiting, so the window doesn't freeze and work the thread may be
  // waiting on can go on.
  while (g_sound.threadStop.load(std::memory_order_acquire) != 2) {
    PumpMessagesUnlocked();
    SleepMs(2);
  }
  // The thread sets 2 just before it returns, so the handle is waited on as well to be sure it has
  // really ended.
  WaitForSingleObject(g_sound.thread, INFINITE);
  CloseHandle(g_sound.thread);
  g_sound.thread = nullptr;
}

void ReleaseBuffer(IDirectSoundBuffer** buffer)
{
  if (!*buffer) return;
  (*buffer)->Stop();
  (*buffer)->Release();
  *buffer = nullptr;
}

}  // namespace

int ShutdownSoundSystem()
{
  if (!g_sound.up || !g_sound.directSound) return -1;
  // Must come before the deletions, or the thread could refill records while they are being taken
  // apart.
  StopStreamingThread();
  CloseSoundCaptureFile();
  DeleteHandlesOfType(kHandleTypeSound, nullptr);
  DeleteHandlesOfType(kHandleTypeSoftSound, IsSoftSoundData);
  DeleteHandlesOfType(kHandleTypeSoftSound, IsSoftSoundPlayer);
  DeleteHandlesOfType(kHandleTypeMusic, nullptr);
  // The types go only after their handles, since deleting a handle runs the callbacks registered
  // with its type.
  UnregisterHandleType(kHandleTypeSound);
  UnregisterHandleType(kHandleTypeSoftSound);
  UnregisterHandleType(kHandleTypeMusic);
  ReleaseBuffer(&g_sound.primary);
  ReleaseBuffer(&g_sound.silent);
  // The primary buffer was already released and set to NULL above, so this releases only the
  // device.
  ReleaseDirectSound(nullptr);
  WriteLog("DirectSound の終了処理は正常に終了しました\n");
  g_sound.up = 0;
  return 0;
}

SoundLoadParams* GetDefaultSoundLoadParams(SoundLoadParams* params)
{
  *params = g_sound.defaults;
  return params;
}

// count × 1000 ÷ rate: both are 32-bit, so the product fits 64 bits exactly.
int SamplesToMilliseconds(int32_t count, int32_t rate)
{
  // A rate of 0 would divide by zero. Other results are rounded towards zero: 22050 samples at
  // 44100 make 500 ms, a single one makes 0.
  if (rate == 0) return 0;
  return (int)((int64_t)count * 1000 / rate);
}

int GetSoundTotalSamples(HandleId handle)
{
  SoundHandleRecord* record = g_sound.directSound ? GetSoundRecord(handle) : nullptr;
  if (!record || record->format.nBlockAlign == 0) return -1;
  // A stream has no decoded samples in the record, so the total added up when its entries were
  // loaded is used; repeats aren't part of it.
  if (record->kind == kStreamSound) return record->stream.totalFrames;
  return record->pcmSize / record->format.nBlockAlign;
}

int GetSoundLengthMs(HandleId handle)
{
  int32_t samples = GetSoundTotalSamples(handle);
  if (samples < 0) return -1;
  // A count of 0 or more shows that the record was found, which is why this second lookup isn't
  // tested.
  return SamplesToMilliseconds(samples, GetSoundRecord(handle)->format.nSamplesPerSec);
}
