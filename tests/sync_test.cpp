// The waiting layer under the task lock and condition variable: park and
// unpark in both orders, bounded waits that never end early, the spin
// budget's adaptation, where a wait spins and where it yields, and the wait
// counts.

#include "tasking/os/sync.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tasking/os/clock.h"
#include "tasking/os/spin.h"
#include "tasking/os/wait_counters.h"

namespace {

using tasking::os::os_cond;
using tasking::os::os_lock_guard;
using tasking::os::os_mutex;

std::int64_t now_ns() {
  std::int64_t ns = 0;
  tasking::os::read_clock(CLOCK_MONOTONIC, ns);
  return ns;
}

// One waiter on its own lock and condition variable, as a task waits.
struct sleeper {
  os_mutex m;
  os_cond c{m};
  bool flag GUARDED_BY(m) = false;
  std::atomic<bool> holds_lock{false};  // the waiter has the lock, about to wait
  std::atomic<bool> woke{false};

  void wait_for_flag() {
    m.lock();
    holds_lock = true;
    while (!flag)
      c.wait(m);
    m.unlock();
    woke = true;
  }
  void raise_flag() {
    os_lock_guard lock(m);
    flag = true;
    c.signal();
  }
};

TEST(sync, a_signal_before_or_after_the_waiter_parks_wakes_it) {
  // When the signal comes: whenever; once the waiter holds the lock (the
  // signal then takes it as the waiter lets go of it to park); once the
  // waiter has parked.
  enum class signal_at { any_time, as_it_parks, after_park };
  for (const signal_at at : {signal_at::any_time, signal_at::as_it_parks, signal_at::after_park}) {
    for (int round = 0; round < 200; ++round) {
      sleeper s;
      std::thread waiter([&] { s.wait_for_flag(); });
      if (at == signal_at::as_it_parks) {
        while (!s.holds_lock)
          std::this_thread::yield();
      } else if (at == signal_at::after_park) {
        while (!s.c.parked())
          std::this_thread::yield();
      }
      s.raise_flag();
      waiter.join();  // a lost wake-up hangs here, and the test times out
      EXPECT_TRUE(s.woke.load()) << "signal_at " << static_cast<int>(at);
    }
  }
}

TEST(sync, a_signalled_waiter_counts_as_waking_until_it_runs_again) {
  sleeper s;
  std::thread waiter([&] { s.wait_for_flag(); });
  while (!s.c.parked())
    std::this_thread::yield();
  s.m.lock();
  s.flag = true;
  s.c.signal();
  // Its wake is issued only as the lock is released.
  EXPECT_FALSE(s.c.parked());
  EXPECT_TRUE(s.c.waking());
  s.m.unlock();
  waiter.join();
  EXPECT_FALSE(s.c.parked());
  EXPECT_FALSE(s.c.waking());
}

TEST(sync, signals_to_many_parked_waiters_wake_each_once_their_lock_is_free) {
  constexpr int waiters = 8;
  std::vector<sleeper> sleepers(waiters);
  std::vector<std::thread> threads;
  for (auto& s : sleepers)
    threads.emplace_back([&s] { s.wait_for_flag(); });
  for (auto& s : sleepers) {
    while (!s.c.parked())
      std::this_thread::yield();
  }
  for (auto& s : sleepers)
    s.raise_flag();
  for (auto& t : threads)
    t.join();
  for (const auto& s : sleepers)
    EXPECT_TRUE(s.woke.load());
}

TEST(sync, bounded_waits_never_end_before_their_timeout) {
  struct bounded_case {
    std::int64_t timeout_ns;
  };
  const bounded_case cases[] = {{-1}, {0}, {1'000}, {1'000'000}, {20'000'000}};
  for (const auto& k : cases) {
    sleeper s;
    os_lock_guard lock(s.m);
    const std::int64_t start = now_ns();
    // Nothing signals: only the clock (or a spurious return, which the loop
    // absorbs as the runtime's delays do) ends the wait.
    for (std::int64_t now = start; now - start < k.timeout_ns; now = now_ns())
      s.c.wait_for(s.m, k.timeout_ns - (now - start));
    EXPECT_GE(now_ns() - start, k.timeout_ns) << "timeout " << k.timeout_ns;
  }
}

TEST(sync, a_signal_ends_a_bounded_wait_before_its_timeout) {
  sleeper s;
  std::atomic<std::int64_t> waited{0};
  std::thread waiter([&] {
    os_lock_guard lock(s.m);
    const std::int64_t start = now_ns();
    while (!s.flag)
      s.c.wait_for(s.m, 60'000'000'000);
    waited = now_ns() - start;
  });
  while (!s.c.parked())
    std::this_thread::yield();
  s.raise_flag();
  waiter.join();
  EXPECT_LT(waited.load(), 30'000'000'000);
}

TEST(sync, spin_budget_follows_how_often_spins_succeed) {
  using tasking::os::spin_budget;
  using tasking::os::spin_credit_cap;
  using tasking::os::spin_limit_ns;
  using tasking::os::spin_probe_every;
  const int a = 0, b = 0;
  const void* const partner = &a;
  // A fresh site spins for the full limit.
  spin_budget budget;
  EXPECT_EQ(budget.next_limit(partner), spin_limit_ns);
  // A few failures in a row (a partner woken late) do not stop it.
  for (int i = 0; i < 4; ++i)
    budget.ran_out();
  EXPECT_EQ(budget.next_limit(partner), spin_limit_ns);
  // A long run of failures does: the site then only probes.
  for (std::int64_t i = 0; i < spin_credit_cap; ++i)
    budget.ran_out();
  int probes = 0;
  for (std::uint32_t i = 0; i < 4 * spin_probe_every; ++i)
    probes += budget.next_limit(partner) > 0 ? 1 : 0;
  EXPECT_EQ(probes, 4);
  // What was learnt of one partner says nothing of another.
  spin_budget other = budget;
  EXPECT_EQ(other.next_limit(&b), spin_limit_ns);
  // A probe that succeeds starts spinning again.
  budget.succeeded();
  EXPECT_EQ(budget.next_limit(partner), spin_limit_ns);
  // Spinning goes on while one spin in five succeeds, and stops below.
  struct mix {
    int failures_per_success;
    bool spins;
  };
  for (const mix m : {mix{1, true}, mix{4, true}, mix{6, false}}) {
    spin_budget mixed;
    mixed.next_limit(partner);
    for (int round = 0; round < 100; ++round) {
      mixed.succeeded();
      for (int i = 0; i < m.failures_per_success; ++i)
        mixed.ran_out();
    }
    EXPECT_EQ(mixed.next_limit(partner) > 0, m.spins) << m.failures_per_success << " failures";
  }
}

// The deltas of some wait counts over `f`, run on a thread of its own (fresh
// spin budgets) pinned to the CPU it starts on.
struct wait_deltas {
  std::uint64_t spins, yields, no_credit;
};
template <typename F>
wait_deltas counted_on_one_cpu(F f) {
  using tasking::os::wait_event;
  wait_deltas d{};
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const auto before = tasking::os::wait_totals();
    f(sched_getcpu());
    const auto after = tasking::os::wait_totals();
    d = {after[wait_event::spin] - before[wait_event::spin],
         after[wait_event::yield] - before[wait_event::yield],
         after[wait_event::spin_no_credit] - before[wait_event::spin_no_credit]};
  });
  t.join();
  return d;
}

TEST(sync, a_wait_spins_when_its_partner_runs_on_another_cpu_and_yields_when_on_its_own) {
  // The waiting thread is pinned to one CPU, as real-time threads are: what
  // decides is where the partner runs, not this thread's mask.
  struct where_case {
    const char* partner;
    int offset;  // the partner's CPU, from the waiter's; unknown when < 0
    std::uint64_t spins, yields;
  };
  const where_case cases[] = {
      {"on another CPU", 1, 1, 0},
      {"on the waiter's CPU", 0, 0, 1},
      {"not known yet, the waiter's mask one CPU", -1, 0, 1},
  };
  for (const auto& k : cases) {
    sleeper partner, own;
    const wait_deltas d = counted_on_one_cpu([&](int cpu) {
      partner.c.note_cpu(k.offset < 0 ? -1 : cpu + k.offset);
      EXPECT_FALSE(tasking::os::spin_then_yield(
          tasking::os::spin_site::call, [] { return false; }, tasking::os::partner_hint{&partner.c},
          own.c));
    });
    EXPECT_EQ(d.spins, k.spins) << k.partner;
    EXPECT_EQ(d.yields, k.yields) << k.partner;
  }
}

TEST(sync, spins_that_run_out_on_a_late_wake_up_keep_their_credit) {
  // An accept's hint of its last caller, on another CPU: one that had to be
  // woken, and one that ran. Every spin runs out; only the second kind is
  // charged, so only there the site runs out of credit.
  for (const bool woken : {true, false}) {
    sleeper own;
    const wait_deltas d = counted_on_one_cpu([&](int cpu) {
      const tasking::os::partner_hint last_caller{nullptr, cpu + 1, woken};
      for (std::int64_t i = 0; i <= tasking::os::spin_credit_cap; ++i)
        tasking::os::spin_then_yield(
            tasking::os::spin_site::accept, [] { return false; }, last_caller, own.c);
    });
    EXPECT_EQ(d.no_credit, woken ? 0U : 1U) << (woken ? "woken" : "running");
  }
}

TEST(sync, an_accept_after_a_call_whose_caller_had_parked_waits_for_its_wake_up_uncharged) {
  // The owner ends a call and notes its caller as the partner left, as the
  // call ends: a caller parked then has to be woken, so the next accept's
  // spins that run out on it were late, not slow, and keep their credit; a
  // caller still running is charged for.
  for (const bool parked : {true, false}) {
    sleeper caller, own;
    std::thread waiter;
    if (parked) {
      waiter = std::thread([&] { caller.wait_for_flag(); });
      while (!caller.c.parked())
        std::this_thread::yield();
    }
    const wait_deltas d = counted_on_one_cpu([&](int cpu) {
      {
        const os_lock_guard lock(caller.m);
        tasking::os::note_partner_left(caller.c);
      }
      tasking::os::partner_hint last_caller = tasking::os::last_partner_left();
      EXPECT_EQ(last_caller.woken, parked);
      last_caller.cpu = cpu + 1;  // on another CPU: the accept spins
      for (std::int64_t i = 0; i <= tasking::os::spin_credit_cap; ++i)
        tasking::os::spin_then_yield(
            tasking::os::spin_site::accept, [] { return false; }, last_caller, own.c);
    });
    EXPECT_EQ(d.no_credit, parked ? 0U : 1U) << (parked ? "parked" : "running");
    if (parked) {
      caller.raise_flag();
      waiter.join();
    }
  }
}

TEST(sync, a_wait_whose_partner_sleeps_neither_spins_nor_yields) {
  // The partner is parked: the wait is long, so spin_then_yield returns at
  // once without consulting (or charging) the site's budget.
  sleeper partner, own;
  std::thread waiter([&] { partner.wait_for_flag(); });
  while (!partner.c.parked())
    std::this_thread::yield();
  const wait_deltas d = counted_on_one_cpu([&](int) {
    for (int i = 0; i < 3 * static_cast<int>(tasking::os::spin_credit_cap); ++i)
      EXPECT_FALSE(tasking::os::spin_then_yield(
          tasking::os::spin_site::call, [] { return false; }, tasking::os::partner_hint{&partner.c},
          own.c));
    EXPECT_EQ(tasking::os::budget_of(tasking::os::spin_site::call).next_limit(&partner.c),
              tasking::os::spin_limit_ns);
  });
  EXPECT_EQ(d.spins + d.yields + d.no_credit, 0U);
  partner.raise_flag();
  waiter.join();
}

TEST(sync, wait_counts_count_the_sleeps) {
  using tasking::os::wait_event;
  const auto before = tasking::os::wait_totals();
  sleeper s;
  std::thread waiter([&] { s.wait_for_flag(); });
  while (!s.c.parked())
    std::this_thread::yield();
  s.raise_flag();
  waiter.join();
  // Counted by a thread that has ended since.
  EXPECT_GE(tasking::os::wait_totals()[wait_event::cond_sleep] - before[wait_event::cond_sleep],
            1U);
}

}  // namespace
