/*
 * Switches between a thread's own stack and a fiber's pooled stack through boost::context.
 * resume() marks the fiber as running, gives stack_pool the stack to watch and jumps; the first
 * jump lands in enter(), later ones come back inside suspend(). Two continuations trade places:
 * context_ stands for the suspended fiber, resumer_ for the side waiting in resume(). In sanitizer
 * builds the start calls go before a jump, and the matching finish calls run after it, on the
 * stack it reached.
 */
#include "tasking/workers/fiber.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TASKING_WORKERS_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TASKING_WORKERS_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TASKING_WORKERS_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define TASKING_WORKERS_TSAN 1
#endif
#endif
#ifdef TASKING_WORKERS_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef TASKING_WORKERS_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace tasking::workers {
namespace {

thread_local fiber* running = nullptr;

// Gives boost::context the stack the fiber already holds; it calls
// deallocate when the fiber has ended, on the resumer's side of the switch.
struct pooled_stack {
  stack s;
  boost::context::stack_context allocate() { return {}; }
  void deallocate(boost::context::stack_context&) noexcept { stack_pool::release(s); }
};

}  // namespace

fiber* fiber::current() {
  // Not inlined, so that no caller keeps the thread's address across a switch.
  fiber* f = nullptr;
  asm volatile("" ::: "memory");
  f = running;
  return f;
}

fiber::fiber(std::size_t stack_size, std::string_view name)
    : stack_(stack_pool::allocate(stack_size)) {
  std::size_t n = std::min(name.size(), sizeof name_ - 1);
  std::copy_n(name.data(), n, name_);
  // A 40-character name gives n = 31, so the terminator goes into name_[31], the last byte.
  name_[n] = '\0';
  boost::context::stack_context sctx;
  sctx.size = stack_.usable();
  sctx.sp = stack_.top();
  // body() does not run yet: the first resume() enters the lambda. It captures this, so the object
  // must stay at its address.
  context_ = boost::context::fiber(
      std::allocator_arg, boost::context::preallocated(stack_.top(), stack_.usable(), sctx),
      pooled_stack{stack_}, [this](boost::context::fiber&& r) {
        enter(std::move(r));
        return std::move(resumer_);
      });
#ifdef TASKING_WORKERS_TSAN
  tsan_fiber_ = __tsan_create_fiber(0);
  __tsan_set_fiber_name(tsan_fiber_, name_);
#endif
}

fiber::~fiber() {
  // A fiber destroyed before its end is unwound by boost::context (its
  // forced_unwind runs the body's destructors) and releases its stack.
  context_ = {};
#ifdef TASKING_WORKERS_TSAN
  __tsan_destroy_fiber(tsan_fiber_);
#endif
}

void fiber::enter(boost::context::fiber&& resumer) {
  resumer_ = std::move(resumer);
  finish_switch_in();
  try {
    body();
  } catch (const boost::context::detail::forced_unwind&) {
    // forced_unwind has to get back to boost::context, which threw it to tear the stack down; the
    // handler below would turn that into a terminate.
    throw;
  } catch (...) {
    std::fprintf(stderr, "%s: an exception left the fiber's body\n", name_);
    std::terminate();
  }
  // Set before the last jump, because the stack is given back once control is on the resumer's
  // side.
  ended_ = true;
  start_switch_out(true);
}

void fiber::resume() {
  fiber* previous = running;
  running = this;
  stack_pool::set_running(&stack_, name_);
#ifdef TASKING_WORKERS_ASAN
  void* resumer_fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&resumer_fake_stack, stack_.bottom(), stack_.usable());
#endif
#ifdef TASKING_WORKERS_TSAN
  tsan_resumer_ = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
  // The call consumes context_ and returns the fiber's new suspension point, or an empty
  // continuation once it has ended and pooled_stack has released the stack.
  context_ = std::move(context_).resume();
#ifdef TASKING_WORKERS_ASAN
  __sanitizer_finish_switch_fiber(resumer_fake_stack, nullptr, nullptr);
#endif
  stack_pool::set_running(nullptr, nullptr);
  running = previous;
}

void fiber::run_on_behalf(void (*fn)(void*), void* arg) {
#ifdef TASKING_WORKERS_TSAN
  void* own = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsan_fiber_, 0);
  fn(arg);
  __tsan_switch_to_fiber(own, 0);
#else
  fn(arg);
#endif
}

void fiber::suspend() {
  start_switch_out(false);
  // Each return brings a new continuation, perhaps of another thread, so the old one must be
  // replaced before the next switch out.
  resumer_ = std::move(resumer_).resume();
  finish_switch_in();
}

void fiber::finish_switch_in() {
#ifdef TASKING_WORKERS_ASAN
  __sanitizer_finish_switch_fiber(fake_stack_, &resumer_bottom_, &resumer_size_);
#endif
}

void fiber::start_switch_out(bool ending) {
#ifdef TASKING_WORKERS_ASAN
  // A null slot tells AddressSanitizer that the fiber will not come back, so its fake stack can be
  // freed.
  __sanitizer_start_switch_fiber(ending ? nullptr : &fake_stack_, resumer_bottom_, resumer_size_);
#else
  (void)ending;
#endif
#ifdef TASKING_WORKERS_TSAN
  __tsan_switch_to_fiber(tsan_resumer_, 0);
#endif
}

}  // namespace tasking::workers
