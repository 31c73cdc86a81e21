// The two paths every program takes, with no cancellation anywhere: a round
// trip (call_simple to an owner waiting in accept_call, empty body) and a
// periodic loop (delay_until on an absolute schedule). It uses only the
// runtime's oldest interface, so that bench/unused_cost_run can build it
// against an earlier revision of the runtime too and run both, interleaved,
// in one run: what a capability costs the programs that do not use it.
//
// Usage: unused_cost round_trip   prints ns per round trip (median of batches)
//        unused_cost periodic     prints ns of CPU per cycle and the median
//                                 lateness of its wake-ups, in ns

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/measure.h"
#include "console/lines.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"

namespace {

constexpr int batches = 40;
constexpr int trips_per_batch = 500;
constexpr int cycles = 200;
constexpr std::int64_t period_ns = 1'000'000;

// CPU time of the calling thread, to the nanosecond.
std::int64_t thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t median(std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr bool ready = true;

void owner_body(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  for (int i = 0; i < batches * trips_per_batch + 100; ++i) {
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  }
}

void round_trip() {
  std::vector<std::int64_t> per_trip;
  {
    tasking::master_scope master;
    const tasking::task_id owner =
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1,
                             master.level(), owner_body, nullptr, &ready, master.chain(), "owner");
    master.activate();
    for (int i = 0; i < 100; ++i)  // warm-up
      tasking::call_simple(owner, 1, nullptr);
    for (int b = 0; b < batches; ++b) {
      const std::int64_t start = bench::monotonic_ns();
      for (int i = 0; i < trips_per_batch; ++i)
        tasking::call_simple(owner, 1, nullptr);
      per_trip.push_back((bench::monotonic_ns() - start) / trips_per_batch);
    }
  }
  std::printf("%lld\n", static_cast<long long>(median(per_trip)));
}

void periodic() {
  std::vector<std::int64_t> lateness;
  const std::int64_t cpu_start = thread_cpu_ns();
  real_time::Time next = real_time::clock();
  for (int i = 0; i < cycles; ++i) {
    next = real_time::add(next, period_ns);
    real_time::delay_until(next);
    lateness.push_back(real_time::clock() - next);
  }
  const std::int64_t cpu = thread_cpu_ns() - cpu_start;
  std::printf("%lld %lld\n", static_cast<long long>(cpu / cycles),
              static_cast<long long>(median(lateness)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 ||
      (std::strcmp(argv[1], "round_trip") != 0 && std::strcmp(argv[1], "periodic") != 0)) {
    std::fprintf(stderr, "usage: %s round_trip|periodic\n", argv[0]);
    return 2;
  }
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  if (std::strcmp(argv[1], "round_trip") == 0) {
    round_trip();
  } else {
    periodic();
  }
  return 0;
}
