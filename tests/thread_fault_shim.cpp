// A library for LD_PRELOAD that makes one chosen thread creation fail, as
// when the process has reached its limit of threads, so that a test can watch
// the program meet it at one given thread and nowhere else.
//
//   FAIL_THREAD_AT  the creation that fails, counting from 1 (a decimal
//                   count; unset, or not a count above 0: none fails).
//
// That one pthread_create returns EAGAIN and starts nothing; every other goes
// unchanged to the next pthread_create in the lookup order (the C library's,
// or a sanitizer's interceptor in front of it). The library is built without
// a sanitizer and writes nothing.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Set once by the constructor below, before any thread exists.
long fail_at = 0;

// Creations so far, over all threads. Relaxed: only the count matters.
std::atomic<long> creations{0};

__attribute__((constructor)) void read_configuration() {
  if (const char* at = std::getenv("FAIL_THREAD_AT"); at != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(at, &end, 10);
    if (end != at && *end == '\0' && n > 0) fail_at = n;
  }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  if (creations.fetch_add(1, std::memory_order_relaxed) + 1 == fail_at) return EAGAIN;
  // Looked up at each call: creating a thread costs far more than the lookup.
  const auto next = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (next == nullptr) return EAGAIN;
  return next(thread, attr, start, arg);
}
