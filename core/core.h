// Engine core services that every other module may call: the log, the guarded allocator,
// locks and clocks, and the stream records through which all file data is read.
#pragma once
#include <windows.h>
#include <imm.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Log ----------------------------------------------------------------------------
int WriteLog(const char* text);                    // append to Log.txt; always -1
int WriteLogPiece(const char* text);               // the same, for pieces that do not end a line
int WriteLogLine(const char* format, ...);         // printf-style plus "\n"; always -1
int IndentLog();                                   // indent level + 1
int OutdentLog();                                  // indent level - 1, not below 0
int IsScreenLogShown();                            // 1 when the present draws the on-screen log
int EnsureScreenLogFont();                         // re-creates the on-screen log's font when lost

// ---- Guarded allocator --------------------------------------------------------------
void* MemAlloc(int32_t size, const char* name, int32_t line);        // NULL on failure
void* MemAllocZeroed(int32_t size, const char* name, int32_t line);  // caller bytes zeroed
void* MemRealloc(void* block, int32_t size, const char* name, int32_t line);
void MemFree(void* block);                                           // NULL does nothing
int DumpMemBlocks();                               // the leak report
int CheckAllMemBlocks();                           // ends the process on a damaged block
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

struct DateTimeRecord {
  int32_t year, month, day, hour, minute, second;  // local time
};
int FileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* out);

// A thread that parks itself before running its function until it is resumed.
struct ThreadObject;
typedef void (*ThreadFunction)(ThreadObject* thread, void* argument);
struct ThreadObject {
  ThreadFunction function;
  void* argument;
  intptr_t ownerWord;
  HANDLE handle;  // null when none
  DWORD id;
};
int CreateParkedThread(ThreadObject* thread, ThreadFunction function, void* argument);
int ResumeThreadObject(ThreadObject* thread);      // 1 suspended (or failed), 0 still running: retry
void SuspendCurrentThread();
void SetThreadPriorityLevel(ThreadObject* thread, int32_t level);  // 0 lowest .. 3 highest
DWORD GetThreadObjectId(const ThreadObject* thread);
int HasThreadHandle(const ThreadObject* thread);
void CloseThreadObject(ThreadObject* thread);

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
int IsMmxUsable();
HMODULE LoadFromSystemDirectory(const char* dllName);  // by full path; NULL when missing

// ---- Character sets, strings, numbers ----------------------------------------------
int SetCharSet(int32_t set);
int32_t GetCharSet();
int SetCodePage(int32_t page);
int32_t GetCodePage();
int IsLeadByte(uint8_t byte, int32_t set);
int ClassifyDoubleByte(const char* text, int32_t index, int32_t set);  // 0, 1 lead, 2 trail, -1
int MultiByteToWide(int32_t codePage, const char* text, wchar_t* buffer, int32_t length);
int WideToMultiByte(int32_t codePage, const wchar_t* text, char* buffer, int32_t length);

char* CopyStr(char* dst, const char* src);
char* CopyStrN(char* dst, const char* src, int32_t n);  // dst holds n + 1 bytes
char* AppendStr(char* dst, const char* src);
int StrLength(const char* text);
int StrDiffers(const char* a, const char* b);
int StrDiffersN(const char* a, const char* b, int32_t n);
const char* FindStr(const char* text, const char* pattern);
const char* FindChar(const char* text, int c);  // skips double-byte characters
char* UpperStr(char* text);                     // returns the terminator
int FormatTextV(char* buffer, size_t size, const char* format, va_list args);  // bounded
int FormatText(char* buffer, size_t size, const char* format, ...);
char* IntToText(int32_t value, char* buffer, int32_t radix);  // empty text for a radix outside 2-36

int32_t FillBytes(void* dst, int32_t byte, size_t n);
int32_t FillInts(void* dst, int32_t value, size_t n);
size_t CopyBytes(void* dst, const void* src, size_t n);  // overlapping ranges are safe
size_t MoveBytes(void* dst, const void* src, size_t n);
int BytesDiffer(const void* a, const void* b, size_t n);

void SinCosF(float angle, float* sine, float* cosine);
float PowF(float x, float y);
float Atan2F(float y, float x);
float ExpF(float x);
float SqrtF(float x);
float AbsF(float x);
double Log10D(double x);
int32_t AbsInt(int32_t v);
int32_t TruncFloat(float f);
int32_t TruncDouble(double d);
void TruncFloat4(const float in[4], int32_t out[4]);
void TruncDouble4(const double in[4], int32_t out[4]);
void Mul64To128(uint64_t a, uint64_t b, uint32_t product[4]);           // least significant first
void Div128By64(const uint32_t dividend[4], uint64_t divisor, uint64_t* quotient);  // 0 for 0

// ---- Random numbers -----------------------------------------------------------------
int SeedRandom(uint32_t seed);
void SeedRandomState(uint32_t seed);
uint32_t NextRandom32();
int32_t RandomUpTo(int32_t n);                     // 0..n
void RefillRandom();                               // the next block of 624 words
void RefillRandomMmx();                            // the same, two words per step

// ---- Vectors, matrices, rectangles --------------------------------------------------
struct Vec3 { float x, y, z; };
struct Mat4 { float m[4][4]; };  // row-major, row vectors, translation in row 3
struct Plane { float a, b, c, d; };

Vec3 TransformPoint(Vec3 v, const Mat4& m);
Vec3 TransformDirection(Vec3 v, const Mat4& m);
int MulVectorMatrix(Vec3* out, const Vec3* v, const Mat4* m);
int MulVector4Matrix(Vec3* outXyz, float* outW, const Vec3* v, float w, const Mat4* m);
int NormalizeVector(Vec3* out, const Vec3* v);
Vec3 MakeUnitVector(float x, float y, float z);
int SubtractVector(Vec3* out, const Vec3* a, const Vec3* b);
int CrossVector(Vec3* out, const Vec3* a, const Vec3* b);
float DotVector(const Vec3* a, const Vec3* b);
Plane* MakePlane(Plane* out, const Vec3* point, const Vec3* normal);
int MakeIdentityMatrix(Mat4* out);
int MultiplyMatrix(Mat4* out, const Mat4* a, const Mat4* b);  // out may be a or b
int TransposeMatrix(Mat4* out, const Mat4* m);
int InvertMatrix(Mat4* out, const Mat4* m);                   // -1 for a near-singular matrix
int MakeViewportMatrix(Mat4* out, float centreX, float centreY, float width, float height);
int MakePerspectiveMatrix(Mat4* out, float fov, float nearZ, float farZ, float aspect);
int MakeOrthoMatrix(Mat4* out, float size, float nearZ, float farZ, float aspect);
int MakeLookAtMatrix(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up);
void SetProjectionScreenSize(int32_t width, int32_t height);
int ClipRect(RECT* rect, const RECT* clip);

// ---- Ring buffer --------------------------------------------------------------------
struct RingBuffer {
  uint8_t* data;
  int32_t readPos;
  int32_t writePos;
  int32_t held;
  int32_t size;
};
int InitRingBuffer(RingBuffer* ring);
int FreeRingBuffer(RingBuffer* ring);
int ReadRingBuffer(RingBuffer* ring, void* destination, int32_t n, int32_t peek);
int ReserveRingBuffer(RingBuffer* ring, int32_t n);
RingBuffer* WrapRingPositions(RingBuffer* ring);

// ---- Network (never started) --------------------------------------------------------
int PumpNetMessages(int32_t dropClosed);
int EndNetwork();
int AcceptNetWork();
int RecvSocket(int32_t networkHandle);
int SendSocket(int32_t networkHandle);
int OnSocketMessage(HWND window, UINT message, WPARAM socket, LPARAM event);
int LogNetError(const char* format, ...);

// ---- Main window: queries and settings ----------------------------------------------
HWND GetMainWindow();
HWND GetPaintTargetWindow();
int IsAppActive();
int IsWindowClosing();
int GetRunInBackgroundFlag();
int QueryDesktopMode(int32_t* width, int32_t* height, int32_t* colorBits);
double GetWindowScale(double* x, double* y);
int ReadMousePosition(int32_t* x, int32_t* y);
int GetClientScreenRect(RECT* rect);
int ShowMouseCursor(int32_t setting);              // 1 show, 0 hide, -1 re-apply
int SetDesktopComposition(int32_t on);
int ReadClipboardText(char* buffer, int32_t bufferSize);  // size needed with a null buffer
int WriteClipboardText(const char* text);

// ---- Handle manager -----------------------------------------------------------------
typedef int32_t HandleId;                          // type << 26 | check << 16 | slot; -1 none

struct HandleListNode {
  HandleId handle;
  void* record;
  HandleListNode* previous;
  HandleListNode* next;
};

// The first fields of every handle record; the owning module's fields follow.
struct HandleHeader {
  int32_t checkNumber;
  HandleId handle;
  int32_t recordSize;
  int32_t* deletedFlag;
  int32_t asyncLoadCount;
  int32_t reserved;
  int32_t jobSlot;
  HandleListNode node;
};

typedef int (*HandleCreateCallback)(void* record);
typedef int (*HandleDeleteCallback)(void* record);   // 1 keeps the record alive
int RegisterHandleType(int type, int32_t recordSize, int32_t maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, const char* typeName);
int UnregisterHandleType(int type);                  // deletes every remaining handle
int DeleteHandlesOfType(int type, int (*keep)(void* record));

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
struct FoundFileInfo;
struct StreamFunctionTable {
  StreamHandle (*open)(const char* path, int useCache, int blockRead, int async);  // 0 on failure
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
const StreamFunctionTable* GetStreamFunctions();
const StreamOps* GetFileStreamOps();
int InstallStreamFunctions(const StreamFunctionTable* table);  // NULL installs the archive-aware set
int GetFileCurrentDir(char* buffer);                           // buffer of MAX_PATH bytes
int SetFileCurrentDir(const char* path);

// ---- Numbers, geometry, processor ---------------------------------------------------
