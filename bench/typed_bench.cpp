// The typed layer against the raw interface beneath it, like for like in one
// run, on the same threads: one owner task serves both sides, switched
// between batches, so that where the scheduler puts the two threads (and how
// a round trip settles, spinning or sleeping) falls on both sides alike.
//
//   round_trip_empty    an entry with no parameters; the owner waits in
//                       accept_call (typed: server::accept) for every call;
//   round_trip_result   one in parameter and a result (raw: a hand-written
//                       block with the argument and the room for the result);
//   polled_call         the owner polls three entries (typed: a select with
//                       or_else) until a call is there, so every call is
//                       queued and taken by a poll;
//   empty_poll          the poll alone on its own task, nothing pending.
//
// Each benchmark iteration runs one batch of each side, in alternating
// order. Per side it reports the time per operation (all batches), p50 and
// p99 of single operations (a clock reading around each), the CPU time of
// the whole process per operation (both threads) and the heap allocations
// per operation; and the ratios typed / raw. Run it as it is (every core),
// and pinned (`taskset -c 0,1`, `taskset -c 0`) for the placements users meet.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "alloc_hooks.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"
#include "tasking/typed_tasks.h"

namespace {

constexpr int batch = 500;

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

// What one side measured over all its batches. Its sample buffer is
// reserved before the first batch.
class side {
 public:
  side() { samples_.reserve(capacity); }

  // Runs `op` `batch` times, timing each.
  template <typename Op>
  void run(Op& op) {
    const std::int64_t cpu = process_cpu_ns();
    const std::int64_t made = alloc_hooks::allocations();
    const std::int64_t start = monotonic_ns();
    for (int i = 0; i < batch; ++i) {
      const std::int64_t before = monotonic_ns();
      op();
      const std::int64_t took = monotonic_ns() - before;
      if (samples_.size() < capacity) samples_.push_back(took);
    }
    total_ns_ += monotonic_ns() - start;
    cpu_ns_ += process_cpu_ns() - cpu;
    allocations_ += alloc_hooks::allocations() - made;
    ops_ += batch;
  }

  double per_op() const { return static_cast<double>(total_ns_) / static_cast<double>(ops_); }
  double cpu_per_op() const { return static_cast<double>(cpu_ns_) / static_cast<double>(ops_); }
  double allocations_per_op() const {
    return static_cast<double>(allocations_) / static_cast<double>(ops_);
  }
  double quantile(double q) {
    if (samples_.empty()) return 0;
    std::sort(samples_.begin(), samples_.end());
    return static_cast<double>(
        samples_[static_cast<std::size_t>(q * static_cast<double>(samples_.size() - 1))]);
  }

 private:
  static constexpr std::size_t capacity = 1 << 20;
  std::vector<std::int64_t> samples_;
  std::int64_t total_ns_ = 0;
  std::int64_t cpu_ns_ = 0;
  std::int64_t allocations_ = 0;
  std::int64_t ops_ = 0;
};

// Alternates batches of the raw and the typed side, `switch_to(typed)`
// first telling the owner which side comes, and reports both.
template <typename Switch, typename Raw, typename Typed>
void interleave(benchmark::State& state, Switch switch_to, Raw raw, Typed typed) {
  side raw_side;
  side typed_side;
  bool typed_first = false;
  for (auto _ : state) {
    for (const bool typed_turn : {typed_first, !typed_first}) {
      switch_to(typed_turn);
      if (typed_turn) {
        typed_side.run(typed);
      } else {
        raw_side.run(raw);
      }
    }
    typed_first = !typed_first;
  }
  state.SetItemsProcessed(state.iterations() * 2 * batch);
  state.counters["raw_ns"] = raw_side.per_op();
  state.counters["typed_ns"] = typed_side.per_op();
  state.counters["ratio"] = typed_side.per_op() / raw_side.per_op();
  const double raw_p50 = raw_side.quantile(0.50);
  const double raw_p99 = raw_side.quantile(0.99);
  const double typed_p50 = typed_side.quantile(0.50);
  const double typed_p99 = typed_side.quantile(0.99);
  state.counters["raw_p50"] = raw_p50;
  state.counters["typed_p50"] = typed_p50;
  state.counters["raw_p99"] = raw_p99;
  state.counters["typed_p99"] = typed_p99;
  state.counters["p99_ratio"] = typed_p99 / raw_p99;
  state.counters["raw_cpu"] = raw_side.cpu_per_op();
  state.counters["typed_cpu"] = typed_side.cpu_per_op();
  state.counters["cpu_ratio"] = typed_side.cpu_per_op() / raw_side.cpu_per_op();
  state.counters["allocs"] = raw_side.allocations_per_op() + typed_side.allocations_per_op();
}

// The owner's entries: `next` names the side of the next batch, or stops it.
struct next : tasking::entry_of<void(tasking::in<int>)> {};
struct ping : tasking::entry_of<void()> {};
struct twice : tasking::entry_of<std::int32_t(tasking::in<std::int32_t>)> {};
struct raw_twice : tasking::entry_of<void()> {};  // called and accepted raw only
struct other_a : tasking::entry_of<void()> {};
struct other_b : tasking::entry_of<void()> {};
using owner_task = tasking::task<next, ping, twice, raw_twice, other_a, other_b>;

constexpr tasking::entry_index ping_e = owner_task::index_of<ping>();
constexpr tasking::entry_index raw_twice_e = owner_task::index_of<raw_twice>();
constexpr tasking::entry_index other_a_e = owner_task::index_of<other_a>();
constexpr tasking::entry_index other_b_e = owner_task::index_of<other_b>();

enum mode : int { stop, raw_accept, typed_accept, raw_result, typed_result, raw_poll, typed_poll };

struct twice_block {
  std::int32_t argument;
  std::int32_t result;
};

constexpr tasking::accept_alternative poll_alternatives[] = {
    {false, ping_e}, {false, other_a_e}, {false, other_b_e}};
constexpr tasking::accept_list poll_list{poll_alternatives, 3};

// Serves one call the way `m` says.
void serve_one(owner_task::server& self, mode m) {
  switch (m) {
    case raw_accept:
      tasking::accept_call(ping_e);
      tasking::complete_rendezvous();
      break;
    case typed_accept:
      self.accept<ping>([] {});
      break;
    case raw_result: {
      auto* block = static_cast<twice_block*>(tasking::accept_call(raw_twice_e));
      block->result = 2 * block->argument;
      tasking::complete_rendezvous();
      break;
    }
    case typed_result:
      self.accept<twice>([](std::int32_t v) { return 2 * v; });
      break;
    case raw_poll:
      for (;;) {
        const tasking::selection chosen =
            tasking::selective_wait(poll_list, tasking::select_mode::else_mode);
        if (chosen.index == 0) continue;
        tasking::complete_rendezvous();
        break;
      }
      break;
    case typed_poll:
      while (self.select(tasking::accept<ping>([] {}), tasking::accept<other_a>([] {}),
                         tasking::accept<other_b>([] {}), tasking::or_else([] {}))
                 .index == 0) {
      }
      break;
    case stop:
      break;
  }
}

void owner_body(owner_task::server& self) {
  for (;;) {
    int m = stop;
    self.accept<next>([&](int given) { m = given; });
    if (m == stop) return;
    for (int i = 0; i < batch; ++i)
      serve_one(self, static_cast<mode>(m));
  }
}

// A round trip between the benchmark's thread and one owner task.
template <typename Raw, typename Typed>
void round_trips(benchmark::State& state, mode raw_mode, mode typed_mode, Raw raw, Typed typed) {
  tasking::scope scope;
  const owner_task owner = scope.spawn<owner_task>("owner", owner_body);
  const tasking::task_id t = owner.id();
  auto raw_op = [&] { raw(t); };
  auto typed_op = [&] { typed(owner); };
  interleave(
      state, [&](bool typed_turn) { owner.call<next>(typed_turn ? typed_mode : raw_mode); }, raw_op,
      typed_op);
  owner.call<next>(stop);
}

void BM_round_trip_empty(benchmark::State& state) {
  round_trips(
      state, raw_accept, typed_accept,
      [](tasking::task_id t) { tasking::call_simple(t, ping_e, nullptr); },
      [](const owner_task& o) { o.call<ping>(); });
}

void BM_round_trip_result(benchmark::State& state) {
  std::int32_t v = 1;
  round_trips(
      state, raw_result, typed_result,
      [&](tasking::task_id t) {
        twice_block block{v, 0};
        tasking::call_simple(t, raw_twice_e, &block);
        v = block.result & 0xffff;
      },
      [&](const owner_task& o) { v = o.call<twice>(v) & 0xffff; });
  benchmark::DoNotOptimize(v);
}

void BM_polled_call(benchmark::State& state) {
  round_trips(
      state, raw_poll, typed_poll,
      [](tasking::task_id t) { tasking::call_simple(t, ping_e, nullptr); },
      [](const owner_task& o) { o.call<ping>(); });
}

// The poll alone: the benchmark's loop runs in a task's body, which owns the
// entries it polls.
void BM_empty_poll(benchmark::State& state) {
  tasking::scope scope;
  scope.spawn<owner_task>("poller", [&state](owner_task::server& self) {
    auto raw = [] {
      benchmark::DoNotOptimize(tasking::selective_wait(poll_list, tasking::select_mode::else_mode));
    };
    auto typed = [&self] {
      benchmark::DoNotOptimize(
          self.select(tasking::accept<ping>([] {}), tasking::accept<other_a>([] {}),
                      tasking::accept<other_b>([] {}), tasking::or_else([] {})));
    };
    interleave(
        state, [](bool) {}, raw, typed);
  });
}

BENCHMARK(BM_round_trip_empty)->UseRealTime();
BENCHMARK(BM_round_trip_result)->UseRealTime();
BENCHMARK(BM_polled_call)->UseRealTime();
BENCHMARK(BM_empty_poll)->UseRealTime();

}  // namespace
