// The program as a user runs it: the built executable, started with fork and
// exec, its standard output read as it arrives with each line stamped on the
// monotonic clock, its standard error collected, its exit awaited.
//
// One normal run (about eight seconds) carries every assertion about the
// script, the schedule and the end. It is started with arguments and with a
// standard input that is an open pipe nobody writes, which the program must
// ignore. The fault runs give it a standard output that cannot be written.
//
// Timing tolerances are those of a loaded two-core machine: a line is read
// at most a few milliseconds after it is written, and written late by at most
// `late`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "program_run.h"

#ifndef MAIN_BINARY
#error "MAIN_BINARY must name the program's executable"
#endif

extern char** environ;

namespace {

using program_run::line;
using program_run::ms;
using program_run::nanoseconds;
using program_run::now;
using program_run::run_result;
using program_run::s;

constexpr nanoseconds late = 150 * ms;
// How much earlier than its schedule a line may seem, because the line that
// fixed the schedule was read late.
constexpr nanoseconds read_jitter = 50 * ms;
// How late the best of a worker's last few lines may be.
constexpr nanoseconds drift_limit = 100 * ms;

enum class output_kind {
  pipe,         // a pipe the test reads
  dev_full,     // every write fails with ENOSPC
  closed,       // descriptor 1 is not open
  broken_pipe,  // a pipe whose reader has gone away
};

struct run_options {
  output_kind output = output_kind::pipe;
  std::vector<std::string> arguments;
  bool ignore_sigpipe = false;  // as a parent shell might leave it
  nanoseconds time_limit = 20 * s;
};

run_result run_program(const run_options& options) {
  int in[2], out[2] = {-1, -1}, err[2];
  program_run::cloexec_pipe(in);
  program_run::cloexec_pipe(err);
  int child_out = -1;
  switch (options.output) {
    case output_kind::pipe:
      program_run::cloexec_pipe(out);
      child_out = out[1];
      break;
    case output_kind::dev_full:
      child_out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case output_kind::closed:
      break;
    case output_kind::broken_pipe:
      program_run::cloexec_pipe(out);
      ::close(out[0]);
      out[0] = -1;
      child_out = out[1];
      break;
  }

  std::vector<std::string> argv{MAIN_BINARY};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  const nanoseconds started = now();
  const pid_t pid =
      program_run::start(argv, environ, {in[0], child_out, err[1], options.ignore_sigpipe});
  // The write end of standard input stays open, unwritten, until the end.
  ::close(in[0]);
  ::close(err[1]);
  if (child_out >= 0) ::close(child_out);

  run_result result = program_run::collect(pid, started, out[0], err[0], options.time_limit);
  ::close(in[1]);
  // A line cut short counts as a line of its own, which no check accepts.
  if (!result.unterminated.empty()) result.out.push_back({result.unterminated, result.exited_at});
  return result;
}

// The lines of one worker, and where each stands in the whole output.
struct worker_lines {
  std::vector<nanoseconds> at;
  std::vector<std::size_t> position;
};

worker_lines lines_of(const run_result& r, const std::string& text) {
  worker_lines w;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i].text == text) {
      w.at.push_back(r.out[i].at);
      w.position.push_back(i);
    }
  }
  return w;
}

// The best reading of when a worker's schedule began: its lines are never
// written early and each is read a little after it is written, so the
// earliest of (line k's time - k periods) is closest to the first clock
// reading.
nanoseconds schedule_origin(const worker_lines& w, nanoseconds period) {
  nanoseconds origin = w.at.at(0);
  for (std::size_t k = 0; k < w.at.size(); ++k) {
    origin = std::min(origin, w.at[k] - static_cast<nanoseconds>(k) * period);
  }
  return origin;
}

std::size_t index_of(const run_result& r, const std::string& text) {
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i].text == text) return i;
  }
  return r.out.size();
}

void expect_only_the_programs_lines(const run_result& r) {
  const std::vector<std::string> allowed = {" 1 loops", " 2 loops", " 1", "Saved Id:  1",
                                            "Saved Id:  2"};
  for (const line& l : r.out) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), l.text), allowed.end())
        << "unexpected line \"" << l.text << "\"";
  }
}

// The cycle of t that served t.save: the last of t's lines before the first
// "Saved Id: " line. The script expects cycle 1, t being asleep when the call
// comes; but nothing orders t's first poll, right after it has accepted
// start, against the controller's t.save, which follows t2.start at once.
// When the call wins, t serves it at cycle 0 and the whole script runs one
// period of t earlier. Both outcomes are checked.
std::size_t save_cycle(const run_result& r) {
  const std::size_t saved1 = index_of(r, "Saved Id:  1");
  const worker_lines t = lines_of(r, " 1 loops");
  return static_cast<std::size_t>(std::count_if(t.position.begin(), t.position.end(),
                                                [&](std::size_t p) { return p < saved1; })) -
         1;
}

void expect_the_scripts_own_lines(const run_result& r, std::size_t c) {
  std::vector<std::string> saved;
  for (const line& l : r.out) {
    if (l.text.starts_with("Saved Id: ")) saved.push_back(l.text);
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"Saved Id:  1", "Saved Id:  2"}));

  ASSERT_TRUE(c == 0 || c == 1) << "t served save at cycle " << c;
  const worker_lines t = lines_of(r, " 1 loops");
  const worker_lines id = lines_of(r, " 1");
  ASSERT_EQ(id.position.size(), 1u) << "t prints its id once";
  ASSERT_GE(t.position.size(), c + 3);
  // t serves print at the cycle after save, right after that cycle's line:
  // between the two only t2's lines may come.
  const std::size_t print_line = t.position[c + 1];
  EXPECT_GT(id.position[0], print_line);
  EXPECT_LT(id.position[0], t.position[c + 2]);
  for (std::size_t i = print_line + 1; i < id.position[0]; ++i) {
    EXPECT_EQ(r.out[i].text, " 2 loops") << "line " << i << " between t's line and its id";
  }
  EXPECT_GT(index_of(r, "Saved Id:  2"), id.position[0]);
}

// The k-th line at the first line plus k periods: never early (but for the
// first line's own read delay), never later than `late`, at every k, so no
// drift builds up.
void expect_on_schedule(const run_result& r, const std::string& text, nanoseconds period) {
  const worker_lines w = lines_of(r, text);
  ASSERT_FALSE(w.at.empty());
  for (std::size_t k = 0; k < w.at.size(); ++k) {
    const nanoseconds due = w.at[0] + static_cast<nanoseconds>(k) * period;
    EXPECT_GE(w.at[k], due - read_jitter) << text << " line " << k << " early";
    EXPECT_LE(w.at[k], due + late) << text << " line " << k << " late";
  }
  // A late line is a wake-up's bad luck, but a schedule that drifts makes
  // every later line later: one of the last few must still be close to it.
  const nanoseconds origin = schedule_origin(w, period);
  nanoseconds closest = late;
  for (std::size_t k = w.at.size() > 4 ? w.at.size() - 4 : 0; k < w.at.size(); ++k) {
    closest = std::min(closest, w.at[k] - origin - static_cast<nanoseconds>(k) * period);
  }
  EXPECT_LE(closest, drift_limit) << text << " drifts";
}

void expect_stops_and_end(const run_result& r, std::size_t c) {
  const worker_lines t = lines_of(r, " 1 loops");
  const worker_lines t2 = lines_of(r, " 2 loops");
  ASSERT_FALSE(t.at.empty());
  ASSERT_FALSE(t2.at.empty());
  const std::size_t n = t.at.size();
  const std::size_t n2 = t2.at.size();

  // t.stop comes four seconds after the second "Saved Id: " line, itself
  // written at t's cycle c + 1, and is accepted at t's first poll after it
  // (cycle c + 5, or c + 6 when it misses that poll); t2.stop comes once
  // t.stop has returned, and is accepted at t2's next poll.
  EXPECT_TRUE(n == c + 6 || n == c + 7) << n << " lines of t, save served at cycle " << c;
  EXPECT_TRUE(n2 == 2 * n - 1 || n2 == 2 * n) << n2 << " lines of t2 after " << n << " of t";
  const std::size_t saved2 = index_of(r, "Saved Id:  2");
  ASSERT_LT(saved2, r.out.size());
  const nanoseconds stop_called = r.out[saved2].at + 4 * s;
  EXPECT_GE(t.at[n - 1], stop_called - late) << "t stopped before it was asked to";
  if (n >= 2) {
    EXPECT_LT(t.at[n - 2], stop_called + late) << "t missed the stop at a poll";
  }
  EXPECT_GT(t2.position[n2 - 1], t.position[n - 1]) << "t2 stopped before t";
  EXPECT_LE(t2.at[n2 - 1], t.at[n - 1] + 500 * ms + late);
  if (n2 >= 2) {
    EXPECT_LT(t2.at[n2 - 2], t.at[n - 1] + late) << "t2 missed the stop at a poll";
  }

  // Each worker ends one period after the cycle that accepted stop; the
  // process ends about 10 ms after the last of them.
  const nanoseconds t_ends = schedule_origin(t, 1 * s) + static_cast<nanoseconds>(n) * s;
  const nanoseconds t2_ends =
      schedule_origin(t2, 500 * ms) + static_cast<nanoseconds>(n2) * 500 * ms;
  const nanoseconds last_end = std::max(t_ends, t2_ends);
  // The ends are taken from the schedule, which late reads can only push
  // later, so the 10 ms grace shows with a margin for that.
  EXPECT_GE(r.exited_at - last_end, 2 * ms)
      << "the process ended less than about 10 ms after its last worker";
  EXPECT_LE(r.exited_at - last_end, late);
  // Seven to eight seconds in all, one second less when save came at cycle 0.
  const nanoseconds earlier = static_cast<nanoseconds>(1 - c) * s;
  EXPECT_GE(r.exited_at, 6900 * ms - earlier);
  EXPECT_LE(r.exited_at, 8500 * ms - earlier);
}

TEST(program, normal_run_ignoring_arguments_and_input) {
  const run_result r = run_program({output_kind::pipe, {"-h", "--stop", "3"}});
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  const std::size_t c = save_cycle(r);
  {
    SCOPED_TRACE("lines");
    expect_only_the_programs_lines(r);
    expect_the_scripts_own_lines(r, c);
  }
  {
    SCOPED_TRACE("schedule of t");
    expect_on_schedule(r, " 1 loops", 1 * s);
  }
  {
    SCOPED_TRACE("schedule of t2");
    expect_on_schedule(r, " 2 loops", 500 * ms);
  }
  {
    SCOPED_TRACE("stops and end");
    if (c <= 1) expect_stops_and_end(r, c);
  }
  if (HasFailure()) {
    for (const line& l : r.out) {
      std::printf("%8.3f  %s\n", l.at / 1e9, l.text.c_str());
    }
    std::printf("%8.3f  exit\n", r.exited_at / 1e9);
  }
}

// Whether `text` is exactly one failure report: "\nraised NAME\n" or
// "\nraised NAME : message\n", NAME one of the failures' full names.
bool is_one_failure_report(const std::string& text) {
  const std::string head = "\nraised ";
  if (!text.starts_with(head) || !text.ends_with("\n")) return false;
  const std::string rest = text.substr(head.size(), text.size() - head.size() - 1);
  if (rest.find('\n') != std::string::npos) return false;
  for (const char* name : {"CONSTRAINT_ERROR", "PROGRAM_ERROR", "STORAGE_ERROR", "TASKING_ERROR",
                           "IO_FAILURES.DEVICE_ERROR"}) {
    if (rest == name) return true;
    const std::string with_message = std::string(name) + " : ";
    if (rest.starts_with(with_message) && rest.size() > with_message.size()) return true;
  }
  return false;
}

// A standard output that cannot be written ends the worker that writes first;
// the controller's next call on it fails and that failure is reported.
TEST(program, unwritable_output_fails_with_one_report) {
  const struct {
    const char* name;
    output_kind output;
  } cases[] = {{"/dev/full", output_kind::dev_full},
               {"closed", output_kind::closed},
               {"broken pipe, SIGPIPE ignored", output_kind::broken_pipe}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_options options;
    options.output = c.output;
    options.ignore_sigpipe = true;
    options.time_limit = 5 * s;
    const run_result r = run_program(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << "status " << r.status;
    EXPECT_TRUE(is_one_failure_report(r.err)) << "standard error: \"" << r.err << "\"";
  }
}

// As command-line programs are: a reader that has gone away kills the program
// by SIGPIPE at its first line, with nothing written on standard error.
TEST(program, broken_pipe_kills_by_sigpipe) {
  run_options options;
  options.output = output_kind::broken_pipe;
  options.time_limit = 5 * s;
  const run_result r = run_program(options);
  EXPECT_FALSE(r.timed_out);
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
  EXPECT_EQ(r.err, "");
}

}  // namespace
