// The program as a user runs it, with one chosen line of its standard output
// failing as on a full device: the built executable is started with fork and
// exec, with write_fault_shim preloaded to fail the first write (or a later
// one) that begins with a given prefix, its standard output read as it
// arrives with each line stamped on the monotonic clock, its standard error
// collected, its exit awaited.
//
// Whichever line fails, the failure must end the run in a few seconds: the
// task that wrote the line fails; a worker's failure ends that worker quietly
// and makes the controller's next call on it fail with TASKING_ERROR, while a
// failure the controller meets itself (its own line, or the line a worker
// writes in a rendezvous with it) is a DEVICE_ERROR. Either way the
// controller stops the worker that still runs, waits for it, writes one
// report on standard error and exits with status 1; and every line written
// before the fault has reached standard output whole.
//
// Each run checks how often each of the program's lines appears, so that a
// line that should have failed, or a worker that ran on, shows. The exit time
// is never earlier than the schedule allows (leaving the controller's scope
// waits for the workers) and late by at most `slack` on a loaded machine (one
// CPU shared with a dozen busy threads, say), process start of a sanitizer
// build included; a worker that runs on a cycle longer shows in the counts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"

#ifndef MAIN_BINARY
#error "MAIN_BINARY must name the program's executable"
#endif
#ifndef WRITE_FAULT_SHIM
#error "WRITE_FAULT_SHIM must name the write fault library"
#endif
#ifndef THREAD_FAULT_SHIM
#error "THREAD_FAULT_SHIM must name the thread fault library"
#endif

extern char** environ;

namespace {

// The program under test: the build's, or the one TASKING_MAIN_BINARY names
// (the mutation suite's build of it with a fault planted, mutants/).
const char* main_binary() {
  const char* planted = std::getenv("TASKING_MAIN_BINARY");
  return planted != nullptr ? planted : MAIN_BINARY;
}

using program_run::line;
using program_run::ms;
using program_run::nanoseconds;
using program_run::now;
using program_run::run_result;
using program_run::s;

constexpr nanoseconds slack = 600 * ms;
constexpr nanoseconds time_limit = 10 * s;

// The test's own environment, with `shim` preloaded in front of whatever was
// preloaded already, and the fault's settings. A sanitizer's runtime insists
// on coming first among the loaded libraries unless told otherwise.
std::vector<std::string> child_environment(const char* shim,
                                           const std::vector<std::string>& settings) {
  std::string preload = shim;
  std::string asan_options = "verify_asan_link_order=0";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LD_PRELOAD=")) {
      preload.append(":").append(entry.substr(11));
    } else if (entry.starts_with("ASAN_OPTIONS=")) {
      asan_options.insert(0, std::string(entry.substr(13)).append(":"));
    } else if (!entry.starts_with("FAIL_WRITE_") && !entry.starts_with("FAIL_THREAD_")) {
      env.emplace_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ASAN_OPTIONS=" + asan_options);
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

run_result run_program(const char* shim, const std::vector<std::string>& settings) {
  int out[2], err[2];
  program_run::cloexec_pipe(out);
  program_run::cloexec_pipe(err);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) std::abort();

  std::vector<std::string> env_storage = child_environment(shim, settings);
  std::vector<char*> envp;
  for (std::string& e : env_storage)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  const nanoseconds started = now();
  const pid_t pid = program_run::start({main_binary()}, envp.data(), {in, out[1], err[1]});
  ::close(in);
  ::close(out[1]);
  ::close(err[1]);
  return program_run::collect(pid, started, out[0], err[0], time_limit);
}

run_result run_program(const std::string& prefix, int skip) {
  return run_program(WRITE_FAULT_SHIM,
                     {"FAIL_WRITE_PREFIX=" + prefix, "FAIL_WRITE_SKIP=" + std::to_string(skip)});
}

// Every line the program can write, in the order of the table's counts.
constexpr std::array<const char*, 5> program_lines = {" 1 loops", " 2 loops", " 1", "Saved Id:  1",
                                                      "Saved Id:  2"};

struct count_range {
  int min, max;
};

const std::string device_full = std::strerror(ENOSPC);
// A call on a worker that its own failure has ended, whether the call came
// after the failure or was queued when it came: the report names the cause.
std::string ended_by_full_device(const char* worker) {
  return "tasking::call_simple: entry call on a task that has completed (" + std::string(worker) +
         " ended by IO_FAILURES.DEVICE_ERROR : " + device_full + ")";
}

// t runs every second and t2 every half second from about the start. The
// controller's t.save is served at t's cycle 0 or 1 (nothing orders t's first
// poll against the call), which moves everything after it by a second: the
// counts and the exit window hold for both.
struct fault_case {
  const char* name;
  const char* prefix;  // the write that begins with it fails ...
  int skip;            // ... after this many such writes have passed
  const char* report_name;
  std::vector<std::string> messages;  // the report's message is one of these
  std::array<count_range, program_lines.size()> counts;
  nanoseconds earliest_exit, latest_exit;  // the latter without slack
};

const fault_case fault_cases[] = {
    // The controller's own line fails right after t has served save: it
    // stops t (accepted at t's next cycle, ending a second later) and t2.
    {"controller_line",
     "Saved Id",
     0,
     "IO_FAILURES.DEVICE_ERROR",
     {device_full},
     {{{2, 3}, {3, 6}, {0, 0}, {0, 0}, {0, 0}}},
     2 * s,
     3 * s},
    // t fails at its first line, before its first poll; t.save, queued
    // already or made afterwards, fails. t2, stopped at once, ends within a
    // second, its lines written.
    {"t_first_loops_line",
     " 1 loops",
     0,
     "TASKING_ERROR",
     {ended_by_full_device("t")},
     {{{0, 0}, {1, 2}, {0, 0}, {0, 0}, {0, 0}}},
     500 * ms,
     1 * s},
    // t fails at its second line, a second in, while the controller's next
    // call on it (save, or print when save was served at cycle 0) has been
    // queued for half a second at least: that call is cancelled.
    {"t_second_loops_line",
     " 1 loops",
     1,
     "TASKING_ERROR",
     {ended_by_full_device("t")},
     {{{1, 1}, {3, 4}, {0, 0}, {0, 1}, {0, 0}}},
     1500 * ms,
     2 * s},
    // t's id line fails inside print's rendezvous: the failure reaches the
    // controller as itself and ends t too. The line before it got through.
    {"t_print_line",
     " 1\n",
     0,
     "IO_FAILURES.DEVICE_ERROR",
     {device_full},
     {{{2, 3}, {3, 6}, {0, 0}, {1, 1}, {0, 0}}},
     1500 * ms,
     3 * s},
    // t2 fails at its first line; t2.save, made after t's save and the
    // controller's line, fails (t2 has completed by then but for a race
    // when t served save at cycle 0), and the controller stops t.
    {"t2_first_loops_line",
     " 2 loops",
     0,
     "TASKING_ERROR",
     {ended_by_full_device("t2")},
     {{{2, 3}, {0, 0}, {0, 0}, {1, 1}, {0, 0}}},
     2 * s,
     3 * s},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const fault_case& c, std::ostream* os) {
  *os << c.name;
}

class write_fault : public testing::TestWithParam<fault_case> {};

TEST_P(write_fault, ends_the_run_with_one_report) {
  const fault_case& c = GetParam();
  const run_result r = run_program(c.prefix, c.skip);

  ASSERT_FALSE(r.timed_out) << "still running after " << time_limit / s << " s";
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << "status " << r.status;

  // Exactly "\nraised NAME : message\n", with one of the expected messages.
  const std::string head = "\nraised " + std::string(c.report_name) + " : ";
  bool expected_report = false;
  for (const std::string& m : c.messages) {
    expected_report = expected_report || r.err == head + m + "\n";
  }
  EXPECT_TRUE(expected_report) << "standard error: \"" << r.err << "\"";

  // Whole lines only, each one the program's own, as often as the fault allows.
  EXPECT_EQ(r.unterminated, "") << "a line cut short";
  std::array<int, program_lines.size()> seen{};
  for (const line& l : r.out) {
    std::size_t k = 0;
    while (k < program_lines.size() && l.text != program_lines[k])
      ++k;
    if (k == program_lines.size()) {
      ADD_FAILURE() << "unexpected line \"" << l.text << "\"";
    } else {
      ++seen[k];
    }
  }
  for (std::size_t k = 0; k < program_lines.size(); ++k) {
    EXPECT_GE(seen[k], c.counts[k].min) << "\"" << program_lines[k] << "\" lines";
    EXPECT_LE(seen[k], c.counts[k].max) << "\"" << program_lines[k] << "\" lines";
  }

  EXPECT_GE(r.exited_at, c.earliest_exit) << "the workers were not waited for";
  EXPECT_LE(r.exited_at, c.latest_exit + slack);

  if (HasFailure()) {
    for (const line& l : r.out) {
      std::printf("%8.3f  %s\n", l.at / 1e9, l.text.c_str());
    }
    std::printf("%8.3f  exit, status %d\n", r.exited_at / 1e9, r.status);
  }
}

INSTANTIATE_TEST_SUITE_P(program, write_fault, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<fault_case>& info) {
                           return std::string(info.param.name);
                         });

// Only the first worker's thread starts: activation fails in the controller,
// and the worker that did start, waiting for a start call that can no longer
// come, ends when the controller's scope is left. One report, nothing on
// standard output, and no wait for any period.
TEST(thread_fault, the_second_worker_failing_to_start_ends_the_run_with_one_report) {
  const run_result r = run_program(THREAD_FAULT_SHIM, {"FAIL_THREAD_AT=2"});

  ASSERT_FALSE(r.timed_out) << "still running after " << time_limit / s << " s";
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << "status " << r.status;
  EXPECT_EQ(r.err, "\nraised TASKING_ERROR : tasking::activate_tasks: Failure during activation\n");
  EXPECT_TRUE(r.out.empty()) << r.out.size() << " lines, the first \"" << r.out[0].text << "\"";
  EXPECT_EQ(r.unterminated, "");
  EXPECT_LE(r.exited_at, slack + 1 * s);
}

}  // namespace
