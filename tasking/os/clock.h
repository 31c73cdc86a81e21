// Clock reads of the operating-system layer, in nanoseconds.
//
// Inline because `real_time::clock` is one of these reads plus an addition,
// and an out-of-line call would be a measurable part of it.
#pragma once

#include <time.h>

#include <cstdint>

namespace tasking::os {

constexpr std::int64_t to_nanoseconds(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Reads `clock_id` into `ns`; false when the system cannot read that clock.
inline bool read_clock(clockid_t clock_id, std::int64_t& ns) {
  timespec ts;
  if (clock_gettime(clock_id, &ts) != 0) return false;
  ns = to_nanoseconds(ts);
  return true;
}

// The resolution of `clock_id` in whole nanoseconds (at least 1).
inline bool clock_resolution(clockid_t clock_id, std::int64_t& ns) {
  timespec ts;
  if (clock_getres(clock_id, &ts) != 0) return false;
  ns = to_nanoseconds(ts);
  if (ns < 1) ns = 1;
  return true;
}

}  // namespace tasking::os
