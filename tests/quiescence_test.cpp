// Knowing that every task is durably blocked: the virtual clock's jumps
// (exact instants, no real sleep, never past a task that runs), the wait
// until every other task is blocked, and the deadlock report of a process in
// which nothing can go on (in a child process: a death test), beside
// controls that look stuck and are not.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "real_time/clock.h"
#include "real_time/delays.h"
#include "real_time/virtual_clock.h"
#include "tasking/dump.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/quiescence.h"
#include "tasking/typed_tasks.h"

namespace {

using real_time::milliseconds;
using real_time::seconds;
using real_time::Time;
using tasking::task_states;

struct ping : tasking::entry_of<void()> {};
struct go : tasking::entry_of<void()> {};
using server = tasking::task<ping, go>;
using plain = tasking::task<>;

// The operating system's monotonic clock, whatever real_time::clock reads.
std::int64_t os_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Works for `ns` of real time, with no wait: a task the clock must wait for.
void work_for(std::int64_t ns) {
  const std::int64_t until = os_now() + ns;
  while (os_now() < until) {
  }
}

// Real time well below what the virtual time covered, with room for a
// loaded machine and the sanitizers.
constexpr std::int64_t far_below_real = 5'000'000'000;

TEST(virtual_clock, delays_and_a_periodic_schedule_end_at_their_exact_instants) {
  const std::int64_t real_start = os_now();
  std::vector<Time> slow;
  std::vector<Time> fast;
  Time start = 0;
  {
    real_time::virtual_clock virtual_time;
    start = real_time::clock();
    tasking::scope scope;
    const auto periodic = [](std::vector<Time>& seen, real_time::Time_Span period, int cycles) {
      Time next = real_time::clock();
      for (int i = 0; i < cycles; ++i) {
        next = real_time::add(next, period);
        real_time::delay_until(next);
        seen.push_back(real_time::clock());
      }
    };
    scope.spawn<plain>("slow", [&](plain::server&) {
      real_time::delay_for(seconds(3600));
      slow.push_back(real_time::clock());
      periodic(slow, seconds(1), 3);
    });
    scope.spawn<plain>("fast", [&](plain::server&) { periodic(fast, milliseconds(300), 5); });
  }
  const Time hour = std::int64_t{3600} * seconds(1);
  EXPECT_EQ(slow, (std::vector<Time>{start + hour, start + hour + seconds(1),
                                     start + hour + seconds(2), start + hour + seconds(3)}));
  ASSERT_EQ(fast.size(), 5U);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(fast[i], start + (i + 1) * milliseconds(300)) << i;
  EXPECT_LT(os_now() - real_start, far_below_real);
}

TEST(virtual_clock, a_timed_call_and_a_delay_alternative_give_up_at_their_deadlines) {
  std::optional<Time> gave_up;
  bool served = true;
  Time withdrawn_at = 0;
  Time start = 0;
  {
    real_time::virtual_clock virtual_time;
    start = real_time::clock();
    tasking::scope scope;
    // Waits for a call it never gets, then sleeps long enough that a
    // timed call on it is withdrawn first.
    const server s = scope.spawn<server>("server", [&](server::server& self) {
      self.select(tasking::accept<ping>([] {}), tasking::or_delay_for(std::chrono::seconds(2), [&] {
                    gave_up = real_time::clock();
                  }));
      real_time::delay_for(seconds(10));
      self.accept<go>([] {});
    });
    real_time::delay_for(seconds(3));
    served = s.call_for<ping>(std::chrono::seconds(1));
    withdrawn_at = real_time::clock();
    s.call<go>();
  }
  EXPECT_EQ(gave_up, start + seconds(2));
  EXPECT_FALSE(served);
  EXPECT_EQ(withdrawn_at, start + seconds(4));
}

TEST(virtual_clock, never_moves_while_a_task_runs_its_own_code) {
  std::atomic<bool> worked{false};
  Time woke = 0;
  Time start = 0;
  {
    real_time::virtual_clock virtual_time;
    start = real_time::clock();
    tasking::scope scope;
    scope.spawn<plain>("sleeper", [&](plain::server&) {
      real_time::delay_for(seconds(1));
      woke = real_time::clock();
    });
    // The environment task works for a moment of real time, the sleeper
    // blocked meanwhile: the clock must wait for it.
    work_for(20'000'000);
    EXPECT_EQ(real_time::clock(), start);
    worked = true;
  }
  EXPECT_TRUE(worked);
  EXPECT_EQ(woke, start + seconds(1));
}

// Rendezvous back and forth while a third task sleeps: at every moment one
// of the two partners can run, so the clock must not move until both are
// done, and the sleeper then wakes at its instant. Each works a moment of
// real time, the caller between its calls and the server in its body, so
// that each sleeps parked while the other works and the monitor looks at it
// then: the next call comes while a look is under way, to a server read
// asleep earlier in that look, which is handed the call and woken before it
// runs again, while the caller sleeps through the body.
TEST(virtual_clock, stands_still_through_rendezvous_while_another_task_sleeps) {
  constexpr int rounds = 10;
  Time start = 0;
  Time after_calls = 0;
  Time woke = 0;
  {
    real_time::virtual_clock virtual_time;
    start = real_time::clock();
    tasking::scope scope;
    scope.spawn<plain>("sleeper", [&](plain::server&) {
      real_time::delay_for(seconds(3600));
      woke = real_time::clock();
    });
    const server s = scope.spawn<server>("server", [](server::server& self) {
      for (int i = 0; i < rounds; ++i)
        self.accept<ping>([] { work_for(8'000'000); });
    });
    for (int i = 0; i < rounds; ++i) {
      work_for(3'000'000);
      s.call<ping>();
    }
    after_calls = real_time::clock();
  }
  EXPECT_EQ(after_calls, start);
  EXPECT_EQ(woke, start + std::int64_t{3600} * seconds(1));
}

TEST(virtual_clock, a_delay_still_running_when_the_clock_ends_goes_on_on_the_real_clock) {
  Time deadline = 0;
  Time woke = 0;
  {
    tasking::scope scope;  // outlives the clock, against the rule: still no hang
    real_time::virtual_clock virtual_time;
    deadline = real_time::clock() + milliseconds(50);
    scope.spawn<plain>("sleeper", [&](plain::server&) {
      real_time::delay_until(deadline);
      woke = real_time::clock();
    });
    tasking::wait_until_blocked();  // asleep in its delay, on virtual time
  }
  EXPECT_GE(woke, deadline);
}

// A scope's deadline is one like any other on the virtual clock.
struct scope_deadline_case {
  std::int64_t deadline;  // of the scope, after the start
  std::int64_t delay;     // of its task
};

class virtual_scope_deadline : public testing::TestWithParam<scope_deadline_case> {};

TEST_P(virtual_scope_deadline, the_clock_moves_to_the_earliest_of_it_and_the_delay) {
  const scope_deadline_case& c = GetParam();
  const std::int64_t real_start = os_now();
  bool cancelled = false;
  Time ended = 0;
  Time start = 0;
  Time left = 0;
  {
    real_time::virtual_clock virtual_time;
    start = real_time::clock();
    {
      tasking::scope scope;
      scope.cancel_after(std::chrono::nanoseconds(c.deadline));
      scope.spawn<plain>("sleeper", [&](plain::server&) {
        try {
          real_time::delay_for(c.delay);
        } catch (const tasking::cancelled& f) {
          cancelled = f.cause() == tasking::cancel_cause::scope_deadline;
        }
        ended = real_time::clock();
      });
    }
    left = real_time::clock();
  }
  EXPECT_EQ(cancelled, c.deadline < c.delay);
  EXPECT_EQ(ended, start + std::min(c.deadline, c.delay));
  EXPECT_EQ(left, ended);
  EXPECT_LT(os_now() - real_start, far_below_real);
}

INSTANTIATE_TEST_SUITE_P(cases, virtual_scope_deadline,
                         testing::Values(scope_deadline_case{milliseconds(30), milliseconds(100)},
                                         scope_deadline_case{milliseconds(30),
                                                             std::int64_t{3600} * seconds(1)},
                                         scope_deadline_case{milliseconds(100), milliseconds(30)}));

// A scope left before its deadline takes the deadline with it: a later
// scope of the same task, at the same level, is not cancelled when that
// instant comes.
TEST(virtual_clock, a_scope_left_before_its_deadline_does_not_cancel_the_next_scope_at_its_level) {
  bool cancelled = false;
  Time ended = 0;
  Time start = 0;
  {
    real_time::virtual_clock virtual_time;
    start = real_time::clock();
    {
      tasking::scope first;
      first.cancel_after(std::chrono::seconds(1));
      first.spawn<plain>("quick", [](plain::server&) {});
    }
    tasking::scope second;
    second.spawn<plain>("sleeper", [&](plain::server&) {
      try {
        real_time::delay_for(seconds(2));
      } catch (const tasking::cancelled&) {
        cancelled = true;
      }
      ended = real_time::clock();
    });
  }
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(ended, start + seconds(2));
}

// Deadlines of nested scopes, the earlier set first or last: the inner
// scope's task is cancelled at the earlier, whichever scope it belongs to.
TEST(virtual_clock, nested_scope_deadlines_cancel_at_the_earliest_whatever_order_they_were_set) {
  struct order_case {
    std::int64_t outer;
    std::int64_t inner;
  };
  for (const order_case& c :
       {order_case{seconds(1), seconds(2)}, order_case{seconds(2), seconds(1)}}) {
    SCOPED_TRACE(c.outer);
    bool cancelled = false;
    Time ended = 0;
    Time start = 0;
    {
      real_time::virtual_clock virtual_time;
      start = real_time::clock();
      tasking::scope outer;
      outer.cancel_after(std::chrono::nanoseconds(c.outer));
      tasking::scope inner;
      inner.cancel_after(std::chrono::nanoseconds(c.inner));
      inner.spawn<plain>("sleeper", [&](plain::server&) {
        try {
          real_time::delay_for(seconds(3));
        } catch (const tasking::cancelled& f) {
          cancelled = f.cause() == tasking::cancel_cause::scope_deadline;
        }
        ended = real_time::clock();
      });
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ended, start + seconds(1));
  }
}

TEST(virtual_clock, moves_with_a_dump_installed) {
  const tasking::dump_on_signal dump(SIGUSR2);
  real_time::virtual_clock virtual_time;
  const Time start = real_time::clock();
  real_time::delay_for(seconds(3600));
  EXPECT_EQ(real_time::clock(), start + std::int64_t{3600} * seconds(1));
}

TEST(virtual_clock, is_refused_while_another_task_runs_or_one_is_in_use) {
  tasking::scope scope;
  const server s =
      scope.spawn<server>("server", [](server::server& self) { self.accept<go>([] {}); });
  try {
    real_time::virtual_clock refused;
    ADD_FAILURE() << "made while a task runs";
  } catch (const tasking::failure& f) {
    EXPECT_EQ(f.kind(), tasking::failure_kind::program_error);
  }
  s.call<go>();
}

TEST(virtual_clock, only_one_at_a_time) {
  real_time::virtual_clock first;
  try {
    real_time::virtual_clock second;
    ADD_FAILURE() << "two at once";
  } catch (const tasking::failure& f) {
    EXPECT_EQ(f.kind(), tasking::failure_kind::program_error);
  }
}

// wait_until_blocked on the real clock: the states it returns in.
TEST(wait_until_blocked, returns_with_a_server_waiting_and_a_call_queued) {
  tasking::scope scope;
  const server s = scope.spawn<server>("server", [](server::server& self) {
    self.accept<go>([] {});
    self.accept<ping>([] {});
  });
  const plain caller = scope.spawn<plain>("caller", [s](plain::server&) { s.call<ping>(); });
  tasking::wait_until_blocked();
  EXPECT_EQ(tasking::state_of(s.id()), task_states::acceptor_sleep);
  EXPECT_EQ(tasking::state_of(caller.id()), task_states::entry_caller_sleep);
  EXPECT_EQ(tasking::queued_calls(s.id(), 1), 1);
  s.call<go>();
}

TEST(wait_until_blocked, counts_a_timed_wait_as_blocked_and_a_running_task_as_not) {
  std::atomic<bool> worked{false};
  tasking::scope scope;
  const server s = scope.spawn<server>("server", [&](server::server& self) {
    // Some work of its own first: nothing may return before it is done.
    for (int i = 0; i < 1000; ++i)
      std::this_thread::yield();
    worked = true;
    self.select(tasking::accept<go>([] {}), tasking::or_delay_for(std::chrono::hours(1), [] {}));
  });
  tasking::wait_until_blocked();
  EXPECT_TRUE(worked);
  EXPECT_EQ(tasking::state_of(s.id()), task_states::acceptor_timed_sleep);
  s.call<go>();
}

// Threads of the runtime that are not tasks, waiting: the keeper of a scope
// deadline still to come, and the dump's printer.
TEST(wait_until_blocked, returns_while_a_scope_deadline_is_pending_and_a_dump_installed) {
  const tasking::dump_on_signal dump(SIGUSR2);
  tasking::scope scope;
  scope.cancel_after(std::chrono::hours(1));
  const server s =
      scope.spawn<server>("server", [](server::server& self) { self.accept<go>([] {}); });
  tasking::wait_until_blocked();
  EXPECT_EQ(tasking::state_of(s.id()), task_states::acceptor_sleep);
  s.call<go>();
}

TEST(wait_until_blocked, returns_at_once_without_other_tasks) {
  tasking::wait_until_blocked();
  EXPECT_EQ(tasking::state_of(tasking::self()), task_states::runnable);
}

// ---- the deadlock report, in a child process ----

struct deadlock_case {
  const char* name;
  bool virtual_time;
  void (*program)();
  const char* report;  // what the report must say, as a regular expression
};

void call_each_other() {
  tasking::scope scope;
  auto& c_of_b = scope.make<std::optional<server>>();
  const server b = scope.spawn<server>("b", [&c_of_b](server::server& self) {
    self.accept<go>([] {});
    c_of_b->call<ping>();
  });
  c_of_b = scope.spawn<server>("c", [b](server::server&) { b.call<ping>(); });
  b.call<go>();
}

void leave_scope_while_server_accepts() {
  tasking::scope scope;
  scope.spawn<server>("server", [](server::server& self) { self.accept<ping>([] {}); });
}

void call_entry_nobody_accepts() {
  tasking::scope scope;
  const server s =
      scope.spawn<server>("server", [](server::server& self) { self.accept<go>([] {}); });
  s.call<ping>();
}

void call_entry_nobody_accepts_with_a_dump() {
  const tasking::dump_on_signal dump(SIGUSR2);
  call_entry_nobody_accepts();
}

// The last task blocks only once a long delay has ended: a look while the
// delay lasts finds nothing to report and counts on it to last.
void call_nobody_accepts_after_a_delay() {
  tasking::scope scope;
  const server s =
      scope.spawn<server>("server", [](server::server& self) { self.accept<go>([] {}); });
  scope.spawn<plain>("late", [s](plain::server&) {
    real_time::delay_for(milliseconds(1500));
    s.call<ping>();
  });
}

// A delay of an hour, cut short by a cancellation; the last task blocks then.
void call_nobody_accepts_after_a_cancelled_delay() {
  tasking::scope scope;
  const server s =
      scope.spawn<server>("server", [](server::server& self) { self.accept<go>([] {}); });
  {
    // Left once the sleeper has ended: its thread is gone before the report.
    tasking::scope inner;
    const plain sleeper = inner.spawn<plain>(
        "sleeper", [](plain::server&) { real_time::delay_for(std::int64_t{3600} * seconds(1)); });
    // The sleeper is in its delay; the monitor's looks during this second see
    // the hour ahead of it.
    tasking::wait_until_blocked();
    real_time::delay_for(seconds(1));
    sleeper.cancel();
  }
  s.call<ping>();
}

// Writes a line through stdio to a file it buffers (standard output, made
// the test's standard error), unflushed, and then blocks.
void call_nobody_accepts_after_a_buffered_line() {
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::abort();
  static char buffer[BUFSIZ];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::fputs("a line written before the deadlock\n", stdout);
  call_entry_nobody_accepts();
}

void in_virtual_time(void (*program)()) {
  real_time::virtual_clock virtual_time;
  real_time::delay_for(seconds(5));
  program();
}

// The report is the view of every task (snapshot.h) under one line; a typed
// entry is named by its type.
const deadlock_case deadlock_cases[] = {
    {"tasks_calling_each_other", false, call_each_other,
     "deadlock: every task is blocked.*"
     "#1 main_task master_completion_sleep: its dependents of master [0-9]+: #2 b, #3 c.*"
     "#2 b entry_caller_sleep: calls ping of #3 c.*"
     "#3 c entry_caller_sleep: calls ping of #2 b"},
    {"a_scope_left_while_its_server_accepts", false, leave_scope_while_server_accepts,
     "#1 main_task master_completion_sleep: its dependents of master [0-9]+: #2 server.*"
     "#2 server acceptor_sleep: accepts ping\n"},
    {"a_call_nobody_accepts", false, call_entry_nobody_accepts,
     "#1 main_task entry_caller_sleep: calls ping of #2 server.*"
     "#2 server acceptor_sleep: accepts go; queued: ping: #1 main_task"},
    {"a_call_nobody_accepts_in_virtual_time", true, call_entry_nobody_accepts,
     "#1 main_task entry_caller_sleep: calls ping of #2 server"},
    {"tasks_calling_each_other_in_virtual_time", true, call_each_other,
     "calls ping of #3 c.*calls ping of #2 b"},
    {"a_call_nobody_accepts_with_a_dump_installed", false, call_entry_nobody_accepts_with_a_dump,
     "#1 main_task entry_caller_sleep: calls ping of #2 server"},
    {"a_call_nobody_accepts_after_a_long_delay", false, call_nobody_accepts_after_a_delay,
     "#1 main_task master_completion_sleep: its dependents of master [0-9]+: #2 server, #3 late.*"
     "#3 late entry_caller_sleep: calls ping of #2 server"},
    {"what_stdio_holds_is_flushed_first", false, call_nobody_accepts_after_a_buffered_line,
     "a line written before the deadlock\n.*deadlock: every task is blocked"},
    {"a_call_nobody_accepts_after_a_cancelled_delay", false,
     call_nobody_accepts_after_a_cancelled_delay,
     "#1 main_task entry_caller_sleep: calls ping of #2 server"},
};

// A task that waits on a condition variable of its own holds the virtual
// clock still, with nothing blocked in the runtime to report: the monitor
// tells of it once the clock has stood still for two seconds.
TEST(virtual_clock, tells_of_a_task_that_holds_it_still_asleep_outside_the_runtime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(5);  // the delay below never ends
        real_time::virtual_clock virtual_time;
        std::mutex m;
        std::condition_variable cv;
        tasking::scope scope;
        scope.spawn<plain>("stuck", [&](plain::server&) {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [] { return false; });
        });
        real_time::delay_for(seconds(1));
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGALRM),
      "virtual clock: time has stood still for 2 s of real time, held by #2 stuck, which is not in "
      "one of the runtime's waits but asleep outside them");
}

class deadlock_report : public testing::TestWithParam<deadlock_case> {};

TEST_P(deadlock_report, ends_the_process_with_status_1_and_the_tree_of_tasks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const deadlock_case& c = GetParam();
  const std::int64_t start = os_now();
  EXPECT_EXIT(
      {
        // A report that never comes ends the child by SIGALRM, well after
        // the bound below, rather than hanging the test.
        alarm(30);
        if (c.virtual_time) {
          in_virtual_time(c.program);
        } else {
          c.program();
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), c.report);
  // Within a second of the last task blocking on the real clock (the child
  // also starts and sets up), at once on the virtual one.
  EXPECT_LT(os_now() - start, far_below_real);
}

INSTANTIATE_TEST_SUITE_P(cases, deadlock_report, testing::ValuesIn(deadlock_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Controls that look stuck and are not: nothing is reported.
TEST(no_deadlock_report, for_a_task_in_a_delay_longer_than_the_report_would_take) {
  tasking::scope scope;
  scope.spawn<plain>("sleeper", [](plain::server&) { real_time::delay_for(milliseconds(1500)); });
}

TEST(no_deadlock_report, for_a_task_reading_a_pipe_that_another_thread_writes_later) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer;
  {
    tasking::scope scope;
    scope.spawn<plain>("reader", [&](plain::server&) {
      char byte = 0;
      EXPECT_EQ(read(fds[0], &byte, 1), 1);
    });
    writer = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
  }
  writer.join();
  close(fds[0]);
  close(fds[1]);
}

TEST(no_deadlock_report, while_a_thread_that_is_not_a_task_lives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A deadlock among the tasks, but a thread the runtime does not know
  // might still call in: nothing is reported until it has ended.
  EXPECT_EXIT(
      {
        tasking::scope scope;
        const server s =
            scope.spawn<server>("server", [](server::server& self) { self.accept<go>([] {}); });
        std::thread outsider([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
        outsider.detach();
        const std::int64_t start = os_now();
        std::thread timer([start] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1000));
          // Still alive after a second: nothing was reported while the
          // outsider lived.
          if (os_now() - start >= 1'000'000'000) (void)::write(2, "survived\n", 9);
        });
        timer.detach();
        s.call<ping>();
      },
      testing::ExitedWithCode(1), "survived.*deadlock");
}

}  // namespace
