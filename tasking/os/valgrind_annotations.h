// What valgrind's thread checkers cannot see for themselves, told to them by
// client requests: helgrind and DRD model pthread mutexes and condition
// variables, but not a lock or a wake-up built on a raw futex.
//
// VG_MUTEX_CREATE(m), VG_MUTEX_DESTROY(m)  a lock comes to life, or ends
// VG_MUTEX_LOCKING(m), VG_MUTEX_LOCKED(m)  the calling thread is about to
//                                          take it, and now holds it
// VG_MUTEX_UNLOCKING(m), VG_MUTEX_UNLOCKED(m)  it is about to let go, and has
// VG_HB_BEFORE(addr), VG_HB_AFTER(addr)    what was done before a BEFORE on
//                                          addr is visible after an AFTER on it
//
// Each request is a few instructions that do nothing outside valgrind, and
// each tool ignores the other's. Compiled in only when valgrind's headers are
// present; otherwise the macros vanish.
#pragma once

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>) && __has_include(<valgrind/drd.h>)
#define TASKING_VALGRIND_ANNOTATIONS 1
#endif
#endif

#if defined(TASKING_VALGRIND_ANNOTATIONS)
// helgrind.h first: drd.h then leaves helgrind's annotation macros alone, and
// DRD's requests are issued by their codes below.
#include <valgrind/helgrind.h>
// helgrind.h first, see above.
#include <valgrind/drd.h>

#define TASKING_DRD_REQUEST(code, a, b) VALGRIND_DO_CLIENT_REQUEST_STMT(code, a, b, 0, 0, 0)

#define VG_MUTEX_CREATE(m)                                               \
  do {                                                                   \
    VALGRIND_HG_MUTEX_INIT_POST(m, 0);                                   \
    TASKING_DRD_REQUEST(VG_USERREQ__DRD_ANNOTATE_RWLOCK_CREATE, (m), 0); \
  } while (0)
#define VG_MUTEX_DESTROY(m)                                               \
  do {                                                                    \
    VALGRIND_HG_MUTEX_DESTROY_PRE(m);                                     \
    TASKING_DRD_REQUEST(VG_USERREQ__DRD_ANNOTATE_RWLOCK_DESTROY, (m), 0); \
  } while (0)
#define VG_MUTEX_LOCKING(m) VALGRIND_HG_MUTEX_LOCK_PRE(m, 0)
#define VG_MUTEX_UNLOCKED(m) VALGRIND_HG_MUTEX_UNLOCK_POST(m)
#define VG_MUTEX_LOCKED(m)                                                 \
  do {                                                                     \
    VALGRIND_HG_MUTEX_LOCK_POST(m);                                        \
    TASKING_DRD_REQUEST(VG_USERREQ__DRD_ANNOTATE_RWLOCK_ACQUIRED, (m), 1); \
  } while (0)
#define VG_MUTEX_UNLOCKING(m)                                              \
  do {                                                                     \
    VALGRIND_HG_MUTEX_UNLOCK_PRE(m);                                       \
    TASKING_DRD_REQUEST(VG_USERREQ__DRD_ANNOTATE_RWLOCK_RELEASED, (m), 1); \
  } while (0)
#define VG_HB_BEFORE(addr)                                                   \
  do {                                                                       \
    ANNOTATE_HAPPENS_BEFORE(addr);                                           \
    TASKING_DRD_REQUEST(VG_USERREQ__DRD_ANNOTATE_HAPPENS_BEFORE, (addr), 0); \
  } while (0)
#define VG_HB_AFTER(addr)                                                   \
  do {                                                                      \
    ANNOTATE_HAPPENS_AFTER(addr);                                           \
    TASKING_DRD_REQUEST(VG_USERREQ__DRD_ANNOTATE_HAPPENS_AFTER, (addr), 0); \
  } while (0)
#else
#define VG_MUTEX_CREATE(m) ((void)0)
#define VG_MUTEX_DESTROY(m) ((void)0)
#define VG_MUTEX_LOCKING(m) ((void)0)
#define VG_MUTEX_LOCKED(m) ((void)0)
#define VG_MUTEX_UNLOCKED(m) ((void)0)
#define VG_MUTEX_UNLOCKING(m) ((void)0)
#define VG_HB_BEFORE(addr) ((void)0)
#define VG_HB_AFTER(addr) ((void)0)
#endif
