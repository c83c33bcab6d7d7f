// Graph work with a bound. Wine's parsers can wait for ever inside a graph call (a damaged
// file under RenderFile, Run or Stop), so graph work runs on a thread of its own and the caller
// gives it up once it has made no progress for the time limit. A given-up thread is never
// killed (it may hold the loader's or the parser's locks), nor torn down as the process ends
// (core/process_end.h); should its call ever return, the thread releases what the work made.
// The thread joins the multithreaded apartment, the one the engine's main thread lives in, so
// the caller may go on using what the work made.
#include "dshow/dshow_local.h"
#include "core/process_end.h"
#include <new>

DshowModuleState g_dshow;

namespace {

enum { kJobRunning = 0, kJobDone = 1, kJobGivenUp = 2, kSliceMs = 50 };

// Shared by the caller and the graph thread; the last of the two frees it.
struct GraphJob {
  GraphJobCalls calls;
  void* data;
  HANDLE done;
  std::atomic<int32_t> state;
  std::atomic<int32_t> references;
  int32_t result;
};

void ReleaseGraphJob(GraphJob* job)
{
  if (job->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CloseHandle(job->done);
  delete job;
}

DWORD WINAPI GraphJobThread(void* context)
{
  GraphJob* job = static_cast<GraphJob*>(context);
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  job->result = job->calls.work(job->data);
  int32_t running = kJobRunning;
  if (job->state.compare_exchange_strong(running, kJobDone, std::memory_order_acq_rel)) {
    SetEvent(job->done);
  } else {
    job->calls.cleanup(job->data);  // the caller has gone: nobody else will release it
    NoteLeftThreadReturned();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  ReleaseGraphJob(job);
  return 0;
}

// Waits one slice for the job, serving messages sent to this thread's windows meanwhile (a
// graph may send to them); true once the job is done.
bool WaitGraphSlice(HANDLE done)
{
  DWORD waited = MsgWaitForMultipleObjects(1, &done, FALSE, kSliceMs, QS_SENDMESSAGE);
  if (waited == WAIT_OBJECT_0 + 1) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  return waited == WAIT_OBJECT_0;
}

// Waits until the job ends, the caller's between-waits call asks to stop, or the progress
// word has stood still for the limit: 0, kGraphJobQuit or kGraphJobTimedOut.
int WaitGraphJob(GraphJob* job, const std::atomic<int32_t>* progress)
{
  uint32_t limit = g_dshow.graphTimeLimitMs.load(std::memory_order_acquire);
  int32_t seen = progress ? progress->load(std::memory_order_acquire) : 0;
  DWORD since = GetTickCount();
  for (;;) {
    if (WaitGraphSlice(job->done)) return 0;
    if (job->calls.betweenWaits && job->calls.betweenWaits() != 0) return kGraphJobQuit;
    int32_t now = progress ? progress->load(std::memory_order_acquire) : 0;
    if (now != seen) {
      seen = now;
      since = GetTickCount();
    } else if (GetTickCount() - since >= limit) {
      return kGraphJobTimedOut;
    }
  }
}

// Leaves the job to its thread, counted from now on as one left inside the platform (the
// process must not tear it down as it ends); false when the thread finished first, and then
// its result stands.
bool GiveUpGraphJob(GraphJob* job)
{
  NoteThreadLeftInPlatformCall();
  int32_t running = kJobRunning;
  if (job->state.compare_exchange_strong(running, kJobGivenUp, std::memory_order_acq_rel)) return true;
  NoteLeftThreadReturned();
  return false;
}

}  // namespace

int RunGraphJob(const GraphJobCalls* calls, void* data, const std::atomic<int32_t>* progress)
{
  GraphJob* job = new (std::nothrow) GraphJob();
  if (!job) return kGraphJobNoThread;
  job->calls = *calls;
  job->data = data;
  job->references.store(2, std::memory_order_release);
  job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = job->done ? CreateThread(nullptr, 0, GraphJobThread, job, 0, nullptr) : nullptr;
  if (!thread) {
    if (job->done) CloseHandle(job->done);
    delete job;
    return kGraphJobNoThread;
  }
  CloseHandle(thread);
  int waited = WaitGraphJob(job, progress);
  if (waited != 0 && !GiveUpGraphJob(job)) waited = 0;
  int result = waited == 0 ? job->result : waited;
  ReleaseGraphJob(job);
  return result;
}

uint32_t SetGraphTimeLimitMs(uint32_t limitMs)
{
  return g_dshow.graphTimeLimitMs.exchange(limitMs > 0 ? limitMs : (uint32_t)kDefaultGraphTimeLimitMs, std::memory_order_acq_rel);
}
