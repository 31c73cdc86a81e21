#include "tasking/failure.h"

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
  }
  return "PROGRAM_ERROR";
}

void raise(failure_kind kind, std::string_view operation, std::string_view text) {
  std::string message;
  message.reserve(operation.size() + 2 + text.size());
  message.append(operation).append(": ").append(text);
  throw failure(kind, std::move(message));
}

failure as_failure(const std::exception_ptr& x) {
  try {
    std::rethrow_exception(x);
  } catch (const failure& f) {
    return f;
  } catch (const std::bad_alloc& e) {
    return failure(failure_kind::storage_error, e.what());
  } catch (const std::exception& e) {
    return failure(failure_kind::program_error, e.what());
  } catch (...) {
    return failure(failure_kind::program_error, "unknown exception");
  }
}

}  // namespace tasking
