// The engine lock: re-entrant for its owner and handed over strictly in arrival order,
// each waiting thread sleeping on an event of its own.
#include "core/core_local.h"

namespace {

enum { kMaxWaiters = 4096 };

struct WaiterSlot {
  DWORD threadId;
  HANDLE event;  // every slot owns one manual-reset event, occupied or not
};

struct EngineLockRecord {
  int32_t recursion;
  int32_t held;
  DWORD owner;
  WaiterSlot slots[kMaxWaiters];
  int32_t eventsCreated;
  int32_t waiters;
  CRITICAL_SECTION guard;
};

EngineLockRecord s_lock = {0, 0, (DWORD)-1, {}, 0, 0, {}};
INIT_ONCE s_guardOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK InitGuard(PINIT_ONCE, PVOID, PVOID*)
{
  InitializeCriticalSection(&s_lock.guard);
  return TRUE;
}

// The guard lives for the whole process: a thread that arrives while the lock is torn
// down must never enter a deleted critical section.
void EnterGuard()
{
  InitOnceExecuteOnce(&s_guardOnce, InitGuard, nullptr, nullptr);
  EnterCriticalSection(&s_lock.guard);
}

void LeaveGuard() { LeaveCriticalSection(&s_lock.guard); }

// Created under the guard, so two first callers cannot both create them.
void CreateEventsUnderGuard()
{
  if (s_lock.eventsCreated) return;
  for (WaiterSlot& slot : s_lock.slots) slot.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s_lock.eventsCreated = 1;
}

// The thread in slot 0 takes the lock: its event goes to the end of the queue's storage.
void LeaveQueueFromFront()
{
  int32_t n = s_lock.waiters;
  HANDLE freed = s_lock.slots[0].event;
  for (int32_t i = 1; i < n; ++i) s_lock.slots[i - 1] = s_lock.slots[i];
  s_lock.slots[n - 1].threadId = 0;
  s_lock.slots[n - 1].event = freed;
  s_lock.waiters = n - 1;
}

bool MayTakeNow(DWORD self)
{
  if (s_lock.held) return s_lock.owner == self;
  return s_lock.waiters == 0 || s_lock.slots[0].threadId == self;
}

}  // namespace

void LockEngine()
{
  const DWORD self = GetCurrentThreadId();
  for (;;) {
    EnterGuard();
    CreateEventsUnderGuard();
    if (MayTakeNow(self)) {
      if (!s_lock.held && s_lock.waiters > 0) LeaveQueueFromFront();
      s_lock.recursion += 1;
      s_lock.held = 1;
      s_lock.owner = self;
      LeaveGuard();
      return;
    }
    if (s_lock.waiters == kMaxWaiters) {  // no place in the queue: poll until one frees
      LeaveGuard();
      Sleep(1);
      continue;
    }
    WaiterSlot& slot = s_lock.slots[s_lock.waiters];
    slot.threadId = self;
    HANDLE event = slot.event;
    s_lock.waiters += 1;
    LeaveGuard();
    WaitForSingleObject(event, INFINITE);
    ResetEvent(event);
  }
}

void UnlockEngine()
{
  HANDLE wake = nullptr;
  EnterGuard();
  if (s_lock.recursion <= 0 || s_lock.owner != GetCurrentThreadId()) {
    LeaveGuard();
    return;
  }
  if (s_lock.recursion == 1) {
    s_lock.held = 0;
    s_lock.owner = (DWORD)-1;
    if (s_lock.waiters > 0) wake = s_lock.slots[0].event;
  }
  s_lock.recursion -= 1;
  LeaveGuard();
  if (wake) {
    SetEvent(wake);
    Sleep(0);
  }
}

// Closes the events unless a thread still holds or waits for the lock: a waiter is never
// left sleeping on a closed handle. The next LockEngine creates them again.
void TearDownEngineLock()
{
  EnterGuard();
  if (s_lock.eventsCreated && s_lock.waiters == 0 && !s_lock.held) {
    for (WaiterSlot& slot : s_lock.slots) {
      CloseHandle(slot.event);
      slot.event = nullptr;
    }
    s_lock.eventsCreated = 0;
  }
  LeaveGuard();
}

int32_t CountEngineLockWaiters()
{
  EnterGuard();
  int32_t waiters = s_lock.waiters;
  LeaveGuard();
  return waiters;
}
