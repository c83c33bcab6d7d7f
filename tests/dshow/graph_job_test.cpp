// Graph work with a bound: a call that never returns costs its thread, not the caller, and a
// thread given up releases what it made if its call returns after all.
#include "dshow/dshow.h"
#include "core/process_end.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

struct StuckWork {
  HANDLE release;                 // set by the test: the "stuck" call returns
  std::atomic<int32_t> progress;
  std::atomic<int32_t> cleanedUp;
};

int WorkThatSticks(void* data)
{
  WaitForSingleObject(static_cast<StuckWork*>(data)->release, INFINITE);
  return 7;
}

void NoteCleanup(void* data) { static_cast<StuckWork*>(data)->cleanedUp.store(1); }

// Lets the stuck work go and waits until its thread has released it.
void ReleaseAndAwaitCleanup(StuckWork* work)
{
  SetEvent(work->release);
  while (!work->cleanedUp.load()) Sleep(10);
}

// Progress made by the caller's own between-waits call: a step is never late, however busy
// the machine, so only once the steps stop can the limit run out.
std::atomic<int32_t> g_steps{0};
int32_t g_stepsToMake;
DWORD g_lastStepAt;

int StepBetweenWaits()
{
  if (g_steps.load() < g_stepsToMake) {
    g_steps.fetch_add(1);
    g_lastStepAt = GetTickCount();
  }
  return 0;
}

int ApartmentOfThread(void*)
{
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? (int)type : -1;
}

const GraphJobCalls kStuckCalls = {WorkThatSticks, NoteCleanup, nullptr};

}  // namespace

TEST(GraphJob, WorkThatEndsInTimeGivesItsResult)
{
  StuckWork work = {CreateEventW(nullptr, TRUE, TRUE, nullptr), {0}, {0}};
  int32_t left = g_processEnd.threadsLeftInPlatformCalls.load();
  EXPECT_EQ(RunGraphJob(&kStuckCalls, &work, nullptr), 7);
  EXPECT_EQ(work.cleanedUp.load(), 0);
  EXPECT_EQ(g_processEnd.threadsLeftInPlatformCalls.load(), left) << "nothing left behind";
  const GraphJobCalls apartment = {ApartmentOfThread, NoteCleanup, nullptr};
  EXPECT_EQ(RunGraphJob(&apartment, &work, nullptr), (int)APTTYPE_MTA) << "the engine's apartment";
  CloseHandle(work.release);
}

// A given-up thread counts as left inside the platform, so the process will not tear it down
// as it ends, until its call returns after all.
TEST(GraphJob, StuckWorkIsGivenUpAndCleansUpWhenItReturns)
{
  uint32_t old = SetGraphTimeLimitMs(300);
  auto* work = new StuckWork{CreateEventW(nullptr, TRUE, FALSE, nullptr), {0}, {0}};
  int32_t left = g_processEnd.threadsLeftInPlatformCalls.load();
  EXPECT_EQ(RunGraphJob(&kStuckCalls, work, &work->progress), kGraphJobTimedOut);
  EXPECT_EQ(work->cleanedUp.load(), 0) << "the thread still holds the work";
  EXPECT_EQ(g_processEnd.threadsLeftInPlatformCalls.load(), left + 1);
  ReleaseAndAwaitCleanup(work);
  while (g_processEnd.threadsLeftInPlatformCalls.load() != left) Sleep(10);
  CloseHandle(work->release);
  delete work;
  SetGraphTimeLimitMs(old);
}

TEST(GraphJob, ProgressExtendsTheLimitAndQuitEndsTheWait)
{
  uint32_t old = SetGraphTimeLimitMs(300);
  StuckWork* work = new StuckWork{CreateEventW(nullptr, TRUE, FALSE, nullptr), {0}, {0}};
  g_stepsToMake = 15;  // a step a wait of 50 ms: more than the limit holds
  const GraphJobCalls stepping = {WorkThatSticks, NoteCleanup, StepBetweenWaits};
  EXPECT_EQ(RunGraphJob(&stepping, work, &g_steps), kGraphJobTimedOut);
  EXPECT_EQ(g_steps.load(), 15) << "given up only once the steps stopped";
  EXPECT_GE(GetTickCount() - g_lastStepAt, 300u) << "and a whole limit after the last";
  ReleaseAndAwaitCleanup(work);
  CloseHandle(work->release);
  delete work;

  static StuckWork quitWork = {CreateEventW(nullptr, TRUE, FALSE, nullptr), {0}, {0}};
  const GraphJobCalls quitting = {WorkThatSticks, NoteCleanup, [] { return 1; }};
  EXPECT_EQ(RunGraphJob(&quitting, &quitWork, nullptr), kGraphJobQuit);
  SetEvent(quitWork.release);
  SetGraphTimeLimitMs(old);
}

// Only a container the platform plays may reach a graph; images and WAVE are the engine's own,
// and unknown data (a TGA has no signature) is nobody's.
TEST(GraphJob, GraphContentHeads)
{
  struct Case {
    const char* bytes;
    size_t size;
    bool graph;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16, false},
      {"\xFF\xD8\xFF\xE0", 4, false},
      {"BM6\0\0\0", 6, false},
      {"DDS |\0\0\0", 8, false},
      {"BGRA\x08\x08\x08\x08", 8, false},
      {"RIFF\x24\0\0\0WAVEfmt ", 16, false},
      {"\0\0\x02\0\0\0\0\0\0\0\0\0\x04\0\x03\0", 16, false},  // a TGA
      {"RIFF\x24\0\0\0AVI LIST", 16, true},
      {"RIFF\x24\0\0\0AVI", 11, false},  // too short to tell
      {"RIFX\x24\0\0\0AVI LIST", 16, false},
      {"RIFF\x24\0\0\0AVJ LIST", 16, false},
      {"OggS\0\x02\0\0", 8, true},
      {"\0\0\1\xBA\x44\0", 6, true},
      {"\0\0\1\xB3\x04\0", 6, true},
      {"\0\0\1\xB5\x04\0", 6, false},
      {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16, true},
      {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6D", 16, false},
      {"ID3\x03\0\0\0\0", 8, true},
      {"\xFF\xFB\x90\x00", 4, true},   // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
      {"\xFF\xF3\x40\xC4", 4, true},   // MPEG-2 layer III
      {"\xFF\xEB\x90\x00", 4, false},  // reserved version
      {"\xFF\xF9\x90\x00", 4, false},  // reserved layer
      {"\xFF\xFB\xF0\x00", 4, false},  // bad bit rate
      {"\xFF\xFB\x9C\x00", 4, false},  // reserved sample rate
      {"\xFF\xFB", 2, false},
      {"\x5A\x13\xC7\x01", 4, false},
      {"", 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsGraphContentHead(reinterpret_cast<const uint8_t*>(c.bytes), c.size), c.graph) << c.size << " " << c.bytes;
}
