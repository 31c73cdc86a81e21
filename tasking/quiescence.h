// Quiescence: knowing that every task is durably blocked (tasks.h), and what
// the runtime does with it.
//
// Every wait of the runtime is one that only another task or a deadline can
// end, so the runtime can tell when no task can go on by itself. A monitor
// thread of the runtime (not a task) looks for that moment, three ways:
//
// - wait_until_blocked: a task waits until every other task is durably
//   blocked, on the real clock or the virtual one, so that a test can assert
//   on the states of tasks with no sleep and no polling loop;
// - the virtual clock (real_time/virtual_clock.h): when every task is
//   durably blocked and some wait for a deadline, the clock jumps to the
//   earliest one and the tasks due then are woken;
// - the deadlock report: when every task is durably blocked and none waits
//   for a deadline, nothing can ever go on. The monitor writes one report to
//   standard error, naming every task as a tree of masters with its state
//   and what it waits for (the entry of the task it calls, the entries it
//   accepts and the calls queued on each, the dependents its master waits
//   for, the tasks it activates), and ends the process with exit status 1.
//   Lines already written to standard output stay as they are; nothing else
//   runs after the report. It ends the process rather than raising a failure
//   in some task, because a failure has nowhere useful to go: the task it
//   would be raised in runs handlers and leaves scopes that wait for the
//   others, which can never go on, so the report would be lost in a second
//   hang. On the real clock the report comes within a second of the last
//   task blocking; on the virtual clock at once.
//
// How the monitor looks, and why it never acts while anything can go on:
// it holds rts_lock shared (so no record goes) and reads each task under its
// lock: its state, its deadline, and its condition variable's view (parked,
// not woken, the count of signals). A task counts as blocked only in one of
// the states of tasks.h with the view parked and not woken; on the real
// clock a timed wait whose deadline has passed counts as running (its
// time-out is due). Then it reads every task again: each view must be the
// same, count included. A signal changes the count and a wake-up ends the
// parked bit, and nothing but a signal or a time-out (the virtual clock has
// none) ends a sleep, so each task slept all the time between its two reads,
// and at the end of the first pass every task slept at once with no signal
// on its way: a hand-over, an ended call, a counted-down activation or
// master all signal under the sleeper's lock before they let go. Once there,
// only the monitor or a thread that is not a task can change anything.
// Threads that are not tasks: while the process has a thread the runtime
// does not know (every task's thread, the monitor's, and the threads that a
// sanitizer's run-time started beside the runtime's first thread), nothing
// is reported and the clock does not move; the monitor looks again a
// millisecond later. A sanitizer's run-time is found in the process as the
// runtime's first thread starts, whether the runtime or only the program was
// built with it (tasking/os/sanitizer_annotations.h); a thread that it
// started beside one of the program's own, before the runtime's first, is
// not known. Two threads of the runtime count as known while they
// wait: the keeper of the masters' deadlines (master_deadlines.h), which the
// look holds the lock of throughout, so one read of its sleep suffices; it
// is then a sleeper with a deadline, its earliest, which the clock may jump
// to (the monitor then signals it), and it is running when not parked or
// when its deadline has passed on the real clock; and the printer of
// dump_on_signal (dump.h) while it waits for its signal, which can wake no
// task and call no entry.
//
// Cost: no shared counter changes on any wait or wake-up; a wait publishes
// its deadline in its own record. On the real clock the monitor looks four
// times a second, reading each task once under its lock (twice when every
// one sleeps), except while some task is in a delay (delay_until,
// delay_for): a delay ends only at its deadline or by a cancellation, and no
// deadlock can begin while a task is in one, so the next look comes 250 ms
// after the latest end of a delay that the last look found, and every
// cancellation tells the monitor to look at once. A program whose tasks
// wait in periodic delays is looked at about once per delay that outlasts
// the others rather than four times a second (the demonstration program:
// five looks in its eight seconds, against 32), and each look is a wake-up
// of the monitor's thread, which costs more than the look itself. Without a
// sanitizer in the process, the first tasks start with no list of the
// process's threads around them. On the virtual clock, and while a task
// waits in wait_until_blocked, every task that goes to sleep also tells the
// monitor to look (the park observer of tasking/os/sync.h), which costs a
// lock and a wake-up per sleep.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

namespace tasking {

// Returns once every other task is durably blocked (tasks.h): at that
// instant each one sleeps in a runtime wait with nothing on its way to wake
// it. The calling task waits in quiescence_sleep meanwhile. Returns at once
// when there is no other task. Raises TASKING_ERROR when the runtime's
// monitor cannot be started (no thread to be had).
void wait_until_blocked();

}  // namespace tasking
