// The runtime's monitor (tasking/quiescence.h): its start, the threads it
// knows besides the tasks', and the virtual clock's switch.
#pragma once

#include <vector>

#include "real_time/virtual_clock.h"
#include "tasking/tasks.h"

namespace tasking::internal {

// Around the first thread the runtime starts: the threads of the process
// before it, and after it with the ids of the threads it started (`started`,
// already running). The threads that appeared besides are the toolchain's
// (a sanitizer starts its own with the first thread); the monitor counts
// them as known. Then starts the monitor. Called by activate_tasks.
// first_thread_pending is false in a process with no sanitizer's run-time,
// whoever built the runtime, where no such thread can appear: no list is
// made.
bool first_thread_pending();
void list_threads_before(std::vector<int>& before);
void note_first_threads(const std::vector<int>& before, const std::vector<int>& started);

// Starts the monitor if it does not run yet; false when no thread could be
// had for it.
bool start_monitor();

// A task has ended: on the virtual clock (or while a task waits in
// wait_until_blocked), the others may all be blocked now, with nobody going
// to sleep after them to tell the monitor.
void note_task_ended();

// Tasks have been cancelled: a task in a delay may leave it before its
// deadline, which the monitor counted on (on the real clock it does not
// look again until a delay it saw has ended). Called by cancel and
// cancel_master, with no lock held.
void note_cancellation();

// The thread that keeps the masters' deadlines (master_deadlines.h), as a
// look of the monitor sees it. The look holds the keeper's lock all through
// (taken before rts_lock, in the keeper's own order), so that the keeper
// changes nothing meanwhile: asleep, it is a known thread that waits for its
// earliest deadline (none when it keeps none), like a task in a timed wait.
struct keeper_view {
  bool held = false;  // a keeper exists, and its lock is held
  int thread_id = 0;
  bool asleep = false;  // in its wait, parked, with no signal on its way
  real_time::Time wake_at = real_time::no_deadline;
};
keeper_view lock_deadline_keeper();
void unlock_deadline_keeper(const keeper_view& v);
// With its lock held: wakes the keeper, the clock having reached its
// deadline.
void signal_deadline_keeper();
// Takes its lock and wakes it: the clock is the real one again.
void wake_deadline_keeper();

// Called by a thread of the runtime that is not a task (the keeper) before
// it first waits: its sleeps too tell the monitor to look, as the tasks' do.
void note_sleeps_of_this_thread();

// Whether `thread_id` is the dump's printing thread (dump.h) while it waits
// for its signal. It wakes no task and calls no entry, so the monitor counts
// it as known, and not running.
bool idle_dump_printer(int thread_id);

// The virtual clock's switch (real_time::virtual_clock).
void start_virtual_clock(real_time::virtual_clock::instant_observer observer, void* context);
void stop_virtual_clock();

}  // namespace tasking::internal
