// Round trips between two threads, and K callers on one owner, beside the
// baselines a user would pick instead, in the same run.
//
// A round trip: one thread asks, the other answers, the first goes on. For
// the runtime that is one call_simple on entry 1 of an owner task waiting in
// accept_call, with an empty body; runtime_term is the same call to an owner
// that waits for it in a selective_wait with a terminate alternative (the
// guide's server loop, ended by its scope). The baselines do the same
// hand-off:
//   condvar      std::mutex and std::condition_variable, one pair per direction
//   atomic_wait  C++20 std::atomic<std::uint32_t>::wait / notify_one
//   futex        one futex word per direction; the waiter sleeps at once
//   futex_spin   the same, the waiter first spins for up to 10 us
//   pure_spin    both sides spin on an atomic and never sleep
//   go_channel   an unbuffered Go channel ping-pong, when the Go program is
//                given (--go); skipped otherwise
//
// Each is measured in four placements, in one run (the CPUs are the least
// busy ones of the process's mask, read from /proc/stat when the run starts):
//   pinned     each thread pinned to a CPU of its own (the asker on one, the
//              server on another: the usual real-time placement; Go's
//              goroutines locked to their threads, and those pinned)
//   two_cpus   both threads may run on the same two CPUs
//   all_cpus   unpinned: the process's own mask
//   one_core   both threads on one CPU
// Per run it records every round trip's time (consecutive clock readings on
// the asking side), the CPU time of the whole process (both threads,
// getrusage(RUSAGE_SELF)) and its voluntary context switches (a thread that
// slept) over the measured trips, and for the runtime its wait counts
// (tasking/os/wait_counters.h: sleeps, yields, spins and how they ended).
// Runs are repeated, implementations interleaved in a rotating order; the
// figures are the medians over the repetitions of each run's p50, p99, CPU
// and counts per round trip. Beside each placement: the load of the rest of
// the machine during its runs (busy CPUs, /proc/stat less this process) and
// the load average as they started.
//
// K callers: K calling tasks share a batch of calls to one owner waiting in
// accept_call, against the same batch over K threads and one server thread
// written by hand twice (twin: a lock-free ring of requests, and every wait a
// futex preceded by the 10 us spin of futex_spin, the best one thread per
// caller can do; condvar: a queue under one mutex and condition variables),
// and K goroutines sending to one Go server goroutine (fan-in); unpinned; wall
// time, CPU time (whole process) and voluntary context switches per call,
// task, thread and goroutine start-up included; the twin counts the calls it
// served per caller, and the table says whether each was served once; beside
// each K, the load of its window.
//
// Usage: round_trips [--quick] [--json FILE] [--go PROGRAM] [--only PLACEMENT IMPL] [--callers]
// (--only: a diagnostic run of one implementation in one placement; --callers:
// the K callers alone.)

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/os/wait_counters.h"
#include "tasking/tasks.h"

namespace {

using bench::monotonic_ns;

std::int64_t process_cpu_ns() {
  return bench::cpu_ns(RUSAGE_SELF);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long one measured run may take, and how many trips it may make.
struct run_limits {
  std::int64_t warm_up_trips;
  std::int64_t max_trips;
  std::int64_t max_ns;
};

// What one run of one implementation measured; counts are per trip.
struct trip_figures {
  std::int64_t p50_ns = 0;
  std::int64_t p99_ns = 0;
  std::int64_t cpu_per_trip_ns = 0;
  std::int64_t trips = 0;
  double sleeps = 0;  // voluntary context switches
  // The runtime's own wait counts (zero for the baselines).
  double yields = 0, spins = 0, spins_met = 0, spins_no_credit = 0, beside = 0;
};

// The CPUs the serving side pins itself to as it starts (empty: it keeps
// the mask it inherits).
std::vector<int> server_cpus;

// Times `trip` (one round trip from the asking side) under `limits`.
trip_figures time_trips(const run_limits& limits, const std::function<void()>& trip) {
  for (std::int64_t i = 0; i < limits.warm_up_trips; ++i)
    trip();
  std::vector<std::int64_t> times;
  times.reserve(static_cast<std::size_t>(limits.max_trips));
  const std::int64_t switches_start = bench::voluntary_switches();
  const tasking::os::wait_counts counts_start = tasking::os::wait_totals();
  const std::int64_t cpu_start = process_cpu_ns();
  const std::int64_t start = monotonic_ns();
  std::int64_t last = start;
  while (static_cast<std::int64_t>(times.size()) < limits.max_trips &&
         last - start < limits.max_ns) {
    trip();
    const std::int64_t now = monotonic_ns();
    times.push_back(now - last);
    last = now;
  }
  const std::int64_t cpu = process_cpu_ns() - cpu_start;
  const tasking::os::wait_counts counts = tasking::os::wait_totals();
  const std::int64_t switches = bench::voluntary_switches() - switches_start;
  std::sort(times.begin(), times.end());
  trip_figures f;
  f.trips = static_cast<std::int64_t>(times.size());
  f.p50_ns = times[times.size() / 2];
  f.p99_ns = times[(times.size() * 99 + 99) / 100 - 1];
  f.cpu_per_trip_ns = cpu / f.trips;
  const auto per_trip = [&](tasking::os::wait_event e) {
    return static_cast<double>(counts[e] - counts_start[e]) / static_cast<double>(f.trips);
  };
  f.sleeps = static_cast<double>(switches) / static_cast<double>(f.trips);
  f.yields = per_trip(tasking::os::wait_event::yield);
  f.spins = per_trip(tasking::os::wait_event::spin);
  f.spins_met = per_trip(tasking::os::wait_event::spin_met);
  f.spins_no_credit = per_trip(tasking::os::wait_event::spin_no_credit);
  f.beside = per_trip(tasking::os::wait_event::beside_partner);
  return f;
}

// ---------------------------------------------------------------------------
// The runtime: the environment task calls an owner that waits in accept_call.

constexpr tasking::entry_index serve_entry = 1;

// Serves entry 1 with an empty body: `*expected` calls, or (when that is
// negative) until a call whose parameter block is not null.
void accepting_owner(void* arg) {
  const tasking::task_body_scope completes;
  const std::int64_t expected = *static_cast<const std::int64_t*>(arg);
  bench::pin_calling_thread(server_cpus);
  tasking::complete_activation();
  for (std::int64_t served = 0; served != expected;) {
    const bool last = tasking::accept_call(serve_entry) != nullptr;
    tasking::complete_rendezvous();
    ++served;
    if (last) break;
  }
}

// Serves entry 1 with an empty body, each call accepted by a selective_wait
// with a terminate alternative, until the scope ends.
void terminate_form_owner(void*) {
  const tasking::task_body_scope completes;
  bench::pin_calling_thread(server_cpus);
  tasking::complete_activation();
  const tasking::accept_alternative alternative{false, serve_entry};
  while (
      !tasking::selective_wait({&alternative, 1}, tasking::select_mode::terminate_mode).terminated)
    tasking::complete_rendezvous();
}

trip_figures terminate_form_trips(const run_limits& limits) {
  const bool ready = true;
  tasking::master_scope master;
  const tasking::task_id owner = tasking::create_task(
      tasking::unspecified_priority, tasking::unspecified_size, 1, master.level(),
      terminate_form_owner, nullptr, &ready, master.chain(), "owner");
  master.activate();
  return time_trips(limits, [owner] { tasking::call_simple(owner, serve_entry, nullptr); });
}

trip_figures runtime_trips(const run_limits& limits) {
  const bool ready = true;
  bool last = true;
  const std::int64_t until_told = -1;
  trip_figures f;
  tasking::master_scope master;
  const tasking::task_id owner = tasking::create_task(
      tasking::unspecified_priority, tasking::unspecified_size, 1, master.level(), accepting_owner,
      const_cast<std::int64_t*>(&until_told), &ready, master.chain(), "owner");
  master.activate();
  f = time_trips(limits, [owner] { tasking::call_simple(owner, serve_entry, nullptr); });
  tasking::call_simple(owner, serve_entry, &last);
  return f;
}

// ---------------------------------------------------------------------------
// Baselines. Each is a one-slot channel per direction; the server answers
// every request until it reads a stop.

// std::mutex and std::condition_variable; nothing spins.
class condvar_slot {
 public:
  void post(std::uint32_t v) {
    {
      const std::lock_guard lock(m_);
      value_ = v;
      full_ = true;
    }
    cv_.notify_one();
  }
  std::uint32_t take() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return full_; });
    full_ = false;
    return value_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool full_ = false;  // guarded by m_
  std::uint32_t value_ = 0;
};

// C++20 atomic wait and notify: the library decides how to wait.
class atomic_wait_slot {
 public:
  void post(std::uint32_t v) {
    // Release: the taker sees what was written before.
    word_.store(v + 1, std::memory_order_release);
    word_.notify_one();
  }
  std::uint32_t take() {
    word_.wait(0, std::memory_order_acquire);
    const std::uint32_t v = word_.load(std::memory_order_acquire) - 1;
    // Relaxed: the next post comes only after this side has answered.
    word_.store(0, std::memory_order_relaxed);
    return v;
  }

 private:
  std::atomic<std::uint32_t> word_{0};
};

// The spin of the spinning futex waits (futex_spin and the fan-in twin): a
// waiter looks for up to this long before it sleeps.
constexpr std::int64_t spin_budget_ns = 10'000;

// Spins until `ready()` holds, for up to spin_ns (none when it is not
// positive); says whether it came.
template <typename Ready>
bool spin_until(std::int64_t spin_ns, Ready ready) {
  if (spin_ns <= 0) return false;
  const std::int64_t until = monotonic_ns() + spin_ns;
  while (!ready()) {
    if (monotonic_ns() >= until) return false;
    cpu_relax();
  }
  return true;
}

// FUTEX_WAIT_PRIVATE (sleeps while `word` holds `value`) or
// FUTEX_WAKE_PRIVATE (wakes up to `value` sleepers) on `word`.
void futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

// One futex word; the taker spins for up to spin_ns before it sleeps.
class futex_slot {
 public:
  explicit futex_slot(std::int64_t spin_ns) : spin_ns_(spin_ns) {}
  void post(std::uint32_t v) {
    value_ = v;
    // Release: the taker that sees posted sees value_.
    if (word_.exchange(posted, std::memory_order_release) == sleeping)
      futex(word_, FUTEX_WAKE_PRIVATE, 1);
  }
  std::uint32_t take() {
    spin_until(spin_ns_, [this] { return word_.load(std::memory_order_acquire) == posted; });
    // From empty to sleeping, unless the post has come; the poster that
    // replaces sleeping by posted wakes this thread.
    std::uint32_t seen = empty;
    if (word_.compare_exchange_strong(seen, sleeping, std::memory_order_acquire)) {
      while (word_.load(std::memory_order_acquire) == sleeping)
        futex(word_, FUTEX_WAIT_PRIVATE, sleeping);
    }
    // Relaxed: the next post comes only after this side has answered.
    word_.store(empty, std::memory_order_relaxed);
    return value_;
  }

 private:
  static constexpr std::uint32_t empty = 0;
  static constexpr std::uint32_t posted = 1;
  static constexpr std::uint32_t sleeping = 2;
  const std::int64_t spin_ns_;
  std::atomic<std::uint32_t> word_{empty};
  std::uint32_t value_ = 0;  // written before the release exchange, read after acquire
};

// Both sides spin; nobody ever sleeps.
class spin_slot {
 public:
  void post(std::uint32_t v) {
    // Release: the taker sees what was written before.
    word_.store(v + 1, std::memory_order_release);
  }
  std::uint32_t take() {
    std::uint32_t w;
    while ((w = word_.load(std::memory_order_acquire)) == 0)
      cpu_relax();
    // Relaxed: the next post comes only after this side has answered.
    word_.store(0, std::memory_order_relaxed);
    return w - 1;
  }

 private:
  std::atomic<std::uint32_t> word_{0};
};

constexpr std::uint32_t stop_value = 1;

template <typename Slot, typename... Args>
trip_figures slot_trips(const run_limits& limits, Args... args) {
  Slot request(args...);
  Slot response(args...);
  std::thread server([&] {
    bench::pin_calling_thread(server_cpus);
    for (;;) {
      const std::uint32_t v = request.take();
      response.post(v);
      if (v == stop_value) break;
    }
  });
  const trip_figures f = time_trips(limits, [&] {
    request.post(0);
    response.take();
  });
  request.post(stop_value);
  response.take();
  server.join();
  return f;
}

// ---------------------------------------------------------------------------
// Placements.

struct placement {
  const char* name;
  std::vector<int> asker;   // the asking thread's CPUs (empty: the process's mask)
  std::vector<int> server;  // the serving thread's
};

std::vector<placement> choose_placements(std::string& chosen) {
  const std::vector<int> cpus = bench::cpus_least_busy_first(300);
  std::vector<placement> result;
  if (cpus.size() >= 2) {
    result.push_back({"pinned", {cpus[0]}, {cpus[1]}});
    result.push_back({"two_cpus", {cpus[0], cpus[1]}, {cpus[0], cpus[1]}});
  }
  result.push_back({"all_cpus", {}, {}});
  result.push_back({"one_core", {cpus[0]}, {cpus[0]}});
  char text[32];
  if (cpus.size() >= 2) {
    std::snprintf(text, sizeof text, "%d,%d", cpus[0], cpus[1]);
  } else {
    std::snprintf(text, sizeof text, "%d", cpus[0]);
  }
  chosen = text;
  return result;
}

// The Go ping-pong in placement `p`: both goroutines on the process's CPUs,
// or (pinned) each locked to a thread pinned to its side's one CPU.
bool go_trips(const char* program, const placement& p, const run_limits& limits, trip_figures& f) {
  const bool pinned = p.asker.size() == 1 && p.asker != p.server;
  std::vector<int> both = p.asker;
  both.insert(both.end(), p.server.begin(), p.server.end());
  std::vector<long long> v;
  if (!bench::run_for_numbers(
          program,
          {"pingpong", std::to_string(limits.max_trips), std::to_string(limits.max_ns),
           std::to_string(pinned ? p.asker[0] : -1), std::to_string(pinned ? p.server[0] : -1)},
          both, v) ||
      v.size() != 5 || v[3] <= 0) {
    return false;
  }
  f = {v[0], v[1], v[2], v[3], static_cast<double>(v[4]) / static_cast<double>(v[3])};
  return true;
}

// ---------------------------------------------------------------------------
// K callers on one owner. Each implementation runs K callers that share a
// batch of calls (`each` apiece) to one server, and says whether every call
// was served once.

struct caller_orders {
  tasking::task_id owner = nullptr;
  std::int64_t calls = 0;
};

void calling_task(void* arg) {
  const tasking::task_body_scope completes;
  const auto& orders = *static_cast<const caller_orders*>(arg);
  tasking::complete_activation();
  for (std::int64_t i = 0; i < orders.calls; ++i)
    tasking::call_simple(orders.owner, serve_entry, nullptr);
}

// The owner accepts exactly each * k calls and every caller makes `each`:
// a call lost or served twice would leave the run hanging.
bool runtime_callers(int k, std::int64_t each) {
  const bool ready = true;
  std::int64_t expected = each * k;
  std::vector<caller_orders> orders(static_cast<std::size_t>(k));
  tasking::master_scope master;
  const tasking::task_id owner = tasking::create_task(
      tasking::unspecified_priority, tasking::unspecified_size, 1, master.level(), accepting_owner,
      &expected, &ready, master.chain(), "owner");
  for (auto& o : orders) {
    o = {owner, each};
    tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0,
                         master.level(), calling_task, &o, &ready, master.chain(), "caller");
  }
  master.activate();
  return true;
}

// As the runtime's: the server serves each * k requests, and a request lost
// or served twice would leave a client waiting.
bool condvar_callers(int k, std::int64_t each) {
  std::vector<std::unique_ptr<condvar_slot>> answers;
  for (int i = 0; i < k; ++i)
    answers.push_back(std::make_unique<condvar_slot>());
  // A queue of requests under one mutex, so that K clients can ask at once.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint32_t> queue;  // guarded by m
  std::thread server([&] {
    for (std::int64_t served = 0; served < each * k; ++served) {
      std::uint32_t client;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !queue.empty(); });
        client = queue.front();
        queue.erase(queue.begin());
      }
      answers[client]->post(0);
    }
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < k; ++i) {
    clients.emplace_back([&, i] {
      for (std::int64_t c = 0; c < each; ++c) {
        {
          const std::lock_guard lock(m);
          queue.push_back(static_cast<std::uint32_t>(i));
        }
        cv.notify_one();
        answers[static_cast<std::size_t>(i)]->take();
      }
    });
  }
  for (auto& c : clients)
    c.join();
  server.join();
  return true;
}

// The fan-in twin: K callers on one server written by hand on OS threads,
// one thread per caller, the least such a design can cost. Every wait, a
// caller's for its answer and the server's for the next request, spins for
// up to spin_budget_ns and then sleeps on a futex, as futex_spin's does.
//
// The requests go through a lock-free ring of K slots, taken in the order of
// their tickets. A caller takes a ticket t (one fetch_add on tail_), writes t
// and its own index into slot t % K in one word, and waits on its own
// futex_slot for the answer; the server takes tickets 0, 1, 2... in turn,
// waiting for each slot to show its ticket, and answers on that caller's
// futex_slot with the ticket, which the caller checks. As a caller has at most one request out, K
// slots never overflow: tickets t..t+K belong to K callers, so one of them took its second after
// the server had answered its first and so read slot t.
//
// The server sleeps only after saying so (server_state_ = sleeping) and then
// looking at the slot once more; a caller, once its request is in the slot,
// looks at server_state_. Both writes and both reads are seq_cst, so either
// the server sees the request or the caller sees the server asleep; the one
// caller that turns sleeping into awake wakes it.
class fan_in_twin {
 public:
  explicit fan_in_twin(int k)
      : k_(static_cast<std::uint64_t>(k)),
        ring_(std::make_unique<ring_slot[]>(k_)),
        answers_(std::make_unique<answer_slot[]>(k_)),
        served_(k_, 0) {}

  // One call of caller `i`: ask, wake the server if it sleeps, wait for the
  // answer.
  void call(std::uint32_t i) {
    // Acquire and release: the tickets' chain of read-modify-writes carries
    // the server's reading of a slot to the caller who takes it next.
    const std::uint64_t t = tail_.fetch_add(1, std::memory_order_acq_rel);
    // Seq_cst, as the read of server_state_ after it: see the class comment.
    ring_[t % k_].word.store(((t + 1) << caller_bits) | i, std::memory_order_seq_cst);
    if (server_state_.load(std::memory_order_seq_cst) == sleeping &&
        server_state_.exchange(awake, std::memory_order_relaxed) == sleeping) {
      futex(server_state_, FUTEX_WAKE_PRIVATE, 1);
    }
    answer_slot& answer = answers_[i];
    if (answer.slot.take() == static_cast<std::uint32_t>(t)) ++answer.right;
  }

  // Serves `calls` requests in the order of their tickets.
  void serve(std::int64_t calls) {
    for (std::uint64_t t = 0; t < static_cast<std::uint64_t>(calls); ++t) {
      const std::uint64_t caller = take(t);
      if (caller >= k_) {
        std::fprintf(stderr, "fan_in_twin::serve: ticket %llu names caller %llu of %llu\n",
                     static_cast<unsigned long long>(t), static_cast<unsigned long long>(caller),
                     static_cast<unsigned long long>(k_));
        std::abort();
      }
      ++served_[caller];
      answers_[caller].slot.post(static_cast<std::uint32_t>(t));
    }
  }

  // After the threads have joined: the server served every caller `each`
  // times, and every caller had `each` answers to its own tickets.
  bool served_each(std::int64_t each) const {
    for (std::uint64_t i = 0; i < k_; ++i) {
      if (served_[i] != each || answers_[i].right != each) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t awake = 0;
  static constexpr std::uint32_t sleeping = 1;
  static constexpr int caller_bits = 16;  // a slot's word: (ticket + 1) << 16 | caller

  struct alignas(64) ring_slot {
    std::atomic<std::uint64_t> word{0};
  };
  struct alignas(64) answer_slot {
    futex_slot slot{spin_budget_ns};
    std::int64_t right = 0;  // answers to the caller's own ticket; the caller's alone
  };

  // The caller of ticket t, once its request is in its slot.
  std::uint64_t take(std::uint64_t t) {
    std::atomic<std::uint64_t>& word = ring_[t % k_].word;
    std::uint64_t seen = 0;
    const auto asked = [&](std::memory_order order) {
      seen = word.load(order);
      return seen >> caller_bits == t + 1;
    };
    // Acquire while spinning: the caller's writes before its request are seen.
    if (!spin_until(spin_budget_ns, [&] { return asked(std::memory_order_acquire); })) {
      // Seq_cst, the write of server_state_ and the look after it: see the
      // class comment.
      server_state_.store(sleeping, std::memory_order_seq_cst);
      while (!asked(std::memory_order_seq_cst)) {
        futex(server_state_, FUTEX_WAIT_PRIVATE, sleeping);
        // Woken by a caller of a later ticket, or for nothing: say so again.
        server_state_.store(sleeping, std::memory_order_seq_cst);
      }
      // Relaxed: only callers read it, to spare a wake-up.
      server_state_.store(awake, std::memory_order_relaxed);
    }
    return seen & ((std::uint64_t{1} << caller_bits) - 1);
  }

  const std::uint64_t k_;
  const std::unique_ptr<ring_slot[]> ring_;
  const std::unique_ptr<answer_slot[]> answers_;
  std::vector<std::int64_t> served_;  // calls per caller; the server's alone
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<std::uint32_t> server_state_{awake};
};

bool twin_callers(int k, std::int64_t each) {
  fan_in_twin twin(k);
  std::thread server([&] { twin.serve(each * k); });
  std::vector<std::thread> callers;
  for (int i = 0; i < k; ++i) {
    callers.emplace_back([&, i] {
      for (std::int64_t c = 0; c < each; ++c)
        twin.call(static_cast<std::uint32_t>(i));
    });
  }
  for (auto& c : callers)
    c.join();
  server.join();
  return twin.served_each(each);
}

// What one run of K callers measured, per call: wall time and CPU time of
// the whole process, thread and task start-up included, voluntary context
// switches, and the runtime's wait counts (zero for the others).
struct per_call {
  std::int64_t wall_ns = 0;
  std::int64_t cpu_ns = 0;
  double sleeps = 0;
  double spins = 0, spins_met = 0, beside = 0;
  bool served_once = false;
};

per_call time_callers(int k, std::int64_t calls, bool (*run)(int, std::int64_t)) {
  const std::int64_t each = calls / k;
  const std::int64_t switches = bench::voluntary_switches();
  const tasking::os::wait_counts counts = tasking::os::wait_totals();
  const std::int64_t cpu_start = process_cpu_ns();
  const std::int64_t start = monotonic_ns();
  const bool served_once = run(k, each);
  const std::int64_t wall = monotonic_ns() - start;
  const std::int64_t cpu = process_cpu_ns() - cpu_start;
  const tasking::os::wait_counts after = tasking::os::wait_totals();
  const auto total = static_cast<double>(each * k);
  const auto per_call_of = [&](tasking::os::wait_event e) {
    return static_cast<double>(after[e] - counts[e]) / total;
  };
  per_call r;
  r.wall_ns = wall / (each * k);
  r.cpu_ns = cpu / (each * k);
  r.sleeps = static_cast<double>(bench::voluntary_switches() - switches) / total;
  r.spins = per_call_of(tasking::os::wait_event::spin);
  r.spins_met = per_call_of(tasking::os::wait_event::spin_met);
  r.beside = per_call_of(tasking::os::wait_event::beside_partner);
  r.served_once = served_once;
  return r;
}

// Go's fan-in: it prints wall and CPU time per call and its voluntary
// context switches; like the runtime, it would hang on a call lost.
bool go_callers(const char* program, int k, std::int64_t calls, per_call& r) {
  std::vector<long long> v;
  if (!bench::run_for_numbers(program, {"fanin", std::to_string(k), std::to_string(calls)}, {},
                              v) ||
      v.size() != 3) {
    return false;
  }
  r.wall_ns = v[0];
  r.cpu_ns = v[1];
  r.sleeps = static_cast<double>(v[2]) / static_cast<double>(calls / k * k);
  r.served_once = true;
  return true;
}

// The median of each figure over `runs`; served once when every run was.
per_call median_of(std::vector<per_call> runs) {
  per_call m;
  if (runs.empty()) return m;
  const auto mid = [&](auto field) {
    std::sort(runs.begin(), runs.end(),
              [&](const per_call& a, const per_call& b) { return a.*field < b.*field; });
    return runs[runs.size() / 2].*field;
  };
  m.wall_ns = mid(&per_call::wall_ns);
  m.cpu_ns = mid(&per_call::cpu_ns);
  m.sleeps = mid(&per_call::sleeps);
  m.spins = mid(&per_call::spins);
  m.spins_met = mid(&per_call::spins_met);
  m.beside = mid(&per_call::beside);
  m.served_once =
      std::all_of(runs.begin(), runs.end(), [](const per_call& r) { return r.served_once; });
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  const char* json = nullptr;
  const char* go = nullptr;
  const char* only_placement = nullptr;
  const char* only_impl = nullptr;
  bool callers_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      json = argv[++i];
    } else if (std::strcmp(argv[i], "--go") == 0 && i + 1 < argc) {
      go = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 2 < argc) {
      only_placement = argv[++i];
      only_impl = argv[++i];
    } else if (std::strcmp(argv[i], "--callers") == 0) {
      callers_only = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--json FILE] [--go PROGRAM] [--only PLACEMENT IMPL] "
                   "[--callers]\n",
                   argv[0]);
      return 2;
    }
  }
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();

  const run_limits limits =
      quick ? run_limits{100, 2000, 20'000'000} : run_limits{2000, 20000, 150'000'000};
  const int repetitions = quick ? 1 : 5;

  struct implementation {
    const char* name;
    std::function<trip_figures(const run_limits&)> run;
  };
  std::vector<implementation> impls = {
      {"runtime", runtime_trips},
      {"runtime_term", terminate_form_trips},
      {"condvar", [](const run_limits& l) { return slot_trips<condvar_slot>(l); }},
      {"atomic_wait", [](const run_limits& l) { return slot_trips<atomic_wait_slot>(l); }},
      {"futex", [](const run_limits& l) { return slot_trips<futex_slot>(l, std::int64_t{0}); }},
      {"futex_spin", [](const run_limits& l) { return slot_trips<futex_slot>(l, spin_budget_ns); }},
      {"pure_spin", [](const run_limits& l) { return slot_trips<spin_slot>(l); }},
  };
  std::string chosen;
  std::vector<placement> placements = choose_placements(chosen);
  if (callers_only) placements.clear();
  if (only_placement != nullptr) {
    // A diagnostic run of one implementation in one placement (for perf,
    // say): no K callers.
    std::erase_if(placements,
                  [&](const placement& p) { return std::strcmp(p.name, only_placement) != 0; });
    std::erase_if(impls,
                  [&](const implementation& m) { return std::strcmp(m.name, only_impl) != 0; });
    go = nullptr;
  }
  cpu_set_t original;
  sched_getaffinity(0, sizeof original, &original);

  // results[placement][implementation][repetition]
  const std::size_t n_impl = impls.size() + 1;  // + go
  std::vector<std::vector<std::vector<trip_figures>>> results(
      placements.size(), std::vector<std::vector<trip_figures>>(n_impl));
  // The rest of the machine's busy CPUs over each placement's windows, and
  // the load average as they opened.
  std::vector<std::vector<double>> others(placements.size()), loadavg(placements.size());
  for (int rep = 0; rep < repetitions; ++rep) {
    for (std::size_t p = 0; p < placements.size(); ++p) {
      const bench::load_window window;
      bench::pin_calling_thread(placements[p].asker);
      server_cpus = placements[p].server;
      for (std::size_t j = 0; j < impls.size(); ++j) {
        const std::size_t i = (j + static_cast<std::size_t>(rep)) % impls.size();
        results[p][i].push_back(impls[i].run(limits));
      }
      trip_figures g;
      if (go != nullptr && go_trips(go, placements[p], limits, g)) {
        results[p][impls.size()].push_back(g);
      }
      sched_setaffinity(0, sizeof original, &original);
      others[p].push_back(window.others_busy());
      loadavg[p].push_back(window.loadavg());
    }
  }
  server_cpus.clear();

  const auto median = [](auto v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? typename decltype(v)::value_type{} : v[v.size() / 2];
  };
  std::FILE* out = json != nullptr ? std::fopen(json, "w") : nullptr;
  if (out != nullptr) std::fprintf(out, "{\"cpus\": \"%s\", \"round_trips\": [\n", chosen.c_str());
  std::printf("round trips (CPUs %s), medians of %d repetitions; counts per trip:\n",
              chosen.c_str(), repetitions);
  std::printf("%-9s %-12s %9s %9s %9s %7s %7s %7s %7s %7s\n", "placement", "impl", "p50_ns",
              "p99_ns", "cpu_ns", "sleeps", "yields", "spins", "met", "nocred");
  bool first = true;
  for (std::size_t p = 0; p < placements.size(); ++p) {
    const double load = median(others[p]), avg = median(loadavg[p]);
    std::printf("%-9s load: %.1f other CPUs busy, load average %.1f\n", placements[p].name, load,
                avg);
    if (out != nullptr) {
      std::fprintf(out,
                   "%s  {\"placement\": \"%s\", \"impl\": \"load\", \"others_busy\": %.2f, "
                   "\"loadavg\": %.2f}",
                   first ? "" : ",\n", placements[p].name, load, avg);
      first = false;
    }
    for (std::size_t i = 0; i < n_impl; ++i) {
      const auto& runs = results[p][i];
      const char* name = i < impls.size() ? impls[i].name : "go_channel";
      if (runs.empty()) {
        if (i == impls.size()) {
          std::printf("%-9s %-12s skipped: %s\n", placements[p].name, name,
                      go == nullptr ? "no Go program given (--go)" : "the Go program failed");
        }
        continue;
      }
      std::vector<std::int64_t> p50, p99, cpu;
      std::vector<double> sleeps, yields, spins, met, no_credit, beside;
      for (const auto& r : runs) {
        p50.push_back(r.p50_ns);
        p99.push_back(r.p99_ns);
        cpu.push_back(r.cpu_per_trip_ns);
        sleeps.push_back(r.sleeps);
        yields.push_back(r.yields);
        spins.push_back(r.spins);
        met.push_back(r.spins_met);
        no_credit.push_back(r.spins_no_credit);
        beside.push_back(r.beside);
      }
      const auto m50 = static_cast<long long>(median(p50));
      const auto m99 = static_cast<long long>(median(p99));
      const auto mcpu = static_cast<long long>(median(cpu));
      const double msl = median(sleeps), myi = median(yields), msp = median(spins),
                   mmet = median(met), mnc = median(no_credit), mbe = median(beside);
      std::printf("%-9s %-12s %9lld %9lld %9lld %7.3f %7.3f %7.3f %7.3f %7.3f\n",
                  placements[p].name, name, m50, m99, mcpu, msl, myi, msp, mmet, mnc);
      if (out != nullptr) {
        std::fprintf(out,
                     ",\n  {\"placement\": \"%s\", \"impl\": \"%s\", \"p50_ns\": %lld, "
                     "\"p99_ns\": %lld, \"cpu_ns\": %lld, \"sleeps\": %.4f, \"yields\": %.4f, "
                     "\"spins\": %.4f, \"spins_met\": %.4f, \"spins_no_credit\": %.4f, "
                     "\"beside\": %.4f, \"runs_p99_ns\": [",
                     placements[p].name, name, m50, m99, mcpu, msl, myi, msp, mmet, mnc, mbe);
        for (std::size_t r = 0; r < runs.size(); ++r)
          std::fprintf(out, "%s%lld", r == 0 ? "" : ", ", static_cast<long long>(runs[r].p99_ns));
        std::fprintf(out, "]}");
      }
    }
  }

  // K callers, unpinned: the in-process implementations in a rotating order,
  // then Go's.
  if (only_placement != nullptr) return 0;
  const std::int64_t calls = quick ? 1600 : 32000;
  const int caller_reps = quick ? 1 : 3;
  struct caller_implementation {
    const char* name;
    bool (*run)(int, std::int64_t);
  };
  const std::array<caller_implementation, 3> callers = {
      {{"runtime", runtime_callers}, {"twin", twin_callers}, {"condvar", condvar_callers}}};
  std::printf(
      "\nK callers on one owner (unpinned), per call, medians of %d; twin: the futex "
      "with a 10 us spin by hand, and whether it served every call once:\n",
      caller_reps);
  std::printf("%3s %-26s %-31s %-26s %-26s %6s %6s %s\n", "K", "runtime wall/cpu/sleeps",
              "twin wall/cpu/sleeps/served", "condvar wall/cpu/sleeps", "go wall/cpu/sleeps",
              "spins", "met", "load (others busy, average)");
  if (out != nullptr) std::fprintf(out, "\n], \"callers\": [\n");
  first = true;
  for (const int k : {1, 2, 4, 8, 16}) {
    const bench::load_window window;
    std::array<std::vector<per_call>, callers.size() + 1> runs;  // + go
    for (int rep = 0; rep < caller_reps; ++rep) {
      for (std::size_t j = 0; j < callers.size(); ++j) {
        const std::size_t i = (j + static_cast<std::size_t>(rep)) % callers.size();
        runs[i].push_back(time_callers(k, calls, callers[i].run));
      }
      per_call g;
      if (go != nullptr && go_callers(go, k, calls, g)) runs[callers.size()].push_back(g);
    }
    const double load = window.others_busy(), avg = window.loadavg();
    std::array<per_call, callers.size() + 1> m;
    for (std::size_t i = 0; i < runs.size(); ++i)
      m[i] = median_of(runs[i]);
    const bool go_ran = !runs[callers.size()].empty();
    const auto cell = [](const per_call& c) {
      char text[48];
      std::snprintf(text, sizeof text, "%lld/%lld/%.3f", static_cast<long long>(c.wall_ns),
                    static_cast<long long>(c.cpu_ns), c.sleeps);
      return std::string(text);
    };
    const std::string twin = cell(m[1]) + (m[1].served_once ? "/ok" : "/WRONG");
    std::printf("%3d %-26s %-31s %-26s %-26s %6.3f %6.3f %.1f, %.1f\n", k, cell(m[0]).c_str(),
                twin.c_str(), cell(m[2]).c_str(), go_ran ? cell(m[3]).c_str() : "skipped",
                m[0].spins, m[0].spins_met, load, avg);
    if (out != nullptr) {
      std::fprintf(out, "%s  {\"k\": %d, \"others_busy\": %.2f, \"loadavg\": %.2f",
                   first ? "" : ",\n", k, load, avg);
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (i == callers.size() && !go_ran) continue;
        const char* name = i < callers.size() ? callers[i].name : "go";
        std::fprintf(out, ", \"%s_wall_ns\": %lld, \"%s_cpu_ns\": %lld, \"%s_sleeps\": %.4f", name,
                     static_cast<long long>(m[i].wall_ns), name,
                     static_cast<long long>(m[i].cpu_ns), name, m[i].sleeps);
      }
      std::fprintf(out,
                   ", \"twin_served_once\": %s, \"spins\": %.4f, \"spins_met\": %.4f, "
                   "\"beside\": %.4f}",
                   m[1].served_once ? "true" : "false", m[0].spins, m[0].spins_met, m[0].beside);
      first = false;
    }
  }
  if (out != nullptr) {
    std::fprintf(out, "\n]}\n");
    std::fclose(out);
  }
  return 0;
}
