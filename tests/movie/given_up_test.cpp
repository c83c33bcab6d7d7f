// A program that gave up graphs whose threads still wait inside the platform's parser, then
// shut the engine down and ended, with one more thread holding the loader lock. given_up_ends.sh runs it several times and reads each
// run's exit code and the end of its log: the process itself must end as any other does.
#include "core/core.h"
#include "dshow/dshow.h"
#include "graphics/graphics.h"
#include "tests/support/engine_test.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// More than one: however many graphs a program gave up, it ends the same way.
enum { kGivenUpGraphs = 3, kGraphLimitMs = 500 };

// A thread given up inside the platform may hold the loader lock for good as the process ends.
DWORD WINAPI HoldLoaderLockForGood(void* held)
{
  typedef LONG(WINAPI * LockLoaderLock)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
  auto lock = reinterpret_cast<LockLoaderLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
  ULONG state = 0;
  ULONG_PTR cookie = 0;
  if (lock && lock(0, &state, &cookie) == 0) SetEvent(held);
  Sleep(INFINITE);
  return 0;
}

TEST(GivenUpGraphs, TheEngineShutsDownWithThemStillWaiting)
{
  ASSERT_EQ(StartTestEngineWithoutDevice("GivenUpGraphs"), 0);
  SetGraphTimeLimitMs(kGraphLimitMs);  // the file never renders: any limit gives it up
  for (int i = 0; i < kGivenUpGraphs; ++i) {
    // A name each: a given-up graph keeps its file open.
    std::string name = "unreadable_" + std::to_string(i) + ".avi";
    ASSERT_TRUE(CopyFileA("unreadable_pictures.avi", name.c_str(), FALSE)) << name;
    size_t before = ReadLogBytes().size();
    EXPECT_EQ(LoadGraphicFile(name.c_str(), 0), -1);
    EXPECT_NE(ReadLogBytes().substr(before).find("ムービーのグラフの構築が時間内に終わらないので打ち切りました"), std::string::npos)
        << name << " was not given up";
  }
  ShutdownEngine();
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, HoldLoaderLockForGood, held, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0) << "no thread took the loader lock";
}

}  // namespace
