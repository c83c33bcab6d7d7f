// Engine core services that every other module may call: the log, the guarded allocator,
// locks and clocks, and the stream records through which all file data is read.
#pragma once
#include <windows.h>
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

// ---- Character sets -----------------------------------------------------------------
int GetCharSet();                                  // engine character set (1 Shift-JIS ...)
int IsLeadByte(int byte, int set);                 // 1 when byte starts a double-byte character

// ---- Locks, clocks, threads ---------------------------------------------------------
typedef CRITICAL_SECTION Lock;
int InitLock(Lock* lock);
int DeleteLock(Lock* lock);
int EnterLock(Lock* lock);
int LeaveLock(Lock* lock);
int32_t GetTickMs();                               // 31-bit millisecond clock; -1 before start-up
void SleepMs(int32_t milliseconds);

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
int32_t TruncDouble(double value);                 // toward zero, whatever the rounding mode
int ClipRect(RECT* rect, const RECT* clip);        // clamps each edge into clip; always 0
int IsMmxUsable();                                 // 1 when the processor report found MMX
