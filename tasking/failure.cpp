/*
 * Builds the text of failures and cancellations in the exception objects' own buffers, cut at
 * failure::max_message characters and ended with a null character. raise puts the operation's
 * prefix together on its stack, and the failure constructor appends the text to it. as_failure
 * goes the other way, rethrowing a held exception so that its handlers can sort it by type.
 */
#include "tasking/failure.h"

#include <algorithm>
#include <new>

namespace tasking {

const char* full_name(failure_kind kind) {
  switch (kind) {
    case failure_kind::constraint_error:
      return "CONSTRAINT_ERROR";
    case failure_kind::program_error:
      return "PROGRAM_ERROR";
    case failure_kind::storage_error:
      return "STORAGE_ERROR";
    case failure_kind::tasking_error:
      return "TASKING_ERROR";
    case failure_kind::device_error:
      // Console failures belong to the group of input-output failures.
      return "IO_FAILURES.DEVICE_ERROR";
    case failure_kind::cancelled:
      return "TASKING.CANCELLED";
  }
  return "PROGRAM_ERROR";
}

failure::failure(failure_kind kind, std::string_view head, std::string_view tail) noexcept
    : kind_(kind) {
  // The head takes its room first and the tail gets what is left: with a head of 1020 characters
  // and a tail of 10, only 3 of the tail are kept.
  const std::size_t head_length = std::min(head.size(), max_message);
  const std::size_t tail_length = std::min(tail.size(), max_message - head_length);
  std::copy_n(head.data(), head_length, text_);
  std::copy_n(tail.data(), tail_length, text_ + head_length);
  length_ = static_cast<std::uint16_t>(head_length + tail_length);
  text_[length_] = '\0';
}

std::string_view describe(cancel_cause cause) {
  switch (cause) {
    case cancel_cause::cancel_called:
      return {};
    case cancel_cause::scope_deadline:
      return "its scope's deadline passed";
    case cancel_cause::sibling_failed:
      return "a task of its scope failed";
  }
  return {};
}

cancelled::cancelled(cancel_cause cause, std::string_view operation) noexcept : cause_(cause) {
  std::string_view pieces[] = {operation, ": the task was cancelled", {}, {}, {}};
  // An empty reason leaves the last three pieces empty, so the message gets no parentheses.
  if (const std::string_view why = describe(cause); !why.empty()) {
    pieces[2] = " (";
    pieces[3] = why;
    pieces[4] = ")";
  }
  std::size_t length = 0;
  for (const std::string_view piece : pieces) {
    const std::size_t n = std::min(piece.size(), failure::max_message - length);
    std::copy_n(piece.data(), n, text_ + length);
    length += n;
  }
  length_ = static_cast<std::uint16_t>(length);
  text_[length_] = '\0';
}

void raise(failure_kind kind, std::string_view operation, std::string_view text) {
  char head[failure::max_message + 1];
  // Keeps two places for the colon and the space, so the prefix is at most 1023 characters; an
  // operation that long leaves no room for the text.
  const std::size_t n = std::min(operation.size(), failure::max_message - 2);
  std::copy_n(operation.data(), n, head);
  head[n] = ':';
  head[n + 1] = ' ';
  throw failure(kind, {head, n + 2}, text);
}

failure as_failure(const std::exception_ptr& x) {
  // Must come first: rethrowing a null exception_ptr is undefined.
  if (!x) return failure(failure_kind::program_error, "no exception to hand on");
  try {
    std::rethrow_exception(x);
  } catch (const failure& f) {
    // Caught before std::exception, its base, which would lose the kind.
    return f;
  } catch (const cancelled& c) {
    return failure(failure_kind::cancelled, c.message_view());
  } catch (const std::bad_alloc& e) {
    return failure(failure_kind::storage_error, e.what());
  } catch (const std::exception& e) {
    return failure(failure_kind::program_error, e.what());
  } catch (...) {
    return failure(failure_kind::program_error, "unknown exception");
  }
}

}  // namespace tasking
