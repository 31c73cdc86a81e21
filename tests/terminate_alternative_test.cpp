// The terminate alternative: a server waiting in a selective wait with it
// ends by itself once its master is being completed and nothing under that
// master that could still call it is awake, across nested masters too; a
// call handed over first is served; and a task that some other dependent may
// still call is not ended.
//
// The tests synchronise on the runtime's states (a server in acceptor_sleep,
// the test's thread in master_completion_sleep) and check what the scripts
// recorded once their crew has been joined; a hang is a CTest time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crew.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/internal/task_record.h"
#include "tasking/os/wait_counters.h"
#include "tasking/quiescence.h"
#include "tasking/tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::accept_list;
using tasking::select_mode;
using tasking::selection;
using tasking::task_id;
using tasking::task_states;

using test_support::await;
using test_support::await_state;
using test_support::crew;
using test_support::failure_of;
using test_support::sleeps_in_kernel;
using test_support::thread_id;

constexpr accept_alternative serve_entry_1[] = {{false, 1}};
constexpr accept_list serve_list{serve_entry_1, 1};

// A server loop: serves entry 1 until the terminate alternative is taken;
// returns how many calls it served.
std::int32_t serve_until_terminated() {
  std::int32_t served = 0;
  for (;;) {
    const selection s = tasking::selective_wait(serve_list, select_mode::terminate_mode);
    if (s.terminated) return served;
    tasking::serve_rendezvous([] {});
    ++served;
  }
}

TEST(terminate_alternative, ends_a_server_when_its_master_is_left) {
  // With entry 1 open, and with every alternative closed: neither waits for
  // ever nor fails for want of an open alternative.
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "every alternative closed" : "entry 1 open");
    const accept_alternative closed_alternative[] = {{false, 0}};
    const accept_list list = closed ? accept_list{closed_alternative, 1} : serve_list;
    std::optional<selection> result;
    task_id server = nullptr;
    {
      crew tasks;
      server = tasks.start(
          1, [&] { result = tasking::selective_wait(list, select_mode::terminate_mode); });
      await_state(server, task_states::acceptor_sleep);
      EXPECT_TRUE(tasking::is_callable(server));
    }  // leaving the crew's master takes the alternative
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->terminated);
    EXPECT_EQ(result->index, 0);
  }
}

// A server at its terminate alternative whose own dependent is awake counts
// as awake in its master: the master must not take the alternative while
// that dependent may still call the server. The dependent calls once the
// master waits, after giving a wrong master time to end the server first.
TEST(terminate_alternative, is_not_taken_while_a_dependent_of_the_server_is_awake) {
  const task_id environment = tasking::self();
  std::atomic<task_id> server{nullptr};
  std::optional<tasking::failure_kind> call_failure;
  bool called = false;
  std::int32_t served = -1;
  {
    crew tasks;
    server = tasks.start(1, [&] {
      crew own("own");
      own.start(0, [&] {
        await_state(environment, task_states::master_completion_sleep);
        const real_time::Time until = real_time::clock() + real_time::milliseconds(100);
        await([&] {
          return tasking::state_of(server) != task_states::acceptor_sleep ||
                 real_time::clock() >= until;
        });
        call_failure = failure_of([&] { tasking::call_simple(server, 1, nullptr); });
        called = true;
      });
      served = serve_until_terminated();
    });
    await_state(server, task_states::acceptor_sleep);
  }  // the master waits for the server's dependent, which then calls it
  EXPECT_TRUE(called);
  EXPECT_EQ(call_failure, std::nullopt);
  EXPECT_EQ(served, 1);
}

// A call handed over to a server at its terminate alternative after the
// master's wait has ended, but before the master takes the alternatives,
// makes the server awake again: the master must see that and wait anew, not
// take an alternative the server has left. The test opens that window by
// holding rts_lock, which the master takes next, across the hand-over.
TEST(terminate_alternative, a_call_handed_over_before_the_master_takes_the_alternatives_waits) {
  std::atomic<pid_t> master_thread{0};
  std::atomic<task_id> server{nullptr};
  std::atomic<task_id> other{nullptr};
  std::atomic<bool> other_may_wait{false};
  std::atomic<bool> server_may_go_on{false};
  std::int32_t served = -1;
  crew outer("outer");
  const task_id master = outer.start(0, [&] {
    master_thread = thread_id();
    crew inner("inner");
    server = inner.add(1, [&] {
      served = 0;
      while (!tasking::selective_wait(serve_list, select_mode::terminate_mode).terminated) {
        tasking::serve_rendezvous([] {});
        ++served;
        await([&] { return server_may_go_on.load(); });
      }
    });
    other = inner.add(1, [&] {
      await([&] { return other_may_wait.load(); });
      (void)tasking::selective_wait(serve_list, select_mode::terminate_mode);
    });
    inner.activate();
  });  // the inner crew's master completes as the body ends
  await([&] { return other.load() != nullptr; });
  await_state(server, task_states::acceptor_sleep);
  // The master waits for the other task, which is awake.
  await_state(master, task_states::master_completion_sleep);
  await([&] { return master->cv.parked(); });
  tasking::internal::rts_lock.lock();
  other_may_wait = true;
  // Its wait over, the master is blocked on rts_lock.
  await([&] {
    return !master->cv.parked() && !master->cv.waking() && sleeps_in_kernel(master_thread);
  });
  tasking::call_simple(server, 1, nullptr);
  tasking::internal::rts_lock.unlock();
  // The server stays awake until the master, having re-tested, waits again.
  await([&] { return master->cv.parked(); });
  EXPECT_EQ(tasking::state_of(master), task_states::master_completion_sleep);
  server_may_go_on = true;
  outer.join();
  EXPECT_EQ(served, 1);
}

// A call handed over just as a server's spin at its alternative has run out,
// before the server takes its parent's lock and its own to count itself at
// the alternative: the caller found it awake and counted nothing, so the
// server must find the call under those locks and stay counted awake while
// it serves. Its master, completing meanwhile, then waits for the server and
// does not take its alternative: the server stays callable. The caller, a
// task outside that master (as awake tasks of the master would keep it
// waiting anyway), calls once the server's thread sleeps in the kernel with
// its accepts published: asleep at the alternative, or between its spin and
// those locks, where a mutation build may hold it for the call to come
// there.
TEST(terminate_alternative, a_call_handed_over_as_the_spin_runs_out_keeps_the_server_awake) {
  std::atomic<task_id> server{nullptr};
  std::atomic<pid_t> server_thread{0};
  std::atomic<bool> serving{false};
  std::atomic<bool> may_end_rendezvous{false};
  std::atomic<bool> may_complete{false};
  std::int32_t served = -1;
  bool called = false;
  crew outer("outer");
  const task_id master = outer.add(0, [&] {
    crew inner("inner");
    server = inner.start(1, [&] {
      server_thread = thread_id();
      served = 0;
      while (!tasking::selective_wait(serve_list, select_mode::terminate_mode).terminated) {
        tasking::serve_rendezvous([&] {
          serving = true;
          await([&] { return may_end_rendezvous.load(); });
        });
        ++served;
      }
    });
    await([&] { return may_complete.load(); });
  });  // the inner crew's master completes as the body ends
  outer.add(0, [&] {
    await([&] { return server.load() != nullptr && server_thread.load() != 0; });
    const task_id s = server;
    await([&] {
      return s->open_accepts.load(std::memory_order_acquire) != nullptr &&
             sleeps_in_kernel(server_thread);
    });
    tasking::call_simple(s, 1, nullptr);
    called = true;
  });
  outer.activate();
  await([&] { return serving.load(); });
  may_complete = true;
  await_state(master, task_states::master_completion_sleep);
  await([&] { return master->cv.parked(); });
  // The master waits for the server serving the call, not for its end.
  EXPECT_TRUE(tasking::is_callable(server));
  may_end_rendezvous = true;
  outer.join();
  EXPECT_TRUE(called);
  EXPECT_EQ(served, 1);
}

// A call handed over to a server waiting at the alternative is served, also
// while the master is completing: the caller, a task of the same master, was
// awake, so the server could not be ended before it. The server ends after.
TEST(terminate_alternative, waits_for_a_dependent_that_may_still_call) {
  std::int32_t served = -1;
  bool call_served = false;
  const task_id completing = tasking::self();
  crew tasks;
  const task_id server = tasks.add(1, [&] { served = serve_until_terminated(); });
  tasks.add(0, [&] {
    await_state(server, task_states::acceptor_sleep);
    await_state(completing, task_states::master_completion_sleep);
    tasking::call_simple(server, 1, nullptr);
    call_served = true;
  });
  tasks.activate();
  tasks.join();
  EXPECT_TRUE(call_served);
  EXPECT_EQ(served, 1);
}

// Nested masters: a server whose body declares a server of its own, and a
// client under it that calls the outer server once the outer master is being
// completed. The outer server is not ended while its own dependent may call
// it; once that one has ended, both servers end, the inner by its own
// master's completion when the outer server's body ends.
TEST(terminate_alternative, spans_nested_masters) {
  std::int32_t outer_served = -1;
  std::atomic<std::int32_t> inner_served{-1};
  bool client_served = false;
  const task_id completing = tasking::self();
  {
    crew tasks;
    tasks.start(1, [&] {
      const task_id outer = tasking::self();
      crew inner("inner");
      inner.add(1, [&] { inner_served = serve_until_terminated(); });
      inner.add(0, [&] {
        await_state(outer, task_states::acceptor_sleep);
        await_state(completing, task_states::master_completion_sleep);
        tasking::call_simple(outer, 1, nullptr);
        client_served = true;
      });
      inner.activate();
      outer_served = serve_until_terminated();
    });
  }
  EXPECT_TRUE(client_served);
  EXPECT_EQ(outer_served, 1);
  EXPECT_EQ(inner_served, 0);
}

// A task that its master's alternative has ended may still start a task for
// that same master before its body ends; if the new task waits at a terminate
// alternative, the master takes that one too instead of leaving the scope
// while it still lives.
std::optional<selection> late_selection;
void late_server(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  late_selection = tasking::selective_wait(serve_list, select_mode::terminate_mode);
}

TEST(terminate_alternative, is_taken_for_a_dependent_started_after_the_others_were_told) {
  static constexpr bool ready = true;
  late_selection.reset();
  bool told = false;
  {
    crew tasks;
    const tasking::master_level level = tasking::current_master();
    tasks.start(1, [&] {
      told = tasking::selective_wait(serve_list, select_mode::terminate_mode).terminated;
      if (!told) return;
      tasking::activation_chain chain;
      tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1, level,
                           &late_server, nullptr, &ready, chain, "late");
      tasking::activate_tasks(chain);
    });
  }
  EXPECT_TRUE(told);
  ASSERT_TRUE(late_selection.has_value());
  EXPECT_TRUE(late_selection->terminated);
}

// A body that waits for a call once its alternative has been taken would
// wait for ever, as nothing can call it: the wait raises PROGRAM_ERROR.
TEST(terminate_alternative, once_taken_a_wait_for_a_call_raises_program_error) {
  const accept_alternative entry_1[] = {{false, 1}};
  const struct {
    const char* name;
    std::function<void()> wait;
  } waits[] = {
      {"accept_call", [] { tasking::accept_call(1); }},
      {"blocking selective_wait",
       [&] {
         tasking::selective_wait({entry_1, 1}, select_mode::blocking_mode);
       }},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    std::optional<tasking::failure> raised;
    {
      crew tasks;
      tasks.start(1, [&] {
        if (!tasking::selective_wait(serve_list, select_mode::terminate_mode).terminated) return;
        try {
          w.wait();
        } catch (const tasking::failure& f) {
          raised = f;
        }
      });
    }
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->kind(), tasking::failure_kind::program_error);
    EXPECT_NE(raised->message_view().find("terminate alternative was taken"),
              std::string_view::npos)
        << raised->message();
  }
}

// Once the alternative has been taken the task is no longer callable, and a
// second terminate wait returns at once.
TEST(terminate_alternative, leaves_the_task_uncallable_and_is_taken_once) {
  std::vector<bool> callable_after;
  std::vector<bool> terminated;
  crew tasks;
  const task_id server = tasks.start(1, [&] {
    for (int i = 0; i < 2; ++i) {
      terminated.push_back(
          tasking::selective_wait(serve_list, select_mode::terminate_mode).terminated);
      callable_after.push_back(tasking::is_callable(tasking::self()));
    }
  });
  await_state(server, task_states::acceptor_sleep);
  tasks.join();
  EXPECT_EQ(terminated, (std::vector<bool>{true, true}));
  EXPECT_EQ(callable_after, (std::vector<bool>{false, false}));
}

// ---------------------------------------------------------------------------
// The lock order: a parent's lock before its child's. A task that counts a
// child in or out of its parent blocks on the parent's lock, which the test
// holds, holding no child lock: the test, taking the child's lock after the
// parent's as the order asks, must get it.

TEST(lock_order, a_task_counted_out_of_its_parent_waits_for_the_parents_lock_first) {
  const task_id parent = tasking::self();
  std::atomic<pid_t> ending_thread{0};
  std::atomic<bool> may_end{false};
  std::atomic<bool> body_over{false};
  crew tasks;
  const task_id ending = tasks.add(0, [&] {
    ending_thread = thread_id();
    await([&] { return may_end.load(); });
    body_over = true;
  });
  tasks.activate();
  parent->l.lock();
  may_end = true;
  // Past its body, on its way to count itself out (make_passive).
  await([&] { return body_over && sleeps_in_kernel(ending_thread); });
  EXPECT_NE(tasking::state_of(ending), task_states::terminated);
  parent->l.unlock();
  tasks.join();
}

TEST(lock_order, a_count_change_climbs_with_the_parents_lock_first) {
  // A server at its terminate alternative, whose own server goes to its
  // alternative too: the last awake task under it, so the change climbs to
  // the test's record (count_awake_upward).
  const task_id top = tasking::self();
  std::atomic<task_id> inner{nullptr};
  std::atomic<pid_t> inner_thread{0};
  std::atomic<bool> inner_may_wait{false};
  crew tasks;
  const task_id outer = tasks.start(1, [&] {
    crew own("own");
    inner = own.start(1, [&] {
      inner_thread = thread_id();
      await([&] { return inner_may_wait.load(); });
      (void)serve_until_terminated();
    });
    (void)serve_until_terminated();
  });
  await_state(outer, task_states::acceptor_sleep);
  await([&] { return inner_thread != 0; });
  top->l.lock();
  inner_may_wait = true;
  // Counted out of the outer server, the inner one climbs to the test's
  // record, whose lock the test holds.
  await([&] {
    return tasking::state_of(inner) == task_states::acceptor_sleep &&
           sleeps_in_kernel(inner_thread);
  });
  EXPECT_EQ(tasking::state_of(outer), task_states::acceptor_sleep);
  top->l.unlock();
}

// What the waits before a sleep decided since `before`: a spin, a partner
// found on the waiter's own CPU (then a yield or a sleep at once), or a site
// without credit. Each wait that goes through the spin's decision counts
// exactly one of these, whatever the CPUs.
std::uint64_t spin_decisions_since(const tasking::os::wait_counts& before) {
  using tasking::os::wait_event;
  const tasking::os::wait_counts after = tasking::os::wait_totals();
  std::uint64_t n = 0;
  for (const wait_event e :
       {wait_event::spin, wait_event::beside_partner, wait_event::spin_no_credit})
    n += after[e] - before[e];
  return n;
}

TEST(terminate_alternative, the_wait_for_a_call_decides_to_spin_as_an_accept_does) {
  // A server's first wait for a call, with no call coming: every form goes
  // through the same decision before it sleeps, the terminate form too (it
  // used to sleep at once, which made the guide's server loop sleep and be
  // woken at every call). Nothing else in the process waits for a call or
  // the end of one meanwhile: the test's thread only activates the server
  // and waits for it to be durably blocked, after its spin.
  struct form {
    const char* name;
    std::function<bool()> wait;  // true: a call was accepted, to be served
  };
  const form forms[] = {
      {"accept_call", [] { return tasking::accept_call(1), true; }},
      {"blocking selective_wait",
       [] { return tasking::selective_wait(serve_list, select_mode::blocking_mode).index == 1; }},
      {"terminate selective_wait",
       [] { return !tasking::selective_wait(serve_list, select_mode::terminate_mode).terminated; }},
  };
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    bool served = false;
    crew tasks;
    const tasking::os::wait_counts before = tasking::os::wait_totals();
    const task_id server = tasks.start(1, [&] {
      if (!f.wait()) return;
      tasking::serve_rendezvous([] {});
      served = true;
    });
    tasking::wait_until_blocked();
    EXPECT_EQ(spin_decisions_since(before), 1U);
    EXPECT_EQ(tasking::state_of(server), task_states::acceptor_sleep);
    tasking::call_simple(server, 1, nullptr);
    tasks.join();
    EXPECT_TRUE(served);
  }
}

TEST(terminate_alternative, ends_a_server_that_reaches_it_while_its_master_waits) {
  // The master waits for the server already when the server comes to its
  // alternative: the server spins first, counted awake (the master waits
  // on), then counts itself at the alternative, which wakes the master to
  // take it, before the server sleeps or after; either way the wait ends
  // with `terminated`, and nothing hangs. The server first serves entry 2 to
  // a task that calls once every other task is durably blocked: the server
  // in accept_call, the test's thread in its master's completion.
  std::atomic<task_id> server{nullptr};
  std::optional<selection> last;
  bool called = false;
  {
    crew tasks;
    server = tasks.add(2, [&] {
      tasking::entry<2>::accept([] {});
      last = tasking::selective_wait(serve_list, select_mode::terminate_mode);
    });
    tasks.add(0, [&] {
      tasking::wait_until_blocked();
      tasking::call_simple(server, 2, nullptr);
      called = true;
    });
    tasks.activate();
  }  // the master waits for both; the call sends the server to its alternative
  EXPECT_TRUE(called);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->terminated);
  EXPECT_EQ(last->index, 0);
}

}  // namespace
