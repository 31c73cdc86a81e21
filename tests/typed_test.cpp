// The typed layer: results and parameter modes through the caller's block,
// the select list's order, guards and else, failures crossing a typed
// rendezvous, the handle after its task and after its master, ownership of
// the body's state, misuse, and allocation-free call paths. What the runtime
// itself guarantees beneath (hand-over, queue order, cancellation) is tested
// in its own suites.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_hooks.h"
#include "crew.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "real_time/virtual_clock.h"
#include "tasking/failure.h"
#include "tasking/internal/task_record.h"
#include "tasking/quiescence.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;
using tasking::failure;
using tasking::failure_kind;
using tasking::in;
using tasking::in_out;
using tasking::out;
using tasking::task_states;
using test_support::await;
using test_support::await_queued;
using test_support::await_state;

struct exchange : tasking::entry_of<int(in<int>, out<int>, in_out<std::string>)> {};
struct put : tasking::entry_of<void(int)> {};
struct take : tasking::entry_of<int()> {};
struct ping : tasking::entry_of<void()> {};
using calculator = tasking::task<exchange, put, take, ping>;
using plain = tasking::task<>;

// The failure that `operation` raises, or none.
template <typename Operation>
std::optional<failure> failure_of(Operation&& operation) {
  try {
    operation();
  } catch (const failure& f) {
    return f;
  }
  return std::nullopt;
}

TEST(typed, a_call_returns_the_result_and_passes_each_mode_in_place) {
  int written = -1;
  std::string both = "ab";
  int result = 0;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [](calculator::server& self) {
      self.accept<exchange>([](const int& given, int& written_out, std::string& both_ways) {
        written_out = given * 2;
        both_ways += "c";
        return given + 1;
      });
    });
    result = c.call<exchange>(20, written, both);
  }
  EXPECT_EQ(result, 21);
  EXPECT_EQ(written, 40);
  EXPECT_EQ(both, "abc");
}

TEST(typed, select_serves_the_first_open_alternative_with_a_call) {
  // Two calls wait on put and one on take; each round's guards say which
  // alternatives are open. The first open one in the list with a call wins.
  struct round {
    bool put_open, take_open;
  };
  const std::vector<round> rounds = {{true, true}, {false, true}, {true, false}};
  std::vector<int> indexes;
  std::vector<std::string> served;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      await_queued(self.id(), calculator::index_of<put>(), 2);
      await_queued(self.id(), calculator::index_of<take>(), 1);
      for (const round& r : rounds) {
        const tasking::selected s = self.select(
            tasking::when(r.put_open,
                          tasking::accept<put>([&](int) { served.emplace_back("put"); })),
            tasking::when(r.take_open, tasking::accept<take>([&] {
                            served.emplace_back("take");
                            return 0;
                          })));
        indexes.push_back(s.index);
      }
    });
    for (int i = 0; i < 2; ++i)
      scope.spawn<plain>("putter", [c] { c.call<put>(1); });
    scope.spawn<plain>("taker", [c] { c.call<take>(); });
  }
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(served, (std::vector<std::string>{"put", "take", "put"}));
}

TEST(typed, or_else_runs_when_no_open_alternative_has_a_call) {
  std::vector<tasking::selected> outcomes;
  int else_runs = 0;
  std::atomic<bool> first_poll_done{false};
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      const auto poll = [&](bool ping_open) {
        outcomes.push_back(self.select(tasking::when(ping_open, tasking::accept<ping>()),
                                       tasking::or_else([&] { ++else_runs; })));
      };
      poll(true);  // nothing queued
      first_poll_done = true;
      await_queued(self.id(), calculator::index_of<ping>(), 1);
      poll(false);  // a call, on a closed alternative
      poll(true);   // served
    });
    await([&] { return first_poll_done.load(); });
    c.call<ping>();
  }
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].index, 0);
  EXPECT_EQ(outcomes[1].index, 0);
  EXPECT_EQ(outcomes[2].index, 1);
  EXPECT_EQ(else_runs, 2);
}

TEST(typed, the_delay_alternative_runs_when_no_call_comes_in_time) {
  constexpr std::chrono::milliseconds timeout{20};
  tasking::selected first;
  tasking::selected second;
  std::atomic<bool> delay_ran{false};
  real_time::Time waited = 0;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      const real_time::Time start = real_time::clock();
      first = self.select(tasking::accept<ping>(),
                          tasking::or_delay_for(timeout, [&] { delay_ran = true; }));
      waited = real_time::clock() - start;
      second = self.select(
          tasking::accept<ping>(),
          tasking::or_delay_until(real_time::steady_clock::now() + std::chrono::minutes(1), [] {}));
    });
    await([&] { return delay_ran.load(); });
    c.call<ping>();
  }
  EXPECT_EQ(first.index, 0);
  EXPECT_TRUE(delay_ran.load());
  EXPECT_GE(waited, real_time::milliseconds(20));
  EXPECT_EQ(second.index, 1);
}

TEST(typed, conditional_and_timed_calls_give_the_result_only_when_served) {
  std::optional<int> taken_at_once;
  std::optional<int> not_waiting;
  std::optional<int> timed_out;
  bool put_at_once = false;
  int written = -1;
  std::string unused;
  {
    tasking::scope scope;
    std::atomic<bool> go{false};
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      self.accept<take>([] { return 7; });
      self.accept<put>([](int) {});
      await([&] { return go.load(); });
      self.accept<ping>();
    });
    await_state(c.id(), task_states::acceptor_sleep);
    taken_at_once = c.try_call<take>();
    await_state(c.id(), task_states::acceptor_sleep);
    put_at_once = c.try_call<put>(1);
    // The owner is busy elsewhere (not accepting): both are withdrawn.
    not_waiting = c.try_call<take>();
    timed_out = c.call_for<exchange>(std::chrono::milliseconds(10), 1, written, unused);
    go = true;
    c.call<ping>();
  }
  EXPECT_EQ(taken_at_once, 7);
  EXPECT_TRUE(put_at_once);
  EXPECT_EQ(not_waiting, std::nullopt);
  EXPECT_EQ(timed_out, std::nullopt);
  EXPECT_EQ(written, -1);
}

TEST(typed, timed_calls_count_in_the_units_of_their_std_chrono_time) {
  // The owner does not accept until told: each timed call is withdrawn, and
  // no earlier than its time (30 ms, not 30 ns); a call_until with a coarse
  // time point, likewise. Then one accepted in time gives the result.
  std::vector<std::int64_t> waited;
  std::optional<int> late_result;
  std::optional<int> served;
  {
    tasking::scope scope;
    std::atomic<bool> go{false};
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      await([&] { return go.load(); });
      self.accept<take>([] { return 7; });
    });
    const auto timed = [&](auto&& call) {
      const real_time::Time start = real_time::clock();
      call();
      waited.push_back(real_time::clock() - start);
    };
    timed([&] { late_result = c.call_for<take>(30ms); });
    timed([&] { EXPECT_FALSE(c.call_for<ping>(std::chrono::duration<double, std::milli>(30.0))); });
    timed([&] { EXPECT_FALSE(c.call_until<ping>(real_time::steady_clock::now() + 30ms)); });
    timed([&] {
      const auto coarse = std::chrono::time_point_cast<std::chrono::milliseconds>(
          real_time::steady_clock::now() + 31ms);
      EXPECT_FALSE(c.call_until<put>(coarse, 1));
    });
    go = true;
    await_state(c.id(), task_states::acceptor_sleep);
    served = c.call_for<take>(1h);
  }
  EXPECT_EQ(late_result, std::nullopt);
  for (const std::int64_t w : waited)
    EXPECT_GE(w, 30'000'000);
  EXPECT_EQ(served, 7);
}

TEST(typed, an_accept_body_reads_the_deadline_of_the_call_it_serves) {
  // Every form of call, on an entry with a block and on one without: the
  // body sees the deadline the call was given, and none for the untimed.
  constexpr real_time::steady_clock::time_point none = real_time::steady_clock::time_point::max();
  const auto until = real_time::steady_clock::now() + 1h;
  std::vector<real_time::steady_clock::time_point> seen;
  real_time::steady_clock::time_point before_for;
  real_time::steady_clock::time_point after_for;
  std::optional<failure> outside;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      for (int i = 0; i < 8; ++i) {
        self.select(tasking::accept<take>([&] {
                      seen.push_back(self.call_deadline());
                      return 0;
                    }),
                    tasking::accept<ping>([&] { seen.push_back(self.call_deadline()); }));
      }
      outside = failure_of([&] { (void)self.call_deadline(); });
    });
    c.call<take>();
    c.call<ping>();
    await_state(c.id(), task_states::acceptor_sleep);
    c.try_call<take>();
    await_state(c.id(), task_states::acceptor_sleep);
    c.try_call<ping>();
    c.call_until<take>(until);
    c.call_until<ping>(until);
    before_for = real_time::steady_clock::now();
    c.call_for<take>(1h);
    c.call_for<ping>(1h);
    after_for = real_time::steady_clock::now();
  }
  ASSERT_EQ(seen.size(), 8u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(seen[i], none) << "untimed call " << i;
  EXPECT_EQ(seen[4], until);
  EXPECT_EQ(seen[5], until);
  for (int i = 6; i < 8; ++i) {
    EXPECT_GE(seen[i], before_for + 1h) << "call_for " << i;
    EXPECT_LE(seen[i], after_for + 1h) << "call_for " << i;
  }
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->kind(), failure_kind::program_error);
  EXPECT_EQ(outside->message_view(),
            "tasking::server::call_deadline: called outside an accept body");
}

// The guide's bounded answer, as the guide writes it: a search that stops at
// the caller's deadline and answers with what it has found by then.
struct search : tasking::entry_of<int(tasking::in<int>)> {};
using searcher = tasking::task<search>;

TEST(typed, the_guide_bounded_answer) {
  std::optional<int> best;
  real_time::steady_clock::duration took{};
  {
    tasking::scope scope;
    const auto start = real_time::steady_clock::now();
    // clang-format off
const searcher s = scope.spawn<searcher>("searcher", [](searcher::server& self) {
  self.accept<search>([&](int steps) {
    int found = 0;
    for (int step = 0; step < steps && real_time::steady_clock::now() < self.call_deadline(); ++step) {
      real_time::delay_for(1ms);  // one step of the search
      found = step;
    }
    return found;
  });
});
best = s.call_for<search>(20ms, 100'000);  // the search takes 100 s without the bound
took = real_time::steady_clock::now() - start;
    // clang-format on
  }
  ASSERT_TRUE(best);
  EXPECT_LT(*best, 100'000 - 1);
  EXPECT_GE(took, 20ms);
  EXPECT_LT(took, 10s);  // bounded: far below the unbounded 100 s, on a loaded machine too
}

TEST(typed, the_terminate_alternative_ends_a_server_when_its_scope_is_left) {
  std::vector<tasking::selected> outcomes;  // the server's, read after its scope
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      for (;;) {
        outcomes.push_back(self.select(tasking::accept<ping>(), tasking::or_terminate));
        if (outcomes.back().terminated) return;
      }
    });
    c.call<ping>();
    c.call<ping>();
  }
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].index, 1);
  EXPECT_FALSE(outcomes[1].terminated);
  EXPECT_EQ(outcomes[2].index, 0);
  EXPECT_TRUE(outcomes[2].terminated);
}

// The guide's counter, as the guide writes it.
struct add : tasking::entry_of<void(tasking::in<int>)> {};
struct total : tasking::entry_of<int()> {};
using counter = tasking::task<add, total>;

TEST(typed, the_guide_counter) {
  int three = 0;
  int after_the_delay = 0;
  {
    tasking::scope scope;
    // clang-format off
const counter c = scope.spawn<counter>("counter", [sum = 0, pending = 0](counter::server& self) mutable {
  while (!self.select(tasking::when(pending < 10, tasking::accept<add>([&](int n) { sum += n; ++pending; })),
                      tasking::accept<total>([&] { pending = 0; return sum; }),
                      tasking::when(pending > 0, tasking::or_delay_for(100ms, [&] { pending = 0; })),
                      tasking::when(pending == 0, tasking::or_terminate))
              .terminated) {
  }
});
c.call<add>(2);
c.call<add>(1);
three = c.call<total>();
    // clang-format on
    for (int i = 0; i < 10; ++i)
      c.call<add>(1);
    // Ten pending: add is closed until the delay alternative clears them.
    c.call<add>(4);
    after_the_delay = c.call<total>();
  }  // the counter ends at its terminate alternative
  EXPECT_EQ(three, 3);
  EXPECT_EQ(after_the_delay, 17);
}

// The guide's test of the counter in virtual time, as the guide writes it.
TEST(typed, the_guide_counter_in_virtual_time) {
  // clang-format off
  real_time::virtual_clock virtual_time;  // before the scope: it outlives the tasks
  const real_time::Time start = real_time::clock();
  real_time::Time forgot_at = 0;
  tasking::scope scope;
  const counter c = scope.spawn<counter>("counter", [&, sum = 0, pending = 0](counter::server& self) mutable {
    while (!self.select(tasking::when(pending < 10, tasking::accept<add>([&](int n) { sum += n; ++pending; })),
                        tasking::accept<total>([&] { pending = 0; return sum; }),
                        tasking::when(pending > 0, tasking::or_delay_for(100ms, [&] {
                          pending = 0;
                          forgot_at = real_time::clock();
                        })),
                        tasking::when(pending == 0, tasking::or_terminate))
                .terminated) {
    }
  });
  c.call<add>(2);
  tasking::wait_until_blocked();  // the counter waits in its select now
  EXPECT_EQ(tasking::state_of(c.id()), tasking::task_states::acceptor_timed_sleep);
  real_time::delay_for(real_time::seconds(1));  // the clock jumps: 100 ms, then 1 s
  EXPECT_EQ(forgot_at, start + real_time::milliseconds(100));
  EXPECT_EQ(real_time::clock(), start + real_time::seconds(1));
  // clang-format on
}

TEST(typed, a_failing_body_reaches_the_caller_and_goes_on_in_the_owner) {
  std::optional<failure> caller_saw;
  std::optional<failure> owner_saw;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      owner_saw = failure_of([&] {
        self.select(tasking::accept<take>(
            []() -> int { throw failure(failure_kind::constraint_error, "empty"); }));
      });
    });
    caller_saw = failure_of([&] { c.call<take>(); });
  }
  ASSERT_TRUE(caller_saw && owner_saw);
  EXPECT_EQ(caller_saw->kind(), failure_kind::constraint_error);
  EXPECT_EQ(caller_saw->message_view(), "empty");
  EXPECT_EQ(owner_saw->message_view(), "empty");
}

TEST(typed, a_raw_call_without_the_entry_block_is_refused_and_the_owner_goes_on) {
  // Raw callers that do not build the entry's block: with none, and with a
  // block of another entry.
  const int given = 1;
  int a = 0;
  std::string b;
  exchange::parameter_block wrong{&tasking::typed_detail::entry_tag<put>, {given, a, b}, {}};
  std::vector<std::optional<failure>> refused;
  int result = 0;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [](calculator::server& self) {
      for (int i = 0; i < 3; ++i)
        self.accept<exchange>([](int given, int&, std::string&) { return given; });
    });
    const tasking::entry_index e = calculator::index_of<exchange>();
    refused.push_back(failure_of([&] { tasking::call_simple(c.id(), e, nullptr); }));
    refused.push_back(failure_of([&] { tasking::call_simple(c.id(), e, &wrong); }));
    result = c.call<exchange>(5, a, b);
  }
  for (const auto& f : refused) {
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind(), failure_kind::program_error);
    EXPECT_EQ(f->message_view(), "tasking::accept: the call's parameter block is not this entry's");
  }
  EXPECT_EQ(result, 5);
}

TEST(typed, a_handle_fails_clearly_after_its_task_and_after_its_master) {
  calculator kept;
  std::optional<failure> after_body;
  {
    tasking::scope scope;
    kept = scope.spawn<calculator>("calc", [](calculator::server& self) { self.accept<ping>(); });
    kept.call<ping>();
    await_state(kept.id(), task_states::terminated);
    after_body = failure_of([&] { kept.call<ping>(); });
  }
  const std::optional<failure> after_master = failure_of([&] { kept.call<ping>(); });
  const std::optional<failure> id_after_master = failure_of([&] { (void)kept.id(); });
  const std::optional<failure> empty = failure_of([] { calculator().call<ping>(); });

  ASSERT_TRUE(after_body && after_master && id_after_master && empty);
  EXPECT_EQ(after_body->kind(), failure_kind::tasking_error);
  EXPECT_EQ(after_body->message_view(), "tasking::task: entry call on a task that has completed");
  EXPECT_EQ(after_master->kind(), failure_kind::tasking_error);
  EXPECT_EQ(after_master->message_view(), "tasking::task: the task's master has completed");
  EXPECT_EQ(id_after_master->message_view(), after_master->message_view());
  EXPECT_EQ(empty->kind(), failure_kind::program_error);
}

// Counts the live owners of one piece of state: moved-from copies own nothing.
class owned_state {
 public:
  explicit owned_state(std::atomic<int>& owners) : owners_(&owners) { ++*owners_; }
  owned_state(owned_state&& other) noexcept : owners_(std::exchange(other.owners_, nullptr)) {}
  owned_state(const owned_state&) = delete;
  ~owned_state() {
    if (owners_ != nullptr) --*owners_;
  }
  bool owns() const { return owners_ != nullptr; }

 private:
  std::atomic<int>* owners_;
};

TEST(typed, the_body_state_lives_until_the_master_has_completed) {
  std::atomic<int> owners{0};
  bool owned_at_the_end_of_the_body = false;
  int owners_while_the_scope_lives = -1;
  {
    tasking::scope scope;
    const calculator c =
        scope.spawn<calculator>("calc", [&, state = owned_state(owners)](calculator::server& self) {
          self.accept<ping>();
          owned_at_the_end_of_the_body = state.owns();
        });
    c.call<ping>();
    await_state(c.id(), task_states::terminated);
    owners_while_the_scope_lives = owners.load();
  }
  EXPECT_TRUE(owned_at_the_end_of_the_body);
  EXPECT_EQ(owners_while_the_scope_lives, 1);
  EXPECT_EQ(owners.load(), 0);
}

// Writes to a log when destroyed; what it counted, for the body state below.
struct tally {
  explicit tally(std::vector<std::string>& to) : log(to) {}
  ~tally() { log.emplace_back("tally destroyed"); }
  tally(const tally&) = delete;
  tally& operator=(const tally&) = delete;
  std::vector<std::string>& log;
  std::atomic<int> count{0};
};
struct reports_on_destruction {
  explicit reports_on_destruction(tally& to) : t(&to) {}
  reports_on_destruction(reports_on_destruction&& other) noexcept
      : t(std::exchange(other.t, nullptr)) {}
  reports_on_destruction(const reports_on_destruction&) = delete;
  reports_on_destruction& operator=(const reports_on_destruction&) = delete;
  ~reports_on_destruction() {
    if (t != nullptr) t->log.push_back("body state destroyed at " + std::to_string(t->count));
  }
  tally* t;
};

TEST(typed, an_object_the_scope_makes_outlives_every_task_and_body_state) {
  std::vector<std::string> log;
  {
    tasking::scope scope;
    tally& shared = scope.make<tally>(log);
    for (int i = 0; i < 3; ++i) {
      scope.spawn<plain>("counter",
                         [&shared, state = reports_on_destruction(shared)] { ++shared.count; });
    }
  }
  EXPECT_EQ(log, (std::vector<std::string>{"body state destroyed at 3", "body state destroyed at 3",
                                           "body state destroyed at 3", "tally destroyed"}));
}

TEST(typed, calls_racing_with_the_end_of_the_task_are_served_or_refused) {
  // Callers keep calling while the owner serves a few calls and ends: every
  // call is either served or fails with TASKING_ERROR, and none reads the
  // task's record after its master has freed it (the sanitizers check that).
  constexpr int callers = 4;
  constexpr int rounds = 50;
  std::atomic<int> served{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  for (int round = 0; round < rounds; ++round) {
    tasking::scope outer;
    calculator c;
    {
      tasking::scope inner;
      c = inner.spawn<calculator>("calc", [&, round](calculator::server& self) {
        for (int i = 0; i < round % 5; ++i)
          self.accept<ping>([&] { ++served; });
      });
      for (int i = 0; i < callers; ++i) {
        outer.spawn<plain>("caller", [&, c] {
          for (;;) {
            const std::optional<failure> f = failure_of([&] { c.call<ping>(); });
            if (!f) continue;
            ++(f->kind() == failure_kind::tasking_error ? refused : other);
            return;
          }
        });
      }
    }
  }
  EXPECT_EQ(refused.load(), callers * rounds);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(served.load(), (0 + 1 + 2 + 3 + 4) * (rounds / 5));
}

// An argument whose conversion to the entry's parameter type runs once the
// call has pinned the frame: it holds the call there, before the call reaches
// the runtime, until the task has completed and its master is being
// completed, and a little longer.
struct held_argument {
  tasking::task_id owner;
  tasking::task_id completing_master;
  std::atomic<bool>* converting;
  operator int() const {  // NOLINT: converts implicitly on purpose
    *converting = true;
    await([&] { return !tasking::is_callable(owner); });
    await_state(completing_master, task_states::master_completion_sleep);
    // Time for a master that did not wait for the pinned call to free the
    // task's record (the sanitizers then see the call below read it).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
  }
};

TEST(typed, a_call_pinned_before_its_task_ends_keeps_the_record_until_it_is_refused) {
  std::optional<failure> refused;
  std::atomic<bool> converting{false};
  const tasking::task_id main_task = tasking::self();
  {
    tasking::scope outer;
    tasking::scope inner;
    const calculator c =
        inner.spawn<calculator>("calc", [](calculator::server& self) { self.accept<ping>(); });
    outer.spawn<plain>("caller", [&, c] {
      refused = failure_of([&] { c.call<put>(held_argument{c.id(), main_task, &converting}); });
    });
    await([&] { return converting.load(); });
    c.call<ping>();  // the body ends; the pinned call holds its close
    // Leaving: the inner master waits for the task, which waits for the call.
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), failure_kind::tasking_error);
}

// Runs `f` when destroyed: in a body that fails, while the failure unwinds it.
template <typename F>
struct on_destruction {
  explicit on_destruction(F fn) : f(std::move(fn)) {}
  on_destruction(const on_destruction&) = delete;
  on_destruction& operator=(const on_destruction&) = delete;
  ~on_destruction() { f(); }
  F f;
};

// An argument whose conversion holds a call between its pin and the runtime
// until `owner` has completed: a conditional call, which is never queued,
// waits there instead.
struct held_until_completed {
  tasking::task_id owner;
  std::atomic<bool>* holding;
  operator int() const {  // NOLINT: converts implicitly on purpose
    *holding = true;
    await([&] { return !tasking::is_callable(owner); });
    return 1;
  }
};

enum class caller_form : std::uint8_t { plain, conditional, timed };

TEST(typed, a_body_that_fails_refuses_its_waiting_callers_at_once_and_its_scope_is_left) {
  // The call is made before the body fails (queued, or held on its way in),
  // or while the failure unwinds the body; a later call is refused by the
  // handle with the same text. The timed call's deadline is far
  // enough that reaching it would show a call withdrawn, not refused.
  struct failing_case {
    const char* name;
    caller_form form;
    bool during_the_failure;
  };
  const failing_case cases[] = {
      {"plain call, queued before", caller_form::plain, false},
      {"plain call, queued during", caller_form::plain, true},
      {"conditional call, held before", caller_form::conditional, false},
      {"conditional call, held during", caller_form::conditional, true},
      {"timed call, queued before", caller_form::timed, false},
      {"timed call, queued during", caller_form::timed, true},
  };
  constexpr tasking::entry_index put_entry = calculator::index_of<put>();
  for (const failing_case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<failure> seen;
    std::optional<failure> later;
    bool withdrawn = false;
    std::atomic<bool> failing{false};
    std::atomic<bool> holding{false};
    const auto arrived = [&](tasking::task_id server) {
      return k.form == caller_form::conditional ? holding.load()
                                                : tasking::queued_calls(server, put_entry) == 1;
    };
    {
      tasking::scope callers;
      tasking::scope servers;
      const calculator c = servers.spawn<calculator>("srv", [&](calculator::server& self) {
        const on_destruction unwinding([&] {
          if (!k.during_the_failure) return;
          failing = true;
          await([&] { return arrived(self.id()); });
        });
        self.accept<ping>();
        throw failure(failure_kind::constraint_error, "broken");
      });
      callers.spawn<plain>("caller", [&, c] {
        if (k.during_the_failure) await([&] { return failing.load(); });
        seen = failure_of([&] {
          switch (k.form) {
            case caller_form::plain:
              c.call<put>(1);
              break;
            case caller_form::conditional:
              withdrawn = !c.try_call<put>(held_until_completed{c.id(), &holding});
              break;
            case caller_form::timed:
              withdrawn = !c.call_for<put>(30s, 1);
              break;
          }
        });
      });
      if (!k.during_the_failure) await([&] { return arrived(c.id()); });
      c.call<ping>();  // the body goes on to fail
      // A call after the frame has closed, refused by the handle, reads the same.
      await_state(c.id(), task_states::terminated);
      later = failure_of([&] { c.call<put>(1); });
    }
    EXPECT_FALSE(withdrawn);
    for (const std::optional<failure>& f : {seen, later}) {
      ASSERT_TRUE(f);
      EXPECT_EQ(f->kind(), failure_kind::tasking_error);
      EXPECT_EQ(f->message_view(),
                "tasking::task: entry call on a task that has completed (srv ended by "
                "CONSTRAINT_ERROR : broken)");
    }
  }
}

TEST(typed, a_call_on_a_task_that_has_completed_reads_the_same_whoever_refuses_it) {
  // Three calls on a task whose body ends, normally or by a failure: one
  // pinned by the handle before the task completed and offered to the
  // runtime after (refused by the runtime), one made after the frame closed
  // (refused by the handle), and one queued when the task completed.
  struct ending_case {
    const char* name;
    bool by_failure;
    const char* refused;
    const char* released;
  };
  const ending_case cases[] = {
      {"the body returns", false, "tasking::task: entry call on a task that has completed",
       "tasking::task: called task completed before accepting the call"},
      {"the body fails", true,
       "tasking::task: entry call on a task that has completed (srv ended by CONSTRAINT_ERROR : "
       "broken)",
       "tasking::task: entry call on a task that has completed (srv ended by CONSTRAINT_ERROR : "
       "broken)"},
  };
  for (const ending_case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<failure> pinned;
    std::optional<failure> later;
    std::optional<failure> queued;
    std::atomic<bool> holding{false};
    {
      tasking::scope callers;
      tasking::scope servers;
      const calculator c = servers.spawn<calculator>("srv", [&](calculator::server& self) {
        self.accept<ping>();
        if (k.by_failure) throw failure(failure_kind::constraint_error, "broken");
      });
      callers.spawn<plain>("pinned", [&, c] {
        pinned = failure_of([&] { c.call<put>(held_until_completed{c.id(), &holding}); });
      });
      callers.spawn<plain>("queued",
                           [&, c] { queued = failure_of([&] { (void)c.call<take>(); }); });
      await([&] { return holding.load(); });
      await_queued(c.id(), calculator::index_of<take>(), 1);
      c.call<ping>();  // the body ends
      await_state(c.id(), task_states::terminated);
      later = failure_of([&] { c.call<put>(1); });
    }
    for (const std::optional<failure>& f : {pinned, later, queued}) {
      ASSERT_TRUE(f);
      EXPECT_EQ(f->kind(), failure_kind::tasking_error);
    }
    EXPECT_EQ(pinned->message_view(), k.refused);
    EXPECT_EQ(later->message_view(), k.refused);
    EXPECT_EQ(queued->message_view(), k.released);
  }
}

TEST(typed, a_refusal_that_an_accept_body_lets_out_reaches_its_caller_as_it_is) {
  // The body's own raw call is refused; the failure that ends the
  // rendezvous is the body's, not a refusal of the typed call.
  std::optional<failure> seen;
  {
    tasking::scope scope;
    const calculator ended =
        scope.spawn<calculator>("ended", [](calculator::server& self) { (void)self; });
    await_state(ended.id(), task_states::terminated);
    const calculator c = scope.spawn<calculator>("calc", [ended](calculator::server& self) {
      try {
        self.accept<ping>(
            [&] { tasking::call_simple(ended.id(), calculator::index_of<ping>(), nullptr); });
      } catch (const failure&) {
      }
    });
    seen = failure_of([&] { c.call<ping>(); });
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message_view(), "tasking::call_simple: entry call on a task that has completed");
}

TEST(typed, a_thread_of_ones_own_is_adopted_at_its_first_call_and_freed_at_its_exit) {
  // A std::thread that the runtime never heard of calls (plainly and
  // conditionally) and makes a scope of its own; while it lives it is an adopted task, and its
  // exit frees its record (the sanitizer would see a leak).
  std::optional<int> called;
  std::optional<int> tried;
  int own_scope_result = 0;
  std::int32_t adopted_while_it_lives = -1;
  std::atomic<bool> done_calling{false};
  std::atomic<bool> may_exit{false};
  const std::int32_t adopted_before = tasking::internal::adopted_threads();
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [](calculator::server& self) {
      while (
          !self.select(tasking::accept<take>([] { return 7; }), tasking::or_terminate).terminated) {
      }
    });
    std::thread own([&] {
      called = c.call<take>();
      await_state(c.id(), task_states::acceptor_sleep);
      tried = c.try_call<take>();
      {
        tasking::scope mine;
        const calculator d = mine.spawn<calculator>(
            "mine", [](calculator::server& self) { self.accept<put>([](int n) { (void)n; }); });
        d.call<put>(1);
        own_scope_result = 1;
      }
      done_calling = true;
      await([&] { return may_exit.load(); });
    });
    await([&] { return done_calling.load(); });
    adopted_while_it_lives = tasking::internal::adopted_threads();
    may_exit = true;
    own.join();
  }
  EXPECT_EQ(called, 7);
  EXPECT_EQ(tried, 7);
  EXPECT_EQ(own_scope_result, 1);
  EXPECT_EQ(adopted_while_it_lives, adopted_before + 1);
  EXPECT_EQ(tasking::internal::adopted_threads(), adopted_before);
}

TEST(typed, only_the_owning_task_may_spawn_make_accept_or_select) {
  std::optional<failure> foreign_spawn;
  std::optional<failure> foreign_make;
  std::optional<failure> foreign_accept;
  std::optional<failure> foreign_select;
  {
    tasking::scope scope;
    calculator::server* server_of_c = nullptr;
    std::atomic<bool> published{false};
    const calculator c = scope.spawn<calculator>("calc", [&](calculator::server& self) {
      server_of_c = &self;
      published = true;
      self.accept<ping>();
    });
    await([&] { return published.load(); });
    scope.spawn<plain>("intruder", [&] {
      foreign_spawn = failure_of([&] { scope.spawn<plain>("x", [] {}); });
      foreign_make = failure_of([&] { scope.make<int>(1); });
      foreign_accept = failure_of([&] { server_of_c->accept<ping>(); });
      foreign_select = failure_of([&] { server_of_c->select(tasking::accept<ping>()); });
    });
    c.call<ping>();
  }
  for (const auto* f : {&foreign_spawn, &foreign_make, &foreign_accept, &foreign_select}) {
    ASSERT_TRUE(*f);
    EXPECT_EQ((*f)->kind(), failure_kind::program_error);
  }
}

TEST(typed, several_open_else_alternatives_raise_program_error) {
  std::optional<failure> raised;
  {
    tasking::scope scope;
    scope.spawn<calculator>("calc", [&](calculator::server& self) {
      raised = failure_of([&] {
        self.select(tasking::accept<ping>(), tasking::when(true, tasking::or_else([] {})),
                    tasking::when(true, tasking::or_else([] {})));
      });
    });
  }
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind(), failure_kind::program_error);
}

TEST(typed, calls_accepts_and_polls_allocate_nothing) {
  constexpr int warm_up = 10;
  // Each round's waits yield on one CPU, which costs a time slice where the
  // CPU is shared with busy threads: rounds enough to meet every path many
  // times over, few enough to end within the time-out there.
  constexpr int rounds = 200;
  std::int64_t made = -1;
  {
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>("calc", [](calculator::server& self) {
      for (int i = 0; i < warm_up + rounds; ++i) {
        self.accept<exchange>([](int given, int& o, std::string&) { return o = given; });
        while (self.select(tasking::accept<put>([](int) {}),
                           tasking::accept<take>([] { return 1; }), tasking::or_else([] {}))
                   .index == 0) {
        }
      }
    });
    std::string unchanged = "kept short, within the small-string buffer";
    unchanged.resize(4);
    int o = 0;
    const auto round = [&] {
      c.call<exchange>(1, o, unchanged);
      c.call<put>(2);
    };
    for (int i = 0; i < warm_up; ++i)
      round();
    const std::int64_t before = alloc_hooks::allocations();
    for (int i = 0; i < rounds; ++i)
      round();
    made = alloc_hooks::allocations() - before;
  }
  EXPECT_EQ(made, 0);
}

// A typed entry's name, as the view and the trace give it, read off the
// compiler's signature of a function instantiated for its type.
TEST(typed_entry_names, are_read_off_each_compiler_s_signature) {
  struct name_case {
    const char* signature;
    const char* name;
  };
  const name_case cases[] = {
      {"std::string_view tasking::typed_detail::type_name() [T = (anonymous namespace)::deposit]",
       "deposit"},
      {"std::string_view tasking::typed_detail::type_name() [with T = {anonymous}::deposit; "
       "std::string_view = std::basic_string_view<char>]",
       "deposit"},
      {"std::string_view f() [T = shop::till::sale]", "sale"},
      {"std::string_view f() [with T = run(int, std::string)::local; x = y]", "local"},
      {"std::string_view f() [T = ns::tagged<ns::a, 2>]", "tagged<ns::a, 2>"},
      {"std::string_view f() [T = plain]", "plain"},
      {"int main()", ""},
  };
  for (const name_case& c : cases)
    EXPECT_EQ(tasking::typed_detail::name_in_signature(c.signature), c.name) << c.signature;
  struct local_entry : tasking::entry_of<void()> {};
  EXPECT_EQ(tasking::typed_detail::type_name<local_entry>(), "local_entry");
  EXPECT_EQ(tasking::typed_detail::type_name<exchange>(), "exchange");
}

// A typed call that its caller's cancellation ends names the typed call, not
// the runtime's raw one, whichever form the call has.
TEST(typed, a_cancelled_call_names_the_typed_call) {
  using form = void (*)(const calculator&);
  const form forms[] = {
      [](const calculator& c) { c.call<ping>(); },
      [](const calculator& c) { (void)c.call_for<ping>(1h); },
      [](const calculator& c) { (void)c.call_until<ping>(real_time::steady_clock::now() + 1h); },
  };
  for (const form call : forms) {
    std::optional<failure> seen;
    tasking::scope scope;
    const calculator c = scope.spawn<calculator>(
        "calculator", [](calculator::server& self) { self.accept<put>([](int) {}); });
    const auto caller = scope.spawn<tasking::task<>>("caller", [&seen, c, call] {
      try {
        call(c);
      } catch (const tasking::cancelled& f) {
        seen = failure(f.kind(), f.message_view());
      }
    });
    await_queued(c.id(), calculator::index_of<ping>(), 1);
    caller.cancel();
    await_state(caller.id(), task_states::terminated);
    c.call<put>(1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind(), failure_kind::cancelled);
    EXPECT_EQ(seen->message_view(), "tasking::task: the task was cancelled");
  }
}

}  // namespace
