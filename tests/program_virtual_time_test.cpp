// The program's controller and two workers (main_procedure) under the
// virtual clock: every line at exactly its scheduled instant, the run over
// in a moment of real time. The lines go to a pipe; at each instant the
// clock is about to leave, every task is blocked, so what the pipe holds by
// then was written at that instant.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/lines.h"
#include "main/main_procedure.h"
#include "real_time/clock.h"
#include "real_time/virtual_clock.h"

namespace {

using real_time::milliseconds;
using real_time::seconds;
using real_time::Time;

// The lines read from the pipe so far, each with the instant it was read at.
struct stamped_output {
  int fd = -1;
  std::string partial;
  std::vector<std::pair<Time, std::string>> lines;

  void read_at(Time instant) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      partial.append(buffer, n);
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      lines.emplace_back(instant, partial.substr(0, end));
      partial.erase(0, end + 1);
    }
  }
  static void observe(Time instant, void* self) {
    static_cast<stamped_output*>(self)->read_at(instant);
  }
};

std::int64_t os_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The lines of one instant, in the order they came, by writer.
using at_instant = std::map<Time, std::vector<std::string>>;

TEST(program_in_virtual_time, writes_each_line_at_its_scheduled_instant) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  stamped_output out;
  out.fd = fds[0];
  const int saved_output = console::output_descriptor();
  console::set_output_descriptor_for_testing(fds[1]);
  const std::int64_t real_start = os_now();
  Time start = 0;
  {
    real_time::virtual_clock virtual_time(stamped_output::observe, &out);
    start = real_time::clock();
    main_procedure();
    out.read_at(real_time::clock());
  }
  const std::int64_t real_spent = os_now() - real_start;
  console::set_output_descriptor_for_testing(saved_output);
  close(fds[0]);
  close(fds[1]);

  at_instant seen;
  for (const auto& [instant, line] : out.lines)
    seen[instant - start].push_back(line);

  // Where the races of the script fell, read off the run; each must be one
  // the script allows. t's first poll may already find save (s1 = 0), or
  // not (1 s). t accepts stop at its poll of s1 + 5 s or of s1 + 6 s; t2
  // at its poll at that instant or 500 ms later; each ends a period later.
  Time s1 = -1;
  Time t_last = -1;
  Time t2_last = -1;
  for (const auto& [at, lines] : seen) {
    for (const std::string& line : lines) {
      if (line == "Saved Id:  1") s1 = at;
      if (line == " 1 loops") t_last = at;
      if (line == " 2 loops") t2_last = at;
    }
  }
  ASSERT_TRUE(s1 == 0 || s1 == seconds(1)) << s1;
  ASSERT_TRUE(t_last == s1 + seconds(5) || t_last == s1 + seconds(6)) << t_last;
  ASSERT_TRUE(t2_last == t_last || t2_last == t_last + milliseconds(500)) << t2_last;

  // Every line the run should write, at its instant.
  at_instant expected;
  for (Time at = 0; at <= t_last; at += seconds(1))
    expected[at].push_back(" 1 loops");
  for (Time at = 0; at <= t2_last; at += milliseconds(500))
    expected[at].push_back(" 2 loops");
  expected[s1].push_back("Saved Id:  1");
  expected[s1 + seconds(1)].push_back(" 1");
  expected[s1 + seconds(1)].push_back("Saved Id:  2");
  // Lines of different writers at one instant may come in either order:
  // compare each instant's lines as a set, then the one order that is fixed
  // (t writes its id after its loops line).
  auto sorted = [](at_instant m) {
    for (auto& [at, lines] : m)
      std::sort(lines.begin(), lines.end());
    return m;
  };
  EXPECT_EQ(sorted(seen), sorted(expected));
  const std::vector<std::string>& at_print = seen[s1 + seconds(1)];
  const auto loops = std::find(at_print.begin(), at_print.end(), " 1 loops");
  const auto id = std::find(at_print.begin(), at_print.end(), " 1");
  EXPECT_LT(loops - at_print.begin(), id - at_print.begin());
  // The whole run of seven to eight seconds, in a moment of real time (the
  // target, under 100 ms, is measured in release builds; here only that no
  // second was slept).
  EXPECT_LT(real_spent, seconds(5)) << real_spent;
  RecordProperty("real_time_ms", std::to_string(real_spent / 1'000'000));
}

}  // namespace
