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

// ---- Locks, clocks, threads ---------------------------------------------------------
typedef CRITICAL_SECTION Lock;
int InitLock(Lock* lock);
int DeleteLock(Lock* lock);
int EnterLock(Lock* lock);
int LeaveLock(Lock* lock);
int32_t GetTickMs();                               // 31-bit millisecond clock; -1 before start-up
void SleepMs(int32_t milliseconds);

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


// ---- Runtime services the file layer stands on --------------------------------------
struct DateTimeRecord {
  int32_t year, month, day, hour, minute, second;
};
int FileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* out);  // local time

struct ThreadObject;
typedef void (*ThreadFunction)(ThreadObject* thread, intptr_t argument);
// A thread that suspends itself before running its function until it is resumed.
struct ThreadObject {
  ThreadFunction function;
  intptr_t argument;
  intptr_t ownerWord;
  HANDLE thread;
  uint32_t threadId;
};
int CreateParkedThread(ThreadObject* object, ThreadFunction function, intptr_t argument);
int32_t ResumeThreadObject(ThreadObject* object);  // 1 resumed, 0 not yet parked: retry
void SuspendCurrentThread();
int SetThreadPriorityLevel(ThreadObject* object, int32_t level);  // 0 lowest .. 3 highest
int CloseThreadObject(ThreadObject* object);

int GetCharSet();                                                   // engine character set
int IsLeadByte(int byte, int charSet);                              // 1 for a double-byte lead
int ClassifyDoubleByte(const char* text, int32_t index, int charSet);  // 0 single, 1 lead, 2 trail, -1 past end
char* UpperStr(char* text);                                         // returns the terminator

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

enum {
  kHandleTypeCount = 32,
  kHandleTypeBits = 0x7C000000,
  kHandleCheckBits = 0x03FF0000,
  kHandleSlotBits = 0x0000FFFF,
  kHandleTypeFile = 17,
};

struct HandleListNode {
  HandleId handle;
  void* record;
  HandleListNode* previous;
  HandleListNode* next;
};

// The first fields of every handle record.
struct HandleHeader {
  int32_t check;
  HandleId handle;
  int32_t recordSize;
  int32_t* deletedFlag;   // the owner's variable, set to -1 on deletion
  int32_t asyncLoadCount;
  int32_t reserved;
  int32_t jobSlot;
  HandleListNode node;
};

typedef int (*HandleCreateCallback)(HandleHeader* record);
typedef int (*HandleDeleteCallback)(HandleHeader* record);  // 1 keeps the record alive
typedef int (*HandleKeepFilter)(HandleHeader* record);      // non-zero leaves the record alone

struct HandleTypeRecord {
  int32_t registered;
  HandleHeader** slots;
  HandleListNode head;
  HandleListNode tail;
  int32_t typeBits;
  int32_t recordSize;
  int32_t maxCount;
  int32_t liveCount;
  int32_t lowestSlot;
  int32_t highestSlot;
  int32_t checkCounter;
  Lock lock;
  HandleCreateCallback onCreate;
  HandleDeleteCallback onDelete;
  const char* typeName;
};
extern HandleTypeRecord HandleTypeTable[kHandleTypeCount];

int RegisterHandleType(int32_t type, int32_t recordSize, int32_t maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, const char* typeName);
int UnregisterHandleType(int32_t type);
HandleId CreateHandle(int32_t type, HandleId wanted);        // -1 on failure
int DeleteHandle(HandleId handle);
int DeleteHandlesOfType(int32_t type, HandleKeepFilter keep);
HandleHeader* GetHandleRecord(HandleId handle);              // NULL when not valid; no lock
int IsHandleLoading(HandleId handle);
int BeginHandleAsyncLoad(HandleId handle, int32_t jobSlot);
int EndHandleAsyncLoad(HandleId handle);
int AttachHandleDeletedFlag(HandleId handle, int32_t* variable);
int ResizeHandleRecord(HandleId handle, int32_t newSize);
int ResetHandleList(HandleListNode* head, HandleListNode* tail);
int LinkHandleListNode(HandleListNode* after, HandleListNode* node, HandleId handle, void* record);
int UnlinkHandleListNode(HandleListNode* node);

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
int InitAsyncLoadSystem(uint32_t mainThreadId);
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
