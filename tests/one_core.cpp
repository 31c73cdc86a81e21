// Runs the suites it is linked with on one CPU: before the first test the
// process's main thread pins itself to the CPU it runs on
// (sched_setaffinity), and every task thread started afterwards inherits
// that mask. So the waits take the path of a machine where the partner of a
// wait can only run when the waiter gives the processor up: no spinning,
// and a yield that hands the CPU over.

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>

#include "tasking/os/clock.h"
#include "tasking/os/spin.h"
#include "tasking/tasks.h"

namespace {

class one_cpu : public testing::Environment {
 public:
  void SetUp() override {
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  }
};

const testing::Environment* const pinned = testing::AddGlobalTestEnvironment(new one_cpu);

// What a task thread finds out about where it may run.
struct placement {
  std::atomic<int> cpus{0};
  std::atomic<bool> several{true};
};

void report_placement(void* arg) {
  const tasking::task_body_scope completes;
  auto& p = *static_cast<placement*>(arg);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) p.cpus = CPU_COUNT(&set);
  std::int64_t now = 0;
  tasking::os::read_clock(CLOCK_MONOTONIC, now);
  p.several = tasking::os::may_run_on_several_cpus(now);
  tasking::complete_activation();
}

TEST(one_core, task_threads_run_on_the_one_cpu_and_their_waits_do_not_spin) {
  placement p;
  const bool ready = true;
  {
    tasking::master_scope master;
    tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                         master.level(), report_placement, &p, &ready, master.chain(), "placed");
    master.activate();
  }
  EXPECT_EQ(p.cpus.load(), 1);
  EXPECT_FALSE(p.several.load());
}

}  // namespace
