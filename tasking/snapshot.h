// A view of every task: what each is, where it stands in the tree of masters,
// and what it waits for.
//
//   tasking::snapshot s = tasking::take_snapshot();
//   std::fputs(tasking::to_text(s).c_str(), stderr);
//
// Taking it. `take_snapshot` may be called from any thread, a task's or not,
// holding no lock of the runtime. It walks the list of every task with the
// list held shared (so no record is freed meanwhile) and copies each task
// under that task's own lock, one task at a time: entry calls, accepts and
// delays of other tasks are held up for no longer than one copy, and
// creating tasks and completing masters for no longer than the walk. Each
// task's line is true at the instant its lock was held; the lines of two
// tasks may come from instants a few microseconds apart, so a call that
// moved meanwhile may show on neither side or on both. Nothing is copied
// from a task's record after its lock has been let go, and nothing of the
// view refers to the runtime's records: it stays valid after every task has
// ended.
//
// What a task waits for follows from its state (tasks.h):
//
//   state                       fields that say what it waits for
//   entry_caller_sleep          call: entry `call.entry` of task `call.task`
//   entry_caller_timed_sleep    the same, and `deadline`
//   acceptor_sleep              accepts: the entries of its open alternatives,
//                               accepts_terminate when one is a terminate
//                               alternative (accepts may then be empty)
//   acceptor_timed_sleep        accepts, and `deadline`
//   delay_sleep                 deadline
//   master_completion_sleep     waits_for: the dependents of master
//                               `master_within` it still waits for
//   activator_sleep             waits_for: the tasks of its chain that have not
//                               completed their activation
//
// In every other state these fields are empty. A task that sleeps inside an
// entry body (a call from the body, say) also shows the call it is serving.
//
// The printer, `to_text`, writes one task a line, as a tree of masters: each
// task, then under it, indented, one line "master N:" for each level of its
// own that tasks depend on, followed by those tasks. The environment task
// is the root; a task whose parent is not in the view (it cannot happen in
// one snapshot, but a filtered view may have it) is printed at the root. A
// line reads
//
//   #<number> <name> <state>[, not callable]: <what it waits for>
//       [; serving entry E of #C <name>][; queued: entry E: #C, #D ...]
//       [; ended by <FAILURE> : <message>]
//
// where what it waits for is one of "calls entry E of #N <name>" (with
// " (accepted)" once the owner serves it), "accepts entries E, F" (with "or
// terminate"), "delay", "its dependents of master L: #A, #B" or "its chain:
// #A, #B", followed by ", deadline in 0.250000 s" (or "0.001000 s ago") for
// a timed wait, relative to the instant of the view; "runs" for a task that
// is runnable, "not yet activated" and "ended" for the states before and
// after. An entry with a name (entry_names) is written by it in place of
// "entry E": "calls deposit of #2 buffer", "accepts deposit, fetch",
// "queued: deposit: #3". The first line is "<N> tasks".
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace tasking {

// A task's number in a view: given at creation, never reused; 1 is the
// environment task, 0 means none.
using task_number = std::uint64_t;

// The name of a state, as tasks.h spells it ("acceptor_sleep", ...).
const char* state_name(task_states s);

// The number of `t` (which must be alive), as take_snapshot and traces give it.
task_number number_of(task_id t);

// One entry call in a view: a call the task made, or one it serves.
struct entry_call_view {
  task_number task = 0;   // the owner called, or the caller served
  entry_index entry = 0;  // the entry called
  bool accepted = false;  // for a call made: its owner has taken it and serves it
};

// One task in a view, copied under its lock. What it waits for is in call,
// accepts, accepts_terminate, deadline and waits_for, by its state (the
// table at the top of snapshot.h).
struct task_view {
  task_number number = 0;                        // its number (task_number)
  std::string name;                              // the name it was created with
  task_states state = task_states::unactivated;  // its state then
  master_level master = 0;                       // the level of the master this task depends on
  task_number parent = 0;                        // that master's task (0 for the environment task)
  // The level of its own innermost master: known while it sleeps (it cannot
  // change then), 0 while it runs.
  master_level master_within = 0;
  bool callable = false;  // whether its entries may still be called

  std::optional<entry_call_view> call;      // the entry call it made
  std::vector<entry_index> accepts;         // the entries of its open alternatives
  bool accepts_terminate = false;           // one alternative is a terminate alternative
  std::optional<real_time::Time> deadline;  // the deadline of its timed wait
  std::vector<task_number> waits_for;       // its dependents, or its chain, still waited for

  // The call it is serving, when it sleeps inside an entry body.
  std::optional<entry_call_view> serving;
  // queued[e - 1]: the callers queued on entry e, oldest first.
  std::vector<std::vector<task_number>> queued;

  // entry_names[e - 1]: the name of entry e, for a task of the typed layer
  // (its entry's type, "deposit"; a family member's with its number,
  // "sit_down[3]"); empty for a task whose entries have no names.
  std::vector<std::string> entry_names;

  std::optional<failure_kind> ended_by;  // the failure that ended its body, if one did
  std::string ended_by_message;          // that failure's message
};

// The view of every task at one walk of the list of tasks.
struct snapshot {
  real_time::Time taken_at = 0;  // the clock when the walk began
  std::vector<task_view> tasks;  // by number, oldest first

  // The task numbered `n`, or null.
  const task_view* find(task_number n) const;
};

// Takes the view of every task; see the top of this file.
snapshot take_snapshot();

// The view as text, one task a line, as a tree of masters; see above.
std::string to_text(const snapshot& s);

}  // namespace tasking
