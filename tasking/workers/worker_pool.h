// A pool of worker threads that run fibers, switched in user space.
//
// Each worker has a local run queue (a ring of 256, filled by its own worker
// only, taken from by it and by thieves), a runnext slot (the fiber that runs
// next on this worker, before its queue: the partner a running fiber just
// woke), and a futex word it sleeps on when idle. One shared queue (a list
// under shared_lock) takes what a thread that is not a worker makes runnable,
// and what overflows a full local queue.
//
// A fiber's state word (fiber_task::state_) and who changes it:
//   kind       meaning                              left by
//   running    on a worker, executing               park, yield, end (its worker)
//   parked     switched out, waiting for unpark     unpark (anyone)
//   runnable   in a queue or a runnext slot         dispatch (the worker taking it)
// plus a permit bit, `notified`, set by an unpark that finds the fiber
// running or runnable, and taken by its next park (which then returns at
// once): an unpark before its park is never lost.
//
//   from              event                          to
//   running           park(unlock), no permit        parked (after unlock ran, on the worker)
//   running+notified  park(unlock)                   running (unlock runs, park returns)
//   running           unpark                         running+notified
//   running(+n)       yield                          runnable(+n), tail of the local queue
//   parked            unpark (the CAS's winner)      runnable, queued once by the winner
//   runnable(+n)      unpark                         runnable+notified
//   runnable(+n)      dispatch                       running(+n) (asserted: never twice)
//   running           switch_to(to), no permit       parked (after unlock); then to:
//                                                    parked -> running on this worker at
//                                                    once (no queue), or unpark(to)
//   running+notified  switch_to(to)                  runnable, tail of the local queue
//                                                    (never dropped); to as above
// Only the unpark that wins parked -> runnable queues the fiber, so a fiber
// is in at most one queue or slot; only dispatch leaves runnable, so no two
// workers resume one fiber.
//
// Park's unlock runs on the worker after the fiber's stack is left and
// before the state says parked: a waker that needs the caller's lock to see
// it waiting comes after the unlock and finds it parked (or, if it comes
// between the unlock and the CAS, sets the permit, and the worker resumes the
// fiber at once).
//
// Who wakes whom: unpark from a fiber puts the woken fiber in its own
// worker's runnext slot (the fiber that was there goes to the tail of the
// local queue); from a thread that is not a worker, into the shared queue.
// Whatever goes into a queue (not the slot) calls wake_one(), which wakes a
// sleeping worker only when no worker is spinning (a spinning worker will
// find the work) and some worker sleeps; the woken worker starts spinning. A
// spinning worker that finds work stops spinning and, if it was the last
// spinner, wakes another (there may be more work). A worker that stops
// spinning without work first puts itself on the idle list, then decrements
// the spinning count, then looks at every queue once more; a waker pushes,
// then reads the count: one of the two sees the other (a fence on each side).
// An idle worker spins (at most 8 rounds over the shared queue, where it
// takes a share into its own, and the other workers' queues) only while
// fewer than half the busy workers spin, as Go's scheduler does.
// The runnext slot is not stolen: a fiber woken by a partner waits for its
// partner's worker (the hand-over's price: see the benchmarks).
//
// Memory orders:
//   state_              acq_rel on the CAS that dispatches or parks: the
//                       worker that resumes a fiber sees all its previous
//                       run wrote; relaxed loads before a CAS.
//   queue head          acquire load and acq_rel CAS (thieves and owner):
//                       the slots read before the CAS were written before
//                       the tail that published them.
//   queue tail          seq_cst store by the owner (publishes the slot,
//                       and comes before its wake_one's reads), acquire
//                       load by thieves.
//   queue slots         relaxed: ordered by tail and head.
//   runnext             exchange acq_rel by its own worker only (a slot
//                       atomic so that the rule is checked, not assumed).
//   spinning_,          seq_cst, as are the pushes (tail, shared_count_)
//   idle_count_         and the idler's reads of the queues: the waker's
//                       push-then-read against the idler's
//                       count-then-look (Dekker).
//   sleep word          release store by the waker, acquire by the sleeper.
//   live_               acq_rel: the last fiber's end against the waiter.
//   counters            relaxed: statistics.
#pragma once

#include "tasking/workers/fiber.h"

#include <sys/types.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tasking::workers {

class worker_pool;
struct worker;

// A fiber run by the pool.
class fiber_task : public fiber {
 public:
  enum kind : std::uint32_t { running = 0, parked = 1, runnable = 2 };
  static constexpr std::uint32_t kind_mask = 3;
  static constexpr std::uint32_t notified = 4;

  fiber_task(worker_pool& pool, std::size_t stack_size, std::string_view name)
      : fiber(stack_size, name), pool_(pool) {}
  std::uint32_t state() const { return state_.load(std::memory_order_acquire); }

 private:
  friend class worker_pool;
  friend struct worker;
  worker_pool& pool_;
  std::atomic<std::uint32_t> state_{runnable};
  fiber_task* next_ = nullptr;  // in the shared queue, guarded by shared_lock
};

// Counters of the whole pool, summed over its workers.
struct pool_counters {
  std::uint64_t dispatches = 0;  // fibers resumed
  std::uint64_t steals = 0;      // fibers taken from another worker's queue
  std::uint64_t sleeps = 0;      // futex waits of idle workers
  std::uint64_t wakes = 0;       // futex wakes of sleeping workers
};

class worker_pool {
 public:
  // `workers` threads (0: one per CPU of the process's affinity mask).
  explicit worker_pool(unsigned workers = 0);
  // Waits until every fiber has ended, then stops and joins the workers.
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  // A fiber running `body` on a stack of at least stack_size bytes (0: the
  // default), made runnable. From a fiber on this pool it goes to that
  // worker's queue, from elsewhere to the shared queue. The fiber record is
  // freed when the body ends: the pointer is for unpark while it lives.
  template <class F>
  fiber_task* spawn(F&& body, std::size_t stack_size = 0, std::string_view name = "fiber") {
    struct task final : fiber_task {
      std::decay_t<F> fn;
      task(worker_pool& p, std::size_t s, std::string_view n, F&& f)
          : fiber_task(p, s, n), fn(std::forward<F>(f)) {}
      void body() override { fn(); }
    };
    auto* t = new task(*this, stack_size, name, std::forward<F>(body));
    started(t);
    return t;
  }

  // From a fiber of a pool: switch out until unparked. `unlock` runs on the
  // worker once the fiber's stack is left (release the lock under which the
  // caller announced its wait there). Returns at once, after running unlock,
  // if an unpark came since the last park.
  template <class Unlock>
  static void park(Unlock&& unlock) {
    park_with(
        +[](void* u) { (*static_cast<std::remove_reference_t<Unlock>*>(u))(); }, &unlock);
  }
  static void park() { park_with(nullptr, nullptr); }
  // Makes f runnable (see the table above); from anywhere.
  static void unpark(fiber_task* f);
  // From a fiber: lets the others on this worker run first.
  static void yield();
  // From a fiber: the hand-over. Parks the caller (running unlock as park
  // does) and runs `to` next on this worker at once, without a queue, if
  // `to` is parked; otherwise unparks it.
  template <class Unlock>
  static void switch_to(fiber_task* to, Unlock&& unlock) {
    switch_with(
        to, +[](void* u) { (*static_cast<std::remove_reference_t<Unlock>*>(u))(); }, &unlock);
  }
  static void switch_to(fiber_task* to) { switch_with(to, nullptr, nullptr); }

  // The fiber task the caller runs on, or nullptr on a plain thread.
  static fiber_task* current();

  // Waits (on a thread that is not one of this pool's workers) until every
  // fiber spawned so far has ended.
  void wait_idle();
  pool_counters counters() const;
  // The workers' thread ids (for tests that look at their states).
  std::vector<pid_t> thread_ids() const;

 private:
  friend struct worker;
  void started(fiber_task* t);
  static void park_with(void (*unlock)(void*), void* arg);
  static void switch_with(fiber_task* to, void (*unlock)(void*), void* arg);
  void push_shared(fiber_task* f);
  fiber_task* pop_shared();
  void wake_one();
  void ended(fiber_task* t);

  std::vector<std::unique_ptr<worker>> workers_;
  std::vector<std::thread> threads_;

  std::mutex shared_lock;
  fiber_task* shared_head_ = nullptr;  // guarded by shared_lock
  fiber_task* shared_tail_ = nullptr;  // guarded by shared_lock
  std::atomic<std::size_t> shared_count_{0};
  std::vector<worker*> idle_;  // guarded by shared_lock: sleeping (or about to) workers
  std::atomic<unsigned> idle_count_{0};

  std::atomic<unsigned> spinning_{0};
  std::atomic<std::size_t> live_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> wakes_{0};
};

}  // namespace tasking::workers
