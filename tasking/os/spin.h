// Spinning before a wait sleeps, only where it can pay.
//
// A wait whose condition another thread is about to meet can end without a
// sleep and a wake-up if it re-tests its condition for a moment first. That
// moment is wasted when the condition is far off, and worse than wasted when
// the thread that would meet it cannot run meanwhile. So `spin_then_yield`:
// - never spins when this thread may run on one CPU only (its affinity mask,
//   sched_getaffinity, re-read every 100 ms): the partner would need that CPU;
// - spins only while the partner runs: its condition variable is not parked
//   (os_cond::parked). A partner asleep in a wait of its own, a delay say,
//   will not meet the condition soon;
// - spins for a budget of its own per wait site and thread, which follows
//   how often recent spins succeeded: a credit of 0 to 16, one more for each
//   spin that succeeded, one less for each that ran out. While there is
//   credit a spin may last 10 us, the spin every wait made before; so
//   spinning goes on while at least half the spins succeed (one that runs out
//   costs its 10 us and the sleep anyway; one that succeeds saves a sleep and
//   a wake-up, tens of microseconds here). A run of failures, as when the
//   partner shares this CPU or the wait is long, ends spinning at that site;
//   it then only probes, once in 16 waits, to notice when spinning pays
//   again. A spin that ran out while the partner was still being woken
//   (os_cond::waking) is not held against the site: it met a late wake-up,
//   not a wait that spinning cannot shorten, and charging it would let one
//   late wake-up start a run of sleeps on both sides that no short probe
//   ends;
// - yields once, on one CPU only, unless the partner is known to sleep: there
//   the partner can only meet the condition once this thread gives the CPU
//   up, and a yield lets it do so before this thread parks. With several
//   CPUs a yield would only keep two threads that the scheduler put on one
//   CPU there, where a sleep lets the wake-up move the sleeper to an idle one.
// The caller re-tests its condition under its lock before it sleeps, so none
// of this can end a wait early or lose a wake-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "tasking/os/clock.h"
#include "tasking/os/sync.h"

namespace tasking::os {

// The longest spin of any wait: a short rendezvous between two running
// threads ends well within it, and it stays below the cost of one sleep and
// wake-up.
constexpr std::int64_t spin_limit_ns = 10'000;
// The credit of a site whose spins all succeed.
constexpr std::int64_t spin_credit_cap = 16;
// A site without credit probes once in this many waits.
constexpr std::uint32_t spin_probe_every = 16;

// Whether the calling thread may run on more than one CPU. Re-reads the
// affinity mask when the last reading is 100 ms older than `now_ns`.
bool may_run_on_several_cpus(std::int64_t now_ns);

// The wait sites that spin; each thread keeps one budget per site.
enum class spin_site : std::uint8_t {
  call,         // a caller whose call the owner serves, waiting for it to end
  queued_call,  // a caller whose call is still queued
  accept,       // an owner waiting in accept_call for a call
  count,
};

// How long the next spin of one site may last, from how the last ones went.
// Used by one thread only.
class spin_budget {
 public:
  // The budget of the next spin in nanoseconds; 0 for none.
  std::int64_t next_limit();
  // The spin found its condition met.
  void succeeded();
  // The spin used its whole budget.
  void ran_out();

 private:
  std::int64_t credit_ = spin_credit_cap;
  std::uint32_t waits_since_probe_ = 0;
};

// The calling thread's budget for `site`.
spin_budget& budget_of(spin_site site);

// Before a wait parks: re-tests `ready` while that can pay, or (on one CPU)
// yields once, as described above. `partner` is the condition variable of the
// thread expected to meet the condition, null when that thread is not known.
// Returns the last result of `ready`, which reads atomics only; no lock is
// held.
//
// The partner's word is read before each test of `ready`, with acquire order,
// so that when `ready` still fails the read came first: the partner cannot
// yet have met the condition, and so its record still lives.
template <typename Ready>
bool spin_then_yield(spin_site site, Ready&& ready, const os_cond* partner) {
  const auto partner_runs = [partner] { return partner == nullptr || !partner->parked(); };
  bool runs = partner_runs();
  if (ready()) return true;
  if (!runs) return false;
  std::int64_t start = 0;
  const bool several_cpus = !read_clock(CLOCK_MONOTONIC, start) || may_run_on_several_cpus(start);
  if (several_cpus) {
    spin_budget& budget = budget_of(site);
    const std::int64_t limit = budget.next_limit();
    std::int64_t now = start;
    bool partner_woke = false;
    while (limit > 0) {
      for (int i = 0; i < 4; ++i) {
        runs = partner_runs();
        partner_woke = partner_woke || (partner != nullptr && partner->waking());
        if (ready()) {
          budget.succeeded();
          return true;
        }
        if (!runs) return false;  // no verdict on the budget: the partner went to sleep
        cpu_relax();
      }
      if (!read_clock(CLOCK_MONOTONIC, now) || now - start >= limit) {
        // Spun out while the partner was still being woken: its wake-up was
        // late, which says nothing about whether spinning pays.
        if (!partner_woke) budget.ran_out();
        break;
      }
    }
  }
  if (several_cpus) return ready();
  runs = partner_runs();
  if (ready()) return true;
  if (runs) internal_sync::yield_now();
  return ready();
}

}  // namespace tasking::os
