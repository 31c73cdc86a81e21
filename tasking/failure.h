// The failures that the runtime raises: an exception with a kind and a message.
// A cancellation is raised as its own type, `cancelled`, which is not a
// `failure` (see there).
//
// A failure propagates on the thread that raised it. It crosses to another
// thread only by kind and message (an entry body's failure reaches the blocked
// caller as a new `failure` of the same kind with the same message), so no
// exception object is ever shared between threads. The message is held in the
// object itself, so making, copying and handing on a failure never allocates:
// STORAGE_ERROR can be raised, and a body's failure reach its caller, when no
// memory is left.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tasking {

// What went wrong, as the failure report names it (full_name).
enum class failure_kind : std::uint8_t {
  constraint_error,  // a value outside its range, an operation in the wrong state
  program_error,     // the program broke a rule of the runtime
  storage_error,     // no memory
  tasking_error,     // a task could not be activated, or an entry call could not be served
  device_error,      // a console write failed
  // The task was cancelled (tasking::cancel): the kind that `as_failure`
  // gives a `cancelled` exception, for reports; the waits raise `cancelled`.
  cancelled,
};

// Why a task was cancelled; the first cancellation of a task decides it.
enum class cancel_cause : std::uint8_t {
  cancel_called,   // the program cancelled it (cancel, cancel_master, scope::cancel)
  scope_deadline,  // the deadline of a scope it depends on passed (scope::cancel_at)
  sibling_failed,  // a task of its scope, which fails together, ended by a failure
};

// The name that the failure report prints: "CONSTRAINT_ERROR", ...,
// "IO_FAILURES.DEVICE_ERROR", "TASKING.CANCELLED".
const char* full_name(failure_kind kind);

// A failure that the runtime raises: its kind and its message, held in the
// object (no allocation).
class failure : public std::exception {
 public:
  // Longer messages keep their first max_message characters.
  static constexpr std::size_t max_message = 1023;

  // A failure of `kind` with `message`.
  failure(failure_kind kind, std::string_view message) noexcept : failure(kind, message, {}) {}
  // The message `head` followed by `tail`.
  failure(failure_kind kind, std::string_view head, std::string_view tail) noexcept;

  // The kind.
  failure_kind kind() const noexcept { return kind_; }
  // The message, as a view of the object's own text.
  std::string_view message_view() const noexcept { return {text_, length_}; }
  // The message, copied.
  std::string message() const { return std::string(message_view()); }
  // The message as a C string.
  const char* what() const noexcept override { return text_; }

 private:
  failure_kind kind_;
  std::uint16_t length_ = 0;
  char text_[max_message + 1];
};

// What the runtime's waits raise in a cancelled task: "<operation>: the task
// was cancelled", followed by its cause when the program did not ask for it
// directly (" (its scope's deadline passed)", " (a task of its scope
// failed)").
//
// It derives from neither `failure` nor std::exception, on purpose. A body
// that goes on after a failure catches `const tasking::failure&` (or `const
// std::exception&`) around its waits and loops; were a cancellation one of
// those, such a loop would catch it, wait again, be cancelled again at once
// and spin for ever, and the scope could never be left. Kept apart, it passes
// through every handler of failures and unwinds the body, as cancellation
// means to; only `catch (const tasking::cancelled&)` or `catch (...)` stops
// it, and the flag sticks, so the next wait raises it again. A body that
// must clean up catches it, cleans up and rethrows (or lets destructors do
// it). `as_failure` gives it as a failure of kind `cancelled` for reports.
class cancelled {
 public:
  // The cancellation of a task for `cause`, raised by the wait `operation`
  // (its message's first words).
  cancelled(cancel_cause cause, std::string_view operation) noexcept;

  // Why the task was cancelled.
  cancel_cause cause() const noexcept { return cause_; }
  // Always failure_kind::cancelled, as as_failure reports it.
  failure_kind kind() const noexcept { return failure_kind::cancelled; }
  // The message, as a view of the object's own text.
  std::string_view message_view() const noexcept { return {text_, length_}; }
  // The message, copied.
  std::string message() const { return std::string(message_view()); }
  // The message as a C string.
  const char* what() const noexcept { return text_; }

 private:
  cancel_cause cause_;
  std::uint16_t length_ = 0;
  char text_[failure::max_message + 1];
};

// The words that a cancellation's message gives its cause: "" for
// cancel_called, "its scope's deadline passed", "a task of its scope failed".
std::string_view describe(cancel_cause cause);

// Raises `kind` with the message "<operation>: <text>".
[[noreturn]] void raise(failure_kind kind, std::string_view operation, std::string_view text);

// The kind and message of any exception, as they cross to another thread or
// reach the failure report: a `failure` keeps its own, a `cancelled` is of
// kind `cancelled` with its message, std::bad_alloc is a
// STORAGE_ERROR, anything else a PROGRAM_ERROR with its what() text, and an
// empty pointer a PROGRAM_ERROR that says so.
failure as_failure(const std::exception_ptr& x);

}  // namespace tasking
