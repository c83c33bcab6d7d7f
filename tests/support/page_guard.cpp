// Guard pages behind heap blocks: the program's import slots of the three heap calls are
// pointed at versions that give each block pages of its own. The block ends (to the next 16
// bytes, for alignment) where a no-access page begins; freeing a block releases its pages, so a
// use after free faults as well.
#include "tests/support/page_guard.h"
#include <windows.h>
#include <cstring>
#include <unordered_map>

namespace {

struct GuardedBlock {
  void* base;
  SIZE_T size;
};

struct PageGuard {
  CRITICAL_SECTION lock;
  std::unordered_map<void*, GuardedBlock>* blocks;
  LPVOID(WINAPI* heapAlloc)(HANDLE, DWORD, SIZE_T);
  LPVOID(WINAPI* heapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T);
  BOOL(WINAPI* heapFree)(HANDLE, DWORD, LPVOID);
};
PageGuard s_guard;

const SIZE_T kPage = 4096;

void* TakeGuardedBlock(SIZE_T size)
{
  SIZE_T rounded = (size + 15) & ~(SIZE_T)15;
  SIZE_T dataPages = (rounded + kPage - 1) / kPage;
  if (dataPages == 0) dataPages = 1;
  auto* base = (unsigned char*)VirtualAlloc(nullptr, (dataPages + 1) * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!base) return nullptr;
  DWORD old;
  VirtualProtect(base + dataPages * kPage, kPage, PAGE_NOACCESS, &old);
  void* block = base + dataPages * kPage - rounded;
  EnterCriticalSection(&s_guard.lock);
  (*s_guard.blocks)[block] = {base, size};
  LeaveCriticalSection(&s_guard.lock);
  return block;
}

// The guarded record of a block, or false for one the heap itself gave out.
bool FindGuardedBlock(void* block, GuardedBlock* found, bool remove)
{
  EnterCriticalSection(&s_guard.lock);
  auto it = s_guard.blocks->find(block);
  bool known = it != s_guard.blocks->end();
  if (known) {
    *found = it->second;
    if (remove) s_guard.blocks->erase(it);
  }
  LeaveCriticalSection(&s_guard.lock);
  return known;
}

LPVOID WINAPI GuardedHeapAlloc(HANDLE, DWORD, SIZE_T size) { return TakeGuardedBlock(size); }

BOOL WINAPI GuardedHeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
  GuardedBlock found;
  if (!block || !FindGuardedBlock(block, &found, true)) return s_guard.heapFree(heap, flags, block);
  return VirtualFree(found.base, 0, MEM_RELEASE);
}

LPVOID WINAPI GuardedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size)
{
  GuardedBlock found;
  if (!FindGuardedBlock(block, &found, false)) return s_guard.heapReAlloc(heap, flags, block, size);
  void* moved = TakeGuardedBlock(size);
  if (!moved) return nullptr;
  memcpy(moved, block, found.size < size ? found.size : size);  // pages come zeroed, so growth is zero
  GuardedHeapFree(heap, 0, block);
  return moved;
}

// Points the program's import slot of kernel32's `name` at `replacement`; the old target.
void* PatchImport(const char* name, void* replacement)
{
  auto* image = (unsigned char*)GetModuleHandleA(nullptr);
  auto* dos = (IMAGE_DOS_HEADER*)image;
  auto* nt = (IMAGE_NT_HEADERS*)(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = (IMAGE_IMPORT_DESCRIPTOR*)(image + dir.VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA((const char*)(image + d->Name), "kernel32.dll") != 0 || !d->OriginalFirstThunk) continue;
    auto* names = (IMAGE_THUNK_DATA*)(image + d->OriginalFirstThunk);
    auto* slots = (IMAGE_THUNK_DATA*)(image + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = (IMAGE_IMPORT_BY_NAME*)(image + names->u1.AddressOfData);
      if (strcmp((const char*)byName->Name, name) != 0) continue;
      void* old = (void*)slots->u1.Function;
      DWORD protect;
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protect);
      slots->u1.Function = (ULONG_PTR)replacement;
      VirtualProtect(&slots->u1.Function, sizeof(void*), protect, &protect);
      return old;
    }
  }
  return nullptr;
}

}  // namespace

bool PlaceHeapBlocksBeforeNoAccessPages()
{
  if (s_guard.blocks) return true;
  InitializeCriticalSection(&s_guard.lock);
  s_guard.blocks = new std::unordered_map<void*, GuardedBlock>();
  s_guard.heapFree = (decltype(s_guard.heapFree))PatchImport("HeapFree", (void*)GuardedHeapFree);
  s_guard.heapReAlloc = (decltype(s_guard.heapReAlloc))PatchImport("HeapReAlloc", (void*)GuardedHeapReAlloc);
  s_guard.heapAlloc = (decltype(s_guard.heapAlloc))PatchImport("HeapAlloc", (void*)GuardedHeapAlloc);
  return s_guard.heapFree && s_guard.heapReAlloc && s_guard.heapAlloc;
}
