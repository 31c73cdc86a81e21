#include "tasking/typed_tasks.h"

#include <exception>
#include <optional>
#include <string_view>

#include "tasking/failure.h"
#include "tasking/internal/task_record.h"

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

void raise_foreign_server(const char* operation) {
  raise(failure_kind::program_error, operation, "used by another task than the server's own");
}

void raise_empty_handle() {
  raise(failure_kind::program_error, "tasking::task", "the handle refers to no task");
}

}  // namespace typed_detail

scope::scope() : owner_(adopt_thread()) {}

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
