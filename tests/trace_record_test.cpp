// Recording a trace: no allocation per event (only a thread's first event
// and every 4096th take a block), and nothing recorded while tracing is off.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "alloc_hooks.h"
#include "crew.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"
#include "tasking/trace.h"

namespace {

using tasking::task_id;
using tasking::task_states;
using test_support::await_state;
using test_support::crew;

// Round trips with an owner that accepts `rounds` calls; returns the
// allocations made by the last `rounds - warm_up` of them.
std::int64_t allocations_of_round_trips(int warm_up, int rounds) {
  crew tasks("traced");
  const task_id owner = tasks.start(1, [rounds] {
    for (int i = 0; i < rounds; ++i) {
      tasking::accept_call(1);
      tasking::complete_rendezvous();
    }
  });
  std::int64_t before = 0;
  for (int i = 0; i < rounds; ++i) {
    if (i == warm_up) before = alloc_hooks::allocations();
    if (i % 2 == 0) await_state(owner, task_states::acceptor_sleep);
    tasking::call_simple(owner, 1, nullptr);
  }
  const std::int64_t made = alloc_hooks::allocations() - before;
  tasks.join();
  return made;
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number of times `what` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++n;
  return n;
}

TEST(trace, records_round_trips_without_an_allocation_per_event) {
  tasking::trace::start();
  // About ten events a round on each of the two threads: 300 rounds fill at
  // most one more block on each.
  const std::int64_t made = allocations_of_round_trips(10, 310);
  tasking::trace::stop();
  EXPECT_LE(made, 2);
  const std::string path = testing::TempDir() + "trace_record_test." + std::to_string(getpid());
  ASSERT_TRUE(tasking::trace::write_json(path.c_str()));
  const std::string json = contents(path);
  std::remove(path.c_str());
  std::size_t meetings = 0;
  for (std::size_t at = 0; (at = json.find("\"rendezvous entry 1\"", at)) != std::string::npos;
       ++at)
    ++meetings;
  EXPECT_EQ(meetings, 310U);
}

TEST(trace, keeps_the_events_of_threads_that_ended_and_whose_buffers_others_took_over) {
  constexpr int tasks = 20;
  tasking::trace::start();
  for (int i = 0; i < tasks; ++i) {
    crew one("short");
    const task_id t = one.start(1, [] {
      tasking::accept_call(1);
      tasking::complete_rendezvous();
    });
    tasking::call_simple(t, 1, nullptr);
  }
  tasking::trace::stop();
  const std::string path = testing::TempDir() + "trace_takeover_test." + std::to_string(getpid());
  ASSERT_TRUE(tasking::trace::write_json(path.c_str()));
  const std::string json = contents(path);
  std::remove(path.c_str());
  EXPECT_EQ(count_of(json, "\"name\":\"terminated\""), static_cast<std::size_t>(tasks));
  EXPECT_EQ(count_of(json, "\"rendezvous entry 1\""), static_cast<std::size_t>(tasks));
}

TEST(trace, keeps_recording_past_each_threads_first_blocks) {
  // Conditional calls on an entry the owner does not accept, each withdrawn
  // at once: two events or more on this thread per call, and no wait, so
  // that several of its blocks fill in no time, whatever the load.
  constexpr int calls = 6000;
  crew tasks("traced");
  const task_id owner = tasks.start(2, [] {
    tasking::accept_call(2);
    tasking::complete_rendezvous();
  });
  await_state(owner, task_states::acceptor_sleep);
  const std::uint64_t recorded_before = tasking::trace::recorded_events();
  const std::uint64_t dropped_before = tasking::trace::dropped_events();
  tasking::trace::start();
  int served = 0;
  for (int i = 0; i < calls; ++i)
    served += tasking::conditional_call(owner, 1, nullptr) ? 1 : 0;
  tasking::trace::stop();
  tasking::call_simple(owner, 2, nullptr);
  tasks.join();
  EXPECT_EQ(served, 0);
  EXPECT_GT(tasking::trace::recorded_events() - recorded_before, 2U * 4096U);
  EXPECT_EQ(tasking::trace::dropped_events() - dropped_before, 0U);
}

TEST(trace, records_nothing_while_off) {
  tasking::trace::start();
  tasking::trace::stop();
  EXPECT_FALSE(tasking::trace::enabled());
  allocations_of_round_trips(0, 5);
  const std::string path = testing::TempDir() + "trace_off_test." + std::to_string(getpid());
  ASSERT_TRUE(tasking::trace::write_json(path.c_str()));
  const std::string json = contents(path);
  std::remove(path.c_str());
  EXPECT_EQ(json.find("rendezvous"), std::string::npos) << json;
  EXPECT_NE(json.find("\"main_task #1\""), std::string::npos) << json;
}

}  // namespace
