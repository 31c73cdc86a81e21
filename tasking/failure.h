// The failures that the runtime raises: an exception with a kind and a message.
//
// A failure propagates on the thread that raised it. It crosses to another
// thread only by kind and message (an entry body's failure reaches the blocked
// caller as a new `failure` of the same kind with the same message), so no
// exception object is ever shared between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tasking {

enum class failure_kind : std::uint8_t {
  constraint_error,  // a value outside its range, an operation in the wrong state
  program_error,     // the program broke a rule of the runtime
  storage_error,     // no memory
  tasking_error,     // a task could not be activated, or an entry call could not be served
  device_error,      // a console write failed
};

// The name that the failure report prints: "CONSTRAINT_ERROR", ...,
// "IO_FAILURES.DEVICE_ERROR".
const char* full_name(failure_kind kind);

class failure : public std::exception {
 public:
  failure(failure_kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  failure_kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  failure_kind kind_;
  std::string message_;
};

// Raises `kind` with the message "<operation>: <text>".
[[noreturn]] void raise(failure_kind kind, std::string_view operation, std::string_view text);

// The kind and message of any exception, as they cross to another thread or
// reach the failure report: a `failure` keeps its own, std::bad_alloc is a
// STORAGE_ERROR, anything else a PROGRAM_ERROR with its what() text.
failure as_failure(const std::exception_ptr& x);

}  // namespace tasking
