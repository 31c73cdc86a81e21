/*
 * Hands out guarded stacks and reports a fiber that runs into its guard page. allocate() tries the
 * thread's cache, then a batch from the shared list, then map_stack(); release() fills the cache
 * and spills half of it when it is overfull. Both derive the list from the stack's size, so a
 * stack carries no class of its own. Separately, prepare_thread() sets up the SIGSEGV handling,
 * and set_running() keeps the per-thread record that on_segv() compares fault addresses with.
 */
#include "tasking/workers/stack_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TASKING_WORKERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TASKING_WORKERS_ASAN 1
#endif
#endif
#ifdef TASKING_WORKERS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tasking::workers {
namespace {

// Classes: 1, 2, 4, ... pages of usable stack; 2^20 pages is 4 GiB.
constexpr std::size_t class_count = 21;

std::size_t page() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Gives the exponent of the page count: with 4 KiB pages, 64 KiB is 16 pages and so class 4.
std::size_t class_of(std::size_t usable) {
  std::size_t pages = usable / page();
  return static_cast<std::size_t>(std::countr_zero(std::bit_ceil(pages)));
}

struct shared_lists {
  std::mutex lock;
  std::array<std::vector<stack>, class_count> free;  // guarded by lock
  std::size_t mapped = 0;                            // guarded by lock
};

shared_lists& shared() {
  static shared_lists* lists = new shared_lists;  // outlives every thread's cache
  return *lists;
}

// A thread's own stacks; at the thread's end they go to the shared list.
struct thread_cache {
  std::array<std::vector<stack>, class_count> free;
  thread_cache() = default;
  thread_cache(const thread_cache&) = delete;
  thread_cache& operator=(const thread_cache&) = delete;
  thread_cache(thread_cache&&) = delete;
  thread_cache& operator=(thread_cache&&) = delete;
  ~thread_cache() {
    auto& s = shared();
    std::lock_guard guard(s.lock);
    for (std::size_t c = 0; c < class_count; ++c)
      s.free[c].insert(s.free[c].end(), free[c].begin(), free[c].end());
  }
};

thread_local thread_cache cache;

stack map_stack(std::size_t usable) {
  // One page more than the usable size, for the guard: with 4 KiB pages, 64 KiB usable maps 68
  // KiB.
  std::size_t mapped = usable + page();
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED)
    throw std::system_error(errno, std::generic_category(),
                            "a fiber's stack could not be mapped (vm.max_map_count?)");
  if (mprotect(p, page(), PROT_NONE) != 0) {
    // Saved first, since munmap may overwrite errno.
    int e = errno;
    munmap(p, mapped);
    throw std::system_error(e, std::generic_category(), "a fiber stack's guard page");
  }
  auto& s = shared();
  std::lock_guard guard(s.lock);
  ++s.mapped;
  return stack{p, mapped};
}

// What the calling thread runs on, for the overflow handler.
struct watch_record {
  std::uintptr_t guard_low = 0;
  std::uintptr_t guard_high = 0;
  const char* name = nullptr;
};
thread_local watch_record watch;

struct sigaction previous_segv;

// Uses write() and not stdio because it runs inside a signal handler, where only async-signal-safe
// calls are allowed. A short write goes on from where it stopped; an error other than EINTR ends
// the attempt.
void write_all(const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void on_segv(int sig, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const watch_record& w = watch;
  if (w.name != nullptr && address >= w.guard_low && address < w.guard_high) {
    write_all(w.name, std::strlen(w.name));
    static constexpr char text[] = ": stack overflow\n";
    write_all(text, sizeof text - 1);
    // With the default action back in place, no SIGABRT handler of the program runs before the
    // process dies.
    signal(SIGABRT, SIG_DFL);
    abort();
  }
  // sa_sigaction and sa_handler may share storage; the flag tells which of them was set.
  if (previous_segv.sa_flags & SA_SIGINFO) {
    previous_segv.sa_sigaction(sig, info, context);
  } else if (previous_segv.sa_handler != SIG_DFL && previous_segv.sa_handler != SIG_IGN) {
    previous_segv.sa_handler(sig);
  } else {
    // Not ours: the default action, taken when the faulting access runs again.
    signal(SIGSEGV, SIG_DFL);
  }
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_segv;
  // SA_ONSTACK is what lets the handler run after an overflow: the faulting stack has no room left
  // for its frame.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previous_segv);
}

}  // namespace

char* stack::bottom() const {
  return static_cast<char*>(low) + page();
}
std::size_t stack::usable() const {
  return mapped - page();
}

std::size_t stack_pool::page_size() {
  return page();
}

std::size_t stack_pool::usable_size_for(std::size_t request) {
  if (request == 0) request = default_size;
  // With 4 KiB pages a request of 10000 bytes needs 3 pages and gets 4, that is 16384 bytes.
  std::size_t pages = std::max<std::size_t>(1, (request + page() - 1) / page());
  return std::bit_ceil(pages) * page();
}

stack stack_pool::allocate(std::size_t usable_size) {
  std::size_t usable = usable_size_for(usable_size);
  std::size_t c = class_of(usable);
  // The largest class is 20, for 2^20 pages; a higher one would index past the arrays.
  if (c >= class_count)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "a fiber's stack size is too large");
  auto& mine = cache.free[c];
  if (mine.empty()) {
    auto& s = shared();
    std::lock_guard guard(s.lock);
    auto& theirs = s.free[c];
    // At most 32 stacks move, from the end of the shared vector; if that is empty, n is 0 and mine
    // stays empty.
    std::size_t n = std::min(theirs.size(), cache_depth / 2);
    mine.insert(mine.end(), theirs.end() - static_cast<std::ptrdiff_t>(n), theirs.end());
    theirs.resize(theirs.size() - n);
  }
  // The guard above must be gone by now, since map_stack() locks the same non-recursive mutex.
  if (mine.empty()) return map_stack(usable);
  stack s = mine.back();
  mine.pop_back();
  return s;
}

void stack_pool::release(stack s) {
#ifdef TASKING_WORKERS_ASAN
  // The frames the stack held never returned: their poison would fault the
  // next fiber's frames.
  __asan_unpoison_memory_region(s.bottom(), s.usable());
#endif
  // This is the releasing thread's cache, which need not belong to the thread that allocated the
  // stack.
  auto& mine = cache.free[class_of(s.usable())];
  mine.push_back(s);
  if (mine.size() > cache_depth) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    auto& theirs = sh.free[class_of(s.usable())];
    // Reached at 65 stacks: 32 go to the shared list and 33 stay, so the releases and allocations
    // that follow need no lock.
    std::size_t half = mine.size() / 2;
    theirs.insert(theirs.end(), mine.end() - static_cast<std::ptrdiff_t>(half), mine.end());
    mine.resize(mine.size() - half);
  }
}

std::size_t stack_pool::mapped_count() {
  auto& s = shared();
  std::lock_guard guard(s.lock);
  return s.mapped;
}

void stack_pool::prepare_thread() {
  static std::once_flag once;
  std::call_once(once, install_handler);
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= std::size_t{32} * 1024)
    return;  // the thread has one (a sanitizer's, or an earlier call's)
  // Never freed: the thread may take a signal until its very end.
  static constexpr std::size_t size = std::size_t{64} * 1024;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  stack_t alt{};
  alt.ss_sp = p;
  alt.ss_size = size;
  sigaltstack(&alt, nullptr);
}

void stack_pool::set_running(const stack* s, const char* name) {
  if (s == nullptr) {
    // A null name is enough to switch off the check in on_segv(); the old bounds may stay.
    watch.name = nullptr;
    return;
  }
  watch.guard_low = reinterpret_cast<std::uintptr_t>(s->low);
  watch.guard_high = reinterpret_cast<std::uintptr_t>(s->bottom());
  watch.name = name;
}

}  // namespace tasking::workers
