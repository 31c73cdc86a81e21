// Small programs traced from start to end, for trace_test.py, which names
// one and the file to write its trace to:
//
//   calls    the environment task calls a server twice (the second body
//            fails), and a ticker runs three periodic cycles; the trace
//            starts before the runtime's first use
//   threads  four threads that are not tasks call one server at once: their
//            calls are all queued before the server takes the first
//   marks    what a user looks for: a conditional and a timed call withdrawn,
//            a timed call served, a task cancelled, a scope's deadline
//            cancelling its task (on the virtual clock)
//   unserved calls that end unserved, each its own way: on a task that has
//            completed (in each form, by a thread too, and once the scope
//            was left), left open by its owner's end, released from its
//            queue as the server completes, and withdrawn by its caller's
//            cancellation

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "console/lines.h"
#include "crew.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "real_time/virtual_clock.h"
#include "tasking/failure.h"
#include "tasking/periodic.h"
#include "tasking/quiescence.h"
#include "tasking/tasks.h"
#include "tasking/trace.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;

struct ask : tasking::entry_of<int(tasking::in<int>)> {};
struct go : tasking::entry_of<void()> {};
using server = tasking::task<ask>;
using gated_server = tasking::task<go, ask>;

void calls() {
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

constexpr int callers = 4;

void threads() {
  tasking::scope scope;
  const gated_server s = scope.spawn<gated_server>("server", [](gated_server::server& self) {
    self.accept<go>();
    for (int i = 0; i < callers; ++i)
      self.accept<ask>([](int x) { return x * 2; });
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([s, i] {
      if (s.call<ask>(i) != 2 * i) std::fputs("wrong answer\n", stderr);
    });
  }
  // Every call offered and queued before the server takes the first.
  test_support::await_queued(s.id(), gated_server::index_of<ask>(), callers);
  s.call<go>();
  for (std::thread& t : threads)
    t.join();
}

void marks() {
  real_time::virtual_clock virtual_time;
  tasking::scope scope;
  const gated_server s = scope.spawn<gated_server>("server", [](gated_server::server& self) {
    self.accept<go>();
    self.accept<ask>([](int x) { return x * 2; });
  });
  tasking::wait_until_blocked();  // the server waits for go
  if (s.try_call<ask>(1)) std::fputs("conditional call served\n", stderr);
  if (s.call_for<ask>(10ms, 2)) std::fputs("timed call served\n", stderr);
  s.call<go>();
  tasking::wait_until_blocked();  // the server waits for ask
  if (s.call_for<ask>(10ms, 3) != 6) std::fputs("timed call not served\n", stderr);

  const tasking::task<> sleeper =
      scope.spawn<tasking::task<>>("sleeper", [] { real_time::delay_for(std::chrono::hours(1)); });
  tasking::wait_until_blocked();
  sleeper.cancel();
  {
    tasking::scope timed;
    timed.spawn<tasking::task<>>("late", [] { real_time::delay_for(std::chrono::hours(1)); });
    timed.cancel_after(5ms);
  }
}

// Makes `call`, which the callee refuses with TASKING_ERROR.
template <typename Call>
void refused(Call call) {
  try {
    call();
    std::fputs("call not refused\n", stderr);
  } catch (const tasking::failure& f) {
    if (f.kind() != tasking::failure_kind::tasking_error) std::fputs("not refused\n", stderr);
  }
}

void unserved() {
  server left;  // a handle that outlives its scope
  {
    tasking::scope scope;
    const server s = scope.spawn<server>("ended", [](server::server&) {});
    test_support::await_state(s.id(), tasking::task_states::terminated);
    refused([&] { s.call<ask>(1); });
    refused([&] { (void)s.try_call<ask>(2); });
    refused([&] { (void)s.call_for<ask>(10ms, 3); });
    std::thread([&] { refused([&] { s.call<ask>(4); }); }).join();
    left = s;
  }
  refused([&] { left.call<ask>(5); });

  {
    // A raw owner whose body ends with the rendezvous it accepted open.
    const tasking::task_id caller = tasking::self();
    test_support::crew raw("abandoning");
    const tasking::task_id owner = raw.start(1, [caller] {
      tasking::accept_call(1);
      test_support::await_state(caller, tasking::task_states::entry_caller_sleep);
    });
    refused([&] { tasking::call_simple(owner, 1, nullptr); });
  }

  tasking::scope scope;
  const gated_server s =
      scope.spawn<gated_server>("closing", [](gated_server::server& self) { self.accept<go>(); });
  const auto ask_queue = [&s] { return s.queued<ask>(); };
  scope.spawn<tasking::task<>>("released_caller", [s] { refused([&] { s.call<ask>(6); }); });
  test_support::await([&] { return ask_queue() == 1; });
  const tasking::task<> cancelled_caller =
      scope.spawn<tasking::task<>>("cancelled_caller", [s] { s.call<ask>(7); });
  test_support::await([&] { return ask_queue() == 2; });
  cancelled_caller.cancel();
  test_support::await([&] { return ask_queue() == 1; });  // withdrawn by its cancellation
  s.call<go>();  // the server completes, releasing the call still queued
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void (*const program)() = std::strcmp(argv[1], "calls") == 0      ? calls
                            : std::strcmp(argv[1], "threads") == 0  ? threads
                            : std::strcmp(argv[1], "marks") == 0    ? marks
                            : std::strcmp(argv[1], "unserved") == 0 ? unserved
                                                                    : nullptr;
  if (program == nullptr) return 2;
  real_time::initialize_clock();
  console::initialize_console();
  tasking::trace::start();
  tasking::initialize_tasking();
  program();
  tasking::trace::stop();
  const bool written = tasking::trace::write_json(argv[2]);
  tasking::finalize_global_tasks();
  return written ? 0 : 1;
}
