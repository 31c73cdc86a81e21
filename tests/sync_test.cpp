// The waiting layer under the task lock and condition variable: park and
// unpark in both orders, bounded waits that never end early, and the spin
// budget's adaptation.

#include "tasking/os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tasking/os/clock.h"
#include "tasking/os/spin.h"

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
  std::atomic<bool> woke{false};

  void wait_for_flag() {
    m.lock();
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
  for (const bool after_park : {false, true}) {
    for (int round = 0; round < 200; ++round) {
      sleeper s;
      std::thread waiter([&] { s.wait_for_flag(); });
      if (after_park) {
        while (!s.c.parked())
          std::this_thread::yield();
      }
      s.raise_flag();
      waiter.join();  // a lost wake-up hangs here, and the test times out
      EXPECT_TRUE(s.woke.load()) << "after_park " << after_park;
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
  // A fresh site spins for the full limit.
  spin_budget b;
  EXPECT_EQ(b.next_limit(), spin_limit_ns);
  // A few failures in a row (a partner woken late) do not stop it.
  for (int i = 0; i < 4; ++i)
    b.ran_out();
  EXPECT_EQ(b.next_limit(), spin_limit_ns);
  // A long run of failures does: the site then only probes, once in 16.
  for (std::int64_t i = 0; i < spin_credit_cap; ++i)
    b.ran_out();
  int probes = 0;
  for (std::uint32_t i = 0; i < 4 * spin_probe_every; ++i)
    probes += b.next_limit() > 0 ? 1 : 0;
  EXPECT_EQ(probes, 4);
  // A probe that succeeds starts spinning again.
  b.succeeded();
  EXPECT_EQ(b.next_limit(), spin_limit_ns);
  // Half the spins failing keeps it going; more than that stops it.
  spin_budget even;
  for (int i = 0; i < 100; ++i) {
    even.succeeded();
    even.ran_out();
  }
  EXPECT_EQ(even.next_limit(), spin_limit_ns);
  spin_budget mostly_failing;
  for (int i = 0; i < 100; ++i) {
    mostly_failing.succeeded();
    mostly_failing.ran_out();
    mostly_failing.ran_out();
  }
  EXPECT_EQ(mostly_failing.next_limit(), 0);
}

TEST(sync, a_wait_whose_partner_sleeps_neither_spins_nor_yields) {
  // The partner is parked: the wait is long, so spin_then_yield returns at
  // once without consulting (or charging) the site's budget.
  sleeper partner;
  std::thread waiter([&] { partner.wait_for_flag(); });
  while (!partner.c.parked())
    std::this_thread::yield();
  const auto site = tasking::os::spin_site::call;
  for (int i = 0; i < 3 * static_cast<int>(tasking::os::spin_credit_cap); ++i)
    EXPECT_FALSE(tasking::os::spin_then_yield(
        site, [] { return false; }, &partner.c));
  EXPECT_EQ(tasking::os::budget_of(site).next_limit(), tasking::os::spin_limit_ns);
  partner.raise_flag();
  waiter.join();
}

}  // namespace
