// Typed tasks: a task made from a callable and its entry types, on a scope
// that owns it, reached through a handle that cannot dangle.
//
//   struct deposit : tasking::entry_of<void(tasking::in<int>)> {};
//   struct fetch : tasking::entry_of<int()> {};
//   using cell = tasking::task<deposit, fetch>;
//
//   tasking::scope scope;
//   cell c = scope.spawn<cell>("cell", [held = 0](cell::server& self) mutable {
//     self.accept<deposit>([&](int v) { held = v; });
//     self.accept<fetch>([&] { return held; });
//   });
//   c.call<deposit>(7);
//   int seven = c.call<fetch>();
//
// The scope. A `scope` is a master: the scope that may not be left until its
// tasks have terminated. It enters the master when it is constructed and
// completes it when it is destroyed, on every way out; it cannot be copied,
// moved or made with new, so it lives in a block and its tasks end before
// the block does. `spawn` creates a task on the scope and starts it at once;
// it returns when the task's body has begun. Only the task that made the
// scope may spawn on it (PROGRAM_ERROR otherwise).
//
// Threads of one's own. A thread the runtime did not start (a std::thread, a
// library's callback thread) may call entries through handles and make
// scopes: its first call or scope adopts it as a task (tasking::adopt_thread
// in tasks.h, which tells what master it has, none, and what its exit does).
// Belonging to no master, it keeps nothing alive: no scope waits for it, and
// a server's terminate alternative does not count its handle, so it must
// have made its last call before the scope that owns the task is left
// (join it first); a later call is refused with TASKING_ERROR.
//
// Ownership. The callable is moved into a frame that the scope owns: what the
// body captures by value lives exactly as long as the task may run, and is
// destroyed on the scope's thread after the master has completed. State that
// several tasks (or the scope's own code) share is best made by the scope,
// `scope.make<T>(args...)`, which returns a reference to an object destroyed
// after every body and its captures. Anything else a body captures by
// reference must outlive the scope: declare it before the scope.
//
// The body. It is called on the task's own thread with the task's `server`,
// through which alone it accepts its entries (`accept`, `select`); a task
// with no entries may take no argument. The body needs no set-up step and no
// completion step: the frame's trampoline completes the activation before the
// body and the task on every way out of it. A failure that ends the body ends
// the task silently, as for every task: the task is completed as the failure
// leaves the body, before anything else runs, so every call waiting on it
// (queued, or still on its way in) and every later one fails at once with
// TASKING_ERROR naming the failure ("... (<name> ended by <failure> :
// <message>)"), and the scope may be left; unless the scope fails together
// (see scope), the failure goes no further. A body whose value its scope's
// owner wants is spawned joinable (scope::spawn_joinable, joinable::join).
//
// Stopping. `handle.cancel()` cancels one task, `scope.cancel()` every task
// of the scope, and `scope.cancel_at` / `cancel_after` set a deadline at which
// the scope's tasks are cancelled (tasks.h: the waits cancellation ends, and
// its outcome against each race). The server's `stop_token()` is requested
// at the task's cancellation, for waits outside the runtime. A frame makes
// its stop source only when the body first asks for the token.
//
// The handle. `task<Entries...>` refers to a task and counts as a reference
// to its frame (copies are cheap: one atomic increment); the frame lives as
// long as its scope or any handle does. Each entry call pins the frame for its duration. A frame
// moves, by one atomic word:
//
//   from          event                                        to
//   open          the body has ended and completed its task,    closed
//                 or its thread never started (spawn)
//   closed        the scope's master has completed              gone
//
// A call through a handle of a closed frame fails with TASKING_ERROR
// ("tasking::task: entry call on a task that has completed", followed, when a
// failure ended the body, by " (<name> ended by <failure> : <message>)")
// without touching the task; a call that the runtime refuses, or releases
// unserved when the task completes, raises the runtime's refusal in the same
// words ("tasking::task: " and the runtime's text), so the text does not
// depend on which of the two refused it; one of a
// gone frame with TASKING_ERROR ("the task's master has completed"); an empty
// handle with PROGRAM_ERROR. The body's last step, once the frame is closed,
// waits (on the frame's word, with std::atomic wait) until no call is pinned
// any more, so no call still reads the task's record when its master frees
// it. A pinned call cannot wait long there: the task has been completed on
// every way out of the body before (by a failure too), so it is no longer
// callable and the runtime has cancelled the pinned call or refuses it.
//
// One include. This header is all a program on the typed layer needs: it
// brings the failures (tasking::failure), the clock with its std::chrono view
// (real_time::steady_clock), the delays (real_time::delay_for and
// delay_until, which take std::chrono time too) and whole-line output
// (console::put_line).
//
// Costs. A call adds to the raw call two uncontended atomic operations on the
// frame (pin and unpin) and builds its block on the caller's stack; an accept
// and a select add a test that the caller owns the server, and a select
// builds its raw list on the owner's stack. Nothing allocates and nothing
// takes a lock beyond the runtime's own; spawn allocates the frame.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "console/lines.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"
#include "tasking/typed_entries.h"

namespace tasking {

class scope;

namespace typed_detail {

// Requests the stop source at `source`: the cancel hook of a frame's stop
// token. A template that only this header instantiates, so that the request,
// and the stop callbacks it runs, are compiled with the program that asks
// for the token: a program built with ThreadSanitizer then sees each
// callback ordered after its registration, whoever built the runtime.
template <typename Source = std::stop_source>
void request_stop_of(void* source) {
  static_cast<Source*>(source)->request_stop();
}

// The part of a task's frame that does not depend on its body: the task, the
// count of references (the scope's and the handles'), and the word that pins
// calls and closes the frame.
class task_frame {
 public:
  task_frame() = default;
  task_frame(const task_frame&) = delete;
  task_frame& operator=(const task_frame&) = delete;
  // Run by release() on the last reference (the frames are always on the heap).
  virtual ~task_frame() = default;

  // The form of a call, as a trace shows a call that pin refuses.
  enum class call_form : std::uint8_t {
    simple = 0,       // call
    timed = 1,        // call_for, call_until
    conditional = 2,  // try_call
  };

  // Pins the frame for one call on entry `e` in `form` and returns its task;
  // raises when closed or gone (without pinning), the call traced as refused.
  task_id pin(entry_index e, call_form form) {
    // Relaxed: the task id was written before the frame was shared; only the
    // order of this word's own changes matters here (see close).
    const std::uint32_t was = use_.fetch_add(pin_unit, std::memory_order_relaxed);
    if ((was & (closed_bit | gone_bit)) != 0) [[unlikely]] {
      unpin();
      refuse_call(was, e, form);
    }
    return task_;
  }
  void unpin() {
    // Release: the call's last reads of the task record come before this, and
    // close's wait acquires it before the record may be freed.
    const std::uint32_t now = use_.fetch_sub(pin_unit, std::memory_order_release) - pin_unit;
    if (now == closed_bit) [[unlikely]]
      wake_closer();
  }

  void retain() {
    // Relaxed: a new reference is made from an existing one.
    refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    // Acquire-release: the last releaser sees every use of the frame.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // The raw task while the master has not completed; TASKING_ERROR after.
  task_id id() const;

  // Cancels the task unless its body has ended (pinned meanwhile, so that
  // its record is there).
  void cancel();

  // The task's stop token, requested by `request` (request_stop_of) when the
  // task is cancelled. Made on first use by the task's own thread, so a task
  // that never asks costs no allocation and no hook.
  std::stop_token stop_token(void (*request)(void* source));

  // The scope whose failure policy this task's body reports to.
  scope* owner_scope = nullptr;

  // The scope's steps (see scope): binds the frame to its task; closes it
  // when its thread never started; and, after the master has completed,
  // marks it gone, destroys the body and drops the scope's reference.
  void bind(task_id t);
  bool started() const { return started_.load(std::memory_order_relaxed); }
  void close_unstarted() { use_.fetch_or(closed_bit, std::memory_order_relaxed); }
  void end_of_master();
  task_frame* next_in_scope = nullptr;  // the scope's list, its thread's alone

 protected:
  // The body's last step: refuses new calls and waits for those pinned.
  void close();
  void mark_started() { started_.store(true, std::memory_order_relaxed); }

 private:
  static constexpr std::uint32_t closed_bit = 1;
  static constexpr std::uint32_t gone_bit = 2;
  static constexpr std::uint32_t pin_unit = 4;

  [[noreturn]] void refuse(std::uint32_t use) const;
  [[noreturn]] void refuse_call(std::uint32_t use, entry_index e, call_form form) const;
  void wake_closer();
  virtual void destroy_body() = 0;

  task_id task_ = nullptr;  // written by spawn before the frame is shared
  // The task's serial, as the trace numbers it: kept here, since a call
  // refused once the master has completed finds the task's record freed.
  // Written by spawn with task_.
  std::uint64_t serial_ = 0;
  std::atomic<std::uint32_t> use_{0};
  // The runtime's refusal naming the failure that ended the body, if one
  // did: written by close before it sets closed_bit (with release order),
  // read only by a call that has seen that bit (with acquire order).
  std::optional<failure> ended_by_;
  std::atomic<std::int32_t> refs_{1};  // the scope's reference
  // Set by the task's thread before it completes its activation; read by
  // spawn after activation, which orders the two.
  std::atomic<bool> started_{false};
  // Its own thread's until the cancel hook is set (under the runtime's list
  // lock), then only read, by the hook, under that lock.
  std::optional<std::stop_source> stop_;
};

// A body's failure, as its scope's policy wants it (scope::body_failed).
void report_failure(scope* s, task_id t, const std::exception_ptr& x);

template <typename Server, typename Body>
class frame;
template <typename R, typename Body>
class joinable_frame;

// Runs `f` when the scope is left, on every way out.
template <typename F>
class at_exit {
 public:
  explicit at_exit(F f) : f_(f) {}
  ~at_exit() { f_(); }
  at_exit(const at_exit&) = delete;
  at_exit& operator=(const at_exit&) = delete;

 private:
  F f_;
};

// The server of the task running on this thread, set by its frame before
// the body runs: a server is used by its own task exactly when this is it.
// Read without a call into the runtime, so that the test costs an accept or
// a select next to nothing.
inline thread_local const void* running_server = nullptr;

[[noreturn]] void raise_foreign_server(const char* operation);

// In a handler, in a task's body: completes the task, which has ended by the
// exception being handled (see tasks.h: a body that ends by a failure).
void end_by_current_failure();

// In a handler of `raised`, the failure of an entry call on `origin`, a task
// of `origin_scope`: raises it again, or, when it is the owner's refusal of
// the call, the same refusal in the handle's words ("tasking::task: ..."), so
// that a call on a task that has completed reads the same whether the handle
// or the runtime refused it. A failure of the owner's accept body is noted
// for this thread with its origin (see scope: a failure passed on).
[[noreturn]] void rethrow_call_failure(const failure& raised, const scope* origin_scope,
                                       task_id origin);
// In a handler of `raised`, the cancellation of the caller of an entry call:
// raises it again in the handle's words ("tasking::task: the task was
// cancelled ...").
[[noreturn]] void rethrow_call_cancellation(const cancelled& raised);

// How many calls wait in the queue of entry E of `t` (on a family: of all
// its members together), Es being t's entries; one member's with `member`.
template <typename E, typename... Es>
std::int32_t queued_on(task_id t) {
  static_assert(appears_once<E, Es...>, "this task has no such entry");
  std::int32_t n = 0;
  for (std::int32_t m = 0; m < width_v<E>; ++m)
    n += queued_calls(t, index_of<E, Es...>() + m);
  return n;
}
template <typename E, typename... Es>
std::int32_t queued_on(task_id t, std::int32_t member, const char* operation) {
  static_assert(appears_once<E, Es...>, "this task has no such entry");
  static_assert(is_family_v<E>, "only an entry family has members");
  return queued_calls(t, index_of<E, Es...>() + member_in(member, E::family_size, operation));
}

// Raises PROGRAM_ERROR unless the calling task is the one `server` belongs to.
inline void check_owner(const void* server, const char* operation) {
  if (running_server != server) [[unlikely]]
    raise_foreign_server(operation);
}

}  // namespace typed_detail

// The view a task's body has of its own task: the entries it accepts.
template <typename... Entries>
class server {
 public:
  server(const server&) = delete;
  server& operator=(const server&) = delete;
  ~server() = default;

  // Accepts one call on entry E, waiting for it, and serves it with `body`.
  // On a family: a call on any member (the first member with a call, in
  // order), whose number the body takes first.
  template <typename E, typename Body>
  requires(!std::integral<std::remove_cvref_t<Body>>) void accept(Body&& body) {
    static_assert(typed_detail::appears_once<E, Entries...>, "this task has no such entry");
    if constexpr (typed_detail::is_family_v<E>) {
      select(tasking::accept<E>(std::forward<Body>(body)));
    } else {
      typed_detail::check_owner(this, "tasking::server::accept");
      E::template serve<E>(accept_call(typed_detail::index_of<E, Entries...>()), body);
    }
  }
  // Accepts one call on member `member` of family E and serves it with
  // `body`, which takes the member first.
  template <typename E, std::integral Member, typename Body>
  void accept(Member member, Body&& body) {
    static_assert(typed_detail::appears_once<E, Entries...>, "this task has no such entry");
    static_assert(typed_detail::is_family_v<E>, "only an accept on an entry family names a member");
    typed_detail::check_owner(this, "tasking::server::accept");
    const std::int32_t m =
        typed_detail::member_in(member, E::family_size, "tasking::server::accept");
    E::template serve<E>(accept_call(typed_detail::index_of<E, Entries...>() + m), body, m);
  }
  // Accepts one call on entry E, which has no result, with no body (on a
  // family: on any member).
  template <typename E>
  void accept() {
    static_assert(typed_detail::appears_once<E, Entries...>, "this task has no such entry");
    static_assert(std::is_void_v<typename E::result_type>,
                  "an accept with no body cannot give the entry's result");
    if constexpr (typed_detail::is_family_v<E>) {
      select(tasking::accept<E>());
    } else {
      typed_detail::check_owner(this, "tasking::server::accept");
      accept_call(typed_detail::index_of<E, Entries...>());
      complete_rendezvous();
    }
  }
  // The same on member `member` of family E.
  template <typename E, std::integral Member>
  void accept(Member member) {
    static_assert(typed_detail::appears_once<E, Entries...>, "this task has no such entry");
    static_assert(typed_detail::is_family_v<E>, "only an accept on an entry family names a member");
    static_assert(std::is_void_v<typename E::result_type>,
                  "an accept with no body cannot give the entry's result");
    typed_detail::check_owner(this, "tasking::server::accept");
    accept_call(typed_detail::index_of<E, Entries...>() +
                typed_detail::member_in(member, E::family_size, "tasking::server::accept"));
    complete_rendezvous();
  }

  // The deadline of the call that the running accept body serves: the time
  // point by which a timed call (call_for, call_until) had to be accepted,
  // time_point::max() for a call with none. The deadline bounds only the
  // wait for acceptance; a body that would answer by it too reads it here
  // and gives a shorter answer when the time is short. PROGRAM_ERROR outside
  // an accept body.
  real_time::steady_clock::time_point call_deadline() const {
    typed_detail::check_owner(this, "tasking::server::call_deadline");
    return typed_detail::served_call_deadline();
  }

  // How many calls wait on entry E (on a family: on all its members; on
  // member `member` with the argument), not yet accepted: for a guard
  // (`tasking::when(self.queued<E>() > 2, ...)`) or a decision in a body.
  // Only this task takes calls off its queues, so the count can only grow
  // until it accepts; callers may add to it, and a timed or cancelled
  // caller withdraw from it, at any moment.
  //@{
  template <typename E>
  std::int32_t queued() const {
    return typed_detail::queued_on<E, Entries...>(task_);
  }
  template <typename E, std::integral Member>
  std::int32_t queued(Member member) const {
    return typed_detail::queued_on<E, Entries...>(task_, static_cast<std::int32_t>(member),
                                                  "tasking::server::queued");
  }
  //@}

  // The selective accept over `alternatives` (see typed_entries.h).
  template <typename... Alternatives>
  selected select(Alternatives&&... alternatives) {
    typed_detail::check_owner(this, "tasking::server::select");
    return typed_detail::select_among<Entries...>(alternatives...);
  }

  // This task, for the runtime's read-only views (state_of, queued_calls).
  task_id id() const { return task_; }

  // Requested when this task is cancelled (handle.cancel(), scope.cancel(),
  // a scope deadline, a failure of the scope under fail_together), for code
  // that waits outside the runtime: a std::condition_variable_any, a
  // std::jthread. The runtime's own waits raise CANCELLED by themselves.
  std::stop_token stop_token() const {
    typed_detail::check_owner(this, "tasking::server::stop_token");
    return frame_->stop_token(&typed_detail::request_stop_of<>);
  }

 private:
  template <typename Server, typename Body>
  friend class typed_detail::frame;
  template <typename R, typename Body>
  friend class typed_detail::joinable_frame;
  server(task_id self, typed_detail::task_frame* frame) : task_(self), frame_(frame) {}

  task_id task_;
  typed_detail::task_frame* frame_;
};

// A handle on a task whose entries are Entries..., in that order (entry 1
// first). Empty when default-constructed.
template <typename... Entries>
class task {
 public:
  using server = tasking::server<Entries...>;  // what its body gets
  // The task's raw entries: one per single entry, one per member of a family.
  static constexpr std::int32_t entry_count = typed_detail::entry_count_of<Entries...>;

  // An empty handle.
  task() = default;
  // Copies refer to the same task (which lives while a handle does); a
  // handle moved from is empty.
  //@{
  task(const task& other) noexcept : frame_(other.frame_) {
    if (frame_ != nullptr) frame_->retain();
  }
  task(task&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
  task& operator=(const task& other) noexcept {
    task copy(other);
    std::swap(frame_, copy.frame_);
    return *this;
  }
  task& operator=(task&& other) noexcept {
    task taken(std::move(other));
    std::swap(frame_, taken.frame_);
    return *this;
  }
  //@}
  ~task() {
    if (frame_ != nullptr) frame_->release();
  }

  // Calls entry E and returns its result once the rendezvous is over. A call
  // on a family names the member first: `call<E>(member, args...)`, here and
  // in the calls below.
  template <typename E, typename... Args>
  typename E::result_type call(Args&&... args) const {
    return make<E, false>(
        [](task_id t, entry_index e, void* block) {
          call_simple(t, e, block);
          return true;
        },
        typed_detail::no_deadline, std::forward<Args>(args)...);
  }

  // The conditional call: served only when the owner is waiting to accept it
  // at once. Gives true (or the result) when served, false (or nothing) when
  // withdrawn; an out or in_out parameter is written only when served.
  template <typename E, typename... Args>
  typename typed_detail::maybe<typename E::result_type>::type try_call(Args&&... args) const {
    return make<E, true>(
        [](task_id t, entry_index e, void* block) { return conditional_call(t, e, block); },
        typed_detail::no_deadline, std::forward<Args>(args)...);
  }
  // The timed calls: withdrawn when still not accepted by `deadline`, a time
  // point of real_time::steady_clock (or within `timeout`, a std::chrono
  // duration); they give what try_call gives. The deadline bounds the wait
  // for acceptance only: a call accepted in time is served to its end, and
  // its body may read the deadline (server::call_deadline) to bound its
  // answer too.
  //@{
  template <typename E, typename Deadline, typename... Args>
  typename typed_detail::maybe<typename E::result_type>::type call_until(const Deadline& deadline,
                                                                         Args&&... args) const {
    static_assert(!real_time::is_other_clock_time_point_v<Deadline>,
                  "call_until takes a time point of real_time::steady_clock, not of another "
                  "clock: std::chrono::steady_clock and system_clock count from other epochs "
                  "(write real_time::steady_clock::now() + 20ms)");
    static_assert(
        real_time::is_time_point_v<Deadline> || real_time::is_other_clock_time_point_v<Deadline>,
        "call_until takes a time point of real_time::steady_clock "
        "(real_time::steady_clock::now() + 20ms, say); a duration goes to call_for");
    if constexpr (real_time::is_time_point_v<Deadline>) {
      return timed<E>(real_time::time_of(deadline), std::forward<Args>(args)...);
    }
  }
  template <typename E, typename Timeout, typename... Args>
  typename typed_detail::maybe<typename E::result_type>::type call_for(const Timeout& timeout,
                                                                       Args&&... args) const {
    static_assert(real_time::is_duration_v<Timeout>,
                  "call_for takes a std::chrono duration (20ms, say); a deadline, a time point of "
                  "real_time::steady_clock, goes to call_until");
    if constexpr (real_time::is_duration_v<Timeout>) {
      return timed<E>(real_time::deadline_after(real_time::nanoseconds_of(timeout)),
                      std::forward<Args>(args)...);
    }
  }
  //@}

  // Cancels the task (tasking::cancel): its current wait or its next one
  // raises CANCELLED in its body, and its server's stop token is requested.
  // Does nothing once the body has ended.
  void cancel() const { frame().cancel(); }

  // How many calls wait on entry E of the task (on a family: on all its
  // members; on member `member` with the argument), not yet accepted: a
  // call counts from when it is queued until the owner takes it (or it is
  // withdrawn), so a test tells a call queued (1) from one taken (0) by it,
  // and waits for either with no sleep once every task is blocked
  // (tasking::wait_until_blocked). TASKING_ERROR once the master has
  // completed.
  //@{
  template <typename E>
  std::int32_t queued() const {
    return typed_detail::queued_on<E, Entries...>(id());
  }
  template <typename E, std::integral Member>
  std::int32_t queued(Member member) const {
    return typed_detail::queued_on<E, Entries...>(id(), static_cast<std::int32_t>(member),
                                                  "tasking::task::queued");
  }
  //@}

  // The task the handle refers to, for the runtime's read-only views
  // (state_of, queued_calls); TASKING_ERROR once its master has completed.
  task_id id() const { return frame().id(); }
  // Whether the handle refers to a task (it is not empty).
  explicit operator bool() const { return frame_ != nullptr; }

  // The raw index of entry E (of a family's first member), and of member
  // `member` of family E.
  //@{
  template <typename E>
  static constexpr entry_index index_of() {
    static_assert(typed_detail::appears_once<E, Entries...>, "this task has no such entry");
    return typed_detail::index_of<E, Entries...>();
  }
  template <typename E>
  static entry_index index_of(std::int32_t member) {
    static_assert(typed_detail::is_family_v<E>, "only an entry family has members");
    return index_of<E>() + typed_detail::member_in(member, E::family_size, "tasking::task");
  }
  //@}

 private:
  friend class tasking::scope;
  template <typename R>
  friend class joinable;
  explicit task(typed_detail::task_frame* frame) : frame_(frame) { frame_->retain(); }
  static const std::string* entry_names() { return typed_detail::entry_names<Entries...>(); }

  typed_detail::task_frame& frame() const;

  // The timed call by `deadline`.
  template <typename E, typename... Args>
  auto timed(real_time::Time deadline, Args&&... args) const {
    return make<E, true>(
        [deadline](task_id t, entry_index e, void* block) {
          return timed_call_until(t, e, block, deadline);
        },
        deadline, std::forward<Args>(args)...);
  }

  // A call on E (on a family: on the member its first argument names) by
  // `raw`, which makes the raw call with `deadline`.
  template <typename E, bool Withdrawable, typename Raw, typename... Args>
  auto make(Raw raw, real_time::Time deadline, Args&&... args) const {
    static_assert(typed_detail::appears_once<E, Entries...>, "this task has no such entry");
    if constexpr (typed_detail::is_family_v<E>) {
      static_assert(sizeof...(Args) >= 1, "a call on an entry family names the member first");
      if constexpr (sizeof...(Args) >= 1) {
        return make_on_member<E, Withdrawable>(raw, deadline, std::forward<Args>(args)...);
      }
    } else {
      return make_at<E, Withdrawable>(raw, index_of<E>(), deadline, std::forward<Args>(args)...);
    }
  }
  template <typename E, bool Withdrawable, typename Raw, typename Member, typename... Args>
  auto make_on_member(Raw raw, real_time::Time deadline, Member member, Args&&... args) const {
    static_assert(std::is_integral_v<Member>, "a call on an entry family names the member first");
    if constexpr (std::is_integral_v<Member>) {
      const entry_index e =
          index_of<E>() + typed_detail::member_in(member, E::family_size, "tasking::task");
      return make_at<E, Withdrawable>(raw, e, deadline, std::forward<Args>(args)...);
    }
  }
  template <typename E, bool Withdrawable, typename Raw, typename... Args>
  auto make_at(Raw raw, entry_index e, real_time::Time deadline, Args&&... args) const {
    static_assert(E::template callable_with<Args...>,
                  "the arguments do not match the entry's parameters (an out or in_out "
                  "parameter takes a variable of exactly its type)");
    typed_detail::task_frame& f = frame();
    (void)adopt_thread();  // a thread the runtime did not start calls too
    using form = typed_detail::task_frame::call_form;
    const task_id t = f.pin(e, !Withdrawable                           ? form::simple
                               : deadline == typed_detail::no_deadline ? form::conditional
                                                                       : form::timed);
    const typed_detail::at_exit unpins([&f] { f.unpin(); });
    try {
      return E::template make_call<E, Withdrawable>([&](void* block) { return raw(t, e, block); },
                                                    deadline, std::forward<Args>(args)...);
    } catch (const failure& raised) {
      typed_detail::rethrow_call_failure(raised, f.owner_scope, t);
    } catch (const cancelled& raised) {
      typed_detail::rethrow_call_cancellation(raised);
    }
  }

  typed_detail::task_frame* frame_ = nullptr;
};

namespace typed_detail {

[[noreturn]] void raise_empty_handle();

// An object that a scope owns (scope::make).
struct owned_base {
  owned_base() = default;
  owned_base(const owned_base&) = delete;
  owned_base& operator=(const owned_base&) = delete;
  virtual ~owned_base() = default;
  owned_base* next = nullptr;
};
template <typename T>
struct owned final : owned_base {
  template <typename... Args>
  explicit owned(std::in_place_t, Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
};

template <typename Server, typename Body>
class frame final : public task_frame {
 public:
  template <typename B>
  frame(std::in_place_t, B&& body) : body_(std::in_place, std::forward<B>(body)) {}

  // The task's body: completes its activation, runs the callable, completes
  // the task on every way out, then closes the frame.
  static void run(void* arg) {
    auto& self = *static_cast<frame*>(arg);
    const at_exit closes_last([&self] { self.close(); });
    try {
      const task_body_scope completes_on_every_way_out;
      self.mark_started();
      complete_activation();
      Server server_view(tasking::self(), &self);
      running_server = &server_view;
      if constexpr (std::is_invocable_v<Body&, Server&>) {
        (*self.body_)(server_view);
      } else {
        (*self.body_)();
      }
    } catch (...) {
      // The task is completed here, before the frame closes: a call pinned
      // on it may wait in the task's queues, and only the completion
      // releases it (with TASKING_ERROR naming this failure). The failure
      // goes no further, but to a scope that fails together.
      end_by_current_failure();
      report_failure(self.owner_scope, tasking::self(), std::current_exception());
    }
  }

 private:
  void destroy_body() override { body_.reset(); }

  std::optional<Body> body_;
};

// A body's failure as its joiners and its scope report it: of the same kind,
// "<task>: <message>"; a body ended by its cancellation is TASKING_ERROR
// "<task>: cancelled before it ended".
failure named_failure(task_id t, const failure& f);

// What a joinable task's body ended with: its value, or its failure. Written
// by the task's thread before `ready` is set (release); read by joiners once
// they have seen it set (acquire) or been served the join entry.
template <typename R>
struct result_cell {
  std::atomic<bool> ready{false};
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  std::optional<failure> failed;
};

}  // namespace typed_detail

// The entry on which the joiners of a joinable task wait for its body's end.
struct join_entry : entry_of<void()> {};

namespace typed_detail {

template <typename R, typename Body>
class joinable_frame final : public task_frame {
 public:
  template <typename B>
  joinable_frame(std::in_place_t, B&& body) : body_(std::in_place, std::forward<B>(body)) {}

  // Runs the body into the cell, then serves the joiners until nothing can
  // call the task any more (or it is cancelled: the joiners then read the
  // cell without a rendezvous).
  static void run(void* arg) {
    auto& self = *static_cast<joinable_frame*>(arg);
    const at_exit closes_last([&self] { self.close(); });
    const task_body_scope completes_on_every_way_out;
    self.mark_started();
    complete_activation();
    server<join_entry> view(tasking::self(), &self);
    running_server = &view;
    self.produce(view);
    self.cell.ready.store(true, std::memory_order_release);
    try {
      while (!view.select(accept<join_entry>(), or_terminate).terminated) {
      }
    } catch (const cancelled&) {
      // The joiners read the cell without a rendezvous.
    }
  }

  result_cell<R> cell;

 private:
  void produce(server<join_entry>& view) {
    try {
      if constexpr (std::is_invocable_v<Body&, std::stop_token>) {
        if constexpr (std::is_void_v<R>) {
          (*body_)(view.stop_token());
          cell.value.emplace();
        } else {
          cell.value.emplace((*body_)(view.stop_token()));
        }
      } else if constexpr (std::is_void_v<R>) {
        (*body_)();
        cell.value.emplace();
      } else {
        cell.value.emplace((*body_)());
      }
    } catch (...) {
      report_failure(owner_scope, view.id(), std::current_exception());
      cell.failed.emplace(named_failure(view.id(), as_failure(std::current_exception())));
    }
  }
  void destroy_body() override { body_.reset(); }

  std::optional<Body> body_;
};

[[noreturn]] void raise_empty_joinable();

}  // namespace typed_detail

// A handle on a task whose body gives a result (scope::spawn_joinable).
// Copies are cheap and refer to the same task.
template <typename R>
class joinable {
 public:
  joinable() = default;

  // Waits until the task's body has ended and returns its result, or raises
  // its failure: of the same kind, "<task>: <message>" (TASKING_ERROR
  // "<task>: cancelled before it ended" for a body its cancellation ended).
  // The wait is an entry call, so a cancelled joiner stops waiting with
  // CANCELLED. May be called again, by the scope's owner and its tasks; each
  // call gives a copy of the value.
  R join() const {
    if (cell_ == nullptr) typed_detail::raise_empty_joinable();
    if (!cell_->ready.load(std::memory_order_acquire)) {
      try {
        task_.template call<join_entry>();
      } catch (const failure&) {
        // A task that ended without serving the join has filled the cell
        // first. (The joiner's own cancellation is no failure: it goes on.)
        if (!cell_->ready.load(std::memory_order_acquire)) throw;
      }
    }
    if (cell_->failed) throw *cell_->failed;
    if constexpr (!std::is_void_v<R>) return *cell_->value;
  }
  // Whether the body has ended (join would not wait).
  bool ready() const { return cell_ != nullptr && cell_->ready.load(std::memory_order_acquire); }

  void cancel() const { task_.cancel(); }                      // cancels the task (task::cancel)
  task_id id() const { return task_.id(); }                    // the task (task::id)
  explicit operator bool() const { return cell_ != nullptr; }  // whether it refers to a task

 private:
  friend class scope;
  joinable(task<join_entry> t, typed_detail::result_cell<R>* cell)
      : task_(std::move(t)), cell_(cell) {}

  task<join_entry> task_;
  typed_detail::result_cell<R>* cell_ = nullptr;  // in the frame, which task_ keeps
};

// What a scope that fails together raises: its first failure, of the same
// kind and message, with the failures that ended bodies after it, each
// "<task>: <message>" of its own kind, in the order they came. The message
// ends with " (and 1 later failure)" or " (and N later failures)" when there
// are any. Caught as a `failure` like any other.
class scope_failure : public failure {
 public:
  // `first`, whose message already counts the later failures, and those.
  scope_failure(const failure& first, std::vector<failure> later);
  // The later failures; empty when only one body failed. (A failure that no
  // memory was left to keep is counted in the message but missing here.)
  const std::vector<failure>& later() const noexcept { return later_; }

 private:
  std::vector<failure> later_;
};

// Makes a scope fail together (see scope).
struct fail_together_t {
  explicit fail_together_t() = default;
};
// Passed to scope's constructor: `tasking::scope s(tasking::fail_together);`.
inline constexpr fail_together_t fail_together{};

template <typename... Entries>
typed_detail::task_frame& task<Entries...>::frame() const {
  if (frame_ == nullptr) [[unlikely]]
    typed_detail::raise_empty_handle();
  return *frame_;
}

// A master whose tasks are made from callables (see the top of this file).
class scope {
 public:
  // A scope whose tasks' failures go no further than each task.
  scope();
  // A scope that fails together: the first failure that ends a body of the
  // scope (a cancellation is none) cancels the scope's other tasks (their
  // cancellation says cancel_cause::sibling_failed), and is raised in the
  // owner when the scope is left, once every task has terminated, as a
  // scope_failure: of the same kind, "<task>: <message>", with " (and N later
  // failures)" when more bodies failed after it, which it keeps. Two
  // failures are only the consequences of one, and count as it, whichever
  // body ends first:
  // - a failure passed on from a rendezvous (an accept body's failure,
  //   raised in its caller, that ends the caller's body) is the failure of
  //   the task whose accept body raised it, when that task is of this scope;
  // - a refusal (TASKING_ERROR "... entry call on a task that has completed
  //   (<task> ended by ...)") that ends a body is the failure of the task
  //   that refused, when that task is of this scope and ended by a failure;
  //   when its cancellation ended it, the refusal counts for nothing once
  //   the scope has failed (the policy cancelled it), and as the caller's
  //   own failure before.
  // The same failure (same task, kind and message) counts once. A scope left
  // by an exception of its own raises nothing more.
  explicit scope(fail_together_t);
  ~scope() noexcept(false) = default;
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;

  // Creates and starts a task of type Task (a `task<Entries...>`) named
  // `name`, whose body is `body`, called with the task's server (or with
  // nothing). Returns once the body has begun. Raises STORAGE_ERROR when no
  // memory is left, TASKING_ERROR when the thread cannot be started (the
  // handle would refer to a task that never runs), PROGRAM_ERROR when called
  // by another task than the scope's own.
  template <typename Task, typename Body>
  Task spawn(std::string_view name, Body&& body) {
    using server_type = typename Task::server;
    using body_type = std::decay_t<Body>;
    static_assert(std::is_invocable_v<body_type&, server_type&> ||
                      (Task::entry_count == 0 && std::is_invocable_v<body_type&>),
                  "a task's body takes its task's server (Task::server&); a task with no entries "
                  "may take nothing");
    check_owner("tasking::scope::spawn");
    auto* f = new_frame<typed_detail::frame<server_type, body_type>>(std::forward<Body>(body));
    start(f, &typed_detail::frame<server_type, body_type>::run, Task::entry_count, name,
          Task::entry_names());
    return Task(f);
  }

  // An object owned by the scope, made from `args`, for the scope's tasks
  // and its own code to share by reference: it is destroyed after the
  // master has completed (and after the tasks' bodies), so no task outlives
  // it. Raises STORAGE_ERROR when no memory is left, PROGRAM_ERROR when
  // called by another task than the scope's own.
  template <typename T, typename... Args>
  T& make(Args&&... args) {
    check_owner("tasking::scope::make");
    typed_detail::owned<T>* o = nullptr;
    try {
      o = new typed_detail::owned<T>(std::in_place, std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      raise_no_memory("tasking::scope::make");
    }
    objects_.push(o);
    return o->value;
  }

  // As spawn, for a task with no entries whose body (called with the task's
  // std::stop_token, or with nothing) returns a result: the handle's join()
  // waits for the body's end and gives that result or its failure.
  template <typename Body>
  auto spawn_joinable(std::string_view name, Body&& body) {
    using body_type = std::decay_t<Body>;
    constexpr bool takes_token = std::is_invocable_v<body_type&, std::stop_token>;
    static_assert(takes_token || std::is_invocable_v<body_type&>,
                  "a joinable task's body takes a std::stop_token, or nothing");
    using result_type =
        typename std::conditional_t<takes_token, std::invoke_result<body_type&, std::stop_token>,
                                    std::invoke_result<body_type&>>::type;
    using frame_type = typed_detail::joinable_frame<result_type, body_type>;
    check_owner("tasking::scope::spawn_joinable");
    auto* f = new_frame<frame_type>(std::forward<Body>(body));
    start(f, &frame_type::run, 1, name);
    return joinable<result_type>(task<join_entry>(f), &f->cell);
  }

  // Cancels every task of the scope (tasking::cancel_master), and those it
  // spawns from then on; the scope is still left only once they have
  // terminated. Any task may call it while the scope lives.
  void cancel();
  // Cancels the scope's tasks once the clock reaches `deadline`, a time point
  // of real_time::steady_clock (or after `timeout`, a std::chrono duration),
  // unless the scope has been left by then. Only the scope's own task may
  // set one; the earliest set acts.
  //@{
  template <typename Deadline>
  void cancel_at(const Deadline& deadline) {
    static_assert(real_time::is_time_point_v<Deadline>,
                  "cancel_at takes a time point of real_time::steady_clock "
                  "(real_time::steady_clock::now() + 20ms, say); a duration goes to cancel_after");
    if constexpr (real_time::is_time_point_v<Deadline>)
      cancel_at_reading(real_time::time_of(deadline));
  }
  template <typename Timeout>
  void cancel_after(const Timeout& timeout) {
    static_assert(real_time::is_duration_v<Timeout>,
                  "cancel_after takes a std::chrono duration (20ms, say); a deadline, a time "
                  "point of real_time::steady_clock, goes to cancel_at");
    if constexpr (real_time::is_duration_v<Timeout>) {
      cancel_at_reading(real_time::deadline_after(real_time::nanoseconds_of(timeout)));
    }
  }
  //@}

 private:
  // Frames go to the scope's list as soon as they are made, and stay there
  // until the master has completed: destroyed after master_.
  class frame_list {
   public:
    frame_list() = default;
    frame_list(const frame_list&) = delete;
    frame_list& operator=(const frame_list&) = delete;
    ~frame_list();
    void push(typed_detail::task_frame* f);

   private:
    typed_detail::task_frame* head_ = nullptr;
  };

  // The objects of make, newest first; destroyed after frames_.
  class object_list {
   public:
    object_list() = default;
    object_list(const object_list&) = delete;
    object_list& operator=(const object_list&) = delete;
    ~object_list();
    void push(typed_detail::owned_base* o) {
      o->next = head_;
      head_ = o;
    }

   private:
    typed_detail::owned_base* head_ = nullptr;
  };

  template <typename Frame, typename Body>
  Frame* new_frame(Body&& body) {
    Frame* f = nullptr;
    try {
      f = new Frame(std::in_place, std::forward<Body>(body));
    } catch (const std::bad_alloc&) {
      raise_no_memory("tasking::scope::spawn");
    }
    frames_.push(f);
    return f;
  }
  [[noreturn]] static void raise_no_memory(const char* operation);
  void check_owner(const char* operation) const;
  // `entry_names` names the task's entries (typed_detail::entry_names), or null.
  void start(typed_detail::task_frame* f, task_body body, std::int32_t entry_count,
             std::string_view name, const std::string* entry_names = nullptr);

  void cancel_at_reading(real_time::Time deadline);
  friend void typed_detail::report_failure(scope* s, task_id t, const std::exception_ptr& x);
  void body_failed(task_id t, const std::exception_ptr& x);

  // The failures of a scope that fails together: the first, and those that
  // came after it. Raises them when destroyed, after everything else of the
  // scope. Written by the tasks' threads under `l_`.
  class failure_report {
   public:
    explicit failure_report(bool together)
        : together_(together), exceptions_(std::uncaught_exceptions()) {}
    ~failure_report() noexcept(false);
    failure_report(const failure_report&) = delete;
    failure_report& operator=(const failure_report&) = delete;

    bool together() const { return together_; }
    // Records a failure of `origin`; true for the first. One already
    // recorded for the same task, of the same kind and message, is not
    // counted again.
    bool record(task_id origin, const failure& named);
    // Whether a failure has been recorded.
    bool has_failed();

   private:
    struct counted {
      task_id origin;
      failure named;
    };
    const bool together_;
    const int exceptions_;
    std::mutex l_;
    std::optional<failure> first_;
    std::int32_t later_ = 0;
    std::vector<failure> kept_;     // the later failures, as far as memory allowed
    std::vector<counted> counted_;  // every failure recorded
  };

  failure_report report_;  // destroyed last of all
  task_id owner_;
  object_list objects_;  // destroyed last
  frame_list frames_;
  master_scope master_;  // completes first: before the frames are released
};

}  // namespace tasking
