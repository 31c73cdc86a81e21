// Entries and rendezvous: the hand-over in both orderings, queue order, the
// poll's choice, the failures, parameters in place, and allocation-free paths.
//
// Every test starts its tasks through a `crew`: each task's body runs a script
// (a lambda) that the test gives, under a master the crew completes. The
// tests synchronise on the runtime's own states (a task in acceptor_sleep or
// entry_caller_sleep, a call queued) and check what the scripts recorded once
// the crew has been joined.

#include "tasking/entries.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alloc_hooks.h"
#include "crew.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::accept_list;
using tasking::entry_index;
using tasking::failure;
using tasking::failure_kind;
using tasking::select_mode;
using tasking::selection;
using tasking::task_id;
using tasking::task_states;

using test_support::await;
using test_support::await_queued;
using test_support::await_state;
using test_support::crew;
using test_support::failure_of;
using test_support::list_of;

// Runs one rendezvous twice. With `call_first` false the caller waits until the owner sleeps in
// accept_call; with it true the owner is held back until the call is queued. Both rounds must end
// with the same observations.
TEST(entries, call_and_accept_meet_in_either_order) {
  for (const bool call_first : {false, true}) {
    SCOPED_TRACE(call_first ? "call made before accept_call" : "call made to a waiting acceptor");
    std::int32_t argument = 42;
    // Starts true in the round where the acceptor waits first, so the owner's opening await passes
    // at once; in the other round it stays false until the queued call has been checked.
    std::atomic<bool> owner_may_accept{!call_first};
    std::atomic<bool> call_returned{false};
    // Plain on purpose: only the rendezvous orders the body's write before
    // the caller's read (ThreadSanitizer checks that edge).
    bool body_finished = false;
    bool caller_saw_body_finished = false;
    void* accepted = nullptr;
    // Starts at -1, which cannot pass for the expected count of 0 if the owner's script ends
    // before reaching the query.
    std::int32_t queued_during_body = -1;
    bool caller_blocked_during_body = false;
    // The owner's script captures this handle by reference before it has a value. Both tasks are
    // therefore added first and activated together, after the assignment below, so the owner
    // cannot ask for the state of a null task.
    task_id caller = nullptr;
    crew tasks;
    const task_id owner = tasks.add(1, [&] {
      await([&] { return owner_may_accept.load(); });
      accepted = tasking::accept_call(1);
      // Read between the accept and the completion: a call being served has already left the
      // queue, so 0 is expected even though its caller is still blocked.
      queued_during_body = tasking::queued_calls(tasking::self(), 1);
      // `call_returned` is part of the condition so that a caller released too early ends this
      // wait instead of stalling it; the check after the pause then records the error.
      await([&] {
        return call_returned || tasking::state_of(caller) == task_states::entry_caller_sleep;
      });
      // Leave a caller released too early the time to come out; a correct
      // one stays blocked however long the body takes.
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
           !call_returned && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
      }
      // Sampled before complete_rendezvous, since from that call on the caller may return at any
      // moment and the flag would prove nothing.
      caller_blocked_during_body = !call_returned;
      body_finished = true;
      tasking::complete_rendezvous();
    });
    caller = tasks.add(0, [&] {
      // Forces the acceptor-first ordering: without this wait the call could reach the queue
      // before the owner gets to accept_call.
      if (!call_first) await_state(owner, task_states::acceptor_sleep);
      tasking::call_simple(owner, 1, &argument);
      caller_saw_body_finished = body_finished;
      call_returned = true;
    });
    tasks.activate();
    if (call_first) {
      // The call waits in the queue while the owner is busy elsewhere.
      await_state(caller, task_states::entry_caller_sleep);
      // The owner is still held in its await, so the count of 1 is stable here. Its state must be
      // runnable, as a queued call alone does not put it into an accept.
      EXPECT_EQ(tasking::queued_calls(owner, 1), 1);
      EXPECT_EQ(tasking::state_of(owner), task_states::runnable);
      owner_may_accept = true;
    }
    tasks.join();
    // Compares addresses, not values: the acceptor must receive the very pointer that the caller
    // passed.
    EXPECT_EQ(accepted, &argument);
    EXPECT_EQ(queued_during_body, 0);
    EXPECT_TRUE(caller_blocked_during_body);
    EXPECT_TRUE(caller_saw_body_finished);
  }
}

// Queues three calls on one entry while the owner is held back, then lets it take them all, once
// through accept_call and once through polls. Both ways must give 10, 11, 12.
TEST(entries, calls_on_one_entry_are_accepted_in_the_order_made) {
  for (const bool by_poll : {false, true}) {
    SCOPED_TRACE(by_poll ? "taken by selective_wait" : "taken by accept_call");
    constexpr int callers = 3;
    std::array<std::int32_t, callers> arguments{10, 11, 12};
    std::atomic<bool> owner_may_accept{false};
    std::vector<std::int32_t> accepted;
    crew tasks;
    const task_id owner = tasks.start(1, [&] {
      await([&] { return owner_may_accept.load(); });
      static constexpr accept_alternative only_entry_1[] = {{false, 1}};
      for (int i = 0; i < callers; ++i) {
        void* data = nullptr;
        if (by_poll) {
          const selection chosen =
              tasking::selective_wait({only_entry_1, 1}, select_mode::else_mode);
          // All three calls are queued before the owner is let go, so index 0 would mean a lost
          // call. Leaving the loop then avoids reading through a null pointer, and the short
          // `accepted` fails the comparison at the end.
          if (chosen.index != 1) break;
          data = chosen.uninterpreted_data;
        } else {
          data = tasking::accept_call(1);
        }
        // Copies the value before the completion, while the caller is still blocked in its call.
        accepted.push_back(*static_cast<std::int32_t*>(data));
        tasking::complete_rendezvous();
      }
    });
    for (int i = 0; i < callers; ++i) {
      tasks.start(0, [&, i] { tasking::call_simple(owner, 1, &arguments[i]); });
      // Each caller must be in the queue before the next one starts, or the tasks could race and
      // the arrival order would be unknown. After the second start (i = 1), for example, the count
      // has to reach 2.
      await_queued(owner, 1, i + 1);
    }
    owner_may_accept = true;
    tasks.join();
    EXPECT_EQ(accepted, (std::vector<std::int32_t>{10, 11, 12}));
  }
}

// The list offers entries 2, 3 and 4 at positions 1, 2 and 3, with calls queued on 4 and 2. The
// first poll takes entry 2 (index 1), the second entry 4 (index 3), and the third finds nothing
// (index 0). The index is thus a position in the list, counted from 1, and not an entry number.
TEST(entries, poll_takes_the_lowest_position_and_leaves_other_calls_queued) {
  std::int32_t on_2 = 2;
  std::int32_t on_4 = 4;
  std::atomic<bool> owner_may_poll{false};
  std::array<selection, 3> polls;
  std::int32_t queued_on_4_during_first = -1;
  crew tasks;
  const task_id owner = tasks.start(4, [&] {
    await([&] { return owner_may_poll.load(); });
    static constexpr accept_alternative alternatives[] = {{false, 2}, {false, 3}, {false, 4}};
    const accept_list list{alternatives, 3};
    polls[0] = tasking::selective_wait(list, select_mode::else_mode);
    // Checked inside the first rendezvous: the call on entry 4 was eligible too, and must still be
    // waiting after the poll chose another.
    queued_on_4_during_first = tasking::queued_calls(tasking::self(), 4);
    tasking::complete_rendezvous();
    polls[1] = tasking::selective_wait(list, select_mode::else_mode);
    tasking::complete_rendezvous();
    polls[2] = tasking::selective_wait(list, select_mode::else_mode);
  });
  // Entry 4 is called first, so arrival order alone would pick it.
  tasks.start(0, [&] { tasking::call_simple(owner, 4, &on_4); });
  await_queued(owner, 4, 1);
  tasks.start(0, [&] { tasking::call_simple(owner, 2, &on_2); });
  await_queued(owner, 2, 1);
  // Released after both calls are known to be queued; an earlier poll could find entry 4 alone and
  // return index 3.
  owner_may_poll = true;
  tasks.join();

  EXPECT_EQ(polls[0].index, 1);
  EXPECT_EQ(polls[0].uninterpreted_data, &on_2);
  EXPECT_EQ(queued_on_4_during_first, 1);
  EXPECT_EQ(polls[1].index, 3);
  EXPECT_EQ(polls[1].uninterpreted_data, &on_4);
  EXPECT_EQ(polls[2].index, 0);
  EXPECT_EQ(polls[2].uninterpreted_data, nullptr);
}

// Polls four lists that offer nothing to take, all from the owner's thread, and expects a null
// pointer and index 0 each time without a failure.
TEST(entries, poll_with_nothing_to_take_returns_null_and_zero_at_once) {
  // A call waits on entry 1 throughout: a poll that looked at a closed
  // alternative, or at the wrong entry, would take it.
  const struct {
    // In these lists an alternative with entry 0 is closed, whatever its null-body flag says; it
    // is skipped and not treated as an index out of range.
    const char* what;
    std::vector<accept_alternative> alternatives;
  } cases[] = {
      {"nothing queued on the open entries", {{false, 2}, {false, 3}}},
      {"every alternative closed", {{false, 0}, {false, 0}}},
      {"a closed null-body alternative", {{true, 0}}},
      {"no alternative at all", {}},
  };
  std::int32_t argument = 1;
  std::vector<selection> results;
  std::vector<std::optional<failure_kind>> failures;
  std::int32_t still_queued = -1;
  crew tasks;
  const task_id owner = tasks.start(3, [&] {
    // The call on entry 1 has to be in place before the first poll, or the cases would run against
    // empty queues and show less.
    await_queued(tasking::self(), 1, 1);
    for (const auto& c : cases) {
      // Preset to a non-null pointer and -1, so a poll that raised a failure and assigned nothing
      // cannot look like the expected null and zero.
      selection chosen{&argument, -1};
      failures.push_back(failure_of([&] {
        chosen = tasking::selective_wait(list_of(c.alternatives), select_mode::else_mode);
      }));
      results.push_back(chosen);
    }
    still_queued = tasking::queued_calls(tasking::self(), 1);
    // Serves the call that the polls left alone, so that its caller returns normally and the crew
    // can be joined.
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  });
  tasks.start(0, [&] { tasking::call_simple(owner, 1, &argument); });
  tasks.join();

  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(failures[i], std::nullopt);
    EXPECT_EQ(results[i].index, 0);
    EXPECT_EQ(results[i].uninterpreted_data, nullptr);
  }
  EXPECT_EQ(still_queued, 1);
}

// The owner sleeps on entry 1 while a call arrives on entry 2. That call must neither wake the
// owner nor be lost: it is taken later, by the second accept.
TEST(entries, call_on_another_entry_stays_queued_while_the_owner_waits) {
  std::int32_t on_1 = 1;
  std::int32_t on_2 = 2;
  void* first = nullptr;
  void* second = nullptr;
  std::int32_t queued_on_2_during_first = -1;
  crew tasks;
  const task_id owner = tasks.start(2, [&] {
    first = tasking::accept_call(1);
    queued_on_2_during_first = tasking::queued_calls(tasking::self(), 2);
    tasking::complete_rendezvous();
    second = tasking::accept_call(2);
    tasking::complete_rendezvous();
  });
  await_state(owner, task_states::acceptor_sleep);
  const task_id caller = tasks.start(0, [&] { tasking::call_simple(owner, 2, &on_2); });
  await_state(caller, task_states::entry_caller_sleep);
  EXPECT_EQ(tasking::queued_calls(owner, 2), 1);
  // Checked after the call on entry 2 is queued: the owner must still be asleep, since it accepts
  // entry 1 alone at this point.
  EXPECT_EQ(tasking::state_of(owner), task_states::acceptor_sleep);

  // Made from the test's own thread, this call wakes the owner. The owner then sees one call on
  // entry 2 during the first rendezvous and goes on to serve it.
  tasking::call_simple(owner, 1, &on_1);
  tasks.join();
  EXPECT_EQ(first, &on_1);
  EXPECT_EQ(queued_on_2_during_first, 1);
  EXPECT_EQ(second, &on_2);
}

// Each case makes two calls: one whose body fails, and one served normally. The failing call must
// raise the same kind and message in the caller and in the owner, and the second call shows that
// both sides can still meet afterwards.
TEST(entries, failing_body_fails_the_caller_alike_and_goes_on_in_the_owner) {
  const struct {
    const char* what;
    std::function<void()> fail;
    failure_kind kind;
    std::string message;
  } cases[] = {
      {"a runtime failure",
       [] { throw failure(failure_kind::constraint_error, "id out of range"); },
       failure_kind::constraint_error, "id out of range"},
      {"a long message", [] { throw failure(failure_kind::device_error, std::string(300, 'm')); },
       failure_kind::device_error, std::string(300, 'm')},
      {"a standard exception", [] { throw std::runtime_error("bad period"); },
       failure_kind::program_error, "bad period"},
      {"no memory", [] { throw std::bad_alloc(); }, failure_kind::storage_error,
       std::bad_alloc().what()},
  };
  std::vector<std::optional<failure>> owner_went_on_with;
  std::vector<bool> returned;
  crew tasks;
  const task_id owner = tasks.start(1, [&] {
    for (const auto& c : cases) {
      // A failing rendezvous, then a plain one on the same caller's record.
      std::optional<failure> went_on_with;
      bool exceptional_returned = false;
      // Two levels are needed. The inner handler passes the body's exception on while it is
      // current; exceptional_complete_rendezvous then raises in the owner as well, and the outer
      // handler catches that.
      try {
        tasking::accept_call(1);
        try {
          c.fail();
        } catch (...) {
          tasking::exceptional_complete_rendezvous(std::current_exception());
        }
        // Reached if exceptional_complete_rendezvous returns, or if the body does not throw;
        // either would be wrong here, so the flag is expected to stay false.
        exceptional_returned = true;
      } catch (...) {
        went_on_with = tasking::as_failure(std::current_exception());
      }
      // Both vectors get one element per case, whatever happened, so their positions match `cases`
      // in the checks after the join.
      owner_went_on_with.push_back(went_on_with);
      returned.push_back(exceptional_returned);
      tasking::accept_call(1);
      tasking::complete_rendezvous();
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      tasking::call_simple(owner, 1, nullptr);
      ADD_FAILURE() << "the call returned normally";
    } catch (const failure& f) {
      EXPECT_EQ(f.kind(), c.kind);
      EXPECT_EQ(f.message(), c.message);
    }
    // A second call through the same caller: a failure left over from the first one would be
    // raised again here.
    EXPECT_NO_THROW(tasking::call_simple(owner, 1, nullptr));
  }
  tasks.join();

  ASSERT_EQ(owner_went_on_with.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(returned[i]);
    ASSERT_TRUE(owner_went_on_with[i].has_value());
    EXPECT_EQ(owner_went_on_with[i]->kind(), cases[i].kind);
    EXPECT_EQ(owner_went_on_with[i]->message(), cases[i].message);
  }
}

TEST(entries, failing_body_releases_the_caller_when_memory_runs_out) {
  // The body's failure has to be copied for the caller; when that copy finds
  // no memory the caller must still be released, with the body's failure or
  // with STORAGE_ERROR, never left blocked on a call that nobody serves.
  const std::string message(200, 'f');
  std::optional<failure> caller_raised;
  bool caller_ran_out_of_memory = false;
  std::atomic<bool> caller_released{false};
  bool owner_went_on = false;
  crew tasks;
  const task_id owner = tasks.start(1, [&] {
    try {
      tasking::accept_call(1);
      try {
        throw failure(failure_kind::constraint_error, message);
      } catch (...) {
        // Declared after the throw, so building and throwing the original failure still has
        // memory. It is destroyed as the exception leaves this handler, before the outer one runs.
        const alloc_hooks::failing_allocations no_memory;
        tasking::exceptional_complete_rendezvous(std::current_exception());
      }
    } catch (...) {
      owner_went_on = true;
    }
  });
  tasks.start(0, [&] {
    try {
      tasking::call_simple(owner, 1, nullptr);
    } catch (const failure& f) {
      // Two ways out of the failed call are accepted: a tasking failure, recorded here, or a plain
      // std::bad_alloc, recorded by the next handler. Either way the caller goes on to set
      // `caller_released`.
      caller_raised = f;
    } catch (const std::bad_alloc&) {
      caller_ran_out_of_memory = true;
    }
    caller_released = true;
  });
  await([&] { return caller_released.load(); });
  tasks.join();

  EXPECT_TRUE(owner_went_on);
  // Memory shortage may replace the body's failure, but may not damage it: if the kind is not
  // storage_error, it must be constraint_error with all 200 characters of the message.
  if (!caller_ran_out_of_memory) {
    ASSERT_TRUE(caller_raised.has_value());
    if (caller_raised->kind() != failure_kind::storage_error) {
      EXPECT_EQ(caller_raised->kind(), failure_kind::constraint_error);
      EXPECT_EQ(caller_raised->message(), message);
    }
  }
}

TEST(entries, calls_on_a_completed_task_raise_tasking_error_at_once) {
  crew tasks;
  const task_id owner = tasks.start(2, [] {});
  // Waits for the owner's end so that no call can be queued first and failed later; the calls
  // below meet a task that is already completed.
  await_state(owner, task_states::terminated);
  // The owner's completion is checked before the entry index.
  for (const entry_index e : {1, 2, 3}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(failure_of([&] { tasking::call_simple(owner, e, nullptr); }),
              failure_kind::tasking_error);
    // A refused call must leave the caller runnable, not marked as sleeping in an entry call.
    EXPECT_EQ(tasking::state_of(tasking::self()), task_states::runnable);
  }
  EXPECT_EQ(tasking::queued_calls(owner, 1), 0);
  EXPECT_EQ(tasking::queued_calls(owner, 2), 0);
}

// The owner accepts nothing and ends with four calls queued over its three entries. Its completion
// has to empty the queues and wake every caller with tasking_error.
TEST(entries, calls_queued_when_the_owner_completes_raise_tasking_error) {
  // Entry 1 appears twice, so one queue holds two calls and the completion must work through a
  // whole queue, not just its head.
  constexpr std::array<entry_index, 4> entries_called{1, 3, 1, 2};
  std::atomic<bool> owner_may_complete{false};
  std::array<std::optional<failure_kind>, entries_called.size()> raised;
  std::array<task_id, entries_called.size()> callers{};
  crew tasks;
  const task_id owner = tasks.start(3, [&] { await([&] { return owner_may_complete.load(); }); });
  for (std::size_t i = 0; i < entries_called.size(); ++i) {
    callers[i] = tasks.start(0, [&, i] {
      raised[i] = failure_of([&] { tasking::call_simple(owner, entries_called[i], nullptr); });
    });
    // Once each caller is asleep its call is in the queue, which makes the counts 2, 1 and 1 below
    // exact.
    await_state(callers[i], task_states::entry_caller_sleep);
  }
  EXPECT_EQ(tasking::queued_calls(owner, 1), 2);
  EXPECT_EQ(tasking::queued_calls(owner, 2), 1);
  EXPECT_EQ(tasking::queued_calls(owner, 3), 1);

  owner_may_complete = true;
  for (const task_id caller : callers)
    await_state(caller, task_states::terminated);
  for (const entry_index e : {1, 2, 3})
    EXPECT_EQ(tasking::queued_calls(owner, e), 0) << e;
  tasks.join();
  for (std::size_t i = 0; i < raised.size(); ++i) {
    // `raised` holds optionals, so a call that returned normally leaves nullopt and fails this
    // comparison too.
    EXPECT_EQ(raised[i], failure_kind::tasking_error) << "caller " << i;
  }
}

// Covers misuse from both sides of a rendezvous: the owner with bad indices or no call to
// complete, and a caller with bad indices. Each must raise constraint_error and leave queues and
// task states as they were.
TEST(entries, entry_index_out_of_range_raises_constraint_error) {
  constexpr std::int32_t entry_num = 2;
  std::int32_t argument = 0;
  std::atomic<bool> owner_may_accept{false};
  void* accepted = nullptr;
  std::int32_t queued_after_misuse = -1;
  const std::exception_ptr body_failure =
      std::make_exception_ptr(failure(failure_kind::program_error, "body failed"));
  // Misuses on the owner's thread, with a call queued on entry 2 that none of
  // them may take.
  const struct {
    const char* what;
    std::function<void()> misuse;
  } owner_cases[] = {
      {"accept_call(0)", [] { tasking::accept_call(0); }},
      {"accept_call(-1)", [] { tasking::accept_call(-1); }},
      {"accept_call(entry_num + 1)", [] { tasking::accept_call(entry_num + 1); }},
      {"selective_wait on entry_num + 1",
       [] {
         // The bad index comes before a valid open alternative that has a call queued. The poll
         // must refuse the whole list and not take that call.
         static constexpr accept_alternative alternatives[] = {{false, entry_num + 1}, {false, 2}};
         tasking::selective_wait({alternatives, 2}, select_mode::else_mode);
       }},
      {"selective_wait on -1 after a closed alternative",
       [] {
         // Entry 0 is merely closed, so the scan has to go past it and still reject -1, here on a
         // null-body alternative.
         static constexpr accept_alternative alternatives[] = {{false, 0}, {true, -1}, {false, 2}};
         tasking::selective_wait({alternatives, 3}, select_mode::else_mode);
       }},
      {"complete_rendezvous with no call", [] { tasking::complete_rendezvous(); }},
      {"exceptional_complete_rendezvous with no call",
       [&] { tasking::exceptional_complete_rendezvous(body_failure); }},
  };
  std::vector<std::optional<failure_kind>> owner_raised;
  std::optional<failure_kind> second_completion;
  crew tasks;
  const task_id owner = tasks.start(entry_num, [&] {
    await_queued(tasking::self(), 2, 1);
    for (const auto& c : owner_cases)
      owner_raised.push_back(failure_of(c.misuse));
    // Expected to be 1: a count of 0 would mean that one of the misuses took the call on entry 2.
    queued_after_misuse = tasking::queued_calls(tasking::self(), 2);
    tasking::accept_call(2);
    tasking::complete_rendezvous();
    // The rendezvous has just been completed, so a second completion finds no call in service and
    // must raise constraint_error.
    second_completion = failure_of([] { tasking::complete_rendezvous(); });

    await([&] { return owner_may_accept.load(); });
    accepted = tasking::accept_call(1);
    tasking::complete_rendezvous();
  });
  tasks.start(0, [&] { tasking::call_simple(owner, 2, nullptr); });

  // Calls from this thread: refused whether the owner is busy elsewhere or
  // waiting in accept_call; nothing is queued and this task's own call
  // record still serves the valid call that follows.
  for (const bool owner_accepting : {false, true}) {
    SCOPED_TRACE(owner_accepting ? "owner in accept_call" : "owner busy");
    if (owner_accepting) {
      owner_may_accept = true;
      await_state(owner, task_states::acceptor_sleep);
    }
    // With two entries these are 0, -1 and 3: just below the range, negative, and just above it.
    for (const entry_index e : {0, -1, entry_num + 1}) {
      SCOPED_TRACE(e);
      EXPECT_EQ(failure_of([&] { tasking::call_simple(owner, e, &argument); }),
                failure_kind::constraint_error);
      EXPECT_EQ(tasking::state_of(tasking::self()), task_states::runnable);
      EXPECT_EQ(tasking::queued_calls(owner, 1), 0);
    }
    if (owner_accepting) {
      // None of the refused calls may wake the owner, which must still be waiting for the valid
      // call on entry 1.
      EXPECT_EQ(tasking::state_of(owner), task_states::acceptor_sleep);
    }
  }
  tasking::call_simple(owner, 1, &argument);
  // The environment task serves no call either.
  EXPECT_EQ(failure_of([] { tasking::complete_rendezvous(); }), failure_kind::constraint_error);
  tasks.join();

  ASSERT_EQ(owner_raised.size(), std::size(owner_cases));
  for (std::size_t i = 0; i < owner_raised.size(); ++i) {
    EXPECT_EQ(owner_raised[i], failure_kind::constraint_error) << owner_cases[i].what;
  }
  EXPECT_EQ(queued_after_misuse, 1);
  EXPECT_EQ(second_completion, failure_kind::constraint_error);
  EXPECT_EQ(accepted, &argument);
}

// Uses the typed wrapper for both styles: `accept` on entry 1 with three parameters, then a poll
// and `serve` on entry 2 with none. Comparing addresses shows that the body works on the caller's
// own objects.
TEST(entries, typed_entry_body_reads_the_callers_arguments_in_place) {
  using greet = tasking::entry<1, std::int32_t, std::string, std::int64_t>;
  using ping = tasking::entry<2>;
  const std::int32_t id = -7;
  const std::string text(100, 't');
  const std::int64_t span = 1'500'000'000;
  const void* seen[3] = {};
  std::int32_t seen_id = 0;
  std::string seen_text;
  std::int64_t seen_span = 0;
  selection ping_chosen{&seen_id, -1};
  bool ping_served = false;
  crew tasks;
  const task_id owner = tasks.start(2, [&] {
    greet::accept([&](const std::int32_t& i, const std::string& s, const std::int64_t& p) {
      seen[0] = &i;
      seen[1] = &s;
      seen[2] = &p;
      // The values are copied as well as the addresses, to check what the body could read during
      // the rendezvous itself.
      seen_id = i;
      seen_text = s;
      seen_span = p;
    });
    static constexpr accept_alternative alternatives[] = {{false, greet::index},
                                                          {false, ping::index}};
    // Repeats the poll because the ping call is made after greet::call has returned, so it may not
    // be queued yet when the owner first looks.
    do {
      ping_chosen = tasking::selective_wait({alternatives, 2}, select_mode::else_mode);
    } while (ping_chosen.index == 0);
    ping::serve(ping_chosen.uninterpreted_data, [&] { ping_served = true; });
  });
  greet::call(owner, id, text, span);
  ping::call(owner);
  tasks.join();

  EXPECT_EQ(seen[0], &id);
  EXPECT_EQ(seen[1], &text);
  EXPECT_EQ(seen[2], &span);
  EXPECT_EQ(seen_id, id);
  EXPECT_EQ(seen_text, text);
  EXPECT_EQ(seen_span, span);
  EXPECT_EQ(ping_chosen.index, 2);
  // The entry has no parameters, so a null pointer is right even though a call was taken; the
  // index of 2 is what tells this from an empty poll.
  EXPECT_EQ(ping_chosen.uninterpreted_data, nullptr);
  EXPECT_TRUE(ping_served);
}

// A null-body alternative ends the rendezvous inside selective_wait. The owner gets the index but
// no data, and has nothing left to complete.
TEST(entries, null_body_alternative_releases_the_caller_at_once) {
  std::int32_t argument = 5;
  std::atomic<bool> caller_finished{false};
  std::optional<failure_kind> caller_raised;
  selection chosen{&argument, -1};
  std::optional<failure_kind> completion_after;
  crew tasks;
  const task_id owner = tasks.start(2, [&] {
    // With the call queued beforehand a single poll is sure to find it, at position 2, as entry 2
    // has no caller.
    await_queued(tasking::self(), 1, 1);
    static constexpr accept_alternative alternatives[] = {{false, 2}, {true, 1}};
    chosen = tasking::selective_wait({alternatives, 2}, select_mode::else_mode);
    // The caller is out of its call before this task completes anything.
    await([&] { return caller_finished.load(); });
    // The poll has already finished this rendezvous, so an explicit completion must be refused.
    completion_after = failure_of([] { tasking::complete_rendezvous(); });
  });
  tasks.start(0, [&] {
    caller_raised = failure_of([&] { tasking::call_simple(owner, 1, &argument); });
    caller_finished = true;
  });
  tasks.join();

  EXPECT_EQ(chosen.index, 2);
  EXPECT_EQ(chosen.uninterpreted_data, nullptr);
  EXPECT_EQ(caller_raised, std::nullopt);
  EXPECT_EQ(completion_after, failure_kind::constraint_error);
}

TEST(entries, calls_accepts_polls_and_completions_allocate_nothing) {
  // These first rounds run uncounted, so that memory obtained once on first use does not appear in
  // the result.
  constexpr int warm_up = 10;
  // Each round's waits yield on one CPU, which costs a time slice where the
  // CPU is shared with busy threads: rounds enough to meet every path many
  // times over, few enough to end within the time-out there.
  constexpr int rounds = 200;
  std::int32_t argument = 0;
  crew tasks;
  const task_id owner = tasks.start(3, [&] {
    static constexpr accept_alternative alternatives[] = {{false, 2}, {true, 3}};
    for (int i = 0; i < warm_up + rounds; ++i) {
      // Entry 1 by accept_call: handed over on even rounds, queued first on
      // odd ones. Entry 2 by polling, entry 3 by a null-body alternative.
      if (i % 2 == 1) await_queued(tasking::self(), 1, 1);
      tasking::accept_call(1);
      tasking::complete_rendezvous();
      // Counts the calls on entries 2 and 3, one each per round; an empty poll does not count, so
      // the loop goes on until both are taken.
      for (int taken = 0; taken < 2;) {
        const selection chosen = tasking::selective_wait({alternatives, 2}, select_mode::else_mode);
        // Index 1 is the alternative with a body, which the owner must complete. Index 2 has a
        // null body, so its caller is already free and completing it would raise a failure.
        if (chosen.index == 1) tasking::complete_rendezvous();
        if (chosen.index == 0) {
          // Until the caller's next call is queued; sleeping between looks,
          // as a yield would give a busy CPU away for a whole time slice.
          await([] {
            return tasking::queued_calls(tasking::self(), 2) +
                       tasking::queued_calls(tasking::self(), 3) >
                   0;
          });
        } else {
          ++taken;
        }
      }
    }
  });
  // The caller's half of a round, run on the test's own thread: three calls in the order in which
  // the owner takes them.
  const auto round = [&](int i) {
    if (i % 2 == 0) await_state(owner, task_states::acceptor_sleep);
    for (const entry_index e : {1, 2, 3})
      tasking::call_simple(owner, e, &argument);
  };
  for (int i = 0; i < warm_up; ++i)
    round(i);
  const std::int64_t before = alloc_hooks::allocations();
  for (int i = warm_up; i < warm_up + rounds; ++i)
    round(i);
  // Read before the join, so that whatever joining the crew allocates stays out of the count.
  const std::int64_t made = alloc_hooks::allocations() - before;
  tasks.join();
  EXPECT_EQ(made, 0);
}

}  // namespace
