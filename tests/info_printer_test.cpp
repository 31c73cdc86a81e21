// The worker type, driven through its entries as the controller drives it.
//
// The workers' lines go to an unlinked temporary file, so what has been
// written at any instant can be read back exactly. Tests wait on the runtime's
// own states (a worker in delay_sleep, a call queued) and on the lines
// written; time is asserted only where it is the behaviour, against the
// worker's schedule: never early, late by at most `late`. A test that must
// make its calls before the worker's next cycle runs on the virtual clock,
// which stands still while the test makes them.

#include "main/info_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/lines.h"
#include "main/p.h"
#include "real_time/clock.h"
#include "real_time/virtual_clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using real_time::Time;
using real_time::Time_Span;
using tasking::task_states;

constexpr Time_Span late = real_time::milliseconds(200);

// Standard output redirected into an unlinked temporary file for one test.
class captured_output {
 public:
  captured_output() {
    char path[] = "/tmp/info_printer_test_XXXXXX";
    fd_ = ::mkstemp(path);
    if (fd_ < 0) std::abort();
    ::unlink(path);
    // Append mode: every line lands at the end whoever writes it.
    ::fcntl(fd_, F_SETFL, O_APPEND);
    console::set_output_descriptor_for_testing(fd_);
  }
  ~captured_output() {
    console::set_output_descriptor_for_testing(STDOUT_FILENO);
    ::close(fd_);
  }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  // Every complete line written so far.
  std::vector<std::string> lines() const {
    std::string all;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    std::vector<std::string> result;
    for (std::size_t begin = 0, end; (end = all.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
      result.push_back(all.substr(begin, end - begin));
    }
    return result;
  }

  std::size_t count(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }

 private:
  int fd_ = -1;
};

template <typename Condition>
void wait_until(Condition done) {
  while (!done())
    ::usleep(200);
}

std::string loops_line(int id) {
  std::string line(" ");
  line.append(std::to_string(id)).append(" loops");
  return line;
}

// A task that makes one entry call on a worker and records how it ended.
struct entry_caller {
  entry_caller(std::function<void()> the_call, const captured_output& out)
      : call(std::move(the_call)), output(&out) {}

  std::function<void()> call;
  const captured_output* output;
  std::atomic<bool> returned{false};
  std::size_t lines_at_return = 0;  // read by the test after the caller's master completed
  std::optional<tasking::failure> failed;
};

bool caller_ready = true;

void caller_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& c = *static_cast<entry_caller*>(arg);
  tasking::complete_activation();
  try {
    c.call();
    c.lines_at_return = c.output->lines().size();
  } catch (const tasking::failure& f) {
    c.failed = f;
  }
  c.returned.store(true);
}

tasking::task_id create_caller(tasking::master_scope& master, entry_caller& c) {
  return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                              master.level(), caller_body, &c, &caller_ready, master.chain(),
                              "caller");
}

class info_printer_test : public testing::Test {
 protected:
  void create(tasking::master_scope& master, info_printer& w) {
    info_printer::body_ready = true;
    w.create_in(master);
  }

  // Returns once `w` sleeps after the poll of its cycle `n` (counting from 0).
  void wait_asleep_after_cycle(const info_printer& w, int id, std::size_t n) {
    const std::string loops = loops_line(id);
    // The line count is read on both sides of the state: the worker is in
    // delay_sleep only after a poll, and it writes a line before each poll.
    wait_until([&] {
      return out.count(loops) == n + 1 && tasking::state_of(w.task()) == task_states::delay_sleep &&
             out.count(loops) == n + 1;
    });
  }

  Time wait_terminated(const info_printer& w) {
    wait_until([&] { return tasking::state_of(w.task()) == task_states::terminated; });
    return real_time::clock();
  }

  captured_output out;
};

TEST_F(info_printer_test, stop_ends_the_worker_one_period_later_without_another_line) {
  constexpr Time_Span period = real_time::milliseconds(100);
  p store;
  info_printer w("w", store);
  tasking::master_scope master;
  create(master, w);
  master.activate();

  const Time before_start = real_time::clock();
  w.start(5, period);
  wait_asleep_after_cycle(w, 5, 0);
  w.stop();  // queued while it sleeps: accepted at cycle 1, unless this thread was slow
  const Time ended = wait_terminated(w);

  // The cycle that accepted stop wrote the last line; nothing after it.
  const std::vector<std::string> lines = out.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " 5 loops"), std::ssize(lines));
  const auto cycles = static_cast<Time_Span>(lines.size());
  // The worker's schedule starts after before_start; it ends one period
  // after the cycle that accepted stop was due.
  EXPECT_GE(ended - before_start, cycles * period);
  EXPECT_LE(ended - before_start, cycles * period + late);
}

TEST_F(info_printer_test, print_returns_after_the_next_loops_line_followed_by_the_id) {
  constexpr Time_Span period = real_time::milliseconds(100);
  p store;
  info_printer w("w", store);
  tasking::master_scope master;
  create(master, w);
  master.activate();

  const Time before_start = real_time::clock();
  w.start(7, period);
  wait_asleep_after_cycle(w, 7, 0);
  const std::size_t loops_before_call = out.count(" 7 loops");
  w.print();
  const Time returned = real_time::clock();
  const std::vector<std::string> at_return = out.lines();
  w.stop();

  const auto id = std::find(at_return.begin(), at_return.end(), " 7");
  ASSERT_NE(id, at_return.end()) << "print returned before the id line was written";
  const auto before_id = static_cast<std::size_t>(id - at_return.begin());
  EXPECT_EQ(static_cast<std::size_t>(std::count(at_return.begin(), id, " 7 loops")), before_id)
      << "the id line follows the loops line of its cycle";
  EXPECT_GT(before_id, loops_before_call) << "print was served before the worker woke";
  // Served at cycle before_id - 1, due that many periods after the start.
  EXPECT_GE(returned - before_start, static_cast<Time_Span>(before_id - 1) * period);
  EXPECT_EQ(out.count(" 7"), 1u);
}

TEST_F(info_printer_test, with_stop_and_print_pending_print_goes_first_and_stop_next_cycle) {
  // The test queues both calls while the worker sleeps. On the virtual
  // clock, which stands still while the test queues them, so that the
  // worker cannot wake first whatever the load; the worker's cycles then
  // come at their exact instants.
  constexpr Time_Span period = real_time::milliseconds(200);
  const real_time::virtual_clock virtual_time;
  p store;
  info_printer w("w", store);
  entry_caller stopper{[&] { w.stop(); }, out};
  entry_caller printer{[&] { w.print(); }, out};
  Time before_start = 0;
  {
    tasking::master_scope master;
    create(master, w);
    master.activate();

    before_start = real_time::clock();
    w.start(3, period);
    wait_asleep_after_cycle(w, 3, 0);
    {
      tasking::master_scope callers;
      // stop is queued first, so print's precedence is not arrival order.
      create_caller(callers, stopper);
      callers.activate();
      wait_until([&] { return tasking::queued_calls(w.task(), 4) == 1; });
      create_caller(callers, printer);
      callers.activate();
      wait_until([&] { return tasking::queued_calls(w.task(), 2) == 1; });
      ASSERT_EQ(out.count(" 3 loops"), 1u);
    }  // the clock moves while this thread waits for the callers, then for the worker
  }
  const Time ended = real_time::clock();

  EXPECT_EQ(out.lines(), (std::vector<std::string>{" 3 loops", " 3 loops", " 3", " 3 loops"}));
  EXPECT_FALSE(printer.failed.has_value());
  EXPECT_FALSE(stopper.failed.has_value());
  EXPECT_GE(printer.lines_at_return, 3u) << "print returned before its id line";
  EXPECT_GE(stopper.lines_at_return, 4u) << "stop returned before the cycle that served it";
  EXPECT_EQ(ended - before_start, 3 * period);
}

TEST_F(info_printer_test, calls_made_before_start_are_served_one_per_cycle) {
  constexpr Time_Span period = real_time::milliseconds(100);
  p store;
  info_printer w("w", store);
  std::int32_t stored_at_save_return = 0;
  entry_caller stopper{[&] { w.stop(); }, out};
  entry_caller saver{[&] {
                       w.save();
                       stored_at_save_return = store.get();
                     },
                     out};
  entry_caller printer{[&] { w.print(); }, out};
  tasking::master_scope master;
  create(master, w);
  create_caller(master, stopper);
  create_caller(master, saver);
  create_caller(master, printer);
  master.activate();

  wait_until([&] {
    return tasking::queued_calls(w.task(), 2) == 1 && tasking::queued_calls(w.task(), 3) == 1 &&
           tasking::queued_calls(w.task(), 4) == 1;
  });
  // The calls may all be queued before the worker reaches its wait for start.
  wait_until([&] { return tasking::state_of(w.task()) == task_states::acceptor_sleep; });
  EXPECT_TRUE(out.lines().empty());

  const Time before_start = real_time::clock();
  w.start(9, period);
  const Time ended = wait_terminated(w);
  wait_until([&] { return printer.returned && saver.returned && stopper.returned; });

  // print at cycle 0, save at 1, stop at 2.
  EXPECT_EQ(out.lines(), (std::vector<std::string>{" 9 loops", " 9", " 9 loops", " 9 loops"}));
  EXPECT_FALSE(printer.failed.has_value());
  EXPECT_FALSE(saver.failed.has_value());
  EXPECT_FALSE(stopper.failed.has_value());
  EXPECT_EQ(stored_at_save_return, 9);
  EXPECT_GE(printer.lines_at_return, 2u);
  EXPECT_GE(saver.lines_at_return, 3u);
  EXPECT_GE(stopper.lines_at_return, 4u);
  EXPECT_GE(ended - before_start, 3 * period);
  EXPECT_LE(ended - before_start, 3 * period + late);
}

TEST_F(info_printer_test, save_on_one_worker_then_the_other_leaves_the_second_id) {
  constexpr Time_Span period = real_time::milliseconds(50);
  p store;
  info_printer first("first", store);
  info_printer second("second", store);
  tasking::master_scope master;
  create(master, first);
  create(master, second);
  master.activate();

  first.start(1, period);
  second.start(2, period);
  first.save();
  EXPECT_EQ(store.get(), 1);
  second.save();
  EXPECT_EQ(store.get(), 2);
  // A few more cycles of both: neither saves again on its own.
  const std::size_t seen = out.count(" 1 loops");
  wait_until([&] { return out.count(" 1 loops") >= seen + 3; });
  EXPECT_EQ(store.get(), 2);
  first.stop();
  second.stop();
}

TEST_F(info_printer_test, second_start_is_never_accepted_and_fails_when_the_worker_completes) {
  constexpr Time_Span period = real_time::milliseconds(50);
  p store;
  info_printer w("w", store);
  entry_caller restarter{[&] { w.start(4, period); }, out};
  tasking::master_scope master;
  create(master, w);
  master.activate();

  w.start(8, period);
  {
    tasking::master_scope callers;
    create_caller(callers, restarter);
    callers.activate();
    wait_until([&] { return tasking::queued_calls(w.task(), 1) == 1; });
    // Cycles go by with the call left queued.
    const std::size_t seen = out.count(" 8 loops");
    wait_until([&] { return out.count(" 8 loops") >= seen + 3; });
    EXPECT_EQ(tasking::queued_calls(w.task(), 1), 1);
    EXPECT_FALSE(restarter.returned);
    w.stop();
    // The worker sleeps one more period before it completes; until then the
    // call stays unanswered. (Read in this order: a caller that has returned
    // implies a worker no longer callable.)
    const bool returned = restarter.returned;
    if (returned) {
      EXPECT_FALSE(tasking::is_callable(w.task()));
    }
  }  // the caller ends once the worker has completed
  EXPECT_FALSE(tasking::is_callable(w.task()));
  ASSERT_TRUE(restarter.failed.has_value());
  EXPECT_EQ(restarter.failed->kind(), tasking::failure_kind::tasking_error);
  EXPECT_EQ(out.count(" 4 loops"), 0u);
}

}  // namespace
