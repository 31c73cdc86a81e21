// Cancellation of raw tasks: each wait it ends raises CANCELLED in the
// cancelled task (which sticks), a queued call is withdrawn, a rendezvous in
// progress is not cut short, dependents are cancelled with their parent, and
// the terminate alternative taken first wins.
//
// The tests synchronise on the runtime's states (a task in delay_sleep, a
// call queued) and check what the scripts recorded once their crew has been
// joined; a hang is a CTest time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crew.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::accept_list;
using tasking::failure;
using tasking::failure_kind;
using tasking::select_mode;
using tasking::task_id;
using tasking::task_states;

using test_support::await;
using test_support::await_queued;
using test_support::await_state;
using test_support::crew;
using test_support::failure_of;
using test_support::failure_raised;

constexpr real_time::Duration hour = real_time::seconds(3600);
constexpr accept_alternative entry_1[] = {{false, 1}};
constexpr accept_list entry_1_list{entry_1, 1};

// A task parked in a server `waits` forever in one of the runtime's waits,
// `state`; its cancellation must end it with CANCELLED.
struct wait_case {
  const char* what;
  task_states state;
  std::function<void(task_id other)> wait;  // `other`: a task with entry 1 that never accepts
};

TEST(cancel, ends_each_wait_with_cancelled_and_unwinds_the_body) {
  const std::vector<wait_case> cases = {
      {"delay_for", task_states::delay_sleep, [](task_id) { real_time::delay_for(hour); }},
      {"delay_until", task_states::delay_sleep,
       [](task_id) { real_time::delay_until(real_time::clock() + hour); }},
      {"accept_call", task_states::acceptor_sleep, [](task_id) { tasking::accept_call(1); }},
      {"blocking selective_wait", task_states::acceptor_sleep,
       [](task_id) { tasking::selective_wait(entry_1_list, select_mode::blocking_mode); }},
      {"terminate selective_wait", task_states::acceptor_sleep,
       [](task_id) { tasking::selective_wait(entry_1_list, select_mode::terminate_mode); }},
      {"selective_wait_for", task_states::acceptor_timed_sleep,
       [](task_id) { tasking::selective_wait_for(entry_1_list, hour); }},
      {"call_simple, queued", task_states::entry_caller_sleep,
       [](task_id other) { tasking::call_simple(other, 1, nullptr); }},
      {"timed_call_for, queued", task_states::entry_caller_timed_sleep,
       [](task_id other) { tasking::timed_call_for(other, 1, nullptr, hour); }},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<failure> raised;
    bool unwound = false;
    bool sticks = false;
    task_id other = nullptr;
    {
      crew tasks;
      // Never accepts: it waits for the waiter to be gone.
      other = tasks.add(1, [] { real_time::delay_for(hour); });
      const task_id waiter = tasks.add(1, [&] {
        struct unwinds {
          bool& done;
          ~unwinds() { done = true; }
        } guard{unwound};
        try {
          try {
            c.wait(other);
          } catch (const failure&) {
            ADD_FAILURE() << "a cancellation caught as a failure";
          } catch (const std::exception&) {
            ADD_FAILURE() << "a cancellation caught as a std::exception";
          }
        } catch (const tasking::cancelled& f) {
          raised = failure(f.kind(), f.message_view());
          // Caught and waited again: the cancellation sticks.
          sticks = failure_of([] { real_time::delay_for(hour); }) == failure_kind::cancelled;
          throw;
        }
      });
      tasks.activate();
      await_state(waiter, c.state);
      EXPECT_FALSE(tasking::is_cancelled(waiter));
      tasking::cancel(waiter);
      EXPECT_TRUE(tasking::is_cancelled(waiter));
      await_state(waiter, task_states::terminated);
      EXPECT_EQ(tasking::queued_calls(other, 1), 0) << "a cancelled call stays queued";
      tasking::cancel(other);
    }
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->kind(), failure_kind::cancelled);
    EXPECT_NE(raised->message().find("the task was cancelled"), std::string::npos);
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(sticks);
  }
}

// Cancelled before it waits: the wait never begins; a body that does not
// wait is not interrupted, nor are a poll and a conditional call.
TEST(cancel, takes_effect_at_the_next_wait_only) {
  std::atomic<bool> go{false};
  std::vector<bool> steps;
  std::optional<failure_kind> at_delay;
  {
    crew tasks;
    const task_id worker = tasks.start(1, [&] {
      while (!go.load())
        std::this_thread::yield();
      steps.push_back(tasking::is_cancelled(tasking::self()));
      steps.push_back(tasking::selective_wait(entry_1_list, select_mode::else_mode).index == 0);
      steps.push_back(tasking::selective_wait_for(entry_1_list, 0).index == 0);
      at_delay = failure_of([] { real_time::delay_for(0); });
    });
    tasking::cancel(worker);
    go.store(true);
  }
  EXPECT_EQ(steps, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(at_delay, failure_kind::cancelled);
}

// A cancelled owner's queued callers are released with TASKING_ERROR naming
// the cancellation, as when it ends by any failure.
TEST(cancel, releases_the_queued_callers_of_a_cancelled_owner) {
  std::optional<failure> caller_raised;
  {
    crew tasks;
    const task_id owner = tasks.add(2, [] { tasking::accept_call(2); });
    tasks.add(0, [&] {
      caller_raised = failure_raised([&] { tasking::call_simple(owner, 1, nullptr); });
    });
    tasks.activate();
    await_queued(owner, 1, 1);
    await_state(owner, task_states::acceptor_sleep);
    tasking::cancel(owner);
  }
  ASSERT_TRUE(caller_raised.has_value());
  EXPECT_EQ(caller_raised->kind(), failure_kind::tasking_error);
  EXPECT_NE(caller_raised->message().find("ended by TASKING.CANCELLED"), std::string::npos)
      << caller_raised->message();
}

// A caller cancelled in rendezvous stays blocked until the owner ends it; the
// call reports its own outcome and the next wait raises. An owner cancelled
// while it serves finishes the call; a body ended by CANCELLED fails it with
// TASKING_ERROR in the caller.
TEST(cancel, does_not_cut_a_rendezvous_short) {
  std::atomic<bool> in_body{false};
  std::atomic<bool> release{false};
  bool served = false;
  std::optional<failure_kind> next_wait;
  {
    crew tasks;
    const task_id owner = tasks.add(1, [&] {
      tasking::accept_call(1);
      in_body.store(true);
      while (!release.load())
        std::this_thread::yield();
      tasking::complete_rendezvous();
    });
    const task_id caller = tasks.add(0, [&] {
      tasking::call_simple(owner, 1, nullptr);
      served = true;
      next_wait = failure_of([] { real_time::delay_for(0); });
    });
    tasks.activate();
    await([&] { return in_body.load(); });
    await_state(caller, task_states::entry_caller_sleep);
    tasking::cancel(caller);
    EXPECT_EQ(tasking::state_of(caller), task_states::entry_caller_sleep);
    release.store(true);
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(next_wait, failure_kind::cancelled);

  std::optional<failure> caller_raised;
  {
    crew tasks;
    const task_id owner = tasks.add(1, [] {
      void* data = tasking::accept_call(1);
      (void)data;
      tasking::serve_rendezvous([] { real_time::delay_for(hour); });
    });
    tasks.add(0, [&] {
      caller_raised = failure_raised([&] { tasking::call_simple(owner, 1, nullptr); });
    });
    tasks.activate();
    await_state(owner, task_states::delay_sleep);
    tasking::cancel(owner);
  }
  ASSERT_TRUE(caller_raised.has_value());
  EXPECT_EQ(caller_raised->kind(), failure_kind::tasking_error);
  EXPECT_NE(caller_raised->message().find("cancelled during the rendezvous"), std::string::npos);
}

// A queued call that its owner takes at about the moment a cancellation
// wakes its caller: the caller withdraws it first (CANCELLED, and the body
// never runs), or the owner takes it first (the caller waits for the
// rendezvous to its end and is served); never both. The owner polls for the
// call as soon as the environment task's call, made right after the
// cancellation, lets it go on.
TEST(cancel, a_queued_call_taken_as_its_caller_is_cancelled_is_served_or_withdrawn_never_both) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    bool body_ran = false;
    bool returned = false;
    std::optional<failure_kind> raised;
    {
      crew tasks;
      const task_id owner = tasks.add(2, [&] {
        tasking::accept_call(2);
        tasking::complete_rendezvous();
        if (tasking::selective_wait(entry_1_list, select_mode::else_mode).index != 0) {
          tasking::serve_rendezvous([&] { body_ran = true; });
        }
      });
      const task_id caller = tasks.add(0, [&] {
        raised = failure_of([&] {
          tasking::call_simple(owner, 1, nullptr);
          returned = true;
        });
      });
      tasks.activate();
      await_queued(owner, 1, 1);
      await_state(owner, task_states::acceptor_sleep);
      tasking::cancel(caller);
      tasking::call_simple(owner, 2, nullptr);
    }
    EXPECT_EQ(returned, body_ran);
    EXPECT_EQ(raised.has_value(), !body_ran);
    if (raised) {
      EXPECT_EQ(*raised, failure_kind::cancelled);
    }
  }
}

// Cancelling a task cancels its dependents, also while it completes their
// master: the completion waits for them, then the parent's next wait raises.
// Tasks created for a cancelled master start cancelled.
TEST(cancel, reaches_the_dependents_and_later_tasks_of_a_cancelled_master) {
  std::atomic<task_id> child{nullptr};
  std::optional<failure_kind> child_raised;
  std::optional<failure_kind> parent_next_wait;
  {
    crew tasks;
    const task_id parent = tasks.start(0, [&] {
      {
        crew inner("child");
        child =
            inner.start(0, [&] { child_raised = failure_of([] { real_time::delay_for(hour); }); });
      }  // waits for the child in master_completion_sleep
      parent_next_wait = failure_of([] { real_time::delay_for(0); });
    });
    await([&] { return child.load() != nullptr; });
    await_state(child.load(), task_states::delay_sleep);
    await_state(parent, task_states::master_completion_sleep);
    tasking::cancel(parent);
  }
  EXPECT_EQ(child_raised, failure_kind::cancelled);
  EXPECT_EQ(parent_next_wait, failure_kind::cancelled);

  std::vector<std::optional<failure_kind>> raised(2);
  {
    tasking::master_scope master;
    crew tasks;  // a deeper master of the same owner
    const task_id first =
        tasks.start(0, [&] { raised[0] = failure_of([] { real_time::delay_for(hour); }); });
    await_state(first, task_states::delay_sleep);
    tasking::cancel_master(tasking::self(), master.level());
    tasks.start(0, [&] { raised[1] = failure_of([] { real_time::delay_for(hour); }); });
  }
  EXPECT_EQ(raised[0], failure_kind::cancelled);
  EXPECT_EQ(raised[1], failure_kind::cancelled);
  EXPECT_FALSE(tasking::is_cancelled(tasking::self()));
}

// The terminate alternative taken before the cancellation wins: the select
// reports `terminated`. A thread that is not a task cancels the server once
// it waits again, in a delay, which then raises.
TEST(cancel, loses_to_a_terminate_alternative_already_taken) {
  std::optional<tasking::selection> result;
  std::optional<failure_kind> next_wait;
  std::atomic<task_id> server{nullptr};
  std::thread canceller([&] {
    await([&] { return server.load() != nullptr; });
    await_state(server.load(), task_states::delay_sleep);
    tasking::cancel(server.load());
  });
  {
    crew tasks;
    server = tasks.start(1, [&] {
      result = tasking::selective_wait(entry_1_list, select_mode::terminate_mode);
      next_wait = failure_of([] { real_time::delay_for(hour); });
    });
    await_state(server.load(), task_states::acceptor_sleep);
  }  // takes the alternative
  canceller.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->terminated);
  EXPECT_EQ(next_wait, failure_kind::cancelled);
}

}  // namespace
