// Spinning before a wait sleeps, only where it can pay.
//
// A wait whose condition another thread is about to meet can end without a
// sleep and a wake-up if it re-tests its condition for a moment first. That
// moment is wasted when the condition is far off, and worse than wasted when
// the thread that would meet it cannot run meanwhile. What decides is the
// partner (the thread expected to meet the condition): whether it can run at
// the same time as this thread, not on how many CPUs this thread may run. So
// `spin_then_yield`, given what it knows of the partner (a `partner_hint`):
// - does nothing when the partner sleeps in a wait of its own (its condition
//   variable is parked, os_cond::parked): it will not meet the condition soon;
// - does not spin when the partner last ran on this thread's CPU
//   (os_cond::cpu, which every waiter notes as it enters and leaves a wait):
//   there the partner can only meet the condition once this thread gives the
//   CPU up. Where this thread may run on that CPU only (one core), it yields
//   once, which lets the partner run before this thread parks; where it may
//   run on others too, it goes to sleep at once, so that the wake-up can move
//   one of the two threads the scheduler stacked on one CPU to another (a
//   yield would keep them there, handing the CPU to and fro). A partner
//   whose CPU is not known yet is guessed to run where this thread may: on
//   another CPU when this thread's affinity mask has several;
// - otherwise spins (the partner runs on another CPU: two threads pinned one
//   to a CPU, or unpinned), for a budget of its own per wait site and thread,
//   which follows how the recent spins against the same partner went:
//     event                                    credit (0 to 16)
//     a spin meets its condition               + 4
//     a spin runs out, the partner ran         - 1
//     a spin runs out, the partner was woken   unchanged (a late wake-up,
//                                              not a long wait)
//     a spin ends as the partner parks         unchanged (no verdict)
//     the partner differs from the last one    16 (a fresh start)
//   While there is credit a spin may last 10 us: so spinning goes on while
//   one spin in five or more succeeds (one that runs out costs its 10 us and
//   the sleep anyway; one that succeeds saves a sleep and a wake-up on each
//   side, tens of microseconds of latency). A run of failures, as when the
//   partner's work between two meetings is long, ends spinning at that site;
//   it then probes once in 8 of the waits that reach the budget (the partner
//   runs on another CPU), so a probe is spent only where it can succeed,
//   and one success is enough to start spinning again.
// A waiter's partner is known for a call (its owner, whose record outlives
// the spin: task_record::watchers), not for an accept: there the hint is the
// caller the owner served last, as its call ended (`note_partner_left`): the
// CPU it ran on, and whether it had to be woken (then the next call waits
// for that wake-up, a spin that runs out is a late wake-up, and is not
// charged). The caller re-tests its condition under its lock before it
// sleeps, so none of this can end a wait early or lose a wake-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "tasking/os/clock.h"
#include "tasking/os/sync.h"
#include "tasking/os/wait_counters.h"

namespace tasking::os {

// The longest spin of any wait: a short rendezvous between two running
// threads ends well within it, and it stays below the cost of one sleep and
// wake-up.
constexpr std::int64_t spin_limit_ns = 10'000;
// The credit of a site whose spins all succeed, and what one success adds.
constexpr std::int64_t spin_credit_cap = 16;
constexpr std::int64_t spin_credit_per_success = 4;
// How often a spin tests its condition between two looks at its partner and
// the clock.
constexpr int spin_tests_per_round = 16;
// A site without credit probes once in this many waits that reach it.
constexpr std::uint32_t spin_probe_every = 8;

// The calling thread's CPU, -1 when it cannot be read.
int current_cpu();
// Whether more than one CPU is online. Re-read when the last reading is
// 100 ms older than `now_ns`.
bool several_cpus_online(std::int64_t now_ns);
// Whether the calling thread may run on more than one CPU (its affinity
// mask), read alike: the guess for a partner whose CPU is not known yet,
// which most likely runs where this thread may.
bool may_run_on_several_cpus(std::int64_t now_ns);

// The wait sites that spin; each thread keeps one budget per site.
enum class spin_site : std::uint8_t {
  call,         // a caller whose call the owner serves, waiting for it to end
  queued_call,  // a caller whose call is still queued
  accept,       // an owner waiting for a call: accept_call, a selective_wait
  count,
};

// How long the next spin of one site may last, from how the last ones went.
// Used by one thread only.
class spin_budget {
 public:
  // The budget of the next spin, against `partner` (an identity, never
  // dereferenced; null when not known), in nanoseconds; 0 for none.
  std::int64_t next_limit(const void* partner);
  // The spin found its condition met.
  void succeeded();
  // The spin used its whole budget while its partner ran.
  void ran_out();

 private:
  const void* partner_ = nullptr;
  std::int64_t credit_ = spin_credit_cap;
  std::uint32_t waits_since_probe_ = 0;
};

// The calling thread's budget for `site`.
spin_budget& budget_of(spin_site site);

// What a wait knows of its partner.
struct partner_hint {
  // The partner's condition variable, watched while the wait spins (its
  // record outlives the spin); null when the partner is not known.
  const os_cond* cond = nullptr;
  // When `cond` is null: the CPU the partner last ran on (-1: not known),
  // and whether it has been woken from a sleep and may not run yet.
  int cpu = -1;
  bool woken = false;
};

// The hint an owner's accept uses: the caller whose call this thread ended
// last, with its condition variable, read under the caller's lock as the
// call ends.
void note_partner_left(const os_cond& caller);
partner_hint last_partner_left();

// Before a wait parks: re-tests `ready` while that can pay, or yields once,
// as described above; `own` is the waiting thread's own condition variable,
// whose CPU it notes. Returns the last result of `ready`, which reads atomics
// only; no lock is held.
//
// The partner's word is read with acquire order before the tests of `ready`
// that follow it, so that when `ready` still fails the read came first: a
// partner seen parked had not met the condition. The partner's record lives
// until the waiter stops watching it, after the spin (task_record::watchers).
template <typename Ready>
bool spin_then_yield(spin_site site, Ready&& ready, const partner_hint& partner, os_cond& own) {
  const os_cond* const watched = partner.cond;
  const auto partner_runs = [watched] { return watched == nullptr || !watched->parked(); };
  bool runs = partner_runs();
  if (ready()) return true;
  if (!runs) return false;
  const int cpu = current_cpu();
  own.note_cpu(cpu);
  const int partner_cpu = watched != nullptr ? watched->cpu() : partner.cpu;
  std::int64_t start = 0;
  const bool clock = read_clock(CLOCK_MONOTONIC, start);
  const bool elsewhere =
      cpu < 0 || partner_cpu < 0 ? !clock || may_run_on_several_cpus(start) : partner_cpu != cpu;
  if (!elsewhere) {
    count_wait(wait_event::beside_partner);
    // Where this thread may run on other CPUs too, a yield would only keep
    // the two threads stacked on this one; the sleep that follows lets the
    // wake-up move one of them to another.
    if (clock && may_run_on_several_cpus(start)) return ready();
    // The partner waits for this CPU.
    count_wait(wait_event::yield);
    internal_sync::yield_now();
    return ready();
  }
  spin_budget& budget = budget_of(site);
  const std::int64_t limit = clock ? budget.next_limit(watched) : 0;
  if (limit == 0) {
    count_wait(wait_event::spin_no_credit);
    return ready();
  }
  count_wait(wait_event::spin);
  bool partner_woke = partner.woken;
  for (std::int64_t now = start;;) {
    // The partner's word once a round only: it shares a cache line with the
    // partner's lock, which the partner takes on its way to meeting the
    // condition, and every read here would take that line from it.
    runs = partner_runs();
    partner_woke = partner_woke || (watched != nullptr && watched->waking());
    for (int i = 0; i < spin_tests_per_round; ++i) {
      if (ready()) {
        count_wait(wait_event::spin_met);
        budget.succeeded();
        return true;
      }
      if (!runs) return false;  // no verdict: the partner went to sleep
      cpu_relax();
    }
    if (!read_clock(CLOCK_MONOTONIC, now) || now - start >= limit) break;
  }
  count_wait(wait_event::spin_ran_out);
  // Spun out while the partner was still being woken: its wake-up was late,
  // which says nothing about whether spinning pays.
  if (!partner_woke) budget.ran_out();
  return ready();
}

}  // namespace tasking::os
