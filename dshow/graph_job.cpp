// Graph work with a bound. Wine's parsers can wait for ever inside a graph call (a damaged
// file under RenderFile, Run or Stop), so graph work runs on a thread of its own and the caller
// gives it up once it has made no progress for the time limit. A given-up thread is never
// killed (it may hold the loader's or the parser's locks); should its call ever return, the
// thread releases what the work made. The thread joins the multithreaded apartment, the one
// the engine's main thread lives in, so the caller may go on using what the work made.
#include "dshow/dshow.h"
#include <cstring>
#include <new>

namespace {

enum { kJobRunning = 0, kJobDone = 1, kJobGivenUp = 2, kSliceMs = 50, kDefaultLimitMs = 10000 };

struct DshowModuleState {
  std::atomic<uint32_t> graphTimeLimitMs{kDefaultLimitMs};
};
DshowModuleState g_dshow;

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
  if (job->state.compare_exchange_strong(running, kJobDone, std::memory_order_acq_rel)) SetEvent(job->done);
  else job->calls.cleanup(job->data);  // the caller has gone: nobody else will release it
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
  int32_t running = kJobRunning;
  // The thread may finish between the last wait and the give-up: then its result stands.
  if (waited != 0 && !job->state.compare_exchange_strong(running, kJobGivenUp, std::memory_order_acq_rel))
    waited = 0;
  int result = waited == 0 ? job->result : waited;
  ReleaseGraphJob(job);
  return result;
}

uint32_t SetGraphTimeLimitMs(uint32_t limitMs)
{
  return g_dshow.graphTimeLimitMs.exchange(limitMs > 0 ? limitMs : (uint32_t)kDefaultLimitMs, std::memory_order_acq_rel);
}

namespace {

bool StartsWith(const uint8_t* head, size_t size, const char* bytes, size_t length)
{
  return size >= length && memcmp(head, bytes, length) == 0;
}

// An MPEG audio frame header: the sync bits, and no reserved version, layer, bit rate or rate.
bool IsMp3FrameHead(const uint8_t* head, size_t size)
{
  if (size < 3 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
  return (head[1] >> 3 & 3) != 1 && (head[1] >> 1 & 3) != 0 && head[2] >> 4 != 15 && (head[2] >> 2 & 3) != 3;
}

}  // namespace

// The containers the platform's graphs play: RIFF AVI, Ogg, MPEG program and video streams,
// ASF, and MP3 as frames or behind an ID3 tag. WAVE is played too, but is the engine's own.
bool IsGraphContentHead(const uint8_t* head, size_t size)
{
  static const struct {
    const char* bytes;
    size_t length;
  } kSignatures[] = {{"OggS", 4},
                     {"\0\0\1\xBA", 4},
                     {"\0\0\1\xB3", 4},
                     {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16},
                     {"ID3", 3}};
  for (const auto& s : kSignatures)
    if (StartsWith(head, size, s.bytes, s.length)) return true;
  bool avi = StartsWith(head, size, "RIFF", 4) && size >= 12 && memcmp(head + 8, "AVI ", 4) == 0;
  return avi || IsMp3FrameHead(head, size);
}
