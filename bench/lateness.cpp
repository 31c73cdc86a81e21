// N periodic workers: the runtime's delay_until loop in N tasks against a
// clock_nanosleep(TIMER_ABSTIME) loop on CLOCK_MONOTONIC in N plain threads,
// for N = 1, 10 and 100, at a period of 10 ms. For each N both sets run at
// the same time, the baseline's schedule half a period after the runtime's,
// so that a change of the machine's load during the run falls on both alike.
//
// Each worker starts from one clock reading and, as the program's workers do,
// advances an absolute deadline by the period and sleeps until it, for a
// fixed number of cycles. For every wake-up it records its lateness: the clock
// read just after the sleep, minus the deadline. Per set it prints the median
// and the 99th percentile lateness over all wake-ups of all its workers, the
// number of early wake-ups (a correct delay has none), the largest error of a
// last deadline (last deadline - (start + cycles * period), 0 when no
// lateness carries over), and the CPU time per cycle (each worker's thread
// CPU time over its loop, getrusage(RUSAGE_THREAD), summed over the set).
//
// Usage: lateness [--quick] [--json FILE]

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "console/lines.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/tasks.h"

namespace {

constexpr std::int64_t period_ns = 10'000'000;

using bench::monotonic_ns;

std::int64_t thread_cpu_ns() {
  return bench::cpu_ns(RUSAGE_THREAD);
}

// One worker's orders and record. Written by the worker, read after it ended.
struct worker {
  std::int64_t start = 0;  // the schedule's origin, on the monotonic clock
  std::int64_t cycles = 0;
  std::vector<std::int64_t> late;
  std::int64_t deadline_error = 0;
  std::int64_t cpu_ns = 0;
};

// The runtime's loop, as in the program's workers: add the period, delay_until.
void delay_until_worker(void* arg) {
  const tasking::task_body_scope completes;
  auto& w = *static_cast<worker*>(arg);
  tasking::complete_activation();
  // The runtime's clock and the monotonic clock differ by a fixed offset.
  const real_time::Time offset = real_time::clock() - monotonic_ns();
  const std::int64_t cpu = thread_cpu_ns();
  real_time::Time next = w.start + offset;
  for (auto& l : w.late) {
    next = real_time::add(next, period_ns);
    real_time::delay_until(next);
    l = real_time::clock() - next;
  }
  w.cpu_ns = thread_cpu_ns() - cpu;
  w.deadline_error = next - (w.start + offset + w.cycles * period_ns);
}

void clock_nanosleep_worker(worker& w) {
  const std::int64_t cpu = thread_cpu_ns();
  std::int64_t next = w.start;
  for (auto& l : w.late) {
    next += period_ns;
    const timespec deadline{static_cast<time_t>(next / 1'000'000'000), next % 1'000'000'000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    l = monotonic_ns() - next;
  }
  w.cpu_ns = thread_cpu_ns() - cpu;
  w.deadline_error = next - (w.start + w.cycles * period_ns);
}

struct set_figures {
  const char* loop;
  int workers;
  std::int64_t cycles;
  std::int64_t median_ns;
  std::int64_t p99_ns;
  std::int64_t early;
  std::int64_t deadline_error_ns;
  std::int64_t cpu_per_cycle_ns;
};

set_figures summarize(const char* loop, const std::vector<worker>& ws) {
  std::vector<std::int64_t> late;
  std::int64_t error = 0;
  std::int64_t cpu = 0;
  for (const auto& w : ws) {
    late.insert(late.end(), w.late.begin(), w.late.end());
    error = std::max(error, w.deadline_error < 0 ? -w.deadline_error : w.deadline_error);
    cpu += w.cpu_ns;
  }
  std::sort(late.begin(), late.end());
  const auto n = late.size();
  const auto early = std::count_if(late.begin(), late.end(), [](std::int64_t l) { return l < 0; });
  return {loop,        static_cast<int>(ws.size()),       static_cast<std::int64_t>(n),
          late[n / 2], late[(n * 99 + 99) / 100 - 1],     static_cast<std::int64_t>(early),
          error,       cpu / static_cast<std::int64_t>(n)};
}

std::vector<worker> workers_of(int n, std::int64_t cycles, std::int64_t start) {
  std::vector<worker> ws(static_cast<std::size_t>(n));
  for (auto& w : ws) {
    w.start = start;
    w.cycles = cycles;
    w.late.assign(static_cast<std::size_t>(cycles), 0);
  }
  return ws;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  const char* json = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      json = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--json FILE]\n", argv[0]);
      return 2;
    }
  }
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();

  // 3 s per N, about 10 s in all.
  const std::int64_t cycles = quick ? 10 : 300;
  std::vector<set_figures> figures;
  for (const int n : {1, 10, 100}) {
    // Both schedules start a little after every thread exists.
    const std::int64_t start = monotonic_ns() + 50'000'000;
    std::vector<worker> runtime = workers_of(n, cycles, start);
    std::vector<worker> baseline = workers_of(n, cycles, start + period_ns / 2);
    std::vector<std::thread> threads;
    for (auto& w : baseline)
      threads.emplace_back([&w] { clock_nanosleep_worker(w); });
    {
      const bool ready = true;
      tasking::master_scope master;
      for (auto& w : runtime) {
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                             master.level(), delay_until_worker, &w, &ready, master.chain(),
                             "worker");
      }
      master.activate();
    }
    for (auto& t : threads)
      t.join();
    figures.push_back(summarize("delay_until", runtime));
    figures.push_back(summarize("clock_nanosleep", baseline));
  }

  std::printf("%-16s %7s %7s %11s %11s %6s %17s %14s\n", "loop", "workers", "cycles", "median_us",
              "p99_us", "early", "deadline_error_ns", "cpu_ns/cycle");
  for (const auto& f : figures) {
    std::printf("%-16s %7d %7lld %11.1f %11.1f %6lld %17lld %14lld\n", f.loop, f.workers,
                static_cast<long long>(f.cycles), static_cast<double>(f.median_ns) / 1e3,
                static_cast<double>(f.p99_ns) / 1e3, static_cast<long long>(f.early),
                static_cast<long long>(f.deadline_error_ns),
                static_cast<long long>(f.cpu_per_cycle_ns));
  }
  if (json != nullptr) {
    std::FILE* out = std::fopen(json, "w");
    if (out == nullptr) {
      std::fprintf(stderr, "lateness: cannot write %s\n", json);
      return 1;
    }
    std::fprintf(out, "{\"sets\": [\n");
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const auto& f = figures[i];
      std::fprintf(out,
                   "  {\"loop\": \"%s\", \"workers\": %d, \"period_ns\": %lld, \"cycles\": %lld, "
                   "\"median_ns\": %lld, \"p99_ns\": %lld, \"early\": %lld, "
                   "\"deadline_error_ns\": %lld, \"cpu_per_cycle_ns\": %lld}%s\n",
                   f.loop, f.workers, static_cast<long long>(period_ns),
                   static_cast<long long>(f.cycles), static_cast<long long>(f.median_ns),
                   static_cast<long long>(f.p99_ns), static_cast<long long>(f.early),
                   static_cast<long long>(f.deadline_error_ns),
                   static_cast<long long>(f.cpu_per_cycle_ns), i + 1 < figures.size() ? "," : "");
    }
    std::fprintf(out, "]}\n");
    if (std::fclose(out) != 0) return 1;
  }
  return 0;
}
