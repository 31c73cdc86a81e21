// A program on the typed layer that calls nothing to set the runtime up or to
// shut it down, run by CTest through examples/run_example.sh (exit status 0,
// nothing on standard error, the lines named there).
//
// The runtime's first use comes in static initialization, before main. A
// scope made by a function-local static is left after main has returned and
// before the runtime shuts down, and the shutdown, when main returns, runs
// the registered clean-up once the environment task is out of every scope.
// With SETUP_MODE=exit-in-scope in its environment it calls std::exit inside a
// scope whose task waits for a call that never comes: nothing waits for it,
// no shutdown runs, and the process ends at once. With SETUP_MODE=thread-first
// the first use comes from a thread of the program's own, which the runtime
// adopts; the main thread still becomes the environment task at its own.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "console/lines.h"
#include "tasking/typed_tasks.h"

namespace {

struct echo : tasking::entry_of<int(int)> {};
using echoer = tasking::task<echo>;

std::atomic<bool> main_returned{false};
std::atomic<bool> long_lived_scope_left{false};

std::string_view mode() {
  const char* given = std::getenv("SETUP_MODE");
  return given != nullptr ? given : "";
}

// The first use of the runtime, on the main thread before main (unless a
// thread of the program's own is to come first).
const tasking::master_level level_before_main =
    mode() == "thread-first" ? 0 : tasking::current_master();

// A scope that lives from its first use in main to the process's exit, with
// a server that ends at its terminate alternative when the scope is left.
struct long_lived {
  tasking::scope scope;
  echoer server = scope.spawn<echoer>("echoer", [](echoer::server& self) {
    while (!self.select(tasking::accept<echo>([](int n) { return n + 1; }), tasking::or_terminate)
                .terminated) {
    }
    long_lived_scope_left = true;
  });
};

echoer& long_lived_server() {
  static long_lived instance;
  return instance.server;
}

void report_shutdown() {
  const bool in_order = main_returned && long_lived_scope_left;
  if (!in_order) std::fputs("shut down before main returned or the scope was left\n", stderr);
  console::put_line(in_order ? "shut down after main returned and every scope was left"
                             : "shut down out of order");
}

void report_shutdown_inside_a_scope() {
  std::fputs("shut down although main exited inside a scope\n", stderr);
}

}  // namespace

int main() {
  console::put_line("level before main: " + std::to_string(level_before_main));
  if (mode() == "thread-first") {
    int from_thread = 0;
    std::thread first([&from_thread] {
      tasking::scope scope;
      const echoer once = scope.spawn<echoer>(
          "once", [](echoer::server& self) { self.accept<echo>([](int n) { return n + 1; }); });
      from_thread = once.call<echo>(2);
    });
    first.join();
    console::put_line("first use on a thread: " + std::to_string(from_thread));
    console::put_line("main's level: " + std::to_string(tasking::current_master()));
  }
  if (mode() == "exit-in-scope") {
    tasking::register_final_cleanup(report_shutdown_inside_a_scope);
    tasking::scope scope;
    scope.spawn<echoer>("waits",
                        [](echoer::server& self) { self.accept<echo>([](int n) { return n; }); });
    console::put_line("exiting inside a scope");
    std::exit(0);
  }
  tasking::register_final_cleanup(report_shutdown);
  console::put_line("long-lived echo: " + std::to_string(long_lived_server().call<echo>(1)));
  {
    tasking::scope scope;
    const echoer once = scope.spawn<echoer>(
        "once", [](echoer::server& self) { self.accept<echo>([](int n) { return n * 10; }); });
    console::put_line("scoped echo: " + std::to_string(once.call<echo>(4)));
  }
  main_returned = true;
  return 0;
}
