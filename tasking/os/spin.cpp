#include "tasking/os/spin.h"

#include <sched.h>

#include <algorithm>
#include <limits>

namespace tasking::os {
namespace {

constexpr std::int64_t affinity_refresh_ns = 100'000'000;

struct affinity_reading {
  std::int64_t taken_at = std::numeric_limits<std::int64_t>::min();
  bool several = true;
};
thread_local affinity_reading affinity;

thread_local spin_budget budgets[static_cast<int>(spin_site::count)];

}  // namespace
bool may_run_on_several_cpus(std::int64_t now_ns) {
  if (affinity.taken_at == std::numeric_limits<std::int64_t>::min() ||
      now_ns - affinity.taken_at >= affinity_refresh_ns) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask is limited to the CPUs that are online; a failed reading
    // keeps the last one.
    if (sched_getaffinity(0, sizeof set, &set) == 0) affinity.several = CPU_COUNT(&set) > 1;
    affinity.taken_at = now_ns;
  }
  return affinity.several;
}

std::int64_t spin_budget::next_limit() {
  if (credit_ > 0) return spin_limit_ns;
  if (++waits_since_probe_ < spin_probe_every) return 0;
  waits_since_probe_ = 0;
  return spin_limit_ns;
}

void spin_budget::succeeded() {
  credit_ = std::min(spin_credit_cap, credit_ + 1);
}

void spin_budget::ran_out() {
  credit_ = std::max(std::int64_t{0}, credit_ - 1);
}

spin_budget& budget_of(spin_site site) {
  return budgets[static_cast<int>(site)];
}

}  // namespace tasking::os
