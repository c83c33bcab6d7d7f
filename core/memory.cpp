// The guarded allocator: every engine block carries its header twice in front and once
// behind, so damage around a block is caught when it is freed, and all live blocks form
// one list that the leak report walks. With QOVRA_PAGE_GUARD=1 in the environment (the
// damage tests) every block instead ends before a no-access page and goes back to the
// system when freed, so the first read or write past a block or into a freed one faults.
#include "core/core_local.h"
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct MemBlockHeader {
  char name[16];          // 0xA5 filled, then the source name's last 15 characters
  uint16_t id;
  int16_t line;
  int32_t size;
  MemBlockHeader* older;  // the sentinel for the oldest block
  MemBlockHeader* newer;  // null for the newest
};
static_assert(sizeof(void*) != 4 || sizeof(MemBlockHeader) == 32, "the 32-bit header is 32 bytes");

constexpr size_t kHeader = sizeof(MemBlockHeader);
constexpr size_t kDataOffset = 2 * kHeader;  // header, then its copy, then the caller's bytes
constexpr size_t kOverhead = 3 * kHeader;    // and the tail guard behind them
static_assert(sizeof(void*) != 4 || (kDataOffset == 64 && kOverhead == 96), "32-bit block layout");

struct MemTracker {
  alignas(16) unsigned char sentinel[kOverhead];  // a header of size 0 with its copy and tail
  MemBlockHeader* newest;
  uint16_t idCounter;
  int32_t totalBytes;
  int32_t blockCount;
  CRITICAL_SECTION lock;
  HANDLE heap;  // serialised by the lock above, so the heap takes no lock of its own
  INIT_ONCE lockOnce;
  std::atomic<bool> lockCreated;  // spares the one-time initialisation call on every allocation
  int32_t allocCalls;             // for benchmarks that count allocations per operation
  bool pageGuard;                 // read once, before the first block
};
MemTracker s_mem = {{}, nullptr, 0, 0, 0, {}, nullptr, INIT_ONCE_STATIC_INIT, {false}, 0, false};

BOOL CALLBACK CreateLock(PINIT_ONCE, PVOID, PVOID*)
{
  char flag[4] = "";
  s_mem.pageGuard = GetEnvironmentVariableA("QOVRA_PAGE_GUARD", flag, sizeof flag) == 1 && flag[0] == '1';
  InitializeCriticalSection(&s_mem.lock);
  // Every heap call already runs under the allocator's lock: a heap of its own without
  // serialisation spares a second lock pair per call, which costs as much as the guards.
  s_mem.heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
  if (!s_mem.heap) s_mem.heap = GetProcessHeap();
  s_mem.lockCreated.store(true, std::memory_order_release);
  return TRUE;
}

void EnterAllocator()
{
  if (!s_mem.lockCreated.load(std::memory_order_acquire)) InitOnceExecuteOnce(&s_mem.lockOnce, CreateLock, nullptr, nullptr);
  EnterCriticalSection(&s_mem.lock);
}

void LeaveAllocator() { LeaveCriticalSection(&s_mem.lock); }

MemBlockHeader* Sentinel() { return (MemBlockHeader*)s_mem.sentinel; }
unsigned char* DataOf(MemBlockHeader* header) { return (unsigned char*)header + kDataOffset; }
MemBlockHeader* HeaderOf(void* data) { return (MemBlockHeader*)((unsigned char*)data - kDataOffset); }
unsigned char* CopyOf(MemBlockHeader* header) { return (unsigned char*)header + kHeader; }
unsigned char* TailOf(MemBlockHeader* header, int32_t size) { return DataOf(header) + size; }

void WriteGuards(MemBlockHeader* header)
{
  if (!header) return;
  memcpy(CopyOf(header), header, kHeader);
  if (!s_mem.pageGuard) memcpy(TailOf(header, header->size), header, kHeader);
}

// ---- Page-guarded blocks: the caller's bytes end (16-byte aligned) before a no-access page.

constexpr size_t kPage = 4096;

size_t PagesBefore(size_t size) { return (kDataOffset + size + 15 + kPage - 1) / kPage; }

MemBlockHeader* PageAlloc(size_t size)
{
  size_t pages = PagesBefore(size);
  auto* base = (unsigned char*)VirtualAlloc(nullptr, (pages + 1) * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  if (!base || !VirtualProtect(base + pages * kPage, kPage, PAGE_NOACCESS, &old)) {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  uintptr_t data = ((uintptr_t)base + pages * kPage - size) & ~(uintptr_t)15;
  return (MemBlockHeader*)(data - kDataOffset);
}

// The header lies in the first page of its reservation.
void PageFree(MemBlockHeader* header) { VirtualFree((void*)((uintptr_t)header & ~(uintptr_t)(kPage - 1)), 0, MEM_RELEASE); }

MemBlockHeader* PageRealloc(MemBlockHeader* header, size_t size)
{
  MemBlockHeader* moved = PageAlloc(size);
  if (!moved) return nullptr;
  size_t kept = (size_t)header->size < size ? (size_t)header->size : size;
  memcpy(moved, header, kDataOffset + kept);
  memset(DataOf(moved) + kept, 0, size - kept);
  PageFree(header);
  return moved;
}

MemBlockHeader* SystemAlloc(size_t bytes)
{
  return s_mem.pageGuard ? PageAlloc(bytes - kOverhead) : (MemBlockHeader*)HeapAlloc(s_mem.heap, 0, bytes);
}

MemBlockHeader* SystemRealloc(MemBlockHeader* header, size_t bytes)
{
  if (s_mem.pageGuard) return PageRealloc(header, bytes - kOverhead);
  return (MemBlockHeader*)HeapReAlloc(s_mem.heap, HEAP_ZERO_MEMORY, header, bytes);
}

void SystemFree(MemBlockHeader* header)
{
  if (s_mem.pageGuard) PageFree(header);
  else HeapFree(s_mem.heap, 0, header);
}

// Names are short and the field is 16 bytes: plain loops here cost less than the library's
// string calls, which every allocation would make.
void FillName(MemBlockHeader* header, const char* name)
{
  char field[sizeof header->name];
  memset(field, 0xA5, sizeof field);
  field[0] = 0;
  if (name) {
    const char* end = name;
    while (*end) ++end;
    const char* tail = end - name < 15 ? name : end - 15;
    for (size_t i = 0; i <= (size_t)(end - tail); ++i) field[i] = tail[i];
  }
  memcpy(header->name, field, sizeof field);
}

void StampHeader(MemBlockHeader* header, const char* name, int32_t line, int32_t size)
{
  FillName(header, name);
  header->line = (int16_t)line;
  header->size = size;
  header->id = s_mem.idCounter++;
}

// Heap size of a block, or 0 when the caller's size cannot be honoured.
size_t BlockBytes(int32_t size) { return size < 0 ? 0 : (size_t)size + kOverhead; }

void EnsureSentinel()
{
  if (s_mem.newest) return;
  memset(s_mem.sentinel, 0, sizeof s_mem.sentinel);
  WriteGuards(Sentinel());
  s_mem.newest = Sentinel();
}

void AppendHexBytes(char* out, size_t capacity, const unsigned char* bytes, size_t count)
{
  size_t used = strlen(out);
  for (size_t i = 0; i < count && used + 8 < capacity; ++i) {
    const char* gap = i == 0 ? "" : i % 16 == 0 ? "    " : i % 4 == 0 ? "  " : " ";
    used += (size_t)snprintf(out + used, capacity - used, "%s%02x", gap, bytes[i]);
  }
}

void LogHeaderImage(const char* label, const void* image)
{
  char line[512];
  snprintf(line, sizeof line, "%s", label);
  AppendHexBytes(line, sizeof line, (const unsigned char*)image, kHeader);
  WriteLogLine("%s", line);
}

void LogBlockBytes(char* line, size_t capacity, const unsigned char* data, int32_t size)
{
  int32_t count = size < 16 ? size : 16;
  size_t used = strlen(line);
  used += (size_t)snprintf(line + used, capacity - used, "  data:<");
  for (int32_t i = 0; i < count; ++i) line[used++] = data[i] >= 0x20 && data[i] <= 0x7F ? (char)data[i] : '.';
  used += (size_t)snprintf(line + used, capacity - used, "> [");
  for (int32_t i = 0; i < count; ++i) used += (size_t)snprintf(line + used, capacity - used, "%02x ", data[i]);
  if (count > 0) --used;
  snprintf(line + used, capacity - used, "]");
}

// The damaged images go to the log; the heap cannot be trusted, so nothing is shut down.
[[noreturn]] void ReportDamagedBlock(MemBlockHeader* header)
{
  MemBlockHeader copy, tail;
  memcpy(&copy, CopyOf(header), kHeader);
  memcpy(&tail, s_mem.pageGuard ? (unsigned char*)header : TailOf(header, copy.size), kHeader);
  WriteLog("以下のメモリ確保情報が破損しました、強制終了します\n");
  LogHeaderImage("HEAD  BASE:", header);
  LogHeaderImage("HEAD TEMP1:", &copy);
  LogHeaderImage("HEAD TEMP2:", &tail);
  LogMemBlock(header, 1);
  LogMemBlock(&copy, 0);
  LogMemBlock(&tail, 0);
  ExitProcess((UINT)-1);
}

void TraceZeroSize(const char* label, MemBlockHeader* header)
{
  if (header->size != 0) return;
  WriteLog(label);
  LogMemBlock(header, 1);
}

}  // namespace

// One line of the leak report; the data part shows at most the first 16 caller bytes.
void LogMemBlock(void* block, int32_t withData)
{
  MemBlockHeader* header = (MemBlockHeader*)block;
  char name[sizeof header->name + 1];
  memcpy(name, header->name, sizeof header->name);
  name[sizeof header->name] = 0;
  char line[512];
  snprintf(line, sizeof line, "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08zx",
           header->size, (uint32_t)header->size / 1024.0, name, (uint16_t)header->line, header->id,
           (size_t)DataOf(header));
  if (withData) LogBlockBytes(line, sizeof line - 2, DataOf(header), header->size);
  strcat(line, "\n");
  WriteLog(line);
}

int32_t CountMemAllocCalls() { return s_mem.allocCalls; }

HANDLE GetMemHeap()
{
  EnterAllocator();  // creates the heap on first use
  HANDLE heap = s_mem.heap;
  LeaveAllocator();
  return heap;
}

int LogMemTotals()
{
  return WriteLogLine("\tTotal size:%d(%.3fkb)  Alloc num:%d", s_mem.totalBytes,
                      (uint32_t)s_mem.totalBytes / 1024.0, s_mem.blockCount);
}

int CheckMemBlock(void* block)
{
  MemBlockHeader* header = (MemBlockHeader*)block;
  MemBlockHeader copy;
  memcpy(&copy, CopyOf(header), kHeader);
  bool tailDamaged = !s_mem.pageGuard && memcmp(TailOf(header, copy.size), header, kHeader) != 0;
  if (memcmp(&copy, header, kHeader) != 0 || tailDamaged)
    ReportDamagedBlock(header);
  return 0;
}

int CheckAllMemBlocks()
{
  EnterAllocator();
  for (MemBlockHeader* h = s_mem.newest; h && h != Sentinel(); h = h->older) CheckMemBlock(h);
  LeaveAllocator();
  return 0;
}

int DumpMemBlocks()
{
  EnterAllocator();
  WriteLog("\n");
  WriteLog("Alloc memory dump\n");
  for (MemBlockHeader* h = s_mem.newest; h && h != Sentinel(); h = h->older) LogMemBlock(h, 1);
  LogMemTotals();
  WriteLog("\n");
  LeaveAllocator();
  return 0;
}

void* MemAlloc(int32_t size, const char* name, int32_t line)
{
  size_t bytes = BlockBytes(size);
  if (bytes == 0) return nullptr;
  EnterAllocator();
  MemBlockHeader* header = SystemAlloc(bytes);
  if (!header) {
    DumpMemBlocks();
    CheckAllMemBlocks();
    LeaveAllocator();
    return nullptr;
  }
  EnsureSentinel();
  StampHeader(header, name, line, size);
  MemBlockHeader* previous = s_mem.newest;
  header->older = previous;
  header->newer = nullptr;
  previous->newer = header;
  s_mem.newest = header;
  WriteGuards(header);
  WriteGuards(previous);
  s_mem.totalBytes += size;
  s_mem.blockCount += 1;
  s_mem.allocCalls += 1;
  TraceZeroSize("mem alloc  ", header);
  LeaveAllocator();
  return DataOf(header);
}

void* MemAllocZeroed(int32_t size, const char* name, int32_t line)
{
  void* data = MemAlloc(size, name, line);
  if (data) memset(data, 0, (size_t)size);
  return data;
}

void* MemRealloc(void* block, int32_t size, const char* name, int32_t line)
{
  if (!block) return MemAlloc(size, name, line);
  size_t bytes = BlockBytes(size);
  if (bytes == 0) return nullptr;
  EnterAllocator();
  MemBlockHeader* header = HeaderOf(block);
  int32_t oldSize = header->size;
  if (oldSize != size) {
    MemBlockHeader* moved = SystemRealloc(header, bytes);
    if (!moved) {
      DumpMemBlocks();
      LeaveAllocator();
      return nullptr;
    }
    if (s_mem.newest == header) s_mem.newest = moved;
    header = moved;
  }
  int32_t keepSize = header->size;
  StampHeader(header, name, line, keepSize);
  header->older->newer = header;
  if (header->newer) header->newer->older = header;
  s_mem.totalBytes += size - oldSize;
  header->size = size;
  WriteGuards(header);
  WriteGuards(header->older);
  WriteGuards(header->newer);
  TraceZeroSize("mem realloc  ", header);
  LeaveAllocator();
  return DataOf(header);
}

void MemFree(void* block)
{
  if (!block) return;
  EnterAllocator();
  MemBlockHeader* header = HeaderOf(block);
  s_mem.totalBytes -= header->size;
  s_mem.blockCount -= 1;
  CheckMemBlock(header);
  MemBlockHeader* older = header->older;
  MemBlockHeader* newer = header->newer;
  older->newer = newer;
  if (newer) newer->older = older;
  if (s_mem.newest == header) s_mem.newest = older;
  WriteGuards(newer);
  WriteGuards(older);
  TraceZeroSize("mem free  ", header);
  SystemFree(header);
  LeaveAllocator();
}
