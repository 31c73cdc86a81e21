// The task record and the entry call record: the runtime's own view of a task.
//
// Shared by the task facility, entries and delays; nothing outside the runtime
// includes it. What each lock guards is written beside each field.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "real_time/virtual_clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/os/spin.h"
#include "tasking/os/sync.h"
#include "tasking/os/thread.h"
#include "tasking/os/valgrind_annotations.h"
#include "tasking/tasks.h"

namespace tasking::internal {

// The two process-wide locks; see the lock order in tasks.h.
extern os::os_recursive_mutex global_task_lock;
// rts_lock is taken exclusively everywhere but at the start of a task's
// thread, which only passes through it (shared), so that the threads of a
// chain all start their bodies as soon as the activator lets go.
extern os::os_shared_mutex rts_lock;

// The list of every task record, newest first, linked through all_tasks_link.
extern task_id all_tasks_list GUARDED_BY(rts_lock);

enum class call_state : std::uint8_t {
  waiting,    // offered: queued, or being handed to an owner
  accepted,   // taken by the owner, whose body is running
  done,       // served (or refused at once); exception_to_raise says how
  cancelled,  // the owner completed with the call queued or being served
  withdrawn,  // a conditional or timed call given up before any owner took it
};

// One entry call in progress. Each task owns one, for the calls it makes.
struct entry_call_record {
  // Moves waiting -> accepted or withdrawn under the owner's lock, and to
  // done or cancelled under the caller's lock, with release order. Atomic
  // because the caller tests it under its own lock while an owner may mark
  // it accepted under the owner's, and tests it without a lock in its spin;
  // it acts only on done or cancelled, read with acquire order, which orders
  // what the owner wrote before (entries.cpp, call_ended). Exempt from
  // valgrind's race checks, which see its atomic accesses as plain ones
  // (valgrind_annotations.h; the hand-offs are annotated instead).
  // model/relacy/fast_paths.cpp checks the spins on it, and on open_accepts,
  // under the C++ memory model.
  os::checker_exempt_atomic<call_state> state{call_state::done};
  task_id self = nullptr;              // the calling task, fixed
  void* uninterpreted_data = nullptr;  // the caller's parameter block; never read here
  // Written before the call becomes done or cancelled, read by the caller
  // only after it has seen that final state.
  std::optional<failure> exception_to_raise;
  // Whether the call was refused at once (its owner no longer callable);
  // cleared as each call begins. The caller's alone.
  bool refused = false;
  entry_call_record* prev = nullptr;  // queue links, guarded by the owner's lock
  entry_call_record* next = nullptr;
  entry_index e = 0;              // the entry called
  task_id called_task = nullptr;  // the owner
};

struct entry_queue {
  entry_call_record* head = nullptr;  // oldest
  entry_call_record* tail = nullptr;  // newest
};

}  // namespace tasking::internal

namespace tasking {

constexpr master_level no_cancelled_master = std::numeric_limits<master_level>::max();

struct task_record {
  task_record(std::int32_t entries, internal::entry_queue* queues)
      : entry_num(entries), entry_queues(queues) {
    own_call.self = this;
  }

  // Fixed at creation.
  const std::int32_t entry_num;
  task_id parent = nullptr;
  char task_image[256] = {};
  std::int32_t task_image_len = 0;
  void* task_arg = nullptr;
  task_body task_entry_point = nullptr;
  std::int64_t stack_size = default_stack_size;
  std::int32_t priority = unspecified_priority;
  master_level master_of_task = 0;
  const bool* body_ready = nullptr;
  // The name of each entry, names[e - 1], or null: set by the typed layer
  // (name_entries) before activation, to a table that lives as long as the
  // process. Release by the setter, acquire by readers: the table's strings
  // were built before it was set.
  std::atomic<const std::string*> entry_names{nullptr};

  os::os_mutex l;
  // The only condition variable this task waits on, bound to l. cv.parked()
  // is the atomic view of whether the task sleeps in one of its waits, which
  // other threads read without l to decide whether spinning for it can pay.
  os::os_cond cv{l};

  task_states state GUARDED_BY(l) = task_states::unactivated;
  // What a rendezvous touches sits here, from l to own_call's state, on one
  // cache line (the record is allocated on a line boundary, and the fields
  // before l fill 320 bytes): a hand-over and the end of a call then move as
  // few lines between the two threads as they can.
  std::int32_t chosen_index GUARDED_BY(l) = 0;
  // Written under l. Atomic so that the owner, about to sleep in an accept,
  // may re-test it without l for a few microseconds; it tests it again under
  // l before sleeping. A hand-over clears it last, with release order, and
  // the owner's spin reads it with acquire order, so an owner that sees it
  // cleared there serves the call handed over without taking l (entries.cpp,
  // accepts_taken). Exempt from valgrind's race checks, as the call state is.
  os::checker_exempt_atomic<const accept_list*> open_accepts{nullptr};
  // The call being served. Set under l (by the owner, or by a caller handing
  // its call to the owner blocked in accept_call); cleared by the owner alone.
  internal::entry_call_record* call = nullptr;
  internal::entry_call_record own_call;  // for this task's own entry calls
  // The task's number in snapshots and traces: 1 for the environment task,
  // then one more for each task created; never reused. (After the fields of
  // a rendezvous, so as not to move them off their line.)
  std::uint64_t serial = 0;
  // An adopted thread's number in traces ("thread N"), which have no serial:
  // one more for each thread adopted, set at its adoption; 0 for a task.
  std::uint32_t thread_number = 0;

  // Started by the activator under rts_lock, joined by the master that frees
  // the record under global_task_lock.
  os::os_thread thread;

  task_id activator GUARDED_BY(l) = nullptr;
  std::int32_t wait_count GUARDED_BY(l) = 0;
  bool activation_failed GUARDED_BY(l) = false;
  std::int32_t alive_count GUARDED_BY(l) = 0;
  // 1 for the task itself unless it waits at a terminate alternative, plus
  // its dependents that are awake in turn: 0 means nothing in its subtree
  // runs, so nothing there can call it.
  std::int32_t awake_count GUARDED_BY(l) = 0;
  // Whether this task counts in its parent's awake_count (and, while the
  // parent completes this task's master, in its wait_count). Written under
  // the parent's lock and this task's lock.
  bool counted_awake GUARDED_BY(l) = false;
  bool callable GUARDED_BY(l) = true;
  // Waiting in a selective wait with a terminate alternative.
  bool terminate_open GUARDED_BY(l) = false;
  // Its master has taken the terminate alternative for it.
  bool terminate_now GUARDED_BY(l) = false;
  // The failure that ended its body, recorded before it completed; calls it
  // refuses or releases name it.
  std::optional<failure> ended_by GUARDED_BY(l);
  // Cancellation has been asked for (tasking::cancel); it never clears, so
  // every wait from then on ends with CANCELLED. Set under rts_lock and l,
  // together with the wake-up of the wait the task is in; read under l by
  // the waits, and without a lock at the start of each wait and in a
  // caller's spin (relaxed: the wait tests it again under l before it sleeps).
  os::checker_exempt_atomic<bool> cancel_requested{false};
  // Why: written with cancel_requested, by the first cancellation, under
  // rts_lock and l (or before the task is shared); read under either, by the
  // task's own waits as they raise (l) and by a task created for it
  // (rts_lock).
  cancel_cause cancelled_by GUARDED_BY(l) = cancel_cause::cancel_called;
  // Called under rts_lock, once, when the task is cancelled (the typed layer
  // requests its stop token there). Set before the task is activated.
  void (*cancel_hook)(void*) GUARDED_BY(internal::rts_lock) = nullptr;
  void* cancel_hook_arg GUARDED_BY(internal::rts_lock) = nullptr;
  // The deadline of the timed sleep it is in (delay, delay alternative,
  // timed call), no_deadline outside one. Unlike wait_deadline it is set
  // only around the sleep itself, so it is never stale: the monitor reads it
  // to know that the task will wake by itself, and on the virtual clock to
  // know where the clock goes next.
  real_time::Time wake_at GUARDED_BY(l) = real_time::no_deadline;
  // Set by the monitor to end a wait_until_blocked.
  bool others_blocked GUARDED_BY(l) = false;
  // The kernel's id of its thread, written by that thread as it starts.
  int thread_id GUARDED_BY(l) = 0;
  // The deadline of the timed wait the task is in (a delay, a timed accept or
  // a timed call), INT64_MAX for a wait without one; meaningful only while
  // state is one of the sleeps. Written by the task's own thread under l.
  std::int64_t wait_deadline GUARDED_BY(l) = INT64_MAX;

  // Written only by the task's own thread (and by its creator before it
  // runs). Others read it under l only while state is master_completion_sleep
  // (waits_for_dependent tests the state first), when the owner cannot write it.
  master_level master_within = 0;
  // This task has created a task; written and read by its own thread only.
  bool created_tasks = false;
  // Deadlines set on this task's masters (master_deadlines.h) that may still
  // stand; its own thread's alone.
  std::int32_t deadlines = 0;
  // Some task was created for this task's body-level master, which it must
  // then complete before it terminates.
  bool body_master_used GUARDED_BY(internal::rts_lock) = false;
  // The outermost of this task's masters that has been cancelled
  // (cancel_master), whose tasks created from then on start cancelled; none
  // while above every level. Raised back when that master completes.
  master_level cancelled_from GUARDED_BY(internal::rts_lock) = no_cancelled_master;
  // Why that master was cancelled, for the tasks created for it afterwards.
  cancel_cause cancelled_from_cause GUARDED_BY(internal::rts_lock) = cancel_cause::cancel_called;

  task_id all_tasks_link GUARDED_BY(internal::rts_lock) = nullptr;
  task_id activation_link = nullptr;  // owned by the creating scope's thread

  // Entries. entry_queues[e - 1] is the queue of entry e.
  internal::entry_queue* const entry_queues PT_GUARDED_BY(l);
  // Callers whose call this task took or queued and that may still look at
  // its condition variable's word while they spin (to spin only while this
  // task runs). Raised under l while this task is callable; lowered by each
  // such caller, with release order, once its spin is over. The master that
  // frees the record waits, with acquire order, until it is 0, so no look
  // comes after the free.
  std::atomic<std::int32_t> watchers{0};
};

}  // namespace tasking

namespace tasking::internal {

task_id current_task();

// Releases every caller queued on `t`'s entries with TASKING_ERROR. Called
// with t->l held and t->callable already false; releases and retakes t->l
// around each caller's lock.
void cancel_queued_entry_calls(task_id t) REQUIRES(t->l);

// Completes the calling task, whose body has ended by `cause`: records the
// failure, so that every call the task refuses or releases from then on
// names it, then completes the task as complete_task does. Does nothing to a
// task already completed.
void complete_task_ended_by(const failure& cause);

// The failure that ended t's body, if one did. Takes t's lock.
std::optional<failure> ended_by_of(task_id t);

// cancel_master(owner, m) by the deadline set on that master: the same, the
// trace saying so.
void cancel_master_at_its_deadline(task_id owner, master_level m);

// Names `t`'s entries: names[e - 1] is entry e's, for every entry of `t`;
// the table must outlive every view and trace of `t` (a static one).
void name_entries(task_id t, const std::string* names);

// The name of entry `e` of `t`, or an empty view when it has none.
std::string_view entry_name(task_id t, entry_index e);

// The failure that a call refused by `t` raises, if t's body ended by a
// failure (the text then names it); none otherwise. Takes t's lock.
std::optional<failure> refusal_naming_cause(task_id t);

// Whether `s` is the state of a task asleep in one of the runtime's own
// waits: the states "durably blocked" asks for (tasks.h), which the view of
// every task and the monitor both read.
constexpr bool in_runtime_wait(task_states s) {
  switch (s) {
    case task_states::activator_sleep:
    case task_states::acceptor_sleep:
    case task_states::entry_caller_sleep:
    case task_states::delay_sleep:
    case task_states::master_completion_sleep:
    case task_states::acceptor_timed_sleep:
    case task_states::entry_caller_timed_sleep:
    case task_states::quiescence_sleep:
      return true;
    default:
      return false;
  }
}

// Whether the failure that the calling task's last entry call raised is the
// owner's refusal (refused at once, or released unserved when the owner
// completed), not the failure of a body that served it. Read by the caller
// itself, right after the call has raised.
bool last_call_refused();

// The text of the failure that a caller gets when the owner's accept body
// ended by the owner's cancellation, and whether `raised` is that failure
// (the owner's cancellation, not a failure of its body).
inline constexpr std::string_view owner_cancelled_message =
    "called task cancelled during the rendezvous";
bool is_owner_cancellation(const failure& raised);

// How many threads the runtime did not start are adopted tasks now (see
// adopt_thread in tasks.h): threads outside every master, which may still
// call entries, create tasks and open scopes until they exit. Threads that
// are neither started nor adopted cannot take part in a rendezvous at all.
std::int32_t adopted_threads();

[[noreturn]] void fatal(const char* function, const char* what);

// Whether `t` has been cancelled; a relaxed read, for the start of a wait.
inline bool cancel_pending(task_id t) {
  return t->cancel_requested.load(std::memory_order_relaxed);
}

// Drops the deadlines `owner` set on its masters from `from` inward; called
// by its own thread as it completes a master, before freeing its records.
void drop_master_deadlines(task_id owner, master_level from);

// Raises `cancelled` in the calling task, with the cause of its cancellation
// ("<operation>: the task was cancelled ..."). Takes the task's lock: called
// without it.
[[noreturn]] void raise_cancelled(const char* operation);

// One sleep of a timed wait of `t` (its own thread), until a signal or until
// real_time::clock() reads `deadline`, `now` being its reading; the caller
// re-tests. On the virtual clock it sleeps without a time-out: the monitor
// signals it when the clock reaches `deadline`.
inline void sleep_until_deadline(task_id t, real_time::Time deadline, real_time::Time now)
    REQUIRES(t->l) {
  t->wake_at = deadline;
  if (real_time::on_virtual_clock()) {
    t->cv.wait(t->l);
  } else {
    t->cv.wait_for(t->l, deadline - now);
  }
  t->wake_at = real_time::no_deadline;
}

// Brings `c`'s place in its parent's counts in line with c's awake_count;
// returns whether the parent's awake_count changed (it may then have to be
// brought in line with its own parent in turn). Needs both locks, the
// parent's first.
bool count_awake_in_parent(task_id c) NO_THREAD_SAFETY_ANALYSIS;

// Brings the counts in line from `t` up through its ancestors, one parent and
// child pair of locks at a time. Called holding no task lock.
void count_awake_upward(task_id t);

}  // namespace tasking::internal
