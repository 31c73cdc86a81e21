// The periodic helper: its drift-free deadlines, the lateness it reports and
// the late cycles it counts, and the schedules it refuses.

#include "tasking/periodic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "crew.h"
#include "real_time/clock.h"
#include "tasking/failure.h"

namespace {

using real_time::milliseconds;
using tasking::cycle;
using tasking::periodic;

TEST(periodic, keeps_a_drift_free_schedule_and_counts_the_cycles_that_overran) {
  constexpr real_time::Time_Span period = milliseconds(5);
  const real_time::Time start = real_time::clock();
  periodic every(period, milliseconds(1), start);
  std::vector<cycle> cycles;
  cycles.push_back(every.wait());
  // Work that overruns two periods: the next two deadlines have passed by at
  // least 7 and 2 ms when their waits begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  for (int i = 0; i < 3; ++i)
    cycles.push_back(every.wait());

  std::int64_t late = 0;
  for (std::size_t k = 0; k < cycles.size(); ++k) {
    const cycle& c = cycles[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(c.number, static_cast<std::int64_t>(k) + 1);
    EXPECT_EQ(c.deadline, start + (c.number) * period);  // from the start, not from a wake-up
    EXPECT_GE(c.lateness, 0);
    EXPECT_EQ(c.late, c.lateness > milliseconds(1));
    late += c.late ? 1 : 0;
    EXPECT_EQ(c.late_cycles, late);
  }
  EXPECT_TRUE(cycles[1].late);
  EXPECT_GE(cycles[1].lateness, milliseconds(7));
  EXPECT_TRUE(cycles[2].late);
  EXPECT_EQ(every.late_cycles(), late);
  EXPECT_EQ(every.last().number, 4);
  EXPECT_GE(every.worst_lateness(), cycles[1].lateness);
  EXPECT_EQ(every.next_deadline(), start + 5 * period);
}

TEST(periodic, refuses_a_period_that_is_not_positive_and_a_negative_tolerance) {
  struct schedule {
    real_time::Time_Span period;
    real_time::Time_Span tolerance;
  };
  for (const schedule s : {schedule{0, 0}, schedule{-1, 0}, schedule{milliseconds(1), -1}}) {
    EXPECT_EQ(test_support::failure_of([&] { periodic p(s.period, s.tolerance); }),
              tasking::failure_kind::constraint_error)
        << s.period << " " << s.tolerance;
  }
}

TEST(periodic, takes_std_chrono_durations_and_time_points) {
  using namespace std::chrono_literals;
  const auto start = real_time::steady_clock::now();
  const periodic every(1500us, 2ms, start);
  EXPECT_EQ(every.period(), 1'500'000);
  EXPECT_EQ(every.next_deadline(), real_time::time_of(start) + 1'500'000);
  EXPECT_EQ(periodic(10ms).period(), milliseconds(10));
}

}  // namespace
