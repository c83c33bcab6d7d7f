// Asynchronous loading: packed parameters, job order, the main-thread hand-over, and
// handle deletion while a job is queued or running.
#include "core/core.h"
#include "core/core_local.h"
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Guards the pushes made on the worker. The test thread clears and reads g_order without it, at
// points where no RecordJob job is queued or running.
std::mutex g_orderLock;
std::vector<int32_t> g_order;
std::atomic<int32_t> g_release{0};

// Runs on the worker and leaves its packed number in g_order, so a test can see which jobs ran and
// in what order.
void RecordJob(AsyncJob* job)
{
  int32_t offset = 0;
  int32_t value = ReadJobParamInt(job->params, &offset);
  std::lock_guard<std::mutex> hold(g_orderLock);
  g_order.push_back(value);
}

// Packs in two passes: with a null block the writer only adds up the size, then the same call
// fills the allocated block from offset 0. Both passes must write the same parameters, or the
// block would not fit them.
AsyncJob* MakeJob(AsyncJobFunction function, int32_t value)
{
  int32_t size = 0;
  WriteJobParamInt(nullptr, &size, value);
  AsyncJob* job = AllocAsyncJob(size);
  job->function = function;
  int32_t offset = 0;
  WriteJobParamInt(job->params, &offset, value);
  return job;
}

// Expects to run on the thread whose id came in the request. The added 1000 shows that the result
// comes from this call: 234 comes back as 1234.
int AddOnMain(MainThreadRequest* request)
{
  EXPECT_EQ(GetCurrentThreadId(), (DWORD)request->arguments[1]);
  return (int)request->arguments[0] + 1000;
}

DWORD g_mainId;
std::atomic<int32_t> g_mainResult{0};

// Runs on the worker. The request can live on its stack because CallOnMainThread comes back with
// the function's result, so the call is over by then.
void HandToMain(AsyncJob* job)
{
  int32_t offset = 0;
  MainThreadRequest request = {};
  request.function = AddOnMain;
  request.arguments[0] = ReadJobParamInt(job->params, &offset);
  request.arguments[1] = (intptr_t)g_mainId;
  g_mainResult = CallOnMainThread(&request);
  EXPECT_EQ(-1, RunMainThreadRequests());  // only the main thread serves requests
}

struct LoadRecord {
  HandleHeader header;
};

// Keeps the only worker busy until g_release is set, then ends the load that the test began on the
// handle.
void WaitThenEnd(AsyncJob* job)
{
  int32_t offset = 0;
  HandleId handle = ReadJobParamInt(job->params, &offset);
  while (!g_release) Sleep(1);
  EndHandleAsyncLoad(handle);
}

// Serves main-thread requests while it waits, since a worker inside CallOnMainThread gets its
// answer only when this thread runs them.
template <typename Done>
void PumpUntil(Done done)
{
  while (!done()) {
    RunMainThreadRequests();
    Sleep(1);
  }
}

class AsyncLoad : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    LoadSystemApis();  // the millisecond clock that dates the jobs
    g_mainId = GetCurrentThreadId();
    ASSERT_EQ(0, InitAsyncLoadSystem(g_mainId));
    ASSERT_EQ(0, StartAsyncLoadWorkers(1));  // one worker runs at a time
  }
  static void TearDownTestSuite()
  {
    StopAsyncLoadWorkers();
    TermAsyncLoadSystem();
    ReleaseSystemApis();
  }
};

}  // namespace

TEST(JobParams, PackedInOrderWithStringsAndStructs)
{
  struct Pair {
    int16_t a;
    int32_t b;
  } pair = {7, 99};
  auto write = [&](uint8_t* block, int32_t* offset) {
    WriteJobParamInt(block, offset, -5);
    WriteJobParamString(block, offset, nullptr);
    WriteJobParamString(block, offset, "");
    WriteJobParamString(block, offset, "file.png");
    WriteJobParamStruct(block, offset, &pair, sizeof pair);
  };
  int32_t size = 0;
  write(nullptr, &size);
  // The terms are the int (4), the null string (a 2-byte length alone), "" (2 + 1), "file.png" (2
  // + 9 with its zero) and the struct behind its own 2-byte length.
  EXPECT_EQ(4 + 2 + 3 + 11 + 2 + (int32_t)sizeof pair, size);
  std::vector<uint8_t> block(size);
  int32_t offset = 0;
  write(block.data(), &offset);
  // The field sits at 6, after the int (4) and the null string (2). It is stored low byte first,
  // and its 3 counts the field itself and the closing zero.
  EXPECT_EQ(3, block[6] | block[7] << 8);  // the empty string's length field
  offset = 0;
  EXPECT_EQ(-5, ReadJobParamInt(block.data(), &offset));
  EXPECT_EQ(nullptr, ReadJobParamString(block.data(), &offset));
  EXPECT_STREQ("", ReadJobParamString(block.data(), &offset));
  EXPECT_STREQ("file.png", ReadJobParamString(block.data(), &offset));
  // Copied out because the struct starts at offset 22 (4 + 2 + 3 + 11 + 2), which is not a
  // multiple of 4 as its int32_t needs.
  Pair back;
  memcpy(&back, ReadJobParamStruct(block.data(), &offset), sizeof back);
  EXPECT_EQ(99, back.b);
  EXPECT_EQ(size, offset);
}

TEST_F(AsyncLoad, JobsRunInTheOrderTheyWereQueued)
{
  g_order.clear();
  // Each job queued on a later clock tick: jobs of the same tick go higher slot first.
  for (int32_t i = 0; i < 20; ++i) {
    QueueAsyncJob(MakeJob(RecordJob, i));
    int32_t queuedBy = GetTickMs();
    while (GetTickMs() == queuedBy) Sleep(1);
  }
  PumpUntil([] { return CountQueuedAsyncJobs() == 0; });
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(expected, g_order);
}

TEST_F(AsyncLoad, WorkerHandsACallToTheMainThread)
{
  g_mainResult = 0;
  QueueAsyncJob(MakeJob(HandToMain, 234));
  PumpUntil([] { return g_mainResult != 0; });
  EXPECT_EQ(1234, g_mainResult);
  // The result is stored before HandToMain returns, so the job may still be running here; the wait
  // keeps it from reaching into the next test.
  PumpUntil([] { return CountQueuedAsyncJobs() == 0; });
}

TEST_F(AsyncLoad, DeletingAHandleRemovesItsQueuedJobOrWaitsForTheRunningOne)
{
  ASSERT_EQ(0, RegisterHandleType(22, sizeof(LoadRecord), 16, nullptr, nullptr, "ロード"));
  g_release = 0;
  HandleId running = CreateHandle(22, -1);
  AsyncJob* first = MakeJob(WaitThenEnd, running);
  QueueAsyncJob(first);
  // Called after the job is queued, when the worker may already have it. With g_release still 0
  // the job cannot end the load before it is begun here.
  BeginHandleAsyncLoad(running, first->slot);
  PumpUntil([&] { return first->taken != 0; });
  // With one worker busy, the second job stays queued and is removed without running.
  HandleId queued = CreateHandle(22, -1);
  AsyncJob* second = MakeJob(RecordJob, 77);
  g_order.clear();
  QueueAsyncJob(second);
  BeginHandleAsyncLoad(queued, second->slot);
  EXPECT_EQ(1, IsHandleLoading(queued));
  EXPECT_EQ(0, DeleteHandle(queued));
  // The one left is the first job: a running job still counts until it is done.
  EXPECT_EQ(1, CountQueuedAsyncJobs());
  // A job that a worker has taken can no longer be removed, and -2 says so.
  EXPECT_EQ(-2, RemoveAsyncJob(first->slot, 1));
  // Must come before the delete below, which waits for a job that is itself waiting for this flag.
  g_release = 1;
  EXPECT_EQ(0, DeleteHandle(running));  // waits until the job lowered the count
  EXPECT_EQ(nullptr, GetHandleRecord(running));
  PumpUntil([] { return CountQueuedAsyncJobs() == 0; });
  // Had the removed job run, its 77 would be here.
  EXPECT_TRUE(g_order.empty());
  UnregisterHandleType(22);
}
