// A user's program built with a sanitizer against the installed runtime,
// which was built without one (run by under_sanitizer.sh). The case to run is
// the first argument:
//
//   virtual_delay  on the virtual clock, a delay of 1 ms ends at once: the
//                  monitor tells the sanitizer's own threads from the
//                  program's, so it may move the clock
//   deadlock       a server waits for a call that nobody makes: the deadlock
//                  report comes, and the process ends with status 1
//   stop_callback  a cancellation's stop callback, run on the cancelling
//                  thread inside the runtime, wakes a body that waits
//                  outside the runtime; the sanitizer sees the callback
//                  ordered after its registration
//   raw_hand_off   raw entry calls hand a value to the owner and read what
//                  the owner's accept bodies wrote: the runtime tells the
//                  sanitizer of its own hand-offs
//   sanitizer_control  a data race, then a read of freed memory: the
//                  sanitizer the program was built with must report one, so
//                  that the cases above cannot pass for want of a sanitizer
//
// Each prints one line that the script checks, or the sanitizer reports.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "real_time/delays.h"
#include "real_time/virtual_clock.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;

int virtual_delay() {
  real_time::virtual_clock virtual_time;
  const real_time::Time start = real_time::clock();
  real_time::delay_for(1ms);
  std::printf("delayed %lld ns\n", static_cast<long long>(real_time::clock() - start));
  return 0;
}

struct never_called : tasking::entry_of<void()> {};
using waiter = tasking::task<never_called>;

int deadlock() {
  tasking::scope scope;
  scope.spawn<waiter>("waiter", [](waiter::server& self) { self.accept<never_called>([] {}); });
  std::printf("the scope was left\n");
  return 0;
}

using sleeper = tasking::task<>;

int stop_callback() {
  int woken = 0;
  // Relaxed: it orders nothing, so that only the stop token orders the
  // callback, run on this thread, after its registration on the body's.
  std::atomic<bool> registered{false};
  {
    tasking::scope scope;
    const sleeper s = scope.spawn<sleeper>("sleeper", [&](sleeper::server& self) {
      std::mutex m;
      std::condition_variable cv;
      bool stop = false;
      const std::stop_callback wake(self.stop_token(), [&] {
        const std::lock_guard lock(m);
        stop = true;
        cv.notify_all();
      });
      registered.store(true, std::memory_order_relaxed);
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return stop; });
      ++woken;
    });
    while (!registered.load(std::memory_order_relaxed))
      std::this_thread::yield();
    s.cancel();
  }
  std::printf("woken %d\n", woken);
  return 0;
}

using put = tasking::entry<1, std::int32_t>;
using get = tasking::entry<2>;
constexpr int rounds = 100;
constexpr bool activated = true;
// Written by the owner's accept bodies and by main between its calls: 2 and
// 1 a round by the owner, less 1 by main.
std::int64_t shared_sum = 0;

void owner_body(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  for (int i = 0; i < rounds; ++i) {
    put::accept([](std::int32_t n) { shared_sum += n; });
    get::accept([] { ++shared_sum; });
  }
}

int raw_hand_off() {
  std::int64_t seen = 0;
  {
    tasking::master_scope master;
    const tasking::task_id t = tasking::create_task(
        tasking::unspecified_priority, tasking::unspecified_size, 2, master.level(), owner_body,
        nullptr, &activated, master.chain(), "owner");
    master.activate();
    for (int i = 0; i < rounds; ++i) {
      put::call(t, 2);
      get::call(t);
      // Takes back the owner's step of one, which its next body must see.
      --shared_sum;
    }
    seen = shared_sum;
  }
  std::printf("sum %lld\n", static_cast<long long>(seen));
  return 0;
}

int sanitizer_control() {
  int raced = 0;
  std::thread other([&raced] { raced = 1; });
  raced = 2;
  other.join();
  int* const freed = new int(raced);
  delete freed;
  std::printf("read %d after its free\n", *static_cast<volatile int*>(freed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc > 1 ? argv[1] : "";
  tasking::initialize_tasking();
  int status = 2;
  if (which == "virtual_delay") {
    status = virtual_delay();
  } else if (which == "deadlock") {
    status = deadlock();
  } else if (which == "stop_callback") {
    status = stop_callback();
  } else if (which == "raw_hand_off") {
    status = raw_hand_off();
  } else if (which == "sanitizer_control") {
    status = sanitizer_control();
  } else {
    std::fprintf(stderr, "no case %s\n", argv[argc > 1 ? 1 : 0]);
  }
  tasking::finalize_global_tasks();
  return status;
}
