// Stacks for fibers: mapped once with a guard page below them, pooled for
// reuse, and watched for overflow.
//
// A stack is one anonymous private mapping: its lowest page is PROT_NONE (the
// guard), the rest read-write. The kernel commits the pages as they are first
// touched, so a 64 KiB stack whose fiber uses 2 KiB costs one page of memory.
// A request is rounded up to whole pages and then to its size class (a power
// of two pages), so that a released stack serves any later request of its
// class. Stacks are never unmapped: mapping, protecting and unmapping a stack
// costs some 8 us, reusing one some 10 ns.
//
// Free lists:
//   each thread's cache    up to cache_depth stacks per class, that thread's
//                          only (no lock, no atomic);
//   the shared list        per class, guarded by shared_lock; a cache that
//                          fills moves half of its stacks there, an empty
//                          cache takes a batch from there before mapping.
// A stack is in at most one list, or in use by exactly one fiber.
//
// Overflow: a fiber that runs past its stack's lowest usable byte touches the
// guard page and takes SIGSEGV. The handler (installed once, on an alternate
// signal stack that every thread running fibers sets up with
// prepare_thread()) compares the fault address with the guard page of the
// stack the faulting thread is running on (set_running, a thread-local
// record), and if it is in there writes "<name>: stack overflow" to stderr
// and aborts. Any other SIGSEGV goes to the handler that was there before, or
// to the default action.
//
// Memory orders: none; the caches are thread-local and the shared list is
// under its mutex. The thread-local watch record is written and read by its
// own thread only (the handler runs on the thread that faulted).
#pragma once

#include <cstddef>

namespace tasking::workers {

// One stack. low is the mapping's first byte (the guard page's); the fiber's
// stack grows down from top() to bottom(), the first byte above the guard.
struct stack {
  void* low = nullptr;
  std::size_t mapped = 0;

  char* bottom() const;
  char* top() const { return static_cast<char*>(low) + mapped; }
  std::size_t usable() const;
  explicit operator bool() const { return low != nullptr; }
};

class stack_pool {
 public:
  static constexpr std::size_t default_size = std::size_t{64} * 1024;
  // Stacks of one class a thread keeps for itself before sharing half.
  static constexpr std::size_t cache_depth = 64;

  // A stack of at least `usable_size` bytes (0: default_size) below its top,
  // from the calling thread's cache, the shared list, or a new mapping.
  // Throws std::system_error when the kernel refuses the mapping (too many
  // mappings: vm.max_map_count, or no address space).
  static stack allocate(std::size_t usable_size);
  // Gives the stack back for reuse; its pages stay mapped.
  static void release(stack s);

  static std::size_t page_size();
  // The usable size a request gets: whole pages, then its class.
  static std::size_t usable_size_for(std::size_t request);
  // Stacks mapped so far by the process (reuse keeps this flat).
  static std::size_t mapped_count();

  // Installs the overflow handler (once per process) and gives the calling
  // thread an alternate signal stack, so that the handler can run when the
  // thread's own stack is the one that overflowed.
  static void prepare_thread();
  // The calling thread runs on `s` (for the overflow report; `name` must
  // outlive the run), or on its own stack again (nullptr).
  static void set_running(const stack* s, const char* name);
};

}  // namespace tasking::workers
