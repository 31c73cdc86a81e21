// The dump on demand: a signal prints the view of every task, written by the
// runtime's thread; a second dump is refused; the signal's old handler comes
// back when the dump goes.

#include "tasking/dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "crew.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/snapshot.h"
#include "tasking/tasks.h"

namespace {

using tasking::task_id;
using tasking::task_states;

// Reads from `fd` until the text holds `mark` and ends a line after it.
std::string read_until(int fd, const std::string& mark) {
  std::string text;
  char buffer[512];
  while (text.find(mark) == std::string::npos || text.back() != '\n') {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(dump_on_signal, prints_every_task_when_the_signal_comes) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  test_support::crew tasks("waiting");
  const task_id owner = tasks.start(1, [] {
    tasking::accept_call(1);
    tasking::complete_rendezvous();
  });
  test_support::await_state(owner, task_states::acceptor_sleep);
  {
    const tasking::dump_on_signal dump(SIGUSR1, out[1]);
    EXPECT_EQ(test_support::failure_of([] { tasking::dump_on_signal again(SIGUSR2); }),
              tasking::failure_kind::program_error);
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    std::string mark = "#";
    mark += std::to_string(tasking::number_of(owner));
    mark += " waiting acceptor_sleep: accepts entry 1";
    const std::string text = read_until(out[0], mark);
    EXPECT_NE(text.find("#1 main_task runnable"), std::string::npos) << text;
    EXPECT_NE(text.find(mark), std::string::npos) << text;
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  tasking::call_simple(owner, 1, nullptr);
  tasks.join();
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
