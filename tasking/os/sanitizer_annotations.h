// What a sanitizer in the process must be told by the runtime, whoever built
// the runtime.
//
// Two cases meet here:
// - The runtime built with ThreadSanitizer (TASKING_SANITIZER=thread): its
//   atomics are instrumented, so the sanitizer sees every hand-off through
//   them; only the futex lock of os_mutex, which the sanitizer cannot know
//   for a lock, is described to it (tsan_mutex_*).
// - The runtime built without it, linked into a program built with it: the
//   sanitizer's run-time is in the process, but nothing of the runtime is
//   instrumented, so neither its lock nor its atomics order anything in the
//   sanitizer's eyes, and the program's own reads and writes on either side
//   of a rendezvous, a wake-up or a stop callback look like races. The same
//   lock annotations, and a release and an acquire on the address of each
//   atomic that carries a hand-off (tsan_release, tsan_acquire, called where
//   valgrind's VG_HB_BEFORE and VG_HB_AFTER are), tell it what the runtime
//   orders. They reach the sanitizer's run-time through weak references,
//   tested before each call: null when no sanitizer is linked in, so that a
//   program without one pays a test of a constant address.
//
// sanitizer_in_process() tells whether any sanitizer's run-time is linked
// into the process (ThreadSanitizer, AddressSanitizer, LeakSanitizer,
// MemorySanitizer, HWAddressSanitizer): such a run-time may start threads of
// its own, which the monitor (tasking/quiescence.h) must tell from the
// program's.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TASKING_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TASKING_TSAN_BUILD 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(TASKING_TSAN_BUILD)
#define TASKING_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(leak_sanitizer) || __has_feature(hwaddress_sanitizer)
#define TASKING_SANITIZER_BUILD 1
#endif
#endif

#if defined(TASKING_TSAN_BUILD)
#include <sanitizer/tsan_interface.h>
#else
// The sanitizers' entry points, as their run-times define them; weak, so
// that a program linked without them finds them null. The names are the
// run-times' own, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void __tsan_init() __attribute__((weak));
void __tsan_acquire(void* addr) __attribute__((weak));
void __tsan_release(void* addr) __attribute__((weak));
void __tsan_mutex_create(void* addr, unsigned flags) __attribute__((weak));
void __tsan_mutex_destroy(void* addr, unsigned flags) __attribute__((weak));
void __tsan_mutex_pre_lock(void* addr, unsigned flags) __attribute__((weak));
void __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion) __attribute__((weak));
int __tsan_mutex_pre_unlock(void* addr, unsigned flags) __attribute__((weak));
void __tsan_mutex_post_unlock(void* addr, unsigned flags) __attribute__((weak));
#if !defined(TASKING_SANITIZER_BUILD)
void __asan_init() __attribute__((weak));
void __lsan_init() __attribute__((weak));
void __msan_init() __attribute__((weak));
void __hwasan_init() __attribute__((weak));
#endif
}
// NOLINTEND(bugprone-reserved-identifier)
#endif

namespace tasking::os {

#if defined(TASKING_TSAN_BUILD)

inline bool sanitizer_in_process() {
  return true;
}
inline void tsan_mutex_create(void* m) {
  __tsan_mutex_create(m, 0);
}
inline void tsan_mutex_destroy(void* m) {
  __tsan_mutex_destroy(m, 0);
}
inline void tsan_mutex_pre_lock(void* m) {
  __tsan_mutex_pre_lock(m, 0);
}
inline void tsan_mutex_post_lock(void* m) {
  __tsan_mutex_post_lock(m, 0, 0);
}
inline void tsan_mutex_pre_unlock(void* m) {
  __tsan_mutex_pre_unlock(m, 0);
}
inline void tsan_mutex_post_unlock(void* m) {
  __tsan_mutex_post_unlock(m, 0);
}
// The instrumented atomics carry the hand-offs themselves.
inline void tsan_release(const volatile void*) {}
inline void tsan_acquire(const volatile void*) {}

#else

inline bool sanitizer_in_process() {
#if defined(TASKING_SANITIZER_BUILD)
  return true;
#else
  return __tsan_init != nullptr || __asan_init != nullptr || __lsan_init != nullptr ||
         __msan_init != nullptr || __hwasan_init != nullptr;
#endif
}
inline void tsan_mutex_create(void* m) {
  if (__tsan_mutex_create != nullptr) __tsan_mutex_create(m, 0);
}
inline void tsan_mutex_destroy(void* m) {
  if (__tsan_mutex_destroy != nullptr) __tsan_mutex_destroy(m, 0);
}
inline void tsan_mutex_pre_lock(void* m) {
  if (__tsan_mutex_pre_lock != nullptr) __tsan_mutex_pre_lock(m, 0);
}
inline void tsan_mutex_post_lock(void* m) {
  if (__tsan_mutex_post_lock != nullptr) __tsan_mutex_post_lock(m, 0, 0);
}
inline void tsan_mutex_pre_unlock(void* m) {
  if (__tsan_mutex_pre_unlock != nullptr) __tsan_mutex_pre_unlock(m, 0);
}
inline void tsan_mutex_post_unlock(void* m) {
  if (__tsan_mutex_post_unlock != nullptr) __tsan_mutex_post_unlock(m, 0);
}
inline void tsan_release(const volatile void* addr) {
  if (__tsan_release != nullptr) __tsan_release(const_cast<void*>(addr));
}
inline void tsan_acquire(const volatile void* addr) {
  if (__tsan_acquire != nullptr) __tsan_acquire(const_cast<void*>(addr));
}

#endif

}  // namespace tasking::os
