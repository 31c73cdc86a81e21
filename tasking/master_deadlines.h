// Deadlines of masters: when real_time::clock() reads a master's deadline,
// every task of that master is cancelled (cancel_master), as if its owner had
// asked for it then. The owner still waits for them when it completes the
// master, so leaving it still means every task has terminated.
//
// One thread of the runtime (not a task) keeps the deadlines, earliest
// first, and sleeps until the earliest; it is started by the first deadline
// set, so a program that sets none has no such thread. A master that
// completes before its deadline drops it first, before its records are freed:
// the thread cancels only under its own lock, which the drop takes too, so it
// never reaches a freed record.
//
// The monitor of blocked tasks (quiescence.h) counts the keeper's thread as
// one it knows, and not running, while it sleeps in its wait: it is then like
// a task in a timed wait for its earliest deadline (no wait_until_blocked
// waits for it, and with a deadline to come nothing is reported as blocked
// for ever). On the virtual clock the keeper sleeps with no time-out; when
// every task is durably blocked the clock jumps to the earliest of the tasks'
// and the keeper's deadlines, and the monitor signals the keeper when its
// deadline is due, which then cancels as on the real clock. A look of the
// monitor holds the keeper's lock throughout, so the keeper does nothing
// meanwhile; the keeper's sleeps tell the monitor to look as the tasks' do.
// A drop that removes the earliest deadline signals the keeper, so that the
// deadline it sleeps for is always the earliest kept.
//
// Locks: the keeper's lock comes before global_task_lock and rts_lock (it
// cancels under it, and the monitor looks under it); nothing that holds a
// task lock takes it.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstdint>

#include "tasking/tasks.h"

namespace tasking {

// Cancels the tasks of the calling task's master `m` (one it has entered and
// not completed) once real_time::clock() reads `deadline`, at once when it
// has passed. A master may have several; the earliest acts. Raises
// PROGRAM_ERROR for a master the calling task is not within, STORAGE_ERROR
// when no memory is left.
void cancel_master_at(master_level m, std::int64_t deadline);

}  // namespace tasking
