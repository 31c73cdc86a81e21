// A periodic schedule that counts its late cycles.
//
//   tasking::periodic every(10ms);  // or real_time::milliseconds(10)
//   for (;;) {
//     work();
//     const tasking::cycle c = every.wait();  // c.lateness, c.late, c.late_cycles
//   }
//
// The schedule is drift-free: the k-th deadline is the start plus k periods,
// whatever the lateness of earlier wake-ups (each wait is a delay_until to
// its deadline). A wake-up's lateness is how long after its deadline the
// clock read when the delay returned; a cycle is late when that exceeds the
// tolerance, which includes the cycles whose work overran the period (the
// deadline had passed before the wait, which then returns at once). The
// schedule does not skip deadlines: a loop that fell behind runs its late
// cycles back to back until it has caught up, each one counted.
//
// A periodic belongs to the task that waits on it; it takes no lock and
// allocates nothing. The first deadline is one period after `start`.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <chrono>
#include <cstdint>

#include "real_time/clock.h"

namespace tasking {

// What one wait reports.
struct cycle {
  std::int64_t number = 0;            // 1 for the first wait, then one more each
  real_time::Time deadline = 0;       // the deadline it slept to
  real_time::Time_Span lateness = 0;  // the clock at wake-up minus the deadline
  bool late = false;                  // lateness above the tolerance
  std::int64_t late_cycles = 0;       // the late cycles so far, this one included
};

// A drift-free schedule of deadlines one period apart, for the task that
// waits on it.
class periodic {
 public:
  // The default tolerance: a wake-up within 1 ms of its deadline is on time.
  static constexpr real_time::Time_Span default_tolerance = real_time::milliseconds(1);

  // A schedule whose first deadline is one `period` after `start`. Raises
  // CONSTRAINT_ERROR for a period that is not positive or a negative
  // tolerance.
  explicit periodic(real_time::Time_Span period, real_time::Time_Span tolerance = default_tolerance,
                    real_time::Time start = real_time::clock());

  // The schedule in std::chrono durations (rounded up to whole nanoseconds)
  // and, for `start`, a time point of real_time::steady_clock.
  //@{
  template <typename Rep, typename Period>
  explicit periodic(std::chrono::duration<Rep, Period> period)
      : periodic(real_time::nanoseconds_of(period)) {}
  template <typename Rep, typename Period, typename Rep2, typename Period2>
  periodic(std::chrono::duration<Rep, Period> period,
           std::chrono::duration<Rep2, Period2> tolerance)
      : periodic(real_time::nanoseconds_of(period), real_time::nanoseconds_of(tolerance)) {}
  template <typename Rep, typename Period, typename Rep2, typename Period2, typename D>
  periodic(std::chrono::duration<Rep, Period> period,
           std::chrono::duration<Rep2, Period2> tolerance,
           std::chrono::time_point<real_time::steady_clock, D> start)
      : periodic(real_time::nanoseconds_of(period), real_time::nanoseconds_of(tolerance),
                 real_time::time_of(start)) {}
  //@}

  // Sleeps until the next deadline and reports the cycle.
  cycle wait();

  real_time::Time_Span period() const { return period_; }  // the period
  real_time::Time next_deadline() const { return next_; }  // what the next wait sleeps to
  // The report of the last wait (number 0 before the first).
  const cycle& last() const { return last_; }
  // The late cycles so far (last().late_cycles).
  std::int64_t late_cycles() const { return last_.late_cycles; }
  // The largest lateness so far.
  real_time::Time_Span worst_lateness() const { return worst_; }

 private:
  real_time::Time_Span period_;
  real_time::Time_Span tolerance_;
  real_time::Time next_;
  cycle last_;
  real_time::Time_Span worst_ = 0;
};

}  // namespace tasking
