// The waits that give up and the blocking selective accept, each beside the
// form it is an alternative to, measured in one run, interleaved batch by
// batch so that a change of the machine's load falls on both alike.
//
// Round trip of an owner that waits for the call (the environment task calls
// entry 1 of an owner task whose body is empty):
//   blocking_select    an owner in selective_wait(blocking_mode) over the
//                      list (1) -- and over (2, 3, 1), the call on its last
//                      alternative -- against an owner in accept_call(1);
//   timed_call         timed_call_for (a deadline never reached, so every
//                      call is served) against call_simple, on one owner in
//                      accept_call.
// Each call is timed on its own: the rows report p50 and p99 of both forms
// in nanoseconds, the process CPU time per call of both, and the ratios
// (form / baseline) of the p50s, the p99s and the CPU times. Placements: all
// cores, two pinned cores, one core (cores=0, 2, 1); the owners' threads
// inherit the pinning of the calling thread.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tasking/entries.h"
#include "tasking/tasks.h"

namespace {

using tasking::task_id;

std::int64_t clock_ns(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Pins the calling thread (and so the threads it starts) to its first
// `cores` allowed CPUs (0: leaves it as it is) and restores the mask after.
class placement {
 public:
  explicit placement(int cores) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    if (cores == 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof set, &set);
  }
  ~placement() { sched_setaffinity(0, sizeof saved_, &saved_); }
  placement(const placement&) = delete;
  placement& operator=(const placement&) = delete;

 private:
  cpu_set_t saved_;
};

// Each call's time, and the process CPU time over the calls.
struct samples {
  samples() { ns.reserve(max_kept); }
  static constexpr std::size_t max_kept = std::size_t{1} << 21;
  std::vector<std::int64_t> ns;
  std::int64_t cpu_ns = 0;
  std::int64_t calls = 0;

  double percentile(double p) {
    if (ns.empty()) return 0;
    const std::size_t at = std::min(ns.size() - 1, static_cast<std::size_t>(p * ns.size()));
    std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(at), ns.end());
    return static_cast<double>(ns[at]);
  }
  double cpu_per_call() const { return calls == 0 ? 0 : static_cast<double>(cpu_ns) / calls; }
};

constexpr int batch = 200;

template <typename Call>
void run_batch(samples& s, Call&& call) {
  const std::int64_t cpu_before = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < batch; ++i) {
    const std::int64_t start = clock_ns(CLOCK_MONOTONIC);
    call();
    const std::int64_t took = clock_ns(CLOCK_MONOTONIC) - start;
    if (s.ns.size() < samples::max_kept) s.ns.push_back(took);
  }
  s.cpu_ns += clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
  s.calls += batch;
}

// Runs the benchmark's iterations, each a batch of `form_call` and one of
// `baseline_call`, alternating which comes first.
template <typename FormCall, typename BaselineCall>
void interleave(benchmark::State& state, samples& form, FormCall&& form_call, samples& baseline,
                BaselineCall&& baseline_call) {
  bool form_first = true;
  for (auto _ : state) {
    if (form_first) run_batch(form, form_call);
    run_batch(baseline, baseline_call);
    if (!form_first) run_batch(form, form_call);
    form_first = !form_first;
  }
}

void report(benchmark::State& state, samples& form, samples& baseline) {
  const double form_p50 = form.percentile(0.50);
  const double form_p99 = form.percentile(0.99);
  const double base_p50 = baseline.percentile(0.50);
  const double base_p99 = baseline.percentile(0.99);
  state.counters["p50_ns"] = form_p50;
  state.counters["p99_ns"] = form_p99;
  state.counters["base_p50_ns"] = base_p50;
  state.counters["base_p99_ns"] = base_p99;
  state.counters["cpu_ns"] = form.cpu_per_call();
  state.counters["base_cpu_ns"] = baseline.cpu_per_call();
  state.counters["ratio_p50"] = base_p50 > 0 ? form_p50 / base_p50 : 0;
  state.counters["ratio_p99"] = base_p99 > 0 ? form_p99 / base_p99 : 0;
  state.counters["ratio_cpu"] =
      baseline.cpu_per_call() > 0 ? form.cpu_per_call() / baseline.cpu_per_call() : 0;
}

// The owners serve entry 1 with an empty body until a call whose parameter
// block is not null.
void accepting_owner(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  for (void* block = nullptr; block == nullptr;) {
    block = tasking::accept_call(1);
    tasking::complete_rendezvous();
  }
}

template <bool call_on_last>
void selecting_owner(void*) {
  const tasking::task_body_scope completes;
  static constexpr tasking::accept_alternative only_1[] = {{false, 1}};
  static constexpr tasking::accept_alternative last_of_3[] = {{false, 2}, {false, 3}, {false, 1}};
  const tasking::accept_list list =
      call_on_last ? tasking::accept_list{last_of_3, 3} : tasking::accept_list{only_1, 1};
  tasking::complete_activation();
  for (void* block = nullptr; block == nullptr;) {
    block = tasking::selective_wait(list, tasking::select_mode::blocking_mode).uninterpreted_data;
    tasking::complete_rendezvous();
  }
}

task_id start(tasking::master_scope& master, tasking::task_body body) {
  static constexpr bool ready = true;
  return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 3,
                              master.level(), body, nullptr, &ready, master.chain(), "owner");
}

void stop(task_id owner) {
  int last = 0;
  tasking::call_simple(owner, 1, &last);
}

template <bool call_on_last>
void BM_blocking_select(benchmark::State& state) {
  const placement pinned(static_cast<int>(state.range(0)));
  samples form;
  samples baseline;
  {
    tasking::master_scope master;
    const task_id selecting = start(master, selecting_owner<call_on_last>);
    const task_id accepting = start(master, accepting_owner);
    master.activate();
    interleave(
        state, form, [&] { tasking::call_simple(selecting, 1, nullptr); }, baseline,
        [&] { tasking::call_simple(accepting, 1, nullptr); });
    stop(selecting);
    stop(accepting);
  }
  report(state, form, baseline);
  state.SetItemsProcessed(state.iterations() * 2 * batch);
}
BENCHMARK_TEMPLATE(BM_blocking_select, false)
    ->Name("blocking_select_vs_accept_call")
    ->ArgName("cores")
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_blocking_select, true)
    ->Name("blocking_select_last_of_3_vs_accept_call")
    ->ArgName("cores")
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->UseRealTime();

void BM_timed_call(benchmark::State& state) {
  const placement pinned(static_cast<int>(state.range(0)));
  samples form;
  samples baseline;
  constexpr std::int64_t never = std::int64_t{3600} * 1'000'000'000;
  {
    tasking::master_scope master;
    const task_id owner = start(master, accepting_owner);
    master.activate();
    interleave(
        state, form,
        [&] {
          if (!tasking::timed_call_for(owner, 1, nullptr, never)) state.SkipWithError("withdrawn");
        },
        baseline, [&] { tasking::call_simple(owner, 1, nullptr); });
    stop(owner);
  }
  report(state, form, baseline);
  state.SetItemsProcessed(state.iterations() * 2 * batch);
}
BENCHMARK(BM_timed_call)
    ->Name("timed_call_vs_call_simple")
    ->ArgName("cores")
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->UseRealTime();

}  // namespace
