// Runs the suites it is linked with on one CPU: before the first test the
// process's main thread pins itself to the CPU it runs on
// (sched_setaffinity), and every task thread started afterwards inherits
// that mask. So the waits take the path of a machine where the partner of a
// wait can only run when the waiter gives the processor up: no spinning,
// and a yield that hands the CPU over.

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>

#include "tasking/entries.h"
#include "tasking/os/wait_counters.h"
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
};

void report_placement(void* arg) {
  const tasking::task_body_scope completes;
  auto& p = *static_cast<placement*>(arg);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) p.cpus = CPU_COUNT(&set);
  tasking::complete_activation();
}

constexpr int round_trips = 200;

// Serves `round_trips` calls on entry 1 with an empty body.
void serving_owner(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  for (int i = 0; i < round_trips; ++i) {
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  }
}

TEST(one_core, task_threads_run_on_the_one_cpu_and_their_waits_do_not_spin) {
  using tasking::os::wait_event;
  placement p;
  const bool ready = true;
  const tasking::os::wait_counts before = tasking::os::wait_totals();
  {
    tasking::master_scope master;
    tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                         master.level(), report_placement, &p, &ready, master.chain(), "placed");
    const tasking::task_id owner = tasking::create_task(
        tasking::unspecified_priority, tasking::unspecified_size, 1, master.level(), serving_owner,
        nullptr, &ready, master.chain(), "owner");
    master.activate();
    for (int i = 0; i < round_trips; ++i)
      tasking::call_simple(owner, 1, nullptr);
  }
  const tasking::os::wait_counts after = tasking::os::wait_totals();
  EXPECT_EQ(p.cpus.load(), 1);
  // Caller and owner share the CPU: a spin could only hold the partner off.
  EXPECT_EQ(after[wait_event::spin] - before[wait_event::spin], 0U);
}

}  // namespace
