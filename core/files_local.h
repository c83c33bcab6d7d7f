// What the file layer's own files share: plain files, QVA archives and their LzBlock
// decoder, and the archive-aware set behind the stream table.
#pragma once
#include "core/core_local.h"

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
  uint8_t* readBuffer;      // a pending read's block, in the decoded buffer's tail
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
void ReleaseKeptArchiveBuffer();  // frees the decode buffer kept for the next open
uint32_t ApplyArchiveKey(size_t count, uint8_t* buffer, uint32_t keyPosition, const uint8_t* key);  // next position
int DeriveArchiveKey(const char* keyString, uint8_t* key);  // NULL: the format's filler
int MakeArchiveNameKey(const char* component, void* keyOut, const ArchiveContext* context, int32_t* lengthOut);
int32_t DecodeLzBlock(const void* block, void* output);  // decoded size, -1 for a bad block
int32_t DecodeLzBlockBounded(const void* block, size_t blockBytes, void* output, size_t outputBytes);

// ---- Archive-aware file access ------------------------------------------------------
int ReleaseUnusedArchives();                 // frees the archives no open file uses

StreamHandle VfsOpen(const char* path, int useCache, int blockRead, int async);
int VfsClose(StreamHandle stream);
int32_t VfsTell(StreamHandle stream);
int VfsSeek(StreamHandle stream, int32_t offset, int origin);
size_t VfsRead(void* buffer, size_t size, size_t count, StreamHandle stream);
int VfsAtEnd(StreamHandle stream);
int VfsIsIdle(StreamHandle stream);
int VfsIsOnDisk(StreamHandle stream);  // 1 for a disk file of the set, 0 for a file of an archive or no file
int VfsSetCurrentDir(const char* path);
int VfsGetCurrentDir(char* buffer);
intptr_t VfsFindFirst(const char* pattern, FoundFileInfo* info);
int VfsFindNext(intptr_t find, FoundFileInfo* info);
int VfsFindClose(intptr_t find);

// MakeFullPath's walk; the archive form upper-cases and skips only a back slash after a drive.
int BuildFullPath(const char* path, char* output, const char* base, bool archiveForm);

// Bytes the last threaded read really delivered (asynchronous reads learn it when idle).
int32_t PlainFileDeliveredBytes(PlainFile* file);
