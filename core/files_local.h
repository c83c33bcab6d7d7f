// What the file layer's own files share: the archive-aware set behind the stream table.
#pragma once
#include "core/core.h"

StreamHandle VfsOpen(const char* path, int useCache, int blockRead, int async);
int VfsClose(StreamHandle stream);
int32_t VfsTell(StreamHandle stream);
int VfsSeek(StreamHandle stream, int32_t offset, int origin);
size_t VfsRead(void* buffer, size_t size, size_t count, StreamHandle stream);
int VfsAtEnd(StreamHandle stream);
int VfsIsIdle(StreamHandle stream);
int VfsSetCurrentDir(const char* path);
int VfsGetCurrentDir(char* buffer);
intptr_t VfsFindFirst(const char* pattern, FoundFileInfo* info);
int VfsFindNext(intptr_t find, FoundFileInfo* info);
int VfsFindClose(intptr_t find);

// MakeFullPath's walk; the archive form upper-cases and skips only a back slash after a drive.
int BuildFullPath(const char* path, char* output, const char* base, bool archiveForm);

// Bytes the last threaded read really delivered (asynchronous reads learn it when idle).
int32_t PlainFileDeliveredBytes(PlainFile* file);
