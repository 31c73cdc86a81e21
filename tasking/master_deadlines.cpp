#include "tasking/master_deadlines.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "real_time/clock.h"
#include "real_time/virtual_clock.h"
#include "tasking/internal/monitor.h"
#include "tasking/internal/mutant.h"
#include "tasking/internal/task_record.h"

namespace tasking {

namespace {

struct deadline {
  task_id owner;
  master_level m;
  real_time::Time at;
  deadline* next;
};

// The keeper of every deadline set: its thread sleeps on `cv` until the
// earliest and cancels the masters whose deadline has come. It is never
// destroyed (its thread ends with the process), so that a master completed
// during the shutdown, after the statics' destructors, can still drop its
// deadlines.
class keeper {
 public:
  keeper() {
    // The first thread of the process but the main one may bring a
    // sanitizer's own threads with it, which the monitor of blocked tasks
    // must know: note them as the first activation does.
    const bool first = internal::first_thread_pending();
    std::vector<int> before;
    if (first) internal::list_threads_before(before);
    if (!thread_.start(&keeper::run, this, default_stack_size)) {
      raise(failure_kind::storage_error, "tasking::cancel_master_at", "no thread for deadlines");
    }
    thread_id_.wait(0, std::memory_order_acquire);
    if (first) internal::note_first_threads(before, {thread_id_.load(std::memory_order_acquire)});
  }
  ~keeper() = delete;
  keeper(const keeper&) = delete;
  keeper& operator=(const keeper&) = delete;

  void add(deadline* d) {
    os::os_lock_guard lock(l_);
    deadline** link = &head_;
    while (*link != nullptr && (*link)->at <= d->at)
      link = &(*link)->next;
    if (TASKING_MUTANT(add_at_head)) link = &head_;
    d->next = *link;
    *link = d;
    if (TASKING_MUTANT(add_without_signal)) return;
    if (head_ == d) cv_.signal();
  }

  // Drops owner's deadlines from master `from` inward; returns how many of
  // its deadlines stay (on outer masters).
  std::int32_t drop(task_id owner, master_level from) {
    os::os_lock_guard lock(l_);
    if (TASKING_MUTANT(drop_keeps_own_level)) ++from;
    std::int32_t kept = 0;
    const deadline* const first = head_;
    for (deadline** link = &head_; *link != nullptr;) {
      if ((*link)->owner != owner) {
        link = &(*link)->next;
      } else if ((*link)->m >= from) {
        delete std::exchange(*link, (*link)->next);
      } else {
        ++kept;
        link = &(*link)->next;
      }
    }
    // The keeper's sleep then ends at the deadline that is now the earliest
    // (the monitor of blocked tasks reads it as the keeper's).
    if (head_ != first) cv_.signal();
    return kept;
  }

  static void run(void* self) { static_cast<keeper*>(self)->serve(); }

  // The monitor's look (internal/monitor.h): it holds l_ all through, so
  // the keeper does nothing meanwhile; the view is read under it.
  void lock() ACQUIRE(l_) { l_.lock(); }
  void unlock() RELEASE(l_) { l_.unlock(); }
  internal::keeper_view view() const REQUIRES(l_) {
    internal::keeper_view v;
    v.held = true;
    v.thread_id = thread_id_.load(std::memory_order_acquire);
    const os::os_cond::sleep_view sleep = cv_.view();
    v.asleep = sleeping_ && sleep.parked && !sleep.woken;
    v.wake_at = head_ == nullptr ? real_time::no_deadline : head_->at;
    return v;
  }
  void signal() REQUIRES(l_) { cv_.signal(); }

 private:
  void serve() {
    thread_id_.store(os::current_thread_id(), std::memory_order_release);
    thread_id_.notify_one();
    internal::note_sleeps_of_this_thread();
    os::os_lock_guard lock(l_);
    for (;;) {
      const real_time::Time now = real_time::clock();
      if (head_ == nullptr || head_->at > now) {
        // On the virtual clock with no time-out: the monitor signals the
        // keeper when the clock reaches its earliest deadline.
        sleeping_ = true;
        if (head_ == nullptr || real_time::on_virtual_clock()) {
          cv_.wait(l_);
        } else {
          cv_.wait_for(l_, head_->at - now);
        }
        sleeping_ = false;
        continue;
      }
      // Under l_: the owner cannot drop the deadline, and so cannot free the
      // master's records, until the cancellation is done.
      deadline* due = std::exchange(head_, head_->next);
      internal::cancel_master_at_its_deadline(due->owner, due->m);
      delete due;
    }
  }

  os::os_mutex l_;
  os::os_cond cv_{l_};
  deadline* head_ GUARDED_BY(l_) = nullptr;
  os::checker_exempt_atomic<int> thread_id_{0};
  // In its wait (the monitor also reads the condition variable's view).
  bool sleeping_ GUARDED_BY(l_) = false;
  os::os_thread thread_;
};

// Made once, by the first deadline set; read without a lock by the monitor
// of blocked tasks, which must not make it.
std::atomic<keeper*> made{nullptr};

keeper& the_keeper() {
  static keeper* const k = [] {
    auto* made_now = new keeper;
    made.store(made_now, std::memory_order_release);
    return made_now;
  }();
  return *k;
}

}  // namespace

namespace internal {

keeper_view lock_deadline_keeper() NO_THREAD_SAFETY_ANALYSIS {
  keeper* k = made.load(std::memory_order_acquire);
  if (k == nullptr) return {};
  k->lock();
  return k->view();
}

void unlock_deadline_keeper(const keeper_view& v) NO_THREAD_SAFETY_ANALYSIS {
  if (v.held) made.load(std::memory_order_acquire)->unlock();
}

void signal_deadline_keeper() NO_THREAD_SAFETY_ANALYSIS {
  made.load(std::memory_order_acquire)->signal();
}

void wake_deadline_keeper() {
  keeper* k = made.load(std::memory_order_acquire);
  if (k == nullptr) return;
  k->lock();
  k->signal();
  k->unlock();
}

void drop_master_deadlines(task_id owner, master_level from) {
  owner->deadlines = the_keeper().drop(owner, from);
}

}  // namespace internal

void cancel_master_at(master_level m, std::int64_t at) {
  task_id owner = self();
  if (m <= owner->master_of_task || m > owner->master_within) {
    raise(failure_kind::program_error, "tasking::cancel_master_at",
          "the calling task is not within that master");
  }
  deadline* d = new (std::nothrow) deadline{owner, m, at, nullptr};
  if (d == nullptr) raise(failure_kind::storage_error, "tasking::cancel_master_at", "no memory");
  ++owner->deadlines;
  the_keeper().add(d);
}

}  // namespace tasking
