// Start-up, shutdown and the pump's result, as the game sees them.
#include "core/core_local.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include <gtest/gtest.h>

TEST(Lifecycle, ShutdownWithoutStartTouchesNothing)
{
  EXPECT_EQ(ShutdownEngine(), 0);
  EXPECT_EQ(g_engine.running, 0);
}

TEST(Lifecycle, StartTwiceThenShutdown)
{
  ASSERT_EQ(StartTestEngine("LifecycleTest"), 0);
  EXPECT_EQ(g_engine.running, 1);
  EXPECT_EQ(g_engine.starting, 0);
  // Starting a running engine succeeds but does not nest: the single shutdown below is enough to
  // bring running back to 0.
  EXPECT_EQ(StartEngine(), 0);
  EXPECT_EQ(g_engine.running, 1);
  EXPECT_EQ(ShutdownEngine(), 0);
  EXPECT_EQ(g_engine.running, 0);
  EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(Lifecycle, StartsAgainAfterShutdown)
{
  ASSERT_EQ(StartTestEngine("LifecycleTest"), 0);
  ASSERT_EQ(ShutdownEngine(), 0);
  ASSERT_EQ(StartTestEngine("LifecycleTest"), 0);
  EXPECT_EQ(g_engine.running, 1);
  EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(Lifecycle, PumpReportsTheQuitFlag)
{
  ASSERT_EQ(StartTestEngine("LifecycleTest"), 0);
  EXPECT_EQ(PumpMessages(), 0);
  g_window.quit = 1;
  EXPECT_EQ(PumpMessages(), -1);
  // The pump reports the flag without clearing it, so a second call gives -1 again.
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(ShutdownEngine(), 0);
  // The test set this global by hand, so it also resets it; a value left at 1 could make the pump
  // report quitting in a later test.
  g_window.quit = 0;
}

TEST(Lifecycle, EndRequestFlag)
{
  SetEndRequest();
  EXPECT_EQ(IsEndRequested(), 1);
  ClearEndRequest();
  EXPECT_EQ(IsEndRequested(), 0);
}
