// Delays: sleeping until an absolute time or for a relative duration.
//
// A delaying task sleeps on its own lock and condition variable, in state
// delay_sleep while it actually waits and runnable before and after. It takes
// no other task's lock, and releases its own for every wait, so other threads
// may lock it meanwhile (to queue an entry call, say) without ending the
// delay. Nothing but the clock and cancellation end a delay (a cancelled
// task's delay raises CANCELLED at once, or when it is woken to see it): a
// signal or a spurious wake-up only starts another wait for the time that
// remains. Every delay ends with one yield of the processor (os::yield): a
// delay whose deadline had passed lets other ready threads run, so that a
// loop that fell behind does not hold its CPU; after a delay that slept the
// yield returns at once without a system call, as the sleep has just given
// the processor up. A periodic loop that sleeps to its next deadline so
// makes one system call per cycle, the timed wait.
//
// Periodic use: `next = add(next, period); delay_until(next);` from one clock
// reading puts the k-th deadline at that reading plus k periods; lateness of
// one wake-up does not carry over to later deadlines. With std::chrono time
// the same loop reads `next += period; delay_until(next);`, `next` a time
// point of steady_clock.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include "real_time/clock.h"
#include "tasking/tasks.h"

namespace real_time {

// 183 days: the longest relative delay.
constexpr Duration max_sensible_delay = 15'811'200'000'000'000;

// What timed_delay's value is: a span from the current reading (relative),
// or a reading of the clock (absolute).
enum class delay_mode : std::uint8_t { relative, absolute };

// The step both delays share, for task `t` (the calling task).
void timed_delay(tasking::task_id t, std::int64_t value, delay_mode mode);

// Returns once the clock reads `t` or later.
void delay_until(Time t);

// Returns once `d` has passed on the clock; at most max_sensible_delay.
void delay_for(Duration d);

// delay_until and delay_for in std::chrono terms: a time point of
// steady_clock, a duration of any unit (rounded up to whole nanoseconds).
//@{
template <typename D>
void delay_until(std::chrono::time_point<steady_clock, D> t) {
  delay_until(time_of(t));
}
template <typename Rep, typename Period>
void delay_for(std::chrono::duration<Rep, Period> d) {
  delay_for(nanoseconds_of(d));
}
//@}

}  // namespace real_time
