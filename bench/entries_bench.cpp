// Entries: the round trip of a rendezvous, the cost of an empty poll and the
// throughput of one owner serving several callers, each beside a hand-written
// baseline measured in the same run.
//
// Round trip. The environment task calls entry 1 of an owner task whose body
// is empty, once per iteration. Two owners:
//   accept_call     waits in accept_call for every call, so a call mostly
//                   finds it waiting and is handed over;
//   selective_wait  polls with selective_wait in else mode in a busy loop, so
//                   every call is queued and taken by the next poll.
// Baselines, one request and one response between two threads per iteration:
//   condvar         a mutex and a condition variable per thread, as in the
//                   runtime: the client queues its request under the server's
//                   lock and signals it, then sleeps on its own;
//   futex           one futex word per direction; a waiter sleeps at once;
//   futex spin      the same, the waiter first spins for up to 10 us.
// Every round trip reports the sleeps per call of both sides (voluntary
// context switches of the thread, from getrusage(RUSAGE_THREAD)): 0 means that
// the call finished without either side sleeping and being woken.
//
// Poll. selective_wait in else mode over three entries with nothing queued,
// against taking a mutex and looking at three empty queue heads.
//
// Throughput. 1, 2, 4 or 8 calling tasks share a batch of calls to one owner
// that waits in accept_call; against as many client threads of the condvar
// baseline on one server thread. Task and thread start-up is inside the
// measured batch on both sides.

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tasking/entries.h"
#include "tasking/tasks.h"

namespace {

using tasking::task_id;

// Voluntary context switches of the calling thread so far: each one is a
// sleep (on a condition variable, a futex or a contended mutex).
long sleeps_so_far() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void report_sleeps(benchmark::State& state, long caller_sleeps, long server_sleeps) {
  state.counters["caller_sleeps"] =
      benchmark::Counter(static_cast<double>(caller_sleeps), benchmark::Counter::kAvgIterations);
  state.counters["owner_sleeps"] =
      benchmark::Counter(static_cast<double>(server_sleeps), benchmark::Counter::kAvgIterations);
}

// ---------------------------------------------------------------------------
// The runtime's side.

constexpr tasking::entry_index serve_entry = 1;
constexpr std::int64_t unlimited = -1;

// An owner's orders and what it reports when its body ends. The owner serves
// `expected` calls, or (when unlimited) until a call whose parameter block is
// not null. Read by the environment task after the master has completed.
struct owner_report {
  std::int64_t expected = unlimited;
  std::int64_t served = 0;
  long sleeps = 0;
};

// Counts one served call; true when it was the owner's last.
bool served_last(owner_report& report, const void* block) {
  ++report.served;
  return block != nullptr || report.served == report.expected;
}

// Serves entry 1 with an empty body, waiting in accept_call for every call.
void accepting_owner(void* arg) {
  const tasking::task_body_scope completes;
  auto& report = *static_cast<owner_report*>(arg);
  tasking::complete_activation();
  const long before = sleeps_so_far();
  for (bool last = false; !last;) {
    const void* block = tasking::accept_call(serve_entry);
    tasking::complete_rendezvous();
    last = served_last(report, block);
  }
  report.sleeps = sleeps_so_far() - before;
}

// Serves entry 1 with an empty body, polling with selective_wait in a loop.
void polling_owner(void* arg) {
  const tasking::task_body_scope completes;
  auto& report = *static_cast<owner_report*>(arg);
  static constexpr tasking::accept_alternative alternatives[] = {{false, serve_entry}};
  const tasking::accept_list list{alternatives, 1};
  tasking::complete_activation();
  const long before = sleeps_so_far();
  for (bool last = false; !last;) {
    const tasking::selection chosen =
        tasking::selective_wait(list, tasking::select_mode::else_mode);
    if (chosen.index == 0) continue;
    tasking::complete_rendezvous();
    last = served_last(report, chosen.uninterpreted_data);
  }
  report.sleeps = sleeps_so_far() - before;
}

task_id create_owner(tasking::master_scope& master, tasking::task_body body, owner_report& report,
                     const bool& ready) {
  return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1,
                              master.level(), body, &report, &ready, master.chain(), "owner");
}

void BM_rendezvous(benchmark::State& state, tasking::task_body owner_body) {
  owner_report report;
  const bool ready = true;
  bool last = true;
  long caller_sleeps = 0;
  {
    tasking::master_scope master;
    const task_id owner = create_owner(master, owner_body, report, ready);
    master.activate();
    const long before = sleeps_so_far();
    for (auto _ : state)
      tasking::call_simple(owner, serve_entry, nullptr);
    caller_sleeps = sleeps_so_far() - before;
    tasking::call_simple(owner, serve_entry, &last);
  }
  report_sleeps(state, caller_sleeps, report.sleeps);
}
BENCHMARK_CAPTURE(BM_rendezvous, accept_call, accepting_owner)->UseRealTime();
BENCHMARK_CAPTURE(BM_rendezvous, selective_wait, polling_owner)->UseRealTime();

// The empty poll runs on a task of its own, which owns the entries it polls;
// the benchmark's loop runs in that task's body.
void polling_benchmark_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& state = *static_cast<benchmark::State*>(arg);
  static constexpr tasking::accept_alternative alternatives[] = {
      {false, 2}, {false, 3}, {false, 4}};
  const tasking::accept_list list{alternatives, 3};
  tasking::complete_activation();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tasking::selective_wait(list, tasking::select_mode::else_mode));
  }
}

void BM_poll_nothing_pending(benchmark::State& state) {
  const bool ready = true;
  tasking::master_scope master;
  tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 4, master.level(),
                       polling_benchmark_body, &state, &ready, master.chain(), "poller");
  master.activate();
}
BENCHMARK(BM_poll_nothing_pending);

constexpr std::int64_t calls_per_batch = 2000;  // shared evenly by 1, 2, 4 or 8 callers
constexpr int max_callers = 8;

struct caller_orders {
  task_id owner = nullptr;
  std::int64_t calls = 0;
};

void calling_task(void* arg) {
  const tasking::task_body_scope completes;
  const auto& orders = *static_cast<const caller_orders*>(arg);
  tasking::complete_activation();
  for (std::int64_t i = 0; i < orders.calls; ++i) {
    tasking::call_simple(orders.owner, serve_entry, nullptr);
  }
}

void BM_rendezvous_throughput(benchmark::State& state) {
  const auto callers = static_cast<int>(state.range(0));
  long owner_sleeps = 0;
  for (auto _ : state) {
    owner_report report{calls_per_batch};
    std::array<caller_orders, max_callers> orders{};
    const bool ready = true;
    {
      tasking::master_scope master;
      const task_id owner = create_owner(master, accepting_owner, report, ready);
      for (int i = 0; i < callers; ++i) {
        orders[i] = {owner, calls_per_batch / callers};
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                             master.level(), calling_task, &orders[i], &ready, master.chain(),
                             "caller");
      }
      master.activate();
    }
    owner_sleeps += report.sleeps;
  }
  state.SetItemsProcessed(state.iterations() * calls_per_batch);
  state.counters["owner_sleeps_per_call"] =
      static_cast<double>(owner_sleeps) / static_cast<double>(state.iterations() * calls_per_batch);
}
BENCHMARK(BM_rendezvous_throughput)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("callers")
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Baselines.

// A client of the condvar server: its own lock, condition variable and flag.
struct cv_client {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;          // guarded by m
  bool last = false;          // written before queueing; read by the server after taking it
  cv_client* next = nullptr;  // guarded by the server's lock while queued
};

// Requests queue first in, first out under the server's lock; the server
// sleeps on its own condition variable while the queue is empty, and ends each
// request under its client's lock. Nothing spins and nothing yields.
class cv_server {
 public:
  void call(cv_client& c, bool last = false) {
    c.last = last;
    {
      const std::lock_guard lock(m_);
      c.next = nullptr;
      (tail_ != nullptr ? tail_->next : head_) = &c;
      tail_ = &c;
      cv_.notify_one();
    }
    std::unique_lock own(c.m);
    while (!c.done)
      c.cv.wait(own);
    c.done = false;
  }

  // Serves `expected` requests, or (when unlimited) until one marked last.
  void serve(std::int64_t expected) {
    const long before = sleeps_so_far();
    for (std::int64_t served = 0; served != expected;) {
      cv_client* c;
      {
        std::unique_lock lock(m_);
        while (head_ == nullptr)
          cv_.wait(lock);
        c = head_;
        head_ = c->next;
        if (head_ == nullptr) tail_ = nullptr;
      }
      const bool last = c->last;  // the client may reuse c once it is done
      ++served;
      {
        const std::lock_guard lock(c->m);
        c->done = true;
        c->cv.notify_one();
      }
      if (last) break;
    }
    sleeps = sleeps_so_far() - before;
  }

  long sleeps = 0;  // written by the serving thread, read after joining it

 private:
  std::mutex m_;
  std::condition_variable cv_;
  cv_client* head_ = nullptr;  // guarded by m_
  cv_client* tail_ = nullptr;  // guarded by m_
};

void BM_condvar_round_trip(benchmark::State& state) {
  cv_server server;
  std::thread serving([&] { server.serve(unlimited); });
  cv_client client;
  const long before = sleeps_so_far();
  for (auto _ : state)
    server.call(client);
  const long caller_sleeps = sleeps_so_far() - before;
  server.call(client, true);
  serving.join();
  report_sleeps(state, caller_sleeps, server.sleeps);
}
BENCHMARK(BM_condvar_round_trip)->UseRealTime();

// One event at a time from a poster to one waiter on a futex word.
class futex_event {
 public:
  void post() {
    // Release: the waiter that sees `posted` sees what was written before.
    if (word_.exchange(posted, std::memory_order_release) == sleeping) futex(FUTEX_WAKE_PRIVATE, 1);
  }

  // Waits for a post and consumes it, spinning for up to `spin_ns` first.
  void wait(std::int64_t spin_ns) {
    if (spin_ns > 0) {
      const std::int64_t until = monotonic_ns() + spin_ns;
      while (word_.load(std::memory_order_acquire) != posted && monotonic_ns() < until) {
        cpu_relax();
      }
    }
    // From empty to sleeping, unless the post has come; the poster that
    // replaces sleeping by posted wakes this thread, so no wake-up is lost.
    std::uint32_t seen = empty;
    if (word_.compare_exchange_strong(seen, sleeping, std::memory_order_acquire)) {
      while (word_.load(std::memory_order_acquire) == sleeping)
        futex(FUTEX_WAIT_PRIVATE, sleeping);
    }
    // Relaxed: the next post comes only after this side has answered.
    word_.store(empty, std::memory_order_relaxed);
  }

 private:
  static constexpr std::uint32_t empty = 0;
  static constexpr std::uint32_t posted = 1;
  static constexpr std::uint32_t sleeping = 2;

  void futex(int op, std::uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), op, value, nullptr, nullptr, 0);
  }

  std::atomic<std::uint32_t> word_{empty};
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
};

void BM_futex_round_trip(benchmark::State& state) {
  const std::int64_t spin_ns = state.range(0) * 1000;
  futex_event request;
  futex_event response;
  std::atomic<bool> stop{false};
  long server_sleeps = 0;
  std::thread serving([&] {
    const long before = sleeps_so_far();
    for (;;) {
      request.wait(spin_ns);
      // Relaxed: written before the request's post, read after its wait.
      const bool last = stop.load(std::memory_order_relaxed);
      if (last) server_sleeps = sleeps_so_far() - before;
      response.post();
      if (last) break;
    }
  });
  const long before = sleeps_so_far();
  for (auto _ : state) {
    request.post();
    response.wait(spin_ns);
  }
  const long caller_sleeps = sleeps_so_far() - before;
  stop.store(true, std::memory_order_relaxed);
  request.post();
  response.wait(spin_ns);
  serving.join();
  report_sleeps(state, caller_sleeps, server_sleeps);
}
BENCHMARK(BM_futex_round_trip)->Arg(0)->Arg(10)->ArgName("spin_us")->UseRealTime();

void BM_poll_baseline(benchmark::State& state) {
  std::mutex m;
  std::array<void*, 3> heads{};  // guarded by m
  benchmark::DoNotOptimize(heads.data());
  for (auto _ : state) {
    void* found = nullptr;
    int position = 0;
    {
      const std::lock_guard lock(m);
      for (int i = 0; i < 3; ++i) {
        if (heads[i] != nullptr) {
          found = heads[i];
          position = i + 1;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_poll_baseline);

void BM_condvar_throughput(benchmark::State& state) {
  const auto callers = static_cast<int>(state.range(0));
  long server_sleeps = 0;
  for (auto _ : state) {
    cv_server server;
    std::thread serving([&] { server.serve(calls_per_batch); });
    std::array<std::thread, max_callers> clients;
    for (int i = 0; i < callers; ++i) {
      clients[i] = std::thread([&] {
        cv_client client;
        for (std::int64_t k = 0; k < calls_per_batch / callers; ++k)
          server.call(client);
      });
    }
    for (int i = 0; i < callers; ++i)
      clients[i].join();
    serving.join();
    server_sleeps += server.sleeps;
  }
  state.SetItemsProcessed(state.iterations() * calls_per_batch);
  state.counters["owner_sleeps_per_call"] =
      static_cast<double>(server_sleeps) /
      static_cast<double>(state.iterations() * calls_per_batch);
}
BENCHMARK(BM_condvar_throughput)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("callers")->UseRealTime();

}  // namespace
