#include "real_time/clock.h"

#include <algorithm>
#include <cstdio>

#include "real_time/virtual_clock.h"
#include "tasking/failure.h"
#include "tasking/os/clock.h"
#include "tasking/os/valgrind_annotations.h"

namespace real_time {
namespace {

// Written once by initialize_clock before any other thread exists, read only
// afterwards: thread creation orders the write before every other reader.
struct clock_state {
  bool initialized = false;
  std::int64_t resolution_ns = 1;
  std::int64_t base_counter = 0;          // one monotonic reading
  std::int64_t base_monotonic_clock = 0;  // the wall clock at that instant
};
clock_state state;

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
  if (state.initialized) return;
  std::int64_t resolution = 0;
  std::int64_t counter = 0;
  std::int64_t wall = 0;
  if (!tasking::os::clock_resolution(CLOCK_MONOTONIC, resolution) ||
      !tasking::os::read_clock(CLOCK_MONOTONIC, counter) ||
      !tasking::os::read_clock(CLOCK_REALTIME, wall)) {
    tasking::raise(tasking::failure_kind::program_error, "real_time::initialize_clock",
                   "cannot get high performance counter frequency");
  }
  state.resolution_ns = resolution;
  state.base_counter = counter;
  state.base_monotonic_clock = wall;
  state.initialized = true;
  // Read by every thread without a lock, written only by the virtual clock's
  // switch and jumps: atomics, which valgrind's checkers do not model.
  tasking::os::exempt_from_race_checks(&internal::virtual_time_on, sizeof internal::virtual_time_on,
                                       true);
  tasking::os::exempt_from_race_checks(&internal::virtual_now, sizeof internal::virtual_now, true);
}

std::int64_t tick() {
  return state.resolution_ns;
}

namespace internal {
std::atomic<bool> virtual_time_on{false};
std::atomic<Time> virtual_now{0};
}  // namespace internal

Time clock() {
  if (on_virtual_clock()) [[unlikely]]
    return internal::virtual_now.load(std::memory_order_acquire);
  std::int64_t counter = 0;
  tasking::os::read_clock(CLOCK_MONOTONIC, counter);
  return state.base_monotonic_clock + (counter - state.base_counter);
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
