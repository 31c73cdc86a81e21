#include "tasking/os/sync.h"

#include "tasking/os/valgrind_annotations.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tasking::os {
namespace {

// A POSIX synchronisation call failed: the runtime's own state is broken.
void check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "tasking::os: %s failed: %s\n", what, std::strerror(rc));
    std::abort();
  }
}

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

}  // namespace

os_mutex::os_mutex() {
  pthread_mutexattr_t attr;
  check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  // Where the C library offers it, a mutex that spins briefly before it
  // sleeps: many tasks starting or ending at once otherwise queue on their
  // parent's lock one wake-up at a time.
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

os_recursive_mutex::os_recursive_mutex() {
  pthread_mutexattr_t attr;
  check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
  check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), "pthread_mutexattr_settype");
  check(pthread_mutex_init(&m_, &attr), "pthread_mutex_init");
  pthread_mutexattr_destroy(&attr);
}
os_recursive_mutex::~os_recursive_mutex() {
  check(pthread_mutex_destroy(&m_), "pthread_mutex_destroy");
}
void os_recursive_mutex::lock() {
  check(pthread_mutex_lock(&m_), "pthread_mutex_lock");
}
void os_recursive_mutex::unlock() {
  check(pthread_mutex_unlock(&m_), "pthread_mutex_unlock");
}

os_shared_mutex::os_shared_mutex() {
  check(pthread_rwlock_init(&m_, nullptr), "pthread_rwlock_init");
}
os_shared_mutex::~os_shared_mutex() {
  check(pthread_rwlock_destroy(&m_), "pthread_rwlock_destroy");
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

os_cond::os_cond() {
  pthread_condattr_t attr;
  check(pthread_condattr_init(&attr), "pthread_condattr_init");
  check(pthread_condattr_setclock(&attr, CLOCK_MONOTONIC), "pthread_condattr_setclock");
  check(pthread_cond_init(&c_, &attr), "pthread_cond_init");
  pthread_condattr_destroy(&attr);
}
os_cond::~os_cond() {
  check(pthread_cond_destroy(&c_), "pthread_cond_destroy");
}

void os_cond::wait(os_mutex& m) {
  check(pthread_cond_wait(&c_, &m.m_), "pthread_cond_wait");
}

void os_cond::wait_for(os_mutex& m, std::int64_t timeout_ns) {
  if (timeout_ns <= 0) return;
  timespec now;
  check(clock_gettime(CLOCK_MONOTONIC, &now) == 0 ? 0 : errno, "clock_gettime");
  // Saturate far deadlines instead of overflowing the seconds field.
  constexpr std::int64_t max_wait_seconds = std::int64_t{1} << 40;
  std::int64_t secs = timeout_ns / nanoseconds_per_second;
  std::int64_t nsec = now.tv_nsec + timeout_ns % nanoseconds_per_second;
  if (secs > max_wait_seconds) secs = max_wait_seconds;
  timespec deadline;
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(secs + nsec / nanoseconds_per_second);
  deadline.tv_nsec = static_cast<long>(nsec % nanoseconds_per_second);
  int rc = pthread_cond_timedwait(&c_, &m.m_, &deadline);
  if (rc != ETIMEDOUT) check(rc, "pthread_cond_timedwait");
}

void os_cond::signal() {
  check(pthread_cond_signal(&c_), "pthread_cond_signal");
}

void yield() {
  sched_yield();
}

}  // namespace tasking::os
