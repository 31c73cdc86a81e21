// One periodic worker's loop and nothing else, for counting its system calls
// (bench/run runs it under `strace -f -c`): `cycles` cycles of the program's
// schedule at `period_ms`, either the runtime's (add the period to an
// absolute deadline, delay_until) or the baseline's (clock_nanosleep with
// TIMER_ABSTIME on CLOCK_MONOTONIC).
//
// Usage: periodic_loop delay_until|clock_nanosleep CYCLES PERIOD_MS

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/lines.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/tasks.h"

int main(int argc, char** argv) {
  if (argc != 4 ||
      (std::strcmp(argv[1], "delay_until") != 0 && std::strcmp(argv[1], "clock_nanosleep") != 0)) {
    std::fprintf(stderr, "usage: %s delay_until|clock_nanosleep CYCLES PERIOD_MS\n", argv[0]);
    return 2;
  }
  const std::int64_t cycles = std::atoll(argv[2]);
  const std::int64_t period_ns = std::atoll(argv[3]) * 1'000'000;
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  if (std::strcmp(argv[1], "delay_until") == 0) {
    real_time::Time next = real_time::clock();
    for (std::int64_t i = 0; i < cycles; ++i) {
      next = real_time::add(next, period_ns);
      real_time::delay_until(next);
    }
  } else {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t next = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    for (std::int64_t i = 0; i < cycles; ++i) {
      next += period_ns;
      const timespec deadline{static_cast<time_t>(next / 1'000'000'000), next % 1'000'000'000};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
    }
  }
  return 0;
}
