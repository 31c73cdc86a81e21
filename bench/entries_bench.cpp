// Entries: the cost of an empty poll beside a hand-written baseline measured
// in the same run: selective_wait in else mode over three entries with
// nothing queued, against taking a mutex and looking at three empty queue
// heads. (Round trips and K callers are measured by round_trips.cpp, with
// percentiles, CPU time and three placements.)

#include <benchmark/benchmark.h>

#include <array>
#include <mutex>

#include "tasking/entries.h"
#include "tasking/tasks.h"

namespace {

// The empty poll runs on a task of its own, which owns the entries it polls;
// the benchmark's loop runs in that task's body.
void polling_benchmark_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& state = *static_cast<benchmark::State*>(arg);
  static constexpr tasking::accept_alternative alternatives[] = {
      {false, 2}, {false, 3}, {false, 4}};
  const tasking::accept_list list{alternatives, 3};
  tasking::complete_activation();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tasking::selective_wait(list, tasking::select_mode::else_mode));
  }
}

void BM_poll_nothing_pending(benchmark::State& state) {
  const bool ready = true;
  tasking::master_scope master;
  tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 4, master.level(),
                       polling_benchmark_body, &state, &ready, master.chain(), "poller");
  master.activate();
}
BENCHMARK(BM_poll_nothing_pending);

void BM_poll_baseline(benchmark::State& state) {
  std::mutex m;
  std::array<void*, 3> heads{};  // guarded by m
  benchmark::DoNotOptimize(heads.data());
  for (auto _ : state) {
    void* found = nullptr;
    int position = 0;
    {
      const std::lock_guard lock(m);
      for (int i = 0; i < 3; ++i) {
        if (heads[i] != nullptr) {
          found = heads[i];
          position = i + 1;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_poll_baseline);

}  // namespace
