// Engine core services that every other module and the game may call: the lifecycle and
// the waits, the log, the guarded allocator, clocks, the system libraries bound at
// start-up, text and number routines, handles, asynchronous loading, the main window's
// settings and queries, and the streams through which all file data is read. What the spine
// runs of the core is in core/lifecycle.h; what only the core itself uses is in
// core/core_local.h and core/files_local.h.
#pragma once
#include <windows.h>
#include <imm.h>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Engine lifecycle and waits -----------------------------------------------------
int PumpMessages();                          // -1 once the quit flag is set, else 0
int PumpMessagesUnlocked();                  // the same without the engine lock, for engine waits
int ClearEndRequest();                       // 0; the present and the batch flush draw again
int IsEndRequested();                        // 1 once the end has been requested
int IsEngineRunning();                       // 1 from a successful start-up until shutdown ends
int IsEngineStarting();                      // 1 while StartEngine runs
[[noreturn]] void FatalExit(const char* text);            // log, shut down, exit code -1
[[noreturn]] void FatalExitFormat(const char* format, ...);  // the same with a text of up to 1023 bytes
void WaitWhileInactive();                    // pumps while the application is inactive
int WaitMilliseconds(int32_t milliseconds);  // pumps messages, ends by polling the clock

// ---- System facts gathered at start-up -----------------------------------------------
enum OsKind {
  kOsKindOther = 0,
  kOsKind2000 = 0x106,
  kOsKindXp = 0x107,
  kOsKindVista = 0x108,
  kOsKind7 = 0x109,
};
int32_t GetOsKind();                         // an OsKind; kOsKindOther before start-up
int32_t GetProcessorCount();                 // logical processors; 0 before start-up
int IsMmxUsable();                           // 1 when the system report found MMX
int IsSse2Usable();                          // 1 when the processor runs SSE2; known before start-up

// ---- Log ----------------------------------------------------------------------------
int WriteLog(const char* text);              // append to Log.txt; always -1
int WriteLogPiece(const char* text);         // the same, for pieces that do not end a line
int WriteLogLine(const char* format, ...);   // printf-style plus "\n"; always -1
int IndentLog();                             // indent level + 1
int OutdentLog();                            // indent level - 1, not below 0
// The log's latest whole lines for the on-screen log, age 0 the newest; -1 past the oldest kept.
int ReadRecentLogLine(int32_t age, char* out, int32_t size);

// ---- Guarded allocator --------------------------------------------------------------
void* MemAlloc(int32_t size, const char* name, int32_t line);        // NULL on failure
void* MemAllocZeroed(int32_t size, const char* name, int32_t line);  // caller bytes zeroed
void* MemRealloc(void* block, int32_t size, const char* name, int32_t line);  // NULL keeps the block
void MemFree(void* block);                                           // NULL does nothing
// A computed size in the allocator's size type, or -1 (which it refuses) for one that type
// cannot hold: a cut size would hand out a block smaller than the caller fills.
template <typename Size>
int32_t MemRequestSize(Size size)
{
  if constexpr (std::is_enum<Size>::value) {
    return MemRequestSize((std::underlying_type_t<Size>)size);
  }
  static_assert(std::is_integral<Size>::value || std::is_enum<Size>::value, "sizes are whole numbers");
  if constexpr (std::is_signed<Size>::value) {
    if (size < 0) return -1;
  }
  return (uint64_t)size > (uint64_t)INT32_MAX ? -1 : (int32_t)size;
}
#define MEM_ALLOC(size) MemAlloc(MemRequestSize(size), __FILE__, __LINE__)
#define MEM_ALLOC_ZEROED(size) MemAllocZeroed(MemRequestSize(size), __FILE__, __LINE__)

// ---- Clocks -------------------------------------------------------------------------
int32_t GetTickMs();                         // 31-bit millisecond clock; -1 before start-up
uint64_t GetTickUs(int32_t unused = 0);      // microseconds; all bits set before start-up
void SleepMs(int32_t milliseconds);          // gives up the processor for that long

struct DateTimeRecord {
  int32_t year, month, day, hour, minute, second;  // local time
};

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
extern SystemApiTable g_systemApis;           // a table that tests may swap
HMODULE LoadFromSystemDirectory(const char* dllName);  // by full path; NULL when missing

// ---- Character sets, strings, bytes -------------------------------------------------
int32_t GetCharSet();                        // 0 until set
int32_t GetCodePage();                       // 0 for the system's own
int IsLeadByte(uint8_t byte, int32_t set);   // 1 when the byte begins a double-byte character
int MultiByteToWide(int32_t codePage, const char* text, wchar_t* buffer, int32_t length);  // characters written

int FormatTextV(char* buffer, size_t size, const char* format, va_list args);  // bounded
int FormatText(char* buffer, size_t size, const char* format, ...);           // bounded

int32_t FillBytes(void* dst, int32_t byte, size_t n);    // the byte value
int32_t FillInts(void* dst, int32_t value, size_t n);    // n 32-bit words; the value
size_t CopyBytes(void* dst, const void* src, size_t n);  // overlapping ranges are safe
int BytesDiffer(const void* a, const void* b, size_t n); // 0 equal, else 1

// ---- Numbers ------------------------------------------------------------------------
void SinCosF(float angle, float* sine, float* cosine);   // angle in radians
int32_t TruncFloat(float f);                 // toward zero whatever the rounding mode
int32_t TruncDouble(double d);               // toward zero whatever the rounding mode

// ---- Speakers -----------------------------------------------------------------------
uint32_t UsualSoundSpeakers(uint32_t channels);  // a channel mask of 1 to 8 (7.1) channels; 0 past it

// ---- Random numbers -----------------------------------------------------------------
int SeedRandom(uint32_t seed);               // 0; the game seeds with 0
int32_t RandomUpTo(int32_t n);               // 0..n

// ---- Vectors, matrices, rectangles --------------------------------------------------
struct Vec3 { float x, y, z; };
struct Mat4 { float m[4][4]; };  // row-major, row vectors, translation in row 3

Vec3 TransformPoint(Vec3 v, const Mat4& m);  // with the translation
Vec3 TransformDirection(Vec3 v, const Mat4& m);  // without the translation
int MulVector4Matrix(Vec3* outXyz, float* outW, const Vec3* v, float w, const Mat4* m);  // 0
int NormalizeVector(Vec3* out, const Vec3* v);  // 0
Vec3 MakeUnitVector(float x, float y, float z);  // (x, y, z) normalised
int SubtractVector(Vec3* out, const Vec3* a, const Vec3* b);  // 0; a - b
int CrossVector(Vec3* out, const Vec3* a, const Vec3* b);     // 0; a x b
int MakeIdentityMatrix(Mat4* out);           // 0
int MultiplyMatrix(Mat4* out, const Mat4* a, const Mat4* b);  // out may be a or b
int TransposeMatrix(Mat4* out, const Mat4* m);                // 0
int InvertMatrix(Mat4* out, const Mat4* m);                   // -1 for a near-singular matrix
int MakeViewportMatrix(Mat4* out, float centreX, float centreY, float width, float height);  // 0
int MakePerspectiveMatrix(Mat4* out, float fov, float nearZ, float farZ, float aspect);  // 0
int MakeLookAtMatrix(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up);  // 0
void SetProjectionScreenSize(int32_t width, int32_t height);  // the size the projections assume
int ClipRect(RECT* rect, const RECT* clip);  // 0; clips in place, right and bottom exclusive

// ---- Main window: queries and settings ----------------------------------------------
HWND GetMainWindow();                        // NULL before start-up
HWND GetPaintTargetWindow();                 // the window drawing goes to
int SetWindowCaption(const char* text);      // also names the window class
int SetWindowIconResource(int32_t iconId);   // 0 = the standard application icon
int ChangeWindowMode(int32_t windowed);      // 1 windowed, 0 full screen
int IsWindowedMode();                        // 1 windowed
int ApplyWindowStyle();                      // the window or full-screen style for the current mode
int RequestWindowClose();                    // posts WM_CLOSE once; the closing flag says it is under way
int IsAppActive();                           // 1 while the main window is active
int IsWindowMinimised();                     // 1 while the main window is minimised
int IsWindowClosing();                       // 1 once closing has begun
double GetWindowScale(double* x, double* y); // windowed client size factors; 1 in full screen
int ReadMousePosition(int32_t* x, int32_t* y);  // 0; in client pixels while windowed
int GetClientScreenRect(RECT* rect);         // 0; the client area in screen coordinates
int ShowMouseCursor(int32_t setting);        // 1 show, 0 hide, -1 re-apply
int SetDesktopComposition(int32_t on);       // 0; full screen switches it off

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
const StreamOps* GetMemoryStreamOps();                            // the memory streams' operations

// ---- Stream function table and file streams -----------------------------------------
// What every set's find first and find next fill.
struct FoundFileInfo {
  char name[260];
  int32_t directory;
  uint32_t sizeLow;
  uint32_t sizeHigh;
  DateTimeRecord creationTime;
  DateTimeRecord lastWriteTime;
};

// The twelve file operations every engine file access goes through, in this order.
struct StreamFunctionTable {
  StreamHandle (*open)(const char* path, int useCache, int blockRead, int async);
  int (*close)(StreamHandle stream);
  int32_t (*tell)(StreamHandle stream);
  int (*seek)(StreamHandle stream, int32_t offset, int origin);
  size_t (*read)(void* buffer, size_t size, size_t count, StreamHandle stream);
  int (*atEnd)(StreamHandle stream);
  int (*idle)(StreamHandle stream);
  int (*setCurrentDir)(const char* path);
  int (*getCurrentDir)(char* buffer);
  intptr_t (*findFirst)(const char* pattern, FoundFileInfo* info);
  int (*findNext)(intptr_t find, FoundFileInfo* info);
  int (*findClose)(intptr_t find);
};

// Archive images the program carries in memory (the built-in shader blocks): opened in place
// with the default key; a found file's bytes lie inside the image. Block decoding is bounded
// by both sizes; -1 for a bad block.
struct ArchiveContext;
ArchiveContext* OpenMemoryArchive(void* image, int32_t size);  // NULL for a damaged image
int FindMemoryArchiveFile(ArchiveContext* archive, const char* path, const uint8_t** data, int32_t* size);  // 0 or -1
void CloseMemoryArchive(ArchiveContext* archive);             // NULL does nothing
int32_t DecodeLzBlockBounded(const void* block, size_t blockBytes, void* output, size_t outputBytes);

int InstallStreamFunctions(const StreamFunctionTable* table);  // NULL installs the archive-aware set
const StreamFunctionTable* GetStreamFunctions();               // the table in use
StreamHandle OpenFileStream(const char* path, int useCache, int blockRead, int async);  // 0 on failure
int CloseFileStream(StreamHandle stream);                      // 0
int32_t TellFileStream(StreamHandle stream);                   // the position
int SeekFileStream(StreamHandle stream, int32_t offset, int origin);  // 0 or -1
size_t ReadFileStream(void* buffer, size_t size, size_t count, StreamHandle stream);  // whole elements read
int GetFileCurrentDir(char* buffer);                           // buffer of MAX_PATH bytes
int SetFileCurrentDir(const char* path);                       // 0 or -1
const StreamOps* GetFileStreamOps();                           // the file streams' operations
int IsFileStreamOnDisk(StreamHandle stream);                  // 1: the disk file its path names, not an archive's
int MakeFullPath(const char* path, char* output, const char* base);  // base NULL: current dir
HANDLE CreateTempFile(char* pathOut);        // NULL on failure; the caller deletes the file

// ---- Handle manager -----------------------------------------------------------------
typedef int32_t HandleId;  // type << 26 | check << 16 | slot; -1 is no handle

// Every handle type's number, the one list of them; 0 and 18-31 are never registered.
enum HandleType {
  kHandleTypeGraphic = 1,
  kHandleTypeSoftImage = 2,
  kHandleTypeSound = 3,
  kHandleTypeSoftSound = 4,
  kHandleTypeMusic = 5,
  kHandleTypeMovie = 6,
  kHandleTypeMask = 7,
  kHandleTypeFont = 8,
  kHandleTypeTextEntry = 9,    // a table of its own in input, with the same bit layout
  kHandleTypeNetwork = 10,     // never registered
  kHandleTypeLight = 11,       // a table of its own in graphics, with the same bit layout
  kHandleTypeShader = 12,
  kHandleTypeModelBase = 13,
  kHandleTypeModelInstance = 14,
  kHandleTypeVertexBuffer = 15,
  kHandleTypeIndexBuffer = 16,
  kHandleTypeFile = 17,
};

enum {
  kHandleTypeCount = 32,
  kHandleTypeBits = 0x7C000000,
  kHandleCheckBits = 0x03FF0000,
  kHandleSlotBits = 0x0000FFFF,
};

struct HandleListNode {
  HandleId handle;
  void* record;
  HandleListNode* previous;
  HandleListNode* next;
};

// The first fields of every handle record.
struct HandleHeader {
  int32_t checkNumber;
  HandleId handle;
  int32_t recordSize;
  int32_t* deletedFlag;   // the owner's variable, set to -1 on deletion
  std::atomic<int32_t> asyncLoadCount;  // a loader thread lowers it while the main thread reads it
  int32_t reserved;
  int32_t jobSlot;
  HandleListNode node;
};

typedef int (*HandleCreateCallback)(void* record);    // result ignored
typedef int (*HandleDeleteCallback)(void* record);  // 1 keeps the record alive
typedef int (*HandleKeepFilter)(void* record);      // non-zero leaves the record alone
typedef int (*HandleVisitor)(void* record, void* context);  // non-zero ends the walk

int RegisterHandleType(int type, int32_t recordSize, int32_t maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, const char* typeName);  // -1 when registered
int UnregisterHandleType(int type);                          // deletes every remaining handle
HandleId CreateHandle(int type, HandleId wanted);            // -1 on failure
int DeleteHandle(HandleId handle);                           // 0, -1 when not valid
int DeleteHandlesOfType(int type, HandleKeepFilter keep);    // -1 when not registered
void* GetTypedHandleRecord(HandleId handle, int type);       // NULL when not valid or of another type
int IsHandleTypeRegistered(int type);                        // 1 registered, else 0
int LockHandleType(int type);                                // the type's lock, re-entrant; -1 unregistered
int UnlockHandleType(int type);                              // -1 unregistered
// Visits every live handle of a type, newest first, under the type's lock; the visitor may
// delete the record it is given. -1 unregistered, 1 when a visit ended the walk, else 0.
int ForEachHandle(int type, HandleVisitor visit, void* context);
int IsHandleLoading(HandleId handle);                        // 1 loading, 0 not, -1 not valid
int BeginHandleAsyncLoad(HandleId handle, int32_t jobSlot);  // a load job will fill the record
int EndHandleAsyncLoad(HandleId handle);                     // that job is done with it
int AttachHandleDeletedFlag(HandleId handle, int32_t* variable);  // -1 is written there on deletion
int ResizeHandleRecord(HandleId handle, int32_t newSize);    // contents kept; -1 on failure
int ResetHandleList(HandleListNode* head, HandleListNode* tail);  // an empty list of two sentinels
int LinkHandleListNode(HandleListNode* after, HandleListNode* node, HandleId handle, void* record);  // after "after"
int UnlinkHandleListNode(HandleListNode* node);              // joins the node's neighbours
template <typename Record>
Record* LookupHandle(HandleId handle, int type)              // the typed record, NULL as above
{
  return static_cast<Record*>(GetTypedHandleRecord(handle, type));
}

// ---- Asynchronous loading -----------------------------------------------------------
struct AsyncJob;
typedef void (*AsyncJobFunction)(AsyncJob* job);  // runs on a loader thread
struct AsyncJob {
  int32_t slot;
  int32_t taken;
  int32_t timeQueued;
  AsyncJobFunction function;
  uint8_t params[1];  // the packed JobParamBlock
};

struct MainThreadRequest;
typedef int (*MainThreadFunction)(MainThreadRequest* request);  // runs on the main thread
struct MainThreadRequest {
  MainThreadFunction function;
  int32_t workerIndex;
  int32_t result;
  intptr_t arguments[8];
};

int SetAsyncLoadEnabled(int flag);           // 0; loads run at once while it is 0
int IsAsyncLoadEnabled();                    // the switch
AsyncJob* AllocAsyncJob(int32_t paramSize);  // NULL when out of memory
void WriteJobParamStruct(uint8_t* block, int32_t* offset, const void* data, int32_t size);  // measures with a NULL block
void WriteJobParamInt(uint8_t* block, int32_t* offset, int32_t value);      // the same for a word
void WriteJobParamString(uint8_t* block, int32_t* offset, const char* text);  // the same for a text
const void* ReadJobParamStruct(const uint8_t* block, int32_t* offset);      // read back in the same order
int32_t ReadJobParamInt(const uint8_t* block, int32_t* offset);        // the same for a word
const char* ReadJobParamString(const uint8_t* block, int32_t* offset);  // the same for a text
int QueueAsyncJob(AsyncJob* job);                      // 0 or more queued, negative not
int QueueHandleLoadJob(AsyncJob* job, HandleId handle);  // queued and the handle loading: 0; else -1, job freed
int CountQueuedAsyncJobs();                            // jobs not finished yet
int CallOnMainThread(MainThreadRequest* request);      // from a worker only; the request's result
int RunMainThreadRequests();                           // main thread only
