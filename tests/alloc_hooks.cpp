/*
 * Each operator new defined here ends in allocate, which consults the failure switch, counts the
 * request and takes the memory from malloc or posix_memalign. The throwing forms get there through
 * allocate_or_throw, which turns null into std::bad_alloc. The switch and the counter are shared
 * by all threads of the process.
 */
#include "alloc_hooks.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Relaxed: the counters are read by the test's own thread after the
// synchronisation that the test itself establishes (a joined rendezvous).
std::atomic<std::int64_t> count{0};
std::atomic<bool> failing{false};

void* allocate(std::size_t size, std::size_t alignment) {
  // Tested before the count, so a request refused here does not show in allocations(); one that
  // malloc itself refuses does.
  if (failing.load(std::memory_order_relaxed)) return nullptr;
  count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the callers would take for a failure.
  if (size == 0) size = 1;
  // malloc already aligns for max_align_t; where that is 16, a request for 64 goes on to
  // posix_memalign.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace alloc_hooks {
std::int64_t allocations() {
  return count.load(std::memory_order_relaxed);
}
void fail_allocations(bool fail) {
  failing.store(fail, std::memory_order_relaxed);
}
}  // namespace alloc_hooks

void* operator new(std::size_t n) {
  return allocate_or_throw(n, alignof(std::max_align_t));
}
void* operator new[](std::size_t n) {
  return allocate_or_throw(n, alignof(std::max_align_t));
}
// Calls allocate directly, since an exception leaving a noexcept function would end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n, alignof(std::max_align_t));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n, alignof(std::max_align_t));
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// Memory from posix_memalign is also released with free, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
