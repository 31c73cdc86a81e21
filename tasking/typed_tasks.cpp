#include "tasking/typed_tasks.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tasking/failure.h"
#include "tasking/internal/task_record.h"
#include "tasking/internal/trace_hooks.h"
#include "tasking/master_deadlines.h"

namespace tasking {

namespace typed_detail {

namespace {

// A refusal of the runtime's, "<operation>: <text>", as the handle words it:
// "tasking::task: <text>".
failure in_handle_words(const failure& refusal) {
  const std::string_view message = refusal.message_view();
  const std::size_t text = message.find(": ");
  return failure(refusal.kind(), "tasking::task: ",
                 text == std::string_view::npos ? message : message.substr(text + 2));
}

// The last failure this thread received through an entry call that the
// owner's accept body raised: the owner, its scope, and the exception object
// the call raised, known by its address and a copy (the object itself may be
// gone by the time it is compared: a body that handled it). Read when the
// thread's body ends, so that a failure passed on from a rendezvous keeps
// its origin.
struct received_failure {
  const scope* origin_scope = nullptr;
  task_id origin = nullptr;
  const void* address = nullptr;
  std::optional<failure> raised;
};
thread_local received_failure last_received;

// The last refusal this thread received from a task that had ended by a
// failure, in the handle's words: the task and its scope, and the message
// that names the failure. Read when the thread's body ends, so that a body
// ended by such a refusal counts as the refusing task's failure.
struct received_refusal {
  const scope* origin_scope = nullptr;
  task_id origin = nullptr;
  std::optional<failure> raised;
};
thread_local received_refusal last_refusal;

// Notes `raised`, a refusal by `origin` of `origin_scope`, and raises it.
[[noreturn]] void raise_refusal(const scope* origin_scope, task_id origin, const failure& raised) {
  last_refusal.origin_scope = origin_scope;
  last_refusal.origin = origin;
  last_refusal.raised.emplace(raised);
  throw raised;
}

// Whether `x` holds the very failure that `r` notes.
bool holds(const std::exception_ptr& x, const received_failure& r) {
  if (!r.raised) return false;
  try {
    std::rethrow_exception(x);
  } catch (const failure& f) {
    return &f == r.address && f.kind() == r.raised->kind() &&
           f.message_view() == r.raised->message_view();
  } catch (...) {
    return false;
  }
}

}  // namespace

task_id task_frame::id() const {
  // Acquire: pairs with end_of_master's release (nothing is read through it,
  // but a gone frame must not hand out its freed task).
  if ((use_.load(std::memory_order_acquire) & gone_bit) != 0) refuse(gone_bit);
  return task_;
}

void task_frame::refuse(std::uint32_t use) const {
  if ((use & gone_bit) != 0) {
    raise(failure_kind::tasking_error, "tasking::task", "the task's master has completed");
  }
  // Acquire: pairs with close's release, after which ended_by_ is fixed (a
  // closed frame's word changes only by read-modify-writes from then on).
  (void)use_.load(std::memory_order_acquire);
  if (ended_by_) raise_refusal(owner_scope, task_, *ended_by_);
  raise(failure_kind::tasking_error, "tasking::task", "entry call on a task that has completed");
}

void task_frame::bind(task_id t) {
  task_ = t;
  serial_ = t->serial;
}

void task_frame::refuse_call(std::uint32_t use, entry_index e, call_form form) const {
  static_assert(static_cast<int>(call_form::timed) ==
                    static_cast<int>(internal::trace::call_form::timed) &&
                static_cast<int>(call_form::conditional) ==
                    static_cast<int>(internal::trace::call_form::conditional));
  // Named by its serial: once gone, the task's record is freed, and a
  // closed frame does not hold it (its master may complete meanwhile).
  internal::trace::handle_refusal(self(), serial_, e, static_cast<internal::trace::call_form>(form),
                                  (use & gone_bit) != 0);
  refuse(use);
}

void task_frame::close() {
  // The text that the runtime's refusals give, naming the failure that ended
  // the body, so that a call refused here reads the same (this is the task's
  // own thread: the record is still there).
  if (std::optional<failure> refusal = internal::refusal_naming_cause(task_)) {
    ended_by_.emplace(in_handle_words(*refusal));
  }
  // From here on no call pins the frame. Release: publishes ended_by_.
  // Acquire, here and in the wait: each call still pinned releases its last
  // reads of the task record when it unpins, before the record can be freed.
  std::uint32_t use = use_.fetch_or(closed_bit, std::memory_order_acq_rel) | closed_bit;
  while (use != closed_bit) {
    use_.wait(use, std::memory_order_acquire);
    use = use_.load(std::memory_order_acquire);
  }
}

void task_frame::wake_closer() {
  use_.notify_one();
}

void task_frame::end_of_master() {
  // Release: see id.
  use_.fetch_or(gone_bit, std::memory_order_release);
  destroy_body();
  release();
}

void rethrow_call_failure(const failure& raised, const scope* origin_scope, task_id origin) {
  const bool refused = internal::last_call_refused();
  if (raised.kind() == failure_kind::tasking_error && refused) {
    raise_refusal(origin_scope, origin, in_handle_words(raised));
  }
  // The owner's cancellation ended its accept body: in the handle's words.
  if (internal::is_owner_cancellation(raised)) throw in_handle_words(raised);
  if (!refused && !internal::is_owner_cancellation(raised)) {
    last_received.origin_scope = origin_scope;
    last_received.origin = origin;
    last_received.address = &raised;
    last_received.raised.emplace(raised);
  }
  throw;
}

void rethrow_call_cancellation(const cancelled& raised) {
  throw cancelled(raised.cause(), "tasking::task");
}

void end_by_current_failure() {
  internal::complete_task_ended_by(as_failure(std::current_exception()));
}

void task_frame::cancel() {
  // Pinned, the task's record stays while it is cancelled; a frame closed or
  // gone has nothing left to cancel.
  const std::uint32_t was = use_.fetch_add(pin_unit, std::memory_order_relaxed);
  if ((was & (closed_bit | gone_bit)) == 0) tasking::cancel(task_);
  unpin();
}

std::stop_token task_frame::stop_token(void (*request)(void* source)) {
  if (!stop_) {
    stop_.emplace();
    // From here on a cancellation requests it; one made before did not.
    set_cancel_hook(task_, request, &*stop_);
    if (is_cancelled(task_)) request(&*stop_);
  }
  return stop_->get_token();
}

void report_failure(scope* s, task_id t, const std::exception_ptr& x) {
  if (s != nullptr) s->body_failed(t, x);
}

failure named_failure(task_id t, const failure& f) {
  const std::string head = std::string(image_of(t)) + ": ";
  if (f.kind() == failure_kind::cancelled) {
    return failure(failure_kind::tasking_error, head, "cancelled before it ended");
  }
  return failure(f.kind(), head, f.message_view());
}

void raise_empty_joinable() {
  raise(failure_kind::program_error, "tasking::joinable", "the handle refers to no task");
}

void raise_foreign_server(const char* operation) {
  raise(failure_kind::program_error, operation, "used by another task than the server's own");
}

void raise_empty_handle() {
  raise(failure_kind::program_error, "tasking::task", "the handle refers to no task");
}

}  // namespace typed_detail

scope::scope() : report_(false), owner_(adopt_thread()) {}

scope::scope(fail_together_t) : report_(true), owner_(adopt_thread()) {}

void scope::cancel() {
  cancel_master(owner_, master_.level());
}

scope_failure::scope_failure(const failure& first, std::vector<failure> later)
    : failure(first), later_(std::move(later)) {}

void scope::cancel_at_reading(real_time::Time deadline) {
  check_owner("tasking::scope::cancel_at");
  cancel_master_at(master_.level(), deadline);
}

void scope::body_failed(task_id t, const std::exception_ptr& x) {
  typed_detail::received_failure& received = typed_detail::last_received;
  typed_detail::received_refusal& refusal = typed_detail::last_refusal;
  const typed_detail::at_exit forgets([&received, &refusal] {
    received.raised.reset();
    refusal.raised.reset();
  });
  if (!report_.together()) return;
  const failure f = as_failure(x);
  // A cancellation is what the policy causes, not a failure of its own.
  if (f.kind() == failure_kind::cancelled) return;
  // Counts `cause` as the failure of `origin`; the first cancels the rest.
  const auto count = [this](task_id origin, const failure& cause) {
    if (report_.record(origin, typed_detail::named_failure(origin, cause))) {
      cancel_master(owner_, master_.level(), cancel_cause::sibling_failed);
    }
  };
  // A failure passed on from a rendezvous is the failure of the task whose
  // accept body raised it, when that task is of this scope (it has then not
  // terminated: its master is this scope's, which this body holds open).
  if (received.origin_scope == this && typed_detail::holds(x, received)) {
    return count(received.origin, f);
  }
  // So is a refusal by a task of this scope that ended by a failure: that
  // failure, whether or not its own body has reported it yet (its record is
  // there: its master is this scope's too). A task that its cancellation
  // ended did not fail: once the scope has failed, that cancellation and its
  // refusals are the policy's consequences; before, the refusal is the
  // caller's own failure.
  if (refusal.origin_scope == this && refusal.raised && f.kind() == refusal.raised->kind() &&
      f.message_view() == refusal.raised->message_view()) {
    if (const std::optional<failure> cause = internal::ended_by_of(refusal.origin)) {
      if (cause->kind() != failure_kind::cancelled) return count(refusal.origin, *cause);
      if (report_.has_failed()) return;
    }
  }
  count(t, f);
}

bool scope::failure_report::has_failed() {
  const std::lock_guard<std::mutex> lock(l_);
  return first_.has_value();
}

bool scope::failure_report::record(task_id origin, const failure& named) {
  const std::lock_guard<std::mutex> lock(l_);
  // The same failure reaches the scope from its origin and from the caller
  // it was passed on to: it counts once.
  for (const counted& c : counted_) {
    if (c.origin == origin && c.named.kind() == named.kind() &&
        c.named.message_view() == named.message_view()) {
      return false;
    }
  }
  try {
    counted_.push_back({origin, named});
  } catch (const std::bad_alloc&) {
    // With no memory left to remember it, the failure is still counted.
  }
  if (first_) {
    ++later_;
    try {
      kept_.push_back(named);
    } catch (const std::bad_alloc&) {
      // Counted in the message all the same.
    }
    return false;
  }
  first_.emplace(named);
  return true;
}

scope::failure_report::~failure_report() noexcept(false) {
  // Every task has terminated: nothing writes any more.
  if (!first_ || std::uncaught_exceptions() != exceptions_) return;
  if (later_ == 0) throw scope_failure(*first_, {});
  throw scope_failure(
      failure(first_->kind(), first_->message_view(),
              " (and " + std::to_string(later_) + " later failure" + (later_ == 1 ? ")" : "s)")),
      std::move(kept_));
}

scope::frame_list::~frame_list() {
  for (typed_detail::task_frame* f = head_; f != nullptr;) {
    typed_detail::task_frame* next = f->next_in_scope;
    f->end_of_master();
    f = next;
  }
}

void scope::frame_list::push(typed_detail::task_frame* f) {
  f->next_in_scope = head_;
  head_ = f;
}

scope::object_list::~object_list() {
  for (typed_detail::owned_base* o = head_; o != nullptr;) {
    typed_detail::owned_base* next = o->next;
    delete o;
    o = next;
  }
}

void scope::raise_no_memory(const char* operation) {
  raise(failure_kind::storage_error, operation, "no memory");
}

void scope::check_owner(const char* operation) const {
  if (self() != owner_) {
    raise(failure_kind::program_error, operation, "used by another task than the scope's own");
  }
}

void scope::start(typed_detail::task_frame* f, task_body body, std::int32_t entry_count,
                  std::string_view name, const std::string* entry_names) {
  f->owner_scope = this;
  try {
    f->bind(create_task(unspecified_priority, unspecified_size, entry_count, master_.level(), body,
                        f, nullptr, master_.chain(), name));
    if (entry_names != nullptr) internal::name_entries(f->id(), entry_names);
    master_.activate();
  } catch (...) {
    // A task whose thread never started never runs its body, which would
    // have closed the frame.
    if (!f->started()) f->close_unstarted();
    throw;
  }
}

}  // namespace tasking
