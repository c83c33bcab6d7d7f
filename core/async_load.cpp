// Asynchronous loading: packed load jobs run by 32 parked worker threads, a few at a time,
// oldest first; a worker hands calls that only the main thread may make to the main thread
// and waits for their result.
#include "core/core_local.h"
#include <atomic>
#include <cstddef>

namespace {

// Workers share one job table, one request queue and one run count through g_async and its lock.
// QueueAsyncJob stores a job and wakes a worker, which runs it outside the lock and then frees it
// through RemoveAsyncJob. A job that needs the main thread calls CallOnMainThread, which parks its
// worker until RunMainThreadRequests has run the request there. InitAsyncLoadSystem must come
// before StartAsyncLoadWorkers, and StopAsyncLoadWorkers before TermAsyncLoadSystem deletes the
// lock.
constexpr int32_t kWorkerCount = 32;
constexpr int32_t kJobSlots = 32768;
constexpr int32_t kRequestBudgetMs = 2;

struct AsyncWorker {
  // Must stay the first member: AsyncWorkerEntry casts the ThreadObject pointer it is given back
  // to the worker.
  ThreadObject thread;
  int32_t ended;
  int32_t running;            // in a job
  int32_t waitingForMain;
  int32_t suspended;
  int32_t timeSuspended;
  AsyncJob* job;
};

struct AsyncLoadState {
  DWORD mainThreadId;
  int32_t allowedRunning;
  // Raised by whoever wakes a worker and lowered by the worker as it parks or ends, so one waiting
  // for the main thread is not counted.
  int32_t runningCount;
  std::atomic<int32_t> stop;
  Lock lock;
  int32_t ready;
  int32_t enabled;
  AsyncJob* jobs[kJobSlots];
  int32_t jobCount;           // taken jobs included until they finish
  int32_t untakenCount;
  int32_t jobEnd;             // one past the highest used slot
  MainThreadRequest* requests[kWorkerCount];
  int32_t requestCount;
  AsyncWorker workers[kWorkerCount];
};
AsyncLoadState g_async;

void MarkParked(AsyncWorker* w)
{
  w->suspended = 1;
  w->timeSuspended = GetTickMs();
}

// A parked worker may be woken when it is in the middle of a job, or when there is work
// for it (an untaken job, or the stop flag to notice). Waking idle workers with nothing to
// do would only make them wake each other forever.
AsyncWorker* ChooseWorker()
{
  bool workToDo = g_async.untakenCount > 0 || g_async.stop.load(std::memory_order_acquire);
  AsyncWorker* best = nullptr;
  for (AsyncWorker& w : g_async.workers) {
    // A worker still waiting for its answer must stay parked, or CallOnMainThread would return
    // before the result is there.
    if (w.ended || !w.suspended || w.waitingForMain || !w.thread.handle) continue;
    if (!w.job && !workToDo) continue;
    if (!best) {
      best = &w;
    } else if (w.job || best->job) {
      // Workers parked inside a job come before idle ones, and the job queued first wins: of jobs
      // queued at 500 and 300, the worker of 300 is chosen, however long an idle one has been
      // parked.
      if (w.job && (!best->job || w.job->timeQueued < best->job->timeQueued)) best = &w;
    } else if (w.timeSuspended < best->timeSuspended) {
      best = &w;
    }
  }
  return best;
}

// Under the lock. A worker recorded as parked may not have suspended itself yet; the resume
// is retried until it lands.
void WakeAsyncWorker(int32_t allowance)
{
  // An allowance of 1 is for a caller that still counts as running but is about to park. With
  // allowedRunning 3 and three running, 3 is below 4, so one more wakes, and the count is 3 again
  // once the caller parks.
  if (g_async.runningCount >= allowance + g_async.allowedRunning) return;
  AsyncWorker* w = ChooseWorker();
  if (!w) return;
  while (ResumeThreadObject(&w->thread) == 0) Sleep(0);
  w->suspended = 0;
  g_async.runningCount++;
}

AsyncWorker* WorkerOfThisThread()
{
  DWORD id = GetCurrentThreadId();
  for (AsyncWorker& w : g_async.workers)
    if (w.thread.handle && w.thread.id == id) return &w;
  return nullptr;
}

// Under the lock: the oldest untaken job, the higher slot among equal times.
AsyncJob* TakeOldestJob()
{
  AsyncJob* best = nullptr;
  for (int32_t slot = 0; slot < g_async.jobEnd; ++slot) {
    AsyncJob* job = g_async.jobs[slot];
    if (job && !job->taken && (!best || job->timeQueued <= best->timeQueued)) best = job;
  }
  if (best) {
    best->taken = 1;
    g_async.untakenCount--;
  }
  return best;
}

void RunOneJob(AsyncWorker* w, AsyncJob* job)
{
  w->running = 1;
  w->job = job;
  LeaveLock(&g_async.lock);
  job->function(job);
  EnterLock(&g_async.lock);
  // Frees the job, so pointers into its parameters end here too. The lock is already held and is
  // entered a second time inside.
  RemoveAsyncJob(job->slot, 0);
  w->running = 0;
  w->job = nullptr;
}

void RunAsyncWorker(AsyncWorker* w)
{
  while (!g_async.stop.load(std::memory_order_acquire)) {
    EnterLock(&g_async.lock);
    AsyncJob* job = g_async.jobEnd ? TakeOldestJob() : nullptr;
    if (job) {
      RunOneJob(w, job);
      LeaveLock(&g_async.lock);
      continue;
    }
    // Comes before MarkParked so that the worker cannot choose and resume itself.
    WakeAsyncWorker(1);
    MarkParked(w);
    g_async.runningCount--;
    LeaveLock(&g_async.lock);
    SuspendCurrentThread();
  }
  EnterLock(&g_async.lock);
  w->ended = 1;
  g_async.runningCount--;
  LeaveLock(&g_async.lock);
}

void AsyncWorkerEntry(ThreadObject* thread, void*) { RunAsyncWorker(reinterpret_cast<AsyncWorker*>(thread)); }

// Runs the request at the front part of the queue outside the lock and wakes its worker.
void ServeRequest(int32_t index)
{
  MainThreadRequest* request = g_async.requests[index];
  LeaveLock(&g_async.lock);
  int result = request->function(request);
  EnterLock(&g_async.lock);
  request->result = result;
  // The result is stored before the flag lets the worker be chosen. WakeAsyncWorker keeps its own
  // order and limit, so another worker may go first and this one be resumed by a later call.
  g_async.workers[request->workerIndex].waitingForMain = 0;
  WakeAsyncWorker(0);
}

template <typename T>
void WriteParam(uint8_t* block, int32_t* offset, const T& value)
{
  if (block) memcpy(block + *offset, &value, sizeof value);
  *offset += (int32_t)sizeof value;
}

void WriteParamBytes(uint8_t* block, int32_t* offset, const void* data, int32_t size)
{
  // The prefix counts its own two bytes: "abc" is 4 bytes with its terminator, so 6 is written and
  // the offset moves on by 6.
  WriteParam(block, offset, (uint16_t)(size + 2));
  if (block && size) memcpy(block + *offset, data, (size_t)size);
  *offset += size;
}

// Reads a length-prefixed payload and returns its start.
const uint8_t* ReadParamBytes(const uint8_t* block, int32_t* offset, int32_t* size)
{
  uint16_t length;
  memcpy(&length, block + *offset, sizeof length);
  // Points into the block rather than at a copy, so it is valid only while the job exists.
  const uint8_t* payload = block + *offset + 2;
  *size = length - 2;
  *offset += length;
  return payload;
}

}  // namespace

int SetAsyncLoadEnabled(int flag)
{
  g_async.enabled = flag != 0;
  return 0;
}

int IsAsyncLoadEnabled() { return g_async.enabled; }

int InitAsyncLoadSystem(DWORD mainThreadId)
{
  if (g_async.ready) return -1;
  g_async.mainThreadId = mainThreadId;
  InitLock(&g_async.lock);
  g_async.ready = 1;
  return 0;
}

int TermAsyncLoadSystem()
{
  if (!g_async.ready) return -1;
  DeleteLock(&g_async.lock);
  g_async.ready = 0;
  return 0;
}

int StartAsyncLoadWorkers(int32_t processorCount)
{
  // One fewer than the processors but at least 1: 8 give 7, while 1 and 2 both give 1.
  g_async.allowedRunning = processorCount - 1 < 1 ? 1 : processorCount - 1;
  g_async.stop.store(0, std::memory_order_release);
  g_async.runningCount = 0;
  for (AsyncWorker& w : g_async.workers) {
    w = AsyncWorker{};
    if (CreateParkedThread(&w.thread, AsyncWorkerEntry, nullptr) == -1) return -1;
    SetThreadPriorityLevel(&w.thread, 0);
    MarkParked(&w);
  }
  SleepMs(16);
  return 0;
}

int StopAsyncLoadWorkers()
{
  g_async.stop.store(1, std::memory_order_release);
  for (AsyncWorker& w : g_async.workers) {
    if (!w.thread.handle) continue;
    for (;;) {
      EnterLock(&g_async.lock);
      bool ended = w.ended;
      // A worker that ends wakes nobody, so once none is running the next is woken from here. It
      // need not be w; the loop goes on until w has ended.
      if (!ended && g_async.runningCount == 0) WakeAsyncWorker(0);
      LeaveLock(&g_async.lock);
      if (ended) break;
      // Without this, a worker waiting in CallOnMainThread could not finish its job and the loop
      // would not end.
      RunMainThreadRequests();
      SleepMs(1);
    }
    // The thread sets ended while it still holds the lock, so its real exit is awaited before the
    // handle is closed.
    WaitForSingleObject(w.thread.handle, INFINITE);
    CloseThreadObject(&w.thread);
  }
  return 0;
}

AsyncJob* AllocAsyncJob(int32_t paramSize)
{
  int32_t bytes = (int32_t)offsetof(AsyncJob, params) + (paramSize > 0 ? paramSize : 0);
  AsyncJob* job = static_cast<AsyncJob*>(MEM_ALLOC_ZEROED(bytes));
  if (!job) WriteLogLine("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", paramSize + 20);
  return job;
}

void WriteJobParamStruct(uint8_t* block, int32_t* offset, const void* data, int32_t size)
{
  WriteParamBytes(block, offset, data, size);
}

void WriteJobParamInt(uint8_t* block, int32_t* offset, int32_t value) { WriteParam(block, offset, value); }

void WriteJobParamString(uint8_t* block, int32_t* offset, const char* text)
{
  // A null text has size 0 and reads back as null; an empty one has size 1 for its terminator and
  // reads back as an empty text.
  WriteParamBytes(block, offset, text, text ? (int32_t)strlen(text) + 1 : 0);
}

const void* ReadJobParamStruct(const uint8_t* block, int32_t* offset)
{
  int32_t size;
  return ReadParamBytes(block, offset, &size);
}

int32_t ReadJobParamInt(const uint8_t* block, int32_t* offset)
{
  int32_t value;
  memcpy(&value, block + *offset, sizeof value);
  *offset += (int32_t)sizeof value;
  return value;
}

const char* ReadJobParamString(const uint8_t* block, int32_t* offset)
{
  int32_t size;
  const uint8_t* text = ReadParamBytes(block, offset, &size);
  return size > 0 ? reinterpret_cast<const char*>(text) : nullptr;
}

int QueueAsyncJob(AsyncJob* job)
{
  EnterLock(&g_async.lock);
  if (g_async.jobCount == kJobSlots) {
    LeaveLock(&g_async.lock);
    FatalExit("非同期読み込みデータの数が許容量を越えました終了します");
  }
  int32_t slot = g_async.jobEnd;
  // Gaps are searched from 0 only once the end of the table is reached; one exists because
  // jobCount is below kJobSlots.
  if (slot >= kJobSlots)
    for (slot = 0; g_async.jobs[slot];) ++slot;
  job->slot = slot;
  job->taken = 0;
  job->timeQueued = GetTickMs();
  g_async.jobs[slot] = job;
  if (slot == g_async.jobEnd) g_async.jobEnd++;
  g_async.jobCount++;
  g_async.untakenCount++;
  WakeAsyncWorker(0);
  LeaveLock(&g_async.lock);
  return 0;
}

int RemoveAsyncJob(int32_t slot, int onlyIfUntaken)
{
  if (!g_async.ready || slot < 0 || slot >= kJobSlots) return -1;
  EnterLock(&g_async.lock);
  AsyncJob* job = g_async.jobs[slot];
  int result = !job ? -1 : (job->taken && onlyIfUntaken) ? -2 : 0;
  if (result == 0) {
    if (!job->taken) g_async.untakenCount--;
    g_async.jobCount--;
    g_async.jobs[slot] = nullptr;
    // Keeps jobEnd one past the last used slot: with slots 0 and 3 in use, removing 3 takes it
    // from 4 to 1.
    if (slot == g_async.jobEnd - 1)
      while (g_async.jobEnd > 0 && !g_async.jobs[g_async.jobEnd - 1]) g_async.jobEnd--;
    MemFree(job);
  }
  LeaveLock(&g_async.lock);
  return result;
}

int CountQueuedAsyncJobs() { return g_async.jobCount; }

int CallOnMainThread(MainThreadRequest* request)
{
  EnterLock(&g_async.lock);
  AsyncWorker* w = WorkerOfThisThread();
  if (!w) {
    LeaveLock(&g_async.lock);
    FatalExit("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
  }
  request->result = 0;
  request->workerIndex = (int32_t)(w - g_async.workers);
  g_async.requests[g_async.requestCount++] = request;
  w->waitingForMain = 1;
  WakeAsyncWorker(1);
  MarkParked(w);
  g_async.runningCount--;
  LeaveLock(&g_async.lock);
  // The answer may already be there; the waker then retries its resume until this suspend has
  // happened.
  SuspendCurrentThread();
  return request->result;
}

int RunMainThreadRequests()
{
  if (!g_async.ready) return 0;
  if (GetCurrentThreadId() != g_async.mainThreadId) return -1;
  EnterLock(&g_async.lock);
  int32_t start = GetTickMs();
  int32_t served = 0;
  while (served < g_async.requestCount && GetTickMs() - start <= kRequestBudgetMs) ServeRequest(served++);
  g_async.requestCount -= served;
  memmove(g_async.requests, g_async.requests + served, sizeof(MainThreadRequest*) * (size_t)g_async.requestCount);
  int32_t target = g_async.allowedRunning - 1 < 1 ? 1 : g_async.allowedRunning - 1;
  if (target > g_async.jobCount) target = g_async.jobCount;
  // With allowedRunning 7 and 4 jobs the target is 4, so with one worker running there are three
  // wake calls. This also reaches answered workers that ServeRequest left parked because the limit
  // was reached.
  for (int32_t missing = target - g_async.runningCount; g_async.jobCount && missing > 0; --missing) WakeAsyncWorker(0);
  LeaveLock(&g_async.lock);
  return 0;
}

// Under the handle type's lock the job cannot start, so its slot is read and the handle's
// load count raised before the job can lower it.
int QueueHandleLoadJob(AsyncJob* job, HandleId handle)
{
  int type = (int)(((uint32_t)handle & kHandleTypeBits) >> 26);
  LockHandleType(type);
  if (QueueAsyncJob(job)) {
    UnlockHandleType(type);
    MemFree(job);
    return -1;
  }
  BeginHandleAsyncLoad(handle, job->slot);
  UnlockHandleType(type);
  return 0;
}
