// What valgrind's thread checkers cannot see for themselves, told to them by
// client requests: helgrind and DRD model pthread mutexes and condition
// variables, but not a lock or a wake-up built on a raw futex.
//
// VG_MUTEX_CREATE(m), VG_MUTEX_DESTROY(m)  a lock comes to life, or ends
// VG_MUTEX_LOCKED(m)                       the calling thread now holds it
// VG_MUTEX_UNLOCKING(m)                    the calling thread is about to let go
// VG_HB_BEFORE(addr), VG_HB_AFTER(addr)    what was done before a BEFORE on
//                                          addr is visible after an AFTER on it
// VG_ATOMIC(var)                           var is only ever accessed atomically
//                                          (neither tool models C++ atomics)
//
// The requests are helgrind's; DRD understands the same codes. A lock is
// described as a reader-writer lock taken for writing, the one kind of
// user-built lock both tools accept. Each request is a few instructions that
// do nothing outside valgrind. Compiled in only when valgrind's headers are
// present; otherwise the macros vanish.
#pragma once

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
#define VG_HB_BEFORE(addr) ANNOTATE_HAPPENS_BEFORE(addr)
#define VG_HB_AFTER(addr) ANNOTATE_HAPPENS_AFTER(addr)
#define VG_ATOMIC(var) ANNOTATE_BENIGN_RACE_SIZED(&(var), sizeof(var), "accessed atomically only")
#else
#define VG_MUTEX_CREATE(m) ((void)0)
#define VG_MUTEX_DESTROY(m) ((void)0)
#define VG_MUTEX_LOCKED(m) ((void)0)
#define VG_MUTEX_UNLOCKING(m) ((void)0)
#define VG_HB_BEFORE(addr) ((void)0)
#define VG_HB_AFTER(addr) ((void)0)
#define VG_ATOMIC(var) ((void)0)
#endif
