// Delays: no delay ends before its deadline, none that has nothing to wait
// for sleeps, nothing but the clock ends one (neither a signal on the
// sleeper's condition variable nor an entry call queued on it), a periodic
// loop keeps its schedule through a late cycle, and the std::chrono forms
// count in their own units. A test that must see a task asleep before its
// delay ends, or that checks an instant, runs on the virtual clock, where
// that holds whatever the load; the tests of the operating system's timed
// sleep run on the real clock and synchronise only on what its deadline
// cannot take away.

#include "real_time/delays.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include "alloc_hooks.h"
#include "real_time/clock.h"
#include "real_time/virtual_clock.h"
#include "tasking/entries.h"
#include "tasking/internal/task_record.h"
#include "tasking/tasks.h"

namespace {

using real_time::Duration;
using real_time::Time;
using real_time::Time_Span;
using tasking::task_states;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// How late a wake-up may come on a loaded machine, a CPU shared with a
// dozen busy threads too (tools/on_busy_cpu).
const Time_Span late_tolerance = real_time::milliseconds(200);
// How long a test waits for a state before it gives up.
const Time_Span state_timeout = real_time::seconds(10);

// Polls `condition` until it holds; false if it still fails after
// state_timeout of real time (the virtual clock stands still meanwhile).
template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::nanoseconds(state_timeout);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    sched_yield();
  }
  return true;
}

tasking::task_id create(tasking::master_scope& master, tasking::task_body body, void* arg,
                        std::int32_t entries = 0) {
  static const bool ready = true;
  return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, entries,
                              master.level(), body, arg, &ready, master.chain(), "delayer");
}

// One delay: a duration in relative mode, an absolute time in absolute mode;
// made through delay_for or delay_until, or through their shared step.
struct delay_case {
  real_time::delay_mode mode;
  std::int64_t value;
  bool shared_step = false;
};

void run_delay(const delay_case& c) {
  if (c.shared_step) {
    real_time::timed_delay(tasking::self(), c.value, c.mode);
  } else if (c.mode == real_time::delay_mode::relative) {
    real_time::delay_for(c.value);
  } else {
    real_time::delay_until(c.value);
  }
}

TEST(delays_without_wait, return_at_once_and_leave_the_state_runnable) {
  const Time_Span ms = real_time::milliseconds(1);
  const delay_case cases[] = {
      {real_time::delay_mode::relative, 0},
      {real_time::delay_mode::relative, -1},
      {real_time::delay_mode::relative, -real_time::seconds(5)},
      {real_time::delay_mode::relative, int64_min},
      {real_time::delay_mode::absolute, real_time::clock()},
      {real_time::delay_mode::absolute, real_time::clock() - 100 * ms},
      {real_time::delay_mode::absolute, 0},
      {real_time::delay_mode::absolute, int64_min},  // value - now is below -2^63
  };
  const tasking::task_id self = tasking::self();
  for (const auto& c : cases) {
    const Time before = real_time::clock();
    run_delay(c);
    EXPECT_LT(real_time::clock() - before, late_tolerance) << c.value;
    EXPECT_EQ(tasking::state_of(self), task_states::runnable) << c.value;
  }
}

// Delays that have nothing to wait for, many times over, while the
// environment task watches the state of the delaying task; the delayer goes
// on until the watcher has looked often enough.
struct idle_delayer {
  // Each delay yields, which on a CPU shared with busy threads costs a time
  // slice; the watcher's looks cost none. So the delayer's share is kept
  // small and the looks, which are what could see a wrong state, many.
  static constexpr int rounds = 200;
  static constexpr int observations = 20'000;
  std::atomic<int> observed{0};
  std::atomic<bool> done{false};
};

void idle_delays(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& d = *static_cast<idle_delayer*>(arg);
  for (int i = 0;
       i < idle_delayer::rounds || d.observed.load(std::memory_order_relaxed) < d.observations;
       ++i) {
    real_time::delay_for(0);
    real_time::delay_until(real_time::clock());
  }
  d.done.store(true, std::memory_order_release);
}

TEST(delays_without_wait, never_enter_delay_sleep) {
  idle_delayer d;
  bool seen_sleeping = false;
  {
    tasking::master_scope master;
    const tasking::task_id t = create(master, idle_delays, &d);
    master.activate();
    while (!d.done.load(std::memory_order_acquire)) {
      if (tasking::state_of(t) == task_states::delay_sleep) seen_sleeping = true;
      d.observed.fetch_add(1, std::memory_order_relaxed);
    }
  }
  EXPECT_FALSE(seen_sleeping);
}

TEST(delays, never_end_before_their_deadline) {
  // Each length is waited once relative and once up to an absolute deadline
  // that far from the call; one nanosecond and one microsecond are below any
  // timer's granularity. On the real clock on purpose: what is measured is
  // the operating system's timed sleep, never early, and late by no more
  // than a tolerance that holds on a loaded CPU (tools/on_busy_cpu).
  const Time_Span ms = real_time::milliseconds(1);
  const Time_Span lengths[] = {1, 1'000, ms, 10 * ms, 50 * ms, 120 * ms};
  const tasking::task_id self = tasking::self();
  for (const auto mode : {real_time::delay_mode::relative, real_time::delay_mode::absolute}) {
    for (const Time_Span length : lengths) {
      const Time before = real_time::clock();
      const Time deadline = before + length;
      run_delay({mode, mode == real_time::delay_mode::relative ? length : deadline});
      const Time_Span late = real_time::clock() - deadline;
      EXPECT_GE(late, 0) << "mode " << static_cast<int>(mode) << ", " << length << " ns";
      EXPECT_LT(late, late_tolerance) << "mode " << static_cast<int>(mode) << ", " << length;
      EXPECT_EQ(tasking::state_of(self), task_states::runnable);
    }
  }
}

TEST(delays, in_std_chrono_time_count_in_their_own_units) {
  // 20 ms in three spellings, and a deadline 20 ms ahead: on the virtual
  // clock each lasts exactly 20 ms (not 20 ns), whatever the load; 0.02 in
  // a double is a little more than 20 ms, rounded up to the next nanosecond.
  using namespace std::chrono_literals;
  const Time_Span ms_20 = real_time::milliseconds(20);
  const struct {
    const char* what;
    void (*delay)();
    Time_Span lasts;
  } cases[] = {
      {"delay_for(20ms)", [] { real_time::delay_for(20ms); }, ms_20},
      {"delay_for(0.02 s)", [] { real_time::delay_for(std::chrono::duration<double>(0.02)); },
       ms_20 + 1},
      {"delay_for(20000us)", [] { real_time::delay_for(20'000us); }, ms_20},
      {"delay_until(now + 20ms)",
       [] { real_time::delay_until(real_time::steady_clock::now() + 20ms); }, ms_20},
  };
  const real_time::virtual_clock virtual_time;
  for (const auto& c : cases) {
    const Time before = real_time::clock();
    c.delay();
    EXPECT_EQ(real_time::clock() - before, c.lasts) << c.what;
  }
}

// On the virtual clock: the delay ends at its very deadline, no sooner and
// no later, and takes no real time.
TEST(delays, four_seconds_relative_last_exactly_four_seconds) {
  const real_time::virtual_clock virtual_time;
  const Duration four_seconds = 4'000'000'000;
  const Time before = real_time::clock();
  real_time::delay_for(four_seconds);
  EXPECT_EQ(real_time::clock() - before, four_seconds);
}

// A task that sleeps once and records when it woke.
struct sleeper {
  real_time::delay_mode mode = real_time::delay_mode::relative;
  Duration length = 0;
  Time deadline = 0;  // set by the sleeper before it sleeps
  std::atomic<Time> woke{0};
  task_states after = task_states::unactivated;  // its state once the delay has ended
  std::atomic<bool> done{false};
};

void sleep_once(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& s = *static_cast<sleeper*>(arg);
  s.deadline = real_time::clock() + s.length;
  run_delay({s.mode, s.mode == real_time::delay_mode::relative ? s.length : s.deadline});
  s.woke.store(real_time::clock(), std::memory_order_relaxed);
  s.after = tasking::state_of(tasking::self());
  // Release: the test reads deadline and woke after seeing done.
  s.done.store(true, std::memory_order_release);
}

TEST(delays, a_sleeping_task_is_in_delay_sleep_and_runnable_afterwards) {
  // On the virtual clock, so that the delay cannot end before the test has
  // seen it asleep, whatever the load: the clock moves once every task
  // waits, here once the test waits for the sleeper's master.
  sleeper s;
  s.length = real_time::milliseconds(150);
  {
    const real_time::virtual_clock virtual_time;
    tasking::master_scope master;
    const tasking::task_id t = create(master, sleep_once, &s);
    master.activate();
    ASSERT_TRUE(eventually([&] { return tasking::state_of(t) == task_states::delay_sleep; }));
  }
  EXPECT_EQ(s.woke.load(), s.deadline);
  // After the delay the task ran on to the end of its body.
  EXPECT_EQ(s.after, task_states::runnable);
}

TEST(delays, signals_on_the_sleepers_condition_variable_do_not_shorten_the_delay) {
  // The sleeper is signalled over and over, each time once it sleeps again.
  // On the virtual clock, whose deadline cannot come while the test
  // signals, it takes every signal asleep, sleeps on, and wakes at its very
  // deadline. On the real clock (the operating system's timed sleep) the
  // deadline comes when it comes: no earlier wake-up, and no later than the
  // tolerance.
  constexpr int signals = 20;
  for (const bool on_virtual_clock : {true, false}) {
    for (const auto mode : {real_time::delay_mode::relative, real_time::delay_mode::absolute}) {
      SCOPED_TRACE(on_virtual_clock ? "virtual clock" : "real clock");
      SCOPED_TRACE(mode == real_time::delay_mode::relative ? "relative" : "absolute");
      sleeper s;
      s.mode = mode;
      s.length = real_time::milliseconds(300);
      int signals_while_asleep = 0;
      {
        std::optional<real_time::virtual_clock> virtual_time;
        if (on_virtual_clock) virtual_time.emplace();
        tasking::master_scope master;
        const tasking::task_id t = create(master, sleep_once, &s);
        master.activate();
        ASSERT_TRUE(eventually(
            [&] { return tasking::state_of(t) == task_states::delay_sleep || s.done.load(); }));
        const auto parked_or_awake = [&] {
          return t->cv.parked() || tasking::state_of(t) != task_states::delay_sleep;
        };
        for (int i = 0; i < signals && !s.done.load(std::memory_order_acquire); ++i) {
          ASSERT_TRUE(eventually(parked_or_awake));
          t->l.lock();
          if (t->state == task_states::delay_sleep) ++signals_while_asleep;
          t->cv.signal();
          t->l.unlock();
        }
        if (on_virtual_clock) {
          ASSERT_TRUE(eventually(parked_or_awake));
          EXPECT_EQ(tasking::state_of(t), task_states::delay_sleep);
        }
      }
      if (on_virtual_clock) {
        EXPECT_EQ(signals_while_asleep, signals);
        EXPECT_EQ(s.woke.load(), s.deadline);
      } else {
        EXPECT_GE(s.woke.load(), s.deadline);
        EXPECT_LT(s.woke.load() - s.deadline, late_tolerance);
      }
    }
  }
}

// A task that sleeps and then accepts one call on its entry 1.
struct sleeper_with_entry {
  sleeper s;
  std::atomic<Time> accepted{0};
};

void sleep_then_accept(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& d = *static_cast<sleeper_with_entry*>(arg);
  d.s.deadline = real_time::clock() + d.s.length;
  real_time::delay_until(d.s.deadline);
  d.s.woke.store(real_time::clock(), std::memory_order_relaxed);
  tasking::entry<1>::accept([&] { d.accepted.store(real_time::clock()); });
}

TEST(delays, an_entry_call_queued_on_a_sleeping_task_does_not_wake_it) {
  // On the virtual clock, so that the call is queued while the owner is
  // known to sleep, whatever the load: its delay ends at its very deadline,
  // and the call is served after it.
  sleeper_with_entry d;
  d.s.length = real_time::milliseconds(300);
  Time returned = 0;
  {
    const real_time::virtual_clock virtual_time;
    tasking::master_scope master;
    const tasking::task_id t = create(master, sleep_then_accept, &d, 1);
    master.activate();
    ASSERT_TRUE(eventually([&] { return tasking::state_of(t) == task_states::delay_sleep; }));
    tasking::entry<1>::call(t);  // queued: the owner is not in accept_call
    returned = real_time::clock();
  }
  EXPECT_EQ(d.s.woke.load(), d.s.deadline);
  EXPECT_EQ(d.accepted.load(), d.s.woke.load());
  EXPECT_EQ(returned, d.accepted.load());
}

TEST(delays, take_no_other_tasks_lock) {
  // The environment task holds its own lock, that of the sleeper's parent,
  // for the whole delay: a delay that took it would never reach delay_sleep
  // or would never return.
  sleeper s;
  s.length = real_time::milliseconds(50);
  bool reached_sleep = false;
  bool returned = false;
  {
    tasking::master_scope master;
    const tasking::task_id t = create(master, sleep_once, &s);
    master.activate();
    const tasking::task_id parent = tasking::self();
    parent->l.lock();
    reached_sleep =
        eventually([&] { return tasking::state_of(t) == task_states::delay_sleep || s.done; });
    returned = eventually([&] { return s.done.load(std::memory_order_acquire); });
    parent->l.unlock();
  }
  EXPECT_TRUE(reached_sleep);
  EXPECT_TRUE(returned);
  EXPECT_GE(s.woke.load(), s.deadline);
}

// Delays beyond any reachable time: the task must sleep, not return at once
// or at its first wake-up through an overflowed deadline. Such a delay never
// ends, so the cases run in a child process that wakes the sleepers with
// signals for a while and then ends itself, with 0 if all still sleep.
void sleep_for_ever(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  run_delay(*static_cast<const delay_case*>(arg));
  _exit(3);  // woke: the parent test sees the wrong exit code
}

[[noreturn]] void check_huge_delays_sleep() {
  delay_case cases[] = {
      {real_time::delay_mode::relative, real_time::max_sensible_delay},
      {real_time::delay_mode::relative, real_time::max_sensible_delay + 1},  // clamped to 183 days
      {real_time::delay_mode::relative, int64_max},
      {real_time::delay_mode::relative, int64_max, true},  // not clamped: now + value overflows
      {real_time::delay_mode::absolute, int64_max},
      {real_time::delay_mode::absolute, real_time::clock() + real_time::max_sensible_delay},
  };
  tasking::master_scope master;
  tasking::task_id tasks[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    tasks[i] = create(master, sleep_for_ever, &cases[i]);
  }
  master.activate();
  const auto all_asleep = [&] {
    for (const tasking::task_id t : tasks) {
      if (tasking::state_of(t) != task_states::delay_sleep) return false;
    }
    return true;
  };
  if (!eventually(all_asleep)) _exit(1);
  const Time stop_signalling = real_time::clock() + real_time::milliseconds(200);
  while (real_time::clock() < stop_signalling) {
    for (const tasking::task_id t : tasks) {
      t->l.lock();
      t->cv.signal();
      t->l.unlock();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  _exit(all_asleep() ? 0 : 2);
}

TEST(delays_death, delays_past_the_end_of_time_sleep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_huge_delays_sleep(), testing::ExitedWithCode(0), "");
}

// A periodic loop of 500 ms from one clock reading, whose first cycle
// overruns by 700 ms (on the virtual clock, where the overrun is a delay:
// the work of a cycle takes no virtual time).
struct periodic_loop {
  static constexpr int cycles = 4;
  static constexpr Time_Span period = 500'000'000;
  static constexpr int late_cycle = 1;  // the work after this wake-up overruns
  static constexpr Time_Span overrun = 700'000'000;
  Time start = 0;
  Time work_ended = 0;
  Time woke[cycles + 1] = {};
};

void run_periodic_loop(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& p = *static_cast<periodic_loop*>(arg);
  p.start = real_time::clock();
  Time next = p.start;
  for (int k = 1; k <= periodic_loop::cycles; ++k) {
    next = real_time::add(next, periodic_loop::period);
    real_time::delay_until(next);
    p.woke[k] = real_time::clock();
    if (k == periodic_loop::late_cycle) {
      real_time::delay_for(periodic_loop::overrun);
      p.work_ended = real_time::clock();
    }
  }
}

TEST(delays, delays_that_wait_and_delays_that_do_not_allocate_nothing) {
  constexpr int warm_up = 5;
  constexpr int rounds = 200;
  const auto round = [] {
    real_time::delay_until(real_time::clock() + 20'000);  // a short wait
    real_time::delay_until(real_time::clock() - 1);       // a deadline passed
    real_time::delay_for(10'000);
    real_time::delay_for(0);
  };
  for (int i = 0; i < warm_up; ++i)
    round();
  const std::int64_t before = alloc_hooks::allocations();
  for (int i = 0; i < rounds; ++i)
    round();
  EXPECT_EQ(alloc_hooks::allocations() - before, 0);
}

TEST(delays, a_periodic_loop_keeps_its_schedule_through_a_late_cycle) {
  periodic_loop p;
  {
    const real_time::virtual_clock virtual_time;
    tasking::master_scope master;
    create(master, run_periodic_loop, &p);
    master.activate();
  }
  EXPECT_EQ(p.work_ended, p.start + periodic_loop::period + periodic_loop::overrun);
  for (int k = 1; k <= periodic_loop::cycles; ++k) {
    const Time due = p.start + k * periodic_loop::period;
    if (k == periodic_loop::late_cycle + 1) {
      // Its deadline passed during the overrun: it runs at once, skipping none.
      EXPECT_EQ(p.woke[k], p.work_ended);
    } else {
      // The overrun does not move later deadlines.
      EXPECT_EQ(p.woke[k], due) << "cycle " << k;
    }
  }
}

}  // namespace
