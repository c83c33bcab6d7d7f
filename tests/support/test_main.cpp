// Every test program's entry point: GoogleTest's own, but the process ends itself.
#include <gtest/gtest.h>
#include "core/process_end.h"

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return EndProcessWithoutExitHandlers(RUN_ALL_TESTS());
}
