// The worker pool (tasking/workers/) against its peer Boost.Fiber, in one
// run: create, run and join a fiber (N = 100, 10 000, 1 000 000 a round),
// and a round trip between two fibers by park and unpark (and by the
// hand-over). Go's twins (goroutines and an unbuffered channel) are run by
// bench/workers_run in the same placements.
//
// The pool has TASKING_BENCH_WORKERS workers (default: one per CPU of the
// affinity mask, which bench/workers_run sets for each placement). Counters:
// per_task and the round trip's p50/p99 are wall times; cpu_per_task and
// cpu_per_trip the process's CPU time (every worker's) per task or trip.
#include "tasking/workers/worker_pool.h"

#include <benchmark/benchmark.h>
#include <boost/fiber/all.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

using tasking::workers::fiber_task;
using tasking::workers::worker_pool;

double process_cpu_ns() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e9 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e3;
}

std::int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000ll + t.tv_nsec;
}

unsigned workers_wanted() {
  const char* w = std::getenv("TASKING_BENCH_WORKERS");
  return w ? static_cast<unsigned>(std::atoi(w)) : 0;
}

worker_pool& pool() {
  static worker_pool p(workers_wanted());
  return p;
}

// What the pool did per task: futex wakes and sleeps of workers, fibers
// stolen.
void report_pool_counters(benchmark::State& state, worker_pool& p,
                          const tasking::workers::pool_counters& before, std::size_t total) {
  auto after = p.counters();
  auto per = [total](std::uint64_t a, std::uint64_t b) {
    return static_cast<double>(a - b) / static_cast<double>(total);
  };
  state.counters["wakes_per_task"] = per(after.wakes, before.wakes);
  state.counters["sleeps_per_task"] = per(after.sleeps, before.sleeps);
  state.counters["steals_per_task"] = per(after.steals, before.steals);
}

// At most this many fibers alive while a round spawns: each stack is two
// mappings, and the kernel allows some 65 000 per process.
constexpr std::size_t alive_cap = 16384;

void pool_spawn_join(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto& p = pool();
  std::atomic<std::size_t> done{0};
  auto before = p.counters();
  double cpu = process_cpu_ns();
  std::size_t total = 0;
  for (auto _ : state) {
    std::size_t base = done.load();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= alive_cap)
        while (base + i - done.load(std::memory_order_relaxed) >= alive_cap)
          done.wait(done.load(std::memory_order_relaxed));
      p.spawn([&done] {
        done.fetch_add(1, std::memory_order_relaxed);
        done.notify_one();
      });
    }
    p.wait_idle();
    total += n;
  }
  state.counters["per_task"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["cpu_per_task_ns"] = (process_cpu_ns() - cpu) / static_cast<double>(total);
  state.counters["workers"] = p.size();
  report_pool_counters(state, p, before, total);
}
BENCHMARK(pool_spawn_join)->Arg(100)->Arg(10000)->Arg(1000000)->UseRealTime();

// The same spawned by a fiber of the pool, as Go's main goroutine spawns
// its twin's: the children go to the spawner's own queue, and the last to
// end unparks it. The whole measured loop runs on that fiber.
void pool_spawn_join_from_fiber(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto& p = pool();
  std::atomic<std::size_t> left{0}, finished{0};
  auto before = p.counters();
  double cpu = process_cpu_ns();
  std::size_t total = 0;
  p.spawn([&] {
    fiber_task* self = worker_pool::current();
    for (auto _ : state) {
      left.store(n, std::memory_order_relaxed);
      for (std::size_t i = 0; i < n; ++i) {
        if (i >= alive_cap)
          while (left.load(std::memory_order_relaxed) + i >= n + alive_cap)  // i - ended >= cap
            worker_pool::yield();
        p.spawn([&left, &finished, self] {
          if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) worker_pool::unpark(self);
          finished.fetch_add(1, std::memory_order_release);
        });
      }
      while (left.load(std::memory_order_acquire) != 0)
        worker_pool::park();
      total += n;
    }
    // The last child may still be in its unpark of this fiber.
    while (finished.load(std::memory_order_acquire) != total)
      worker_pool::yield();
  });
  p.wait_idle();
  state.counters["per_task"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["cpu_per_task_ns"] = (process_cpu_ns() - cpu) / static_cast<double>(total);
  state.counters["workers"] = p.size();
  report_pool_counters(state, p, before, total);
}
BENCHMARK(pool_spawn_join_from_fiber)->Arg(100)->Arg(10000)->Arg(1000000)->UseRealTime();

// Boost.Fiber on the benchmark's thread (its round-robin scheduler): fibers
// created, then joined.
void boost_fiber_spawn_join(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<boost::fibers::fiber> fibers;
  fibers.reserve(n);
  std::size_t counter = 0;
  double cpu = process_cpu_ns();
  std::size_t total = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i)
      fibers.emplace_back([&counter] { ++counter; });
    for (auto& f : fibers)
      f.join();
    fibers.clear();
    total += n;
  }
  if (counter != total) state.SkipWithError("lost fibers");
  state.counters["per_task"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["cpu_per_task_ns"] = (process_cpu_ns() - cpu) / static_cast<double>(total);
}
BENCHMARK(boost_fiber_spawn_join)->Arg(100)->Arg(10000)->UseRealTime();

void report_trips(benchmark::State& state, std::vector<std::int64_t>& trips, double cpu_ns) {
  std::sort(trips.begin(), trips.end());
  std::size_t n = trips.size();
  state.counters["p50_ns"] = static_cast<double>(trips[n / 2]);
  state.counters["p99_ns"] = static_cast<double>(trips[(n * 99 + 99) / 100 - 1]);
  state.counters["cpu_per_trip_ns"] = cpu_ns / static_cast<double>(n);
}

// Two fibers of the pool: the asker makes the answerer runnable (unpark, or
// the hand-over) and parks until answered. Both end only when the
// benchmark's thread, once both are parked, stops and unparks them.
void pool_round_trip(benchmark::State& state) {
  const bool hand_over = state.range(0) != 0;
  constexpr int trips_per_round = 100000;
  auto& p = pool();
  std::vector<std::int64_t> trips;
  trips.reserve(trips_per_round * 64);
  double cpu_total = 0;
  for (auto _ : state) {
    std::atomic<int> turn{0};
    std::atomic<bool> stop{false}, finished{false};
    std::atomic<fiber_task*> answerer{nullptr};
    fiber_task* b = p.spawn([&] {
      for (;;) {
        while (turn.load(std::memory_order_acquire) != 1 && !stop.load(std::memory_order_acquire))
          worker_pool::park();
        if (stop.load(std::memory_order_acquire)) return;
        turn.store(0, std::memory_order_release);
        fiber_task* a = answerer.load(std::memory_order_acquire);
        if (hand_over)
          worker_pool::switch_to(a);
        else
          worker_pool::unpark(a);
      }
    });
    double cpu = process_cpu_ns();
    fiber_task* a = p.spawn([&] {
      answerer.store(worker_pool::current(), std::memory_order_release);
      std::int64_t last = now_ns();
      for (int i = 0; i < trips_per_round; ++i) {
        turn.store(1, std::memory_order_release);
        if (hand_over)
          worker_pool::switch_to(b);
        else
          worker_pool::unpark(b);
        while (turn.load(std::memory_order_acquire) != 0)
          worker_pool::park();
        std::int64_t t = now_ns();
        trips.push_back(t - last);
        last = t;
      }
      finished.store(true, std::memory_order_release);
      finished.notify_one();
      while (!stop.load(std::memory_order_acquire))
        worker_pool::park();
    });
    finished.wait(false);
    cpu_total += process_cpu_ns() - cpu;
    while ((a->state() & fiber_task::kind_mask) != fiber_task::parked ||
           (b->state() & fiber_task::kind_mask) != fiber_task::parked)
      std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    worker_pool::unpark(a);
    worker_pool::unpark(b);
    p.wait_idle();
  }
  report_trips(state, trips, cpu_total);
  state.counters["workers"] = p.size();
}
BENCHMARK(pool_round_trip)->Arg(0)->Arg(1)->ArgName("hand_over")->UseRealTime();

// Boost.Fiber: two fibers on the benchmark's thread over unbuffered channels.
void boost_fiber_round_trip(benchmark::State& state) {
  constexpr int trips_per_round = 100000;
  std::vector<std::int64_t> trips;
  trips.reserve(trips_per_round * 64);
  double cpu_total = 0;
  for (auto _ : state) {
    boost::fibers::unbuffered_channel<int> request, response;
    boost::fibers::fiber server([&] {
      int v;
      while (request.pop(v) == boost::fibers::channel_op_status::success)
        response.push(v);
    });
    double cpu = process_cpu_ns();
    std::int64_t last = now_ns();
    for (int i = 0; i < trips_per_round; ++i) {
      request.push(i);
      int v;
      response.pop(v);
      std::int64_t t = now_ns();
      trips.push_back(t - last);
      last = t;
    }
    cpu_total += process_cpu_ns() - cpu;
    request.close();
    server.join();
  }
  report_trips(state, trips, cpu_total);
}
BENCHMARK(boost_fiber_round_trip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
