#include "tasking/workers/worker_pool.h"

#include "tasking/internal/mutant.h"
#include "tasking/os/sync.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tasking::workers {
namespace {

constexpr std::uint32_t ring_size = 256;
// Rounds of looking at every queue before an idle worker sleeps.
constexpr int spin_rounds = 8;
// Every so many dispatches a worker looks at the shared queue first, so that
// a busy local queue cannot starve it.
constexpr std::uint32_t shared_period = 61;

[[noreturn]] void fatal(const char* name, const char* what) {
  std::fprintf(stderr, "%s: %s\n", name, what);
  std::abort();
}

unsigned affinity_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace

// One worker: its queue, its slot, its sleep word, and what the fiber it
// ran asked for when it switched out.
struct worker {
  enum class request { none, park, yield, hand_over };

  worker(worker_pool& p, unsigned i) : pool(p), index(i), random(i * 2654435761u + 1) {}

  worker_pool& pool;
  const unsigned index;

  // The local run queue: the owner writes slots and tail, anyone moves head.
  alignas(64) std::atomic<std::uint32_t> head{0};
  alignas(64) std::atomic<std::uint32_t> tail{0};
  std::array<std::atomic<fiber_task*>, ring_size> ring{};
  alignas(64) std::atomic<fiber_task*> runnext{nullptr};
  std::atomic<std::uint32_t> wake_word{0};
  std::atomic<pid_t> tid{0};

  // Written by the running fiber just before it switches out, read by the
  // worker just after: one thread, no atomics.
  fiber_task* current = nullptr;
  request asked = request::none;
  void (*unlock)(void*) = nullptr;
  void* unlock_arg = nullptr;
  fiber_task* hand_to = nullptr;

  std::uint32_t tick = 0;
  std::uint32_t random;
  bool spinning = false;

  // Single writer: relaxed load and store.
  std::atomic<std::uint64_t> dispatches{0}, steals{0}, sleeps{0};

  void count(std::atomic<std::uint64_t>& c) {
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  bool push_local(fiber_task* f) {
    std::uint32_t t = tail.load(std::memory_order_relaxed);
    std::uint32_t h = head.load(std::memory_order_acquire);
    if (t - h >= ring_size) return false;
    ring[t % ring_size].store(f, std::memory_order_relaxed);
    // seq_cst: before the waker's read of the spinning count (wake_one).
    tail.store(t + 1, std::memory_order_seq_cst);
    return true;
  }

  fiber_task* pop_local() {
    for (;;) {
      std::uint32_t h = head.load(std::memory_order_acquire);
      std::uint32_t t = tail.load(std::memory_order_relaxed);
      if (t == h) return nullptr;
      fiber_task* f = ring[h % ring_size].load(std::memory_order_relaxed);
      if (head.compare_exchange_weak(h, h + 1, std::memory_order_acq_rel)) return f;
    }
  }

  // One fiber from the shared queue, and a share of the rest into the local
  // queue (under one lock: a thread that spawns many wakes fewer workers).
  fiber_task* take_shared() {
    if (pool.shared_count_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard guard(pool.shared_lock);
    fiber_task* first = pool.shared_head_;
    if (first == nullptr) return nullptr;
    std::size_t n = pool.shared_count_.load(std::memory_order_relaxed);
    std::size_t share = std::min<std::size_t>(n / pool.size() + 1, ring_size / 2);
    fiber_task* f = first->next_;
    std::size_t taken = 1;
    while (taken < share && f != nullptr) {
      fiber_task* next = f->next_;  // read first: once pushed, f may be stolen and run
      if (!push_local(f)) break;
      f = next;
      ++taken;
    }
    pool.shared_head_ = f;
    if (f == nullptr) pool.shared_tail_ = nullptr;
    pool.shared_count_.fetch_sub(taken, std::memory_order_seq_cst);
    return first;
  }

  bool has_local() const {
    return tail.load(std::memory_order_seq_cst) != head.load(std::memory_order_seq_cst);
  }

  // Moves half of victim's queue into this (empty) one; returns one of them.
  fiber_task* steal_from(worker& victim) {
    std::array<fiber_task*, ring_size / 2> batch;
    std::uint32_t n = 0;
    for (;;) {
      std::uint32_t h = victim.head.load(std::memory_order_acquire);
      std::uint32_t t = victim.tail.load(std::memory_order_acquire);
      n = t - h;
      n -= n / 2;
      if (n == 0) return nullptr;
      if (n > ring_size / 2) continue;  // read head and tail apart
      for (std::uint32_t i = 0; i < n; ++i)
        batch[i] = victim.ring[(h + i) % ring_size].load(std::memory_order_relaxed);
      if (victim.head.compare_exchange_weak(h, h + n, std::memory_order_acq_rel)) break;
    }
    for (std::uint32_t i = 1; i < n; ++i)
      if (!push_local(batch[i])) pool.push_shared(batch[i]);
    steals.fetch_add(n, std::memory_order_relaxed);
    return batch[0];
  }

  fiber_task* steal() {
    auto& all = pool.workers_;
    std::size_t n = all.size();
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    std::size_t start = random % n;
    for (std::size_t i = 0; i < n; ++i) {
      worker& victim = *all[(start + i) % n];
      if (&victim == this) continue;
      if (fiber_task* f = steal_from(victim)) return f;
    }
    return nullptr;
  }

  fiber_task* find_local() {
    if (++tick % shared_period == 0 && pool.shared_count_.load(std::memory_order_relaxed) != 0)
      if (fiber_task* f = pool.pop_shared()) return f;
    if (runnext.load(std::memory_order_relaxed) != nullptr)
      if (fiber_task* f = runnext.exchange(nullptr, std::memory_order_acq_rel)) return f;
    return pop_local();
  }

  bool any_work() const {
    if (pool.shared_count_.load(std::memory_order_seq_cst) != 0) return true;
    for (auto& w : pool.workers_)
      if (w->has_local()) return true;
    return false;
  }

  // A fiber found while spinning: stop spinning, and if this was the last
  // spinner, wake another, since there may be more.
  fiber_task* found(fiber_task* f) {
    if (spinning) {
      spinning = false;
      if (pool.spinning_.fetch_sub(1, std::memory_order_seq_cst) == 1) pool.wake_one();
    }
    return f;
  }

  // Spins, steals, sleeps; nullptr when the pool stops.
  fiber_task* find_work() {
    for (;;) {
      if (fiber_task* f = find_local()) return found(f);
      unsigned busy = pool.size() - pool.idle_count_.load(std::memory_order_relaxed);
      if (!spinning && 2 * pool.spinning_.load(std::memory_order_relaxed) < busy) {
        spinning = true;
        pool.spinning_.fetch_add(1, std::memory_order_seq_cst);
      }
      if (spinning) {
        for (int round = 0; round < spin_rounds; ++round) {
          if (fiber_task* f = take_shared()) return found(f);
          if (fiber_task* f = steal()) return found(f);
          if (fiber_task* f = find_local()) return found(f);
          for (int i = 0; i < 8; ++i)
            os::cpu_relax();
        }
      }
      if (pool.stopping_.load(std::memory_order_acquire)) return nullptr;
      // Go to sleep: on the idle list first, then stop spinning, then look
      // once more (a waker pushes, then reads the spinning count).
      {
        std::lock_guard guard(pool.shared_lock);
        pool.idle_.push_back(this);
        pool.idle_count_.fetch_add(1, std::memory_order_seq_cst);
      }
      if (spinning) {
        spinning = false;
        pool.spinning_.fetch_sub(1, std::memory_order_seq_cst);
      }
      if (!TASKING_MUTANT(lost_wake) &&
          (any_work() || pool.stopping_.load(std::memory_order_seq_cst))) {
        if (leave_idle_list()) continue;
        // A waker took this worker off the list: its wake is coming.
      }
      count(sleeps);
      while (wake_word.exchange(0, std::memory_order_acquire) == 0)
        os::futex_wait(&wake_word, 0);
      if (pool.stopping_.load(std::memory_order_acquire) &&
          pool.live_.load(std::memory_order_acquire) == 0)
        return nullptr;
      // The waker counted this worker as spinning.
      spinning = true;
    }
  }

  // Takes this worker off the idle list; false if a waker already did.
  bool leave_idle_list() {
    std::lock_guard guard(pool.shared_lock);
    auto& idle = pool.idle_;
    for (std::size_t i = 0; i < idle.size(); ++i)
      if (idle[i] == this) {
        idle[i] = idle.back();
        idle.pop_back();
        pool.idle_count_.fetch_sub(1, std::memory_order_seq_cst);
        return true;
      }
    return false;
  }

  static void dispatch(fiber_task* f) {
    std::uint32_t s = f->state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & fiber_task::kind_mask) != fiber_task::runnable)
        fatal(f->name(), "resumed while not runnable (a fiber on two workers at once)");
      if (f->state_.compare_exchange_weak(s, (s & fiber_task::notified) | fiber_task::running,
                                          std::memory_order_acq_rel, std::memory_order_relaxed))
        return;
    }
  }

  // Parks f, which has switched out; false if an unpark came first (f then
  // stays running).
  static bool settle_parked(fiber_task* f) {
    std::uint32_t expected = fiber_task::running;
    if (f->state_.compare_exchange_strong(expected, fiber_task::parked, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
      return true;
    if (expected != (fiber_task::running | fiber_task::notified))
      fatal(f->name(), "parked while not running");
    f->state_.store(fiber_task::running, std::memory_order_relaxed);  // the permit is taken
    return false;
  }

  void make_runnable_here(fiber_task* f) {
    if (!push_local(f)) pool.push_shared(f);
    pool.wake_one();
  }

  // Runs f, and whoever f hands over to, until no fiber is left to run here
  // at once.
  void execute(fiber_task* f) {
    dispatch(f);
    for (;;) {
      count(dispatches);
      current = f;
      asked = request::none;
      f->resume();
      current = nullptr;
      if (f->ended()) {
        pool.ended(f);
        return;
      }
      if (unlock != nullptr) {
        auto u = std::exchange(unlock, nullptr);
        f->run_on_behalf(u, unlock_arg);
      }
      switch (asked) {
        case request::yield: {
          std::uint32_t s = f->state_.load(std::memory_order_relaxed);
          while (!f->state_.compare_exchange_weak(
              s, (s & fiber_task::notified) | fiber_task::runnable, std::memory_order_acq_rel,
              std::memory_order_relaxed)) {
          }
          make_runnable_here(f);
          return;
        }
        case request::park:
          if (settle_parked(f)) return;
          continue;  // unparked meanwhile: on at once
        case request::hand_over: {
          fiber_task* to = hand_to;
          if (!settle_parked(f) && !TASKING_MUTANT(lost_caller)) {
            // The caller was unparked meanwhile: it goes on later, here.
            f->state_.store(fiber_task::runnable, std::memory_order_relaxed);
            make_runnable_here(f);
          }
          std::uint32_t expected = fiber_task::parked;
          if (to->state_.compare_exchange_strong(expected, fiber_task::running,
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
            f = to;
            continue;
          }
          worker_pool::unpark(to);
          return;
        }
        case request::none:
          fatal(f->name(), "switched out without a request");
      }
    }
  }

  void run() {
    stack_pool::prepare_thread();
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    set_this_worker(this);
    while (fiber_task* f = find_work())
      execute(f);
    set_this_worker(nullptr);
  }

  static void set_this_worker(worker* w);
};

namespace {
thread_local worker* this_thread_worker = nullptr;

// Not inlined: a fiber may go on on another thread after a switch, and must
// read that thread's worker, not keep the address of the first one's.
[[gnu::noinline]] worker* this_worker() {
  asm volatile("" ::: "memory");
  return this_thread_worker;
}
}  // namespace

void worker::set_this_worker(worker* w) {
  this_thread_worker = w;
}

worker_pool::worker_pool(unsigned workers) {
  if (workers == 0) workers = affinity_cpus();
  for (unsigned i = 0; i < workers; ++i)
    workers_.push_back(std::make_unique<worker>(*this, i));
  for (auto& w : workers_)
    threads_.emplace_back([w = w.get()] { w->run(); });
}

worker_pool::~worker_pool() {
  wait_idle();
  stopping_.store(true, std::memory_order_seq_cst);
  for (auto& w : workers_) {
    w->wake_word.store(1, std::memory_order_release);
    os::futex_wake(&w->wake_word);
  }
  for (auto& t : threads_)
    t.join();
}

void worker_pool::started(fiber_task* t) {
  live_.fetch_add(1, std::memory_order_relaxed);
  worker* w = this_worker();
  if (w != nullptr && &w->pool == this && w->push_local(t))
    wake_one();
  else {
    push_shared(t);
    wake_one();
  }
}

void worker_pool::ended(fiber_task* t) {
  delete t;
  if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) live_.notify_all();
}

void worker_pool::wait_idle() {
  for (std::size_t n = 0; (n = live_.load(std::memory_order_acquire)) != 0;)
    live_.wait(n, std::memory_order_acquire);
}

void worker_pool::push_shared(fiber_task* f) {
  std::lock_guard guard(shared_lock);
  f->next_ = nullptr;
  if (shared_tail_)
    shared_tail_->next_ = f;
  else
    shared_head_ = f;
  shared_tail_ = f;
  shared_count_.fetch_add(1, std::memory_order_seq_cst);
}

fiber_task* worker_pool::pop_shared() {
  if (shared_count_.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard guard(shared_lock);
  fiber_task* f = shared_head_;
  if (f == nullptr) return nullptr;
  shared_head_ = f->next_;
  if (shared_head_ == nullptr) shared_tail_ = nullptr;
  shared_count_.fetch_sub(1, std::memory_order_relaxed);
  return f;
}

void worker_pool::wake_one() {
  // The push before this call was seq_cst (a queue's tail or the shared
  // count), as are these reads and the idler's count changes and reads: one
  // of the two sides sees the other.
  if (spinning_.load(std::memory_order_seq_cst) != 0 ||
      idle_count_.load(std::memory_order_seq_cst) == 0)
    return;
  unsigned none = 0;
  if (!spinning_.compare_exchange_strong(none, 1, std::memory_order_seq_cst))
    return;  // another started spinning: it will find the work
  worker* w = nullptr;
  {
    std::lock_guard guard(shared_lock);
    if (!idle_.empty()) {
      w = idle_.back();
      idle_.pop_back();
      idle_count_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }
  if (w == nullptr) {
    // Every worker is busy or about to look again: they will find it.
    spinning_.fetch_sub(1, std::memory_order_seq_cst);
    return;
  }
  w->wake_word.store(1, std::memory_order_release);
  os::futex_wake(&w->wake_word);
  wakes_.fetch_add(1, std::memory_order_relaxed);
}

fiber_task* worker_pool::current() {
  worker* w = this_worker();
  return w ? w->current : nullptr;
}

void worker_pool::park_with(void (*unlock)(void*), void* arg) {
  worker* w = this_worker();
  fiber_task* f = w ? w->current : nullptr;
  if (f == nullptr) fatal("park", "called outside a fiber of a worker pool");
  std::uint32_t s = f->state_.load(std::memory_order_relaxed);
  if ((s & fiber_task::notified) &&
      f->state_.compare_exchange_strong(s, s & ~fiber_task::notified, std::memory_order_acq_rel)) {
    if (unlock != nullptr) unlock(arg);
    return;
  }
  w->asked = worker::request::park;
  w->unlock = unlock;
  w->unlock_arg = arg;
  f->suspend();
}

void worker_pool::switch_with(fiber_task* to, void (*unlock)(void*), void* arg) {
  worker* w = this_worker();
  fiber_task* f = w ? w->current : nullptr;
  if (f == nullptr) fatal("switch_to", "called outside a fiber of a worker pool");
  w->asked = worker::request::hand_over;
  w->hand_to = to;
  w->unlock = unlock;
  w->unlock_arg = arg;
  f->suspend();
}

void worker_pool::yield() {
  worker* w = this_worker();
  fiber_task* f = w ? w->current : nullptr;
  if (f == nullptr) fatal("yield", "called outside a fiber of a worker pool");
  w->asked = worker::request::yield;
  f->suspend();
}

void worker_pool::unpark(fiber_task* f) {
  std::uint32_t s = f->state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((s & fiber_task::kind_mask) == fiber_task::parked) {
      if (TASKING_MUTANT(double_resume)) {
        // Tested, then set, in two steps: two unparks may both win.
        internal::hold_fault_window_open(1);
        f->state_.store(fiber_task::runnable, std::memory_order_relaxed);
        break;
      }
      if (f->state_.compare_exchange_weak(s, fiber_task::runnable, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
        break;
    } else if ((s & fiber_task::notified) ||
               f->state_.compare_exchange_weak(s, s | fiber_task::notified,
                                               std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
      return;  // the permit is set: its next park returns at once
    }
  }
  // This caller won parked -> runnable: it alone queues f.
  worker_pool& pool = f->pool_;
  worker* w = this_worker();
  if (w != nullptr && &w->pool == &pool) {
    if (fiber_task* kicked = w->runnext.exchange(f, std::memory_order_acq_rel))
      w->make_runnable_here(kicked);
    return;
  }
  pool.push_shared(f);
  pool.wake_one();
}

pool_counters worker_pool::counters() const {
  pool_counters c;
  for (auto& w : workers_) {
    c.dispatches += w->dispatches.load(std::memory_order_relaxed);
    c.steals += w->steals.load(std::memory_order_relaxed);
    c.sleeps += w->sleeps.load(std::memory_order_relaxed);
  }
  c.wakes = wakes_.load(std::memory_order_relaxed);
  return c;
}

std::vector<pid_t> worker_pool::thread_ids() const {
  std::vector<pid_t> ids;
  for (auto& w : workers_) {
    pid_t t = 0;
    while ((t = w->tid.load(std::memory_order_acquire)) == 0)
      std::this_thread::yield();
    ids.push_back(t);
  }
  return ids;
}

}  // namespace tasking::workers
