#include "tasking/entries.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "real_time/delays.h"
#include "tasking/internal/mutant.h"
#include "tasking/internal/task_record.h"
#include "tasking/internal/trace_hooks.h"
#include "tasking/os/valgrind_annotations.h"

namespace tasking {

using internal::call_state;
using internal::entry_call_record;
using internal::entry_queue;
using real_time::deadline_after;
using real_time::Time;
namespace trace = internal::trace;

namespace {

// The deadline of the waits that have none.
constexpr Time forever = INT64_MAX;

bool has_passed(Time deadline) {
  return deadline != forever && real_time::clock() >= deadline;
}

constexpr const char* not_callable_message = "entry call on a task that has completed";
constexpr const char* cancelled_message = "called task completed before accepting the call";
constexpr const char* abandoned_message = "called task completed during the rendezvous";

// A message built on the stack, cut at the longest a failure holds.
class message_text {
 public:
  message_text& operator<<(std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text_ - length_);
    std::copy_n(part.data(), n, text_ + length_);
    length_ += n;
    return *this;
  }
  std::string_view view() const { return {text_, length_}; }

 private:
  char text_[failure::max_message];
  std::size_t length_ = 0;
};

// The failure of a call that `owner` will not serve, refused at once or
// released from its queue. When the owner ended by a failure the text is the
// same whichever way the call learnt of it, and names that failure;
// otherwise it is `operation`'s own `text`.
failure refusal(task_id owner, std::string_view operation, std::string_view text)
    REQUIRES(owner->l) {
  if (!owner->ended_by) return failure(failure_kind::tasking_error, operation, text);
  const failure& cause = *owner->ended_by;
  message_text message;
  message << "tasking::call_simple: " << not_callable_message << " (" << image_of(owner)
          << " ended by " << full_name(cause.kind());
  if (!cause.message_view().empty()) message << " : " << cause.message_view();
  message << ")";
  return failure(failure_kind::tasking_error, message.view());
}

bool in_range(task_id t, entry_index e) {
  return e >= 1 && e <= t->entry_num;
}

entry_queue& queue_of(task_id t, entry_index e) REQUIRES(t->l) {
  return t->entry_queues[e - 1];
}

void enqueue(entry_queue& q, entry_call_record* call) {
  call->next = nullptr;
  call->prev = q.tail;
  if (q.tail != nullptr) {
    q.tail->next = call;
  } else {
    q.head = call;
  }
  q.tail = call;
}

// Removes `call` from `q`, wherever it stands; the others keep their order.
// A record out of every queue has null links.
void unlink(entry_queue& q, entry_call_record* call) {
  if (call->prev != nullptr) {
    call->prev->next = call->next;
  } else {
    q.head = call->next;
  }
  if (call->next != nullptr) {
    call->next->prev = call->prev;
  } else if (!TASKING_MUTANT(unlink_leaves_stale_tail)) {
    q.tail = call->prev;
  }
  call->prev = call->next = nullptr;
}

entry_call_record* dequeue_head(entry_queue& q) {
  entry_call_record* call = q.head;
  if (call != nullptr) unlink(q, call);
  return call;
}

// Whether `call`, on an entry of `owner`, stands in its queue. Taking it
// (accept, poll, cancellation) unlinks it first, under the owner's lock.
bool is_queued(task_id owner, const entry_call_record* call) REQUIRES(owner->l) {
  return call->prev != nullptr ||
         (!TASKING_MUTANT(is_queued_misses_head) && queue_of(owner, call->e).head == call);
}

// Whether the caller's call has ended and it may leave its call. Acquire:
// the owner's release store of the final state orders what it wrote before
// (the failure to raise, the parameter block's results), so a caller that
// sees the end in its spin may leave without taking its lock.
bool call_ended(const entry_call_record* call) {
  const call_state s =
      call->state.load(TASKING_MUTANT(caller_reads_end_relaxed) ? std::memory_order_relaxed
                                                                : std::memory_order_acquire);
  return s == call_state::done || s == call_state::cancelled;
}

// Whether a caller has handed a call over to `owner`, waiting for one with
// its accepts published (or a cancellation has withdrawn them). Acquire, as
// above: the caller's release store orders the call it made the owner's.
bool accepts_taken(task_id owner) {
  return owner->open_accepts.load(TASKING_MUTANT(owner_reads_hand_over_relaxed)
                                      ? std::memory_order_relaxed
                                      : std::memory_order_acquire) == nullptr;
}

// Ends `call` as `final_state` under its caller's lock and wakes the caller if
// it sleeps for it. The caller may leave (and reuse the record) as soon as the
// lock is released, so nothing here touches the call afterwards.
void end_call(entry_call_record* call, call_state final_state) {
  task_id caller = call->self;
  // The failure the caller is to raise, for the trace: written by this
  // thread, the owner's, before the end.
  if (trace::active()) [[unlikely]] {
    trace::event(
        final_state == call_state::done ? trace::kind::call_completed : trace::kind::call_released,
        call->called_task, caller, call->e,
        call->exception_to_raise ? 1 + static_cast<std::int64_t>(call->exception_to_raise->kind())
                                 : 0);
  }
  caller->l.lock();
  // Release: a caller that sees the end in its spin, without this lock,
  // reads what was written before it (call_ended).
  VG_HB_BEFORE(&call->state);
  if (!TASKING_MUTANT(state_stored_after_unlock))
    call->state.store(final_state, std::memory_order_release);
  // Where the caller runs, and whether it must be woken first: the next
  // accept's hint of when a call may come (spin.h).
  os::note_partner_left(caller->cv);
  const bool sleeps = caller->state == task_states::entry_caller_sleep ||
                      (caller->state == task_states::entry_caller_timed_sleep &&
                       !TASKING_MUTANT(timed_caller_not_woken));
  if (sleeps && !TASKING_MUTANT(end_without_wake) && !TASKING_MUTANT(end_call_signals_after_unlock))
    caller->cv.signal();
  caller->l.unlock();
  if (TASKING_MUTANT(state_stored_after_unlock))
    call->state.store(final_state, std::memory_order_relaxed);
  if (sleeps && TASKING_MUTANT(end_call_signals_after_unlock)) caller->cv.signal();
}

// Makes `call` the one `owner` serves.
void take(task_id owner, entry_call_record* call) REQUIRES(owner->l) {
  owner->call = call;
  call->state.store(call_state::accepted, std::memory_order_relaxed);
  trace::event(trace::kind::call_accepted, owner, call->self, call->e);
}

// The position (from 1) of the first open alternative of `open` for entry
// `e`, or 0. A closed alternative (entry 0) takes no call, not even one on
// entry 0.
std::int32_t open_alternative_for(const accept_list& open, entry_index e) {
  for (std::int32_t i = 0; i < open.length; ++i) {
    if (open.alternatives[i].s == e && e != 0) return i + 1;
  }
  return 0;
}

// The owner's parent is found at run time through its parent link, which the
// lock analysis cannot follow; these two keep the order (parent, then owner)
// in one place. The environment task has no parent.
void lock_parent_of(task_id owner) NO_THREAD_SAFETY_ANALYSIS {
  if (owner->parent != nullptr) owner->parent->l.lock();
}
void unlock_parent_of(task_id owner) NO_THREAD_SAFETY_ANALYSIS {
  if (owner->parent != nullptr) owner->parent->l.unlock();
}

// What became of a call offered to its owner.
enum class offer : std::uint8_t {
  refused,      // the owner is no longer callable
  handed_over,  // the owner waited for it and has taken it (accepted)
  queued,       // it waits in its entry's queue
  withdrawn,    // not taken at once, and not to be queued
};

// Offers the calling task's call to `owner`: refused when the owner is no
// longer callable (the call's exception_to_raise then says why), handed over
// when the owner waits for this entry (in accept_call or a blocking, timed or
// terminate selective_wait), else queued, or withdrawn when `may_queue` is
// false.
offer task_do_or_queue(task_id owner, entry_call_record* call, bool may_queue,
                       const char* operation) {
  lock_parent_of(owner);
  owner->l.lock();
  offer result = offer::queued;
  bool out_of_range = false;
  std::int32_t position = 0;
  if (!owner->callable) {
    result = offer::refused;
    call->exception_to_raise.emplace(
        refusal(owner, "tasking::call_simple: ", not_callable_message));
  } else if (const accept_list* open = owner->open_accepts.load(std::memory_order_relaxed);
             open != nullptr && (position = open_alternative_for(*open, call->e)) != 0) {
    owner->chosen_index = position;
    if (TASKING_MUTANT(hand_over_cleared_first))
      owner->open_accepts.store(nullptr, std::memory_order_release);
    take(owner, call);
    // Cleared last, with release: an owner that sees it in its spin, without
    // its lock, finds the call it was given and its position (accepts_taken).
    VG_HB_BEFORE(&owner->open_accepts);
    owner->open_accepts.store(nullptr, std::memory_order_release);
    owner->watchers.fetch_add(1, std::memory_order_relaxed);
    if (owner->terminate_open) {
      // An owner asleep at a terminate alternative is awake again, and so
      // perhaps is its parent: the parent's lock, held here, orders both.
      // The owner carries the change further up once it runs (see
      // wait_for_call_or_terminate).
      owner->terminate_open = false;
      ++owner->awake_count;
      if (!TASKING_MUTANT(no_handover_count)) internal::count_awake_in_parent(owner);
    }
    if (owner->state != task_states::runnable && !TASKING_MUTANT(handover_without_signal) &&
        !(TASKING_MUTANT(timed_acceptor_not_woken) &&
          owner->state == task_states::acceptor_timed_sleep)) {
      owner->cv.signal();
    }
    result = offer::handed_over;
  } else if (!in_range(owner, call->e)) {
    out_of_range = true;
  } else if (may_queue) {
    enqueue(queue_of(owner, call->e), call);
    // Relaxed: the owner's lock orders the rise before its completion, and
    // so before any master frees its record.
    owner->watchers.fetch_add(1, std::memory_order_relaxed);
  } else {
    if (TASKING_MUTANT(withdrawn_call_keeps_watcher)) owner->watchers.fetch_add(1);
    call->state.store(call_state::withdrawn, std::memory_order_relaxed);
    result = offer::withdrawn;
  }
  owner->l.unlock();
  unlock_parent_of(owner);
  if (out_of_range) raise(failure_kind::constraint_error, operation, "entry index out of range");
  return result;
}

// A call on a task that is no longer callable ends at once, with the
// failure task_do_or_queue recorded (call_simple's, whatever the form).
[[noreturn]] void refuse(task_id caller, entry_call_record* call) {
  {
    os::os_lock_guard own(caller->l);
    call->state.store(call_state::done, std::memory_order_relaxed);
  }
  call->refused = true;
  throw *call->exception_to_raise;
}

// Before a wait of `t` sleeps: re-tests `met` with no lock held while that
// can pay, or offers the processor once (spin.h), `partner` being the task
// expected to meet the condition (null: not known; for an accept, the last
// caller this thread served is the hint). `t` stays runnable meanwhile (it
// runs): whoever meets the condition then signals nobody, and the wait takes
// its lock and sets its sleeping state before it tests the condition again
// and sleeps (sleep_until), so no wake-up is lost. `met` reads with acquire
// order what the partner stored with release order, so a wait that finds it
// met may go on without its lock. The partner's record is watched
// (task_record::watchers) from the offer of the call until the spin is over.
template <typename Met>
bool spin_before_sleep(task_id t, Met met, os::spin_site site, task_id partner) {
  os::partner_hint hint;
  if (partner != nullptr) {
    hint.cond = &partner->cv;
  } else if (site == os::spin_site::accept) {
    hint = os::last_partner_left();
  }
  const bool is_met = os::spin_then_yield(site, met, hint, t->cv);
  if (partner != nullptr) {
    // No look at the partner's word follows: its master may free it now.
    VG_HB_BEFORE(&partner->watchers);
    partner->watchers.fetch_sub(1, TASKING_MUTANT(watchers_lowered_relaxed)
                                       ? std::memory_order_relaxed
                                       : std::memory_order_release);
  }
  return is_met;
}

// Sleeps on `t`'s condition variable in `state` until `ready` holds or the
// real-time clock reads `deadline` (forever: no deadline), and returns
// whether `ready` holds. Called and returns with t's lock held and t
// runnable. Whoever makes `ready` true does so under t's lock and then
// signals a task in one of the sleeping states, so re-testing under the lock
// before every sleep loses no wake-up; a signal, a spurious wake-up or an
// early return of a bounded wait only starts another wait.
template <typename Ready>
bool sleep_until(task_id t, task_states state, Ready ready, Time deadline) REQUIRES(t->l) {
  t->state = state;
  t->wait_deadline = deadline;
  const bool accepts =
      state == task_states::acceptor_sleep || state == task_states::acceptor_timed_sleep;
  const auto met = [&]() REQUIRES(t->l) {
    if (TASKING_MUTANT(sleep_without_retest) && deadline == forever) t->cv.wait(t->l);
    while (!ready() ||
           (TASKING_MUTANT(owner_ignores_handover) && accepts && has_passed(deadline))) {
      if (TASKING_MUTANT(owner_ignores_handover) && accepts && has_passed(deadline)) return false;
      if (deadline == forever) {
        t->cv.wait(t->l);
        if (TASKING_MUTANT(wait_tests_once) && !accepts) break;
        if (TASKING_MUTANT(accept_tests_once) && accepts) break;
        continue;
      }
      const Time now = real_time::clock();
      if (now >= deadline) return false;
      internal::sleep_until_deadline(
          t, TASKING_MUTANT(timed_wait_negative_timeout) ? 2 * now - deadline : deadline, now);
    }
    return true;
  }();
  t->state = task_states::runnable;
  return met;
}

// At a timed call's deadline: withdraws the call if it still stands in its
// queue, under the owner's parent's lock and the owner's, the order of
// task_do_or_queue. False when the call has ended meanwhile, or when an owner
// has taken it (accepted) or is cancelling it (completing with it queued):
// its end must then be awaited.
//
// Once the call has ended, its owner may terminate and its record, and its
// parent's, be freed: every call an owner leaves is ended before it
// terminates. Records are freed, and tasks terminate, only under
// global_task_lock, so the call is tested again under the caller's own lock
// with global_task_lock held, and the owner's records are touched only while
// the call had not ended by then.
bool withdraw(task_id caller, entry_call_record* call) {
  const task_id owner = call->called_task;
  const bool global = !TASKING_MUTANT(withdraw_without_global);
  const bool locks = !TASKING_MUTANT(withdraw_without_owner_lock);
  if (global) internal::global_task_lock.lock();
  bool ended = false;
  if (global) {
    os::os_lock_guard own(caller->l);
    ended = call_ended(call);
  }
  bool withdrawn = false;
  if (!ended) {
    if (locks) lock_parent_of(owner);
    if (locks) owner->l.lock();
    withdrawn = TASKING_MUTANT(withdraw_by_state)
                    ? call->state.load(std::memory_order_relaxed) == call_state::waiting
                    : is_queued(owner, call);
    if (withdrawn) {
      // Withdrawn by the caller's cancellation, or at its deadline: the
      // caller raises CANCELLED when one is pending once it has withdrawn.
      trace::event(trace::kind::call_withdrawn, caller, owner, call->e,
                   internal::cancel_pending(caller) ? 1 : 0);
      if (!TASKING_MUTANT(withdraw_leaves_call_linked)) unlink(queue_of(owner, call->e), call);
      call->state.store(call_state::withdrawn, std::memory_order_relaxed);
    }
    if (locks) owner->l.unlock();
    if (locks) unlock_parent_of(owner);
  }
  if (global) internal::global_task_lock.unlock();
  return withdrawn;
}

// Sleeps until the calling task's call has ended, or until `deadline` or a
// cancellation of the caller (while `cancellable`: the call was not handed
// over), when a call still queued is withdrawn. Returns false when it was
// withdrawn at the deadline; raises CANCELLED when withdrawn by a
// cancellation. A call found taken by then is waited for to its end.
bool wait_for_completion(task_id caller, entry_call_record* call, Time deadline, bool cancellable) {
  // A cancellation ends the wait of a call still queued, which it withdraws;
  // one the owner has taken is waited for to its end, the caller staying in
  // its sleeping state through the wake-up the cancellation gives it.
  const auto ended = [call, caller, &cancellable] {
    return call_ended(call) || (cancellable && internal::cancel_pending(caller) &&
                                call->state.load(std::memory_order_relaxed) == call_state::waiting);
  };
  // A call still queued waits for the calls before it too: its site keeps a
  // budget of its own. The owner is watched since the offer took or queued
  // the call.
  const os::spin_site site = call->state.load(std::memory_order_relaxed) == call_state::waiting
                                 ? os::spin_site::queued_call
                                 : os::spin_site::call;
  for (bool first = true;; first = false) {
    // One traced wait per deadline: a call taken before its deadline is
    // waited for again, to its end, with none.
    const task_states sleeping = deadline == forever ? task_states::entry_caller_sleep
                                                     : task_states::entry_caller_timed_sleep;
    const trace::wait_scope traced(caller, sleeping, deadline);
    if (first) {
      if (spin_before_sleep(caller, ended, site, call->called_task) && call_ended(call)) {
        // Ended while this thread spun: what the owner wrote is ordered
        // before (call_ended), and nothing is left to do under the lock.
        VG_HB_AFTER(&call->state);
        return true;
      }
      // The fault's window, between a spin that gave up and the lock, held
      // open: a partner that meets the condition there signals nobody.
      if (TASKING_MUTANT(sleep_without_retest)) internal::hold_fault_window_open(2);
    }
    caller->l.lock();
    sleep_until(caller, sleeping, ended, deadline);
    const bool has_ended = call_ended(call);
    caller->l.unlock();
    if (has_ended) return true;
    if (TASKING_MUTANT(cancel_releases_rendezvous)) internal::hold_fault_window_open(2);
    if (TASKING_MUTANT(cancel_leaves_linked) && internal::cancel_pending(caller))
      internal::raise_cancelled("tasking::call_simple");
    if (withdraw(caller, call)) {
      if (internal::cancel_pending(caller)) internal::raise_cancelled("tasking::call_simple");
      return false;
    }
    if (TASKING_MUTANT(cancel_releases_rendezvous) && internal::cancel_pending(caller))
      internal::raise_cancelled("tasking::call_simple");
    // Taken before the deadline or the cancellation: the rendezvous is
    // waited for to its end, and the call reported as it ends.
    deadline = forever;
    cancellable = false;
  }
}

// How long an entry call may wait to be accepted.
struct call_limit {
  Time deadline = forever;  // absolute; forever for call_simple
  // A relative timeout instead (when positive): its deadline is read off the
  // clock only once the call has had to be queued, so that a call handed
  // over at once reads no clock. The offer comes first in the call, so the
  // deadline still counts from the call, never earlier.
  real_time::Duration timeout = 0;
  // False for a conditional call, or a deadline already passed: the call is
  // withdrawn unless it is handed over at once.
  bool may_queue = true;
  trace::call_form form = trace::call_form::simple;  // as the trace shows it
};

// The steps of every entry call. Returns whether the call was served.
bool entry_call(task_id task, entry_index e, void* uninterpreted_data, call_limit limit,
                const char* operation) {
  task_id caller = self();
  if (task == caller) {
    // Nobody but the caller could accept it: the call would never end.
    raise(failure_kind::program_error, operation, "entry call on the caller's own entry");
  }
  // A call that may wait is a wait: a cancelled caller does not make it.
  if (limit.may_queue && internal::cancel_pending(caller)) internal::raise_cancelled(operation);
  entry_call_record* call = &caller->own_call;
  call->state.store(call_state::waiting, std::memory_order_relaxed);
  call->e = e;
  call->uninterpreted_data = uninterpreted_data;
  call->called_task = task;
  if (!TASKING_MUTANT(failure_leaks_to_next_call)) call->exception_to_raise.reset();
  call->refused = false;

  Time deadline = limit.deadline;
  bool cancellable = true;
  trace::event(trace::kind::call_offered, caller, task, e, static_cast<std::int64_t>(limit.form));
  switch (task_do_or_queue(task, call, limit.may_queue, operation)) {
    case offer::refused:
      trace::event(trace::kind::call_refused, caller, task, e);
      refuse(caller, call);
    case offer::withdrawn:
      trace::event(trace::kind::call_withdrawn, caller, task, e);
      return false;
    case offer::handed_over:
      // Accepted already: no deadline, and no cancellation, applies any more.
      deadline = forever;
      cancellable = false;
      break;
    case offer::queued:
      trace::event(trace::kind::call_queued, caller, task, e);
      if (limit.timeout > 0) {
        deadline = deadline_after(TASKING_MUTANT(timed_call_deadline_wrong_sign) ? -limit.timeout
                                                                                 : limit.timeout);
        // A deadline of `forever` is never reached; it must not mean none.
        if (deadline == forever) deadline = forever - 1;
      }
      break;
  }
  if (!wait_for_completion(caller, call, deadline, cancellable)) return false;

  if (call->exception_to_raise) {
    // Released unserved (its owner completed), or cut short by the owner's
    // own cancellation in the accept body, while the caller was cancelled:
    // the call ends as the caller's cancellation ends a queued call,
    // whichever of the two its wake-up met first, so a caller cancelled with
    // its owner (a scope's cancel) is told of its own cancellation, not of
    // the owner's.
    if ((call->state.load(std::memory_order_relaxed) == call_state::cancelled ||
         internal::is_owner_cancellation(*call->exception_to_raise)) &&
        internal::cancel_pending(caller)) {
      internal::raise_cancelled(operation);
    }
    throw *call->exception_to_raise;
  }
  return true;
}

void local_complete_rendezvous(const failure* x) {
  task_id owner = self();
  entry_call_record* call = owner->call;
  if (call == nullptr) {
    raise(failure_kind::constraint_error, "tasking::complete_rendezvous",
          "no rendezvous in progress");
  }
  owner->call = nullptr;
  if (x != nullptr) {
    trace::failure_event(owner, call->self, x->kind(), x->message_view());
    // Written before the call becomes done; end_call's lock publishes it.
    call->exception_to_raise.emplace(*x);
  }
  end_call(call, call_state::done);
}

// An owner serves one call at a time: accepting again inside an entry body
// would lose the outer caller, which would then never be released. Needs no
// lock: only a hand-over to an owner blocked in an accept sets `call` from
// another thread, and this owner is running.
void check_not_serving(task_id owner, const char* operation) {
  if (owner->call != nullptr && !TASKING_MUTANT(nested_accept_allowed)) {
    raise(failure_kind::program_error, operation, "accept inside an entry body");
  }
}

// A task whose terminate alternative has been taken is not callable: a wait
// for a call would be for ever.
void check_not_terminating(task_id owner, const char* operation) REQUIRES(owner->l) {
  if (owner->terminate_now) {
    owner->l.unlock();
    raise(failure_kind::program_error, operation,
          "accept after the terminate alternative was taken");
  }
}

// An accept wait that ended with its accepts unpublished and no call handed
// over was ended by a cancellation (request_cancel): raise it, unlocked.
[[noreturn]] void cancelled_in_wait(task_id owner, const char* operation) RELEASE(owner->l) {
  owner->l.unlock();
  internal::raise_cancelled(operation);
}

// Publishes `open` as the owner's open accepts, releases the owner's lock and
// spins for a moment (spin_before_sleep). True when a caller has handed a
// call over meanwhile (or a cancellation has withdrawn the accepts), which
// the owner may then read without its lock (accepts_taken).
bool spin_for_hand_over(task_id owner, const accept_list& open) RELEASE(owner->l) {
  owner->open_accepts.store(&open, std::memory_order_relaxed);
  owner->l.unlock();
  // Which caller may hand a call over is not known.
  if (!spin_before_sleep(
          owner, [owner] { return accepts_taken(owner); }, os::spin_site::accept, nullptr))
    return false;
  VG_HB_AFTER(&owner->open_accepts);
  return true;
}

// Publishes `open` as the owner's open accepts and sleeps until a caller has
// handed a call over for one of its alternatives, or until `deadline`.
// Returns with the owner's lock held; true when a call was handed over: it is
// then the owner's `call`, its position in `chosen_index`. The caller that
// takes the accept clears open_accepts, and the owner clears it itself at its
// deadline, under its lock, so a call handed over by then is served and none
// after; nothing this thread published outlives the wait (the list lives on
// the owner's stack).
bool wait_for_hand_over(task_id owner, const accept_list& open, Time deadline) REQUIRES(owner->l) {
  const task_states sleeping =
      deadline == forever ? task_states::acceptor_sleep : task_states::acceptor_timed_sleep;
  const trace::wait_scope traced(owner, sleeping, deadline);
  const bool spun = spin_for_hand_over(owner, open);
  owner->l.lock();
  if (spun) return true;
  const bool taken = sleep_until(
      owner, sleeping, [owner] { return accepts_taken(owner); }, deadline);
  if (!taken) owner->open_accepts.store(nullptr, std::memory_order_relaxed);
  return taken;
}

// Publishes `open` and waits for a call as wait_for_hand_over does, and
// then, asleep in its parent's counts, until a caller hands a call over
// (true: returns with the owner's lock held; the call is the owner's `call`,
// null when a cancellation ended the wait) or the owner's master takes the
// terminate alternative (false: returns holding no lock). Entered with the
// owner's lock held, and no other; `spin`: an alternative is open.
//
// The wait first spins as an accept's does (spin_for_hand_over: the same
// site, credit rules and partner hint, and it leaves on what the spin saw),
// while the owner is still counted awake in its parent; only a spin that
// runs out counts it at its terminate alternative, under its parent's lock
// and its own, before it sleeps. So a call handed over during the spin
// touches no count, and the owner's parent's lock is not taken on that way.
// Why nothing hangs and no termination is missed:
// - While the owner spins its master cannot take the alternative: the owner
//   is counted awake, so the master's completion waits (wait_count), as for
//   any running dependent. The spin is bounded (spin_limit_ns at most), so
//   the master waits at most that much longer than for an owner that goes
//   to sleep at once: the spin gives up by itself, with nothing to watch.
// - After the spin, under the two locks, the owner tests open_accepts again:
//   a call handed over (or a cancellation) since the spin ended is served
//   (or raised) with the counts untouched, since the caller found the owner
//   awake (terminate_open false) and counted nothing either. Otherwise the
//   owner counts itself at the alternative (terminate_open, acceptor_sleep,
//   out of its parent's awake count, the change carried up) in the same
//   step, and from then on it is what it was before the spin existed: the
//   master may take the alternative, a hand-over counts it awake again, and
//   each signals it under its lock, which the sleep re-tests, so no wake-up
//   is lost.
bool wait_for_call_or_terminate(task_id owner, const accept_list& open,
                                bool spin) NO_THREAD_SAFETY_ANALYSIS {
  const trace::wait_scope traced(owner, task_states::acceptor_sleep);
  if (spin) {
    if (spin_for_hand_over(owner, open)) {
      owner->l.lock();
      return true;
    }
  } else {
    // Nothing can be handed over; the list is published for a cancellation,
    // which clears it.
    owner->open_accepts.store(&open, std::memory_order_relaxed);
    owner->l.unlock();
  }
  // Counting the owner out of its parent takes the parent's lock first.
  if (TASKING_MUTANT(count_out_without_retest)) internal::hold_fault_window_open(2);
  lock_parent_of(owner);
  owner->l.lock();
  if (owner->open_accepts.load(std::memory_order_relaxed) != nullptr ||
      TASKING_MUTANT(count_out_without_retest)) {
    owner->state = task_states::acceptor_sleep;
    owner->terminate_open = true;
    --owner->awake_count;
    if (TASKING_MUTANT(terminate_ignores_awake_dependents)) owner->awake_count = 0;
    const bool parent_count_changed = internal::count_awake_in_parent(owner);
    owner->l.unlock();
    unlock_parent_of(owner);
    if (parent_count_changed) internal::count_awake_upward(owner->parent);
    owner->l.lock();
    sleep_until(
        owner, task_states::acceptor_sleep, [owner] { return accepts_taken(owner); }, forever);
  } else {
    // Handed over, or cancelled, between the spin and the locks.
    unlock_parent_of(owner);
    return true;
  }
  if (owner->terminate_now) {
    owner->terminate_open = false;
    owner->l.unlock();
    return false;
  }
  // The caller that handed the call over counted this task awake in its
  // parent; the rest of the way up is this thread's. Not the caller's: once
  // it lets go of the locks, this task may serve it, end, and have its record
  // and its parent's freed, while nothing keeps the caller from touching
  // them. This task's own ancestors live at least as long as it does. The
  // call and its position are this thread's to read; no other call can be
  // handed over meanwhile, as open_accepts is clear.
  owner->l.unlock();
  internal::count_awake_upward(owner->parent);
  owner->l.lock();
  return true;
}

// The steps of selective_wait and of its delay alternative (`deadline` not
// forever, with `mode` blocking). In terminate mode the wait takes the
// parent's lock too (wait_for_call_or_terminate), found through the parent
// link, which the lock analysis cannot follow.
selection select_entry_call(const accept_list& alternatives, select_mode mode, Time deadline,
                            const char* operation) NO_THREAD_SAFETY_ANALYSIS {
  task_id owner = self();
  check_not_serving(owner, operation);
  const bool terminate = mode == select_mode::terminate_mode;
  owner->l.lock();
  // Set under the owner's lock, which orders it before everything below.
  if (terminate && owner->terminate_now) {
    // Its master has taken the alternative already.
    owner->l.unlock();
    return {nullptr, 0, true};
  }
  // A wait of a cancelled task ends before it begins; a poll is no wait.
  if (internal::cancel_pending(owner) && mode != select_mode::else_mode && !has_passed(deadline)) {
    owner->l.unlock();
    internal::raise_cancelled(operation);
  }
  owner->chosen_index = 0;

  // select_task_entry_call: the lowest open position with a queued call wins.
  entry_call_record* call = nullptr;
  std::int32_t position = 0;
  bool any_open = false;
  for (std::int32_t i = 0; i < alternatives.length; ++i) {
    const entry_index s = alternatives.alternatives[i].s;
    if (s == 0) continue;
    if (!in_range(owner, s)) {
      owner->l.unlock();
      raise(failure_kind::constraint_error, operation, "entry index out of range");
    }
    any_open = true;
    call = dequeue_head(queue_of(owner, s));
    if (call != nullptr) {
      position = i + 1;
      break;
    }
  }

  if (call != nullptr) {
    owner->chosen_index = position;
    take(owner, call);
  } else if (mode == select_mode::else_mode || has_passed(deadline)) {
    owner->l.unlock();
    return {};
  } else if (terminate) {
    // With every alternative closed too: the terminate alternative is a way out.
    if (!wait_for_call_or_terminate(owner, alternatives, any_open)) return {nullptr, 0, true};
    call = owner->call;
    position = owner->chosen_index;
    if (call == nullptr) cancelled_in_wait(owner, operation);
  } else if (!any_open) {
    owner->l.unlock();
    // Nothing could ever be accepted: without a delay alternative, waiting
    // would be for ever; with one, the delay is all that is left.
    if (deadline == forever) raise(failure_kind::program_error, operation, "no open alternative");
    real_time::timed_delay(owner, deadline, real_time::delay_mode::absolute);
    return {};
  } else {
    // Every open alternative has been visited and found empty: wait for the
    // first call on any of them, handed over like accept_call's. A delay
    // alternative is a way out even when no call can come any more.
    if (deadline == forever) check_not_terminating(owner, operation);
    if (!wait_for_hand_over(owner, alternatives, deadline)) {
      owner->l.unlock();
      return {};
    }
    call = owner->call;
    position = owner->chosen_index;
    if (call == nullptr) cancelled_in_wait(owner, operation);
  }

  if (alternatives.alternatives[position - 1].null_body) {
    // Nothing to run: the call ends here.
    owner->call = nullptr;
    owner->l.unlock();
    end_call(call, call_state::done);
    return {nullptr, position};
  }
  owner->l.unlock();
  return {call->uninterpreted_data, position};
}

}  // namespace

void call_simple(task_id task, entry_index e, void* uninterpreted_data) {
  entry_call(task, e, uninterpreted_data, {}, "tasking::call_simple");
}

bool conditional_call(task_id task, entry_index e, void* uninterpreted_data) {
  return entry_call(task, e, uninterpreted_data,
                    {.may_queue = false, .form = trace::call_form::conditional},
                    "tasking::conditional_call");
}

bool timed_call_until(task_id task, entry_index e, void* uninterpreted_data,
                      real_time::Time deadline) {
  // A deadline of `forever` is never reached; it must not mean no deadline.
  if (deadline == forever) deadline = forever - 1;
  return entry_call(
      task, e, uninterpreted_data,
      {.deadline = deadline, .may_queue = !has_passed(deadline), .form = trace::call_form::timed},
      "tasking::timed_call_until");
}

bool timed_call_for(task_id task, entry_index e, void* uninterpreted_data,
                    real_time::Duration timeout) {
  // A positive timeout has not passed yet: the call may be queued.
  return entry_call(task, e, uninterpreted_data,
                    {.timeout = timeout, .may_queue = timeout > 0, .form = trace::call_form::timed},
                    "tasking::timed_call_for");
}

void* accept_call(entry_index e) {
  task_id owner = self();
  check_not_serving(owner, "tasking::accept_call");
  owner->l.lock();
  if (!in_range(owner, e)) {
    owner->l.unlock();
    raise(failure_kind::constraint_error, "tasking::accept_call", "entry index out of range");
  }
  // Under the lock the canceller takes: a cancellation after this test finds
  // the accept published and ends the wait.
  if (internal::cancel_pending(owner)) cancelled_in_wait(owner, "tasking::accept_call");
  if (entry_call_record* call = dequeue_head(queue_of(owner, e)); call != nullptr) {
    take(owner, call);
    owner->chosen_index = 1;
    owner->l.unlock();
    return call->uninterpreted_data;
  }

  check_not_terminating(owner, "tasking::accept_call");
  const accept_alternative alternative{false, e};
  const accept_list open{&alternative, 1};
  const trace::wait_scope traced(owner, task_states::acceptor_sleep);
  if (spin_for_hand_over(owner, open)) {
    // Handed over while this thread spun: the call is its own to read, and
    // nothing is left to do under its lock.
    if (owner->call == nullptr) internal::raise_cancelled("tasking::accept_call");
    return owner->call->uninterpreted_data;
  }
  if (TASKING_MUTANT(sleep_without_retest)) internal::hold_fault_window_open(2);
  owner->l.lock();
  sleep_until(
      owner, task_states::acceptor_sleep, [owner] { return accepts_taken(owner); }, forever);
  if (owner->call == nullptr) cancelled_in_wait(owner, "tasking::accept_call");
  void* data = owner->call->uninterpreted_data;
  owner->l.unlock();
  return data;
}

selection selective_wait(const accept_list& alternatives, select_mode mode) {
  const selection s = select_entry_call(alternatives, mode, forever, "tasking::selective_wait");
  trace::selected(s.index, s.index == 0 ? 0 : alternatives.alternatives[s.index - 1].s);
  return s;
}

selection selective_wait_until(const accept_list& alternatives, real_time::Time deadline) {
  if (deadline == forever) deadline = forever - 1;
  const selection s = select_entry_call(alternatives, select_mode::blocking_mode, deadline,
                                        "tasking::selective_wait_until");
  trace::selected(s.index, s.index == 0 ? 0 : alternatives.alternatives[s.index - 1].s);
  return s;
}

selection selective_wait_for(const accept_list& alternatives, real_time::Duration timeout) {
  return selective_wait_until(alternatives, deadline_after(timeout));
}

void complete_rendezvous() {
  local_complete_rendezvous(nullptr);
}

void exceptional_complete_rendezvous(const std::exception_ptr& x) {
  if (!x) {
    // Nothing to hand on: the caller and the owner both learn of the misuse
    // instead of the owner rethrowing nothing.
    const failure f(failure_kind::program_error,
                    "tasking::exceptional_complete_rendezvous: ", "no exception to hand on");
    local_complete_rendezvous(&f);
    throw f;
  }
  const failure f = as_failure(x);
  if (f.kind() == failure_kind::cancelled) {
    // The owner's cancellation is its own: the caller learns that the task
    // it called could not serve it.
    const failure refused(failure_kind::tasking_error, "tasking::exceptional_complete_rendezvous: ",
                          internal::owner_cancelled_message);
    local_complete_rendezvous(&refused);
  } else {
    local_complete_rendezvous(&f);
  }
  std::rethrow_exception(x);
}

std::int32_t queued_calls(task_id t, entry_index e) {
  os::os_lock_guard lock(t->l);
  if (!in_range(t, e)) return 0;
  std::int32_t n = 0;
  for (const entry_call_record* c = queue_of(t, e).head; c != nullptr; c = c->next)
    ++n;
  return n;
}

namespace internal {

void cancel_queued_entry_calls(task_id t) {
  // A call accepted but never completed (a body that left its rendezvous
  // open) is released too, or its caller would wait forever.
  if (entry_call_record* call = t->call;
      call != nullptr && !t->callable && !TASKING_MUTANT(abandoned_call_not_released)) {
    t->call = nullptr;
    call->exception_to_raise.emplace(
        refusal(t, "tasking::cancel_queued_entry_calls: ", abandoned_message));
    t->l.unlock();
    end_call(call, call_state::cancelled);
    t->l.lock();
  }
  for (entry_index e = 1; e <= t->entry_num; ++e) {
    while (entry_call_record* call = dequeue_head(queue_of(t, e))) {
      call->exception_to_raise.emplace(
          refusal(t, "tasking::cancel_queued_entry_calls: ", cancelled_message));
      t->l.unlock();
      end_call(call, call_state::cancelled);
      t->l.lock();
    }
  }
}

std::optional<failure> refusal_naming_cause(task_id t) {
  os::os_lock_guard lock(t->l);
  if (!t->ended_by) return std::nullopt;
  return refusal(t, "tasking::call_simple: ", not_callable_message);
}

bool is_owner_cancellation(const failure& raised) {
  return raised.kind() == failure_kind::tasking_error &&
         raised.message_view().ends_with(owner_cancelled_message);
}

bool last_call_refused() {
  const entry_call_record& call = current_task()->own_call;
  return call.refused || call.state.load(std::memory_order_relaxed) == call_state::cancelled;
}

}  // namespace internal

}  // namespace tasking
