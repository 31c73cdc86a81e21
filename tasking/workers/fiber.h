// A fiber: a callable run on a pooled stack of its own, switched in and out
// in user space.
//
// The switch is Boost.Context's fcontext (boost::context::fiber), not
// assembly of our own: it is a few instructions per architecture, kept up by
// its authors for every ABI Debian builds for (x86-64, arm64, ppc64, s390x,
// ...), and measured at some 9 ns for a switch there and back, which is
// below what the pool's hand-over needs; our own assembly would save nothing
// measurable and would have to be kept right for each ABI's callee-saved
// registers and unwinding by us.
//
// States (ended_ is written by the fiber's own last step, read by the side
// that resumed it after the switch back):
//   suspended  --resume()-->   running     (the resumer waits inside resume())
//   running    --suspend()-->  suspended   (resume() returns on the resumer)
//   running    --body ends-->  ended       (resume() returns; the stack is
//                                           released on the resumer's side)
// A fiber is resumed by one thread at a time, and may be resumed by a
// different thread each time; whoever resumes it must order that with the
// fiber's last suspend (the worker pool's state word does).
//
// Sanitizers: fcontext has no sanitizer support of its own, so every switch
// here is annotated: AddressSanitizer's start/finish_switch_fiber (the stack
// bounds it checks against, and its fake stacks), ThreadSanitizer's
// create/switch_to/destroy_fiber (a context of its own per fiber, so that a
// fiber's accesses are its own and not those of whichever thread ran it).
// Helgrind and DRD know nothing of fibers: they can check thread code only.
//
// Thread-locals: a fiber may continue on another thread after a suspend();
// code that runs on fibers reads the thread's state through functions that
// are not inlined (fiber::current()), never through an address taken before
// the switch.
#pragma once

#include "tasking/workers/stack_pool.h"

#include <boost/context/fiber.hpp>

#include <cstddef>
#include <string_view>

namespace tasking::workers {

class fiber {
 public:
  // A fiber with a stack of at least stack_size bytes (0: the pool's
  // default); the name (cut at 31 characters) is the one an overflow names.
  fiber(std::size_t stack_size, std::string_view name);
  // Destroy a fiber once it has ended (the worker pool does). One destroyed
  // while suspended is unwound by boost::context, a switch that is not
  // annotated for the sanitizers.
  virtual ~fiber();
  fiber(const fiber&) = delete;
  fiber& operator=(const fiber&) = delete;

  // Runs the fiber until it suspends or ends; on a thread that is not
  // running a fiber itself (a scheduler's own stack).
  void resume();
  // From inside the fiber: back to the resume() that ran it.
  void suspend();

  // Runs fn(arg) on the calling thread's stack on the suspended fiber's
  // behalf: what it does (a lock released, say) counts for ThreadSanitizer
  // as done by the fiber.
  void run_on_behalf(void (*fn)(void*), void* arg);

  bool ended() const { return ended_; }
  const char* name() const { return name_; }
  // The fiber the calling thread is running, or nullptr.
  static fiber* current();

 protected:
  virtual void body() = 0;

 private:
  void enter(boost::context::fiber&& resumer);
  void finish_switch_in();
  void start_switch_out(bool ending);

  stack stack_;
  boost::context::fiber context_;  // the fiber's own, while it is suspended
  boost::context::fiber resumer_;  // the resumer's, while the fiber runs
  bool ended_ = false;
  char name_[32];
  // AddressSanitizer: the fiber's fake stack while it is switched out, and
  // the resumer's stack bounds while it runs.
  [[maybe_unused]] void* fake_stack_ = nullptr;
  [[maybe_unused]] const void* resumer_bottom_ = nullptr;
  [[maybe_unused]] std::size_t resumer_size_ = 0;
  // ThreadSanitizer: the fiber's context and the resumer's.
  [[maybe_unused]] void* tsan_fiber_ = nullptr;
  [[maybe_unused]] void* tsan_resumer_ = nullptr;
};

}  // namespace tasking::workers
