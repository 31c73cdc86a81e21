// Misuse and the edges of the task protocol: callers of a task that never
// started, tasks created for a body's own level, accepts inside an entry
// body, a rendezvous a body leaves open, calls on one's own entry, and a chain
// refused because a body is not ready.
//
// Every case either raises at once or releases each blocked caller; none may
// leave a task waiting for ever (the CTest timeout turns such a hang into a
// failure). The tests synchronise on the runtime's own states and check what
// the scripts recorded once their crew has been joined. Under
// ThreadSanitizer with detect_deadlocks=1 the first two cases also check the
// lock order on the path that releases the callers of a never-started task.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "crew.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/internal/task_record.h"
#include "tasking/tasks.h"

namespace tasking {
// Prints a state as its number in gtest's messages.
static void PrintTo(task_states s, std::ostream* os) {
  *os << static_cast<int>(s);
}
}  // namespace tasking

namespace {

using tasking::accept_alternative;
using tasking::entry_index;
using tasking::failure;
using tasking::failure_kind;
using tasking::task_id;
using tasking::task_states;

constexpr bool ready = true;
// No address space holds a stack this large: the thread cannot start.
constexpr std::int64_t unmappable_stack = std::int64_t{1} << 60;

using test_support::await;
using test_support::await_queued;
using test_support::await_state;
using test_support::crew;

// The failure that `operation` raises, or none when it returns.
template <typename Operation>
std::optional<failure> failure_from(Operation&& operation) {
  try {
    operation();
  } catch (const failure& f) {
    return f;
  }
  return std::nullopt;
}

void expect_failure(const std::optional<failure>& f, failure_kind kind,
                    const std::string& message) {
  ASSERT_TRUE(f.has_value()) << "expected: " << message;
  EXPECT_EQ(f->kind(), kind) << f->message();
  EXPECT_EQ(f->message(), message);
}

void never_runs(void*) {
  const tasking::task_body_scope completes;
  ADD_FAILURE() << "the body of a task that was never started ran";
}

// ---------------------------------------------------------------------------
// Callers of a task that never started

// A crew task A creates `c` (one entry) for a master of its own; the
// environment task queues a call on c and A disposes of c without its ever
// running. The environment has locked its own lock before A's (creating A);
// releasing the caller takes the environment's lock, so A must do it while
// holding neither its own lock nor c's.
void check_caller_of_unstarted_task_is_released(bool thread_cannot_start) {
  std::atomic<task_id> unstarted{nullptr};
  std::optional<failure> activation;
  task_states state_after_activation = task_states::unactivated;
  bool callable_after_activation = true;
  crew tasks;
  tasks.start(0, [&] {
    tasking::master_scope inner;
    const task_id c = tasking::create_task(
        tasking::unspecified_priority,
        thread_cannot_start ? unmappable_stack : tasking::unspecified_size, 1, inner.level(),
        never_runs, nullptr, &ready, inner.chain(), "unstarted");
    unstarted = c;
    await_queued(c, 1, 1);
    if (thread_cannot_start) {
      activation = failure_from([&] { inner.activate(); });
      state_after_activation = tasking::state_of(c);
      callable_after_activation = tasking::is_callable(c);
    }
  });  // leaving `inner` disposes of c if activation did not
  await([&] { return unstarted.load() != nullptr; });
  const std::optional<failure> call =
      failure_from([&] { tasking::call_simple(unstarted, 1, nullptr); });
  tasks.join();

  ASSERT_TRUE(call.has_value()) << "the caller returned as if served";
  EXPECT_EQ(call->kind(), failure_kind::tasking_error) << call->message();
  if (thread_cannot_start) {
    expect_failure(activation, failure_kind::tasking_error,
                   "tasking::activate_tasks: Failure during activation");
    EXPECT_EQ(state_after_activation, task_states::terminated);
    EXPECT_FALSE(callable_after_activation);
  }
}

TEST(unstarted_task, its_caller_is_released_when_the_master_is_left_without_activating_it) {
  check_caller_of_unstarted_task_is_released(false);
}

TEST(unstarted_task, its_caller_is_released_when_its_thread_cannot_start) {
  check_caller_of_unstarted_task_is_released(true);
}

// A crew task creates `u` for the crew's own master (an outer one for it) on
// a chain of its own and ends without activating it, while another task of
// the crew has a call queued on u. Nothing can activate u any more: it is
// disposed of when its creator terminates and the caller released, so that
// leaving the crew's master, which waits for that caller, ends.
TEST(unstarted_task, created_for_an_outer_master_its_caller_is_released_when_its_creator_ends) {
  std::atomic<task_id> unstarted{nullptr};
  std::optional<failure> call;
  crew tasks;
  const tasking::master_level outer = tasking::current_master();
  tasks.add(0, [&] {
    tasking::activation_chain own_chain;
    const task_id u = tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size,
                                           1, outer, never_runs, nullptr, &ready, own_chain, "u");
    unstarted = u;
    await_queued(u, 1, 1);
  });
  tasks.add(0, [&] {
    await([&] { return unstarted.load() != nullptr; });
    call = failure_from([&] { tasking::call_simple(unstarted, 1, nullptr); });
  });
  tasks.activate();
  tasks.join();
  expect_failure(
      call, failure_kind::tasking_error,
      "tasking::cancel_queued_entry_calls: called task completed before accepting the call");
}

// ---------------------------------------------------------------------------
// Tasks created for a body's own level

// Whether the list of all tasks still holds the record of `t`, or of a task
// that depends on it. Compares addresses only: `t` may have been freed.
bool listed(task_id t) {
  tasking::internal::rts_lock.lock();
  bool found = false;
  for (task_id c = tasking::internal::all_tasks_list; c != nullptr; c = c->all_tasks_link) {
    if (c == t || c->parent == t) found = true;
  }
  tasking::internal::rts_lock.unlock();
  return found;
}

void grandchild_body(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& waits_for_release = *static_cast<const bool*>(arg);
  if (waits_for_release) tasking::entry<1>::accept([] {});
}

// A parent creates a child for its body's own level (current_master(), no
// enter_master). The parent may not terminate before the child has, and the
// crew's master, waiting for the parent, must not hang: in either order of
// the two bodies' ends. Once the crew is joined both records are gone from
// the list of all tasks (ASan checks that neither was used after its free).
TEST(body_master, a_task_terminates_only_after_the_tasks_created_for_its_body_level) {
  for (const bool parent_ends_first : {true, false}) {
    SCOPED_TRACE(parent_ends_first ? "the parent's body ends first"
                                   : "the child's body ends first");
    bool child_waits_for_release = parent_ends_first;
    std::atomic<task_id> child{nullptr};
    crew tasks;
    const task_id parent = tasks.start(0, [&] {
      tasking::activation_chain chain;
      const task_id c = tasking::create_task(
          tasking::unspecified_priority, tasking::unspecified_size, 1, tasking::current_master(),
          grandchild_body, &child_waits_for_release, &ready, chain, "child");
      tasking::activate_tasks(chain);
      child = c;
      if (!parent_ends_first) await_state(c, task_states::terminated);
    });
    await([&] { return child.load() != nullptr; });
    if (parent_ends_first) {
      await_state(child, task_states::acceptor_sleep);
      // The parent's body has ended; it now waits for its child.
      await([&] {
        const task_states s = tasking::state_of(parent);
        return s == task_states::master_completion_sleep || s == task_states::terminated;
      });
      EXPECT_EQ(tasking::state_of(parent), task_states::master_completion_sleep);
      EXPECT_FALSE(tasking::is_callable(parent));
      tasking::entry<1>::call(child);
    }
    tasks.join();  // the crew's master must not hang
    EXPECT_FALSE(listed(parent)) << "the parent's record, or its child's, outlived the crew";
  }
}

// ---------------------------------------------------------------------------
// Accepting inside an entry body

struct nested_accept_case {
  const char* name;
  void (*accept_again)();
  const char* message;
};

const nested_accept_case nested_accepts[] = {
    {"accept_call", [] { tasking::accept_call(2); },
     "tasking::accept_call: accept inside an entry body"},
    {"selective_wait",
     [] {
       const accept_alternative on_2[] = {{false, 2}};
       tasking::selective_wait({on_2, 1}, tasking::select_mode::else_mode);
     },
     "tasking::selective_wait: accept inside an entry body"},
};

// The owner serves entry 1 and, in its body, accepts again while a call waits
// on entry 2. The inner accept raises PROGRAM_ERROR and takes nothing; through
// serve_rendezvous the outer caller gets the same failure and the owner then
// serves entry 2 as usual.
TEST(nested_accept, raises_program_error_which_reaches_the_outer_caller) {
  for (const nested_accept_case& c : nested_accepts) {
    SCOPED_TRACE(c.name);
    std::optional<failure> owner_saw;
    std::int32_t queued_on_2_after_failure = -1;
    std::optional<failure> second_caller_saw;
    crew tasks;
    const task_id owner = tasks.start(2, [&] {
      owner_saw = failure_from([&] { tasking::entry<1>::accept([&] { c.accept_again(); }); });
      queued_on_2_after_failure = tasking::queued_calls(tasking::self(), 2);
      tasking::entry<2>::accept([] {});
    });
    tasks.start(0,
                [&] { second_caller_saw = failure_from([&] { tasking::entry<2>::call(owner); }); });
    await_queued(owner, 2, 1);
    const std::optional<failure> outer_caller_saw =
        failure_from([&] { tasking::entry<1>::call(owner); });
    tasks.join();

    expect_failure(outer_caller_saw, failure_kind::program_error, c.message);
    expect_failure(owner_saw, failure_kind::program_error, c.message);
    EXPECT_EQ(queued_on_2_after_failure, 1);
    EXPECT_FALSE(second_caller_saw.has_value()) << second_caller_saw->message();
  }
}

// ---------------------------------------------------------------------------
// A rendezvous the body leaves open

enum class open_end { returns, throws };

// The body accepts with raw accept_call and ends, by return or by exception,
// without completing the rendezvous: its caller, asleep in the call, is
// released with TASKING_ERROR when the task completes.
TEST(open_rendezvous, its_caller_is_released_with_tasking_error_when_the_owner_completes) {
  for (const open_end how : {open_end::returns, open_end::throws}) {
    SCOPED_TRACE(how == open_end::returns ? "the body returns" : "the body throws");
    const task_id caller = tasking::self();
    crew tasks;
    const task_id owner = tasks.start(1, [&] {
      tasking::accept_call(1);
      await_state(caller, task_states::entry_caller_sleep);
      if (how == open_end::throws) throw std::runtime_error("body left with its rendezvous open");
    });
    const std::optional<failure> call =
        failure_from([&] { tasking::call_simple(owner, 1, nullptr); });
    tasks.join();
    ASSERT_TRUE(call.has_value()) << "the caller returned as if served";
    EXPECT_EQ(call->kind(), failure_kind::tasking_error) << call->message();
  }
}

// An owner that hands on no exception at all: the caller and the owner both
// get PROGRAM_ERROR saying so, and the process goes on.
TEST(open_rendezvous, ended_with_an_empty_exception_fails_in_caller_and_owner) {
  std::optional<failure> in_owner;
  crew tasks;
  const task_id owner = tasks.start(1, [&] {
    tasking::accept_call(1);
    in_owner = failure_from([] { tasking::exceptional_complete_rendezvous(std::exception_ptr{}); });
  });
  const std::optional<failure> call =
      failure_from([&] { tasking::call_simple(owner, 1, nullptr); });
  tasks.join();
  const std::string message = "tasking::exceptional_complete_rendezvous: no exception to hand on";
  expect_failure(call, failure_kind::program_error, message);
  expect_failure(in_owner, failure_kind::program_error, message);
}

// ---------------------------------------------------------------------------
// A thread the runtime did not start

// Every operation that acts on the calling task raises PROGRAM_ERROR on such
// a thread, which the thread may catch; none of them aborts the process or
// touches the task it names.
TEST(foreign_thread, gets_program_error_from_every_operation_on_the_calling_task) {
  const task_id environment = tasking::self();
  const accept_alternative alternative{false, 1};
  const tasking::accept_list list{&alternative, 1};
  const struct {
    const char* name;
    std::function<void()> operation;
  } cases[] = {
      {"self", [] { tasking::self(); }},
      {"call_simple", [&] { tasking::call_simple(environment, 1, nullptr); }},
      {"accept_call", [] { tasking::accept_call(1); }},
      {"selective_wait", [&] { tasking::selective_wait(list, tasking::select_mode::else_mode); }},
      {"delay_for", [] { real_time::delay_for(1); }},
      {"delay_until", [] { real_time::delay_until(real_time::clock()); }},
      {"enter_master", [] { tasking::enter_master(); }},
      {"master_scope", [] { tasking::master_scope scope; }},
      {"complete_task", [] { tasking::complete_task(); }},
  };
  for (const auto& c : cases) {
    std::optional<failure> got;
    std::thread foreign([&] { got = failure_from(c.operation); });
    foreign.join();
    SCOPED_TRACE(c.name);
    expect_failure(got, failure_kind::program_error,
                   "tasking::self: called on a thread that is not a task");
  }
  EXPECT_EQ(tasking::state_of(environment), task_states::runnable);
  EXPECT_TRUE(tasking::is_callable(environment));
}

// ---------------------------------------------------------------------------
// A call on one's own entry

// Nobody but the caller could accept it: it raises at once, queues nothing,
// and the task's entry serves other callers as before.
TEST(self_call, raises_program_error_at_once_and_queues_nothing) {
  std::optional<failure> self_call;
  std::int32_t queued_after = -1;
  crew tasks;
  const task_id owner = tasks.start(1, [&] {
    self_call = failure_from([] { tasking::call_simple(tasking::self(), 1, nullptr); });
    queued_after = tasking::queued_calls(tasking::self(), 1);
    tasking::entry<1>::accept([] {});
  });
  await_state(owner, task_states::acceptor_sleep);
  EXPECT_NO_THROW(tasking::entry<1>::call(owner));
  tasks.join();
  expect_failure(self_call, failure_kind::program_error,
                 "tasking::call_simple: entry call on the caller's own entry");
  EXPECT_EQ(queued_after, 0);
}

// ---------------------------------------------------------------------------
// A chain refused because a body is not ready

constexpr int chain_length = 4;

struct started_member {
  std::atomic<long> thread_id{0};
};

void record_thread_body(void* arg) {
  const tasking::task_body_scope completes;
  static_cast<started_member*>(arg)->thread_id = syscall(SYS_gettid);
  tasking::complete_activation();
}

// Linux hands out thread ids in increasing order, wrapping at pid_max: ids
// given in that order read as a rotation of an ascending sequence, with at
// most one descent counted cyclically (the last back to the first included).
bool in_allocation_order(const std::array<long, chain_length>& ids) {
  int descents = 0;
  for (int i = 0; i < chain_length; ++i) {
    if (ids[i] > ids[(i + 1) % chain_length]) ++descents;
  }
  return descents <= 1;
}

// The refused chain is left as it was built, newest first, its tasks
// unactivated; once the body is ready the same chain activates, starting the
// threads in creation order.
TEST(activation_retry,
     a_chain_refused_for_an_unready_body_keeps_its_order_and_starts_later_in_creation_order) {
  bool body_ready = false;
  std::array<started_member, chain_length> members;
  tasking::master_scope master;
  std::array<task_id, chain_length> created{};
  for (int i = 0; i < chain_length; ++i) {
    created[i] = tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                                      master.level(), record_thread_body, &members[i],
                                      i == 1 ? &body_ready : &ready, master.chain(), "member");
  }

  const std::optional<failure> refused = failure_from([&] { master.activate(); });
  expect_failure(refused, failure_kind::program_error,
                 "tasking::activate_tasks: Some tasks have not been elaborated");
  EXPECT_EQ(master.chain().head, created[chain_length - 1]);
  for (int i = 0; i < chain_length; ++i) {
    EXPECT_EQ(created[i]->activation_link, i == 0 ? nullptr : created[i - 1]) << "member " << i;
    EXPECT_EQ(tasking::state_of(created[i]), task_states::unactivated) << "member " << i;
  }

  body_ready = true;
  ASSERT_NO_THROW(master.activate());
  EXPECT_EQ(master.chain().head, nullptr);
  std::array<long, chain_length> ids{};
  for (int i = 0; i < chain_length; ++i) {
    ids[i] = members[i].thread_id;
    EXPECT_NE(ids[i], 0) << "member " << i << " did not run";
  }
  EXPECT_TRUE(in_allocation_order(ids)) << "thread ids in creation order: " << ids[0] << " "
                                        << ids[1] << " " << ids[2] << " " << ids[3];
}

}  // namespace
