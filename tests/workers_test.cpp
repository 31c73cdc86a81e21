// The worker pool, its fibers and their stacks, on their own (no runtime
// set up): each test waits on the pool's states (a fiber's state word, the
// workers' threads blocked in the kernel) or on its own atomics, never on
// time.
#include "tasking/workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

namespace {

using tasking::workers::fiber;
using tasking::workers::fiber_task;
using tasking::workers::stack_pool;
using tasking::workers::worker_pool;

// Waits (yielding the CPU) until pred() holds: the states these tests wait
// for are reached by other threads without any signal to wait on.
template <class Pred>
void wait_for(Pred pred) {
  while (!pred())
    std::this_thread::yield();
}

std::uint32_t kind_of(const fiber_task* f) {
  return f->state() & fiber_task::kind_mask;
}

// -- stacks ----------------------------------------------------------------

TEST(StackPool, RoundsRequestsToWholePagesAndClasses) {
  const std::size_t page = stack_pool::page_size();
  struct row {
    std::size_t request, usable;
  } rows[] = {
      {0, stack_pool::default_size},
      {1, page},
      {page, page},
      {page + 1, 2 * page},
      {3 * page, 4 * page},
      {100 * 1024, 128 * 1024},
  };
  for (auto r : rows)
    EXPECT_EQ(stack_pool::usable_size_for(r.request), r.usable) << "request " << r.request;
}

TEST(StackPool, StackIsWritableAboveItsGuardAndReusedOnceReleased) {
  auto s = stack_pool::allocate(20000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.usable(), stack_pool::usable_size_for(20000));
  EXPECT_EQ(s.bottom(), static_cast<char*>(s.low) + stack_pool::page_size());
  s.bottom()[0] = 1;  // the lowest usable byte and the highest
  s.top()[-1] = 1;
  std::size_t mapped = stack_pool::mapped_count();
  void* low = s.low;
  stack_pool::release(s);
  auto again = stack_pool::allocate(20000);
  EXPECT_EQ(again.low, low);
  EXPECT_EQ(stack_pool::mapped_count(), mapped);
  stack_pool::release(again);
}

TEST(StackPool, GuardPageIsNotAccessible) {
  auto s = stack_pool::allocate(0);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool found = false;
  auto guard = reinterpret_cast<std::uintptr_t>(s.low);
  while (std::getline(maps, line)) {
    std::uintptr_t from, to;
    char dash;
    std::string perms;
    std::istringstream in(line);
    in >> std::hex >> from >> dash >> to >> perms;
    if (from <= guard && guard < to) {
      EXPECT_EQ(perms.substr(0, 3), "---") << line;
      EXPECT_LE(to, reinterpret_cast<std::uintptr_t>(s.bottom())) << line;
      found = true;
    }
  }
  EXPECT_TRUE(found);
  stack_pool::release(s);
}

// Recurses until `limit` (never reached: far more than any stack here holds).
[[gnu::noinline]] int recurse(int depth, int limit) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == limit) return frame[0];
  return recurse(depth + 1, limit) + frame[0];
}

TEST(StackPoolDeathTest, OverflowStopsTheProcessNamingTheFiber) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        worker_pool pool(1);
        pool.spawn([] { recurse(0, 1 << 30); }, 16 * 1024, "deep-fiber-7");
        pool.wait_idle();
      },
      "deep-fiber-7: stack overflow");
}

// -- fibers without a pool ---------------------------------------------------

struct steps_fiber : fiber {
  explicit steps_fiber(std::vector<int>& log) : fiber(0, "steps"), log(log) {}
  std::vector<int>& log;
  void body() override {
    log.push_back(1);
    EXPECT_EQ(fiber::current(), this);
    suspend();
    log.push_back(3);
    EXPECT_EQ(fiber::current(), this);
  }
};

TEST(Fiber, SuspendsToItsResumerAndGoesOnOnAnotherThread) {
  std::vector<int> log;
  steps_fiber f(log);
  EXPECT_EQ(fiber::current(), nullptr);
  f.resume();
  log.push_back(2);
  EXPECT_FALSE(f.ended());
  EXPECT_EQ(fiber::current(), nullptr);
  std::thread([&] { f.resume(); }).join();  // the second half on another thread
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

// -- the pool ----------------------------------------------------------------

TEST(WorkerPool, ManyFibersEachRunOnceAndTheirStacksAreReused) {
  // ThreadSanitizer's fiber contexts cost some 400 us each: fewer rounds.
#if defined(__SANITIZE_THREAD__)
  constexpr int rounds = 10, per_round = 1000;
#else
  constexpr int rounds = 100, per_round = 1000;
#endif
  std::vector<std::atomic<int>> runs(rounds * per_round);
  worker_pool pool;
  std::size_t mapped_before = stack_pool::mapped_count();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < per_round; ++i)
      pool.spawn(
          [&runs, n = r * per_round + i] { runs[n].fetch_add(1, std::memory_order_relaxed); });
    pool.wait_idle();
  }
  for (std::size_t n = 0; n < runs.size(); ++n)
    ASSERT_EQ(runs[n].load(), 1) << "fiber " << n;
  // One round's stacks at most are mapped, and those the workers keep in
  // their caches (they release, this thread allocates); the other rounds
  // reuse them.
  EXPECT_LE(stack_pool::mapped_count() - mapped_before,
            per_round + pool.size() * stack_pool::cache_depth);
}

// Two fibers that pass a turn back and forth N times, by unpark and park or
// by the hand-over; every pass is checked against the one before. The turn
// is read and written under a lock that a waiter releases only once it is
// off its stack (park's unlock), as the runtime's waits do: a fiber that
// sees the game over has seen its partner's last unpark return, and may end.
struct ping_pong {
  static constexpr int passes = 20000;
  std::mutex lock;
  int turn = 0;  // even: the first fiber's, odd: the second's; guarded by lock
  bool go = false;
  fiber_task* fibers[2] = {nullptr, nullptr};
  int seen[2] = {0, 0};
  int out_of_turn = 0;

  static void park_unlocking(std::unique_lock<std::mutex>& held) {
    worker_pool::park([&held] { held.unlock(); });
    held.lock();
  }

  void play(int me, bool hand_over) {
    std::unique_lock held(lock);
    while (!go)
      park_unlocking(held);
    for (;;) {
      while (turn % 2 != me && turn < passes)
        park_unlocking(held);
      if (turn >= passes) return;
      if (turn / 2 != seen[me]++) ++out_of_turn;
      ++turn;
      if (hand_over && turn < passes) {  // after the last pass, no one would resume this one
        worker_pool::switch_to(fibers[1 - me], [&held] { held.unlock(); });
        held.lock();
      } else {
        worker_pool::unpark(fibers[1 - me]);
      }
    }
  }
};

struct ping_pong_case {
  unsigned workers;
  bool hand_over;
};

class PingPong : public testing::TestWithParam<ping_pong_case> {};

TEST_P(PingPong, EveryPassArrivesOnceAndInTurn) {
  worker_pool pool(GetParam().workers);
  auto game = std::make_unique<ping_pong>();
  bool hand_over = GetParam().hand_over;
  for (int me = 0; me < 2; ++me)
    game->fibers[me] =
        pool.spawn([&game, me, hand_over] { game->play(me, hand_over); }, 0, "player");
  // Both wait for go, set by a thread that is not a worker.
  {
    std::lock_guard held(game->lock);
    game->go = true;
    worker_pool::unpark(game->fibers[0]);
    worker_pool::unpark(game->fibers[1]);
  }
  pool.wait_idle();
  EXPECT_EQ(game->turn, ping_pong::passes);
  EXPECT_EQ(game->seen[0], ping_pong::passes / 2);
  EXPECT_EQ(game->seen[1], ping_pong::passes / 2);
  EXPECT_EQ(game->out_of_turn, 0);
}

INSTANTIATE_TEST_SUITE_P(Placements, PingPong,
                         testing::Values(ping_pong_case{1, false}, ping_pong_case{4, false},
                                         ping_pong_case{1, true}, ping_pong_case{4, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.workers) + "_workers_" +
                                  (info.param.hand_over ? "hand_over" : "unpark");
                         });

TEST(WorkerPool, UnparkBeforeParkIsNotLost) {
  worker_pool pool(2);
  std::atomic<fiber_task*> self{nullptr};
  std::atomic<bool> reached{false}, returned{false};
  pool.spawn([&] {
    self.store(worker_pool::current());
    reached.store(true);
    // Running until the unpark has hit: the permit bit is set.
    wait_for([&] { return (self.load()->state() & fiber_task::notified) != 0; });
    worker_pool::park();  // must return at once: nobody unparks again
    returned.store(true);
  });
  wait_for([&] { return reached.load(); });
  worker_pool::unpark(self.load());
  pool.wait_idle();
  EXPECT_TRUE(returned.load());
}

TEST(WorkerPool, UnparksOfARunnableFiberQueueItOnce) {
  worker_pool pool(1);
  std::atomic<bool> done{false}, release{false}, blocker_running{false};
  std::atomic<int> runs{0};
  fiber_task* f = pool.spawn([&] {
    for (;;) {
      runs.fetch_add(1);
      if (done.load()) return;
      worker_pool::park();
    }
  });
  wait_for([&] { return runs.load() == 1 && kind_of(f) == fiber_task::parked; });
  // The only worker is held by a fiber while f is unparked three times.
  pool.spawn([&] {
    blocker_running.store(true);
    wait_for([&] { return release.load(); });
  });
  wait_for([&] { return blocker_running.load(); });
  worker_pool::unpark(f);
  EXPECT_EQ(kind_of(f), fiber_task::runnable);
  worker_pool::unpark(f);
  worker_pool::unpark(f);
  EXPECT_EQ(f->state(), fiber_task::runnable | fiber_task::notified);
  done.store(true);
  release.store(true);
  pool.wait_idle();
  EXPECT_EQ(runs.load(), 2);
}

TEST(WorkerPool, UnlockRunsOffTheFibersStackBeforeItIsParked) {
  worker_pool pool(1);
  std::atomic<bool> woken{false};
  fiber_task* seen_current = reinterpret_cast<fiber_task*>(1);
  std::uint32_t seen_state = 0;
  fiber_task* f = nullptr;
  std::mutex lock;
  f = pool.spawn([&] {
    fiber_task* self = worker_pool::current();
    std::unique_lock held(lock);
    while (!woken.load()) {
      worker_pool::park([&] {
        seen_current = worker_pool::current();
        seen_state = self->state();
        held.unlock();
      });
      held.lock();
    }
  });
  // The lock is free only once the unlock ran on the worker.
  wait_for([&] { return kind_of(f) == fiber_task::parked; });
  {
    std::lock_guard g(lock);
    woken.store(true);
    worker_pool::unpark(f);
  }
  pool.wait_idle();
  EXPECT_EQ(seen_current, nullptr);
  EXPECT_EQ(seen_state & fiber_task::kind_mask, fiber_task::running);
}

TEST(WorkerPool, HandOverToAFiberKeepsACallerUnparkedMeanwhile) {
  worker_pool pool(1);
  std::atomic<bool> caller_back{false}, partner_ran{false};
  fiber_task* partner = pool.spawn([&] {
    worker_pool::park();
    partner_ran.store(true);
  });
  wait_for([&] { return kind_of(partner) == fiber_task::parked; });
  pool.spawn([&] {
    fiber_task* me = worker_pool::current();
    // Woken between its switch out and its parking: it must run again.
    worker_pool::switch_to(partner, [me] { worker_pool::unpark(me); });
    caller_back.store(true);
  });
  pool.wait_idle();
  EXPECT_TRUE(partner_ran.load());
  EXPECT_TRUE(caller_back.load());
}

TEST(WorkerPool, AFiberParkedForAThreadIsResumedWhenTheThreadUnparksIt) {
  worker_pool pool(2);
  std::atomic<bool> flag{false};
  std::atomic<int> resumed{0};
  fiber_task* f = pool.spawn([&] {
    while (!flag.load())
      worker_pool::park();
    resumed.fetch_add(1);
  });
  wait_for([&] { return kind_of(f) == fiber_task::parked; });
  std::thread waker([&] {
    flag.store(true);
    worker_pool::unpark(f);
  });
  pool.wait_idle();
  waker.join();
  EXPECT_EQ(resumed.load(), 1);
}

TEST(WorkerPool, DestructorWaitsForEveryFiber) {
  std::atomic<bool> flag{false}, ended{false};
  std::thread waker;
  {
    worker_pool pool(2);
    fiber_task* f = pool.spawn([&] {
      while (!flag.load())
        worker_pool::park();
      ended.store(true);
    });
    waker = std::thread([&, f] {
      wait_for([&] { return kind_of(f) == fiber_task::parked; });
      flag.store(true);
      worker_pool::unpark(f);
    });
  }
  EXPECT_TRUE(ended.load());
  waker.join();
}

TEST(WorkerPool, AnIdleWorkerStealsFromABusyOnesQueue) {
  worker_pool pool(4);
  std::atomic<int> ran{0};
  pool.spawn([&] {
    for (int i = 0; i < 100; ++i)  // fits the local queue: none goes to the shared one
      pool.spawn([&] { ran.fetch_add(1); });
    // This worker stays busy: a child can only run elsewhere, stolen.
    wait_for([&] { return ran.load() > 0; });
  });
  pool.wait_idle();
  EXPECT_EQ(ran.load(), 100);
  EXPECT_GT(pool.counters().steals, 0u);
}

// Fibers pass tokens to random others; each checks on every resume that it
// is not running elsewhere too.
TEST(WorkerPool, StressNoFiberRunsOnTwoWorkersAtOnce) {
  constexpr int count = 64, tokens = 16, passes = 200000;
  worker_pool pool(8);
  struct player {
    std::atomic<int> tokens{0};
    std::atomic<bool> inside{false}, stop{false};
    fiber_task* task = nullptr;
  };
  std::vector<player> players(count);
  std::atomic<int> begun{0}, completed{0}, twice{0};
  for (int i = 0; i < tokens; ++i)
    players[i * count / tokens].tokens.store(1);
  for (int me = 0; me < count; ++me)
    players[me].task = pool.spawn([&, me] {
      std::uint32_t random = me * 7919u + 17;
      player& self = players[me];
      for (bool first = true;; first = false) {
        if (self.inside.exchange(true)) twice.fetch_add(1);
        if (self.stop.load()) {
          self.inside.store(false);
          return;
        }
        int t = self.tokens.load();
        bool pass = !first && begun.load() < passes && t > 0 &&
                    self.tokens.compare_exchange_strong(t, t - 1);
        if (pass && begun.fetch_add(1) >= passes) {
          self.tokens.fetch_add(1);  // kept: no more passes
          pass = false;
        }
        if (!pass) {
          self.inside.store(false);
          worker_pool::park();
          continue;
        }
        random = random * 1103515245u + 12345u;
        player& to = players[(random >> 8) % count];
        to.tokens.fetch_add(1);
        worker_pool::unpark(to.task);
        completed.fetch_add(1);
        self.inside.store(false);
        if (random & 0x10000) worker_pool::yield();
      }
    });
  // Every player parks at its first turn: then the thread starts them.
  for (auto& p : players)
    wait_for([&] { return kind_of(p.task) == fiber_task::parked; });
  for (auto& p : players)
    worker_pool::unpark(p.task);
  wait_for([&] { return completed.load() == passes; });
  // No fiber unparks another any more, and each ends up parked: only then
  // may the thread stop and unpark each (a fiber it unparks may end).
  for (auto& p : players)
    wait_for([&] { return kind_of(p.task) == fiber_task::parked; });
  for (auto& p : players) {
    p.stop.store(true);
    worker_pool::unpark(p.task);
  }
  pool.wait_idle();
  EXPECT_EQ(completed.load(), passes);
  EXPECT_EQ(twice.load(), 0);
}

// The state of a thread as /proc shows it (R, S, D, ...) and the system
// call it is blocked in (-1: running, or unknown).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

long blocked_in_syscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return -1;
  return number;
}

TEST(WorkerPool, IdleWorkersSleepInTheKernel) {
  worker_pool pool(4);
  std::atomic<int> ran{0};
  for (int i = 0; i < 1000; ++i)
    pool.spawn([&] { ran.fetch_add(1); });
  pool.wait_idle();
  auto ids = pool.thread_ids();
  // Every worker ends up asleep on its futex: none spins on for ever.
  wait_for([&] {
    for (pid_t t : ids)
      if (thread_state(t) != 'S') return false;
    return true;
  });
  for (pid_t t : ids) {
    long call = blocked_in_syscall(t);
    if (call != -1) {  // readable where ptrace is allowed
      EXPECT_EQ(call, SYS_futex) << "worker thread " << t;
    }
  }
  EXPECT_GE(pool.counters().sleeps, ids.size());
  EXPECT_EQ(ran.load(), 1000);
}

}  // namespace
