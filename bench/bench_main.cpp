// The main of every benchmark binary: sets the runtime up as the program's
// entry does (the clock, the console, the tasking support with this thread as
// the environment task), then runs the benchmarks that the command line selects.

#include <benchmark/benchmark.h>

#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/tasks.h"

int main(int argc, char** argv) {
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
