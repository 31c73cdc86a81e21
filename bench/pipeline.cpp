// A three-stage pipeline of 10 000 items, through entry calls, beside its
// hand-written twin and its Go twin, in the same run.
//
// The stages: the first makes the items 1..N and hands each to the second;
// the second doubles each and hands it to the third; the third adds them
// up. Every hand-off waits until the next stage has taken the item:
//   runtime   three tasks; a hand-off is a call_simple on entry 1 of the next
//             stage, which takes the item in accept_call and ends the
//             rendezvous at once
//   runtime_term  the same, written as the guide writes a server: the
//             second and third stages take each item in a selective_wait
//             with a terminate alternative and end when their scope does
//   cv_twin   three std::jthread stages, each hand-off a one-slot channel on
//             std::mutex and std::condition_variable whose put waits until
//             the item is taken (the same rendezvous, written by hand)
//   go        three goroutines on two unbuffered channels (bench/go_baselines)
// Placements: all_cpus (unpinned: the stages can run on CPUs of their own,
// as the scheduler places them), own_cpus (each stage pinned to a CPU of
// its own, the three least busy; the Go stages locked to threads pinned so),
// two_cpus (the three stages share the two least busy CPUs) and one_core
// (all three on the least busy one).
// Per run: wall time from the start of the stages to the end of the last,
// the process's CPU time and voluntary context switches over it, and the
// runtime's wait counts. Runs are repeated in a rotating order; figures are
// medians. The load of the rest of the machine is recorded beside each
// placement, as round_trips does.
//
// Usage: pipeline [--quick] [--json FILE] [--go PROGRAM]

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/os/wait_counters.h"
#include "tasking/tasks.h"

namespace {

constexpr std::int64_t items = 10'000;
constexpr std::int64_t expected_sum = items * (items + 1);  // twice 1 + ... + N

struct run_figures {
  std::int64_t wall_ns = 0;
  std::int64_t cpu_ns = 0;
  double sleeps_per_item = 0;                                        // voluntary context switches
  double spins_per_item = 0, met_per_item = 0, yields_per_item = 0;  // the runtime's
  bool sum_ok = false;
};

// Times `run`, which starts the stages and returns once the last has ended,
// with the sum it saw.
run_figures timed(const std::function<std::int64_t()>& run) {
  using tasking::os::wait_event;
  const tasking::os::wait_counts counts = tasking::os::wait_totals();
  const std::int64_t switches = bench::voluntary_switches();
  const std::int64_t cpu = bench::cpu_ns(RUSAGE_SELF);
  const std::int64_t start = bench::monotonic_ns();
  const std::int64_t sum = run();
  run_figures f;
  f.wall_ns = bench::monotonic_ns() - start;
  f.cpu_ns = bench::cpu_ns(RUSAGE_SELF) - cpu;
  const tasking::os::wait_counts after = tasking::os::wait_totals();
  const auto per_item = [&](wait_event e) {
    return static_cast<double>(after[e] - counts[e]) / static_cast<double>(items);
  };
  f.sleeps_per_item =
      static_cast<double>(bench::voluntary_switches() - switches) / static_cast<double>(items);
  f.spins_per_item = per_item(wait_event::spin);
  f.met_per_item = per_item(wait_event::spin_met);
  f.yields_per_item = per_item(wait_event::yield);
  f.sum_ok = sum == expected_sum;
  return f;
}

// ---------------------------------------------------------------------------
// The runtime.

struct stage_orders {
  std::vector<int> cpus;            // empty: not pinned
  tasking::task_id next = nullptr;  // the stage it hands items to
  std::int64_t* sum = nullptr;      // the last stage's result
};

void first_stage(void* arg) {
  const tasking::task_body_scope completes;
  const auto& o = *static_cast<const stage_orders*>(arg);
  bench::pin_calling_thread(o.cpus);
  tasking::complete_activation();
  for (std::int64_t i = 1; i <= items; ++i)
    tasking::call_simple(o.next, 1, &i);
}

void middle_stage(void* arg) {
  const tasking::task_body_scope completes;
  const auto& o = *static_cast<const stage_orders*>(arg);
  bench::pin_calling_thread(o.cpus);
  tasking::complete_activation();
  for (std::int64_t i = 0; i < items; ++i) {
    std::int64_t v = 2 * *static_cast<const std::int64_t*>(tasking::accept_call(1));
    tasking::complete_rendezvous();
    tasking::call_simple(o.next, 1, &v);
  }
}

void last_stage(void* arg) {
  const tasking::task_body_scope completes;
  const auto& o = *static_cast<const stage_orders*>(arg);
  bench::pin_calling_thread(o.cpus);
  tasking::complete_activation();
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < items; ++i) {
    sum += *static_cast<const std::int64_t*>(tasking::accept_call(1));
    tasking::complete_rendezvous();
  }
  *o.sum = sum;
}

// The second and third stages as the guide's servers: each item accepted in
// a selective_wait with a terminate alternative, until the scope ends.
bool next_item(std::int64_t& item) {
  static constexpr tasking::accept_alternative alternative{false, 1};
  const tasking::selection s =
      tasking::selective_wait({&alternative, 1}, tasking::select_mode::terminate_mode);
  if (s.terminated) return false;
  item = *static_cast<const std::int64_t*>(s.uninterpreted_data);
  tasking::complete_rendezvous();
  return true;
}

void middle_server(void* arg) {
  const tasking::task_body_scope completes;
  const auto& o = *static_cast<const stage_orders*>(arg);
  bench::pin_calling_thread(o.cpus);
  tasking::complete_activation();
  for (std::int64_t v = 0; next_item(v);) {
    v *= 2;
    tasking::call_simple(o.next, 1, &v);
  }
}

void last_server(void* arg) {
  const tasking::task_body_scope completes;
  const auto& o = *static_cast<const stage_orders*>(arg);
  bench::pin_calling_thread(o.cpus);
  tasking::complete_activation();
  for (std::int64_t v = 0; next_item(v);)
    *o.sum += v;
}

// The pipeline on the runtime; `servers`: the second and third stages wait
// at terminate alternatives.
std::int64_t runtime_pipeline(const std::vector<std::vector<int>>& cpus, bool servers) {
  const bool ready = true;
  std::int64_t sum = 0;
  stage_orders orders[3];
  for (int s = 0; s < 3; ++s)
    orders[s].cpus = cpus[static_cast<std::size_t>(s)];
  {
    tasking::master_scope master;
    const auto make = [&](tasking::task_body body, int s, std::int32_t entries, const char* name) {
      return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, entries,
                                  master.level(), body, &orders[s], &ready, master.chain(), name);
    };
    orders[2].sum = &sum;
    orders[1].next = make(servers ? last_server : last_stage, 2, 1, "last");
    orders[0].next = make(servers ? middle_server : middle_stage, 1, 1, "middle");
    make(first_stage, 0, 0, "first");
    master.activate();
  }
  return sum;
}

// ---------------------------------------------------------------------------
// The hand-written twin.

// A one-slot rendezvous: put returns once take has taken the item. One
// putter and one taker.
class rendezvous_slot {
 public:
  void put(std::int64_t v) {
    std::unique_lock lock(m_);
    value_ = v;
    full_ = true;
    taker_.notify_one();
    putter_.wait(lock, [this] { return !full_; });
  }
  std::int64_t take() {
    std::unique_lock lock(m_);
    taker_.wait(lock, [this] { return full_; });
    full_ = false;
    putter_.notify_one();
    return value_;
  }

 private:
  std::mutex m_;
  std::condition_variable taker_, putter_;
  bool full_ = false;       // guarded by m_
  std::int64_t value_ = 0;  // guarded by m_
};

std::int64_t cv_pipeline(const std::vector<std::vector<int>>& cpus) {
  rendezvous_slot first, second;
  std::int64_t sum = 0;
  {
    std::jthread a([&] {
      bench::pin_calling_thread(cpus[0]);
      for (std::int64_t i = 1; i <= items; ++i)
        first.put(i);
    });
    std::jthread b([&] {
      bench::pin_calling_thread(cpus[1]);
      for (std::int64_t i = 0; i < items; ++i)
        second.put(2 * first.take());
    });
    std::jthread c([&] {
      bench::pin_calling_thread(cpus[2]);
      for (std::int64_t i = 0; i < items; ++i)
        sum += second.take();
    });
  }
  return sum;
}

// The Go twin; its own process times itself (wall and CPU).
bool go_pipeline(const char* program, const std::vector<std::vector<int>>& cpus, run_figures& f) {
  std::vector<std::string> args{"pipeline", std::to_string(items)};
  std::vector<int> all;
  for (const auto& c : cpus) {
    args.push_back(std::to_string(c.size() == 1 ? c[0] : -1));  // -1: unpinned
    all.insert(all.end(), c.begin(), c.end());
  }
  std::vector<long long> v;
  if (!bench::run_for_numbers(program, args, all, v) || v.size() != 3) return false;
  f = {};
  f.wall_ns = v[0];
  f.cpu_ns = v[1];
  f.sum_ok = v[2] == expected_sum;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  const char* json = nullptr;
  const char* go = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      json = argv[++i];
    } else if (std::strcmp(argv[i], "--go") == 0 && i + 1 < argc) {
      go = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--json FILE] [--go PROGRAM]\n", argv[0]);
      return 2;
    }
  }
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();

  const std::vector<int> least_busy = bench::cpus_least_busy_first(300);
  struct placement {
    const char* name;
    std::vector<std::vector<int>> cpus;  // per stage
  };
  std::vector<placement> placements{{"all_cpus", {{}, {}, {}}}};
  if (least_busy.size() >= 3) {
    placements.push_back({"own_cpus", {{least_busy[0]}, {least_busy[1]}, {least_busy[2]}}});
  }
  if (least_busy.size() >= 2) {
    const std::vector<int> two{least_busy[0], least_busy[1]};
    placements.push_back({"two_cpus", {two, two, two}});
  }
  if (!least_busy.empty()) {
    const std::vector<int> one{least_busy[0]};
    placements.push_back({"one_core", {one, one, one}});
  }
  constexpr int n_impl = 4;
  const char* names[n_impl] = {"runtime", "runtime_term", "cv_twin", "go"};
  const int repetitions = quick ? 1 : 5;
  // runs[placement][implementation]
  std::vector<std::vector<std::vector<run_figures>>> runs(
      placements.size(), std::vector<std::vector<run_figures>>(n_impl));
  std::vector<std::vector<double>> others(placements.size()), loadavg(placements.size());
  for (int rep = 0; rep < repetitions; ++rep) {
    for (std::size_t p = 0; p < placements.size(); ++p) {
      const bench::load_window window;
      const auto& cpus = placements[p].cpus;
      for (int j = 0; j < n_impl; ++j) {
        const int i = (j + rep) % n_impl;
        if (i == 0) runs[p][0].push_back(timed([&] { return runtime_pipeline(cpus, false); }));
        if (i == 1) runs[p][1].push_back(timed([&] { return runtime_pipeline(cpus, true); }));
        if (i == 2) runs[p][2].push_back(timed([&] { return cv_pipeline(cpus); }));
        run_figures g;
        if (i == 3 && go != nullptr && go_pipeline(go, cpus, g)) runs[p][3].push_back(g);
      }
      others[p].push_back(window.others_busy());
      loadavg[p].push_back(window.loadavg());
    }
  }

  const auto median = [](auto v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? typename decltype(v)::value_type{} : v[v.size() / 2];
  };
  std::FILE* out = json != nullptr ? std::fopen(json, "w") : nullptr;
  if (out != nullptr)
    std::fprintf(out, "{\"items\": %lld, \"pipeline\": [\n", static_cast<long long>(items));
  std::printf("three-stage pipeline of %lld items, medians of %d; counts per item:\n",
              static_cast<long long>(items), repetitions);
  std::printf("%-9s %-12s %10s %10s %7s %7s %7s %7s %s\n", "placement", "impl", "wall_us", "cpu_us",
              "sleeps", "spins", "met", "yields", "sum");
  bool first = true;
  int status = 0;
  for (std::size_t p = 0; p < placements.size(); ++p) {
    std::printf("%-9s load: %.1f other CPUs busy, load average %.1f\n", placements[p].name,
                median(others[p]), median(loadavg[p]));
    if (out != nullptr) {
      std::fprintf(out,
                   "%s  {\"placement\": \"%s\", \"impl\": \"load\", \"others_busy\": %.2f, "
                   "\"loadavg\": %.2f}",
                   first ? "" : ",\n", placements[p].name, median(others[p]), median(loadavg[p]));
      first = false;
    }
    for (int i = 0; i < n_impl; ++i) {
      const auto& r = runs[p][static_cast<std::size_t>(i)];
      if (r.empty()) {
        std::printf("%-9s %-12s skipped: %s\n", placements[p].name, names[i],
                    go == nullptr ? "no Go program given (--go)" : "the Go program failed");
        continue;
      }
      std::vector<std::int64_t> wall, cpu;
      std::vector<double> sleeps, spins, met, yields;
      bool sums = true;
      for (const auto& f : r) {
        wall.push_back(f.wall_ns);
        cpu.push_back(f.cpu_ns);
        sleeps.push_back(f.sleeps_per_item);
        spins.push_back(f.spins_per_item);
        met.push_back(f.met_per_item);
        yields.push_back(f.yields_per_item);
        sums = sums && f.sum_ok;
      }
      if (!sums) status = 1;
      std::printf("%-9s %-12s %10.1f %10.1f %7.3f %7.3f %7.3f %7.3f %s\n", placements[p].name,
                  names[i], static_cast<double>(median(wall)) / 1e3,
                  static_cast<double>(median(cpu)) / 1e3, median(sleeps), median(spins),
                  median(met), median(yields), sums ? "ok" : "WRONG");
      if (out != nullptr) {
        std::fprintf(out,
                     ",\n  {\"placement\": \"%s\", \"impl\": \"%s\", \"wall_ns\": %lld, "
                     "\"cpu_ns\": %lld, \"sleeps\": %.4f, \"spins\": %.4f, \"spins_met\": %.4f, "
                     "\"yields\": %.4f, \"sum_ok\": %s}",
                     placements[p].name, names[i], static_cast<long long>(median(wall)),
                     static_cast<long long>(median(cpu)), median(sleeps), median(spins),
                     median(met), median(yields), sums ? "true" : "false");
      }
    }
  }
  if (out != nullptr) {
    std::fprintf(out, "\n]}\n");
    std::fclose(out);
  }
  return status;
}
