// Engine core services that every other module may call: the log, the guarded allocator,
// locks and clocks, and the stream records through which all file data is read.
#pragma once
#include <windows.h>
#include <imm.h>
#include <atomic>
#include <cstdarg>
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

// ---- Engine lifecycle and waits -----------------------------------------------------
int StartEngine();                           // 0 on success or when already running, -1 on failure
int ShutdownEngine();                        // 0; nothing to do when not running
int PumpMessages();                          // -1 once the quit flag is set, else 0
int PumpMessagesUnlocked();                  // the same without the engine lock, for engine waits
int ClearEndRequest();
int SetEndRequest();
int IsEndRequested();
[[noreturn]] void FatalExit(const char* text);            // log, shut down, exit code -1
[[noreturn]] void FatalExitFormat(const char* format, ...);
int MustWaitWhileInactive();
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

// ---- Main window: queries and settings ----------------------------------------------
HWND GetMainWindow();
int SetWindowCaption(const char* text);      // also names the window class
int SetWindowIconResource(int32_t iconId);
int ChangeWindowMode(int32_t windowed);      // 1 windowed, 0 full screen
int IsWindowedMode();
int RequestWindowClose();                    // posts WM_CLOSE once; the closing flag says it is under way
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


// ---- Stream function table and file handles -----------------------------------------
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

int InstallStreamFunctions(const StreamFunctionTable* table);  // NULL installs the archive-aware set
const StreamFunctionTable* GetStreamFunctions();
StreamHandle OpenFileStream(const char* path, int useCache, int blockRead, int async);  // 0 on failure
int CloseFileStream(StreamHandle stream);
int32_t TellFileStream(StreamHandle stream);
int SeekFileStream(StreamHandle stream, int32_t offset, int origin);
size_t ReadFileStream(void* buffer, size_t size, size_t count, StreamHandle stream);
int IsFileStreamAtEnd(StreamHandle stream);
int IsFileStreamIdle(StreamHandle stream);
int GetFileCurrentDir(char* buffer);                           // buffer of MAX_PATH bytes
int SetFileCurrentDir(const char* path);
const StreamOps* GetFileStreamOps();
int InitFileHandleType();                                      // run at window creation
int TermFileHandleType();                                      // run at window destruction
int MakeFullPath(const char* path, char* output, const char* base);  // base NULL: current dir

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

typedef int (*HandleCreateCallback)(void* record);
typedef int (*HandleDeleteCallback)(void* record);  // 1 keeps the record alive
typedef int (*HandleKeepFilter)(void* record);      // non-zero leaves the record alone
typedef int (*HandleVisitor)(void* record, void* context);  // non-zero ends the walk

int RegisterHandleType(int type, int32_t recordSize, int32_t maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, const char* typeName);
int UnregisterHandleType(int type);                  // deletes every remaining handle
HandleId CreateHandle(int type, HandleId wanted);        // -1 on failure
int DeleteHandle(HandleId handle);
int DeleteHandlesOfType(int type, HandleKeepFilter keep);
HandleHeader* GetHandleRecord(HandleId handle);              // NULL when not valid; no lock
void* GetTypedHandleRecord(HandleId handle, int type);       // NULL when not valid or of another type
int IsHandleTypeRegistered(int type);                        // 1 registered, else 0
int LockHandleType(int type);                                // the type's lock, re-entrant; -1 unregistered
int UnlockHandleType(int type);
// Visits every live handle of a type, newest first, under the type's lock; the visitor may
// delete the record it is given. -1 unregistered, 1 when a visit ended the walk, else 0.
int ForEachHandle(int type, HandleVisitor visit, void* context);
int IsHandleLoading(HandleId handle);
int BeginHandleAsyncLoad(HandleId handle, int32_t jobSlot);
int EndHandleAsyncLoad(HandleId handle);
int AttachHandleDeletedFlag(HandleId handle, int32_t* variable);
int ResizeHandleRecord(HandleId handle, int32_t newSize);
int ResetHandleList(HandleListNode* head, HandleListNode* tail);
int LinkHandleListNode(HandleListNode* after, HandleListNode* node, HandleId handle, void* record);
int UnlinkHandleListNode(HandleListNode* node);
template <typename Record>
Record* LookupHandle(HandleId handle, int type)              // the typed record, NULL as above
{
  return static_cast<Record*>(GetTypedHandleRecord(handle, type));
}

// ---- Plain files --------------------------------------------------------------------
struct PlainFile;
PlainFile* PlainFileOpen(const char* path, int useCache, int blockRead, int async);  // NULL on failure
int PlainFileClose(PlainFile* file);
int32_t PlainFileTell(PlainFile* file);
int PlainFileSeek(PlainFile* file, int32_t offset, int origin);
size_t PlainFileRead(void* buffer, size_t size, size_t count, PlainFile* file);
int PlainFileAtEnd(PlainFile* file);    // -1 at the end
int PlainFileIsIdle(PlainFile* file);
int32_t PlainFileSize(PlainFile* file);
int PlainSetCurrentDir(const char* path);
int PlainGetCurrentDir(char* buffer);
intptr_t PlainFindFirst(const char* pattern, FoundFileInfo* info);  // -1 when nothing matches
int PlainFindNext(intptr_t find, FoundFileInfo* info);
int PlainFindClose(intptr_t find);
HANDLE CreateTempFile(char* pathOut);  // NULL on failure; the caller deletes the file

// ---- QVA archives -------------------------------------------------------------------
struct ArchiveHeaderCopy {
  uint8_t magic[2];
  uint16_t version;
  uint32_t tableSize;
  uint32_t dataStart;
  uint32_t tableStart;
  uint32_t fileTableOffset;
  uint32_t dirTableOffset;
  uint32_t codePage;  // 0 before version 4
};

// One open archive: from a caller's image, a whole file in memory, or streamed from the file.
struct ArchiveContext {
  ArchiveHeaderCopy header;
  int32_t charSet;
  PlainFile* file;          // streamed mode
  uint8_t* image;           // memory modes
  uint8_t* table;
  uint8_t* fileTable;
  uint8_t* dirTable;
  uint8_t* nameTable;
  const uint8_t* currentDir;
  char path[MAX_PATH];
  uint8_t key[12];
  int32_t inMemory;
  int32_t callerImage;
  int32_t imageSize;
  int32_t loadPending;
  PlainFile* pendingFile;
  int32_t archiveSize;      // bytes of the whole archive, the bound of every data offset
  int32_t isOpen;
};

struct ArchiveFileEntry;  // a file-table entry inside the table block

struct ArchiveFileStream {
  ArchiveContext* archive;
  const ArchiveFileEntry* entry;
  uint8_t* decoded;         // the whole file, for compressed entries
  uint8_t* readBuffer;
  PlainFile* file;
  int32_t atEnd;
  int32_t position;
  int32_t async;
  int32_t pending;
  int32_t fileOffset;       // where the stored bytes start in the archive
  uint8_t* destination;
  int32_t length;
  int32_t size;             // the entry's size
  uint32_t pendingKey;      // key position of the pending read's first byte
};

struct ArchiveFindState {
  ArchiveContext* archive;
  char pattern[MAX_PATH];
  const uint8_t* dir;
  int32_t next;
};

int ClearArchiveContext(ArchiveContext* context);
int OpenArchiveImage(ArchiveContext* context, void* image, int32_t size, const char* keyString);
int LoadArchiveToMemory(ArchiveContext* context, const char* path, const char* keyString, int noWait);
int OpenArchiveStreaming(ArchiveContext* context, const char* path, const char* keyString);
int CompleteArchiveLoad(ArchiveContext* context);
int DisposeArchive(ArchiveContext* context);
int DisposeAndClearArchive(ArchiveContext* context);
void* GetArchiveImage(ArchiveContext* context);
int EnterArchivePath(ArchiveContext* context, const char* path, int restoreOnFailure, void* nameKeyOut);
int EnterArchiveSubdirectory(ArchiveContext* context, const void* nameKey);
const ArchiveFileEntry* FindArchiveFileEntry(const char* path, ArchiveContext* context);
int LocateArchiveFile(ArchiveContext* context, const char* path, int32_t* dataPosition, int32_t* size);
ArchiveFindState* FirstArchiveFindEntry(ArchiveContext* context, const char* pattern, FoundFileInfo* info);
int NextArchiveFindEntry(ArchiveFindState* state, FoundFileInfo* info);
int MatchWildcard(const char* name, const char* pattern, const ArchiveContext* context);  // 0 match
int SplitArchivePath(const char* path, const ArchiveContext* context, char* name, char* folder);
int OpenArchiveFile(ArchiveFileStream* stream, ArchiveContext* context, const char* path, int async);
int32_t ReadArchiveFile(ArchiveFileStream* stream, void* buffer, int32_t count);
int SeekArchiveFile(ArchiveFileStream* stream, int32_t offset, int origin);
int32_t TellArchiveFile(ArchiveFileStream* stream);
int IsArchiveFileAtEnd(ArchiveFileStream* stream);
int PollArchiveFile(ArchiveFileStream* stream);
int CloseArchiveFile(ArchiveFileStream* stream);
uint32_t ApplyArchiveKey(size_t count, uint8_t* buffer, uint32_t keyPosition, const uint8_t* key);  // next position
int DeriveArchiveKey(const char* keyString, uint8_t* key);  // NULL: the format's filler
int MakeArchiveNameKey(const char* component, void* keyOut, const ArchiveContext* context, int32_t* lengthOut);
int32_t DecodeLzBlock(const void* block, void* output);  // decoded size, -1 for a bad block
int32_t DecodeLzBlockBounded(const void* block, size_t blockBytes, void* output, size_t outputBytes);

// ---- Archive-aware file access ------------------------------------------------------
int ReleaseUnusedArchives();

// ---- Asynchronous loading -----------------------------------------------------------
struct AsyncJob;
typedef void (*AsyncJobFunction)(AsyncJob* job);
struct AsyncJob {
  int32_t slot;
  int32_t taken;
  int32_t timeQueued;
  AsyncJobFunction function;
  uint8_t params[1];  // the packed JobParamBlock
};

struct MainThreadRequest;
typedef int (*MainThreadFunction)(MainThreadRequest* request);
struct MainThreadRequest {
  MainThreadFunction function;
  int32_t workerIndex;
  int32_t result;
  intptr_t arguments[8];
};

int SetAsyncLoadEnabled(int flag);
int IsAsyncLoadEnabled();
int InitAsyncLoadSystem(DWORD mainThreadId);
int TermAsyncLoadSystem();
int StartAsyncLoadWorkers(int32_t processorCount);  // the main window starts them
int StopAsyncLoadWorkers();
AsyncJob* AllocAsyncJob(int32_t paramSize);
void WriteJobParamStruct(uint8_t* block, int32_t* offset, const void* data, int32_t size);
void WriteJobParamInt(uint8_t* block, int32_t* offset, int32_t value);
void WriteJobParamString(uint8_t* block, int32_t* offset, const char* text);
const void* ReadJobParamStruct(const uint8_t* block, int32_t* offset);
int32_t ReadJobParamInt(const uint8_t* block, int32_t* offset);
const char* ReadJobParamString(const uint8_t* block, int32_t* offset);
int QueueAsyncJob(AsyncJob* job);
int RemoveAsyncJob(int32_t slot, int onlyIfUntaken);  // 0 removed, -1 none, -2 taken
int CountQueuedAsyncJobs();
int CallOnMainThread(MainThreadRequest* request);      // from a worker only
int RunMainThreadRequests();                           // main thread only
