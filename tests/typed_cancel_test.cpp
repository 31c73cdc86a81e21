// Stopping work through the typed layer: a handle's cancel, a scope's cancel
// and its deadlines, the fail-together policy, joinable results, and the
// server's stop token. The runtime's own cancellation is tested in
// cancel_test.cpp; here, what the layer adds on top of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crew.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "real_time/virtual_clock.h"
#include "tasking/failure.h"
#include "tasking/quiescence.h"
#include "tasking/typed_tasks.h"

namespace {

using tasking::failure;
using tasking::failure_kind;
using tasking::task_states;
using test_support::await;
using test_support::await_queued;
using test_support::await_state;
using test_support::failure_of;
using test_support::failure_raised;

struct ping : tasking::entry_of<void()> {};
using server_task = tasking::task<ping>;
constexpr real_time::Duration hour = real_time::seconds(3600);

// A server that waits for a call for ever; records how its body ended.
auto waits_for_ever(std::optional<failure_kind>& ended) {
  return [&ended](server_task::server& self) {
    ended = failure_of([&] { self.accept<ping>([] {}); });
    if (ended) throw failure(*ended, "rethrown");
  };
}

TEST(typed_cancel, a_handle_or_the_scope_cancels_its_tasks) {
  std::optional<failure_kind> first;
  std::optional<failure_kind> second;
  std::optional<failure_kind> late;
  {
    tasking::scope scope;
    server_task a = scope.spawn<server_task>("a", waits_for_ever(first));
    server_task b = scope.spawn<server_task>("b", waits_for_ever(second));
    await_state(a.id(), task_states::acceptor_sleep);
    await_state(b.id(), task_states::acceptor_sleep);
    a.cancel();
    await_state(a.id(), task_states::terminated);
    a.cancel();  // its body has ended: nothing to do
    EXPECT_EQ(tasking::state_of(b.id()), task_states::acceptor_sleep);
    // A task of the scope cancels its siblings.
    scope.spawn<tasking::task<>>("canceller", [&scope] { scope.cancel(); });
    // Spawned after the cancel: starts cancelled.
    await_state(b.id(), task_states::terminated);
    scope.spawn<server_task>("late", waits_for_ever(late));
  }
  EXPECT_EQ(first, failure_kind::cancelled);
  EXPECT_EQ(second, failure_kind::cancelled);
  EXPECT_EQ(late, failure_kind::cancelled);
}

// A server cancelled with a call queued (pinned on its frame) releases it
// with TASKING_ERROR naming the cancellation, and its scope is left.
TEST(typed_cancel, a_cancelled_server_releases_its_queued_callers) {
  std::optional<failure> raised;
  {
    tasking::scope scope;
    server_task busy = scope.spawn<server_task>("busy", [](server_task::server& self) {
      real_time::delay_for(hour);
      self.accept<ping>([] {});
    });
    scope.spawn<tasking::task<>>("caller",
                                 [&] { raised = failure_raised([&] { busy.call<ping>(); }); });
    test_support::await_queued(busy.id(), 1, 1);
    busy.cancel();
  }
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->kind(), failure_kind::tasking_error);
  EXPECT_NE(raised->message().find("busy ended by TASKING.CANCELLED"), std::string::npos)
      << raised->message();
}

TEST(typed_cancel, a_scope_deadline_cancels_what_still_runs) {
  // Relative, absolute, and one passed already; a deadline the scope
  // outlives does nothing (and must not reach its freed tasks).
  for (const int form : {0, 1, 2}) {
    SCOPED_TRACE(form);
    std::optional<failure_kind> ended;
    const real_time::steady_clock::time_point start = real_time::steady_clock::now();
    const std::chrono::milliseconds timeout(20);
    {
      tasking::scope scope;
      if (form == 0) scope.cancel_after(timeout);
      if (form == 1) scope.cancel_at(start + timeout);
      if (form == 2) scope.cancel_at(start - std::chrono::nanoseconds(1));
      scope.spawn<server_task>("server", waits_for_ever(ended));
    }
    EXPECT_EQ(ended, failure_kind::cancelled);
    if (form != 2) {
      EXPECT_GE(real_time::steady_clock::now() - start, timeout);
    }
  }
  {
    tasking::scope outlived;
    outlived.cancel_after(std::chrono::milliseconds(2));
    server_task t = outlived.spawn<server_task>(
        "served", [](server_task::server& self) { self.accept<ping>([] {}); });
    (void)failure_of([&] { t.call<ping>(); });  // served, or refused if the deadline came first
  }
  // Had the deadline outlived its scope, it would now reach freed records.
  real_time::delay_for(real_time::milliseconds(5));
  // With no deadline left to keep, the keeper's thread does not stop the
  // monitor of blocked tasks from seeing a server that waits for ever.
  tasking::scope scope;
  server_task waiting = scope.spawn<server_task>(
      "waiting", [](server_task::server& self) { self.accept<ping>([] {}); });
  tasking::wait_until_blocked();
  EXPECT_EQ(tasking::state_of(waiting.id()), task_states::acceptor_sleep);
  waiting.call<ping>();
}

TEST(typed_cancel, a_scope_that_fails_together_raises_the_first_failure_in_its_owner) {
  std::optional<failure_kind> other;
  const std::optional<failure> raised = failure_raised([&] {
    tasking::scope scope(tasking::fail_together);
    scope.spawn<server_task>("waiter", waits_for_ever(other));
    scope.spawn<tasking::task<>>(
        "middle", [] { throw failure(failure_kind::constraint_error, "stage failed"); });
  });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->kind(), failure_kind::constraint_error);
  EXPECT_EQ(raised->message(), "middle: stage failed");
  EXPECT_EQ(other, failure_kind::cancelled);

  // A later failure, of a body that fails as it is cancelled, is counted.
  const std::optional<failure> counted = failure_raised([&] {
    tasking::scope scope(tasking::fail_together);
    server_task waiter = scope.spawn<server_task>("waiter", [](server_task::server& self) {
      try {
        self.accept<ping>([] {});
      } catch (const tasking::cancelled&) {
        throw failure(failure_kind::program_error, "clean-up failed");
      }
    });
    await_state(waiter.id(), task_states::acceptor_sleep);
    scope.spawn<tasking::task<>>("first", [] { throw failure(failure_kind::device_error, "x"); });
  });
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->message(), "first: x (and 1 later failure)");

  // The default policy: the failure ends its task silently.
  EXPECT_FALSE(failure_raised([] {
    tasking::scope scope;
    scope.spawn<tasking::task<>>("quiet", [] { throw failure(failure_kind::program_error, "p"); });
  }));
}

struct sample : tasking::entry_of<void(tasking::in<int>)> {};
using filter_task = tasking::task<sample>;

// Holds a body that has failed until the scope's cancellation ends the wait,
// so that the other body the failure reached ends first.
void hold_until_cancelled() {
  (void)failure_of([] { real_time::delay_for(hour); });
}

// A pipeline's middle stage, whose accept body fails: the failure ends its
// own body and reaches its caller, source, whose body it ends too.
filter_task spawn_filter(tasking::scope& scope, bool holds) {
  return scope.spawn<filter_task>("filter", [holds](filter_task::server& self) {
    try {
      self.accept<sample>(
          [](int) { throw failure(failure_kind::constraint_error, "sample out of range"); });
    } catch (const failure&) {
      if (holds) hold_until_cancelled();
      throw;
    }
  });
}
void spawn_source(tasking::scope& scope, const filter_task& filter, bool holds) {
  scope.spawn<tasking::task<>>("source", [filter, holds] {
    try {
      filter.call<sample>(7);
    } catch (const failure&) {
      if (holds) hold_until_cancelled();
      throw;
    }
  });
}

TEST(typed_cancel, a_failure_passed_on_from_a_rendezvous_keeps_its_origin_and_counts_once) {
  struct {
    const char* order;
    bool filter_holds;
  } const cases[] = {{"source's body ends first", true}, {"filter's body ends first", false}};
  for (const auto& c : cases) {
    const std::optional<failure> raised = failure_raised([&] {
      tasking::scope pipeline(tasking::fail_together);
      const filter_task filter = spawn_filter(pipeline, c.filter_holds);
      spawn_source(pipeline, filter, !c.filter_holds);
    });
    ASSERT_TRUE(raised.has_value()) << c.order;
    EXPECT_EQ(raised->kind(), failure_kind::constraint_error) << c.order;
    EXPECT_EQ(raised->message(), "filter: sample out of range") << c.order;
  }

  // An origin outside the scope: the failure is the caller's.
  tasking::scope outer;
  const filter_task filter = spawn_filter(outer, false);
  const std::optional<failure> raised = failure_raised([&] {
    tasking::scope inner(tasking::fail_together);
    spawn_source(inner, filter, false);
  });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->message(), "source: sample out of range");
}

// A failure of a stage's own body (not of a rendezvous) whose what() holds
// the body on its way out, after the task has completed and before the scope
// has heard of the failure, until `released` holds: so that a refusal its
// completion causes reaches the scope first.
class held_failure : public std::exception {
 public:
  held_failure(std::function<bool()> released) : released_(std::move(released)) {}
  const char* what() const noexcept override {
    // The first reading completes the task; the second tells the scope.
    if (readings_++ > 0) await(released_);
    return "stage broke";
  }

 private:
  std::function<bool()> released_;
  mutable int readings_ = 0;
};

TEST(typed_cancel, a_refusal_by_a_failed_task_of_the_scope_is_that_tasks_failure) {
  // source calls middle once middle's body has ended by a failure: the
  // refusal ends source's body, and is only the consequence of middle's.
  struct {
    const char* order;
    bool source_first;
  } const cases[] = {{"source's refusal reaches the scope first", true},
                     {"middle's failure reaches the scope first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    std::atomic<tasking::task_id> source_id{nullptr};
    const auto source_ended = [&] {
      const tasking::task_id s = source_id.load();
      return s != nullptr && tasking::state_of(s) == task_states::terminated;
    };
    const std::optional<failure> raised = failure_raised([&] {
      tasking::scope pipeline(tasking::fail_together);
      const filter_task middle =
          pipeline.spawn<filter_task>("middle", [&, first = c.source_first](filter_task::server&) {
            if (first) throw held_failure(source_ended);
            throw failure(failure_kind::program_error, "stage broke");
          });
      pipeline.spawn<tasking::task<>>("source", [&, middle] {
        source_id = tasking::self();
        await([&] { return !tasking::is_callable(middle.id()); });
        if (!c.source_first) await_state(middle.id(), task_states::terminated);
        middle.call<sample>(1);
      });
    });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->kind(), failure_kind::program_error);
    EXPECT_EQ(raised->message(), "middle: stage broke");
  }

  // A refusal by a task of another scope is the caller's own failure.
  tasking::scope outer;
  const filter_task gone = outer.spawn<filter_task>(
      "gone", [](filter_task::server&) { throw failure(failure_kind::program_error, "broke"); });
  await_state(gone.id(), task_states::terminated);
  const std::optional<failure> raised = failure_raised([&] {
    tasking::scope inner(tasking::fail_together);
    inner.spawn<tasking::task<>>("caller", [&] { gone.call<sample>(1); });
  });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->kind(), failure_kind::tasking_error);
  EXPECT_EQ(
      raised->message().rfind("caller: tasking::task: entry call on a task that has completed", 0),
      0u)
      << raised->message();
}

TEST(typed_cancel, a_scope_that_fails_together_keeps_its_later_failures) {
  try {
    tasking::scope scope(tasking::fail_together);
    for (const char* name : {"a", "b"}) {
      server_task t = scope.spawn<server_task>(name, [name](server_task::server& self) {
        try {
          self.accept<ping>([] {});
        } catch (const tasking::cancelled& c) {
          EXPECT_EQ(c.cause(), tasking::cancel_cause::sibling_failed);
          throw failure(failure_kind::program_error, std::string(name) + " cleaned up badly");
        }
      });
      await_state(t.id(), task_states::acceptor_sleep);
    }
    scope.spawn<tasking::task<>>("first", [] { throw failure(failure_kind::device_error, "x"); });
  } catch (const tasking::scope_failure& f) {
    EXPECT_EQ(f.kind(), failure_kind::device_error);
    EXPECT_EQ(f.message(), "first: x (and 2 later failures)");
    ASSERT_EQ(f.later().size(), 2u);
    std::vector<std::string> later;
    for (const failure& l : f.later()) {
      EXPECT_EQ(l.kind(), failure_kind::program_error);
      later.push_back(l.message());
    }
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, (std::vector<std::string>{"a: a cleaned up badly", "b: b cleaned up badly"}));
    return;
  }
  ADD_FAILURE() << "the scope raised nothing";
}

// What a cancelled wait raises, by the cause of the cancellation.
TEST(typed_cancel, a_cancellation_is_no_failure_and_names_its_cause) {
  enum class by { handle, scope, deadline, sibling };
  struct {
    by how;
    tasking::cancel_cause cause;
    const char* message;
  } const cases[] = {
      {by::handle, tasking::cancel_cause::cancel_called,
       "tasking::accept_call: the task was cancelled"},
      {by::scope, tasking::cancel_cause::cancel_called,
       "tasking::accept_call: the task was cancelled"},
      {by::deadline, tasking::cancel_cause::scope_deadline,
       "tasking::accept_call: the task was cancelled (its scope's deadline passed)"},
      {by::sibling, tasking::cancel_cause::sibling_failed,
       "tasking::accept_call: the task was cancelled (a task of its scope failed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::optional<tasking::cancel_cause> cause;
    std::string message;
    bool caught_as_failure = false;
    real_time::virtual_clock virtual_time;
    (void)failure_raised([&] {
      tasking::scope scope(tasking::fail_together);
      if (c.how == by::deadline) scope.cancel_after(std::chrono::seconds(1));
      server_task t = scope.spawn<server_task>("t", [&](server_task::server& self) {
        try {
          try {
            self.accept<ping>([] {});
          } catch (const std::exception&) {
            caught_as_failure = true;
          }
        } catch (const tasking::cancelled& x) {
          cause = x.cause();
          message = x.message();
        }
      });
      await_state(t.id(), task_states::acceptor_sleep);
      if (c.how == by::handle) t.cancel();
      if (c.how == by::scope) scope.cancel();
      if (c.how == by::sibling) {
        scope.spawn<tasking::task<>>("breaks",
                                     [] { throw failure(failure_kind::program_error, "x"); });
      }
    });
    EXPECT_FALSE(caught_as_failure);
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(message, c.message);
  }
}

// A caller and the owner it is queued on, cancelled together (a scope's
// cancel, a scope deadline, a fail-together scope's first failure): the
// owner's end releases the call unserved, and the caller's cancellation
// withdraws it, in either order; the caller is told of its own cancellation
// either way, and a fail-together scope counts nothing but its one failure.
TEST(typed_cancel, a_caller_cancelled_with_its_owner_raises_its_own_cancellation) {
  enum class by { scope_cancel, sibling_failure };
  constexpr int rounds = 300;  // the order of the two ends varies between rounds
  for (const by how : {by::scope_cancel, by::sibling_failure}) {
    int cancelled = 0;
    int other = 0;
    std::optional<failure> raised;
    for (int round = 0; round < rounds && other == 0 && !raised; ++round) {
      raised = failure_raised([&] {
        tasking::scope scope(tasking::fail_together);
        server_task owner = scope.spawn<server_task>("owner", [](server_task::server& self) {
          real_time::delay_for(hour);
          self.accept<ping>([] {});
        });
        scope.spawn<tasking::task<>>("caller", [&, owner] {
          try {
            owner.call<ping>();
          } catch (const tasking::cancelled&) {
            ++cancelled;
            throw;
          } catch (...) {
            ++other;
            throw;
          }
        });
        await_queued(owner.id(), server_task::index_of<ping>(), 1);
        if (how == by::scope_cancel) scope.cancel();
        if (how == by::sibling_failure) {
          scope.spawn<tasking::task<>>("breaks",
                                       [] { throw failure(failure_kind::program_error, "x"); });
        }
      });
      if (how == by::sibling_failure && raised && raised->message() == "breaks: x") raised.reset();
    }
    EXPECT_EQ(other, 0)
        << "a caller told of its cancelled owner's end, not of its own cancellation";
    EXPECT_FALSE(raised) << raised->message();
    EXPECT_GT(cancelled, 0);
  }
}

// An owner whose accept body waits (a delay) is cancelled while it serves:
// the wait raises, the body ends, and the caller learns that its call was
// cut short by the owner's cancellation, in the handle's words; or, when it
// was cancelled too, of its own cancellation, so that a fail-together scope
// that was only cancelled raises nothing.
TEST(typed_cancel, a_rendezvous_cut_short_by_the_owners_cancellation_tells_the_caller) {
  struct {
    const char* who;
    bool caller_too;
  } const cases[] = {{"the owner alone", false}, {"the scope", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    std::optional<failure> told;
    std::optional<tasking::cancel_cause> cancelled;
    const std::optional<failure> raised = failure_raised([&] {
      tasking::scope scope(tasking::fail_together);
      server_task owner = scope.spawn<server_task>("owner", [](server_task::server& self) {
        self.accept<ping>([] { real_time::delay_for(hour); });
      });
      const auto caller = scope.spawn<tasking::task<>>("caller", [&, owner] {
        try {
          owner.call<ping>();
        } catch (const tasking::cancelled& x) {
          cancelled = x.cause();
        } catch (const failure& f) {
          told = f;
        }
      });
      await_state(owner.id(), task_states::delay_sleep);
      if (c.caller_too) {
        scope.cancel();
      } else {
        owner.cancel();
      }
      await_state(caller.id(), task_states::terminated);
    });
    EXPECT_FALSE(raised) << raised->message();
    if (c.caller_too) {
      EXPECT_EQ(cancelled, tasking::cancel_cause::cancel_called);
      EXPECT_FALSE(told) << told->message();
    } else {
      ASSERT_TRUE(told);
      EXPECT_EQ(told->kind(), failure_kind::tasking_error);
      EXPECT_EQ(told->message(), "tasking::task: called task cancelled during the rendezvous");
    }
  }
}

// The guide's server that goes on after a failed body, cancelled: the
// cancellation passes through its handlers and ends it.
TEST(typed_cancel, a_server_that_goes_on_after_failures_still_ends_when_cancelled) {
  struct get : tasking::entry_of<int(tasking::in<int>)> {};
  using store_task = tasking::task<get>;
  std::atomic<int> caught{0};
  bool ended_by_cancellation = false;
  tasking::scope scope;
  const store_task store = scope.spawn<store_task>("store", [&](store_task::server& self) {
    const auto lookup = [](int key) {
      if (key < 0) throw failure(failure_kind::constraint_error, "no such key");
      return key * 10;
    };
    try {
      for (;;) {
        try {
          if (self.select(tasking::accept<get>([&](int key) { return lookup(key); }),
                          tasking::or_terminate)
                  .terminated)
            break;
        } catch (const tasking::failure&) {
          // the caller got the same failure; this task goes on serving
          if (++caught > 1) return;  // a cancellation caught here would loop for ever
        } catch (const std::exception&) {
          // the caller got PROGRAM_ERROR with this what(); this task goes on
          if (++caught > 1) return;
        }
      }
    } catch (const tasking::cancelled&) {
      ended_by_cancellation = true;
      throw;
    }
  });
  EXPECT_EQ(failure_of([&] { store.call<get>(-1); }), failure_kind::constraint_error);
  EXPECT_EQ(store.call<get>(4), 40);
  await_state(store.id(), task_states::acceptor_sleep);
  store.cancel();
  await_state(store.id(), task_states::terminated);
  EXPECT_EQ(caught.load(), 1);
  EXPECT_TRUE(ended_by_cancellation);
}

TEST(typed_cancel, a_joinable_task_gives_its_result_or_its_failure) {
  tasking::scope scope;
  auto value = scope.spawn_joinable("value", [] { return 6 * 7; });
  auto fails = scope.spawn_joinable(
      "fails", []() -> int { throw failure(failure_kind::constraint_error, "no value"); });
  auto waits = scope.spawn_joinable("waits", [] { real_time::delay_for(hour); });
  EXPECT_EQ(value.join(), 42);
  EXPECT_EQ(value.join(), 42);
  const std::optional<failure> f = failure_raised([&] { fails.join(); });
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind(), failure_kind::constraint_error);
  EXPECT_EQ(f->message(), "fails: no value");

  // A joiner cancelled while it waits stops waiting; the joined task, once
  // cancelled, reports that it had no result.
  std::optional<failure_kind> joiner_ended;
  tasking::task<> joiner = scope.spawn<tasking::task<>>(
      "joiner", [&] { joiner_ended = failure_of([&] { waits.join(); }); });
  await_state(joiner.id(), task_states::entry_caller_sleep);
  joiner.cancel();
  await_state(joiner.id(), task_states::terminated);
  EXPECT_EQ(joiner_ended, failure_kind::cancelled);
  EXPECT_FALSE(waits.ready());
  waits.cancel();
  const std::optional<failure> cancelled = failure_raised([&] { waits.join(); });
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->kind(), failure_kind::tasking_error);
  EXPECT_EQ(cancelled->message(), "waits: cancelled before it ended");
  EXPECT_EQ(failure_of([] { tasking::joinable<int>{}.join(); }), failure_kind::program_error);
}

TEST(typed_cancel, the_stop_token_is_requested_at_cancellation) {
  // Asked for before the cancellation: it wakes a wait outside the runtime.
  std::atomic<bool> waiting{false};
  bool stopped = false;
  std::atomic<bool> go{false};
  bool requested_at_once = false;
  {
    tasking::scope scope;
    auto outside = scope.spawn_joinable("outside", [&](std::stop_token token) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lock(m);
      waiting = true;
      stopped = cv.wait(lock, token, [] { return false; }) || token.stop_requested();
    });
    // Asked for after it: requested already.
    server_task late = scope.spawn<server_task>("late", [&](server_task::server& self) {
      while (!go.load())
        std::this_thread::yield();
      requested_at_once = self.stop_token().stop_requested();
    });
    await([&] { return waiting.load(); });
    outside.cancel();
    outside.join();
    late.cancel();
    go = true;
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(requested_at_once);
}

}  // namespace
