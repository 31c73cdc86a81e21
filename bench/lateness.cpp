// Lateness of periodic wake-ups: the runtime's delay_until loop against a
// clock_nanosleep(TIMER_ABSTIME) loop on CLOCK_MONOTONIC, at periods of 1 ms
// and 10 ms. For each period both loops run at the same time, on two threads
// (the environment task and a plain thread), half a period apart, so that a
// change of the machine's load during the run falls on both alike.
//
// Each loop starts from one clock reading and, as the program's workers do,
// advances an absolute deadline by the period and sleeps until it, for a fixed
// number of cycles. For every wake-up it records its lateness: the clock read
// just after the sleep, minus the deadline. It prints, per loop, the median,
// the 99th percentile and the maximum lateness, the number of early wake-ups
// (a correct delay has none), and the error of the last deadline:
// last deadline - (start + cycles * period), which is 0 when no lateness
// carries over to later deadlines.
//
// Usage: lateness [--quick] [--json FILE]
//   --quick      a few hundred milliseconds in all, for a smoke run
//   --json FILE  also writes the figures to FILE

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/lines.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/tasks.h"

namespace {

struct loop_figures {
  const char* loop;
  std::int64_t period_ns;
  std::int64_t cycles;
  std::int64_t median_ns;
  std::int64_t p99_ns;
  std::int64_t max_ns;
  std::int64_t early;
  std::int64_t deadline_error_ns;
};

loop_figures summarize(const char* loop, std::int64_t period_ns, std::vector<std::int64_t> late,
                       std::int64_t deadline_error_ns) {
  std::sort(late.begin(), late.end());
  const auto n = late.size();
  const auto p99_index = (n * 99 + 99) / 100 - 1;  // the ceiling of 0.99 n, from 1
  const auto early = std::count_if(late.begin(), late.end(), [](std::int64_t l) { return l < 0; });
  return {loop,        period_ns,        static_cast<std::int64_t>(n),
          late[n / 2], late[p99_index],  late[n - 1],
          early,       deadline_error_ns};
}

// The runtime's periodic loop, as in the workers: add the period, delay_until.
loop_figures delay_until_loop(std::int64_t period_ns, std::int64_t cycles) {
  std::vector<std::int64_t> late(static_cast<std::size_t>(cycles));
  const real_time::Time start = real_time::clock();
  real_time::Time next = start;
  for (auto& l : late) {
    next = real_time::add(next, period_ns);
    real_time::delay_until(next);
    l = real_time::clock() - next;
  }
  return summarize("delay_until", period_ns, std::move(late), next - (start + cycles * period_ns));
}

std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The baseline: the same loop straight on clock_nanosleep with an absolute
// time, its schedule starting `offset_ns` from now.
loop_figures clock_nanosleep_loop(std::int64_t period_ns, std::int64_t cycles,
                                  std::int64_t offset_ns) {
  std::vector<std::int64_t> late(static_cast<std::size_t>(cycles));
  const std::int64_t start = monotonic_ns() + offset_ns;
  std::int64_t next = start;
  for (auto& l : late) {
    next += period_ns;
    const timespec deadline{static_cast<time_t>(next / 1'000'000'000), next % 1'000'000'000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    l = monotonic_ns() - next;
  }
  return summarize("clock_nanosleep", period_ns, std::move(late),
                   next - (start + cycles * period_ns));
}

void print(const std::vector<loop_figures>& figures) {
  std::printf("%-16s %9s %7s %11s %11s %11s %6s %17s\n", "loop", "period_ms", "cycles", "median_us",
              "p99_us", "max_us", "early", "deadline_error_ns");
  for (const auto& f : figures) {
    std::printf("%-16s %9.0f %7lld %11.1f %11.1f %11.1f %6lld %17lld\n", f.loop,
                static_cast<double>(f.period_ns) / 1e6, static_cast<long long>(f.cycles),
                static_cast<double>(f.median_ns) / 1e3, static_cast<double>(f.p99_ns) / 1e3,
                static_cast<double>(f.max_ns) / 1e3, static_cast<long long>(f.early),
                static_cast<long long>(f.deadline_error_ns));
  }
}

bool write_json(const char* path, const std::vector<loop_figures>& figures) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  std::fprintf(out, "{\"loops\": [\n");
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const auto& f = figures[i];
    std::fprintf(out,
                 "  {\"loop\": \"%s\", \"period_ns\": %lld, \"cycles\": %lld, \"median_ns\": %lld, "
                 "\"p99_ns\": %lld, \"max_ns\": %lld, \"early\": %lld, "
                 "\"deadline_error_ns\": %lld}%s\n",
                 f.loop, static_cast<long long>(f.period_ns), static_cast<long long>(f.cycles),
                 static_cast<long long>(f.median_ns), static_cast<long long>(f.p99_ns),
                 static_cast<long long>(f.max_ns), static_cast<long long>(f.early),
                 static_cast<long long>(f.deadline_error_ns), i + 1 < figures.size() ? "," : "");
  }
  std::fprintf(out, "]}\n");
  return std::fclose(out) == 0;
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

  // 5 s and 20 s, about 25 s in all.
  struct run {
    std::int64_t period_ns;
    std::int64_t cycles;
  };
  const run runs[] = {{1'000'000, quick ? 100 : 5000}, {10'000'000, quick ? 10 : 2000}};
  std::vector<loop_figures> figures;
  for (const run& r : runs) {
    loop_figures baseline{};
    std::thread other(
        [&] { baseline = clock_nanosleep_loop(r.period_ns, r.cycles, r.period_ns / 2); });
    figures.push_back(delay_until_loop(r.period_ns, r.cycles));
    other.join();
    figures.push_back(baseline);
  }
  print(figures);
  if (json != nullptr && !write_json(json, figures)) {
    std::fprintf(stderr, "lateness: cannot write %s\n", json);
    return 1;
  }
  return 0;
}
