#include "tasking/typed_tasks.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "tasking/failure.h"
#include "tasking/internal/task_record.h"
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
  if (ended_by_) throw *ended_by_;
  raise(failure_kind::tasking_error, "tasking::task", "entry call on a task that has completed");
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

void rethrow_call_failure(const failure& raised) {
  if (raised.kind() == failure_kind::tasking_error && internal::last_call_refused()) {
    throw in_handle_words(raised);
  }
  throw;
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

std::stop_token task_frame::stop_token() {
  if (!stop_) {
    stop_.emplace();
    // From here on a cancellation requests it; one made before did not.
    set_cancel_hook(task_, &task_frame::request_stop, this);
    if (is_cancelled(task_)) stop_->request_stop();
  }
  return stop_->get_token();
}

void task_frame::request_stop(void* frame) {
  static_cast<task_frame*>(frame)->stop_->request_stop();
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

void scope::cancel_at_reading(real_time::Time deadline) {
  check_owner("tasking::scope::cancel_at");
  cancel_master_at(master_.level(), deadline);
}

void scope::body_failed(task_id t, const std::exception_ptr& x) {
  if (!report_.together()) return;
  const failure f = as_failure(x);
  // A cancellation is what the policy causes, not a failure of its own.
  if (f.kind() == failure_kind::cancelled) return;
  if (report_.record(typed_detail::named_failure(t, f))) cancel();
}

bool scope::failure_report::record(const failure& named) {
  const std::lock_guard<std::mutex> lock(l_);
  if (first_) {
    ++later_;
    return false;
  }
  first_.emplace(named);
  return true;
}

scope::failure_report::~failure_report() noexcept(false) {
  // Every task has terminated: nothing writes any more.
  if (!first_ || std::uncaught_exceptions() != exceptions_) return;
  if (later_ == 0) throw *first_;
  throw failure(first_->kind(), first_->message_view(),
                " (and " + std::to_string(later_) + " later failure" + (later_ == 1 ? ")" : "s)"));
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
                  std::string_view name) {
  f->owner_scope = this;
  try {
    f->bind(create_task(unspecified_priority, unspecified_size, entry_count, master_.level(), body,
                        f, nullptr, master_.chain(), name));
    master_.activate();
  } catch (...) {
    // A task whose thread never started never runs its body, which would
    // have closed the frame.
    if (!f->started()) f->close_unstarted();
    throw;
  }
}

}  // namespace tasking
