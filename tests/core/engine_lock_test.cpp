// The engine lock with real threads: re-entrancy and strict first-come hand-over.
#include "core/core_test_hooks.h"
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Polls until exactly this many threads are queued on the engine lock, which lets a test fix the
// arrival order without guessing at delays. There is no timeout: a count that is never reached
// hangs the test.
void WaitForWaiters(int32_t count)
{
  while (CountEngineLockWaiters() != count) Sleep(1);
}

struct RunOrder {
  std::mutex mutex;
  std::vector<char> names;
  // The list has its own mutex, so recording works even if the engine lock let two threads in at
  // once.
  void Add(char name)
  {
    std::lock_guard<std::mutex> hold(mutex);
    names.push_back(name);
  }
};

}  // namespace

TEST(EngineLock, OwnerReleasesEveryLevelBeforeAWaiterRuns)
{
  LockEngine();
  LockEngine();
  LockEngine();
  std::atomic<bool> ran{false};
  std::thread waiter([&] {
    LockEngine();
    ran = true;
    UnlockEngine();
  });
  WaitForWaiters(1);
  UnlockEngine();
  UnlockEngine();
  // Three locks minus two unlocks leave one level held; the pause gives the waiter time to show up
  // if it got in too early.
  Sleep(50);
  EXPECT_FALSE(ran);
  UnlockEngine();
  waiter.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(CountEngineLockWaiters(), 0);
}

TEST(EngineLock, HandsOverInArrivalOrderEvenToLateComers)
{
  RunOrder order;
  std::thread late;
  auto queued = [&](char name) {
    return std::thread([&order, &late, name] {
      LockEngine();
      if (name == 'A') {  // E arrives while B and C still wait: it must queue behind them
        late = std::thread([&order] {
          LockEngine();
          order.Add('E');
          UnlockEngine();
        });
        // A still owns the lock here, so the three waiters are B, C and E.
        WaitForWaiters(3);
      }
      order.Add(name);
      UnlockEngine();
    });
  };
  LockEngine();
  std::thread a = queued('A');
  WaitForWaiters(1);
  std::thread b = queued('B');
  WaitForWaiters(2);
  std::thread c = queued('C');
  WaitForWaiters(3);
  UnlockEngine();
  a.join();
  b.join();
  c.join();
  // A's thread assigns late, so it can be joined only after a.join() has returned.
  late.join();
  EXPECT_EQ(std::string(order.names.begin(), order.names.end()), "ABCE");
}

TEST(EngineLock, WorksAgainAfterTearDown)
{
  LockEngine();
  UnlockEngine();
  TearDownEngineLock();
  std::atomic<bool> ran{false};
  LockEngine();
  std::thread waiter([&] {
    LockEngine();
    ran = true;
    UnlockEngine();
  });
  WaitForWaiters(1);
  TearDownEngineLock();  // a waiter keeps the events alive
  UnlockEngine();
  waiter.join();
  EXPECT_TRUE(ran);
}
