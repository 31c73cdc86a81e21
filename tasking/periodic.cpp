/*
 * Sleeps to one absolute deadline per wait, measures how late the clock reads afterwards, and
 * moves the deadline on.
 */
#include "tasking/periodic.h"

#include <algorithm>

#include "real_time/delays.h"
#include "tasking/failure.h"

namespace tasking {

periodic::periodic(real_time::Time_Span period, real_time::Time_Span tolerance,
                   real_time::Time start)
    : period_(period), tolerance_(tolerance), next_(start) {
  if (period <= 0)
    raise(failure_kind::constraint_error, "tasking::periodic", "period not positive");
  if (tolerance < 0) {
    raise(failure_kind::constraint_error, "tasking::periodic", "negative tolerance");
  }
  next_ = real_time::add(next_, period_);
}

cycle periodic::wait() {
  const real_time::Time deadline = next_;
  real_time::delay_until(deadline);
  const real_time::Time_Span lateness = real_time::clock() - deadline;
  const bool late = lateness > tolerance_;
  // The new report is built whole from the old one before replacing it, so both counts carry on.
  last_ = {last_.number + 1, deadline, lateness, late, last_.late_cycles + (late ? 1 : 0)};
  worst_ = std::max(worst_, lateness);
  // Steps from the deadline, not the clock: with period 10, waking at 27 for deadline 20 still
  // gives 30.
  next_ = real_time::add(next_, period_);
  return last_;
}

}  // namespace tasking
