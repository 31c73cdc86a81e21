// Tasks: the whole life of 10, 100, 1000 and 5000 tasks in one master (create_task
// each, activate_tasks once, an empty body each that only completes its
// activation, complete_master when the scope is left), against pthread_create and pthread_join of
// as many threads with the same stack size. items_per_second gives the cost per task.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>
#include <vector>

#include "tasking/tasks.h"

namespace {

// Completes its activation and ends: a body that ends before completing its
// activation makes activate_tasks fail.
void empty_body(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
}

void BM_task_life(benchmark::State& state) {
  const std::int64_t tasks = state.range(0);
  const bool ready = true;
  for (auto _ : state) {
    tasking::master_scope master;
    for (std::int64_t i = 0; i < tasks; ++i) {
      tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                           master.level(), empty_body, nullptr, &ready, master.chain(), "task");
    }
    master.activate();
  }
  state.SetItemsProcessed(state.iterations() * tasks);
}
BENCHMARK(BM_task_life)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->ArgName("tasks")->UseRealTime();

void* empty_thread(void*) {
  return nullptr;
}

void BM_pthread_life(benchmark::State& state) {
  const std::int64_t threads = state.range(0);
  std::vector<pthread_t> handles(static_cast<std::size_t>(threads));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, static_cast<std::size_t>(tasking::default_stack_size));
  for (auto _ : state) {
    std::size_t started = 0;
    while (started < handles.size() &&
           pthread_create(&handles[started], &attr, empty_thread, nullptr) == 0) {
      ++started;
    }
    for (std::size_t i = 0; i < started; ++i)
      pthread_join(handles[i], nullptr);
    if (started < handles.size()) {
      state.SkipWithError("pthread_create failed");
      break;
    }
  }
  pthread_attr_destroy(&attr);
  state.SetItemsProcessed(state.iterations() * threads);
}
BENCHMARK(BM_pthread_life)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->ArgName("tasks")
    ->UseRealTime();

}  // namespace
