#include "tasking/tasks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "tasking/internal/monitor.h"
#include "tasking/internal/mutant.h"
#include "tasking/internal/task_record.h"
#include "tasking/internal/trace_hooks.h"
#include "tasking/os/clock.h"
#include "tasking/os/valgrind_annotations.h"

namespace tasking {

using internal::all_tasks_list;
using internal::entry_queue;
using internal::global_task_lock;
using internal::rts_lock;
namespace trace = internal::trace;

namespace internal {

constinit os::os_recursive_mutex global_task_lock;
constinit os::os_shared_mutex rts_lock;
constinit task_id all_tasks_list = nullptr;

void raise_cancelled(const char* operation) {
  const task_id t = current_task();
  cancel_cause cause = cancel_cause::cancel_called;
  {
    os::os_lock_guard lock(t->l);
    cause = t->cancelled_by;
  }
  throw cancelled(cause, operation);
}

void fatal(const char* function, const char* what) {
  std::fprintf(stderr, "tasking::%s: %s\n", function, what);
  std::abort();
}

namespace {
thread_local task_id current = nullptr;  // the per-thread slot
}  // namespace

task_id current_task() {
  return current;
}
void set_current_task(task_id t) {
  current = t;
}

}  // namespace internal

namespace {

// Set up once, on the first use of the runtime (set_up); fixed from then
// on. Every thread that reads it has passed set_up's std::call_once, or was
// started by one that had.
task_id environment_task = nullptr;
std::once_flag set_up_once;
// Whether some thread has become the environment task: the first that calls
// initialize_tasking, or else the main thread at its first use.
std::atomic<bool> environment_taken{false};
// finalize_global_tasks has begun (it runs once).
std::atomic<bool> finalized{false};
// Adopted threads whose record lives (adopt_thread to their exit).
std::atomic<std::int32_t> adopted_alive{0};
void (*final_cleanup)() = nullptr;  // written by the environment task only
// The serial of the next task created.
std::uint64_t next_serial GUARDED_BY(rts_lock) = 1;

// The number of the next thread adopted. Relaxed: only distinct values matter.
std::atomic<std::uint32_t> next_thread_number{1};

// A record and its entry queues come from one allocation, queues behind the
// record, so a task costs one allocation and one free. It starts on a cache
// line boundary, which places the fields of a rendezvous on one line
// (task_record).
constexpr std::align_val_t record_alignment{64};

task_id allocate_record(std::int32_t entry_num) {
  const std::size_t queues_at = (sizeof(task_record) + alignof(entry_queue) - 1) /
                                alignof(entry_queue) * alignof(entry_queue);
  const std::size_t size = queues_at + sizeof(entry_queue) * static_cast<std::size_t>(entry_num);
  static_assert(alignof(task_record) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* memory = ::operator new(size, record_alignment);
  auto* queues = reinterpret_cast<entry_queue*>(static_cast<char*>(memory) + queues_at);
  std::uninitialized_value_construct_n(queues, entry_num);
  return new (memory) task_record(entry_num, queues);
}

void free_record(task_id t) {
  t->thread.join();
  // A caller that took part in a rendezvous with t may still be spinning,
  // looking at t's word; it stops within one spin (at most 10 us).
  while (!TASKING_MUTANT(free_while_watched) &&
         t->watchers.load(TASKING_MUTANT(watchers_read_relaxed) ? std::memory_order_relaxed
                                                                : std::memory_order_acquire) != 0)
    os::internal_sync::yield_now();
  VG_HB_AFTER(&t->watchers);
  t->~task_record();  // destroys cv and l; the queues are trivially destructible
  ::operator delete(t, record_alignment);
}

// Whether the activator `a` is blocked in activate_tasks waiting for its chain.
bool waits_for_activation(task_id a) REQUIRES(a->l) {
  return a->state == task_states::activator_sleep;
}

// Whether `parent` is blocked in complete_master for the master `c` depends on.
bool waits_for_dependent(task_id parent, task_id c) REQUIRES(parent->l) {
  return parent->state == task_states::master_completion_sleep &&
         c->master_of_task == parent->master_within;
}

// The task that never got a thread goes straight to terminated. Its queued
// callers are released separately (release_callers), by a thread
// that holds no other task lock: releasing takes each caller's lock, which
// has no fixed place in the lock order.
void mark_unstarted_terminated(task_id c) REQUIRES(c->l) {
  c->activator = nullptr;
  c->state = task_states::terminated;
  c->callable = false;
}

// Releases the queued callers of `c` if it will never serve them. A task
// that still runs keeps its calls.
void release_callers(task_id c) {
  os::os_lock_guard lock(c->l);
  if (!c->callable) internal::cancel_queued_entry_calls(c);
}

// Disposes of every task that `creator` created and never activated, and
// releases their callers (each released with c's lock let go around its
// caller's lock, which rts_lock precedes in the order).
void dispose_of_unactivated(task_id creator) {
  rts_lock.lock();
  for (task_id c = all_tasks_list; c != nullptr; c = c->all_tasks_link) {
    os::os_lock_guard lock(c->l);
    if (c->activator == creator && c->state == task_states::unactivated) {
      mark_unstarted_terminated(c);
      internal::cancel_queued_entry_calls(c);
    }
  }
  rts_lock.unlock();
}

// The steps of complete_activation for the calling task `c`, A its activator.
void notify_activator(task_id c) {
  task_id a = nullptr;
  {
    // Only c's own thread clears c's activator once c runs, so reading it
    // here needs no lock; the lock below orders the write.
    os::os_lock_guard own(c->l);
    a = c->activator;
  }
  if (a == nullptr) return;
  a->l.lock();
  c->l.lock();
  c->activator = nullptr;
  if (waits_for_activation(a)) {
    if (--a->wait_count == 0) a->cv.signal();
  }
  if (!c->callable && !TASKING_MUTANT(activation_failure_unreported)) a->activation_failed = true;
  c->l.unlock();
  a->l.unlock();
}

void complete_master_of(task_id self);

// The ids of the threads of `chain` that started, once each runs, for the
// monitor's list of the threads it knows.
void note_first_threads(task_id chain, const std::vector<int>& before) {
  std::vector<int> started;
  for (task_id c = chain; c != nullptr; c = c->activation_link) {
    if (!c->thread.started()) continue;
    for (;;) {
      {
        os::os_lock_guard lock(c->l);
        if (c->thread_id != 0) {
          started.push_back(c->thread_id);
          break;
        }
      }
      os::internal_sync::yield_now();
    }
  }
  internal::note_first_threads(before, started);
}

// Counts the terminating task `c` out of its parent; wakes the parent when it
// is the last dependent of the master the parent is completing.
void make_passive(task_id c) {
  task_id parent = c->parent;
  if (TASKING_MUTANT(lock_order)) {
    c->l.lock();
    parent->l.lock();
  } else {
    parent->l.lock();
    c->l.lock();
  }
  c->state = task_states::terminated;
  c->awake_count = 0;
  --c->alive_count;
  --parent->alive_count;
  // A task whose master took its terminate alternative was asleep already.
  bool parent_changed = false;
  if (c->counted_awake) {
    c->counted_awake = false;
    parent_changed = --parent->awake_count == 0;
  }
  // The master counted c either as awake or, once it took the terminate
  // alternatives, as told to terminate: once in any case.
  if (waits_for_dependent(parent, c)) {
    if (--parent->wait_count == 0 && !TASKING_MUTANT(last_dependent_without_wake))
      parent->cv.signal();
  }
  c->l.unlock();
  parent->l.unlock();
  // The parent may wait at a terminate alternative and c have been the last
  // awake task under it. Its record stays while global_task_lock is held.
  if (parent_changed) internal::count_awake_upward(parent);
}

// The thread's last step: complete the task if its body did not, count it
// out of its parent, and stop using the record.
void terminate_task(task_id c) {
  bool completed = false;
  {
    os::os_lock_guard own(c->l);
    completed = !c->callable && c->activator == nullptr;
  }
  // A body that skipped complete_task would leave its callers blocked
  // forever; completing it here releases them.
  if (!completed) complete_task();
  // Tasks this one created and never activated can never be activated now.
  // Their master may be an outer one, still running, whose tasks call them:
  // dispose of them here rather than when that master completes, which would
  // first wait for those callers. Before the body's own master, whose
  // dependents may be among the callers.
  if (c->created_tasks && !TASKING_MUTANT(before_fix_outer_chain)) dispose_of_unactivated(c);
  // The body is a master too: tasks may have been created for its own level
  // (or a body may have entered a master it did not complete). Wait for them
  // before counting out, so no dependent outlives its parent's record.
  bool body_master_used = false;
  // Only read: shared, so that tasks ending together do not queue on it.
  rts_lock.lock_shared();
  body_master_used = c->body_master_used;
  rts_lock.unlock_shared();
  if (body_master_used || c->master_within > c->master_of_task + 1) {
    while (c->master_within > c->master_of_task)
      complete_master_of(c);
  }
  trace::event(trace::kind::terminated, c);
  global_task_lock.lock();
  make_passive(c);
  global_task_lock.unlock();
  internal::set_current_task(nullptr);
  internal::note_task_ended();
}

// Every task thread starts here.
void task_wrapper(void* arg) {
  auto* c = static_cast<task_id>(arg);
  internal::set_current_task(c);
  {
    os::os_lock_guard own(c->l);
    c->thread_id = os::current_thread_id();
  }
  // No body starts before its activator has started every thread of the chain.
  rts_lock.lock_shared();
  rts_lock.unlock_shared();
  trace::event(trace::kind::activated, c);
  try {
    c->task_entry_point(c->task_arg);
  } catch (...) {
    // A failure that ends a body goes no further: nothing is written and no
    // other task receives it. A body that it left without completing (its
    // task_body_scope leaves that to this point) is completed here, and the
    // calls it refuses or releases then name it.
    internal::complete_task_ended_by(as_failure(std::current_exception()));
  }
  terminate_task(c);
}

bool waits_done(task_id t) REQUIRES(t->l) {
  return t->wait_count == 0;
}

// Ends the wait of every dependent of `self`'s master `cm` that still lives:
// each waits at a terminate alternative and can never be called again, by
// anything under that master at least. Returns how many were told.
std::int32_t take_terminate_alternatives(task_id self, master_level cm)
    REQUIRES(rts_lock, self->l) {
  std::int32_t told = 0;
  for (task_id c = all_tasks_list; c != nullptr; c = c->all_tasks_link) {
    if (c->parent != self || c->master_of_task != cm) continue;
    c->l.lock();
    if (c->state != task_states::terminated && c->alive_count != 0) {
      if (!c->terminate_open) internal::fatal("complete_master", "a dependent asleep elsewhere");
      c->terminate_now = true;
      c->callable = false;  // a late call is refused, never handed over
      // Release, as every clearing of the accepts (the terminate wait reads
      // them under the lock, so nothing depends on it here).
      c->open_accepts.store(nullptr, std::memory_order_release);
      if (!TASKING_MUTANT(terminate_without_wake)) c->cv.signal();
      ++told;
    }
    c->l.unlock();
  }
  return told;
}

// The calling task `self` completes its innermost master.
void complete_master_of(task_id self) {
  const master_level cm = self->master_within;

  // Count the dependents that are still awake; dispose of the tasks created
  // for this master that never got a thread.
  rts_lock.lock();
  self->l.lock();
  for (task_id c = all_tasks_list; c != nullptr; c = c->all_tasks_link) {
    // parent and master_of_task are fixed at creation. Tasks created for this
    // master by this task have it as parent, so only its own children are
    // locked here, after its own lock, as the order asks.
    if (c->parent != self || c->master_of_task != cm) continue;
    c->l.lock();
    if (c->activator == self && c->state == task_states::unactivated &&
        !TASKING_MUTANT(dispose_after_wait)) {
      mark_unstarted_terminated(c);
    } else if (c->counted_awake) {
      ++self->wait_count;
    }
    c->l.unlock();
  }
  self->state = task_states::master_completion_sleep;
  self->l.unlock();
  // Release the callers of the tasks just disposed of, holding no task lock.
  for (task_id c = all_tasks_list; c != nullptr; c = c->all_tasks_link) {
    if (c->parent == self && c->master_of_task == cm) release_callers(c);
  }
  rts_lock.unlock();

  // Wait until every dependent has terminated or waits at a terminate
  // alternative with nothing awake under it; then take those alternatives
  // and wait until their tasks have terminated too. Until a round finds
  // nobody left to tell: a task that was told may still start one for this
  // master, which then counts as awake until it ends or waits at an
  // alternative in turn.
  trace::wait_scope traced(self, task_states::master_completion_sleep);
  for (;;) {
    self->l.lock();
    while (!waits_done(self))
      self->cv.wait(self->l);
    self->l.unlock();
    rts_lock.lock();
    self->l.lock();
    // A call handed to one of them since makes it awake again: wait anew.
    const bool settled = TASKING_MUTANT(no_recount) || waits_done(self);
    std::int32_t told = 0;
    if (settled) self->wait_count = told = take_terminate_alternatives(self, cm);
    if (settled && told == 0) self->state = task_states::runnable;
    self->l.unlock();
    rts_lock.unlock();
    if (settled && told == 0) break;
  }
  traced.close();

  // A deadline of this master must not reach the records about to be freed.
  if (self->deadlines != 0) internal::drop_master_deadlines(self, cm);

  // Unlink the records of this master and of any deeper one, then free them.
  task_id freed = nullptr;
  rts_lock.lock();
  if (self->cancelled_from >= cm) self->cancelled_from = no_cancelled_master;
  for (task_id* link = &all_tasks_list; *link != nullptr;) {
    task_id c = *link;
    if (c->parent == self && c->master_of_task >= cm) {
      *link = c->all_tasks_link;
      c->activation_link = freed;  // unlinked records are this thread's alone
      freed = c;
    } else {
      link = &c->all_tasks_link;
    }
  }
  rts_lock.unlock();
  while (freed != nullptr) {
    task_id next = freed->activation_link;
    {
      // Every record here has ended or was disposed of, and so refuses calls:
      // the walk before the wait disposes of the tasks this task created and
      // never activated, and each other creator disposes of its own at its
      // end (terminate_task), before this master can be done waiting for it.
      // A record still callable would leave its queued callers blocked on
      // freed memory.
      os::os_lock_guard lock(freed->l);
      if (freed->callable) internal::fatal("complete_master", "a record freed while callable");
    }
    global_task_lock.lock();
    free_record(freed);
    global_task_lock.unlock();
    freed = next;
  }

  self->master_within = cm - 1;
}

// Whether `t` sleeps in one of the waits that cancellation ends.
bool in_cancellable_wait(task_id t) REQUIRES(t->l) {
  switch (t->state) {
    case task_states::delay_sleep:
    case task_states::acceptor_sleep:
    case task_states::acceptor_timed_sleep:
    case task_states::entry_caller_sleep:
    case task_states::entry_caller_timed_sleep:
      return true;
    default:
      return false;
  }
}

// Marks `c` cancelled and ends the wait it is in, under its parent's lock and
// its own (the order of an entry call): an owner waiting for a call finds its
// accepts unpublished with no call handed over, an owner at a terminate
// alternative is counted awake again in its parent (as a hand-over counts
// it; it carries the change further up itself), and any other wait is woken
// to test the flag. Returns whether `c` was not cancelled before and has not
// terminated.
bool request_cancel(task_id c, cancel_cause cause) REQUIRES(rts_lock) NO_THREAD_SAFETY_ANALYSIS {
  if (c->parent != nullptr) c->parent->l.lock();
  c->l.lock();
  const bool fresh = c->state != task_states::terminated && !internal::cancel_pending(c);
  if (fresh) {
    c->cancelled_by = cause;
    c->cancel_requested.store(true, std::memory_order_relaxed);
    if (c->terminate_open && !c->terminate_now) {
      c->terminate_open = false;
      ++c->awake_count;
      internal::count_awake_in_parent(c);
    }
    // Release, as a hand-over's: an owner whose spin sees the accepts
    // cleared reads its call without its lock, and a call handed over just
    // before (under this lock) must then be seen; a relaxed store here
    // would be the last in the order and carry none of it.
    VG_HB_BEFORE(&c->open_accepts);
    c->open_accepts.store(nullptr, TASKING_MUTANT(cancel_clears_relaxed)
                                       ? std::memory_order_relaxed
                                       : std::memory_order_release);
    if (in_cancellable_wait(c) && !TASKING_MUTANT(cancel_loses_wakeup)) c->cv.signal();
  }
  c->l.unlock();
  if (c->parent != nullptr) c->parent->l.unlock();
  return fresh;
}

// Why `t` was cancelled, read under rts_lock, which every cancellation holds
// as it writes it (with t's lock).
cancel_cause cause_of_cancellation(task_id t) REQUIRES(rts_lock) NO_THREAD_SAFETY_ANALYSIS {
  return t->cancelled_by;
}

// Marks `c`, a task being created and not yet seen by any other thread,
// cancelled for `cause`: its first wait ends at once.
void start_cancelled(task_id c, cancel_cause cause) NO_THREAD_SAFETY_ANALYSIS {
  c->cancelled_by = cause;
  c->cancel_requested.store(true, std::memory_order_relaxed);
}

// Cancels every task for which `hit` holds of the task or of one of its
// ancestors, and runs the cancel hook of each newly cancelled one, all under
// rts_lock, held (which keeps every listed record, and its ancestors', alive).
// `by` is the canceller (null for a deadline's), `cause` what the trace says.
template <typename Hit>
void cancel_where(Hit hit, cancel_cause cause, trace::cancel_cause traced, task_id by)
    REQUIRES(rts_lock) {
  for (task_id c = all_tasks_list; c != nullptr; c = c->all_tasks_link) {
    bool under = false;
    for (task_id a = c; a != nullptr && !under; a = a->parent)
      under = hit(a);
    if (!under || !request_cancel(c, cause)) continue;
    trace::event(trace::kind::cancelled, c, by, 0, static_cast<std::int64_t>(traced));
    if (c->cancel_hook != nullptr) c->cancel_hook(c->cancel_hook_arg);
  }
}

}  // namespace

namespace internal {

std::int32_t adopted_threads() {
  return adopted_alive.load(std::memory_order_acquire);
}

bool count_awake_in_parent(task_id c) NO_THREAD_SAFETY_ANALYSIS {
  task_id parent = c->parent;
  if (parent == nullptr) return false;
  // A task whose terminate alternative its master has taken never counts
  // again: that master counts it as told, until it has terminated.
  const bool awake = c->awake_count > 0 && c->state != task_states::terminated && !c->terminate_now;
  if (awake == c->counted_awake) return false;
  c->counted_awake = awake;
  const bool master_waits = waits_for_dependent(parent, c);
  if (awake) {
    if (master_waits) ++parent->wait_count;
    return parent->awake_count++ == 0;
  }
  if (master_waits && --parent->wait_count == 0) parent->cv.signal();
  return --parent->awake_count == 0;
}

void complete_task_ended_by(const failure& cause) {
  task_id c = self();
  trace::failure_event(c, nullptr, cause.kind(), cause.message_view());
  {
    os::os_lock_guard own(c->l);
    if (!c->callable) return;  // the body completed its task before it failed
    c->ended_by.emplace(cause);
  }
  complete_task();
}

std::optional<failure> ended_by_of(task_id t) {
  os::os_lock_guard lock(t->l);
  return t->ended_by;
}

void count_awake_upward(task_id t) NO_THREAD_SAFETY_ANALYSIS {
  // Each step holds one parent and child pair, in the lock order; the next
  // step re-reads what it needs, so steps of different threads may
  // interleave and still leave every count right.
  if (TASKING_MUTANT(no_upward)) return;
  for (; t != nullptr && t->parent != nullptr; t = t->parent) {
    task_id parent = t->parent;
    if (TASKING_MUTANT(child_first)) t->l.lock();
    parent->l.lock();
    if (!TASKING_MUTANT(child_first)) t->l.lock();
    const bool changed = count_awake_in_parent(t);
    t->l.unlock();
    parent->l.unlock();
    if (!changed) return;
  }
}

}  // namespace internal

namespace {

void shut_down_at_exit();

// The record of a task that no master holds, the environment task's or an
// adopted thread's: no parent, no activator, no entries; it runs the library
// level, so its first master is level 4.
task_id make_root_record(std::string_view name) {
  task_id r = allocate_record(0);
  {
    os::os_lock_guard own(r->l);
    r->master_of_task = environment_task_level;
    r->master_within = library_task_level;
    r->alive_count = 1;
    r->awake_count = 1;
    r->state = task_states::runnable;
    r->callable = true;
  }
  std::copy(name.begin(), name.end(), r->task_image);
  r->task_image_len = static_cast<std::int32_t>(name.size());
  return r;
}

// The runtime's set-up, on its first use from any thread: the environment
// task's record, and the shutdown when the process exits.
void set_up() {
  std::call_once(set_up_once, [] {
    task_id env = make_root_record("main_task");
    rts_lock.lock();
    env->serial = next_serial++;
    env->all_tasks_link = all_tasks_list;
    all_tasks_list = env;
    rts_lock.unlock();
    environment_task = env;
    // A trace started before the runtime's first use names its track too.
    trace::event(trace::kind::exists, env);
    // Registered after the runtime's own static objects (constant-
    // initialized), so it runs before anything of theirs could end; and
    // after any static object whose construction used the runtime first,
    // whose destruction (a scope's, completing its master) so comes first.
    std::atexit(shut_down_at_exit);
  });
}

// Makes the calling thread the environment task if no thread is yet.
bool take_environment_task() {
  if (environment_taken.exchange(true, std::memory_order_relaxed)) return false;
  {
    // The thread the monitor counts as the environment task's.
    os::os_lock_guard own(environment_task->l);
    environment_task->thread_id = os::current_thread_id();
  }
  internal::set_current_task(environment_task);
  return true;
}

// The end of an adopted thread, `a` its record: what terminate_task does for
// a task, but no master waits for it, and the record is freed here.
void release_adopted(task_id a) {
  complete_task();  // nothing can be queued on it: it has no entries
  if (a->created_tasks) dispose_of_unactivated(a);
  // Every master it is still in, down to its library level: the dependents
  // of each are waited for and freed, so none outlives the record.
  while (a->master_within > a->master_of_task)
    complete_master_of(a);
  global_task_lock.lock();
  {
    os::os_lock_guard own(a->l);
    a->state = task_states::terminated;
    a->alive_count = 0;
    a->awake_count = 0;
  }
  free_record(a);
  global_task_lock.unlock();
  internal::set_current_task(nullptr);
  // Release: the record's end comes before a reader that sees the count fall.
  adopted_alive.fetch_sub(1, std::memory_order_release);
}

// The record of the thread's adoption, released when the thread exits.
struct adoption {
  task_id record = nullptr;
  adoption() = default;
  adoption(const adoption&) = delete;
  adoption& operator=(const adoption&) = delete;
  ~adoption() {
    if (TASKING_MUTANT(adopted_exit_not_released)) return;
    if (record != nullptr) release_adopted(record);
  }
};
thread_local adoption adopted;

// When the process exits without finalize_global_tasks having run (main
// returned, or exit was called): the same shutdown, on the environment
// task's thread out of every scope. Anywhere else (exit inside a scope,
// whose tasks still run, or on another thread) nothing is done, and the
// process ends with whatever threads still run.
void shut_down_at_exit() {
  task_id env = environment_task;
  if (internal::current_task() != env || env->master_within != library_task_level) return;
  finalize_global_tasks();
}

}  // namespace

task_id self() {
  task_id t = internal::current_task();
  if (t == nullptr) [[unlikely]] {
    // The main thread's first use sets the runtime up, as the environment task.
    set_up();
    if (os::is_main_thread() && take_environment_task()) return environment_task;
    raise(failure_kind::program_error, "tasking::self", "called on a thread that is not a task");
  }
  return t;
}

task_id adopt_thread() {
  if (task_id t = internal::current_task(); t != nullptr) return t;
  set_up();
  if (os::is_main_thread() && take_environment_task()) return environment_task;
  task_id a = nullptr;
  try {
    // A root, as the environment task is; not on the list of all tasks,
    // which only masters walk.
    a = make_root_record("adopted_thread");
    a->thread_number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::bad_alloc& e) {
    raise(failure_kind::storage_error, "tasking::adopt_thread", e.what());
  }
  // Relaxed: a count for queries; the thread's own accesses need no order.
  adopted_alive.fetch_add(1, std::memory_order_relaxed);
  adopted.record = a;
  internal::set_current_task(a);
  return a;
}

void initialize_tasking() {
  if (internal::current_task() != nullptr) return;
  set_up();
  take_environment_task();
}

void register_final_cleanup(void (*cleanup)()) {
  final_cleanup = cleanup;
}

void finalize_global_tasks() {
  task_id env = self();
  if (finalized.exchange(true, std::memory_order_relaxed)) return;
  {
    os::os_lock_guard own(env->l);
    env->callable = false;
  }
  complete_master_of(env);
  {
    // Give the threads that just terminated a moment to leave the process
    // quietly. Only the monotonic clock ends this wait.
    constexpr std::int64_t grace_ns = 10'000'000;
    std::int64_t start = 0;
    std::int64_t now = 0;
    os::read_clock(CLOCK_MONOTONIC, start);
    os::os_lock_guard own(env->l);
    for (now = start; now - start < grace_ns; os::read_clock(CLOCK_MONOTONIC, now)) {
      env->cv.wait_for(env->l, grace_ns - (now - start));
    }
  }
  complete_task();
  if (final_cleanup != nullptr) final_cleanup();
}

void enter_master() {
  ++self()->master_within;
}

master_level current_master() {
  return self()->master_within;
}

task_id create_task(std::int32_t priority, std::int64_t stack_size, std::int32_t entry_num,
                    master_level master, task_body body, void* arg, const bool* body_ready,
                    activation_chain& chain, std::string_view name) {
  task_id creator = self();
  if (master > creator->master_within) {
    raise(failure_kind::program_error, "tasking::create_task",
          "create task after awaiting termination");
  }
  if (entry_num < 0) {
    raise(failure_kind::constraint_error, "tasking::create_task", "negative number of entries");
  }

  task_id parent = creator;
  if (creator != environment_task) {
    while (parent->parent != nullptr && parent->master_of_task >= master)
      parent = parent->parent;
  }

  task_id c = nullptr;
  try {
    c = allocate_record(entry_num);
  } catch (const std::bad_alloc& e) {
    raise(failure_kind::storage_error, "tasking::create_task", e.what());
  }

  rts_lock.lock();
  creator->l.lock();
  c->l.lock();
  c->state = task_states::unactivated;
  c->activator = creator;
  c->wait_count = 0;
  c->activation_failed = false;
  c->callable = true;
  c->alive_count = 0;
  c->awake_count = 0;
  c->l.unlock();
  c->parent = parent;
  c->task_arg = arg;
  c->task_entry_point = body;
  c->body_ready = body_ready;
  c->stack_size = stack_size == unspecified_size ? default_stack_size
                                                 : std::max(stack_size, minimum_stack_size);
  c->priority = priority == unspecified_priority ? creator->priority : priority;
  c->master_of_task = master;
  c->master_within = master + 1;
  const std::size_t copied = std::min(name.size(), sizeof c->task_image);
  std::copy_n(name.data(), copied, c->task_image);
  c->task_image_len = static_cast<std::int32_t>(copied);
  c->serial = next_serial++;
  c->all_tasks_link = all_tasks_list;
  all_tasks_list = c;
  creator->created_tasks = true;
  // A task created for a cancelled task, or for a cancelled master, starts
  // cancelled: its first wait ends at once.
  if (internal::cancel_pending(parent)) {
    start_cancelled(c, cause_of_cancellation(parent));
  } else if (master >= parent->cancelled_from) {
    start_cancelled(c, parent->cancelled_from_cause);
  }
  if (parent != environment_task && master == parent->master_of_task + 1) {
    parent->body_master_used = true;
  }
  creator->l.unlock();
  rts_lock.unlock();

  trace::event(trace::kind::created, c, creator);
  c->activation_link = chain.head;
  chain.head = c;
  return c;
}

namespace internal {

void name_entries(task_id t, const std::string* names) {
  t->entry_names.store(names, std::memory_order_release);
  trace::entry_names(t, names, t->entry_num);
}

std::string_view entry_name(task_id t, entry_index e) {
  const std::string* names = t->entry_names.load(std::memory_order_acquire);
  if (names == nullptr || e < 1 || e > t->entry_num) return {};
  return names[e - 1];
}

}  // namespace internal

void activate_tasks(activation_chain& chain) {
  task_id activator = self();

  // Check that every body may run, then put the chain in creation order. A
  // chain that fails the check is left as it was, its tasks unactivated.
  rts_lock.lock();
  for (task_id c = chain.head; c != nullptr; c = c->activation_link) {
    if (c->body_ready != nullptr && !*c->body_ready) {
      rts_lock.unlock();
      raise(failure_kind::program_error, "tasking::activate_tasks",
            "Some tasks have not been elaborated");
    }
  }
  task_id ordered = nullptr;
  for (task_id c = chain.head; c != nullptr;) {
    task_id next = c->activation_link;
    c->activation_link = ordered;
    ordered = c;
    c = next;
  }
  chain.head = ordered;

  // Around the runtime's first threads, the threads of the process that the
  // monitor is to know besides them (internal/monitor.h).
  const bool first_threads = internal::first_thread_pending();
  std::vector<int> threads_before;
  if (first_threads) internal::list_threads_before(threads_before);

  // Start every thread. rts_lock stays held, so no body starts before all
  // threads of the chain exist.
  bool start_failed = false;
  bool parent_woken = false;
  for (task_id c = chain.head; c != nullptr; c = c->activation_link) {
    task_id parent = c->parent;
    parent->l.lock();
    c->l.lock();
    if (c->state != task_states::terminated) {
      if (c->thread.start(task_wrapper, c, c->stack_size)) {
        c->state = task_states::activating;
        c->alive_count = 1;
        c->awake_count = 1;
        c->counted_awake = true;
        ++parent->alive_count;
        // A parent waiting at a terminate alternative is awake again.
        if (parent->awake_count++ == 0) parent_woken = true;
        if (waits_for_dependent(parent, c)) ++parent->wait_count;
        c->state = task_states::runnable;
      } else {
        start_failed = true;  // c stays unactivated; disposed of below
      }
    }
    c->l.unlock();
    parent->l.unlock();
  }
  rts_lock.unlock();
  if (first_threads) note_first_threads(chain.head, threads_before);
  // The monitor starts with the first tasks; without a thread for it no
  // deadlock is reported, and nothing else changes.
  (void)internal::start_monitor();
  // Each parent is this task or one of its ancestors, and lives on.
  for (task_id c = chain.head; parent_woken && c != nullptr; c = c->activation_link)
    internal::count_awake_upward(c->parent);

  // A task whose thread could not start will never run: dispose of it and
  // release its callers, holding no other task lock.
  if (start_failed) {
    for (task_id c = chain.head; c != nullptr; c = c->activation_link) {
      bool unstarted = false;
      {
        os::os_lock_guard lock(c->l);
        unstarted = c->state == task_states::unactivated;
        if (unstarted) mark_unstarted_terminated(c);
      }
      if (unstarted) release_callers(c);
    }
  }

  // Wait until each started task has completed its activation.
  activator->l.lock();
  if (start_failed) activator->activation_failed = true;
  activator->state = task_states::activator_sleep;
  for (task_id c = chain.head; c != nullptr;) {
    task_id next = c->activation_link;
    c->l.lock();
    if (c->activator != nullptr) ++activator->wait_count;
    c->l.unlock();
    c->activation_link = nullptr;
    c = next;
  }
  chain.head = nullptr;
  trace::wait_scope traced(activator, task_states::activator_sleep);
  while (!waits_done(activator))
    activator->cv.wait(activator->l);
  traced.close();
  activator->state = task_states::runnable;
  const bool failed = activator->activation_failed;
  activator->activation_failed = false;
  activator->l.unlock();

  if (failed)
    raise(failure_kind::tasking_error, "tasking::activate_tasks", "Failure during activation");
}

void complete_activation() {
  notify_activator(self());
}

void complete_task() {
  task_id c = self();
  {
    os::os_lock_guard own(c->l);
    c->callable = false;
    internal::cancel_queued_entry_calls(c);
  }
  notify_activator(c);
}

void complete_master() {
  complete_master_of(self());
}

void cancel(task_id t, cancel_cause cause) {
  if (t == nullptr) raise(failure_kind::program_error, "tasking::cancel", "no task to cancel");
  rts_lock.lock();
  cancel_where([t](task_id a) { return a == t; }, cause, trace::cancel_cause::task,
               internal::current_task());
  rts_lock.unlock();
  internal::note_cancellation();
}

namespace {

void cancel_master_for(task_id owner, master_level m, cancel_cause cause,
                       trace::cancel_cause traced) {
  rts_lock.lock();
  if (m < owner->cancelled_from) {
    owner->cancelled_from = m;
    owner->cancelled_from_cause = cause;
  }
  cancel_where([owner, m](task_id a) { return a->parent == owner && a->master_of_task >= m; },
               cause, traced, internal::current_task());
  rts_lock.unlock();
  internal::note_cancellation();
}

}  // namespace

void cancel_master(task_id owner, master_level m, cancel_cause cause) {
  if (owner == nullptr) {
    raise(failure_kind::program_error, "tasking::cancel_master", "no task owns the master");
  }
  cancel_master_for(owner, m, cause,
                    cause == cancel_cause::sibling_failed   ? trace::cancel_cause::sibling_failed
                    : cause == cancel_cause::scope_deadline ? trace::cancel_cause::deadline
                                                            : trace::cancel_cause::master);
}

void internal::cancel_master_at_its_deadline(task_id owner, master_level m) {
  trace::event(trace::kind::scope_deadline, owner, nullptr, 0, m);
  cancel_master_for(owner, m, cancel_cause::scope_deadline, trace::cancel_cause::deadline);
}

bool is_cancelled(task_id t) {
  os::os_lock_guard lock(t->l);
  return internal::cancel_pending(t);
}

void set_cancel_hook(task_id t, void (*hook)(void*), void* arg) {
  rts_lock.lock();
  t->cancel_hook = hook;
  t->cancel_hook_arg = arg;
  rts_lock.unlock();
}

task_states state_of(task_id t) {
  os::os_lock_guard lock(t->l);
  return t->state;
}

bool is_callable(task_id t) {
  os::os_lock_guard lock(t->l);
  return t->callable;
}

std::string_view image_of(task_id t) {
  return {t->task_image, static_cast<std::size_t>(t->task_image_len)};
}

std::int64_t stack_size_of(task_id t) {
  return t->stack_size;
}

master_scope::master_scope() : level_((enter_master(), current_master())) {}

master_scope::~master_scope() {
  complete_master();
}

}  // namespace tasking
