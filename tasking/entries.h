// Entries and rendezvous.
//
// A task owns `entry_num` entries, numbered from 1. Any task may call one with
// `call_simple` and stays blocked until the owner has accepted that very call
// and completed the entry's body on its own thread: the rendezvous. The body
// reads the caller's parameters in place, through the parameter block the
// caller passed; the block stays valid because the caller is blocked.
// `conditional_call` and `timed_call_until` / `timed_call_for` are calls that
// give up: withdrawn unless the owner accepts at once, or by a deadline.
//
// An owner accepts with `accept_call` (one entry; waits for a call) or with
// `selective_wait` over a list of entries, in else mode (never waits), in
// blocking mode (waits for the first call on any of them) or in terminate
// mode (waits likewise, or ends when nothing can call it any more), or with
// `selective_wait_until` / `selective_wait_for` (waits as blocking mode does,
// up to a deadline: the delay alternative). It ends each accepted call with
// exactly one `complete_rendezvous`, or `exceptional_complete_rendezvous` when
// the body failed. `serve_rendezvous` does that for a C++ body, so no body can
// forget either.
//
// A call moves (the caller's lock orders every move to done or cancelled; the
// owner's lock every move out of waiting):
//
//   from      event                                             to
//   waiting   the owner is no longer callable                   done, TASKING_ERROR
//   waiting   handed to the owner waiting in accept_call, in a   accepted
//             blocking, timed or terminate selective_wait, or
//             taken from its queue by accept_call /
//             selective_wait
//   waiting   taken for a null-body alternative                 done
//   waiting   a conditional call finds no owner waiting for it, withdrawn
//             or a timed call's deadline passes while it is
//             still queued, or its caller is cancelled while
//             it is queued (its caller unlinks it)
//   waiting   the owner completes with the call still queued    cancelled, TASKING_ERROR
//   accepted  the owner completes during the rendezvous         cancelled, TASKING_ERROR
//   accepted  complete_rendezvous                               done
//   accepted  exceptional_complete_rendezvous(x)                done, with x
//
// Cancellation (tasks.h). A cancelled task's call, accept or select that
// would wait raises CANCELLED before it begins (a poll and a conditional
// call do not wait, and go on). A caller cancelled while its call is queued
// withdraws it as at a timed call's deadline, and raises CANCELLED; once the
// call is accepted the cancellation waits for the rendezvous to end, and the
// call reports how it ended. An owner waiting in accept_call or a blocking,
// timed or terminate selective_wait is cancelled under its lock: its accepts
// are unpublished with no call handed over, and the wait raises; a call
// handed over before that is served. An accept body ended by CANCELLED ends
// its call with TASKING_ERROR "tasking::exceptional_complete_rendezvous:
// called task cancelled during the rendezvous", or with CANCELLED when the
// caller was cancelled too.
//
// A timed call's deadline changes nothing once the call is accepted: its
// caller then waits, without a time-out, for the rendezvous to end, and
// reports it served. An owner's delay alternative gives up only under its own
// lock: if a caller has handed a call over by then (open_accepts cleared), the
// owner serves it; otherwise it unpublishes its accepts and returns position
// 0, so a call that reaches it later is queued. Either way each call has
// exactly one outcome, which its caller sees.
//
// Locks. The owner's lock guards its entry queues (first in, first out, linked
// through the callers' own call records: nothing is allocated), `open_accepts`,
// `chosen_index` and `callable`. `call_simple` holds the owner's parent's lock
// and then the owner's, and nothing else, and releases both before it waits
// on its own lock; a timed caller whose deadline passes releases its own lock
// and takes global_task_lock, then those two again, in the same order, to
// withdraw its call. The owner's operations hold at most one task lock at a
// time. A caller that queues a call does not wake the owner: a task asleep in
// a delay sleeps on.
//
// Waits. A caller in an entry call and an owner in accept_call or a blocking,
// timed or terminate selective_wait, about to sleep, first re-test their
// condition without the lock while that can pay (for at most 10 us, only with
// more than one CPU, only while the owner a caller waits for is not asleep
// itself, and only while recent spins there mostly succeeded, a queued call
// keeping a budget of its own: tasking/os/spin.h), so that a short rendezvous
// ends without a sleep and a wake-up; on one CPU they yield once instead.
// While it spins a task is runnable (it runs), and whoever meets its condition
// signals nobody. An owner in a terminate selective_wait spins still counted
// awake, and counts itself at its terminate alternative only once its spin has
// run out (so its master waits at most one spin longer for it). A spin that
// sees the condition met goes on without the lock: a caller whose call has
// ended leaves it, an owner handed a call serves it; the partner wrote what
// they then read before the store that met the condition, with release order,
// and the spin reads that store with acquire order. A spin that runs out takes
// the lock, sets the sleeping state, tests the condition again and only then
// sleeps on the task's own condition variable, so no wake-up is lost. Timed
// waits (a timed caller in entry_caller_timed_sleep, an owner in
// acceptor_timed_sleep) bound each sleep by the deadline and give up only once
// the real-time clock reads it: a signal or a spurious wake-up only starts
// another wait. A deadline at or before the current reading waits not at all:
// the owner polls once, the caller offers its call once. A relative timeout
// counts from the offer of the call, which comes first in it (never earlier
// than the call).
//
// Failures. A call on a task that is no longer callable raises TASKING_ERROR
// at once; so does a call still queued when its owner completes, timed or not.
// An entry index outside 1..entry_num (on a task that is still callable)
// raises CONSTRAINT_ERROR, as does completing a
// rendezvous when none is being served. A body's failure reaches the caller
// as the same kind with the same message, and goes on in the owner. Accepting
// inside an entry body and calling one's own entry raise PROGRAM_ERROR (each
// would leave a caller blocked for ever); a task that completes while it
// still serves a call releases that caller with TASKING_ERROR. The
// TASKING_ERROR texts: "tasking::call_simple: entry call on a task that has
// completed" for a call refused at once (by any form of call),
// "tasking::cancel_queued_entry_calls: called task completed before
// accepting the call" for one released from a queue (or "... during the
// rendezvous" for one left open); and, when the owner's body ended by a
// failure, "tasking::call_simple: entry call on a task that has completed
// (<owner> ended by <failure> : <message>)" for all of them alike.
//
// Records. A timed caller whose deadline passes locks its owner again, to
// withdraw its call. It does so holding global_task_lock, under which alone
// tasks terminate and records are freed, and only if its call has not ended
// by then: an owner ends every call it leaves before it terminates, so the
// owner's record and its parent's are still there.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstdint>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "real_time/clock.h"
#include "tasking/tasks.h"

namespace tasking {

// One alternative of a selective accept: entry `s` (0 closes the
// alternative), with or without a body.
struct accept_alternative {
  bool null_body = false;  // a call taken here is ended at once, with no body
  entry_index s = 0;       // the entry, or 0 for a closed alternative
};

// Alternatives at positions 1..length.
struct accept_list {
  const accept_alternative* alternatives = nullptr;  // the first, at position 1
  std::int32_t length = 0;                           // how many there are
};

// What a poll accepted: the call's parameter block and its alternative's
// position, or null and 0 when nothing was accepted.
struct selection {
  void* uninterpreted_data = nullptr;  // the accepted call's parameter block
  std::int32_t index = 0;              // its alternative's position, 1..length
  // The terminate alternative was taken: the body must now end.
  bool terminated = false;
};

// How selective_wait waits when no open alternative has a call.
enum class select_mode : std::uint8_t {
  else_mode,      // poll: take a queued call or return at once with nothing
  blocking_mode,  // wait until an open alternative has a call
  // As blocking, with a terminate alternative: the wait also ends, with
  // `terminated` set, once the task can never be called again.
  terminate_mode,
};

// Calls entry `e` of `task` with the parameter block `uninterpreted_data`
// (null for none) and returns once the rendezvous has been completed.
void call_simple(task_id task, entry_index e, void* uninterpreted_data);

// As call_simple, but the call is withdrawn unless the owner is waiting to
// accept it at once (in accept_call or a blocking or timed selective_wait
// with an open alternative for `e`): then nothing is queued and it returns
// false. True once the rendezvous has been completed; a body's failure raises
// as for call_simple, and so does a task that is not callable.
bool conditional_call(task_id task, entry_index e, void* uninterpreted_data);

// As call_simple, but a call still queued when the real-time clock reads
// `deadline` is withdrawn (the queue is left as if it had never been made)
// and false is returned; a call accepted by then is waited for and reported
// served (true). A deadline already passed makes it a conditional_call.
bool timed_call_until(task_id task, entry_index e, void* uninterpreted_data,
                      real_time::Time deadline);
// timed_call_until with the deadline `timeout` after the call.
bool timed_call_for(task_id task, entry_index e, void* uninterpreted_data,
                    real_time::Duration timeout);

// Accepts one call on entry `e` of the calling task, waiting for one if none
// is queued; returns the call's parameter block.
void* accept_call(entry_index e);

// Accepts the oldest call of the lowest position in `alternatives` that has
// one queued. In else mode it never waits and returns nothing accepted when no
// open alternative has a call. In blocking mode it then waits, as accept_call
// does, until a call arrives on one of the open alternatives, which is handed
// over directly (calls on other entries stay queued and do not wake it); with
// every alternative closed it raises PROGRAM_ERROR instead of waiting for
// ever. A null-body alternative's call is ended at once.
//
// In terminate mode it waits as in blocking mode (with every alternative
// closed too), and the wait also ends when the task's master is being
// completed and every other task of that master has terminated or waits at a
// terminate alternative, with nothing awake under it: nothing there can call
// it any more. The task is then no longer callable, `terminated` is set, and
// the body must end; its queued calls are refused when it completes.
// Waiting at a terminate alternative takes the task out of its parent's
// awake count, once the spin before its sleep has run out; a call handed over
// puts it back.
selection selective_wait(const accept_list& alternatives, select_mode mode);

// The delay alternative: as selective_wait in blocking mode, but when the
// real-time clock reads `deadline` with nothing accepted it returns nothing
// accepted (position 0). A call handed over by then is served. With every
// alternative closed it waits until the deadline (in delay_sleep) and returns
// 0; a deadline already passed makes it an else-mode poll.
selection selective_wait_until(const accept_list& alternatives, real_time::Time deadline);
// selective_wait_until with the deadline `timeout` after the call.
selection selective_wait_for(const accept_list& alternatives, real_time::Duration timeout);

// Ends the rendezvous being served: its caller's call returns, served.
void complete_rendezvous();
// Ends the rendezvous with `x`'s kind and message in the caller and raises
// `x` again here. An empty `x` ends it with PROGRAM_ERROR in both instead.
[[noreturn]] void exceptional_complete_rendezvous(const std::exception_ptr& x);

// Runs an accepted call's body and ends the rendezvous exactly once: by
// complete_rendezvous when the body returns, and by
// exceptional_complete_rendezvous (which raises the failure again here) when
// it throws.
template <typename Body>
void serve_rendezvous(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    exceptional_complete_rendezvous(std::current_exception());
  }
  complete_rendezvous();
}

// A typed entry: its index and its parameters. The caller's arguments stay on
// its stack and the parameter block holds references to them, so the owner's
// body reads them in place.
//
//   using start_entry = tasking::entry<1, std::int32_t, real_time::Time_Span>;
//   start_entry::call(t, 1, real_time::seconds(1));            // caller
//   start_entry::accept([&](std::int32_t id, auto period) {...});  // owner
template <entry_index E, typename... Params>
struct entry {
  static_assert(E >= 1, "entries are numbered from 1");
  static constexpr entry_index index = E;                // the entry's number
  using parameter_block = std::tuple<const Params&...>;  // a reference to each argument

  // call_simple: returns once the call has been served.
  static void call(task_id task, const Params&... args) {
    with_block([&](void* block) { call_simple(task, E, block); }, args...);
  }
  // conditional_call: true when served, false when withdrawn.
  static bool try_call(task_id task, const Params&... args) {
    return with_block([&](void* block) { return conditional_call(task, E, block); }, args...);
  }
  // timed_call_until / timed_call_for: true when served, false when withdrawn.
  //@{
  static bool call_until(task_id task, real_time::Time deadline, const Params&... args) {
    return with_block([&](void* block) { return timed_call_until(task, E, block, deadline); },
                      args...);
  }
  static bool call_for(task_id task, real_time::Duration timeout, const Params&... args) {
    return with_block([&](void* block) { return timed_call_for(task, E, block, timeout); },
                      args...);
  }
  //@}

  // Runs `body` with the parameters of an accepted call's block.
  template <typename Body>
  static void serve(void* uninterpreted_data, Body&& body) {
    serve_rendezvous([&] {
      if constexpr (sizeof...(Params) == 0) {
        std::forward<Body>(body)();
      } else {
        std::apply(std::forward<Body>(body), *static_cast<parameter_block*>(uninterpreted_data));
      }
    });
  }

  // Accepts one call on this entry, waiting for it, and serves it.
  template <typename Body>
  static void accept(Body&& body) {
    serve(accept_call(E), std::forward<Body>(body));
  }

 private:
  // Runs `offer` with the parameter block of `args` (null when there are
  // none), which lives on this frame for the whole call.
  template <typename Offer>
  static auto with_block(Offer&& offer, const Params&... args) {
    if constexpr (sizeof...(Params) == 0) {
      return std::forward<Offer>(offer)(nullptr);
    } else {
      parameter_block block{args...};
      return std::forward<Offer>(offer)(&block);
    }
  }
};

// Read-only views for tests and tools: the number of calls queued on entry `e`
// of `t` (0 outside 1..entry_num). It takes t's lock.
std::int32_t queued_calls(task_id t, entry_index e);

}  // namespace tasking
