#include "tasking/os/spin.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>

#include "tasking/internal/mutant.h"

namespace tasking::os {
namespace {

constexpr std::int64_t cpus_refresh_ns = 100'000'000;

// A reading of how many CPUs there are, kept for a while per thread.
struct cpus_reading {
  std::int64_t taken_at = std::numeric_limits<std::int64_t>::min();
  bool several = true;
};
thread_local cpus_reading online;
thread_local cpus_reading own_mask;

// Whether `r` is due for another reading at `now_ns`.
bool due(const cpus_reading& r, std::int64_t now_ns) {
  return r.taken_at == std::numeric_limits<std::int64_t>::min() ||
         now_ns - r.taken_at >= cpus_refresh_ns;
}

thread_local spin_budget budgets[static_cast<int>(spin_site::count)];

// The caller whose call this thread ended last (see note_partner_left).
thread_local partner_hint partner_left;

}  // namespace

int current_cpu() {
  if (TASKING_MUTANT(gate_on_own_mask)) return -1;
  return sched_getcpu();
}

bool several_cpus_online(std::int64_t now_ns) {
  if (due(online, now_ns)) {
    online.several = get_nprocs() > 1;
    online.taken_at = now_ns;
  }
  return online.several;
}

bool may_run_on_several_cpus(std::int64_t now_ns) {
  if (due(own_mask, now_ns)) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask is limited to the CPUs that are online; a failed reading
    // keeps the last one.
    if (sched_getaffinity(0, sizeof set, &set) == 0) own_mask.several = CPU_COUNT(&set) > 1;
    own_mask.taken_at = now_ns;
  }
  return own_mask.several;
}

std::int64_t spin_budget::next_limit(const void* partner) {
  if (partner != partner_) {
    partner_ = partner;
    credit_ = spin_credit_cap;
    waits_since_probe_ = 0;
  }
  if (credit_ > 0) return spin_limit_ns;
  if (++waits_since_probe_ < spin_probe_every) return 0;
  waits_since_probe_ = 0;
  return spin_limit_ns;
}

void spin_budget::succeeded() {
  credit_ = std::min(spin_credit_cap, credit_ + spin_credit_per_success);
}

void spin_budget::ran_out() {
  credit_ = std::max(std::int64_t{0}, credit_ - 1);
}

spin_budget& budget_of(spin_site site) {
  return budgets[static_cast<int>(site)];
}

void note_partner_left(const os_cond& caller) {
  partner_left.cpu = caller.cpu();
  partner_left.woken = caller.parked();
  if (TASKING_MUTANT(charge_late_wake_up)) partner_left.woken = false;
}

partner_hint last_partner_left() {
  return partner_left;
}

}  // namespace tasking::os
