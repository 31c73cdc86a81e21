// The real-time clock: one monotonic clock with a nanosecond unit, and the
// span arithmetic the program needs.
//
// The clock state is captured once, on the clock's first use from any thread
// (or by initialize_clock, which no program needs to call): the monotonic
// source's resolution and a base pair (one
// monotonic reading, and the wall-clock time at that instant in nanoseconds
// since 1970). A reading is that wall-clock base plus the monotonic advance
// since the base reading; it is never re-based, so setting the wall clock
// changes neither readings nor delays. Readings take no lock and allocate
// nothing, and may be made from any thread.
#pragma once

#include <cstdint>

namespace real_time {

using Time = std::int64_t;       // a point on the clock, in nanoseconds
using Time_Span = std::int64_t;  // a signed distance between two points
using Duration = std::int64_t;   // a relative delay

// Captures the clock state, if no use of the clock has. Later calls do
// nothing. Raises PROGRAM_ERROR when the monotonic source cannot be read.
void initialize_clock();

// The clock's resolution in whole nanoseconds.
std::int64_t tick();

Time clock();

constexpr Time_Span seconds(std::int32_t n) {
  return std::int64_t{n} * 1'000'000'000;
}
constexpr Time_Span milliseconds(std::int32_t n) {
  return std::int64_t{n} * 1'000'000;
}

// t + s, exactly. A sum outside the 64-bit range raises CONSTRAINT_ERROR with
// "<file>:<line> overflow check failed", the location being the caller's.
Time add(Time t, Time_Span s, const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace real_time
