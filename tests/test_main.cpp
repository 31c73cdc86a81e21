// Every test binary starts as the program does: the clock, the console and
// the tasking support set up, the main thread as the environment task.

#include <gtest/gtest.h>

#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/tasks.h"

int main(int argc, char** argv) {
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
