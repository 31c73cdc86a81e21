#include "tasking/quiescence.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "real_time/clock.h"
#include "tasking/internal/monitor.h"
#include "tasking/internal/mutant.h"
#include "tasking/internal/task_record.h"
#include "tasking/os/sanitizer_annotations.h"
#include "tasking/os/valgrind_annotations.h"
#include "tasking/snapshot.h"

namespace tasking {

using internal::all_tasks_list;
using internal::rts_lock;
using real_time::no_deadline;
using real_time::Time;

namespace {

// How often the monitor looks on the real clock when nothing tells it to:
// a deadlock is reported within this and a look.
constexpr std::int64_t look_period_ns = 250'000'000;
// How soon it looks again when only a thread it does not know held it back.
constexpr std::int64_t retry_ns = 1'000'000;
// Tasks and threads a look finds room for without allocating.
constexpr std::size_t reserved_views = 512;

// What one look found of one task, read under the task's lock.
struct task_look {
  task_id t = nullptr;
  task_states state = task_states::unactivated;
  os::os_cond::sleep_view sleep;
  Time wake_at = no_deadline;
  int thread_id = 0;
  task_id activator = nullptr;
  bool blocked = false;
};

enum class outcome : std::uint8_t {
  running,   // some task may go on: look again after the next sleep
  unknown,   // a thread the runtime does not know may go on: look again soon
  settled,   // acted on a moment when every task was blocked
  deadlock,  // every task blocked for good: the report is due
};

struct monitor_state {
  os::os_mutex m;
  os::os_cond cv{m};                    // the monitor's thread is its one waiter
  bool look_now GUARDED_BY(m) = false;  // a task went to sleep since the last look
  bool stopping GUARDED_BY(m) = false;
  std::int32_t quiescence_waiters GUARDED_BY(m) = 0;
  os::os_thread thread;
  // Written by the monitor's thread as it starts.
  os::checker_exempt_atomic<int> own_thread_id{0};
  // Threads that a sanitizer's run-time started with the runtime's first
  // thread.
  std::vector<int> toolchain_threads GUARDED_BY(m);
  // The virtual clock's observer.
  real_time::virtual_clock::instant_observer observer GUARDED_BY(m) = nullptr;
  void* observer_context GUARDED_BY(m) = nullptr;
  // The monitor thread's own: what one look found, and copies of the above.
  std::vector<task_look> views;
  std::vector<task_look> running_views;  // on the virtual clock: tasks not in a runtime wait
  std::vector<int> thread_ids;
  std::vector<int> known_threads;
  real_time::virtual_clock::instant_observer look_observer = nullptr;
  void* look_observer_context = nullptr;
  // On the real clock, what the last look found: no deadlock can begin
  // before this instant (the latest end of a delay some task was in), 0 when
  // it found no task in a delay.
  Time quiet_until = 0;
  // On the virtual clock, what the looks that found some task running saw of
  // every task (watch_for_stall): the signature of their states and signals,
  // since when (real time) it has not changed, and whether that stall has
  // been told of.
  std::uint64_t stall_signature = 0;
  std::int64_t stall_since = 0;  // of the monotonic clock
  bool stall_told = false;
};

// Made once and never freed: the monitor runs until the process ends. The
// flags below are read without a lock; valgrind's checkers, which do not
// model atomics, leave them alone (valgrind_annotations.h).
monitor_state* monitor = nullptr;
os::checker_exempt_atomic<bool> monitor_running{false};
os::os_mutex start_lock;

// Whether the threads that a sanitizer's run-time starts with the process's
// first new thread have been told apart (record_toolchain_threads). Without
// a sanitizer in the process nothing starts such threads, and the runtime's
// first threads are started with no list of the process's threads around
// them (system calls, and a wait for each new thread's id).
os::checker_exempt_atomic<bool> first_thread_done{false};

bool same_sleep(const os::os_cond::sleep_view& a, const os::os_cond::sleep_view& b) {
  return a.parked == b.parked && a.woken == b.woken && a.signals == b.signals;
}

// The real clock's reading, on the scale of the tasks' deadlines
// (real_time::clock, whose instants count from the wall clock's epoch, not
// from the monotonic clock's).
Time real_clock_now() {
  return real_time::clock();
}

// Tells the monitor to look: a task has just gone to sleep.
void poke_monitor() {
  os::os_lock_guard lock(monitor->m);
  monitor->look_now = true;
  monitor->cv.signal();
}

// Set on the deadline keeper's thread: its sleeps matter too.
thread_local bool sleeps_tell_monitor = false;

// The park observer: only tasks, and the keeper, going to sleep matter.
void on_park() {
  if (internal::current_task() != nullptr || sleeps_tell_monitor) poke_monitor();
}

// Whether each sleep, and each task's end, should tell the monitor.
os::checker_exempt_atomic<bool> prompt_looks{false};
void update_park_observer() REQUIRES(monitor->m) {
  const bool wanted = real_time::on_virtual_clock() || monitor->quiescence_waiters > 0;
  prompt_looks.store(wanted, std::memory_order_release);
  os::set_park_observer(wanted ? on_park : nullptr);
}

// The deadlock report: stdio's buffers flushed, one write to standard
// error, then the end of the process. Every task sleeps for good and no thread but the monitor's
// runs in the runtime, so the view is of that moment.
[[noreturn]] void report_deadlock() {
  // What the program wrote through stdio and has not flushed yet comes first:
  // the process ends without running its exit handlers.
  std::fflush(nullptr);
  std::string text = "\ndeadlock: every task is blocked and nothing can wake any of them\n";
  text += to_text(take_snapshot());
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w <= 0) break;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  ::_exit(1);
}

// ---- the look ----

// Whether every thread of the process is one the runtime knows.
bool only_known_threads(const internal::keeper_view& keeper) {
  if (TASKING_MUTANT(foreign_threads_ignored)) return true;
  std::vector<int>& ids = monitor->thread_ids;
  if (!os::list_thread_ids(ids)) return false;
  const auto known = [&keeper](int id) {
    if (std::find(monitor->known_threads.begin(), monitor->known_threads.end(), id) !=
        monitor->known_threads.end()) {
      return true;
    }
    return std::any_of(monitor->views.begin(), monitor->views.end(),
                       [id](const task_look& v) { return v.thread_id == id; }) ||
           (keeper.held && id == keeper.thread_id) || internal::idle_dump_printer(id);
  };
  return std::all_of(ids.begin(), ids.end(), known);
}

// Signals `t` under its lock after `change` (run under it too).
template <typename Change>
void wake(task_id t, Change change) {
  os::os_lock_guard lock(t->l);
  change(t);
  t->cv.signal();
}

outcome act_on_quiescence(bool virtual_time, const internal::keeper_view& keeper)
    REQUIRES_SHARED(rts_lock) {
  std::vector<task_look>& views = monitor->views;
  bool any_waiter = false;
  Time next = no_deadline;
  for (const task_look& v : views) {
    if (v.state == task_states::quiescence_sleep) any_waiter = true;
    if (v.blocked) next = std::min(next, v.wake_at);
  }
  if (keeper.held) next = std::min(next, keeper.wake_at);
  if (TASKING_MUTANT(jump_before_waiters)) any_waiter = false;
  if (any_waiter) {
    // Asserting on this moment comes before moving on from it.
    for (const task_look& v : views) {
      if (v.state == task_states::quiescence_sleep) {
        wake(v.t, [](task_id t) NO_THREAD_SAFETY_ANALYSIS { t->others_blocked = true; });
      }
    }
    return outcome::settled;
  }
  if (next != no_deadline) {
    // On the real clock the time-outs come by themselves.
    if (!virtual_time) return outcome::settled;
    const Time now = real_time::internal::virtual_now.load(std::memory_order_relaxed);
    if (monitor->look_observer != nullptr)
      monitor->look_observer(now, monitor->look_observer_context);
    const Time to = std::max(now, next);
    real_time::internal::virtual_now.store(to, std::memory_order_release);
    if (TASKING_MUTANT(jump_without_wake)) return outcome::settled;
    for (const task_look& v : views) {
      if (v.blocked && v.wake_at <= to) wake(v.t, [](task_id) {});
    }
    if (keeper.held && keeper.wake_at <= to) internal::signal_deadline_keeper();
    return outcome::settled;
  }
  return outcome::deadlock;
}

// Whether some sleeper of the look waits for a deadline while no task waits
// for every other to be blocked.
bool deadline_pending(const internal::keeper_view& keeper) {
  bool deadline = keeper.held && keeper.wake_at != no_deadline;
  for (const task_look& v : monitor->views) {
    if (v.state == task_states::quiescence_sleep) return false;
    if (v.blocked && v.wake_at != no_deadline) deadline = true;
  }
  return deadline;
}

// How long the virtual clock may stand still, with no task changing state,
// before the monitor tells of a task that holds it still asleep outside the
// runtime's waits.
constexpr std::int64_t stall_report_ns = 2'000'000'000;

// Whether the kernel's thread `thread_id` of this process sleeps (in a
// system call: a futex of a std::mutex or condition variable, a read).
bool thread_sleeps(int thread_id) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", thread_id);
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char text[512];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // The state follows the command name, which ends with the last ')'.
  const char* end = std::strrchr(text, ')');
  return end != nullptr && end[1] == ' ' && (end[2] == 'S' || end[2] == 'D');
}

// On the virtual clock, a task that runs its own code holds time still; one
// whose thread sleeps outside the runtime's waits (on a condition variable
// of its own, say) holds it still for as long as that lasts, and no deadlock
// is reported, since nothing waits in the runtime. When a look that found
// some task running sees every task exactly as the looks of the last
// stall_report_ns saw them, and such a task among them, the monitor says so
// once on standard error, naming the tasks, so that a test that would hang
// in silence says why.
void watch_for_stall(std::uint64_t signature, const std::vector<task_look>& running) {
  monitor_state& s = *monitor;
  // Real time, whatever clock the tasks are on.
  std::int64_t now = 0;
  (void)os::read_clock(CLOCK_MONOTONIC, now);
  if (signature != s.stall_signature || s.stall_since == 0) {
    s.stall_signature = signature;
    s.stall_since = now;
    s.stall_told = false;
    return;
  }
  if (s.stall_told || now - s.stall_since < stall_report_ns) return;
  std::string names;
  for (const task_look& v : running) {
    if (v.thread_id == 0 || !thread_sleeps(v.thread_id)) continue;
    if (!names.empty()) names.append(", ");
    names.append("#");
    names.append(std::to_string(v.t->serial));
    names.append(" ");
    names.append(image_of(v.t));
  }
  if (names.empty()) return;
  s.stall_told = true;
  std::string text = "\nvirtual clock: time has stood still for ";
  text.append(std::to_string(stall_report_ns / 1'000'000'000));
  text.append(" s of real time, held by ");
  text.append(names);
  text.append(
      ", which is not in one of the runtime's waits but asleep outside them (on a condition "
      "variable or a lock of its own, in a system call): the clock moves only while every task "
      "waits in the runtime\n");
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

outcome look_at_tasks(bool virtual_time, const internal::keeper_view& keeper)
    REQUIRES_SHARED(rts_lock) {
  std::vector<task_look>& views = monitor->views;
  views.clear();
  const Time real_now = virtual_time ? 0 : real_clock_now();
  // First pass: every task with a thread must sleep in a runtime wait. It
  // reads every task, running or not, for the ends of the delays on the real
  // clock.
  monitor->quiet_until = 0;
  bool any_thread = false;
  bool running = false;
  Time quiet_until = 0;
  std::uint64_t signature = 0;  // of every task's state and signals (watch_for_stall)
  std::vector<task_look>& running_views = monitor->running_views;
  running_views.clear();
  for (task_id t = all_tasks_list; t != nullptr; t = t->all_tasks_link) {
    task_look v;
    v.t = t;
    bool delaying = false;
    Time delay_end = 0;
    {
      os::os_lock_guard lock(t->l);
      if (TASKING_MUTANT(look_without_task_lock)) t->l.unlock();
      v.state = t->state;
      v.sleep = t->cv.view();
      v.wake_at = t->wake_at;
      v.thread_id = t->thread_id;
      v.activator = t->activator;
      delaying = v.state == task_states::delay_sleep && !internal::cancel_pending(t);
      delay_end = t->wait_deadline;
      if (TASKING_MUTANT(look_without_task_lock)) t->l.lock();
    }
    if (!virtual_time && delaying && delay_end > real_now)
      quiet_until = std::max(quiet_until, delay_end);
    if (v.state != task_states::unactivated && v.state != task_states::terminated) {
      any_thread = true;
      v.blocked = internal::in_runtime_wait(v.state) && v.sleep.parked && !v.sleep.woken &&
                  (virtual_time || v.wake_at == no_deadline || v.wake_at > real_now);
      if (TASKING_MUTANT(ignore_handover)) v.blocked = internal::in_runtime_wait(v.state);
      if (TASKING_MUTANT(woken_as_blocked)) v.blocked |= v.sleep.woken;
      if (!v.blocked) running = true;
      if (virtual_time) {
        signature = signature * 1'000'003 + reinterpret_cast<std::uintptr_t>(t) +
                    static_cast<std::uint64_t>(v.state) * 65'537 + v.sleep.signals;
        if (!internal::in_runtime_wait(v.state)) running_views.push_back(v);
      }
    }
    if (!running) views.push_back(v);
    if (TASKING_MUTANT(one_pass)) internal::hold_fault_window_open(2);
  }
  monitor->quiet_until = quiet_until;
  if (running) {
    if (virtual_time) watch_for_stall(signature, running_views);
    return outcome::running;
  }
  // With no task left there is nothing to act on (the runtime is shutting
  // down).
  if (!any_thread) return outcome::running;
  // Second pass: each must still sleep the same sleep, no signal since.
  for (const task_look& v : views) {
    if (TASKING_MUTANT(one_pass)) break;
    if (!v.blocked) continue;
    os::os_lock_guard lock(v.t->l);
    if (v.t->state != v.state || !same_sleep(v.t->cv.view(), v.sleep)) return outcome::running;
  }
  // The keeper cannot change while the look holds its lock: one read.
  if (keeper.held && !(keeper.asleep && (virtual_time || keeper.wake_at == no_deadline ||
                                         keeper.wake_at > real_now))) {
    return outcome::running;
  }
  // On the real clock, with no task waiting for this moment, a deadline to
  // come leaves nothing to act on (its time-out ends that wait by itself):
  // said before the process's threads are listed, which costs system calls on
  // every periodic look of a program that sleeps in delays.
  if (!virtual_time && deadline_pending(keeper)) return outcome::settled;
  if (!only_known_threads(keeper)) return outcome::unknown;
  return act_on_quiescence(virtual_time, keeper);
}

outcome look() {
  {
    os::os_lock_guard lock(monitor->m);
    monitor->known_threads = monitor->toolchain_threads;
    monitor->known_threads.push_back(monitor->own_thread_id.load(std::memory_order_relaxed));
    monitor->look_observer = monitor->observer;
    monitor->look_observer_context = monitor->observer_context;
  }
  const bool virtual_time = real_time::on_virtual_clock();
  const internal::keeper_view keeper = internal::lock_deadline_keeper();
  rts_lock.lock_shared();
  outcome o = outcome::unknown;
  try {
    o = look_at_tasks(virtual_time, keeper);
  } catch (const std::bad_alloc&) {
    // More tasks than the room made, and no memory: look again later.
  }
  rts_lock.unlock_shared();
  internal::unlock_deadline_keeper(keeper);
  // Nothing can change any more: the view may be taken without the lock.
  if (o == outcome::deadlock) report_deadlock();
  return o;
}

// How long the monitor sleeps before its next look, when nothing tells it to
// look sooner; no_deadline: until told.
std::int64_t time_to_next_look(bool prompt, outcome last) {
  if (prompt) return last == outcome::unknown ? retry_ns : look_period_ns;
  const Time quiet_until = monitor->quiet_until;
  if (quiet_until == 0) return look_period_ns;
  // A delay that lasts for ever: no deadlock can ever begin, until a
  // cancellation tells the monitor.
  if (quiet_until > no_deadline - look_period_ns) return no_deadline;
  return std::max<Time>(quiet_until - real_clock_now(), 0) + look_period_ns;
}

void monitor_main(void*) {
  monitor_state& s = *monitor;
  s.own_thread_id.store(os::current_thread_id(), std::memory_order_release);
  s.m.lock();
  outcome last = outcome::running;
  for (;;) {
    if (!s.look_now && !s.stopping) {
      const bool prompt = real_time::on_virtual_clock() || s.quiescence_waiters > 0;
      const std::int64_t sleep_ns = time_to_next_look(prompt, last);
      if (sleep_ns == no_deadline) {
        s.cv.wait(s.m);
      } else {
        s.cv.wait_for(s.m, sleep_ns);
      }
    }
    if (s.stopping) break;  // the process is ending
    s.look_now = false;
    s.m.unlock();
    last = look();
    s.m.lock();
  }
  s.m.unlock();
}

// At the process's exit, before the runtime's locks are destroyed (the
// monitor must not hold one of them then): ends the monitor's thread, so
// that the process ends with no thread of the runtime's left.
void stop_monitor() {
  {
    os::os_lock_guard lock(monitor->m);
    monitor->stopping = true;
    monitor->cv.signal();
  }
  monitor->thread.join();
}

void record_toolchain_threads(const std::vector<int>& before, const std::vector<int>& after,
                              const std::vector<int>& started) {
  os::os_lock_guard lock(monitor->m);
  for (int id : after) {
    if (std::find(before.begin(), before.end(), id) == before.end() &&
        std::find(started.begin(), started.end(), id) == started.end()) {
      monitor->toolchain_threads.push_back(id);
    }
  }
  first_thread_done.store(true, std::memory_order_release);
}

}  // namespace

namespace internal {

void note_sleeps_of_this_thread() {
  sleeps_tell_monitor = true;
}

void note_task_ended() {
  if (prompt_looks.load(std::memory_order_acquire)) poke_monitor();
}

void note_cancellation() {
  if (monitor_running.load(std::memory_order_acquire)) poke_monitor();
}

bool first_thread_pending() {
  return !first_thread_done.load(std::memory_order_acquire) && os::sanitizer_in_process();
}

void list_threads_before(std::vector<int>& before) {
  os::list_thread_ids(before);
}

void note_first_threads(const std::vector<int>& before, const std::vector<int>& started) {
  os::os_lock_guard lock(start_lock);
  if (monitor == nullptr) monitor = new monitor_state;
  std::vector<int> after;
  os::list_thread_ids(after);
  record_toolchain_threads(before, after, started);
}

bool start_monitor() {
  if (monitor_running.load(std::memory_order_acquire)) return true;
  os::os_lock_guard lock(start_lock);
  if (monitor_running.load(std::memory_order_relaxed)) return true;
  if (monitor == nullptr) monitor = new monitor_state;
  // Room for what a look reads, so that looks allocate nothing (below a few
  // hundred tasks): a test may count or refuse allocations meanwhile.
  monitor->views.reserve(reserved_views);
  monitor->running_views.reserve(reserved_views);
  monitor->thread_ids.reserve(reserved_views);
  monitor->known_threads.reserve(reserved_views);
  // The monitor may be the runtime's first thread.
  const bool first = first_thread_pending();
  std::vector<int> before;
  if (first) os::list_thread_ids(before);
  constexpr std::int64_t monitor_stack = std::int64_t{256} * 1024;
  if (!monitor->thread.start(monitor_main, nullptr, monitor_stack)) return false;
  if (first) {
    int own = 0;
    while ((own = monitor->own_thread_id.load(std::memory_order_acquire)) == 0)
      os::internal_sync::yield_now();
    std::vector<int> after;
    os::list_thread_ids(after);
    record_toolchain_threads(before, after, {own});
  }
  monitor_running.store(true, std::memory_order_release);
  std::atexit(stop_monitor);
  return true;
}

void start_virtual_clock(real_time::virtual_clock::instant_observer observer, void* context) {
  task_id caller = self();
  bool others_run = false;
  rts_lock.lock();
  for (task_id t = all_tasks_list; t != nullptr; t = t->all_tasks_link) {
    if (t == caller) continue;
    os::os_lock_guard lock(t->l);
    if (t->state != task_states::terminated && t->state != task_states::unactivated) {
      others_run = true;
    }
  }
  rts_lock.unlock();
  if (others_run) {
    raise(failure_kind::program_error, "real_time::virtual_clock", "another task runs already");
  }
  if (!start_monitor()) {
    raise(failure_kind::tasking_error, "real_time::virtual_clock", "no thread for the monitor");
  }
  bool in_use = false;
  {
    os::os_lock_guard lock(monitor->m);
    in_use = real_time::on_virtual_clock();
    if (!in_use) {
      monitor->observer = observer;
      monitor->observer_context = context;
      real_time::internal::virtual_now.store(real_time::clock(), std::memory_order_relaxed);
      real_time::internal::virtual_time_on.store(true, std::memory_order_release);
      update_park_observer();
    }
  }
  if (in_use)
    raise(failure_kind::program_error, "real_time::virtual_clock", "one is in use already");
}

void stop_virtual_clock() {
  {
    os::os_lock_guard lock(monitor->m);
    real_time::internal::virtual_time_on.store(false, std::memory_order_release);
    monitor->observer = nullptr;
    monitor->observer_context = nullptr;
    update_park_observer();
  }
  // A task still in a timed sleep sleeps without a time-out: wake it, so
  // that it goes on waiting on the real clock.
  rts_lock.lock_shared();
  for (task_id t = all_tasks_list; t != nullptr; t = t->all_tasks_link) {
    os::os_lock_guard lock(t->l);
    if (t->wake_at != no_deadline) t->cv.signal();
  }
  rts_lock.unlock_shared();
  internal::wake_deadline_keeper();
}

}  // namespace internal

void wait_until_blocked() {
  task_id t = self();
  if (!internal::start_monitor()) {
    raise(failure_kind::tasking_error, "tasking::wait_until_blocked", "no thread for the monitor");
  }
  {
    os::os_lock_guard lock(monitor->m);
    ++monitor->quiescence_waiters;
    update_park_observer();
  }
  {
    os::os_lock_guard own(t->l);
    t->others_blocked = false;
    t->state = task_states::quiescence_sleep;
    while (!t->others_blocked)
      t->cv.wait(t->l);
    t->others_blocked = false;
    t->state = task_states::runnable;
  }
  os::os_lock_guard lock(monitor->m);
  --monitor->quiescence_waiters;
  update_park_observer();
}

}  // namespace tasking
