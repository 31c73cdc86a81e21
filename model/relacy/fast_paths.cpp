// The reads made without a lock in the waits of tasking/entries.cpp, under
// the C++ memory model: the caller's bounded spin on its call state
// (call_ended) and the owner's on open_accepts (handed_over), both relaxed.
//
// The claim the runtime makes (task_record.h): a spin only lets a wait find
// its condition met early; the waiter then takes its own lock and tests
// again, and only that lock orders what the other side wrote (the failure to
// raise, the parameter block, the call handed over). Relacy explores the
// interleavings and the relaxed loads' possible values and reports a data
// race on any plain field read without that order.
//
// One caller and one owner: the caller offers a call on the owner's entry
// (handed over if the owner waits in accept_call, queued otherwise), then
// waits; the owner accepts, runs the body (reads the parameter block,
// writes the failure to raise) and ends the call as end_call does. Each
// step is the runtime's, in its order, with the runtime's memory orders.
//
// Planted faults (each must be reported):
//   FAULT_CALLER_TRUSTS_SPIN  the caller leaves its wait as soon as its spin
//                             saw the call done, without taking its lock
//   FAULT_OWNER_TRUSTS_SPIN   the owner leaves accept_call as soon as its
//                             spin saw open_accepts cleared, without its lock
#include <relacy/relacy.hpp>

namespace {

enum call_state { waiting, accepted, done };
enum task_state { runnable, acceptor_sleep, entry_caller_sleep };

constexpr int spin_rounds = 2;  // the bounded spin: a few re-tests, then sleep
constexpr int parameter = 7;
constexpr int failure_kind = 42;

struct rendezvous : rl::test_suite<rendezvous, 2> {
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
  }

  bool call_ended() { return state($).load(rl::mo_relaxed) == done; }
  bool handed_over() { return open_accepts($).load(rl::mo_relaxed) == 0; }

  template <typename Ready>
  bool spin_until(Ready ready) {
    for (int i = 0; i < spin_rounds; ++i) {
      if (ready()) return true;
    }
    return ready();
  }

  void caller() {
    // call_simple: fill the record.
    state($).store(waiting, rl::mo_relaxed);
    uninterpreted_data($) = parameter;
    // task_do_or_queue
    owner_l.lock($);
    if (open_accepts($).load(rl::mo_relaxed) != 0) {
      open_accepts($).store(0, rl::mo_relaxed);
      served($) = 1;
      state($).store(accepted, rl::mo_relaxed);  // take
      if (owner_state($) != runnable) owner_cv.notify_one($);
    } else {
      queued($) = 1;
    }
    owner_l.unlock($);
    // wait_for_completion
    caller_l.lock($);
    caller_state($) = entry_caller_sleep;
    if (!call_ended()) {
      caller_l.unlock($);
      const bool seen = spin_until([this] { return call_ended(); });
#ifdef FAULT_CALLER_TRUSTS_SPIN
      if (seen) {
        RL_ASSERT(exception_to_raise($) == failure_kind);
        return;
      }
#else
      (void)seen;
#endif
      caller_l.lock($);
    }
    while (!call_ended())
      caller_cv.wait(caller_l, $);
    caller_state($) = runnable;
    caller_l.unlock($);
    // The caller reads the failure only after it saw done under its lock.
    RL_ASSERT(exception_to_raise($) == failure_kind);
  }

  void owner() {
    // accept_call
    owner_l.lock($);
    if (queued($) != 0) {
      queued($) = 0;
      served($) = 1;
      state($).store(accepted, rl::mo_relaxed);  // take
      owner_l.unlock($);
    } else {
      open_accepts($).store(1, rl::mo_relaxed);
      owner_state($) = acceptor_sleep;
      owner_l.unlock($);
      const bool seen = spin_until([this] { return handed_over(); });
#ifdef FAULT_OWNER_TRUSTS_SPIN
      if (seen) {
        RL_ASSERT(served($) == 1);
        RL_ASSERT(uninterpreted_data($) == parameter);
        serve_and_end();
        return;
      }
#else
      (void)seen;
#endif
      owner_l.lock($);
      while (!handed_over())
        owner_cv.wait(owner_l, $);
      owner_state($) = runnable;
      RL_ASSERT(served($) == 1);
      owner_l.unlock($);
    }
    serve_and_end();
  }

  // The body reads the parameter block and fails; local_complete_rendezvous
  // records the failure, and end_call ends the call under the caller's lock.
  void serve_and_end() {
    RL_ASSERT(uninterpreted_data($) == parameter);
    exception_to_raise($) = failure_kind;
    caller_l.lock($);
    state($).store(done, rl::mo_relaxed);
    if (caller_state($) == entry_caller_sleep) caller_cv.notify_one($);
    caller_l.unlock($);
  }

  void thread(unsigned index) {
    if (index == 0) {
      caller();
    } else {
      owner();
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
