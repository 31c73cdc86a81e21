#include "tasking/os/sync.h"

#include "tasking/os/valgrind_annotations.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tasking/internal/mutant.h"
#include "tasking/os/sanitizer_annotations.h"
#include "tasking/os/spin.h"
#include "tasking/os/valgrind_annotations.h"
#include "tasking/os/wait_counters.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tasking::os {
namespace {

// A synchronisation call failed: the runtime's own state is broken.
void check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "tasking::os: %s failed: %s\n", what, std::strerror(rc));
    std::abort();
  }
}

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
// Far deadlines saturate here (some 35 000 years) instead of overflowing.
constexpr std::int64_t max_wait_ns = std::int64_t{1} << 60;

// The absolute CLOCK_MONOTONIC time `timeout_ns` from now.
std::int64_t deadline_after(std::int64_t timeout_ns) {
  std::int64_t now = 0;
  check(read_clock(TASKING_MUTANT(wait_deadline_on_wrong_clock) ? CLOCK_REALTIME : CLOCK_MONOTONIC,
                   now)
            ? 0
            : errno,
        "clock_gettime");
  return now + (timeout_ns > max_wait_ns ? max_wait_ns : timeout_ns);
}

timespec to_timespec(std::int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / nanoseconds_per_second);
  ts.tv_nsec = static_cast<long>(ns % nanoseconds_per_second);
  return ts;
}

thread_local bool slept_since_yield = false;

checker_exempt_atomic<void (*)()> park_observer{nullptr};

// Runs the park observer, if any, for a waiter that has just parked.
void observe_park() {
  if (void (*observer)() = park_observer.load(std::memory_order_acquire); observer != nullptr)
    observer();
}

#if defined(__linux__)
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* address_of(std::atomic<std::uint32_t>* word) {
  return reinterpret_cast<std::uint32_t*>(word);
}
#endif

#if TASKING_FUTEX_WAIT
// How often a contended lock re-tests the word before it sleeps on it: a
// holder that runs on another CPU releases a task lock within a few hundred
// nanoseconds.
constexpr int mutex_spins = 100;
#endif

}  // namespace

#if defined(__linux__)
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t value, const timespec* deadline) {
  if (syscall(SYS_futex, address_of(word), FUTEX_WAIT_BITSET_PRIVATE, value, deadline, nullptr,
              FUTEX_BITSET_MATCH_ANY) != 0) {
    const int e = errno;
    if (e != EAGAIN && e != EINTR && e != ETIMEDOUT) check(e, "futex wait");
  }
}

void futex_wake(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#endif

namespace {

// The window of the lost_unpark fault held open, on both sides: a waiter
// between releasing the mutex and parking, a signal between testing for a
// parked waiter and changing the count.
[[maybe_unused]] void pause_in_window() {
  ::tasking::internal::hold_fault_window_open(1);
}

}  // namespace

namespace internal_sync {
void note_slept() {
  slept_since_yield = true;
}
void yield_now() {
  slept_since_yield = false;
  sched_yield();
}
}  // namespace internal_sync

void yield() {
  if (slept_since_yield) {
    slept_since_yield = false;
    return;
  }
  sched_yield();
}

#if TASKING_FUTEX_WAIT

os_mutex::os_mutex() {
  tsan_mutex_create(this);
  VG_MUTEX_CREATE(this);
  VG_ATOMIC(word_);
}
os_mutex::~os_mutex() {
  if (word_.load(std::memory_order_relaxed) != free) check(EBUSY, "mutex destroy");
  VG_MUTEX_DESTROY(this);
  tsan_mutex_destroy(this);
}

void os_mutex::lock() {
  tsan_mutex_pre_lock(this);
  std::uint32_t expected = free;
  // Acquire: what the previous holder wrote before its release is visible.
  if (!word_.compare_exchange_strong(expected, held, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    lock_contended();
  }
  locked();
}

void os_mutex::locked() {
  tsan_mutex_post_lock(this);
  VG_MUTEX_LOCKED(this);
}

void os_mutex::lock_contended() {
  std::int64_t now = 0;
  // The holder is not known, so neither is its CPU: the spin is short enough
  // that a holder which cannot run meanwhile (one CPU for both) costs little.
  if (read_clock(CLOCK_MONOTONIC, now) && several_cpus_online(now)) {
    for (int i = 0; i < mutex_spins; ++i) {
      cpu_relax();
      std::uint32_t expected = free;
      // Relaxed test first, so that spinners do not take the line from the
      // holder; acquire as above when the exchange takes the mutex.
      if (word_.load(std::memory_order_relaxed) == free &&
          word_.compare_exchange_weak(expected, held, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return;
      }
    }
  }
  // Marked as having sleepers while this thread holds it too, so that its
  // unlock wakes whoever else may sleep here.
  while (word_.exchange(held_with_sleepers, std::memory_order_acquire) != free) {
    count_wait(wait_event::mutex_sleep);
    futex_wait(&word_, held_with_sleepers, nullptr);
    internal_sync::note_slept();
  }
}

void os_mutex::unlock() {
  tsan_mutex_pre_unlock(this);
  // Taken while still held: once the word is free the waiter may leave and
  // its record may go.
  std::atomic<std::uint32_t>* const wake = wake_after_unlock_;
  wake_after_unlock_ = nullptr;
  VG_MUTEX_UNLOCKING(this);
  // Release: what this holder wrote is visible to the next one.
  const bool sleepers = word_.exchange(free, std::memory_order_release) == held_with_sleepers;
  tsan_mutex_post_unlock(this);
  if (sleepers) futex_wake(&word_);
  if (wake != nullptr) futex_wake(wake);
}

os_cond::os_cond(os_mutex& m) : m_(m) {
  VG_ATOMIC(word_);
}
void os_cond::wait_until(os_mutex& m, std::int64_t deadline_ns, bool timed) {
  if (&m != &m_) check(EINVAL, "condition wait with a mutex it is not bound to");
  // Relaxed everywhere on the word: it only decides whether to sleep, and the
  // mutex orders the condition the waiter re-tests. The parked bit is clear
  // here: only this thread sets it, and it is cleared before a wait returns.
  const std::uint32_t seen = word_.load(std::memory_order_relaxed);
  m.unlock();
  if (TASKING_MUTANT(lost_unpark)) pause_in_window();
  // Park, unless a signal has come since the mutex was released.
  std::uint32_t expected = seen;
  if (word_.compare_exchange_strong(expected, seen | parked_bit, std::memory_order_relaxed,
                                    std::memory_order_relaxed)) {
    observe_park();
    const timespec deadline = to_timespec(deadline_ns);
    count_wait(wait_event::cond_sleep);
    futex_wait(&word_, seen | parked_bit, timed ? &deadline : nullptr);
    internal_sync::note_slept();
    cpu_.store(current_cpu(), std::memory_order_relaxed);
    // Running again: neither parked (a time-out, an early return) nor woken.
    word_.fetch_and(~(parked_bit | woken_bit), std::memory_order_relaxed);
  }
  m.lock();
}

void os_cond::signal() {
  // One count more, and parked turned into woken, in one step: a waiter about
  // to park sees the count change and stays awake; a parked one no longer
  // matches the word it sleeps on, and is woken below. The count may wrap;
  // only its change matters.
  std::uint32_t old = word_.load(std::memory_order_relaxed);
  // Tested in a step of its own, before the count changes.
  const bool parked_before = (old & parked_bit) != 0;
  // Longer than the waiter's pause: it parks and sleeps before the count
  // changes.
  if (TASKING_MUTANT(lost_unpark)) {
    pause_in_window();
    pause_in_window();
  }
  const auto next = [](std::uint32_t w) {
    w += one_signal;
    return (w & parked_bit) != 0 ? (w & ~parked_bit) | woken_bit : w;
  };
  while (!word_.compare_exchange_weak(old, next(old), std::memory_order_relaxed,
                                      std::memory_order_relaxed)) {
  }
  // m_ is held (see the header): the wake waits for its unlock.
  if (TASKING_MUTANT(lost_unpark) ? parked_before : (old & parked_bit) != 0)
    m_.wake_after_unlock_ = &word_;
}

os_cond::sleep_view os_cond::view() const {
  const std::uint32_t w = word_.load(std::memory_order_acquire);
  return {(w & parked_bit) != 0, (w & woken_bit) != 0, w & ~(parked_bit | woken_bit)};
}

#else  // the portable form on pthread mutexes and condition variables

os_mutex::os_mutex() {
  pthread_mutexattr_t attr;
  check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  // Where the C library offers it, a mutex that spins briefly before it
  // sleeps, as the futex form does.
  check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP), "pthread_mutexattr_settype");
#endif
  check(pthread_mutex_init(&m_, &attr), "pthread_mutex_init");
  pthread_mutexattr_destroy(&attr);
  exempt_from_race_checks(&m_, sizeof m_, true);  // the lock word: see valgrind_annotations.h
}
os_mutex::~os_mutex() {
  check(pthread_mutex_destroy(&m_), "pthread_mutex_destroy");
  exempt_from_race_checks(&m_, sizeof m_, false);
}
void os_mutex::lock() {
  check(pthread_mutex_lock(&m_), "pthread_mutex_lock");
}
void os_mutex::unlock() {
  check(pthread_mutex_unlock(&m_), "pthread_mutex_unlock");
}

os_cond::os_cond(os_mutex& m) : m_(m) {
  pthread_condattr_t attr;
  check(pthread_condattr_init(&attr), "pthread_condattr_init");
  check(pthread_condattr_setclock(&attr, CLOCK_MONOTONIC), "pthread_condattr_setclock");
  check(pthread_cond_init(&c_, &attr), "pthread_cond_init");
  pthread_condattr_destroy(&attr);
}
os_cond::~os_cond() {
  check(pthread_cond_destroy(&c_), "pthread_cond_destroy");
}

void os_cond::wait_until(os_mutex& m, std::int64_t deadline_ns, bool timed) {
  if (&m != &m_) check(EINVAL, "condition wait with a mutex it is not bound to");
  // Relaxed: state_ is only a hint for spinners (see the header).
  state_.store(parked_state, std::memory_order_relaxed);
  count_wait(wait_event::cond_sleep);
  observe_park();
  if (timed) {
    const timespec deadline = to_timespec(deadline_ns);
    const int rc = pthread_cond_timedwait(&c_, &m.m_, &deadline);
    if (rc != ETIMEDOUT) check(rc, "pthread_cond_timedwait");
  } else {
    check(pthread_cond_wait(&c_, &m.m_), "pthread_cond_wait");
  }
  state_.store(running_state, std::memory_order_relaxed);
  internal_sync::note_slept();
  cpu_.store(current_cpu(), std::memory_order_relaxed);
}

void os_cond::signal() {
  // Under the mutex, which the waiter holds again before it clears the state.
  if (state_.load(std::memory_order_relaxed) == parked_state) {
    state_.store(woken_state, std::memory_order_relaxed);
  }
  signals_.fetch_add(1, std::memory_order_relaxed);
  check(pthread_cond_signal(&c_), "pthread_cond_signal");
}

os_cond::sleep_view os_cond::view() const {
  const std::uint8_t s = state_.load(std::memory_order_acquire);
  return {s == parked_state, s == woken_state, signals_.load(std::memory_order_relaxed)};
}

#endif

void set_park_observer(void (*observer)()) {
  park_observer.store(observer, std::memory_order_release);
}

void os_cond::wait(os_mutex& m) {
  wait_until(m, 0, false);
}

void os_cond::wait_for(os_mutex& m, std::int64_t timeout_ns) {
  if (timeout_ns <= 0) return;
  wait_until(m, deadline_after(timeout_ns), true);
}

void os_recursive_mutex::lock() {
  check(pthread_mutex_lock(&m_), "pthread_mutex_lock");
}
void os_recursive_mutex::unlock() {
  check(pthread_mutex_unlock(&m_), "pthread_mutex_unlock");
}

void os_shared_mutex::lock() {
  check(pthread_rwlock_wrlock(&m_), "pthread_rwlock_wrlock");
}
void os_shared_mutex::unlock() {
  check(pthread_rwlock_unlock(&m_), "pthread_rwlock_unlock");
}
void os_shared_mutex::lock_shared() {
  check(pthread_rwlock_rdlock(&m_), "pthread_rwlock_rdlock");
}
void os_shared_mutex::unlock_shared() {
  check(pthread_rwlock_unlock(&m_), "pthread_rwlock_unlock");
}

}  // namespace tasking::os
