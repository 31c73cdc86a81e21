// The reads made without a lock in the waits of tasking/entries.cpp, under
// the C++ memory model: the caller's bounded spin on its call state
// (call_ended) and the owner's on open_accepts (accepts_taken).
//
// The claim the runtime makes (entries.cpp, spin_before_sleep): a wait spins
// before it takes its lock and sets its sleeping state; a spin that sees its
// condition met with an acquire load may go on without the lock, because the
// partner stored it with release order after everything it wrote for the
// waiter (the call made the owner's and its position; the failure to raise).
// A spin that runs out takes the lock, sets the sleeping state and tests
// again before it sleeps; the partner, which meets the condition under that
// lock, signals only a waiter in a sleeping state, so no wake-up is lost.
// Relacy explores the interleavings and the atomic loads' possible values,
// and reports a data race on any plain field read without that order, and a
// deadlock when a wake-up is lost.
//
// One caller, one owner and a canceller of the owner: the caller offers a
// call on the owner's entry (refused once the owner is no longer callable,
// handed over if the owner waits in accept_call, queued otherwise), then
// waits; the owner accepts, runs the body (reads the parameter block,
// writes the failure to raise) and ends the call as end_call does, or, when
// the cancellation ends its wait with no call handed over (request_cancel
// clears its accepts), completes and releases a queued call as
// cancel_queued_entry_calls does. Each step is the runtime's, in its order,
// with the runtime's memory orders.
//
// Planted faults (each must be reported):
//   FAULT_CALLER_READS_END_RELAXED      the caller's spin reads the call's
//                                       end relaxed, and the caller leaves
//   FAULT_OWNER_READS_HAND_OVER_RELAXED the owner's spin reads the hand-over
//                                       relaxed, and the owner serves it
//   FAULT_HAND_OVER_CLEARED_FIRST       the caller clears open_accepts
//                                       before it makes the call the owner's
//   FAULT_CANCEL_CLEARS_RELAXED         request_cancel clears the accepts
//                                       relaxed: an owner whose spin sees
//                                       that store, just after a hand-over,
//                                       reads its call unordered
//   FAULT_SLEEP_WITHOUT_RETEST          a wait whose spin ran out sleeps
//                                       at once under its lock: the partner
//                                       may have met the condition since the
//                                       spin's last test, signalling nobody
#include <relacy/relacy.hpp>

namespace {

enum call_state { waiting, accepted, done };
enum task_state { runnable, acceptor_sleep, entry_caller_sleep };

constexpr int spin_rounds = 2;  // the bounded spin: a few re-tests, then sleep
constexpr int parameter = 7;
constexpr int failure_kind = 42;
constexpr int released_kind = 43;  // TASKING_ERROR: released from the queue
constexpr int refused_kind = 44;   // TASKING_ERROR: the owner not callable

#ifdef FAULT_CALLER_READS_END_RELAXED
constexpr rl::memory_order end_read = rl::mo_relaxed;
#else
constexpr rl::memory_order end_read = rl::mo_acquire;
#endif
#ifdef FAULT_CANCEL_CLEARS_RELAXED
constexpr rl::memory_order cancel_clear = rl::mo_relaxed;
#else
constexpr rl::memory_order cancel_clear = rl::mo_release;
#endif
#ifdef FAULT_OWNER_READS_HAND_OVER_RELAXED
constexpr rl::memory_order hand_over_read = rl::mo_relaxed;
#else
constexpr rl::memory_order hand_over_read = rl::mo_acquire;
#endif

struct rendezvous : rl::test_suite<rendezvous, 3> {
  // The caller's record and its task's fields.
  rl::atomic<int> state;            // entry_call_record::state
  rl::var<int> uninterpreted_data;  // the parameter block
  rl::var<int> exception_to_raise;  // written before done
  rl::var<int> caller_state;        // task state, under caller_l
  rl::mutex caller_l;
  rl::condition_variable caller_cv;
  // The owner's fields.
  rl::atomic<int> open_accepts;  // 0 = none, 1 = (False, e) published
  rl::var<int> queued;           // the entry queue, under owner_l
  rl::var<int> served;           // owner->call, set under owner_l
  rl::var<int> owner_state;      // task state, under owner_l
  rl::var<int> callable;         // under owner_l
  rl::var<int> cancel_req;       // under owner_l
  rl::mutex owner_l;
  rl::condition_variable owner_cv;

  void before() {
    state($).store(done, rl::mo_relaxed);
    open_accepts($).store(0, rl::mo_relaxed);
    uninterpreted_data($) = 0;
    exception_to_raise($) = 0;
    caller_state($) = runnable;
    queued($) = 0;
    served($) = 0;
    owner_state($) = runnable;
    callable($) = 1;
    cancel_req($) = 0;
  }

  bool call_ended() { return state($).load(end_read) == done; }
  bool handed_over() { return open_accepts($).load(hand_over_read) == 0; }

  template <typename Ready>
  bool spin_until(Ready ready) {
    for (int i = 0; i < spin_rounds; ++i) {
      if (ready()) return true;
    }
    return ready();
  }

  // sleep_until: the sleeping state, then the test, under the lock.
  template <typename Ready>
  void sleep_until(rl::var<int>& task_state, int sleeping, rl::mutex& l, rl::condition_variable& cv,
                   Ready ready) {
    task_state($) = sleeping;
#ifdef FAULT_SLEEP_WITHOUT_RETEST
    cv.wait(l, $);
#endif
    while (!ready())
      cv.wait(l, $);
    task_state($) = runnable;
  }

  void caller() {
    // call_simple: fill the record.
    state($).store(waiting, rl::mo_relaxed);
    uninterpreted_data($) = parameter;
    // task_do_or_queue
    owner_l.lock($);
    if (callable($) == 0) {
      owner_l.unlock($);
      exception_to_raise($) = refused_kind;  // refuse: the caller's own
      return;
    }
    if (open_accepts($).load(rl::mo_relaxed) != 0) {
#ifdef FAULT_HAND_OVER_CLEARED_FIRST
      open_accepts($).store(0, rl::mo_release);
#endif
      served($) = 1;
      state($).store(accepted, rl::mo_relaxed);  // take
      open_accepts($).store(0, rl::mo_release);
      if (owner_state($) != runnable) owner_cv.notify_one($);
    } else {
      queued($) = 1;
    }
    owner_l.unlock($);
    // wait_for_completion: the spin, with no lock and the caller runnable.
    if (spin_until([this] { return call_ended(); })) {
      RL_ASSERT(exception_to_raise($) == failure_kind || exception_to_raise($) == released_kind);
      return;
    }
    caller_l.lock($);
    sleep_until(caller_state, entry_caller_sleep, caller_l, caller_cv,
                [this] { return call_ended(); });
    caller_l.unlock($);
    RL_ASSERT(exception_to_raise($) == failure_kind || exception_to_raise($) == released_kind);
  }

  // request_cancel: under the owner's lock, the flag, the accepts cleared,
  // and a wake-up for an owner in a sleeping state.
  void canceller() {
    owner_l.lock($);
    cancel_req($) = 1;
    open_accepts($).store(0, cancel_clear);
    if (owner_state($) != runnable) owner_cv.notify_one($);
    owner_l.unlock($);
  }

  // A cancelled owner's wait ended with no call handed over: it raises,
  // its task completes (not callable) and releases a queued call, as
  // cancel_queued_entry_calls does, with no other lock held.
  void complete_cancelled() {
    owner_l.lock($);
    callable($) = 0;
    const int was_queued = queued($);
    queued($) = 0;
    owner_l.unlock($);
    if (was_queued != 0) end_call(released_kind);
  }

  void owner() {
    // accept_call
    owner_l.lock($);
    if (cancel_req($) != 0) {  // a cancelled task's wait ends before it begins
      owner_l.unlock($);
      complete_cancelled();
      return;
    }
    if (queued($) != 0) {
      queued($) = 0;
      served($) = 1;
      state($).store(accepted, rl::mo_relaxed);  // take
      owner_l.unlock($);
      serve_and_end();
      return;
    }
    // spin_for_hand_over: published under the lock, the spin without it.
    open_accepts($).store(1, rl::mo_relaxed);
    owner_l.unlock($);
    if (spin_until([this] { return handed_over(); })) {
      // Handed over, or cleared by the cancellation: the call, if any, is
      // ordered by the acquire read.
      if (served($) == 0) {
        complete_cancelled();
        return;
      }
      serve_and_end();
      return;
    }
    owner_l.lock($);
    sleep_until(owner_state, acceptor_sleep, owner_l, owner_cv, [this] { return handed_over(); });
    const bool handed = served($) == 1;
    owner_l.unlock($);
    if (!handed) {
      complete_cancelled();
      return;
    }
    serve_and_end();
  }

  // The body reads the parameter block and fails; local_complete_rendezvous
  // records the failure, and end_call ends the call under the caller's lock,
  // with release order, and signals a caller in its sleeping state.
  void serve_and_end() {
    RL_ASSERT(uninterpreted_data($) == parameter);
    end_call(failure_kind);
  }

  // The failure to raise, then the end under the caller's lock.
  void end_call(int failure) {
    exception_to_raise($) = failure;
    caller_l.lock($);
    state($).store(done, rl::mo_release);
    if (caller_state($) == entry_caller_sleep) caller_cv.notify_one($);
    caller_l.unlock($);
  }

  void thread(unsigned index) {
    if (index == 0) {
      caller();
    } else if (index == 1) {
      owner();
    } else {
      canceller();
    }
  }
};

}  // namespace

// Every schedule with at most four preemptions (context-bound search), then
// random schedules.
int main() {
  rl::test_params bounded;
  bounded.search_type = rl::sched_bound;
  bounded.context_bound = 4;
  if (!rl::simulate<rendezvous>(bounded)) return 1;
  rl::test_params random;
  random.search_type = rl::sched_random;
  random.iteration_count = 200000;
  return rl::simulate<rendezvous>(random) ? 0 : 1;
}
