// Virtual time, for tests: a clock that only moves when nothing else can.
//
// A test declares a `virtual_clock` before it starts any task. From then on
// `real_time::clock()` reads virtual time, and every deadline of the runtime
// (delays, delay alternatives, timed calls, and so every periodic schedule
// built on delay_until, and the masters' deadlines of
// tasking/master_deadlines.h: a scope's cancel_at and cancel_after) is on it.
// Nothing sleeps in real time: when every task is durably blocked (tasks.h)
// and at least one deadline is to come, a task's or a master's, the runtime's
// monitor moves the clock to the earliest pending deadline at once and wakes
// the tasks due then (a master's deadline due then cancels its tasks); the
// others sleep on. A one-hour delay so takes one jump, some tens to a few
// hundred µs of real time. The clock never moves while a task may run: a
// task in its own code, one woken and not yet running, one that a call has
// been handed to, or a thread that is not a task but might call in
// (tasking/quiescence.h says how that is told).
//
// When every task is durably blocked and none waits for a deadline, nothing
// can ever go on: the deadlock report (tasking/quiescence.h) comes at once.
//
// The clock starts at the real clock's reading when the object is made, and
// the real clock is back when it is destroyed, which may move time backwards:
// declare it before the scope of the test's tasks, so that those have all
// ended by then (a task still in a timed wait then goes on waiting for its
// deadline on the real clock). One at a time in a process; making it while
// another task than the calling one still runs, or while one already
// exists, raises PROGRAM_ERROR.
//
//   TEST(Sampler, ReadsEverySecond) {
//     real_time::virtual_clock virtual_time;  // first, outlives the tasks
//     ... declare the scope and its tasks, start them ...
//     tasking::wait_until_blocked();           // every other task waits now
//     ... assert on what they did; real_time::clock() is exact ...
//   }
//
// An observer, when given, is called at each instant the clock is about to
// leave, with that instant, on the monitor's thread while every task is
// durably blocked: what the tasks wrote by then was written at that instant.
// It must not call into the runtime.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <atomic>
#include <cstdint>

#include "real_time/clock.h"

namespace real_time {

// The deadline of a wait that has none.
constexpr Time no_deadline = INT64_MAX;

// While it lives, clock() and every deadline of the runtime are on virtual
// time, which jumps to the earliest pending deadline once every task is
// durably blocked.
class virtual_clock {
 public:
  // Called with each instant the clock is about to leave, and the context
  // given with it.
  using instant_observer = void (*)(Time instant, void* context);

  // Starts virtual time at the real clock's reading, without an observer
  // or with `observer` and its `context`. Raises PROGRAM_ERROR while another
  // task than the calling one runs, or while another virtual_clock exists.
  //@{
  virtual_clock();
  virtual_clock(instant_observer observer, void* context);
  //@}
  // Puts the real clock back.
  ~virtual_clock();
  virtual_clock(const virtual_clock&) = delete;
  virtual_clock& operator=(const virtual_clock&) = delete;
};

namespace internal {
// Whether clock() reads virtual time, and that time. Written by the monitor
// (the jumps) and by virtual_clock; read by every clock reading.
extern std::atomic<bool> virtual_time_on;
extern std::atomic<Time> virtual_now;
}  // namespace internal

// Whether clock() reads virtual time now: a virtual_clock exists.
inline bool on_virtual_clock() {
  return internal::virtual_time_on.load(std::memory_order_acquire);
}

}  // namespace real_time
