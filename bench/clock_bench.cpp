// The clock: one reading of real_time::clock against one clock_gettime of
// CLOCK_MONOTONIC turned into nanoseconds, the reading the clock is made of.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "real_time/clock.h"

namespace {

void BM_clock(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(real_time::clock());
}
BENCHMARK(BM_clock);

void BM_clock_gettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec);
  }
}
BENCHMARK(BM_clock_gettime);

}  // namespace
