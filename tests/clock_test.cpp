// The real-time clock: span constructors, exact addition with its overflow
// failure, and readings that never decrease, from one thread or several; its
// std::chrono view: the clock type, and the conversions of durations and
// time points to readings.

#include "real_time/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using real_time::Time;
using real_time::Time_Span;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

TEST(clock_spans, seconds_and_milliseconds_widen_before_multiplying) {
  const struct {
    Time_Span got;
    Time_Span want;
  } cases[] = {
      {real_time::seconds(1), 1'000'000'000},
      {real_time::seconds(0), 0},
      {real_time::seconds(-2), -2'000'000'000},
      {real_time::seconds(int32_max), 2'147'483'647'000'000'000},
      {real_time::seconds(int32_min), -2'147'483'648'000'000'000},
      {real_time::milliseconds(500), 500'000'000},
      {real_time::milliseconds(-1), -1'000'000},
      {real_time::milliseconds(int32_max), 2'147'483'647'000'000},
      {real_time::milliseconds(int32_min), -2'147'483'648'000'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

TEST(clock_add, sums_inside_the_64_bit_range_are_exact) {
  const struct {
    Time t;
    Time_Span s;
    Time sum;
  } cases[] = {
      {int64_max - 1, 1, int64_max},  // exactly 2^63 - 1
      {int64_max, 0, int64_max},
      {0, int64_max, int64_max},
      {int64_min + 1, -1, int64_min},  // exactly -2^63
      {0, int64_min, int64_min},
      {int64_max, int64_min, -1},
      {1'700'000'000'000'000'000, real_time::milliseconds(500), 1'700'000'000'500'000'000},
      {1'700'000'000'000'000'000, real_time::seconds(-2), 1'699'999'998'000'000'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(real_time::add(c.t, c.s), c.sum) << c.t << " + " << c.s;
}

TEST(clock_add, sums_outside_the_range_raise_constraint_error_at_the_callers_line) {
  const struct {
    Time t;
    Time_Span s;
  } cases[] = {
      {int64_max, 1},                                            // one nanosecond past 2^63 - 1
      {1, int64_max},  {int64_max, int64_max}, {int64_min, -1},  // a negative span below -2^63
      {-1, int64_min}, {int64_min, int64_min},
  };
  for (const auto& c : cases) {
    const int line = __LINE__ + 2;  // the line of the call below
    try {
      (void)real_time::add(c.t, c.s);
      ADD_FAILURE() << c.t << " + " << c.s << " returned";
    } catch (const tasking::failure& f) {
      EXPECT_EQ(f.kind(), tasking::failure_kind::constraint_error);
      // The location heads the message; whether it carries folders is the
      // runtime's choice, the file's name and the caller's line are not.
      const std::string tail = "clock_test.cpp:" + std::to_string(line) + " overflow check failed";
      EXPECT_TRUE(f.message().ends_with(tail)) << f.message();
      EXPECT_NE(f.message().front(), ' ') << f.message();
    }
  }
}

TEST(clock_readings, a_tick_is_at_least_one_nanosecond_and_below_a_millisecond) {
  EXPECT_GE(real_time::tick(), 1);
  EXPECT_LT(real_time::tick(), 1'000'000);
}

TEST(clock_readings, start_near_the_wall_clock) {
  // The base pair was taken at start-up; since then the two clocks can part
  // only by the wall clock's adjustments, far less than a second in a test.
  timespec wall;
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &wall), 0);
  const Time now = real_time::clock();
  const std::int64_t wall_ns = std::int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec;
  EXPECT_LT(now - wall_ns, real_time::seconds(1));
  EXPECT_GT(now - wall_ns, -real_time::seconds(1));
}

std::int64_t monotonic_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

TEST(clock_readings, advance_exactly_as_the_monotonic_clock) {
  // Two readings bracketed by monotonic ones: the advance between the
  // readings lies between the inner and the outer monotonic advance.
  for (const auto pause : {std::int64_t{0}, std::int64_t{1'000'000}, std::int64_t{20'000'000}}) {
    const std::int64_t m0 = monotonic_now();
    const Time c1 = real_time::clock();
    const std::int64_t m1 = monotonic_now();
    const timespec pause_ts{0, static_cast<long>(pause)};
    nanosleep(&pause_ts, nullptr);
    const std::int64_t m2 = monotonic_now();
    const Time c2 = real_time::clock();
    const std::int64_t m3 = monotonic_now();
    EXPECT_GE(c2 - c1, m2 - m1) << "pause " << pause;
    EXPECT_LE(c2 - c1, m3 - m0) << "pause " << pause;
  }
}

TEST(clock_readings, never_decrease_on_one_thread) {
  constexpr int readings = 1'000'000;
  Time previous = real_time::clock();
  int decreases = 0;
  for (int i = 0; i < readings; ++i) {
    const Time now = real_time::clock();
    if (now < previous) ++decreases;
    previous = now;
  }
  EXPECT_EQ(decreases, 0);
}

// Several tasks read the clock and publish their latest reading; a reading
// made after another thread's published one must not be smaller.
struct shared_readings {
  static constexpr int readings_per_task = 200'000;
  std::atomic<Time> latest{0};
  std::atomic<int> decreases{0};
  std::atomic<int> behind_another_thread{0};
};

void read_and_publish(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& shared = *static_cast<shared_readings*>(arg);
  Time previous = real_time::clock();
  for (int i = 0; i < shared_readings::readings_per_task; ++i) {
    // Acquire: the publisher's reading happened before this one starts.
    const Time published = shared.latest.load(std::memory_order_acquire);
    const Time now = real_time::clock();
    if (now < previous) shared.decreases.fetch_add(1, std::memory_order_relaxed);
    if (now < published) shared.behind_another_thread.fetch_add(1, std::memory_order_relaxed);
    previous = now;
    Time seen = published;
    // Release: pairs with the acquire load above in the other readers.
    while (seen < now && !shared.latest.compare_exchange_weak(seen, now, std::memory_order_release,
                                                              std::memory_order_acquire)) {
    }
  }
}

TEST(clock_readings, never_decrease_across_threads) {
  constexpr int task_count = 4;
  shared_readings shared;
  const bool ready = true;
  {
    tasking::master_scope master;
    for (int i = 0; i < task_count; ++i) {
      tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                           master.level(), read_and_publish, &shared, &ready, master.chain(),
                           "reader");
    }
    master.activate();
  }
  EXPECT_EQ(shared.decreases.load(), 0);
  EXPECT_EQ(shared.behind_another_thread.load(), 0);
  EXPECT_LE(shared.latest.load(), real_time::clock());
}

// The clock type meets the standard's clock requirements, in the standard's
// own test of them, and is steady.
static_assert(std::chrono::is_clock_v<real_time::steady_clock>);
static_assert(real_time::steady_clock::is_steady);
static_assert(std::is_same_v<real_time::steady_clock::duration::period, std::nano>);

TEST(steady_clock, reads_the_same_clock_as_clock) {
  for (int i = 0; i < 1000; ++i) {
    const Time before = real_time::clock();
    const Time now = real_time::time_of(real_time::steady_clock::now());
    const Time after = real_time::clock();
    ASSERT_LE(before, now);
    ASSERT_LE(now, after);
  }
}

TEST(steady_clock, durations_become_nanoseconds_rounded_up_and_held_to_the_range) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const struct {
    const char* what;
    std::int64_t got;
    std::int64_t want;
  } cases[] = {
      {"20 ms", real_time::nanoseconds_of(20ms), 20'000'000},
      {"-3 s", real_time::nanoseconds_of(-3s), -3'000'000'000},
      {"1 h", real_time::nanoseconds_of(1h), 3'600'000'000'000},
      {"7 ns", real_time::nanoseconds_of(7ns), 7},
      {"1.5 us as double", real_time::nanoseconds_of(duration<double, std::micro>(1.5)), 1500},
      {"0.25 ns rounds up", real_time::nanoseconds_of(duration<double, std::nano>(0.25)), 1},
      {"-0.25 ns rounds up", real_time::nanoseconds_of(duration<double, std::nano>(-0.25)), 0},
      {"a third of a ns rounds up",
       real_time::nanoseconds_of(duration<std::int64_t, std::ratio<1, 3'000'000'000>>(1)), 1},
      {"hours::max saturates", real_time::nanoseconds_of(hours::max()), int64_max},
      {"hours::min saturates", real_time::nanoseconds_of(hours::min()), int64_min},
      {"an unsigned count beyond the range",
       real_time::nanoseconds_of(duration<std::uint64_t, std::nano>(~std::uint64_t{0})), int64_max},
      {"1e30 s as double", real_time::nanoseconds_of(duration<double>(1e30)), int64_max},
      {"-1e30 s as double", real_time::nanoseconds_of(duration<double>(-1e30)), int64_min},
      {"a time point", real_time::time_of(real_time::steady_clock::time_point(5s)), 5'000'000'000},
      {"a time point in ms",
       real_time::time_of(time_point<real_time::steady_clock, milliseconds>(2ms)), 2'000'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(steady_clock, a_deadline_after_a_duration_is_held_to_the_range) {
  const Time before = real_time::clock();
  const Time deadline = real_time::deadline_after(1'000'000);
  EXPECT_GE(deadline, before + 1'000'000);
  EXPECT_LE(deadline, real_time::clock() + 1'000'000);
  EXPECT_EQ(real_time::deadline_after(int64_max), int64_max);
}

}  // namespace
