// A program that gave up graphs whose threads still wait inside the platform's parser, then
// shut the engine down and ended. given_up_ends.sh runs it several times and reads each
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
}

}  // namespace
