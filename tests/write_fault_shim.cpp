// A library for LD_PRELOAD that makes one chosen write on standard output
// fail, so that a test can watch the program meet a full device at one given
// line and nowhere else.
//
// The program writes each console line with one write(2) on descriptor 1, so
// a line is told by how its buffer begins. This library puts its own `write`
// in front of the C library's and reads two environment variables once, when
// it is loaded:
//
//   FAIL_WRITE_PREFIX  a write on descriptor 1 whose bytes begin with this
//                      text matches. Unset or empty: nothing matches.
//   FAIL_WRITE_SKIP    how many matching writes pass before the one that
//                      fails (a decimal count; unset or not a count: 0).
//
// Exactly one matching write fails, with ENOSPC as on a full device, and
// writes nothing. Every other write goes unchanged to the next `write` in the
// lookup order (the C library's, or a sanitizer's interceptor in front of
// it). Failing just the one write is the stricter fault: a program that
// retried a failed line would get it through, and the test would see it.
//
// The library is built without a sanitizer and calls nothing that could
// write, so it adds no output and no report of its own.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using write_function = ssize_t (*)(int, const void*, size_t);

// Set once by the constructor below, before the program's threads exist, and
// only read afterwards. Until then the prefix is empty: everything passes.
const char* fail_prefix = nullptr;
std::size_t fail_prefix_length = 0;
long fail_skip = 0;

// Matching writes seen so far, over all threads; the one that finds `fail_skip`
// before it is the one that fails. Relaxed: only the count matters, it orders
// nothing else.
std::atomic<long> matches{0};

// The next `write`, looked up at the first call. Two threads that both find it
// unset look up the same address, so the race is harmless.
std::atomic<write_function> next_write{nullptr};

__attribute__((constructor)) void read_configuration() {
  const char* prefix = std::getenv("FAIL_WRITE_PREFIX");
  if (prefix == nullptr || *prefix == '\0') return;
  if (const char* skip = std::getenv("FAIL_WRITE_SKIP"); skip != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(skip, &end, 10);
    if (end != skip && *end == '\0' && n >= 0) fail_skip = n;
  }
  fail_prefix_length = std::strlen(prefix);
  fail_prefix = prefix;
}

bool matches_prefix(int fd, const void* buffer, size_t count) {
  return fd == STDOUT_FILENO && fail_prefix_length > 0 && count >= fail_prefix_length &&
         std::memcmp(buffer, fail_prefix, fail_prefix_length) == 0;
}

ssize_t pass_on(int fd, const void* buffer, size_t count) {
  write_function real = next_write.load(std::memory_order_acquire);
  if (real == nullptr) {
    real = reinterpret_cast<write_function>(::dlsym(RTLD_NEXT, "write"));
    next_write.store(real, std::memory_order_release);
  }
  // No next `write` cannot happen in a dynamically linked process; should it,
  // the system call itself still does the write.
  if (real == nullptr) return ::syscall(SYS_write, fd, buffer, count);
  return real(fd, buffer, count);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (matches_prefix(fd, buffer, count) &&
      matches.fetch_add(1, std::memory_order_relaxed) == fail_skip) {
    errno = ENOSPC;
    return -1;
  }
  return pass_on(fd, buffer, count);
}
