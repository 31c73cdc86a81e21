// What the trace costs: one measurement per run, for bench/trace_report.py,
// which runs this binary (the runtime as it is, trace off or on) beside
// trace_cost_untraced (the same runtime built with TASKING_NO_TRACE: no hook
// at all, the runtime as it was before the trace), in alternation.
//
//   trace_cost round_trip off|on TRIPS     the environment task calls entry 1
//                                          of a task waiting in accept_call
//   trace_cost periodic off|on CYCLES US   a delay_until loop with period US
//   trace_cost event COUNT                 the hook alone, trace on
//
// Prints one line: "<ns per operation> <CPU ns per operation> <events per
// operation>", the wall time per round trip, per cycle or per event, the CPU
// time of the whole process (round trips) or of the loop's thread (cycles),
// and the events recorded per operation. A periodic run prints the mean
// lateness instead of the wall time.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/measure.h"
#include "console/lines.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/internal/trace_hooks.h"
#include "tasking/tasks.h"
#include "tasking/trace.h"

namespace {

std::int64_t trips = 0;

void owner_body(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  for (std::int64_t i = 0; i < trips; ++i) {
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  }
}

void round_trip(std::int64_t n) {
  trips = n;
  static constexpr bool ready = true;
  tasking::master_scope master;
  const tasking::task_id owner =
      tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1,
                           master.level(), owner_body, nullptr, &ready, master.chain(), "owner");
  master.activate();
  for (int i = 0; i < 1000 && i < n; ++i)  // warm-up, not counted
    tasking::call_simple(owner, 1, nullptr);
  const std::uint64_t events = tasking::trace::recorded_events();
  const std::int64_t cpu = bench::cpu_ns(RUSAGE_SELF);
  const std::int64_t start = bench::monotonic_ns();
  const std::int64_t measured = n > 1000 ? n - 1000 : 0;
  for (std::int64_t i = 0; i < measured; ++i)
    tasking::call_simple(owner, 1, nullptr);
  const double per = static_cast<double>(measured);
  std::printf("%.1f %.1f %.2f\n", static_cast<double>(bench::monotonic_ns() - start) / per,
              static_cast<double>(bench::cpu_ns(RUSAGE_SELF) - cpu) / per,
              static_cast<double>(tasking::trace::recorded_events() - events) / per);
}

void periodic(std::int64_t cycles, std::int64_t period_ns) {
  const std::uint64_t events = tasking::trace::recorded_events();
  const std::int64_t cpu = bench::cpu_ns(RUSAGE_THREAD);
  real_time::Time next = real_time::clock();
  std::int64_t lateness = 0;
  for (std::int64_t i = 0; i < cycles; ++i) {
    next = real_time::add(next, period_ns);
    real_time::delay_until(next);
    lateness += real_time::clock() - next;
  }
  const double per = static_cast<double>(cycles);
  std::printf("%.1f %.1f %.2f\n", static_cast<double>(lateness) / per,
              static_cast<double>(bench::cpu_ns(RUSAGE_THREAD) - cpu) / per,
              static_cast<double>(tasking::trace::recorded_events() - events) / per);
}

void events(std::int64_t count) {
  const tasking::task_id self = tasking::self();
  tasking::internal::trace::event(tasking::internal::trace::kind::selected, self);  // its block
  const std::uint64_t before = tasking::trace::recorded_events();
  const std::int64_t cpu = bench::cpu_ns(RUSAGE_THREAD);
  const std::int64_t start = bench::monotonic_ns();
  for (std::int64_t i = 0; i < count; ++i)
    tasking::internal::trace::event(tasking::internal::trace::kind::selected, self, nullptr, 1, i);
  const double per = static_cast<double>(count);
  std::printf("%.1f %.1f %.2f\n", static_cast<double>(bench::monotonic_ns() - start) / per,
              static_cast<double>(bench::cpu_ns(RUSAGE_THREAD) - cpu) / per,
              static_cast<double>(tasking::trace::recorded_events() - before) / per);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  const bool on = argc > 2 && std::strcmp(argv[2], "on") == 0;
  if (!((what == "round_trip" && argc == 4) || (what == "periodic" && argc == 5) ||
        (what == "event" && argc == 3))) {
    std::fprintf(stderr,
                 "usage: %s round_trip off|on TRIPS | periodic off|on CYCLES US | event COUNT\n",
                 argv[0]);
    return 2;
  }
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  if (on || what == "event") tasking::trace::start();
  if (what == "round_trip") round_trip(std::atoll(argv[3]));
  if (what == "periodic") periodic(std::atoll(argv[3]), std::atoll(argv[4]) * 1000);
  if (what == "event") events(std::atoll(argv[2]));
  tasking::trace::stop();
  tasking::finalize_global_tasks();
  return 0;
}
