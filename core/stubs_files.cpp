// Stands in for the file layer until it is built: plain current-directory calls, no
// archives, no loader threads.
#include "core/core_local.h"
#include <cstdio>

// Serves file access with C streams and the process's current directory, so the engine can run on
// loose files. The set-up and shutdown calls just report success, and handle types exist only as
// bits in one mask. It defines functions that core/streams.cpp defines too, so a program links one
// or the other.
int InitArchiveLayer() { return 0; }
int TermArchiveLayer() { return 0; }
// The table passed in is ignored; GetStreamFunctions keeps returning s_plainFiles.
int InstallStreamFunctions(const StreamFunctionTable*) { return 0; }
int GetFileCurrentDir(char* buffer) { return GetCurrentDirectoryA(MAX_PATH, buffer) ? 0 : -1; }
int SetFileCurrentDir(const char* path) { return SetCurrentDirectoryA(path) ? 0 : -1; }
int RunMainThreadRequests() { return 0; }
int InitAsyncLoadSystem(DWORD) { return 0; }
int InitFileHandleType() { return 0; }
int StartAsyncLoadWorkers(int32_t) { return 0; }
int StopAsyncLoadWorkers() { return 0; }
int TermFileHandleType() { return 0; }
int TermAsyncLoadSystem() { return 0; }
int CountQueuedAsyncJobs() { return 0; }

// No handle type keeps records yet: registration is remembered, and there is never a
// handle to delete.
static int32_t s_registeredTypes;
int RegisterHandleType(int type, int32_t, int32_t, HandleCreateCallback, HandleDeleteCallback, const char*)
{
  // The range check comes first because the mask has 32 bits. Registering type 3 sets bit 3 (value
  // 8), and registering it again returns -1 until it is unregistered.
  if (type < 0 || type > 31 || (s_registeredTypes >> type & 1)) return -1;
  s_registeredTypes |= 1 << type;
  return 0;
}
int UnregisterHandleType(int type)
{
  if (type < 0 || type > 31 || !(s_registeredTypes >> type & 1)) return -1;
  s_registeredTypes &= ~(1 << type);
  return 0;
}
int DeleteHandlesOfType(int type, int (*)(void*))
{
  // A registered type gives 0 without the callback being called; an unregistered one gives -1.
  return type < 0 || type > 31 || !(s_registeredTypes >> type & 1) ? -1 : 0;
}

// Plain files straight from the current directory, with no archives behind them.
static StreamHandle OpenPlainFile(const char* path, int, int, int)
{
  FILE* file = fopen(path, "rb");
  // The FILE pointer itself is the handle, so a failed open yields 0, which ClosePlainFile answers
  // with -1.
  return (StreamHandle)file;
}
static int ClosePlainFile(StreamHandle stream) { return stream && fclose((FILE*)stream) == 0 ? 0 : -1; }
static int32_t TellPlainFile(StreamHandle stream) { return (int32_t)ftell((FILE*)stream); }
static int SeekPlainFile(StreamHandle stream, int32_t offset, int origin) { return fseek((FILE*)stream, offset, origin) == 0 ? 0 : -1; }
static size_t ReadPlainFile(void* buffer, size_t size, size_t count, StreamHandle stream) { return fread(buffer, size, count, (FILE*)stream); }
// feof turns true only after a read has tried to pass the end, not when the last byte has just
// been read.
static int IsPlainFileAtEnd(StreamHandle stream) { return feof((FILE*)stream); }
// fread returns with its work finished, so no read is ever pending.
static int IsPlainFileIdle(StreamHandle) { return 1; }
static intptr_t FindNothing(const char*, FoundFileInfo*) { return -1; }
static int FindNoMore(intptr_t, FoundFileInfo*) { return -1; }
static int CloseNoFind(intptr_t) { return 0; }

static const StreamFunctionTable s_plainFiles = {
    OpenPlainFile, ClosePlainFile, TellPlainFile, SeekPlainFile, ReadPlainFile, IsPlainFileAtEnd,
    IsPlainFileIdle, SetFileCurrentDir, GetFileCurrentDir, FindNothing, FindNoMore, CloseNoFind,
};
// The entries go by position: close comes last here but second in the function table.
static const StreamOps s_fileOps = {TellPlainFile, SeekPlainFile, ReadPlainFile, IsPlainFileAtEnd, IsPlainFileIdle, ClosePlainFile};

const StreamFunctionTable* GetStreamFunctions() { return &s_plainFiles; }
const StreamOps* GetFileStreamOps() { return &s_fileOps; }
