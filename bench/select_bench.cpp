// The waits that give up and the blocking selective accept, each beside the
// form it is an alternative to, measured in one run, interleaved batch by
// batch so that a change of the machine's load falls on both alike.
//
// Round trip of an owner that waits for the call (the environment task calls
// entry 1 of an owner task whose body is empty; one owner thread serves both
// the form and its baseline, switched between batches by an untimed call):
//   blocking_select    the owner in selective_wait(blocking_mode) over the
//                      list (1) -- and over (2, 3, 1), the call on its last
//                      alternative -- against the owner in accept_call(1);
//   timed_call         timed_call_for (a deadline never reached, so every
//                      call is served) against call_simple, the owner in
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
// `baseline_call`, alternating which comes first; `prepare(true)` comes
// before each batch of the form, `prepare(false)` before each of the
// baseline, untimed.
template <typename Prepare, typename FormCall, typename BaselineCall>
void interleave(benchmark::State& state, Prepare&& prepare, samples& form, FormCall&& form_call,
                samples& baseline, BaselineCall&& baseline_call) {
  bool form_first = true;
  for (auto _ : state) {
    for (const bool on_form : {form_first, !form_first}) {
      prepare(on_form);
      if (on_form) {
        run_batch(form, form_call);
      } else {
        run_batch(baseline, baseline_call);
      }
    }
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

// One owner task serves entry 1 with an empty body, the same thread for the
// form and its baseline: by accept_call, or by a blocking selective_wait
// over the list its argument points to, switching when a call's parameter
// block carries an order.
enum class owner_order : std::uint8_t { accept, select, stop };

void owner_body(void* arg) {
  const tasking::task_body_scope completes;
  const auto& list = *static_cast<const tasking::accept_list*>(arg);
  tasking::complete_activation();
  for (owner_order serving = owner_order::accept; serving != owner_order::stop;) {
    void* block =
        serving == owner_order::accept
            ? tasking::accept_call(1)
            : tasking::selective_wait(list, tasking::select_mode::blocking_mode).uninterpreted_data;
    tasking::complete_rendezvous();
    if (block != nullptr) serving = *static_cast<const owner_order*>(block);
  }
}

task_id start(tasking::master_scope& master, const tasking::accept_list& list) {
  static constexpr bool ready = true;
  return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 3,
                              master.level(), owner_body, const_cast<tasking::accept_list*>(&list),
                              &ready, master.chain(), "owner");
}

void order(task_id owner, owner_order o) {
  tasking::call_simple(owner, 1, &o);
}

constexpr tasking::accept_alternative only_1[] = {{false, 1}};
constexpr tasking::accept_list only_1_list{only_1, 1};

template <bool call_on_last>
void BM_blocking_select(benchmark::State& state) {
  static constexpr tasking::accept_alternative last_of_3[] = {{false, 2}, {false, 3}, {false, 1}};
  const tasking::accept_list list = call_on_last ? tasking::accept_list{last_of_3, 3} : only_1_list;
  const placement pinned(static_cast<int>(state.range(0)));
  samples form;
  samples baseline;
  {
    tasking::master_scope master;
    const task_id owner = start(master, list);
    master.activate();
    const auto call = [&] { tasking::call_simple(owner, 1, nullptr); };
    interleave(
        state,
        [&](bool on_form) { order(owner, on_form ? owner_order::select : owner_order::accept); },
        form, call, baseline, call);
    order(owner, owner_order::stop);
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
    const task_id owner = start(master, only_1_list);
    master.activate();
    interleave(
        state, [](bool) {}, form,
        [&] {
          if (!tasking::timed_call_for(owner, 1, nullptr, never)) state.SkipWithError("withdrawn");
        },
        baseline, [&] { tasking::call_simple(owner, 1, nullptr); });
    order(owner, owner_order::stop);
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
