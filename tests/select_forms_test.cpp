// The waits that give up or wait for several entries: the blocking selective
// accept, its delay alternative (selective_wait_until / _for), and the calls
// that give up (conditional_call, timed_call_until / _for).
//
// As in the other entry tests, tasks run scripts in a `crew` and the tests
// synchronise on the runtime's own states (acceptor_sleep,
// acceptor_timed_sleep, entry_caller_timed_sleep, a call queued). Where time
// is the behaviour, the test runs on the virtual clock, which stands still
// while any task runs, so that no deadline passes before the test has set
// up what should meet it, whatever the load, and a wait ends at its very
// deadline. Where the operating system's timed sleep is the behaviour, a
// wait on the real clock must never end before its deadline, and may end
// late by a tolerance that holds on a loaded machine (tools/on_busy_cpu);
// such a test synchronises only on states that its deadline cannot take
// away. The tests that must meet a deadline in real time while they hold a
// lock the caller needs begin again with a longer one when the machine was
// too slow for it. The races at a deadline run many rounds and check that
// each round has exactly one outcome, seen alike by the owner and the caller.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hooks.h"
#include "crew.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "real_time/virtual_clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/internal/task_record.h"
#include "tasking/quiescence.h"
#include "tasking/tasks.h"

namespace {

using real_time::Time;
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
using test_support::failure_raised;
using test_support::list_of;
using test_support::sleeps_in_kernel;
using test_support::thread_id;

const real_time::Time_Span late_tolerance = real_time::milliseconds(500);
// Long enough never to be reached in a test that expects a call first.
const real_time::Duration long_timeout = real_time::seconds(60);

// The ways an owner can wait for a call on one of several entries.
enum class wait_form { blocking, until, for_timeout, terminate };

const char* name_of(wait_form w) {
  switch (w) {
    case wait_form::blocking:
      return "selective_wait, blocking";
    case wait_form::until:
      return "selective_wait_until";
    case wait_form::for_timeout:
      return "selective_wait_for";
    case wait_form::terminate:
      return "selective_wait, terminate";
  }
  return "";
}

// Waits in form `w`, with a deadline `timeout` from now for the timed forms.
selection wait_in(wait_form w, const accept_list& list, real_time::Duration timeout) {
  switch (w) {
    case wait_form::blocking:
      return tasking::selective_wait(list, select_mode::blocking_mode);
    case wait_form::until:
      return tasking::selective_wait_until(list, real_time::clock() + timeout);
    case wait_form::for_timeout:
      return tasking::selective_wait_for(list, timeout);
    case wait_form::terminate:
      return tasking::selective_wait(list, select_mode::terminate_mode);
  }
  return {};
}

task_states sleep_state_of(wait_form w) {
  return w == wait_form::blocking || w == wait_form::terminate ? task_states::acceptor_sleep
                                                               : task_states::acceptor_timed_sleep;
}

constexpr wait_form all_wait_forms[] = {wait_form::blocking, wait_form::until,
                                        wait_form::for_timeout};

// The three calls that can give up, and call_simple.
enum class call_form { simple, conditional, until, for_timeout };

const char* name_of(call_form c) {
  switch (c) {
    case call_form::simple:
      return "call_simple";
    case call_form::conditional:
      return "conditional_call";
    case call_form::until:
      return "timed_call_until";
    case call_form::for_timeout:
      return "timed_call_for";
  }
  return "";
}

// Calls in form `c` (timed forms with a deadline `timeout` from now); true
// when served.
bool call_in(call_form c, task_id t, entry_index e, void* data, real_time::Duration timeout) {
  switch (c) {
    case call_form::simple:
      tasking::call_simple(t, e, data);
      return true;
    case call_form::conditional:
      return tasking::conditional_call(t, e, data);
    case call_form::until:
      return tasking::timed_call_until(t, e, data, real_time::clock() + timeout);
    case call_form::for_timeout:
      return tasking::timed_call_for(t, e, data, timeout);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Waiting owners: the blocking selective accept and the delay alternative.

TEST(select_forms, a_waiting_owner_takes_a_call_in_either_order) {
  static constexpr accept_alternative alternatives[] = {{false, 2}, {false, 1}};
  for (const wait_form w : all_wait_forms) {
    for (const bool call_first : {false, true}) {
      SCOPED_TRACE(name_of(w));
      SCOPED_TRACE(call_first ? "call queued first" : "call handed to the waiting owner");
      std::int32_t argument = 7;
      std::atomic<bool> owner_may_wait{!call_first};
      selection chosen{};
      std::int32_t queued_during_body = -1;
      crew tasks;
      const task_id owner = tasks.start(2, [&] {
        await([&] { return owner_may_wait.load(); });
        chosen = wait_in(w, {alternatives, 2}, long_timeout);
        queued_during_body = tasking::queued_calls(tasking::self(), 1);
        if (chosen.index != 0) tasking::complete_rendezvous();
      });
      const task_id caller = tasks.add(0, [&] { tasking::call_simple(owner, 1, &argument); });
      if (!call_first) await_state(owner, sleep_state_of(w));
      tasks.activate();
      if (call_first) {
        await_queued(owner, 1, 1);
        owner_may_wait = true;
      }
      await_state(caller, task_states::terminated);
      tasks.join();
      EXPECT_EQ(chosen.index, 2);
      EXPECT_EQ(chosen.uninterpreted_data, &argument);
      EXPECT_EQ(queued_during_body, 0);
    }
  }
}

TEST(select_forms, a_waiting_owner_takes_the_lowest_position_then_the_oldest_call) {
  // Calls on 4, 2, 2 (in that order) and the list (2, 3, 4): the entry-2
  // calls come first, oldest first, then the entry-4 call.
  static constexpr accept_alternative alternatives[] = {{false, 2}, {false, 3}, {false, 4}};
  for (const wait_form w : all_wait_forms) {
    SCOPED_TRACE(name_of(w));
    std::array<std::int32_t, 3> arguments{40, 20, 21};
    constexpr std::array<entry_index, 3> entries{4, 2, 2};
    std::atomic<bool> owner_may_wait{false};
    std::vector<std::int32_t> index_then_argument;
    crew tasks;
    const task_id owner = tasks.start(4, [&] {
      await([&] { return owner_may_wait.load(); });
      for (int i = 0; i < 3; ++i) {
        const selection chosen = wait_in(w, {alternatives, 3}, long_timeout);
        index_then_argument.push_back(chosen.index);
        if (chosen.index == 0) break;
        index_then_argument.push_back(*static_cast<std::int32_t*>(chosen.uninterpreted_data));
        tasking::complete_rendezvous();
      }
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const task_id caller =
          tasks.start(0, [&, i] { tasking::call_simple(owner, entries[i], &arguments[i]); });
      await_state(caller, task_states::entry_caller_sleep);
    }
    owner_may_wait = true;
    tasks.join();
    EXPECT_EQ(index_then_argument, (std::vector<std::int32_t>{1, 20, 1, 21, 3, 40}));
  }
}

TEST(select_forms, a_call_on_an_entry_not_open_does_not_wake_a_waiting_owner) {
  // The owner waits on the list (closed, 1) of its three entries. A call on
  // entry 2 is queued; a call on entry 0 is refused (a closed alternative
  // takes no call); neither wakes the owner, which then takes a call on 1.
  static constexpr accept_alternative alternatives[] = {{false, 0}, {false, 1}};
  for (const wait_form w : all_wait_forms) {
    SCOPED_TRACE(name_of(w));
    std::int32_t on_1 = 1;
    std::int32_t on_2 = 2;
    selection chosen{};
    void* later = nullptr;
    crew tasks;
    const task_id owner = tasks.start(3, [&] {
      chosen = wait_in(w, {alternatives, 2}, long_timeout);
      if (chosen.index != 0) tasking::complete_rendezvous();
      later = tasking::accept_call(2);
      tasking::complete_rendezvous();
    });
    await_state(owner, sleep_state_of(w));
    const task_id on_other_entry = tasks.start(0, [&] { tasking::call_simple(owner, 2, &on_2); });
    await_state(on_other_entry, task_states::entry_caller_sleep);
    EXPECT_EQ(tasking::queued_calls(owner, 2), 1);
    EXPECT_EQ(failure_of([&] { tasking::call_simple(owner, 0, &on_1); }),
              failure_kind::constraint_error);
    EXPECT_EQ(tasking::state_of(owner), sleep_state_of(w));
    tasking::call_simple(owner, 1, &on_1);
    tasks.join();
    EXPECT_EQ(chosen.index, 2);
    EXPECT_EQ(chosen.uninterpreted_data, &on_1);
    EXPECT_EQ(later, &on_2);
  }
}

TEST(select_forms, blocking_wait_with_every_alternative_closed_raises_program_error_at_once) {
  const struct {
    const char* what;
    std::vector<accept_alternative> alternatives;
  } cases[] = {
      {"every alternative closed", {{false, 0}, {true, 0}}},
      {"no alternative at all", {}},
  };
  std::vector<std::optional<failure_kind>> raised;
  std::int32_t still_queued = -1;
  crew tasks;
  const task_id owner = tasks.start(1, [&] {
    // A call waits on entry 1: no closed alternative may take it.
    await_queued(tasking::self(), 1, 1);
    for (const auto& c : cases) {
      raised.push_back(failure_of(
          [&] { tasking::selective_wait(list_of(c.alternatives), select_mode::blocking_mode); }));
    }
    still_queued = tasking::queued_calls(tasking::self(), 1);
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  });
  tasks.start(0, [&] { tasking::call_simple(owner, 1, nullptr); });
  tasks.join();
  ASSERT_EQ(raised.size(), std::size(cases));
  for (std::size_t i = 0; i < raised.size(); ++i)
    EXPECT_EQ(raised[i], failure_kind::program_error) << cases[i].what;
  EXPECT_EQ(still_queued, 1);
}

TEST(select_forms, a_null_body_alternative_handed_over_ends_the_call_at_once) {
  static constexpr accept_alternative alternatives[] = {{false, 2}, {true, 1}};
  for (const wait_form w : all_wait_forms) {
    SCOPED_TRACE(name_of(w));
    std::int32_t argument = 3;
    std::atomic<bool> caller_finished{false};
    selection chosen{&argument, -1};
    std::optional<failure_kind> completion_after;
    crew tasks;
    const task_id owner = tasks.start(2, [&] {
      chosen = wait_in(w, {alternatives, 2}, long_timeout);
      await([&] { return caller_finished.load(); });
      completion_after = failure_of([] { tasking::complete_rendezvous(); });
    });
    await_state(owner, sleep_state_of(w));
    EXPECT_TRUE(tasking::conditional_call(owner, 1, &argument));
    caller_finished = true;
    tasks.join();
    EXPECT_EQ(chosen.index, 2);
    EXPECT_EQ(chosen.uninterpreted_data, nullptr);
    EXPECT_EQ(completion_after, failure_kind::constraint_error);
  }
}

TEST(select_forms, misuse_of_a_waiting_form_raises_before_it_waits) {
  static constexpr accept_alternative out_of_range[] = {{false, 1}, {false, 3}};
  static constexpr accept_alternative only_1[] = {{false, 1}};
  for (const wait_form w : all_wait_forms) {
    SCOPED_TRACE(name_of(w));
    std::optional<failure_kind> bad_index;
    std::optional<failure_kind> inside_body;
    std::atomic<bool> checked_index{false};
    crew tasks;
    const task_id owner = tasks.start(2, [&] {
      // Before any call is queued on entry 1, whose alternative comes first.
      bad_index = failure_of([&] { wait_in(w, {out_of_range, 2}, long_timeout); });
      checked_index = true;
      tasking::accept_call(1);
      inside_body = failure_of([&] { wait_in(w, {only_1, 1}, long_timeout); });
      tasking::complete_rendezvous();
    });
    await([&] { return checked_index.load(); });
    tasking::call_simple(owner, 1, nullptr);
    tasks.join();
    EXPECT_EQ(bad_index, failure_kind::constraint_error);
    EXPECT_EQ(inside_body, failure_kind::program_error);
  }
}

TEST(select_forms, delay_alternative_gives_up_no_earlier_than_its_deadline) {
  // A call queued on entry 3, which no list opens, must neither end the wait
  // nor be taken. With every alternative closed the form is a plain delay.
  static constexpr accept_alternative open[] = {{false, 1}, {true, 2}};
  static constexpr accept_alternative closed[] = {{false, 0}};
  const real_time::Duration timeout = real_time::milliseconds(100);
  const struct {
    const char* what;
    wait_form form;
    accept_list list;
    task_states asleep;
  } cases[] = {
      {"until, open alternatives", wait_form::until, {open, 2}, task_states::acceptor_timed_sleep},
      {"for, open alternatives",
       wait_form::for_timeout,
       {open, 2},
       task_states::acceptor_timed_sleep},
      {"until, every alternative closed", wait_form::until, {closed, 1}, task_states::delay_sleep},
      {"for, every alternative closed",
       wait_form::for_timeout,
       {closed, 1},
       task_states::delay_sleep},
  };
  // On the virtual clock the owner is seen asleep in its wait and gives up
  // at its very deadline; on the real clock (the operating system's timed
  // sleep) no earlier, and late by no more than the tolerance.
  for (const bool on_virtual_clock : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(on_virtual_clock ? "virtual clock" : "real clock");
      std::optional<real_time::virtual_clock> virtual_time;
      if (on_virtual_clock) virtual_time.emplace();
      int untouched = 0;
      selection chosen{&untouched, -1};
      Time deadline = 0;
      Time returned = 0;
      crew tasks;
      const task_id owner = tasks.add(3, [&] {
        await_queued(tasking::self(), 3, 1);
        deadline = real_time::clock() + timeout;
        chosen = wait_in(c.form, c.list, timeout);
        returned = real_time::clock();
        tasking::accept_call(3);
        tasking::complete_rendezvous();
      });
      tasks.add(0, [&] { tasking::call_simple(owner, 3, nullptr); });
      tasks.activate();
      // Only the virtual clock waits for the test to look.
      if (on_virtual_clock) await_state(owner, c.asleep);
      tasks.join();
      EXPECT_EQ(chosen.index, 0);
      EXPECT_EQ(chosen.uninterpreted_data, nullptr);
      if (on_virtual_clock) {
        EXPECT_EQ(returned, deadline);
      } else {
        EXPECT_GE(returned, deadline);
        EXPECT_LT(returned - deadline, late_tolerance);
      }
    }
  }
}

TEST(select_forms, a_deadline_already_passed_polls_once) {
  static constexpr accept_alternative alternatives[] = {{false, 2}, {false, 1}};
  std::int32_t argument = 9;
  const struct {
    const char* what;
    std::function<selection(const accept_list&)> wait;
  } cases[] = {
      {"until a time before now",
       [](const accept_list& l) { return tasking::selective_wait_until(l, real_time::clock()); }},
      {"until the earliest time",
       [](const accept_list& l) { return tasking::selective_wait_until(l, INT64_MIN); }},
      {"for 0", [](const accept_list& l) { return tasking::selective_wait_for(l, 0); }},
      {"for a negative duration",
       [](const accept_list& l) { return tasking::selective_wait_for(l, -5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // On the virtual clock a poll takes no time at all, whatever the load:
    // one that slept would leave the clock where it is and never return.
    const real_time::virtual_clock virtual_time;
    selection with_nothing{&argument, -1};
    selection with_a_call{};
    Time start = 0;
    Time end = 0;
    std::atomic<bool> polled_once{false};
    crew tasks;
    const task_id owner = tasks.start(2, [&] {
      start = real_time::clock();
      with_nothing = c.wait({alternatives, 2});
      end = real_time::clock();
      polled_once = true;
      await_queued(tasking::self(), 1, 1);
      with_a_call = c.wait({alternatives, 2});
      if (with_a_call.index != 0) tasking::complete_rendezvous();
    });
    await([&] { return polled_once.load(); });
    tasking::call_simple(owner, 1, &argument);
    tasks.join();
    EXPECT_EQ(with_nothing.index, 0);
    EXPECT_EQ(with_nothing.uninterpreted_data, nullptr);
    EXPECT_EQ(end, start);
    EXPECT_EQ(with_a_call.index, 2);
    EXPECT_EQ(with_a_call.uninterpreted_data, &argument);
  }
}

TEST(select_forms, a_call_at_the_owners_deadline_is_served_once_or_not_taken) {
  // Each round the owner waits with a deadline and the caller calls at that
  // very deadline. call_simple: served by the wait or, when the owner gave
  // up first, queued and served by the accept_call that follows, never
  // twice, never lost. conditional_call: served exactly when the wait took
  // it, withdrawn exactly when the owner had given up.
  constexpr int rounds = 200;
  for (const call_form form : {call_form::simple, call_form::conditional}) {
    SCOPED_TRACE(name_of(form));
    std::array<int, 2> owner_ways{};  // by the wait, after giving up
    int caller_served = 0;
    std::atomic<int> inconsistent{0};
    std::atomic<Time> deadline{0};
    std::atomic<int> round_started{-1};
    std::atomic<int> owner_ready{-1};
    std::atomic<int> round_over{-1};
    crew tasks;
    const task_id owner = tasks.start(1, [&] {
      static constexpr accept_alternative only_1[] = {{false, 1}};
      for (int r = 0; r < rounds; ++r) {
        await([&] { return round_started.load() == r; });
        const Time d = deadline.load();
        owner_ready = r;
        selection chosen = tasking::selective_wait_until({only_1, 1}, d);
        if (chosen.index == 0 && real_time::clock() < d) ++inconsistent;  // gave up early
        bool by_wait = chosen.index == 1;
        if (!by_wait && form == call_form::simple)
          chosen.uninterpreted_data = tasking::accept_call(1);
        if (by_wait || form == call_form::simple) {
          if (*static_cast<int*>(chosen.uninterpreted_data) != r) ++inconsistent;
          tasking::complete_rendezvous();
          ++owner_ways[by_wait ? 0 : 1];
        }
        round_over = r;
      }
      // Callable until the last call has been made.
      await([&] { return round_started.load() == rounds; });
    });
    for (int r = 0; r < rounds; ++r) {
      int argument = r;
      deadline = real_time::clock() + real_time::milliseconds(1);
      round_started = r;
      await([&] { return owner_ready.load() == r; });
      real_time::delay_until(deadline.load());
      const bool served = call_in(form, owner, 1, &argument, 0);
      caller_served += served ? 1 : 0;
      // The owner is done with this round before the next one starts.
      await([&] { return round_over.load() == r; });
      if (!served && tasking::queued_calls(owner, 1) != 0) ++inconsistent;
    }
    round_started = rounds;
    tasks.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_EQ(caller_served, owner_ways[0] + owner_ways[1]);
    if (form == call_form::simple) {
      EXPECT_EQ(caller_served, rounds);
    } else {
      EXPECT_EQ(owner_ways[1], 0);
    }
    RecordProperty(std::string(name_of(form)) + "_served_by_the_wait", owner_ways[0]);
  }
}

TEST(select_forms, a_call_handed_over_as_the_owners_deadline_passes_is_served) {
  // The test holds the owner's lock across the owner's deadline while a
  // caller waits for that lock to hand its call over; when the lock is let
  // go, the owner (giving up) and the caller (handing over) race for it. A
  // call handed over first is the owner's: its wait must serve it, not
  // report nothing accepted. A wait that gave up first leaves the call to be
  // queued and accepted after. Either way it is served exactly once.
  constexpr int rounds = 20;
  // Long enough, mostly, for the owner to reach its timed sleep before its
  // deadline; a round where it did not (a busy machine) tests nothing but
  // the serving, and doubles the timeout of the rounds after it.
  real_time::Duration timeout = real_time::milliseconds(10);
  std::atomic<int> round_started{-1};
  std::atomic<int> round_over{-1};
  std::atomic<Time> deadline{0};
  std::array<int, 2> owner_ways{};  // by the wait, after giving up
  std::optional<failure_kind> owner_failure;
  std::atomic<bool> owner_failed{false};
  int wrong_calls = 0;
  crew tasks;
  const task_id owner = tasks.start(1, [&] {
    static constexpr accept_alternative only_1[] = {{false, 1}};
    for (int r = 0; r < rounds; ++r) {
      await([&] { return round_started.load() == r; });
      owner_failure = failure_of([&] {
        selection chosen = tasking::selective_wait_until({only_1, 1}, deadline.load());
        const bool by_wait = chosen.index == 1;
        if (!by_wait) chosen.uninterpreted_data = tasking::accept_call(1);
        if (*static_cast<int*>(chosen.uninterpreted_data) != r) ++wrong_calls;
        tasking::complete_rendezvous();
        ++owner_ways[by_wait ? 0 : 1];
      });
      if (owner_failure) {
        // Completing releases a caller left waiting; the test stops.
        owner_failed = true;
        return;
      }
      round_over = r;
    }
  });
  std::atomic<int> call_round{-1};
  std::atomic<int> calls_returned{0};
  tasks.start(0, [&] {
    for (int r = 0; r < rounds; ++r) {
      await([&] { return call_round.load() == r; });
      int argument = r;
      if (failure_of([&] { tasking::call_simple(owner, 1, &argument); })) return;
      ++calls_returned;
    }
  });
  for (int r = 0; r < rounds; ++r) {
    deadline = real_time::clock() + timeout;
    round_started = r;
    // The owner sleeps in its timed wait, or has given up already and waits
    // in accept_call.
    task_states owner_state = task_states::runnable;
    await([&] {
      owner_state = tasking::state_of(owner);
      return owner_failed || owner_state == task_states::acceptor_timed_sleep ||
             owner_state == task_states::acceptor_sleep;
    });
    if (owner_failed) break;
    if (owner_state == task_states::acceptor_sleep) {
      timeout *= 2;
      call_round = r;
      await([&] { return owner_failed || round_over.load() == r; });
      continue;
    }
    owner->l.lock();
    call_round = r;
    // The deadline passes, and the caller comes to wait for the lock.
    const Time d = deadline.load();
    await([&] { return real_time::clock() >= d + real_time::milliseconds(2); });
    owner->l.unlock();
    await([&] { return owner_failed || round_over.load() == r; });
  }
  tasks.join();
  EXPECT_EQ(owner_failure, std::nullopt);
  EXPECT_EQ(calls_returned.load(), rounds);
  EXPECT_EQ(wrong_calls, 0);
  EXPECT_EQ(owner_ways[0] + owner_ways[1], rounds);
  RecordProperty("served_by_the_wait", owner_ways[0]);
}

TEST(select_forms, signals_do_not_end_a_timed_wait_early) {
  // Both timed sleepers are signalled over and over, each time once it
  // sleeps again: each must sleep on until its deadline and then give up.
  // On the virtual clock, whose deadline cannot come while the test
  // signals, each takes every signal asleep and gives up at its very
  // deadline. On the real clock (the operating system's timed sleep) the
  // deadline comes when it comes, and no sleeper may give up before it.
  constexpr int signals = 20;
  const real_time::Duration timeout = real_time::milliseconds(200);
  static constexpr accept_alternative only_1[] = {{false, 1}};
  for (const bool on_virtual_clock : {true, false}) {
    SCOPED_TRACE(on_virtual_clock ? "virtual clock" : "real clock");
    std::optional<real_time::virtual_clock> virtual_time;
    if (on_virtual_clock) virtual_time.emplace();
    Time owner_deadline = 0;
    Time owner_returned = 0;
    int untouched = 0;
    selection chosen{&untouched, -1};
    Time caller_deadline = 0;
    Time caller_returned = 0;
    bool served = true;
    std::atomic<bool> owner_done{false};
    std::atomic<bool> caller_done{false};
    crew tasks;
    // Takes no call on its entry 1; the caller lets it end once it has
    // given up, so that the owner outlives the call on either clock.
    const task_id busy = tasks.add(2, [&] {
      tasking::accept_call(2);
      tasking::complete_rendezvous();
    });
    const task_id owner = tasks.add(1, [&] {
      owner_deadline = real_time::clock() + timeout;
      chosen = tasking::selective_wait_until({only_1, 1}, owner_deadline);
      owner_returned = real_time::clock();
      owner_done = true;
    });
    const task_id caller = tasks.add(0, [&] {
      caller_deadline = real_time::clock() + timeout;
      served = tasking::timed_call_until(busy, 1, nullptr, caller_deadline);
      caller_returned = real_time::clock();
      caller_done = true;
      tasking::call_simple(busy, 2, nullptr);
    });
    tasks.activate();
    const struct {
      task_id t;
      task_states asleep;
      const std::atomic<bool>& done;
    } sleepers[] = {{owner, task_states::acceptor_timed_sleep, owner_done},
                    {caller, task_states::entry_caller_timed_sleep, caller_done}};
    for (const auto& s : sleepers) {
      await([&] { return tasking::state_of(s.t) == s.asleep || s.done; });
      int signals_while_asleep = 0;
      for (int i = 0; i < signals; ++i) {
        await([&] { return s.t->cv.parked() || tasking::state_of(s.t) != s.asleep; });
        s.t->l.lock();
        const bool asleep = s.t->state == s.asleep;
        if (asleep) ++signals_while_asleep;
        s.t->cv.signal();
        s.t->l.unlock();
        if (!asleep) break;
      }
      if (on_virtual_clock) {
        EXPECT_EQ(signals_while_asleep, signals);
        await([&] { return s.t->cv.parked() || tasking::state_of(s.t) != s.asleep; });
        EXPECT_EQ(tasking::state_of(s.t), s.asleep);
      }
    }
    tasks.join();
    EXPECT_EQ(chosen.index, 0);
    EXPECT_FALSE(served);
    if (on_virtual_clock) {
      EXPECT_EQ(owner_returned, owner_deadline);
      EXPECT_EQ(caller_returned, caller_deadline);
    } else {
      EXPECT_GE(owner_returned, owner_deadline);
      EXPECT_GE(caller_returned, caller_deadline);
    }
  }
}

TEST(select_forms, signals_do_not_end_a_blocking_wait_early) {
  // An owner asleep in accept_call and a caller asleep in a queued call are
  // signalled over and over, each time once it sleeps again: each must go
  // on sleeping until a call comes, or its call is served.
  std::atomic<bool> busy_owner_may_accept{false};
  std::atomic<bool> owner_served{false};
  std::atomic<bool> caller_returned{false};
  crew tasks;
  const task_id busy = tasks.add(1, [&] {
    await([&] { return busy_owner_may_accept.load(); });
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  });
  const task_id owner = tasks.add(1, [&] {
    tasking::accept_call(1);
    owner_served = true;
    tasking::complete_rendezvous();
  });
  const task_id caller = tasks.add(0, [&] {
    tasking::call_simple(busy, 1, nullptr);
    caller_returned = true;
  });
  tasks.activate();
  const struct {
    task_id t;
    task_states asleep;
  } sleepers[] = {{owner, task_states::acceptor_sleep}, {caller, task_states::entry_caller_sleep}};
  for (const auto& s : sleepers) {
    await_state(s.t, s.asleep);
    for (int i = 0; i < 20; ++i) {
      await([&] { return s.t->cv.parked() || tasking::state_of(s.t) != s.asleep; });
      s.t->l.lock();
      s.t->cv.signal();
      s.t->l.unlock();
    }
    await([&] { return s.t->cv.parked() || tasking::state_of(s.t) != s.asleep; });
    EXPECT_EQ(tasking::state_of(s.t), s.asleep);
  }
  EXPECT_FALSE(owner_served);
  EXPECT_FALSE(caller_returned);
  tasking::call_simple(owner, 1, nullptr);
  busy_owner_may_accept = true;
  tasks.join();
  EXPECT_TRUE(owner_served);
  EXPECT_TRUE(caller_returned);
}

// ---------------------------------------------------------------------------
// Calls that give up.

TEST(select_forms, a_call_that_gives_up_is_served_by_a_waiting_owner) {
  for (const call_form c : {call_form::conditional, call_form::until, call_form::for_timeout}) {
    for (const wait_form w : {wait_form::blocking, wait_form::until, wait_form::terminate}) {
      SCOPED_TRACE(name_of(c));
      SCOPED_TRACE(name_of(w));
      std::int32_t argument = 5;
      bool body_ran = false;  // plain: the rendezvous orders it before the caller's read
      selection chosen{};
      static constexpr accept_alternative only_1[] = {{false, 1}};
      crew tasks;
      const task_id owner = tasks.start(1, [&] {
        chosen = wait_in(w, {only_1, 1}, long_timeout);
        tasking::serve_rendezvous([&] { body_ran = true; });
      });
      await_state(owner, sleep_state_of(w));
      EXPECT_TRUE(call_in(c, owner, 1, &argument, long_timeout));
      EXPECT_TRUE(body_ran);
      tasks.join();
      EXPECT_EQ(chosen.index, 1);
      EXPECT_EQ(chosen.uninterpreted_data, &argument);
    }
  }
}

TEST(select_forms, a_conditional_call_is_withdrawn_at_once_unless_the_owner_waits_for_it) {
  // The owner is kept in each situation until the call has been refused;
  // the call queues nothing, wakes nobody, and the call already queued on
  // entry 1 keeps its place.
  const struct {
    const char* what;
    std::function<void(std::atomic<bool>& may_go)> owner_script;
    task_states owner_state;
  } cases[] = {
      {"owner busy", [](std::atomic<bool>& go) { await([&] { return go.load(); }); },
       task_states::runnable},
      {"owner in a delay",
       [](std::atomic<bool>& go) {
         while (!go)
           real_time::delay_for(real_time::milliseconds(5));
       },
       task_states::delay_sleep},
      {"owner waiting in accept_call for another entry",
       [](std::atomic<bool>&) {
         tasking::accept_call(2);
         tasking::complete_rendezvous();
       },
       task_states::acceptor_sleep},
      {"owner waiting with the alternative for the entry closed",
       [](std::atomic<bool>&) {
         static constexpr accept_alternative alternatives[] = {{false, 0}, {false, 2}};
         tasking::selective_wait_for({alternatives, 2}, long_timeout);
         tasking::complete_rendezvous();
       },
       task_states::acceptor_timed_sleep},
      {"owner polling in else mode",
       [](std::atomic<bool>& go) {
         static constexpr accept_alternative only_2[] = {{false, 2}};
         while (!go)
           tasking::selective_wait({only_2, 1}, select_mode::else_mode);
       },
       task_states::runnable},
  };
  for (const auto& c : cases) {
    for (const bool another_call_queued : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(another_call_queued ? "another call queued first" : "nothing queued");
      std::atomic<bool> may_go{false};
      std::int32_t argument = 0;
      std::int32_t first = 1;
      void* accepted_later = nullptr;
      crew tasks;
      const task_id owner = tasks.start(2, [&] {
        c.owner_script(may_go);
        accepted_later = tasking::accept_call(1);
        tasking::complete_rendezvous();
      });
      if (another_call_queued) {
        tasks.start(0, [&] { tasking::call_simple(owner, 1, &first); });
        await_queued(owner, 1, 1);
      }
      if (c.owner_state != task_states::runnable) await_state(owner, c.owner_state);
      const Time before = real_time::clock();
      EXPECT_FALSE(tasking::conditional_call(owner, 1, &argument));
      EXPECT_LT(real_time::clock() - before, late_tolerance);
      EXPECT_EQ(tasking::queued_calls(owner, 1), another_call_queued ? 1 : 0);
      EXPECT_EQ(tasking::state_of(tasking::self()), task_states::runnable);
      may_go = true;
      if (c.owner_state == task_states::acceptor_sleep ||
          c.owner_state == task_states::acceptor_timed_sleep) {
        // Not woken by the call it could not take.
        EXPECT_EQ(tasking::state_of(owner), c.owner_state);
        tasking::call_simple(owner, 2, nullptr);
      }
      if (!another_call_queued) tasking::call_simple(owner, 1, &first);
      tasks.join();
      EXPECT_EQ(accepted_later, &first);
    }
  }
}

TEST(select_forms, a_timed_call_withdrawn_at_its_deadline_leaves_its_queue_as_if_never_made) {
  // Calls on entry 1 of a busy owner; the timed one stands first, in the
  // middle, last or alone. After its deadline the others are accepted in the
  // order they were made. On the virtual clock: the call is withdrawn at its
  // very deadline.
  const real_time::Duration timeout = real_time::milliseconds(300);
  const struct {
    const char* what;
    int others_before;
    int others_after;
    call_form form;
  } cases[] = {
      {"alone", 0, 0, call_form::until},
      {"first", 0, 2, call_form::for_timeout},
      {"in the middle", 1, 1, call_form::until},
      {"last", 2, 0, call_form::for_timeout},
      {"in the middle of more", 2, 2, call_form::for_timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int32_t> accepted;
    std::array<std::int32_t, 5> arguments{0, 1, 2, 3, 4};
    std::int32_t timed_argument = 99;
    std::optional<bool> served;
    Time deadline = 0;
    Time returned = 0;
    const int others = c.others_before + c.others_after;
    const real_time::virtual_clock virtual_time;
    crew tasks;
    // Busy until told (by a call on its entry 2), then it serves entry 1.
    const task_id owner = tasks.start(2, [&] {
      tasking::accept_call(2);
      tasking::complete_rendezvous();
      for (int i = 0; i < others; ++i) {
        accepted.push_back(*static_cast<std::int32_t*>(tasking::accept_call(1)));
        tasking::complete_rendezvous();
      }
    });
    int queued = 0;
    const auto add_plain_caller = [&](int i) {
      tasks.start(0, [&, i] { tasking::call_simple(owner, 1, &arguments[i]); });
      await_queued(owner, 1, ++queued);
    };
    for (int i = 0; i < c.others_before; ++i)
      add_plain_caller(i);
    const task_id timed = tasks.start(0, [&] {
      deadline = real_time::clock() + timeout;
      served = call_in(c.form, owner, 1, &timed_argument, timeout);
      returned = real_time::clock();
    });
    await_queued(owner, 1, ++queued);
    for (int i = c.others_before; i < others; ++i)
      add_plain_caller(i);
    // Past the timed call's deadline: the clock moves there once every
    // task waits.
    real_time::delay_for(2 * timeout);
    EXPECT_EQ(tasking::state_of(timed), task_states::terminated);
    EXPECT_EQ(tasking::queued_calls(owner, 1), others);
    tasking::call_simple(owner, 2, nullptr);
    tasks.join();
    EXPECT_EQ(served, false);
    EXPECT_EQ(returned, deadline);
    std::vector<std::int32_t> in_order;
    for (int i = 0; i < others; ++i)
      in_order.push_back(i);
    EXPECT_EQ(accepted, in_order);
  }
}

TEST(select_forms, a_timed_call_accepted_before_its_deadline_waits_for_the_rendezvous) {
  // The body outlasts the caller's deadline: the caller stops waiting with
  // a time-out (entry_caller_timed_sleep -> entry_caller_sleep; a call
  // handed over waits with none from the start), waits for the body to end
  // and reports the call served. On the virtual clock, so that the deadline
  // passes inside the body whatever the load: the clock stands still until
  // the owner has taken the call, and the body ends at a known instant.
  const real_time::Duration timeout = real_time::milliseconds(20);
  for (const bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over ? "handed to the waiting owner" : "taken from the queue");
    const real_time::virtual_clock virtual_time;
    std::atomic<bool> owner_may_accept{handed_over};
    std::atomic<Time> deadline{0};
    bool body_finished = false;  // plain: the rendezvous orders it
    bool saw_body_finished = false;
    std::optional<bool> served;
    Time returned = 0;
    std::atomic<task_id> caller_id{nullptr};
    std::optional<task_states> caller_before_deadline;
    std::optional<task_states> caller_after_deadline;
    crew tasks;
    const task_id owner = tasks.start(1, [&] {
      await([&] { return owner_may_accept.load(); });
      tasking::accept_call(1);
      tasking::wait_until_blocked();  // the caller waits for the body, its deadline to come
      caller_before_deadline = tasking::state_of(caller_id.load());
      real_time::delay_until(deadline.load() + timeout);
      caller_after_deadline = tasking::state_of(caller_id.load());
      body_finished = true;
      tasking::complete_rendezvous();
    });
    if (handed_over) await_state(owner, task_states::acceptor_sleep);
    const task_id caller = tasks.start(0, [&] {
      caller_id = tasking::self();
      deadline = real_time::clock() + timeout;
      served = tasking::timed_call_until(owner, 1, nullptr, deadline);
      returned = real_time::clock();
      saw_body_finished = body_finished;
    });
    if (!handed_over) {
      await_state(caller, task_states::entry_caller_timed_sleep);
      owner_may_accept = true;
    }
    tasks.join();
    EXPECT_EQ(caller_before_deadline, handed_over ? task_states::entry_caller_sleep
                                                  : task_states::entry_caller_timed_sleep);
    EXPECT_EQ(caller_after_deadline, task_states::entry_caller_sleep);
    EXPECT_EQ(served, true);
    EXPECT_TRUE(saw_body_finished);
    EXPECT_EQ(returned, deadline.load() + timeout);
  }
}

TEST(select_forms, a_timed_call_withdrawal_racing_an_accept_has_one_outcome) {
  // The caller's call is queued while the owner sleeps until the caller's
  // deadline; then the owner takes the call while the caller withdraws it,
  // round after round. The caller reports served exactly when the owner took
  // its call, and a withdrawn call leaves nothing queued.
  constexpr int rounds = 200;
  for (const bool owner_waits : {false, true}) {
    SCOPED_TRACE(owner_waits ? "owner waits briefly from the deadline" : "owner polls at it");
    int taken = 0;
    int served = 0;
    int inconsistent = 0;
    std::atomic<Time> deadline{0};
    std::atomic<int> round_started{-1};
    std::atomic<int> round_over{-1};
    std::atomic<int> round_done{-1};
    std::atomic<int> taken_in_round{-1};
    crew tasks;
    const task_id owner = tasks.start(1, [&] {
      static constexpr accept_alternative only_1[] = {{false, 1}};
      for (int r = 0; r < rounds; ++r) {
        await([&] { return round_started.load() == r; });
        real_time::delay_until(deadline.load());
        const selection chosen =
            owner_waits ? tasking::selective_wait_for({only_1, 1}, real_time::milliseconds(1))
                        : tasking::selective_wait({only_1, 1}, select_mode::else_mode);
        if (chosen.index == 1) {
          if (*static_cast<int*>(chosen.uninterpreted_data) != r) ++inconsistent;
          tasking::complete_rendezvous();
          ++taken;
          taken_in_round = r;
        }
        round_over = r;
        await([&] { return round_done.load() == r; });
      }
    });
    int mismatched = 0;
    for (int r = 0; r < rounds; ++r) {
      int argument = r;
      deadline = real_time::clock() + real_time::milliseconds(1);
      round_started = r;
      const bool was_served = tasking::timed_call_until(owner, 1, &argument, deadline.load());
      served += was_served ? 1 : 0;
      await([&] { return round_over.load() == r; });
      if (was_served != (taken_in_round.load() == r)) ++mismatched;
      if (!was_served && tasking::queued_calls(owner, 1) != 0) ++mismatched;
      round_done = r;
    }
    tasks.join();
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(served, taken);
    RecordProperty(owner_waits ? "served_with_waiting_owner" : "served_with_polling_owner", served);
  }
}

TEST(select_forms, owner_completing_while_timed_callers_wait_raises_tasking_error) {
  constexpr std::array<entry_index, 4> entries_called{1, 2, 1, 2};
  const std::array<call_form, 4> forms{call_form::until, call_form::for_timeout,
                                       call_form::for_timeout, call_form::until};
  std::atomic<bool> owner_may_complete{false};
  std::array<std::optional<failure_kind>, entries_called.size()> raised;
  std::array<Time, entries_called.size()> returned{};
  std::array<task_id, entries_called.size()> callers{};
  crew tasks;
  const task_id owner = tasks.start(2, [&] { await([&] { return owner_may_complete.load(); }); });
  const Time start = real_time::clock();
  for (std::size_t i = 0; i < entries_called.size(); ++i) {
    callers[i] = tasks.start(0, [&, i] {
      raised[i] =
          failure_of([&] { call_in(forms[i], owner, entries_called[i], nullptr, long_timeout); });
      returned[i] = real_time::clock();
    });
    await_state(callers[i], task_states::entry_caller_timed_sleep);
  }
  owner_may_complete = true;
  for (const task_id caller : callers)
    await_state(caller, task_states::terminated);
  for (const entry_index e : {1, 2})
    EXPECT_EQ(tasking::queued_calls(owner, e), 0);
  tasks.join();
  for (std::size_t i = 0; i < raised.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(raised[i], failure_kind::tasking_error);
    EXPECT_LT(returned[i] - start, long_timeout / 2);
  }
}

// The lock-holding tests below must take a lock after the caller's call is
// queued and before its deadline, in real time: the deadline has to pass
// while the test holds the lock, which the virtual clock never lets happen.
// An attempt the machine was too slow for (the caller withdrew its call
// before the test held the lock) is begun again with a deadline twice as
// far; none but the last may fail that way.
constexpr real_time::Duration first_lock_timeout = real_time::milliseconds(20);
constexpr real_time::Duration last_lock_timeout = real_time::seconds(20);

TEST(select_forms, a_timed_call_unlinked_for_cancelling_is_not_withdrawn) {
  // The caller's deadline passes while its owner completes: the owner has
  // unlinked the call to cancel it but not yet ended it when the caller
  // comes to withdraw it. The call is no longer queued, so the caller must
  // wait for the cancellation and raise TASKING_ERROR, not report it
  // withdrawn. The test steers the interleaving by holding locks: the
  // owner's parent's (its own task's), which a withdrawal needs, and the
  // caller's, which the owner's cancellation needs.
  bool steered = false;
  for (real_time::Duration timeout = first_lock_timeout; !steered && timeout <= last_lock_timeout;
       timeout *= 2) {
    SCOPED_TRACE(timeout);
    std::atomic<bool> owner_may_complete{false};
    std::atomic<bool> caller_finished{false};
    std::optional<bool> served;
    std::optional<failure_kind> raised;
    const task_id parent = tasking::self();
    crew tasks;
    const task_id owner = tasks.start(1, [&] { await([&] { return owner_may_complete.load(); }); });
    const task_id caller = tasks.start(0, [&] {
      raised = failure_of([&] { served = tasking::timed_call_for(owner, 1, nullptr, timeout); });
      caller_finished = true;
    });
    await([&] {
      return caller_finished || tasking::state_of(caller) == task_states::entry_caller_timed_sleep;
    });
    parent->l.lock();
    if (tasking::queued_calls(owner, 1) == 0) {
      // Withdrawn before the test held the lock.
      parent->l.unlock();
      owner_may_complete = true;
      continue;
    }
    steered = true;
    // Past its deadline: on its way to withdraw, where the parent's lock stops it.
    await_state(caller, task_states::runnable);
    caller->l.lock();
    owner_may_complete = true;
    // The owner has unlinked the call and waits for the caller's lock to end it.
    await_queued(owner, 1, 0);
    parent->l.unlock();
    // Time for a wrong withdrawal to finish the call here.
    const Time until = real_time::clock() + real_time::milliseconds(100);
    await([&] { return caller_finished.load() || real_time::clock() >= until; });
    caller->l.unlock();
    tasks.join();
    EXPECT_EQ(raised, failure_kind::tasking_error);
    EXPECT_EQ(served, std::nullopt);
  }
  EXPECT_TRUE(steered);
}

TEST(select_forms, a_timed_call_is_withdrawn_under_global_task_lock_only) {
  // Owners end and records are freed only under global_task_lock, so a
  // caller whose deadline has passed touches its owner's queue only while it
  // holds that lock. The test holds it across the deadline: the call must
  // stay queued until the test lets go, and then be withdrawn.
  bool steered = false;
  for (real_time::Duration timeout = first_lock_timeout; !steered && timeout <= last_lock_timeout;
       timeout *= 2) {
    SCOPED_TRACE(timeout);
    std::atomic<bool> owner_may_end{false};
    std::atomic<pid_t> caller_thread{0};
    std::atomic<bool> caller_returned{false};
    std::optional<bool> served;
    crew tasks;
    const task_id owner = tasks.start(1, [&] { await([&] { return owner_may_end.load(); }); });
    const task_id caller = tasks.start(0, [&] {
      caller_thread = thread_id();
      served = tasking::timed_call_for(owner, 1, nullptr, timeout);
      caller_returned = true;
    });
    await([&] {
      return caller_returned || tasking::state_of(caller) == task_states::entry_caller_timed_sleep;
    });
    tasking::internal::global_task_lock.lock();
    if (tasking::queued_calls(owner, 1) == 0) {
      // Withdrawn before the test held the lock.
      tasking::internal::global_task_lock.unlock();
      owner_may_end = true;
      continue;
    }
    steered = true;
    // Past its deadline, the caller is blocked on the lock the test holds.
    await([&] {
      return caller_returned || (tasking::state_of(caller) == task_states::runnable &&
                                 !caller->cv.parked() && sleeps_in_kernel(caller_thread));
    });
    EXPECT_FALSE(caller_returned);
    EXPECT_EQ(tasking::queued_calls(owner, 1), 1);
    tasking::internal::global_task_lock.unlock();
    await([&] { return caller_returned.load(); });
    EXPECT_EQ(served, false);
    EXPECT_EQ(tasking::queued_calls(owner, 1), 0);
    owner_may_end = true;
    tasks.join();
  }
  EXPECT_TRUE(steered);
}

TEST(select_forms, a_call_that_gives_up_fails_as_call_simple_does) {
  // A completed owner, an entry out of range, one's own entry, and a failing
  // body: each form raises the kind call_simple raises, with its text.
  crew tasks;
  const task_id completed = tasks.start(1, [] {});
  await_state(completed, task_states::terminated);
  const task_id failing = tasks.start(1, [] {
    for (int i = 0; i < 4; ++i) {
      tasking::accept_call(1);
      try {
        tasking::serve_rendezvous([] { throw failure(failure_kind::device_error, "body failed"); });
      } catch (const failure&) {
        // Goes on in the owner too; the next call follows.
      }
    }
  });
  const auto text_of = [](const std::optional<failure>& f) {
    if (!f) return std::string("(none)");
    const std::string m(f->message());
    const std::size_t colon = m.find(": ");
    return colon == std::string::npos ? m : m.substr(colon + 2);
  };
  const struct {
    const char* what;
    task_id owner;
    entry_index e;
  } cases[] = {
      {"the owner has completed", completed, 1},
      {"an entry out of range", failing, 2},
      {"the caller's own entry", tasking::self(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<failure> expected =
        failure_raised([&] { tasking::call_simple(c.owner, c.e, nullptr); });
    ASSERT_TRUE(expected.has_value());
    for (const call_form form :
         {call_form::conditional, call_form::until, call_form::for_timeout}) {
      SCOPED_TRACE(name_of(form));
      const std::optional<failure> f =
          failure_raised([&] { call_in(form, c.owner, c.e, nullptr, long_timeout); });
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->kind(), expected->kind());
      EXPECT_EQ(text_of(f), text_of(expected));
      EXPECT_EQ(tasking::state_of(tasking::self()), task_states::runnable);
    }
  }
  for (const call_form form :
       {call_form::simple, call_form::conditional, call_form::until, call_form::for_timeout}) {
    SCOPED_TRACE(name_of(form));
    await_state(failing, task_states::acceptor_sleep);
    const std::optional<failure> f =
        failure_raised([&] { call_in(form, failing, 1, nullptr, long_timeout); });
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind(), failure_kind::device_error);
    EXPECT_EQ(f->message(), "body failed");
  }
  tasks.join();
}

TEST(select_forms, typed_entry_forms_pass_the_arguments_in_place) {
  using greet = tasking::entry<1, std::int32_t, std::string>;
  using ping = tasking::entry<2>;
  const std::int32_t id = 12;
  const std::string text(50, 'g');
  std::vector<const void*> seen;
  int pings = 0;
  std::atomic<bool> owner_may_go{false};
  crew tasks;
  const task_id owner = tasks.start(2, [&] {
    for (int i = 0; i < 3; ++i) {
      greet::accept([&](const std::int32_t& i_, const std::string& s) {
        seen.push_back(&i_);
        seen.push_back(&s);
      });
    }
    static constexpr accept_alternative only_ping[] = {{false, ping::index}};
    ping::serve(tasking::selective_wait_for({only_ping, 1}, long_timeout).uninterpreted_data,
                [&] { ++pings; });
    await([&] { return owner_may_go.load(); });
  });
  await_state(owner, task_states::acceptor_sleep);
  EXPECT_TRUE(greet::try_call(owner, id, text));
  EXPECT_TRUE(greet::call_for(owner, long_timeout, id, text));
  EXPECT_TRUE(greet::call_until(owner, real_time::clock() + long_timeout, id, text));
  await_state(owner, task_states::acceptor_timed_sleep);
  EXPECT_TRUE(ping::call_for(owner, long_timeout));
  // The owner no longer accepts: each form gives up.
  EXPECT_FALSE(greet::try_call(owner, id, text));
  EXPECT_FALSE(greet::call_for(owner, real_time::milliseconds(1), id, text));
  EXPECT_FALSE(ping::call_until(owner, real_time::clock()));
  owner_may_go = true;
  tasks.join();
  ASSERT_EQ(seen.size(), 6U);
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_EQ(seen[i], &id);
    EXPECT_EQ(seen[i + 1], &text);
  }
  EXPECT_EQ(pings, 1);
}

TEST(select_forms, the_new_forms_allocate_nothing) {
  constexpr int warm_up = 5;
  constexpr int rounds = 200;
  std::int32_t argument = 0;
  std::atomic<int> owner_round{0};
  std::atomic<int> caller_round{0};
  crew tasks;
  const task_id owner = tasks.start(2, [&] {
    static constexpr accept_alternative alternatives[] = {{false, 1}, {false, 2}};
    for (int i = 1; i <= warm_up + rounds; ++i) {
      // A conditional call handed over to a timed wait; a timed call queued
      // and taken by a blocking wait; a timed wait that gives up.
      tasking::selective_wait_for({alternatives, 2}, long_timeout);
      tasking::complete_rendezvous();
      await_queued(tasking::self(), 2, 1);
      tasking::selective_wait({alternatives, 2}, select_mode::blocking_mode);
      tasking::complete_rendezvous();
      tasking::selective_wait_for({alternatives, 2}, 1'000);
      owner_round = i;
      // Busy while the caller's calls are withdrawn.
      await([&] { return caller_round.load() == i; });
    }
  });
  const auto round = [&](int i) {
    await_state(owner, task_states::acceptor_timed_sleep);
    tasking::conditional_call(owner, 1, &argument);
    tasking::timed_call_for(owner, 2, &argument, long_timeout);
    await([&] { return owner_round.load() == i; });
    tasking::conditional_call(owner, 1, &argument);
    tasking::timed_call_for(owner, 1, &argument, 1'000);
    caller_round = i;
  };
  for (int i = 1; i <= warm_up; ++i)
    round(i);
  const std::int64_t before = alloc_hooks::allocations();
  for (int i = warm_up + 1; i <= warm_up + rounds; ++i)
    round(i);
  const std::int64_t made = alloc_hooks::allocations() - before;
  tasks.join();
  EXPECT_EQ(made, 0);
}

// ---------------------------------------------------------------------------
// Records and their watchers.

TEST(select_forms, a_record_is_freed_only_once_no_caller_watches_it) {
  // A caller that took part in a rendezvous may still look at its owner's
  // condition variable word for a moment (a watcher). The test is such a
  // watcher of a task that has ended: the master that frees its record must
  // wait until the test lets go.
  std::atomic<task_id> ended{nullptr};
  std::atomic<bool> master_done{false};
  crew outer("outer");
  outer.start(0, [&] {
    {
      crew inner("inner");
      ended = inner.start(0, [] {});
      ended.load()->watchers.fetch_add(1);
    }  // joins the task, and frees its record once nobody watches it
    master_done = true;
  });
  await([&] { return ended.load() != nullptr; });
  const Time until = real_time::clock() + real_time::milliseconds(200);
  await([&] { return master_done.load() || real_time::clock() >= until; });
  EXPECT_FALSE(master_done);
  // A watcher's last look at the word, as a spin takes it: the free must be
  // ordered after it by the watcher count alone (ThreadSanitizer sees any
  // other order as a race with the free).
  EXPECT_FALSE(ended.load()->cv.parked());
  if (!master_done) ended.load()->watchers.fetch_sub(1, std::memory_order_release);
  outer.join();
  EXPECT_TRUE(master_done);
}

}  // namespace
