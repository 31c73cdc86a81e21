// What valgrind's thread checkers (Helgrind, DRD) must be told.
//
// Neither tool models C++ atomics: a relaxed atomic load or store is a plain
// move on x86-64, so they report every unlocked atomic read that meets a
// store made under some lock. `checker_exempt_atomic` is a std::atomic whose
// own bytes the tools do not race-check, from its construction to its
// destruction; every other field, of the same record too, stays checked.
// Only fields that are std::atomic, and whose every access is atomic, may
// use it; ThreadSanitizer, which models atomics, still checks them.
//
// `checker_exempt_lock_word` does the same for the bytes of a POSIX mutex,
// which only the C library and the tools' own wrappers touch: Helgrind's
// pthread_mutex_destroy wrapper reads them to check that the mutex is
// unlocked, while the C library's unlock may still have written them after
// the point where the tool recorded the release. Helgrind tracks the lock
// itself apart from its bytes, so lock-order and unlock checks stay on.
//
// Compiled in only where valgrind's headers are installed; outside valgrind
// each request is a few instructions that do nothing, once per record.
#pragma once

#include <atomic>
#include <type_traits>

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>) && __has_include(<valgrind/drd.h>)
#include <valgrind/drd.h>
#include <valgrind/helgrind.h>
#define TASKING_VALGRIND_ANNOTATIONS 1
#endif
#endif

namespace tasking::os {

// Stops (start == true) or resumes the tools' race checks on `size` bytes.
inline void exempt_from_race_checks([[maybe_unused]] const volatile void* address,
                                    [[maybe_unused]] unsigned long size,
                                    [[maybe_unused]] bool start) {
#if defined(TASKING_VALGRIND_ANNOTATIONS)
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
