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
//
// The same clock as std::chrono sees it: `steady_clock` meets the standard's
// clock requirements and reads clock(); its epoch is clock()'s zero, so a
// time point and a Time stand for the same instant. The typed layer takes its
// time in these terms (std::chrono durations, and time points of this clock),
// so that the compiler checks units and tells a duration from a deadline; the
// raw interface keeps its nanosecond counts.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>
#include <utility>

namespace real_time {

using Time = std::int64_t;       // a point on the clock, in nanoseconds
using Time_Span = std::int64_t;  // a signed distance between two points
using Duration = std::int64_t;   // a relative delay

// Captures the clock state, if no use of the clock has. Later calls do
// nothing. Raises PROGRAM_ERROR when the monotonic source cannot be read.
void initialize_clock();

// The clock's resolution in whole nanoseconds.
std::int64_t tick();

// The current reading, in nanoseconds since 1970 (or virtual time, under a
// virtual_clock).
Time clock();

// `n` seconds as a span.
constexpr Time_Span seconds(std::int32_t n) {
  return std::int64_t{n} * 1'000'000'000;
}
// `n` milliseconds as a span.
constexpr Time_Span milliseconds(std::int32_t n) {
  return std::int64_t{n} * 1'000'000;
}

// t + s, exactly. A sum outside the 64-bit range raises CONSTRAINT_ERROR with
// "<file>:<line> overflow check failed", the location being the caller's.
Time add(Time t, Time_Span s, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// clock() as a std::chrono clock: nanosecond ticks from clock()'s zero.
struct steady_clock {
  using rep = std::int64_t;                                  // the count of nanoseconds
  using period = std::nano;                                  // one tick is a nanosecond
  using duration = std::chrono::duration<rep, period>;       // a span on this clock
  using time_point = std::chrono::time_point<steady_clock>;  // a reading of this clock
  static constexpr bool is_steady = true;                    // monotonic, never re-based

  // clock()'s current reading as a time point.
  static time_point now() { return time_point(duration(clock())); }
};

// Whether T is a std::chrono duration (of any representation and unit).
template <typename T>
inline constexpr bool is_duration_v = false;
template <typename Rep, typename Period>
inline constexpr bool is_duration_v<std::chrono::duration<Rep, Period>> = true;

// Whether T is a time point of steady_clock (of any precision).
template <typename T>
inline constexpr bool is_time_point_v = false;
template <typename D>
inline constexpr bool is_time_point_v<std::chrono::time_point<steady_clock, D>> = true;
// Whether T is a time point of a clock other than steady_clock
// (std::chrono::steady_clock's, say), which counts from another epoch.
template <typename T>
inline constexpr bool is_other_clock_time_point_v = false;
template <typename C, typename D>
inline constexpr bool is_other_clock_time_point_v<std::chrono::time_point<C, D>> =
    !std::is_same_v<C, steady_clock>;

// The nanoseconds of `d`, rounded up (a wait is never shorter than asked) and
// held to the 64-bit range.
template <typename Rep, typename Period>
constexpr std::int64_t nanoseconds_of(std::chrono::duration<Rep, Period> d) {
  using per_unit = std::ratio_divide<Period, std::nano>;  // nanoseconds in one unit of d
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
  if constexpr (std::is_floating_point_v<Rep>) {
    const long double n = static_cast<long double>(d.count()) * per_unit::num / per_unit::den;
    if (!(n < static_cast<long double>(top))) return top;  // also for NaN: never reached
    if (n <= static_cast<long double>(bottom)) return bottom;
    const auto whole = static_cast<std::int64_t>(n);  // toward zero
    return whole < n ? whole + 1 : whole;
  } else {
    if (!std::in_range<std::int64_t>(d.count())) return d.count() < 0 ? bottom : top;
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(d.count()), per_unit::num, &scaled)) {
      return d.count() < 0 ? bottom : top;
    }
    if constexpr (per_unit::den == 1) {
      return scaled;
    } else {
      return scaled / per_unit::den + (scaled % per_unit::den > 0 ? 1 : 0);
    }
  }
}

// The reading that `t` stands for, rounded up likewise.
template <typename D>
constexpr Time time_of(std::chrono::time_point<steady_clock, D> t) {
  return nanoseconds_of(t.time_since_epoch());
}

// The reading `d` after the current one; a sum beyond the 64-bit range is
// held to it (a deadline never reached).
inline Time deadline_after(std::int64_t d) {
  Time deadline = 0;
  if (__builtin_add_overflow(clock(), d, &deadline)) {
    deadline = d < 0 ? std::numeric_limits<Time>::min() : std::numeric_limits<Time>::max();
  }
  return deadline;
}

}  // namespace real_time
