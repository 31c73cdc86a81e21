// Counts of what the waits of this layer did: how often they slept, yielded
// and spun, and how the spins ended. Benchmarks read them to show why a wait
// costs what it costs; nothing in the runtime decides anything on them.
//
// Each thread counts in a block of its own, so no wait writes a cache line
// that another thread writes. Blocks are kept for the life of the process: a
// thread that ends hands its block to the next thread that counts, which adds
// to it. `wait_totals` sums the blocks. A block is written by the thread that
// holds it only; the counts are relaxed atomics so that another thread may
// read them at any time: a sum read while waits go on is a snapshot of no
// particular instant, exact once the counted threads are idle. (A wait made
// by a thread after its block was handed back, late in its exit, may lose a
// count; nothing depends on the counts.)
#pragma once

#include <cstdint>

namespace tasking::os {

// The counted events.
enum class wait_event : std::uint8_t {
  cond_sleep,      // a condition variable wait slept in the kernel
  mutex_sleep,     // a contended lock slept in the kernel
  beside_partner,  // a wait found its partner on its own CPU, and did not spin
  yield,           // a wait offered the processor away (sched_yield)
  spin,            // a wait spun before it would sleep
  spin_met,        // ... and found its condition met
  spin_ran_out,    // ... and used its whole budget
  spin_no_credit,  // a wait would have spun but its site had no credit left
  count,
};

struct wait_counts {
  std::uint64_t n[static_cast<int>(wait_event::count)] = {};
  std::uint64_t operator[](wait_event e) const { return n[static_cast<int>(e)]; }
};

// One more `e` on the calling thread.
void count_wait(wait_event e);

// The counts of every thread, living or ended, since the process started.
wait_counts wait_totals();

}  // namespace tasking::os
