#include "real_time/delays.h"

#include "tasking/internal/task_record.h"
#include "tasking/internal/trace_hooks.h"

namespace real_time {

using tasking::task_states;

void timed_delay(tasking::task_id t, std::int64_t value, delay_mode mode) {
  // Only a task's own thread may put it to sleep: its state tells wakers why
  // it sleeps.
  if (t != tasking::self()) tasking::internal::fatal("timed_delay", "called for another task");
  Time now = clock();
  t->l.lock();
  Time deadline = value;
  Time_Span remaining = value;  // positive when the delay has to wait
  // Saturate instead of overflowing: a deadline beyond the 64-bit range is
  // never reached, one before it has passed.
  if (mode == delay_mode::absolute) {
    if (__builtin_sub_overflow(value, now, &remaining)) remaining = value < now ? -1 : INT64_MAX;
  } else if (__builtin_add_overflow(now, value, &deadline)) {
    deadline = value < 0 ? INT64_MIN : INT64_MAX;
  }
  const tasking::internal::trace::wait_scope traced(t, task_states::delay_sleep, deadline);
  if (remaining > 0) {
    t->state = task_states::delay_sleep;
    t->wait_deadline = deadline;
    for (;;) {
      tasking::internal::sleep_until_deadline(t, deadline, now);
      now = clock();
      if (now >= deadline) break;
    }
    t->state = task_states::runnable;
  }
  t->l.unlock();
  tasking::os::yield();
}

void delay_until(Time t) {
  timed_delay(tasking::self(), t, delay_mode::absolute);
}

void delay_for(Duration d) {
  if (d > max_sensible_delay) d = max_sensible_delay;
  timed_delay(tasking::self(), d, delay_mode::relative);
}

}  // namespace real_time
