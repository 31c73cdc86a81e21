// Tasks: creation, activation, completion and masters.
//
// A task is a thread with a name, a body (a procedure and its argument), a
// fixed number of entries (see entries.h) and a master: the scope that may not
// be left until the task has terminated. The main thread is the environment
// task.
//
// Set-up and shutdown. The runtime sets itself up on its first use, from
// whichever thread comes first: the environment task's record exists from
// then on, and the main thread becomes that task at its own first use (or
// the thread that calls `initialize_tasking` first, if that comes earlier).
// A program therefore calls nothing to start. When the process exits (main
// returns) the environment task's thread, out of every scope, shuts the
// runtime down as `finalize_global_tasks` does, unless that has run already;
// exiting inside a scope or from another thread shuts nothing down, and the
// threads still running end with the process. The runtime's process-wide
// locks are constant-initialized and never destroyed, so a static object's
// constructor or destructor may use the runtime, and so may a thread that
// still runs while the process exits.
//
// Life of a task (who moves it):
//
//   from                   event                                   to
//   (none)                 create_task (creator)                   unactivated
//   (none)                 the runtime's set-up (environment task) runnable
//                          or adopt_thread (an adopted thread)
//   unactivated            activate_tasks starts its thread        activating -> runnable
//   unactivated            its master completes, activation finds  terminated (never ran)
//                          it could not start, or its creator
//                          terminates without having activated it
//   runnable               the waits of tasks, entries and delays  *_sleep -> runnable
//   runnable               a timed wait of entries (own thread):   acceptor_timed_sleep or
//                          woken by a call, the end of its call,   entry_caller_timed_sleep
//                          or the clock reading its deadline       -> runnable
//   entry_caller_timed_    its deadline passes with its call       runnable -> entry_caller_sleep
//   sleep                  accepted: it waits for the rendezvous   -> runnable
//   runnable               terminate_task (its own thread)         terminated
//   runnable               an adopted thread exits (its own)       terminated, record freed
//
// `callable` turns false when the body completes (complete_task) or when a
// never-started task is disposed of; entry calls to it then fail.
//
// Masters. `enter_master` raises the calling task's `master_within` by one;
// tasks created for that level depend on it. `complete_master` waits until
// each dependent has terminated, frees their records and lowers the level.
//
// Terminate alternatives. A task's `awake_count` is 1 for itself, unless it
// waits in a selective wait with a terminate alternative (asleep there: the
// spin before the sleep counts as awake), plus its dependents
// whose own awake_count is above 0: when it is 0 nothing in the task's
// subtree runs. A child moves its parent's count under the parent's lock and
// its own, and a change that crosses 0 goes on up, one parent and child pair
// of locks at a time, carried by a thread that keeps those records alive: a
// task that still runs (its ancestors outlive it), or a terminating one
// under global_task_lock. `complete_master` first waits until every dependent of
// the master has terminated or is asleep in that sense (a call handed to a
// sleeper wakes it and counts it again, under the same locks; the woken task
// carries the change further up); it then takes the terminate alternative of
// each sleeper, which is no longer callable from then on, and waits until
// they have terminated too, and again until a round finds nobody to tell.
// Every scope that declares tasks brackets them with a `master_scope`, whose
// destructor completes the master on every way out; every body opens with a
// `task_body_scope`, whose destructor completes the task on every way out. A
// task's body is itself a master: tasks created for its level are waited for
// before the task terminates, so no dependent outlives its parent. A task
// that terminates disposes of the tasks it created and never activated,
// whatever their master: nothing can activate them any more, and their
// callers are released with TASKING_ERROR then, not only when that master
// completes.
//
// Cancellation. `cancel(t)` marks t and every task that depends on it (the
// tasks of its masters, and theirs) cancelled, for good: each one's current
// wait, or its next, raises `tasking::cancelled` ("<operation>: the task was
// cancelled", with its cause; failure.h says why it is not a `failure`),
// which unwinds its body like any failure. A body that catches it and waits
// again gets it again. The waits it ends: delays, an entry call
// still queued (withdrawn, as at a timed call's deadline), and accept_call
// and selective_wait in blocking, timed and terminate mode. It does not end
// a rendezvous, an activation or a master completion, which end by
// themselves; polls and conditional calls do not wait and are not
// interrupted, nor is a body that never waits. `cancel_master(owner, m)`
// does the same for every task of owner's master m (and deeper ones), and
// tasks created for that master afterwards, until it completes, start
// cancelled; so does a task created for a cancelled task. Each race has one
// outcome, decided under the lock that orders the two:
//
//   cancellation meets                   outcome
//   a task waiting in accept_call or a   a call handed over first (under the
//   blocking or timed selective_wait     owner's lock) is served and the next
//                                        wait raises; else the wait raises
//   the delay alternative's deadline     the first seen under the owner's
//                                        lock: position 0, or CANCELLED
//   its terminate alternative            taken first by the master (under the
//                                        parent's lock): `terminated`, the
//                                        body ends; else the task is counted
//                                        awake again and the wait raises
//   its call, still queued               withdrawn, CANCELLED in the caller
//   its call, released unserved by the   CANCELLED in the caller too (not the
//   owner's completion                   owner's refusal): a caller cancelled
//                                        with its owner hears of its own
//                                        cancellation, in either order
//   its call, being handed over or       served: the call returns as served,
//   in rendezvous                        the next wait raises
//   a master completion in progress     that master's tasks are cancelled;
//                                        the completion waits for them, and
//                                        the task's next wait raises
//   an owner serving a call              the call ends as its body ends; a
//                                        body ended by CANCELLED fails the
//                                        call with TASKING_ERROR (CANCELLED
//                                        when the caller is cancelled too)
//   a task that has terminated           nothing
//
// A task's queued callers get TASKING_ERROR once it completes, as always.
//
// A body that ends by a failure: the failure goes no further, but the task
// records it, and every call it refuses or releases from then on fails with
// TASKING_ERROR "tasking::call_simple: entry call on a task that has
// completed (<name> ended by <failure> : <message>)", the same text whether
// the call came before or after the failure.
//
// Locks. Each task has one mutex `l` and one condition variable `cv`, the only
// one it ever waits on. Two process-wide locks: `global_task_lock` (re-entrant;
// keeps the freeing of a record apart from its terminating thread, and from
// a timed entry caller that withdraws its call) and
// `rts_lock` (a reader-writer lock, taken exclusively everywhere but at a new
// thread's start, which passes it shared; guards the list of all tasks).
// Lock order:
//
//   global_task_lock  ->  rts_lock  ->  task locks, a parent's (or activator's)
//                                       before its child's
//
// An owner's entry operations (accepting, polling, completing a rendezvous,
// cancelling its queues) never hold two task locks at once, and the callers of a
// task that never started are released by a thread holding no other task
// lock. A new task's thread passes through `rts_lock` (shared) before its
// body, so no body starts before its activator has started the whole chain. Every wait is a loop
// on the waiter's own `cv` under its own `l` that re-tests its condition; a
// waker changes the condition under the waiter's lock and then signals.
//
// Durably blocked. A task is durably blocked while it sleeps in one of the
// runtime's waits, which only another task, the master that completes it, or
// a deadline can end, and nothing has yet been done to end it. The waits are
// its states
//
//   acceptor_sleep            accept_call, a blocking or terminate selective_wait
//   acceptor_timed_sleep      a selective wait with a delay alternative
//   entry_caller_sleep        an entry call not yet accepted, or accepted and in
//                             rendezvous (the caller waits; its owner runs)
//   entry_caller_timed_sleep  a timed call
//   activator_sleep           activate_tasks, waiting for its chain
//   master_completion_sleep   complete_master, waiting for its dependents
//   delay_sleep               delay_until, delay_for
//   quiescence_sleep          wait_until_blocked (tasking/quiescence.h)
//
// and then only while it is asleep on its condition variable with no signal
// on its way (cv.view(): parked, not woken). So it is NOT durably blocked
// while it runs its own code, whatever that code does (a system call, a
// lock of its own, a read of a pipe), nor while it spins before such a wait
// (it is runnable then: entries.h), nor while it is in such a state but not
// yet asleep (testing its condition), nor
// once a waker has handed it a call, ended its call, counted its chain or
// dependents down or taken its terminate alternative (each signals it under
// its lock, which marks it woken at once), nor while it has been woken and
// does not run yet. A task in a timed wait is durably blocked but wakes by
// itself at its deadline (wake_at), which the real clock may already have
// reached. Unactivated and terminated tasks have no thread to block.
//
// Records. The runtime owns task records. A record is freed by the master its
// task depends on, in `complete_master`, after the task has terminated and
// while holding `global_task_lock`, and once no caller still spins looking at
// it (a caller whose call the task took or queued watches it until its spin
// is over). An adopted thread's record (adopt_thread), which no master
// holds, is freed by that thread as it exits, under `global_task_lock` too,
// after its dependents'; nothing else frees one.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstdint>
#include <exception>
#include <limits>
#include <string_view>

#include "tasking/failure.h"

namespace tasking {

struct task_record;
// A non-owning reference to a task record; null means no task.
using task_id = task_record*;

// A master's level: a task's innermost master is its `master_within`, one
// more for each enter_master.
using master_level = std::int32_t;
// An entry's number on its task, from 1 (entries.h).
using entry_index = std::int32_t;

// The environment task's own level, and the library level it runs.
//@{
constexpr master_level environment_task_level = 1;
constexpr master_level library_task_level = 3;
//@}

// create_task's priority and stack size when the creator names none: the
// creator's priority, default_stack_size.
//@{
constexpr std::int32_t unspecified_priority = -1;
constexpr std::int64_t unspecified_size = std::numeric_limits<std::int64_t>::min();
//@}
// A task's stack when none is asked for: 2 MiB.
constexpr std::int64_t default_stack_size = std::int64_t{2} * 1024 * 1024;
// The smallest stack a task gets; a smaller size asked for is raised to it.
constexpr std::int64_t minimum_stack_size = std::int64_t{16} * 1024;

// A task's state (the life of a task at the top of tasks.h).
enum class task_states : std::uint8_t {
  unactivated = 0,              // created, no thread yet
  runnable = 1,                 // running or ready, in none of the waits below
  terminated = 2,               // its thread has finished, or it will never get one
  activator_sleep = 3,          // in activate_tasks, waiting for its chain
  acceptor_sleep = 4,           // waiting in accept_call or a blocking selective_wait for a call
  entry_caller_sleep = 5,       // waiting for its entry call to be served
  delay_sleep = 7,              // in a delay (also a selective_wait_until with no open alternative)
  master_completion_sleep = 8,  // in complete_master, waiting for its dependents
  acceptor_timed_sleep = 9,     // in selective_wait_until/_for: waiting for a call or the deadline
  entry_caller_timed_sleep = 10,  // in a timed call: waiting for it to be served or the deadline
  quiescence_sleep = 11,          // in wait_until_blocked, until every other task is blocked
  activating = 16,                // thread just started; runnable before its lock is released
};

// The tasks created in one scope and not yet activated, newest first.
struct activation_chain {
  task_id head = nullptr;  // the newest, or null for none
};

// A task's body: the procedure its thread runs, with the task's argument.
using task_body = void (*)(void* arg);

// Sets up the runtime, if its first use has not, with the calling thread as
// the environment task if no thread is yet (see the top of this file). Later
// calls do nothing; none is needed.
void initialize_tasking();

// Registers the clean-up that `finalize_global_tasks` runs as its last step.
void register_final_cleanup(void (*cleanup)());

// Shuts the runtime down after the main procedure: the environment task stops
// being callable, completes its library-level master, waits 10 ms, completes
// itself and runs the registered clean-up. Later calls do nothing; without a
// call it runs when the process exits (see the top of this file).
void finalize_global_tasks();

// The calling thread's task. The main thread's first use makes it the
// environment task (see the top of this file). Any other thread the runtime
// did not start is not a task until it is adopted (adopt_thread): here, and
// in every operation that acts on the calling task (entry calls, accepts,
// polls, delays, masters, creating and activating tasks), it gets
// PROGRAM_ERROR "tasking::self: called on a thread that is not a task",
// which it may catch; nothing has been changed.
task_id self();

// Makes the calling thread a task, if it is not one yet, and returns its
// task: a thread the runtime did not start (a std::thread, a library's
// callback thread, a GUI loop) may then do what any task does: call
// entries, delay, open masters and scopes, create and activate tasks. (On
// the main thread, with no environment task yet, it makes that.) The typed
// layer adopts a thread at its first call or scope by itself.
//
// An adopted task is a root, as the environment task is: it has no entries,
// so nothing can call it or be queued on it; it belongs to no master, and no
// scope waits for it; its own scopes depend on it as on any task. It lasts
// until its thread exits. Then, on that thread, it completes: the tasks it
// created and never activated are disposed of, every master it has left
// open is completed (waiting for their tasks, as the end of a task's body
// does: with scopes, which are left before the thread ends, there is none,
// unless std::exit is called inside one on that thread, whose exit then
// waits there for that scope's tasks) and its record is freed; its task_id
// is no longer valid. A thread still running when the process exits ends with the
// process. Raises STORAGE_ERROR when no record can be had.
task_id adopt_thread();

// Opens a master on the calling task: raises its `master_within` by one.
void enter_master();
// The level of the calling task's innermost master.
master_level current_master();

// Creates a task on `chain` without starting it. Raises PROGRAM_ERROR when
// `master` has already been completed, STORAGE_ERROR when no record can be had.
task_id create_task(std::int32_t priority, std::int64_t stack_size, std::int32_t entry_num,
                    master_level master, task_body body, void* arg, const bool* body_ready,
                    activation_chain& chain, std::string_view name);

// Starts every task of `chain` and returns when each has completed its
// activation. Raises PROGRAM_ERROR when a body is not ready (nothing started),
// TASKING_ERROR when a thread could not be started or a task completed before
// its activation (after the rest of the chain has completed activation).
void activate_tasks(activation_chain& chain);

// Tells the calling task's activator that its activation is over, so that
// activate_tasks can return.
void complete_activation();
// Completes the calling task's body: it is no longer callable, its queued
// callers get TASKING_ERROR, and an activator still waiting for it is told.
void complete_task();
// Completes the calling task's innermost master: waits until each task that
// depends on it has terminated (taking terminate alternatives), frees their
// records and lowers the level.
void complete_master();

// Cancels `t` and its dependents (see the top of this file). `t` must be a
// task whose master has not completed; cancelling a terminated task, or one
// cancelled already, does nothing. Any thread may call it. `cause` is what
// the cancelled waits name (failure.h: cancelled); the first one stays.
void cancel(task_id t, cancel_cause cause = cancel_cause::cancel_called);
// Cancels every task of `owner`'s master `m` and of its deeper masters, with
// their dependents; tasks created for them until `m` completes start cancelled.
void cancel_master(task_id owner, master_level m, cancel_cause cause = cancel_cause::cancel_called);
// Whether `t` has been cancelled (takes its lock).
bool is_cancelled(task_id t);
// Registers `hook(arg)`, run once when `t` is cancelled, on the cancelling
// thread while it holds the runtime's list lock: it may only wake a waiter
// (a condition variable), not call the runtime. Set before `t` is activated.
void set_cancel_hook(task_id t, void (*hook)(void*), void* arg);

// Read-only views of a task, for tests and tools: its state, whether it is
// callable, its name and its stack size. state_of and is_callable take the
// task's lock; image_of and stack_size_of read fields fixed at creation.
//@{
task_states state_of(task_id t);
bool is_callable(task_id t);
std::string_view image_of(task_id t);
std::int64_t stack_size_of(task_id t);
//@}

// A scope that declares tasks: enters a master on construction and completes
// it on every way out. Declare it after everything the scope's tasks use, so
// that leaving the master, which waits for them, comes first.
class master_scope {
 public:
  master_scope();
  ~master_scope();
  master_scope(const master_scope&) = delete;
  master_scope& operator=(const master_scope&) = delete;

  // The level of the master it entered.
  master_level level() const { return level_; }
  // The chain for the tasks created in it (create_task).
  activation_chain& chain() { return chain_; }
  // Starts the tasks of its chain (activate_tasks).
  void activate() { activate_tasks(chain_); }

 private:
  master_level level_;
  activation_chain chain_;
};

// Opens a task body: completes the task on every way out of the body. On a
// way out by an exception it leaves the completion to the task's thread,
// which first records the failure, so that the calls the task then refuses
// or releases name it ("... (t ended by <failure> : <message>)"); the task
// is completed as soon as the exception has left the body.
class task_body_scope {
 public:
  task_body_scope() : exceptions_(std::uncaught_exceptions()) { (void)self(); }
  ~task_body_scope() {
    if (std::uncaught_exceptions() == exceptions_) complete_task();
  }
  task_body_scope(const task_body_scope&) = delete;
  task_body_scope& operator=(const task_body_scope&) = delete;

 private:
  int exceptions_;
};

}  // namespace tasking
