#include "real_time/clock.h"

#include <algorithm>
#include <cstdio>

#include "real_time/virtual_clock.h"
#include "tasking/failure.h"
#include "tasking/os/clock.h"
#include "tasking/os/valgrind_annotations.h"

namespace real_time {
namespace {

struct clock_state {
  std::int64_t resolution_ns = 1;
  std::int64_t base_counter = 0;          // one monotonic reading
  std::int64_t base_monotonic_clock = 0;  // the wall clock at that instant
};

clock_state capture() {
  clock_state captured;
  if (!tasking::os::clock_resolution(CLOCK_MONOTONIC, captured.resolution_ns) ||
      !tasking::os::read_clock(CLOCK_MONOTONIC, captured.base_counter) ||
      !tasking::os::read_clock(CLOCK_REALTIME, captured.base_monotonic_clock)) {
    tasking::raise(tasking::failure_kind::program_error, "real_time::initialize_clock",
                   "cannot get high performance counter frequency");
  }
  // Read by every thread without a lock, written only by the virtual clock's
  // switch and jumps: atomics, which valgrind's checkers do not model.
  tasking::os::exempt_from_race_checks(&internal::virtual_time_on, sizeof internal::virtual_time_on,
                                       true);
  tasking::os::exempt_from_race_checks(&internal::virtual_now, sizeof internal::virtual_now, true);
  return captured;
}

// Captured once, on the first use of the clock from any thread (the static's
// initialization orders the write before every reader), read only afterwards.
// A capture that fails raises, and the next use tries again.
const clock_state& state() {
  static const clock_state captured = capture();
  return captured;
}

// The file's name without its folders.
const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

}  // namespace

void initialize_clock() {
  (void)state();
}

std::int64_t tick() {
  return state().resolution_ns;
}

namespace internal {
std::atomic<bool> virtual_time_on{false};
std::atomic<Time> virtual_now{0};
}  // namespace internal

Time clock() {
  if (on_virtual_clock()) [[unlikely]]
    return internal::virtual_now.load(std::memory_order_acquire);
  const clock_state& base = state();
  std::int64_t counter = 0;
  tasking::os::read_clock(CLOCK_MONOTONIC, counter);
  return base.base_monotonic_clock + (counter - base.base_counter);
}

Time add(Time t, Time_Span s, const char* file, int line) {
  Time sum = 0;
  if (__builtin_add_overflow(t, s, &sum)) {
    char location[tasking::failure::max_message + 1];
    const int n = std::snprintf(location, sizeof location, "%s:%d ", base_name(file), line);
    throw tasking::failure(
        tasking::failure_kind::constraint_error,
        {location, std::min(static_cast<std::size_t>(std::max(n, 0)), sizeof location - 1)},
        "overflow check failed");
  }
  return sum;
}

}  // namespace real_time
