// Stands in for the file layer until it is built: plain current-directory calls, no
// archives, no loader threads.
#include "core/core_local.h"

int InitArchiveLayer() { return 0; }
int TermArchiveLayer() { return 0; }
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
