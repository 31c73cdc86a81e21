// Whole-line output: which writes reach the descriptor, with which bytes,
// from one task or several at once, what a failed write raises, and that the
// output path does not allocate.
//
// The output goes to one end of an AF_UNIX SOCK_SEQPACKET socket pair, which
// keeps write boundaries: each receive on the other end returns exactly one
// write of put_line.

#include "console/lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_hooks.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

// A text of `length` bytes that differ from their neighbours, so that a
// shifted or repeated slice shows.
std::string pattern(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>('!' + i % 89);
  return text;
}

// Redirects the console output for one test and restores it afterwards.
class redirected_output : public testing::Test {
 protected:
  void redirect(int fd) { console::set_output_descriptor_for_testing(fd); }
  void TearDown() override { console::set_output_descriptor_for_testing(saved_); }

 private:
  const int saved_ = console::output_descriptor();
};

// The output redirected into a seqpacket socket pair.
class lines : public redirected_output {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0) << std::strerror(errno);
    redirect(fds_[0]);
  }
  void TearDown() override {
    redirected_output::TearDown();
    close(fds_[0]);
    close(fds_[1]);
  }

  int writer() const { return fds_[0]; }
  int reader() const { return fds_[1]; }

  // The writes that have reached the socket, one string each, in order.
  std::vector<std::string> writes() {
    std::vector<std::string> result;
    for (;;) {
      const ssize_t n = recv(reader(), buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n < 0) {
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        return result;
      }
      result.emplace_back(buffer_, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
  char buffer_[1 << 16];
};

TEST_F(lines, each_text_reaches_the_descriptor_in_one_write_or_in_two_above_512) {
  const struct {
    std::size_t length;
    std::vector<std::size_t> write_sizes;
  } cases[] = {
      {0, {1}},  // the line feed alone
      {1, {2}},        {21, {22}},       {511, {512}},       {512, {513}},
      {513, {1, 513}}, {600, {88, 513}}, {1024, {512, 513}}, {2000, {1488, 513}},
  };
  for (const auto& c : cases) {
    const std::string text = pattern(c.length);
    console::put_line(text);
    const std::vector<std::string> got = writes();
    std::vector<std::size_t> sizes;
    std::string all;
    for (const std::string& w : got) {
      sizes.push_back(w.size());
      all += w;
    }
    EXPECT_EQ(sizes, c.write_sizes) << c.length << " characters";
    EXPECT_EQ(all, text + '\n') << c.length << " characters";
  }
}

// A view with no address at all, as std::string_view{} is: one line feed,
// and no copy from a null pointer (UndefinedBehaviorSanitizer checks that).
TEST_F(lines, an_empty_view_without_an_address_writes_one_line_feed) {
  console::put_line(std::string_view{});
  EXPECT_EQ(writes(), std::vector<std::string>{"\n"});
}

TEST_F(lines, every_byte_value_passes_unchanged) {
  std::string text;
  for (int b = 0; b < 256; ++b)
    text.push_back(static_cast<char>(b));
  console::put_line(text);
  const std::vector<std::string> got = writes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], text + '\n');
}

TEST_F(lines, closing_standard_output_writes_nothing) {
  console::put_line("last");
  console::close_standard_output();
  EXPECT_EQ(writes(), std::vector<std::string>{"last\n"});
}

TEST_F(lines, a_first_write_that_fails_raises_device_error_and_the_second_is_not_made) {
  // A seqpacket socket refuses a message larger than its send buffer: the
  // first part of this text cannot go, while the last 512 characters could.
  const int smallest = 1;
  ASSERT_EQ(setsockopt(writer(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  const std::string text = pattern(512 + 200'000);
  try {
    console::put_line(text);
    ADD_FAILURE() << "put_line returned";
  } catch (const tasking::failure& f) {
    EXPECT_EQ(f.kind(), tasking::failure_kind::device_error);
    EXPECT_EQ(f.message(), std::strerror(EMSGSIZE));
  }
  EXPECT_TRUE(writes().empty());
}

TEST_F(redirected_output, a_write_to_a_full_device_raises_device_error) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << std::strerror(errno);
  redirect(full);
  const std::size_t lengths[] = {0, 12, 600};
  for (const std::size_t length : lengths) {
    try {
      console::put_line(pattern(length));
      ADD_FAILURE() << "put_line of " << length << " characters returned";
    } catch (const tasking::failure& f) {
      EXPECT_EQ(f.kind(), tasking::failure_kind::device_error);
      EXPECT_EQ(f.message(), "No space left on device");
    }
  }
  close(full);
}

TEST_F(redirected_output, put_line_does_not_allocate) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0) << std::strerror(errno);
  redirect(null);
  const std::string text = pattern(1100);
  const std::int64_t before = alloc_hooks::allocations();
  for (std::size_t length = 0; length <= text.size(); ++length) {
    console::put_line({text.data(), length});
  }
  const std::int64_t after = alloc_hooks::allocations();
  EXPECT_EQ(after, before);
  close(null);
}

// Several tasks write lines at once. Line i of task k reads "k:i:" and then
// the letter 'a' + k up to a length that varies from line to line, up to 512.
struct line_writers {
  static constexpr int tasks = 3;
  static constexpr int lines_per_task = 300;
  std::atomic<bool> go{false};
  std::atomic<int> next_id{0};
  std::atomic<int> finished{0};
};

std::size_t line_length(int k, int i) {
  return 16 + static_cast<std::size_t>(i * 37 + k * 101) % 497;
}

std::string line_text(int k, int i) {
  std::string text = std::to_string(k) + ":" + std::to_string(i) + ":";
  text.resize(line_length(k, i), static_cast<char>('a' + k));
  return text;
}

void write_lines(void* arg) {
  const tasking::task_body_scope completes;
  auto& w = *static_cast<line_writers*>(arg);
  const int k = w.next_id.fetch_add(1, std::memory_order_relaxed);
  tasking::complete_activation();
  while (!w.go.load(std::memory_order_acquire)) {
  }
  for (int i = 0; i < line_writers::lines_per_task; ++i)
    console::put_line(line_text(k, i));
  // Release: the reader, seeing every writer finished, finds all their bytes.
  w.finished.fetch_add(1, std::memory_order_release);
}

// Starts the writers with the output on `write_end` and reads `read_end`
// meanwhile, handing each read to `take`, until every writer has finished
// and nothing is left to read. Reading on keeps the writers from blocking on
// a full pipe or socket, so a wrong count fails instead of hanging.
template <typename Take>
void run_writers(int write_end, int read_end, Take take) {
  console::set_output_descriptor_for_testing(write_end);
  line_writers w;
  const bool ready = true;
  tasking::master_scope master;
  for (int k = 0; k < line_writers::tasks; ++k) {
    tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                         master.level(), write_lines, &w, &ready, master.chain(), "writer");
  }
  master.activate();
  w.go.store(true, std::memory_order_release);
  char buffer[1 << 16];
  for (;;) {
    const bool all_finished = w.finished.load(std::memory_order_acquire) == line_writers::tasks;
    pollfd p{read_end, POLLIN, 0};
    if (poll(&p, 1, all_finished ? 0 : 10) == 1) {
      const ssize_t got = read(read_end, buffer, sizeof buffer);  // one write on a seqpacket
      ASSERT_GT(got, 0) << std::strerror(errno);
      take(std::string_view(buffer, static_cast<std::size_t>(got)));
    } else if (all_finished) {
      return;
    }
  }
}

// Checks that `received` holds every line of every writer once, each whole,
// and each writer's in the order it wrote them.
void expect_every_line_whole_and_once(const std::vector<std::string>& received) {
  ASSERT_EQ(received.size(), std::size_t{line_writers::tasks * line_writers::lines_per_task});
  int next[line_writers::tasks] = {};
  for (const std::string& line : received) {
    int k = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &k, &i), 2) << line;
    ASSERT_TRUE(k >= 0 && k < line_writers::tasks) << line;
    EXPECT_EQ(i, next[k]) << line;
    EXPECT_EQ(line, line_text(k, i) + '\n');
    next[k] = i + 1;
  }
}

TEST_F(lines, lines_from_several_tasks_arrive_whole_as_single_writes) {
  std::vector<std::string> received;
  run_writers(writer(), reader(), [&](std::string_view write) { received.emplace_back(write); });
  expect_every_line_whole_and_once(received);
}

TEST_F(redirected_output, lines_from_several_tasks_arrive_whole_through_a_pipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0) << std::strerror(errno);
  std::string stream;
  run_writers(fds[1], fds[0], [&](std::string_view bytes) { stream += bytes; });
  close(fds[1]);
  close(fds[0]);
  std::vector<std::string> received;
  for (std::size_t start = 0; start < stream.size();) {
    const std::size_t end = stream.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unfinished line at the end: " << stream.substr(start);
      break;
    }
    received.push_back(stream.substr(start, end + 1 - start));
    start = end + 1;
  }
  expect_every_line_whole_and_once(received);
}

}  // namespace
