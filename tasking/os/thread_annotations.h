// Clang's thread-safety attributes, as macros that vanish on other compilers.
//
// The runtime marks every field that a lock guards with GUARDED_BY and every
// function that expects a lock held with REQUIRES, so that a clang build with
// -Wthread-safety checks the lock discipline instead of a reader's eye.
#pragma once

#if defined(__clang__)
#define TASKING_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TASKING_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TASKING_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TASKING_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TASKING_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TASKING_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TASKING_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) TASKING_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TASKING_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TASKING_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TASKING_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TASKING_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TASKING_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TASKING_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TASKING_THREAD_ANNOTATION(no_thread_safety_analysis)
