// A small program traced from start to end, for trace_test.py: the
// environment task calls a server twice (the second body fails), and a
// ticker runs three periodic cycles. Writes the trace to the file named by
// its argument.

#include <cstdio>

#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/failure.h"
#include "tasking/periodic.h"
#include "tasking/tasks.h"
#include "tasking/trace.h"
#include "tasking/typed_tasks.h"

namespace {

struct ask : tasking::entry_of<int(tasking::in<int>)> {};
using server = tasking::task<ask>;

void program() {
  tasking::scope scope;
  const server s = scope.spawn<server>("server", [](server::server& self) {
    self.accept<ask>([](int x) { return x * 2; });
    self.accept<ask>([](int) -> int {
      tasking::raise(tasking::failure_kind::constraint_error, "ask", "no answer");
    });
  });
  scope.spawn<tasking::task<>>("ticker", [] {
    tasking::periodic every(real_time::milliseconds(2));
    for (int i = 0; i < 3; ++i)
      every.wait();
  });
  if (s.call<ask>(21) != 42) std::fputs("wrong answer\n", stderr);
  try {
    s.call<ask>(1);
    std::fputs("no failure\n", stderr);
  } catch (const tasking::failure&) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  tasking::trace::start();
  program();
  tasking::trace::stop();
  const bool written = tasking::trace::write_json(argv[1]);
  tasking::finalize_global_tasks();
  return written ? 0 : 1;
}
