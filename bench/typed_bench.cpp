// The typed layer against the raw interface beneath it, like for like in one
// run: the same owner loop and the same calls, written once through
// tasking/typed_tasks.h and once with call_simple, accept_call,
// selective_wait and complete_rendezvous.
//
//   round_trip/empty    an entry with no parameters, the owner waiting in
//                       accept_call (typed: server::accept) for every call;
//   round_trip/result   an entry with one in parameter and a result (raw: a
//                       hand-written block with the argument and the room
//                       for the result);
//   polled_call         the owner polls three entries in a loop (typed: a
//                       select with or_else), every call is queued and
//                       taken by a poll;
//   empty_poll          the poll alone, nothing pending.
//
// Each benchmark reports the time per operation (median of the repetitions),
// p50 and p99 of every single operation (a clock reading around each), the
// CPU time of the whole process per operation (both threads), and the heap
// allocations per operation. Then the ratios typed / raw are printed. Run it
// as it is (every core), and pinned to two cores and one core
// (`taskset -c 0,1`, `taskset -c 0`) for the placements users meet.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"
#include "tasking/typed_tasks.h"

namespace {

std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t process_cpu_ns() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + std::int64_t{t.tv_usec} * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Times every operation of a benchmark's loop, and reports p50, p99, CPU and
// allocations per operation. Its buffer is reserved before the loop.
class measured {
 public:
  explicit measured(benchmark::State& state) : state_(state) { samples_.reserve(capacity); }
  ~measured() {
    const std::int64_t made = alloc_hooks::allocations() - allocations_before_;
    const double n = static_cast<double>(state_.iterations());
    std::sort(samples_.begin(), samples_.end());
    const auto at = [&](double q) {
      return samples_.empty() ? 0.0
                              : static_cast<double>(samples_[static_cast<std::size_t>(
                                    q * static_cast<double>(samples_.size() - 1))]);
    };
    state_.counters["p50_ns"] = at(0.50);
    state_.counters["p99_ns"] = at(0.99);
    state_.counters["cpu_ns"] = static_cast<double>(process_cpu_ns() - cpu_before_) / n;
    state_.counters["allocs"] = static_cast<double>(made) / n;
  }
  measured(const measured&) = delete;
  measured& operator=(const measured&) = delete;

  // Runs `op` once per iteration, timing each.
  template <typename Op>
  void loop(Op op) {
    cpu_before_ = process_cpu_ns();
    allocations_before_ = alloc_hooks::allocations();
    for (auto _ : state_) {
      const std::int64_t start = monotonic_ns();
      op();
      const std::int64_t took = monotonic_ns() - start;
      if (samples_.size() < capacity) samples_.push_back(took);
    }
  }

 private:
  static constexpr std::size_t capacity = 1 << 21;
  benchmark::State& state_;
  std::vector<std::int64_t> samples_;
  std::int64_t cpu_before_ = 0;
  std::int64_t allocations_before_ = 0;
};

// ---------------------------------------------------------------------------
// The typed side.

struct ping : tasking::entry_of<void()> {};
struct twice : tasking::entry_of<std::int32_t(tasking::in<std::int32_t>)> {};
struct other_a : tasking::entry_of<void()> {};
struct other_b : tasking::entry_of<void()> {};
struct stop : tasking::entry_of<void()> {};
using server_task = tasking::task<ping, twice, other_a, other_b, stop>;

void typed_polling(server_task::server& self) {
  for (bool running = true; running;) {
    self.select(tasking::accept<ping>([] {}), tasking::accept<other_a>([] {}),
                tasking::accept<stop>([&] { running = false; }), tasking::or_else([] {}));
  }
}

// The accepting owners of both sides end after the call made once `done` is
// set. Relaxed: the flag is written before that call, read after its accept.
void BM_typed_round_trip_empty(benchmark::State& state) {
  measured m(state);
  std::atomic<bool> done{false};
  tasking::scope scope;
  const server_task s = scope.spawn<server_task>("owner", [&done](server_task::server& self) {
    while (!done.load(std::memory_order_relaxed))
      self.accept<ping>([] {});
  });
  m.loop([&] { s.call<ping>(); });
  done.store(true, std::memory_order_relaxed);
  s.call<ping>();
}

void BM_typed_round_trip_result(benchmark::State& state) {
  measured m(state);
  std::atomic<bool> done{false};
  tasking::scope scope;
  const server_task s = scope.spawn<server_task>("owner", [&done](server_task::server& self) {
    while (!done.load(std::memory_order_relaxed))
      self.accept<twice>([](std::int32_t v) { return 2 * v; });
  });
  std::int32_t v = 1;
  m.loop([&] { v = s.call<twice>(v) & 0xffff; });
  benchmark::DoNotOptimize(v);
  done.store(true, std::memory_order_relaxed);
  s.call<twice>(0);
}

void BM_typed_polled_call(benchmark::State& state) {
  measured m(state);
  tasking::scope scope;
  const server_task s = scope.spawn<server_task>("owner", typed_polling);
  m.loop([&] { s.call<ping>(); });
  s.call<stop>();
}

void BM_typed_empty_poll(benchmark::State& state) {
  tasking::scope scope;
  scope.spawn<server_task>("poller", [&state](server_task::server& self) {
    measured m(state);
    m.loop([&] {
      benchmark::DoNotOptimize(
          self.select(tasking::accept<ping>([] {}), tasking::accept<other_a>([] {}),
                      tasking::accept<other_b>([] {}), tasking::or_else([] {})));
    });
  });
}

// ---------------------------------------------------------------------------
// The raw side: the same loops on the runtime's own interface.

constexpr tasking::entry_index ping_e = 1, twice_e = 2, other_a_e = 3, other_b_e = 4, stop_e = 5;

struct twice_block {
  std::int32_t argument;
  std::int32_t result;
};

struct raw_orders {
  tasking::entry_index e;
  std::atomic<bool> done{false};
};

void raw_owner(void* arg) {
  const tasking::task_body_scope completes;
  auto& orders = *static_cast<raw_orders*>(arg);
  tasking::complete_activation();
  while (!orders.done.load(std::memory_order_relaxed)) {
    void* block = tasking::accept_call(orders.e);
    if (orders.e == twice_e) {
      auto* b = static_cast<twice_block*>(block);
      b->result = 2 * b->argument;
    }
    tasking::complete_rendezvous();
  }
}

void raw_poller(void*) {
  const tasking::task_body_scope completes;
  static constexpr tasking::accept_alternative alternatives[] = {
      {false, ping_e}, {false, other_a_e}, {false, stop_e}};
  constexpr tasking::accept_list list{alternatives, 3};
  tasking::complete_activation();
  for (bool running = true; running;) {
    const tasking::selection chosen =
        tasking::selective_wait(list, tasking::select_mode::else_mode);
    if (chosen.index == 0) continue;
    tasking::complete_rendezvous();
    running = chosen.index != 3;
  }
}

tasking::task_id raw_task(tasking::master_scope& master, tasking::task_body body, void* arg) {
  const tasking::task_id t =
      tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 5,
                           master.level(), body, arg, nullptr, master.chain(), "owner");
  master.activate();
  return t;
}

void BM_raw_round_trip_empty(benchmark::State& state) {
  measured m(state);
  tasking::master_scope master;
  raw_orders orders{ping_e};
  const tasking::task_id t = raw_task(master, raw_owner, &orders);
  m.loop([&] { tasking::call_simple(t, ping_e, nullptr); });
  orders.done.store(true, std::memory_order_relaxed);
  tasking::call_simple(t, ping_e, nullptr);
}

void BM_raw_round_trip_result(benchmark::State& state) {
  measured m(state);
  tasking::master_scope master;
  raw_orders orders{twice_e};
  const tasking::task_id t = raw_task(master, raw_owner, &orders);
  std::int32_t v = 1;
  m.loop([&] {
    twice_block block{v, 0};
    tasking::call_simple(t, twice_e, &block);
    v = block.result & 0xffff;
  });
  benchmark::DoNotOptimize(v);
  orders.done.store(true, std::memory_order_relaxed);
  twice_block last{0, 0};
  tasking::call_simple(t, twice_e, &last);
}

void BM_raw_polled_call(benchmark::State& state) {
  measured m(state);
  tasking::master_scope master;
  const tasking::task_id t = raw_task(master, raw_poller, nullptr);
  m.loop([&] { tasking::call_simple(t, ping_e, nullptr); });
  tasking::call_simple(t, stop_e, nullptr);
}

void raw_empty_poller(void* arg) {
  const tasking::task_body_scope completes;
  auto& state = *static_cast<benchmark::State*>(arg);
  static constexpr tasking::accept_alternative alternatives[] = {
      {false, ping_e}, {false, other_a_e}, {false, other_b_e}};
  constexpr tasking::accept_list list{alternatives, 3};
  tasking::complete_activation();
  measured m(state);
  m.loop([&] {
    const tasking::selection chosen =
        tasking::selective_wait(list, tasking::select_mode::else_mode);
    if (chosen.index != 0) tasking::complete_rendezvous();
    benchmark::DoNotOptimize(chosen);
  });
}

void BM_raw_empty_poll(benchmark::State& state) {
  tasking::master_scope master;
  raw_task(master, raw_empty_poller, &state);
}

BENCHMARK(BM_raw_round_trip_empty)->UseRealTime();
BENCHMARK(BM_typed_round_trip_empty)->UseRealTime();
BENCHMARK(BM_raw_round_trip_result)->UseRealTime();
BENCHMARK(BM_typed_round_trip_result)->UseRealTime();
BENCHMARK(BM_raw_polled_call)->UseRealTime();
BENCHMARK(BM_typed_polled_call)->UseRealTime();
BENCHMARK(BM_raw_empty_poll)->UseRealTime();
BENCHMARK(BM_typed_empty_poll)->UseRealTime();

// Keeps the median of each benchmark's repetitions (or its only run) beside
// the usual console output, for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      figures& f = by_name[r.run_name.function_name];
      f.real_ns = r.GetAdjustedRealTime();
      const auto counter = [&](const char* name) {
        const auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      f.p50 = counter("p50_ns");
      f.p99 = counter("p99_ns");
      f.cpu = counter("cpu_ns");
    }
  }

  struct figures {
    double real_ns = 0, p50 = 0, p99 = 0, cpu = 0;
  };
  std::map<std::string, figures> by_name;
};

}  // namespace

int main(int argc, char** argv) {
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\nTyped / raw, same run (time per op: median of repetitions; p50, p99 of single "
      "ops; CPU of the process per op):\n");
  std::printf("  %-20s %8s %8s %8s %8s\n", "", "time", "p50", "p99", "cpu");
  for (const char* name : {"round_trip_empty", "round_trip_result", "polled_call", "empty_poll"}) {
    const auto raw = reporter.by_name.find(std::string("BM_raw_") + name);
    const auto typed = reporter.by_name.find(std::string("BM_typed_") + name);
    if (raw == reporter.by_name.end() || typed == reporter.by_name.end()) continue;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("  %-20s %8.3f %8.3f %8.3f %8.3f\n", name,
                ratio(typed->second.real_ns, raw->second.real_ns),
                ratio(typed->second.p50, raw->second.p50),
                ratio(typed->second.p99, raw->second.p99),
                ratio(typed->second.cpu, raw->second.cpu));
  }
  return 0;
}
