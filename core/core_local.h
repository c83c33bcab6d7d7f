// Declarations shared only inside the engine core: the steps of start-up, shutdown and the
// message pump that live in one core file and are called from another, and the hooks' table.
#pragma once
#include "core/lifecycle.h"

extern SpineHooks g_spineHooks;  // what the spine installed, else the do-nothing defaults

// Steps of start-up, shutdown and the pump that live elsewhere in the core.
int ContinueLog();                          // the log clock starts; the file keeps what it holds
int OnActivationChange(uint32_t wParam, int32_t fromActivateApp);
int SetWindowedFlag(int32_t windowed);
int FitWindowToScreen();
int OnWindowMoved(LPARAM lParam);
LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Keeps the client area's aspect while the user drags an edge or corner of the window.
struct SizingInput {
  RECT proposed;          // outer rectangle the user drags to
  int32_t edge;           // WMSZ_*
  int32_t frameWidth, frameHeight;
  int32_t screenWidth, screenHeight;
  int32_t desktopWidth, desktopHeight;
};
RECT ApplySizingRule(const SizingInput& in, double* scale);
int IsWinmmBound();
uint32_t ReadTimerMinPeriod();               // 0 without winmm

void LogMemBlock(void* header, int32_t withData);  // one line of the leak report
int LogMemTotals();
int CheckMemBlock(void* header);             // ends the process when the guards differ
constexpr const char* kEngineVersion = "1.00";  // the version text of the system report

// ---- Core-internal services: what only the core itself calls -------------------------
void SeedRandomState(uint32_t seed);         // window creation seeds from the clock
void RefillRandom();                         // the next block of 624 words
void RefillRandomMmx();                      // the same, two words per step
void Mul64To128(uint64_t a, uint64_t b, uint32_t product[4]);           // least significant first
void Div128By64(const uint32_t dividend[4], uint64_t divisor, uint64_t* quotient);  // 0 for 0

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
void CloseThreadObject(ThreadObject* thread);

// The network layer: never started, so its end and upkeep steps do nothing.
int AcceptNetWork();                         // an incoming connection
int RecvSocket(int32_t networkHandle);       // reads what a connection received
int SendSocket(int32_t networkHandle);       // sends what a connection holds
int OnSocketMessage(HWND window, UINT message, WPARAM socket, LPARAM event);  // the window's socket message
int LogNetError(const char* format, ...);    // -1

int InitFileHandleType();                    // run at window creation
int TermFileHandleType();                    // run at window destruction
int InitAsyncLoadSystem(DWORD mainThreadId); // run at window creation
int TermAsyncLoadSystem();                   // run at window destruction
int StartAsyncLoadWorkers(int32_t processorCount);  // the main window starts them
int StopAsyncLoadWorkers();                  // waits until every worker has ended
int RemoveAsyncJob(int32_t slot, int onlyIfUntaken);  // 0 removed, -1 none, -2 taken

// ---- Core services that no other module calls -----------------------------------------
// The rest of the engine reaches these through the calls in core/core.h (the stream
// operations through their tables) or does not need them.
int SetEndRequest();                         // 0; the present and the batch flush stop drawing
int MustWaitWhileInactive();                 // 1 when a drawing, loading or input call should wait
int CheckAllMemBlocks();                     // ends the process on a damaged block
int FileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* out);  // 0; as local time
int GetRunInBackgroundFlag();                // 0: the engine waits while inactive
int QueryDesktopMode(int32_t* width, int32_t* height, int32_t* colorBits);  // 0
int ReadClipboardText(char* buffer, int32_t bufferSize);  // size needed with a null buffer
int WriteClipboardText(const char* text);    // 0
HandleHeader* GetHandleRecord(HandleId handle);              // NULL when not valid; no lock

typedef CRITICAL_SECTION Lock;               // re-entrant for its holder
int InitLock(Lock* lock);                    // 0
int DeleteLock(Lock* lock);                  // 0
int EnterLock(Lock* lock);                   // 0 once held
int LeaveLock(Lock* lock);                   // 0

int SetCharSet(int32_t set);                 // 0; 1 Shift-JIS, 2 Hangul, 3 Big5, 4 GB2312
int SetCodePage(int32_t page);               // 0
int ClassifyDoubleByte(const char* text, int32_t index, int32_t set);  // 0, 1 lead, 2 trail, -1
int WideToMultiByte(int32_t codePage, const wchar_t* text, char* buffer, int32_t length);  // bytes written
char* CopyStr(char* dst, const char* src);   // dst
char* CopyStrN(char* dst, const char* src, int32_t n);  // dst holds n + 1 bytes
char* AppendStr(char* dst, const char* src); // dst
int StrLength(const char* text);             // bytes before the terminator
int StrDiffers(const char* a, const char* b);  // 0 equal, else 1
int StrDiffersN(const char* a, const char* b, int32_t n);  // StrDiffers over the first n bytes
const char* FindStr(const char* text, const char* pattern);  // NULL when absent
const char* FindChar(const char* text, int c);  // skips double-byte characters
char* UpperStr(char* text);                  // returns the terminator
char* IntToText(int32_t value, char* buffer, int32_t radix);  // empty text for a radix outside 2-36
size_t MoveBytes(void* dst, const void* src, size_t n);  // overlapping ranges are safe; n

float PowF(float x, float y);                // x to the power y
float Atan2F(float y, float x);              // radians
float ExpF(float x);                         // e to the power x
float SqrtF(float x);                        // square root
float AbsF(float x);                         // absolute value
double Log10D(double x);                     // decimal logarithm
int32_t AbsInt(int32_t v);                   // absolute value
void TruncFloat4(const float in[4], int32_t out[4]);    // four at once, toward zero
void TruncDouble4(const double in[4], int32_t out[4]);  // four at once, toward zero
uint32_t NextRandom32();                     // the next 32-bit word

struct Plane { float a, b, c, d; };
int MulVectorMatrix(Vec3* out, const Vec3* v, const Mat4* m);  // 0; w = 1
float DotVector(const Vec3* a, const Vec3* b);                // a . b
Plane* MakePlane(Plane* out, const Vec3* point, const Vec3* normal);  // out
int MakeOrthoMatrix(Mat4* out, float size, float nearZ, float farZ, float aspect);  // 0

int32_t TellMemoryStream(StreamHandle stream);                    // the position
int SeekMemoryStream(StreamHandle stream, int32_t offset, int origin);  // 0; clamped to the block
size_t ReadMemoryStream(void* buffer, size_t size, size_t count, StreamHandle stream);  // whole elements read
int IsMemoryStreamAtEnd(StreamHandle stream);                     // non-zero at the end
int IsFileStreamAtEnd(StreamHandle stream);                    // non-zero at the end
int IsFileStreamIdle(StreamHandle stream);                     // 1 when no threaded read is pending

// Ring buffer.
struct RingBuffer {
  uint8_t* data;
  int32_t readPos;
  int32_t writePos;
  int32_t held;
  int32_t size;
};
int InitRingBuffer(RingBuffer* ring);        // 0; an empty ring with no storage yet
int FreeRingBuffer(RingBuffer* ring);        // 0; frees the storage
int ReadRingBuffer(RingBuffer* ring, void* destination, int32_t n, int32_t peek);  // -1 when fewer are held; peek keeps them
int ReserveRingBuffer(RingBuffer* ring, int32_t n);  // room for n more; -1 frees the ring when memory runs out
RingBuffer* WrapRingPositions(RingBuffer* ring);     // positions brought back inside the ring
