#include "tasking/os/wait_counters.h"

#include <pthread.h>

#include <atomic>

#include "tasking/os/valgrind_annotations.h"

namespace tasking::os {
namespace {

constexpr int events = static_cast<int>(wait_event::count);

// The counts of one thread at a time, on a cache line of its own. Blocks
// come from a fixed pool and are never freed (a wait must not allocate): a
// thread that ends hands its block back, and the next thread to count takes
// it over and goes on adding to it, so the sum over the blocks counts every
// thread, living or ended. Threads beyond the pool share its last block,
// where a count may be lost.
struct alignas(64) counter_block {
  std::atomic<std::uint64_t> n[events] = {};
  bool in_use = false;  // guarded by registry_lock
};

constexpr int pool_size = 1024;
counter_block pool[pool_size];
// A pthread mutex, not os_mutex: a contended os_mutex counts its sleep here.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
int blocks_taken = 0;  // the pool's blocks in use once or more; guarded by registry_lock
// The blocks handed back, to be taken first (a stack of their indexes);
// guarded by registry_lock.
int handed_back[pool_size];
int handed_back_count = 0;
// The key whose destructor hands a thread's block back, made by the first
// thread to count; guarded by registry_lock (not a pthread_once, which the
// valgrind checkers cannot see order anything).
bool key_made = false;
pthread_key_t exit_key;

// Trivially destructible, so that a wait made late in a thread's exit still
// finds its block.
thread_local counter_block* own = nullptr;

void hand_back(void* block) {
  auto* b = static_cast<counter_block*>(block);
  pthread_mutex_lock(&registry_lock);
  // The shared last block of an exhausted pool stays out of the stack.
  if (b->in_use && b != &pool[pool_size - 1])
    handed_back[handed_back_count++] = static_cast<int>(b - pool);
  b->in_use = false;
  pthread_mutex_unlock(&registry_lock);
}

counter_block& own_block() {
  if (own != nullptr) return *own;
  pthread_mutex_lock(&registry_lock);
  if (!key_made) {
    key_made = pthread_key_create(&exit_key, hand_back) == 0;
    // The counts are atomics, read by wait_totals without the lock, and the
    // last block is shared once the pool runs out: exempt from the valgrind
    // checkers, which see atomics as plain moves (valgrind_annotations.h).
    for (counter_block& b : pool)
      exempt_from_race_checks(b.n, sizeof b.n, true);
  }
  const bool hand_back_at_exit = key_made;
  const pthread_key_t key = exit_key;
  int i = pool_size - 1;
  if (handed_back_count > 0) {
    i = handed_back[--handed_back_count];
  } else if (blocks_taken < pool_size) {
    i = blocks_taken++;
  }
  pool[i].in_use = true;
  pthread_mutex_unlock(&registry_lock);
  // Handed back when the thread ends (not for the main thread, whose block
  // stays its own).
  if (hand_back_at_exit) pthread_setspecific(key, &pool[i]);
  own = &pool[i];
  return pool[i];
}

}  // namespace

void count_wait(wait_event e) {
  std::atomic<std::uint64_t>& c = own_block().n[static_cast<int>(e)];
  // Relaxed, and no read-modify-write: only this thread writes its block;
  // readers want a count, not an order.
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

wait_counts wait_totals() {
  pthread_mutex_lock(&registry_lock);
  wait_counts sum;
  for (int b = 0; b < blocks_taken; ++b) {
    for (int i = 0; i < events; ++i)
      sum.n[i] += pool[b].n[i].load(std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&registry_lock);
  return sum;
}

}  // namespace tasking::os
