// What valgrind's thread checkers cannot see for themselves, told to them by
// client requests: helgrind and DRD model pthread mutexes and condition
// variables, but not a lock or a wake-up built on a raw futex.
//
// VG_MUTEX_CREATE(m), VG_MUTEX_DESTROY(m)  a lock comes to life, or ends
// VG_MUTEX_LOCKED(m)                       the calling thread now holds it
// VG_MUTEX_UNLOCKING(m)                    the calling thread is about to let go
// VG_HB_BEFORE(addr), VG_HB_AFTER(addr)    what was done before a BEFORE on
//                                          addr is visible after an AFTER on it
//                                          (also told to ThreadSanitizer when
//                                          it is in the process and the runtime
//                                          was built without it:
//                                          sanitizer_annotations.h)
// VG_ATOMIC(var)                           var is only ever accessed atomically
//                                          (neither tool models C++ atomics)
//
// The requests are helgrind's; DRD understands the same codes. A lock is
// described as a reader-writer lock taken for writing, the one kind of
// user-built lock both tools accept. Each request is a few instructions that
// do nothing outside valgrind. Compiled in only when valgrind's headers are
// present; otherwise the macros vanish.
#pragma once

#include "tasking/os/sanitizer_annotations.h"

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>)
#define TASKING_VALGRIND_ANNOTATIONS 1
#endif
#endif

#if defined(TASKING_VALGRIND_ANNOTATIONS)
#include <valgrind/helgrind.h>

#define VG_MUTEX_CREATE(m) ANNOTATE_RWLOCK_CREATE(m)
#define VG_MUTEX_DESTROY(m) ANNOTATE_RWLOCK_DESTROY(m)
#define VG_MUTEX_LOCKED(m) ANNOTATE_RWLOCK_ACQUIRED(m, 1)
#define VG_MUTEX_UNLOCKING(m) ANNOTATE_RWLOCK_RELEASED(m, 1)
#define VG_HB_BEFORE(addr)             \
  do {                                 \
    ANNOTATE_HAPPENS_BEFORE(addr);     \
    ::tasking::os::tsan_release(addr); \
  } while (0)
#define VG_HB_AFTER(addr)              \
  do {                                 \
    ANNOTATE_HAPPENS_AFTER(addr);      \
    ::tasking::os::tsan_acquire(addr); \
  } while (0)
#define VG_ATOMIC(var) ANNOTATE_BENIGN_RACE_SIZED(&(var), sizeof(var), "accessed atomically only")
#else
#define VG_MUTEX_CREATE(m) ((void)0)
#define VG_MUTEX_DESTROY(m) ((void)0)
#define VG_MUTEX_LOCKED(m) ((void)0)
#define VG_MUTEX_UNLOCKING(m) ((void)0)
#define VG_HB_BEFORE(addr) ::tasking::os::tsan_release(addr)
#define VG_HB_AFTER(addr) ::tasking::os::tsan_acquire(addr)
#define VG_ATOMIC(var) ((void)0)
#endif

// Neither tool models C++ atomics: a relaxed atomic load or store is a plain
// move on x86-64, so they report every unlocked atomic read that meets a
// store made under some lock. `checker_exempt_atomic` is a std::atomic whose
// own bytes the tools do not race-check, from its construction to its
// destruction; every other field, of the same record too, stays checked.
// Only fields that are std::atomic, and whose every access is atomic, may
// use it; ThreadSanitizer, which models atomics, still checks them.
//
// In the portable form on pthread mutexes, `os_mutex` calls
// `exempt_from_race_checks` on the bytes of its POSIX mutex, which only the
// C library and the tools' own wrappers touch: Helgrind's
// pthread_mutex_destroy wrapper reads them to check that the mutex is
// unlocked, while the C library's unlock may still have written them after
// the point where the tool recorded the release. Helgrind tracks the lock
// itself apart from its bytes, so lock-order and unlock checks stay on.
//
// Compiled in only where valgrind's headers are installed; outside valgrind
// each request is a few instructions that do nothing, once per record.

#include <atomic>
#include <type_traits>

#if defined(TASKING_VALGRIND_ANNOTATIONS) && defined(__has_include)
#if __has_include(<valgrind/drd.h>)
#include <valgrind/drd.h>
#define TASKING_VALGRIND_FIELD_ANNOTATIONS 1
#endif
#endif

namespace tasking::os {

// Stops (start == true) or resumes the tools' race checks on `size` bytes.
inline void exempt_from_race_checks([[maybe_unused]] const volatile void* address,
                                    [[maybe_unused]] unsigned long size,
                                    [[maybe_unused]] bool start) {
#if defined(TASKING_VALGRIND_FIELD_ANNOTATIONS)
  auto* const bytes = const_cast<void*>(address);
  if (start) {
    VALGRIND_HG_DISABLE_CHECKING(bytes, size);
    ANNOTATE_BENIGN_RACE_SIZED(bytes, size, "a std::atomic, accessed atomically only");
  } else {
    VALGRIND_HG_ENABLE_CHECKING(bytes, size);
    VALGRIND_DO_CLIENT_REQUEST_STMT(VG_USERREQ__DRD_FINISH_SUPPRESSION, bytes, size, 0, 0, 0);
  }
#endif
}

template <typename T>
class checker_exempt_atomic : public std::atomic<T> {
 public:
  constexpr explicit checker_exempt_atomic(T initial) noexcept : std::atomic<T>(initial) {
    if (!std::is_constant_evaluated()) exempt_from_race_checks(this, sizeof *this, true);
  }
  ~checker_exempt_atomic() { exempt_from_race_checks(this, sizeof *this, false); }
  checker_exempt_atomic(const checker_exempt_atomic&) = delete;
  checker_exempt_atomic& operator=(const checker_exempt_atomic&) = delete;
};

}  // namespace tasking::os
