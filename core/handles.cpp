// Handle manager: one slot table per handle type, check numbers that catch stale handles,
// and per-type callbacks that own the records' contents.
#include "core/handles_local.h"
#include "core/core_local.h"

// Issues integer handles for typed records and turns a handle back into its record. A handle packs
// the type from bit 26 up, a check number from bit 16 and the slot in the low bits, and a lookup
// needs all three to match. Creation and deletion run under the type's lock and keep the slot
// array, the bounds of live slots and the linked list in step. A type must be registered first;
// deleting a record waits for its running load.
HandleTypeRecord HandleTypeTable[kHandleTypeCount];

namespace {

constexpr int32_t kCheckLimit = 1023;

HandleTypeRecord* RegisteredType(int type)
{
  if (type <= 0 || type >= kHandleTypeCount || !HandleTypeTable[type].registered) return nullptr;
  return &HandleTypeTable[type];
}

// A non-negative handle shifted right by 26 gives 0 to 31. Type 0 can't be registered, so small
// integers such as 0 or 5 find no type.
HandleTypeRecord* TypeOf(HandleId handle)
{
  if (handle < 0) return nullptr;
  HandleTypeRecord* type = &HandleTypeTable[(uint32_t)handle >> 26];
  return type->registered ? type : nullptr;
}

// The check number rejects a stale handle whose slot is in use again: 0x04010000 is type 1, check
// 1, slot 0, and stops matching once slot 0 holds check 2.
HandleHeader* ValidRecord(const HandleTypeRecord* type, HandleId handle)
{
  if ((handle & kHandleTypeBits) != type->typeBits) return nullptr;
  int32_t slot = handle & kHandleSlotBits;
  if (slot >= type->maxCount) return nullptr;
  HandleHeader* record = type->slots[slot];
  if (!record || (record->checkNumber << 16) != (handle & kHandleCheckBits)) return nullptr;
  return record;
}

bool SlotFree(const HandleTypeRecord* type, int32_t slot) { return !type->slots[slot]; }

// Needs a free slot to exist. If the wanted slot is taken, the ordinary choice follows, so the new
// handle can differ from the wanted one. With 4 slots and 1 to 3 live, there is no room above,
// slot 0 is not tried from below, and the scan returns 0.
int32_t ChooseSlot(const HandleTypeRecord* type, HandleId wanted)
{
  if (wanted != -1 && SlotFree(type, wanted & kHandleSlotBits)) return wanted & kHandleSlotBits;
  if (type->liveCount == 0) return 0;
  if (type->highestSlot + 1 < type->maxCount) return type->highestSlot + 1;
  if (type->lowestSlot - 1 >= 1) return type->lowestSlot - 1;
  int32_t slot = 0;
  while (!SlotFree(type, slot)) ++slot;  // the live count is below the maximum, so one is free
  return slot;
}

// A wanted handle brings its own check number and leaves the counter alone; otherwise 1022 is
// followed by 0.
int32_t NextCheck(HandleTypeRecord* type, HandleId wanted)
{
  if (wanted != -1) return (wanted & kHandleCheckBits) >> 16;
  type->checkCounter = (type->checkCounter + 1) % kCheckLimit;
  return type->checkCounter;
}

void NoteSlotUsed(HandleTypeRecord* type, int32_t slot)
{
  if (++type->liveCount == 1) {
    type->lowestSlot = type->highestSlot = slot;
    return;
  }
  if (slot < type->lowestSlot) type->lowestSlot = slot;
  if (slot > type->highestSlot) type->highestSlot = slot;
}

// The slot's pointer must be null already, since the walks step over free slots. With 0, 3 and 7
// live, freeing 7 brings highestSlot down to 3.
void NoteSlotFreed(HandleTypeRecord* type, int32_t slot)
{
  if (--type->liveCount == 0) {
    type->lowestSlot = type->highestSlot = 0;
    return;
  }
  if (slot == type->highestSlot)
    while (type->highestSlot > 0 && SlotFree(type, type->highestSlot)) --type->highestSlot;
  if (slot == type->lowestSlot)
    while (type->lowestSlot < type->maxCount - 1 && SlotFree(type, type->lowestSlot)) ++type->lowestSlot;
}

// Waits (without the type's lock) until a running load job has finished with the record,
// serving the main-thread requests that job may be waiting for. A served request may end a
// failed load by deleting the record itself, so the record is looked up afresh each round.
void SettlePendingLoad(HandleTypeRecord* type, HandleHeader* record, HandleId handle)
{
  if (!record->asyncLoadCount.load(std::memory_order_acquire)) return;
  if (RemoveAsyncJob(record->jobSlot, 1) != -2) return;
  LeaveLock(&type->lock);
  while ((record = ValidRecord(type, handle)) && record->asyncLoadCount.load(std::memory_order_acquire)) {
    RunMainThreadRequests();
    Sleep(0);
  }
  EnterLock(&type->lock);
}

// Expects the type's lock held and returns with it held, though the wait for a load releases it in
// between.
int DeleteValidated(HandleTypeRecord* type, HandleId handle)
{
  HandleHeader* record = ValidRecord(type, handle);
  if (!record) return -1;
  if (record->deletedFlag) *record->deletedFlag = -1;
  SettlePendingLoad(type, record, handle);
  record = ValidRecord(type, handle);  // another thread may have deleted it meanwhile
  if (!record) return -1;
  // A callback result of 1 ends the delete with success, and nothing here unlinks or frees the
  // record.
  if (type->onDelete && type->onDelete(record) == 1) return 0;
  int32_t slot = handle & kHandleSlotBits;
  UnlinkHandleListNode(&record->node);
  MemFree(record);
  type->slots[slot] = nullptr;
  NoteSlotFreed(type, slot);
  return 0;
}

bool Kept(HandleKeepFilter keep, HandleHeader* record) { return keep && keep(record) != 0; }

}  // namespace

int RegisterHandleType(int type, int32_t recordSize, int32_t maxCount, HandleCreateCallback onCreate,
                       HandleDeleteCallback onDelete, const char* typeName)
{
  if (type <= 0 || type >= kHandleTypeCount || maxCount <= 0 || maxCount > kHandleSlotBits + 1) return -1;
  if (recordSize < (int32_t)sizeof(HandleHeader)) return -1;
  HandleTypeRecord* t = &HandleTypeTable[type];
  if (t->registered) return -1;
  // The counter outlives a registration, so handles from an earlier one don't match the first ones
  // issued now: if it stood at 40, the next check number is 41.
  int32_t checkCounter = t->checkCounter;
  memset(t, 0, sizeof *t);
  t->checkCounter = checkCounter;
  t->slots = static_cast<HandleHeader**>(MemAllocZeroed((int32_t)(sizeof(HandleHeader*) * maxCount), "handle slots", 0));
  if (!t->slots) return -1;
  t->typeBits = type << 26;
  t->recordSize = recordSize;
  t->maxCount = maxCount;
  t->onCreate = onCreate;
  t->onDelete = onDelete;
  t->typeName = typeName;
  ResetHandleList(&t->head, &t->tail);
  InitLock(&t->lock);
  t->registered = 1;
  return 0;
}

int UnregisterHandleType(int type)
{
  HandleTypeRecord* t = RegisteredType(type);
  if (!t) return -1;
  // Needs the slots, the lock and the registered flag, so it comes before they are torn down.
  DeleteHandlesOfType(type, nullptr);
  MemFree(t->slots);
  DeleteLock(&t->lock);
  int32_t checkCounter = t->checkCounter;
  memset(t, 0, sizeof *t);
  t->checkCounter = checkCounter;
  return 0;
}

HandleId CreateHandle(int type, HandleId wanted)
{
  HandleTypeRecord* t = RegisteredType(type);
  if (!t) return -1;
  // A wanted handle must be one this type could have issued: its slot inside the table.
  if (wanted != -1 && (wanted < 0 || (wanted & kHandleTypeBits) != t->typeBits || (wanted & kHandleSlotBits) >= t->maxCount))
    return -1;
  EnterLock(&t->lock);
  if (t->liveCount == t->maxCount) {
    LeaveLock(&t->lock);
    return WriteLogLine("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", t->typeName, t->maxCount);
  }
  int32_t slot = ChooseSlot(t, wanted);
  HandleHeader* record = static_cast<HandleHeader*>(MemAllocZeroed(t->recordSize, t->typeName, 0));
  if (!record) {
    LeaveLock(&t->lock);
    return WriteLogLine("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", t->typeName);
  }
  record->checkNumber = NextCheck(t, wanted);
  record->handle = record->checkNumber << 16 | t->typeBits | slot;
  record->recordSize = t->recordSize;
  t->slots[slot] = record;
  NoteSlotUsed(t, slot);
  LinkHandleListNode(&t->head, &record->node, record->handle, record);
  // The record is already in its slot and in the list, so the callback can look up its own handle.
  // It runs with the lock held.
  if (t->onCreate) t->onCreate(record);
  LeaveLock(&t->lock);
  return record->handle;
}

int DeleteHandle(HandleId handle)
{
  HandleTypeRecord* type = TypeOf(handle);
  if (!type) return -1;
  EnterLock(&type->lock);
  int result = DeleteValidated(type, handle);
  LeaveLock(&type->lock);
  return result;
}

// The first pass removes load jobs and zeroes their counts so that the deletes don't wait for
// them; after a result of -2 the count stays and DeleteHandle waits. The second pass holds no
// lock, as DeleteHandle takes it. The filter is asked in both passes and must answer alike.
int DeleteHandlesOfType(int type, HandleKeepFilter keep)
{
  HandleTypeRecord* t = RegisteredType(type);
  if (!t) return -1;
  EnterLock(&t->lock);
  for (int32_t slot = t->lowestSlot; t->liveCount && slot <= t->highestSlot; ++slot) {
    HandleHeader* record = t->slots[slot];
    if (!record || Kept(keep, record) || !record->asyncLoadCount.load(std::memory_order_acquire)) continue;
    if (RemoveAsyncJob(record->jobSlot, 1) != -2) record->asyncLoadCount.store(0, std::memory_order_release);
  }
  LeaveLock(&t->lock);
  for (int32_t slot = t->lowestSlot; t->liveCount && slot <= t->highestSlot; ++slot) {
    HandleHeader* record = t->slots[slot];
    if (record && !Kept(keep, record)) DeleteHandle(record->handle);
  }
  return 0;
}

// The pointer holds until the record is deleted or ResizeHandleRecord moves it.
HandleHeader* GetHandleRecord(HandleId handle)
{
  HandleTypeRecord* type = TypeOf(handle);
  return type ? ValidRecord(type, handle) : nullptr;
}

void* GetTypedHandleRecord(HandleId handle, int type)
{
  if (handle < 0 || (uint32_t)handle >> 26 != (uint32_t)type) return nullptr;
  return GetHandleRecord(handle);
}

int IsHandleTypeRegistered(int type) { return RegisteredType(type) ? 1 : 0; }

int LockHandleType(int type)
{
  HandleTypeRecord* t = RegisteredType(type);
  if (!t) return -1;
  EnterLock(&t->lock);
  return 0;
}

int UnlockHandleType(int type)
{
  HandleTypeRecord* t = RegisteredType(type);
  if (!t) return -1;
  LeaveLock(&t->lock);
  return 0;
}

// Visits the newest records first, as new ones are linked right behind the head. Returns 1 when a
// visit stopped the walk. A visit must not delete the record after its own.
int ForEachHandle(int type, HandleVisitor visit, void* context)
{
  HandleTypeRecord* t = RegisteredType(type);
  if (!t) return -1;
  EnterLock(&t->lock);
  int ended = 0;
  for (HandleListNode* node = t->head.next; node != &t->tail && !ended;) {
    HandleListNode* next = node->next;  // read first: the visit may delete its own record
    ended = visit(node->record, context) != 0;
    node = next;
  }
  LeaveLock(&t->lock);
  return ended;
}

int IsHandleLoading(HandleId handle)
{
  HandleHeader* record = GetHandleRecord(handle);
  return record ? (record->asyncLoadCount.load(std::memory_order_acquire) != 0) : -1;
}

int BeginHandleAsyncLoad(HandleId handle, int32_t jobSlot)
{
  HandleHeader* record = GetHandleRecord(handle);
  if (!record) return -1;
  // Stored before the count rises, so a thread that sees the raised count also sees this slot.
  record->jobSlot = jobSlot;
  record->asyncLoadCount.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

// Once the count reaches 0 a waiting delete may free the record, so the job must not touch it
// afterwards.
int EndHandleAsyncLoad(HandleId handle)
{
  HandleHeader* record = GetHandleRecord(handle);
  if (!record) return -1;
  record->asyncLoadCount.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

// Deletion writes -1 to the variable, so it must outlive the record or be detached by passing
// null. A second call replaces the first.
int AttachHandleDeletedFlag(HandleId handle, int32_t* variable)
{
  HandleHeader* record = GetHandleRecord(handle);
  if (!record) return -1;
  record->deletedFlag = variable;
  return 0;
}

int ResizeHandleRecord(HandleId handle, int32_t newSize)
{
  HandleTypeRecord* type = TypeOf(handle);
  if (!type || newSize < (int32_t)sizeof(HandleHeader)) return -1;
  EnterLock(&type->lock);
  HandleHeader* record = ValidRecord(type, handle);
  int result = record ? 0 : -1;
  if (record && record->recordSize != newSize) {
    HandleHeader* moved = static_cast<HandleHeader*>(MemRealloc(record, newSize, type->typeName, 0));
    if (!moved) {
      result = -1;
    } else {
      moved->recordSize = newSize;
      // The record may have a new address, so its slot, its own node and both neighbours are
      // pointed there. The handle stays the same.
      type->slots[handle & kHandleSlotBits] = moved;
      moved->node.record = moved;
      moved->node.previous->next = &moved->node;
      moved->node.next->previous = &moved->node;
    }
  }
  LeaveLock(&type->lock);
  return result;
}

// With a fixed node at both ends, linking and unlinking need no null tests. The two hold each
// other's address, so they must stay in place.
int ResetHandleList(HandleListNode* head, HandleListNode* tail)
{
  *head = {-1, nullptr, nullptr, tail};
  *tail = {-1, nullptr, head, nullptr};
  return 0;
}

int LinkHandleListNode(HandleListNode* after, HandleListNode* node, HandleId handle, void* record)
{
  node->handle = handle;
  node->record = record;
  node->previous = after;
  node->next = after->next;
  after->next->previous = node;
  after->next = node;
  return 0;
}

int UnlinkHandleListNode(HandleListNode* node)
{
  node->previous->next = node->next;
  node->next->previous = node->previous;
  return 0;
}
