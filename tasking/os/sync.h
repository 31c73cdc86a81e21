// Mutexes and condition variables of the operating-system layer.
//
// Thin wrappers over POSIX: `os_mutex` (adaptive where the C library offers
// it: spins briefly before sleeping), `os_recursive_mutex` (the
// holder may take it again; only the nesting is counted) and `os_cond`, a
// condition variable whose bounded waits are measured on CLOCK_MONOTONIC, so
// that setting the wall clock never shortens or stretches a wait. A failing
// POSIX call here means a broken invariant (an unlock by a non-owner, say),
// not a user error, and aborts with the name of the call.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "tasking/os/clock.h"
#include "tasking/os/thread_annotations.h"

namespace tasking::os {

class CAPABILITY("mutex") os_mutex {
 public:
  os_mutex();
  ~os_mutex();
  os_mutex(const os_mutex&) = delete;
  os_mutex& operator=(const os_mutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();

 private:
  friend class os_cond;
  pthread_mutex_t m_;
};

class CAPABILITY("mutex") os_recursive_mutex {
 public:
  os_recursive_mutex();
  ~os_recursive_mutex();
  os_recursive_mutex(const os_recursive_mutex&) = delete;
  os_recursive_mutex& operator=(const os_recursive_mutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();

 private:
  pthread_mutex_t m_;
};

// A mutex that may also be passed through by many threads at once: `lock`
// is exclusive; `lock_shared` waits only while some thread holds it
// exclusively. When the exclusive holder unlocks, every thread waiting to
// pass is released together instead of one after another.
class CAPABILITY("mutex") os_shared_mutex {
 public:
  os_shared_mutex();
  ~os_shared_mutex();
  os_shared_mutex(const os_shared_mutex&) = delete;
  os_shared_mutex& operator=(const os_shared_mutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();
  void lock_shared() ACQUIRE_SHARED();
  void unlock_shared() RELEASE_SHARED();

 private:
  pthread_rwlock_t m_;
};

// Holds a mutex for the lifetime of the object.
class SCOPED_CAPABILITY os_lock_guard {
 public:
  explicit os_lock_guard(os_mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~os_lock_guard() RELEASE() { m_.unlock(); }
  os_lock_guard(const os_lock_guard&) = delete;
  os_lock_guard& operator=(const os_lock_guard&) = delete;

 private:
  os_mutex& m_;
};

class os_cond {
 public:
  os_cond();
  ~os_cond();
  os_cond(const os_cond&) = delete;
  os_cond& operator=(const os_cond&) = delete;

  // Atomically releases `m`, sleeps until signalled (or spuriously woken),
  // and takes `m` again.
  void wait(os_mutex& m) REQUIRES(m);
  // As `wait`, but returns at the latest once `timeout_ns` nanoseconds of
  // CLOCK_MONOTONIC have passed. A timeout of 0 or less returns at once.
  void wait_for(os_mutex& m, std::int64_t timeout_ns) REQUIRES(m);
  void signal();

 private:
  pthread_cond_t c_;
};

// Offers the processor to any other ready thread.
void yield();

// How long a wait that is about to sleep first re-tests its condition: a
// short rendezvous between two running threads ends well within it, and it
// stays far below the cost of one sleep and wake-up.
constexpr std::int64_t spin_limit_ns = 10'000;

// Tells the processor that this thread spins.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Re-tests `ready` until it holds or `limit_ns` nanoseconds of CLOCK_MONOTONIC
// have passed, and returns its last result. `ready` reads atomics only and no
// lock is held. The caller tests its condition again under its lock before it
// sleeps, so a spin can neither end a wait early nor lose a wake-up: it only
// lets a wait find its condition met before it would sleep.
template <typename Ready>
bool spin_until(Ready&& ready, std::int64_t limit_ns = spin_limit_ns) {
  std::int64_t start = 0;
  std::int64_t now = 0;
  if (!read_clock(CLOCK_MONOTONIC, start)) return ready();
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      if (ready()) return true;
      cpu_relax();
    }
    if (!read_clock(CLOCK_MONOTONIC, now) || now - start >= limit_ns) return ready();
  }
}

}  // namespace tasking::os
