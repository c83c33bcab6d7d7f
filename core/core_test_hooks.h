// What the core's tests look at inside the core; nothing in the engine calls these.
#pragma once
#include "core/core_local.h"
#include "core/files_local.h"

int32_t CountEngineLockWaiters();            // threads queued for the engine lock now
int32_t CountMemAllocCalls();                // MemAlloc calls so far
HANDLE GetMemHeap();                         // the heap the allocator's blocks come from
DWORD GetThreadObjectId(const ThreadObject* thread);
int HasThreadHandle(const ThreadObject* thread);
int32_t PlainFileCachedBytes(PlainFile* file);  // read ahead by a cached file's reader, not yet delivered
