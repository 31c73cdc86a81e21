// Mutexes, condition variables and the yield of the operating-system layer.
//
// `os_mutex` and `os_cond` are the per-task lock and condition variable. On
// Linux they are built on futexes; elsewhere (or when the build asks for
// TASKING_PORTABLE_WAIT) on pthread mutexes and condition variables with the
// same interface and the same guarantees. The choice is made at build time.
//
// The futex form, and what it buys:
// - `os_mutex` is a word: 0 free, 1 held, 2 held and some thread may sleep on
//   it. Taking and releasing a free mutex costs no system call; a contended
//   lock spins briefly (only where more than one CPU is online: its holder
//   may run meanwhile, spin.h) before it sleeps on the word.
// - `os_cond` has a single waiter: the task it belongs to is the only thread
//   that ever waits on it, with its own `os_mutex`, which the condition
//   variable is bound to at construction. Its word counts signals (bits 1 and
//   up to 2) and what the waiter does: parked (bit 0), set by the waiter just
//   before it sleeps in the kernel; woken (bit 1), set in place of bit 0 by
//   the signal that wakes it. The waiter clears both once it runs again.
// - Park: `wait` reads the count under the mutex, releases the mutex, sets the
//   parked bit only if the count is unchanged, and sleeps while the word still
//   reads so. A signal that came in between changed the count, so the waiter
//   does not sleep: no wake-up is lost.
// - Unpark: `signal` is called with the mutex held (every waker in the runtime
//   changes the sleeper's condition under the sleeper's lock and then
//   signals). It bumps the count and turns parked into woken in one atomic
//   step; when the waiter was parked it does not wake it at once but leaves the
//   wake to the mutex's `unlock`, which issues it right after the mutex is
//   free. Waking a parked waiter so costs one system call (FUTEX_WAKE), and
//   the woken waiter finds its mutex free instead of sleeping on it again.
//   A signal that finds nobody parked costs no system call and is not kept.
// - `parked()` and `waking()` are the atomic view of whether the task sleeps
//   in one of its waits (and nobody has woken it), or has been woken and is
//   not yet running again; another thread may read them without the lock, as
//   a hint whether it is worth spinning for that task (spin.h). They are never
//   the condition of a wait. `cpu()` is a hint of the same kind: the CPU the
//   waiter last ran on as it entered or left a wait.
// - `view()` is the same hint with the signal count, read under the mutex by
//   the runtime's monitor (tasking/quiescence.h): a waiter whose view stays
//   parked, not woken and with the same count between two reads slept all
//   the time between them, with no signal on its way.
// - A park observer, when one is installed, runs on the waiter's thread
//   right after it has marked itself parked and before it sleeps: the
//   virtual clock uses it to look again once a task has gone to sleep. None
//   is installed otherwise, and a wait then only tests the pointer.
//
// Checkers: under ThreadSanitizer the mutex tells the sanitizer what it does
// (its lock and unlock annotations), so lock order and happens-before are
// checked as with a pthread mutex, also when only the program was built with
// the sanitizer (sanitizer_annotations.h); under valgrind the helgrind and
// DRD client requests do the same (valgrind_annotations.h).
//
// A failing system call here means a broken invariant (an unlock by a
// non-owner, say), not a user error, and aborts with the name of the call.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "tasking/os/clock.h"
#include "tasking/os/thread_annotations.h"
#include "tasking/os/valgrind_annotations.h"

#if defined(__linux__) && !defined(TASKING_PORTABLE_WAIT)
#define TASKING_FUTEX_WAIT 1
#else
#define TASKING_FUTEX_WAIT 0
#endif

namespace tasking::os {

class os_cond;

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
#if TASKING_FUTEX_WAIT
  void lock_contended();
  // Marks the end of the lock operation for the checkers.
  void locked();

  static constexpr std::uint32_t free = 0;
  static constexpr std::uint32_t held = 1;
  static constexpr std::uint32_t held_with_sleepers = 2;
  std::atomic<std::uint32_t> word_{free};
  // A parked condition variable waiter that a signal under this mutex has
  // woken; unlock issues its wake once the mutex is free. Guarded by this
  // mutex.
  std::atomic<std::uint32_t>* wake_after_unlock_ = nullptr;
#else
  pthread_mutex_t m_;
#endif
};

// The two process-wide kinds below are constant-initialized and never
// destroyed, so they work from the first use of the runtime, even in another
// static object's constructor, to the process's very end, even while static
// objects are destroyed and threads the runtime does not own still run
// (glibc's mutex and reader-writer lock hold no resource to give back).
class CAPABILITY("mutex") os_recursive_mutex {
 public:
  constexpr os_recursive_mutex() noexcept = default;
  ~os_recursive_mutex() = default;
  os_recursive_mutex(const os_recursive_mutex&) = delete;
  os_recursive_mutex& operator=(const os_recursive_mutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();

 private:
  pthread_mutex_t m_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// A mutex that may also be passed through by many threads at once: `lock`
// is exclusive; `lock_shared` waits only while some thread holds it
// exclusively. When the exclusive holder unlocks, every thread waiting to
// pass is released together instead of one after another.
class CAPABILITY("mutex") os_shared_mutex {
 public:
  constexpr os_shared_mutex() noexcept = default;
  ~os_shared_mutex() = default;
  os_shared_mutex(const os_shared_mutex&) = delete;
  os_shared_mutex& operator=(const os_shared_mutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();
  void lock_shared() ACQUIRE_SHARED();
  void unlock_shared() RELEASE_SHARED();

 private:
  pthread_rwlock_t m_ = PTHREAD_RWLOCK_INITIALIZER;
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

// A condition variable with one waiter, bound to that waiter's mutex.
class os_cond {
 public:
  explicit os_cond(os_mutex& m);
#if TASKING_FUTEX_WAIT
  ~os_cond() = default;
#else
  ~os_cond();
#endif
  os_cond(const os_cond&) = delete;
  os_cond& operator=(const os_cond&) = delete;

  // Atomically releases `m` (the mutex this variable is bound to), sleeps
  // until signalled (or spuriously woken), and takes `m` again.
  void wait(os_mutex& m) REQUIRES(m);
  // As `wait`, but returns at the latest once `timeout_ns` nanoseconds of
  // CLOCK_MONOTONIC have passed. A timeout of 0 or less returns at once.
  void wait_for(os_mutex& m, std::int64_t timeout_ns) REQUIRES(m);
  // Wakes the waiter if it waits. Called with the bound mutex held; a parked
  // waiter is woken as that mutex is released.
  void signal();

  // Whether the waiter sleeps in `wait` or `wait_for` now: a hint for
  // spinning, which never decides a wait and may be stale by the time the
  // caller acts on it. Acquire only orders this read before the reader's
  // next ones (spin.h says why); nothing is published through the word.
  bool parked() const {
#if TASKING_FUTEX_WAIT
    return (word_.load(std::memory_order_acquire) & parked_bit) != 0;
#else
    return state_.load(std::memory_order_acquire) == parked_state;
#endif
  }
  // What the waiter does and the signals so far, read in one step.
  struct sleep_view {
    bool parked = false;
    bool woken = false;
    std::uint32_t signals = 0;  // changes with every signal (it may wrap)
  };
  sleep_view view() const;

  // Whether the waiter has been signalled out of its sleep and does not run
  // yet (the wake-up is on its way). The same kind of hint, read alike.
  bool waking() const {
#if TASKING_FUTEX_WAIT
    return (word_.load(std::memory_order_acquire) & woken_bit) != 0;
#else
    return state_.load(std::memory_order_acquire) == woken_state;
#endif
  }
  // The CPU the waiter last ran on as it entered or left a wait, -1 before
  // its first: where a spinner can tell whether the waiter can run beside it
  // (spin.h). Relaxed: a hint, read and written with no order to keep.
  int cpu() const {
    return cpu_.load(std::memory_order_relaxed);
  }
  // Notes `cpu` as the waiter's; called by the waiter only.
  void note_cpu(int cpu) {
    cpu_.store(cpu, std::memory_order_relaxed);
  }

 private:
  void wait_until(os_mutex& m, std::int64_t deadline_ns, bool timed) REQUIRES(m);

  os_mutex& m_;
  checker_exempt_atomic<int> cpu_{-1};
#if TASKING_FUTEX_WAIT
  static constexpr std::uint32_t parked_bit = 1;
  static constexpr std::uint32_t woken_bit = 2;
  static constexpr std::uint32_t one_signal = 4;
  std::atomic<std::uint32_t> word_{0};
#else
  pthread_cond_t c_;
  static constexpr std::uint8_t running_state = 0;
  static constexpr std::uint8_t parked_state = 1;
  static constexpr std::uint8_t woken_state = 2;
  // Written by the waiter around its sleep, and by a signal under the mutex.
  std::atomic<std::uint8_t> state_{running_state};
  // Signals so far, written under the mutex.
  std::atomic<std::uint32_t> signals_{0};
#endif
};

// Installs `observer` (null: none) to run at every park, on the parking
// thread (the futex form holds no lock then; the portable form still holds
// the waiter's mutex). It must take no task lock and not wait itself.
void set_park_observer(void (*observer)());

// Offers the processor to any other ready thread. A thread that has slept in
// a wait of this layer since its last yield has just given the processor up,
// so its yield returns at once without a system call: a periodic loop that
// sleeps to its next deadline pays only for its sleep, and a loop whose
// deadline has already passed still lets other threads run.
void yield();

#if defined(__linux__)
// Sleeps while `*word` reads `value`, until `deadline` (absolute, on
// CLOCK_MONOTONIC) when there is one. May return early (a wake-up, a signal,
// a word that already changed); the callers re-test.
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t value,
                const timespec* deadline = nullptr);
// Wakes one thread sleeping on `word`. The word may belong to a record that
// its owner freed since (the woken thread can leave as soon as it sees the
// change that preceded this call): the kernel then finds nobody to wake, or
// wakes a thread that re-tests its own word and sleeps again.
void futex_wake(std::atomic<std::uint32_t>* word);
#endif

// Tells the processor that this thread spins.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

namespace internal_sync {
// The thread slept in a wait since its last yield (set by the waits, cleared
// by yield).
void note_slept();
// Offers the processor at once (sched_yield), whatever the thread did before.
void yield_now();
}  // namespace internal_sync

}  // namespace tasking::os
