// Engine core services that every other module may call: the log, the guarded allocator,
// locks and clocks, and the stream records through which all file data is read.
#pragma once
#include <windows.h>
#include <imm.h>
#include <cstddef>
#include <cstdint>

// ---- Log ----------------------------------------------------------------------------
int WriteLog(const char* text);                    // append to Log.txt; always -1
int WriteLogPiece(const char* text);               // the same, for pieces that do not end a line
int WriteLogLine(const char* format, ...);         // printf-style plus "\n"; always -1
int IndentLog();                                   // indent level + 1
int OutdentLog();                                  // indent level - 1, not below 0

// ---- Guarded allocator --------------------------------------------------------------
void* MemAlloc(int32_t size, const char* name, int32_t line);        // NULL on failure
void* MemAllocZeroed(int32_t size, const char* name, int32_t line);  // caller bytes zeroed
void* MemRealloc(void* block, int32_t size, const char* name, int32_t line);
void MemFree(void* block);                                           // NULL does nothing
#define MEM_ALLOC(size) MemAlloc((int32_t)(size), __FILE__, __LINE__)
#define MEM_ALLOC_ZEROED(size) MemAllocZeroed((int32_t)(size), __FILE__, __LINE__)

// ---- Locks, clocks, threads ---------------------------------------------------------
typedef CRITICAL_SECTION Lock;
int InitLock(Lock* lock);
int DeleteLock(Lock* lock);
int EnterLock(Lock* lock);
int LeaveLock(Lock* lock);
int32_t GetTickMs();                               // 31-bit millisecond clock; -1 before start-up
uint64_t GetTickUs(int32_t unused = 0);            // microseconds; all bits set before start-up
void SleepMs(int32_t milliseconds);

// ---- System libraries bound at start-up ----------------------------------------------
struct WinmmApis {
  HMODULE module;
  MMRESULT(WINAPI* timeSetEvent)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);
  MMRESULT(WINAPI* timeKillEvent)(UINT);
  MMRESULT(WINAPI* timeBeginPeriod)(UINT);
  MMRESULT(WINAPI* timeEndPeriod)(UINT);
  DWORD(WINAPI* timeGetTime)();
  MMRESULT(WINAPI* timeGetDevCaps)(LPTIMECAPS, UINT);
  MMRESULT(WINAPI* joyGetPosEx)(UINT, LPJOYINFOEX);
  MMRESULT(WINAPI* joyGetDevCapsA)(UINT_PTR, LPJOYCAPSA, UINT);
  MCIERROR(WINAPI* mciSendCommandA)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR);
};
struct Imm32Apis {
  HMODULE module;
  HIMC(WINAPI* ImmGetContext)(HWND);
  BOOL(WINAPI* ImmReleaseContext)(HWND, HIMC);
  BOOL(WINAPI* ImmGetOpenStatus)(HIMC);
  BOOL(WINAPI* ImmGetConversionStatus)(HIMC, LPDWORD, LPDWORD);
  BOOL(WINAPI* ImmNotifyIME)(HIMC, DWORD, DWORD, DWORD);
  BOOL(WINAPI* ImmSetOpenStatus)(HIMC, BOOL);
  DWORD(WINAPI* ImmGetCandidateListA)(HIMC, DWORD, LPCANDIDATELIST, DWORD);
  LONG(WINAPI* ImmGetCompositionStringA)(HIMC, DWORD, LPVOID, DWORD);
  BOOL(WINAPI* ImmSetCompositionStringA)(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD);
};
struct Ole32Apis {
  HMODULE module;
  HRESULT(WINAPI* CoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  LPVOID(WINAPI* CoTaskMemAlloc)(SIZE_T);
  void(WINAPI* CoTaskMemFree)(LPVOID);
  HRESULT(WINAPI* CoInitializeEx)(LPVOID, DWORD);
  void(WINAPI* CoFreeUnusedLibraries)();
  void(WINAPI* CoUninitialize)();
};
enum { kWs2ApiCount = 22 };  // in the table's order, from WSAGetLastError to recv
struct Ws2Apis {
  HMODULE module;
  FARPROC entries[kWs2ApiCount];  // never called: the network layer is never started
};
struct SystemApiTable {
  Ws2Apis ws2;
  Imm32Apis imm;
  WinmmApis winmm;
  Ole32Apis ole;
  struct { HMODULE module; void(WINAPI* InitCommonControls)(); } comctl;
  struct { HMODULE module; HRESULT(WINAPI* DwmEnableComposition)(UINT); } dwm;
  struct { HMODULE module; BOOL(WINAPI* WINNLSEnableIME)(HWND, BOOL); } user;
};
extern SystemApiTable g_systemApis;

// ---- Character sets -----------------------------------------------------------------
int32_t GetCharSet();
int IsLeadByte(uint8_t byte, int32_t set);

// ---- Main window: queries and settings ----------------------------------------------
HWND GetMainWindow();
int IsAppActive();
int IsWindowClosing();
int ReadMousePosition(int32_t* x, int32_t* y);
int GetClientScreenRect(RECT* rect);

// ---- Streams ------------------------------------------------------------------------
typedef intptr_t StreamHandle;                     // opaque; 0 is "no stream"

// Six stream operations, in this order; one record serves files, one memory blocks.
struct StreamOps {
  int32_t (*tell)(StreamHandle stream);
  int (*seek)(StreamHandle stream, int32_t offset, int origin);
  size_t (*read)(void* buffer, size_t size, size_t count, StreamHandle stream);
  int (*atEnd)(StreamHandle stream);
  int (*idle)(StreamHandle stream);
  int (*close)(StreamHandle stream);
};

// What loaders and decoders read through: the operations and the stream they apply to.
struct StreamSource {
  StreamOps ops;
  StreamHandle stream;
};

// A read-only stream over a memory block the caller keeps alive.
struct MemoryStream {
  const uint8_t* data;
  int32_t size;
  int32_t position;
  int32_t atEnd;
};

MemoryStream* OpenMemoryStream(const void* data, int32_t size);  // NULL when out of memory
int CloseMemoryStream(StreamHandle stream);                       // frees the record only
int32_t TellMemoryStream(StreamHandle stream);
int SeekMemoryStream(StreamHandle stream, int32_t offset, int origin);
size_t ReadMemoryStream(void* buffer, size_t size, size_t count, StreamHandle stream);
int IsMemoryStreamAtEnd(StreamHandle stream);
const StreamOps* GetMemoryStreamOps();

// The table of twelve file operations every engine file access goes through.
struct StreamFunctionTable;
int InstallStreamFunctions(const StreamFunctionTable* table);  // NULL installs the archive-aware set
int GetFileCurrentDir(char* buffer);                           // buffer of MAX_PATH bytes
int SetFileCurrentDir(const char* path);
