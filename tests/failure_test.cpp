/*
 * Pins down what a failure carries across a boundary: the full name of each listed kind, the text
 * raise builds, and the kind and message as_failure derives from a caught exception.
 */
#include "tasking/failure.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

using tasking::failure;
using tasking::failure_kind;

TEST(failure, full_names_are_those_of_the_report) {
  // The last two names carry a dotted prefix and the first four stand bare, so full_name cannot
  // simply be the enumerator in capitals.
  const struct {
    failure_kind kind;
    const char* name;
  } cases[] = {
      {failure_kind::constraint_error, "CONSTRAINT_ERROR"},
      {failure_kind::program_error, "PROGRAM_ERROR"},
      {failure_kind::storage_error, "STORAGE_ERROR"},
      {failure_kind::tasking_error, "TASKING_ERROR"},
      {failure_kind::device_error, "IO_FAILURES.DEVICE_ERROR"},
      {failure_kind::cancelled, "TASKING.CANCELLED"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(tasking::full_name(c.kind), c.name);
}

TEST(failure, raise_heads_the_message_with_the_operation) {
  try {
    tasking::raise(failure_kind::tasking_error, "tasking::activate_tasks",
                   "Failure during activation");
    // Reached only if raise comes back; FAIL returns from the test rather than falling through to
    // a pass.
    FAIL() << "raise returned";
  } catch (const failure& f) {
    EXPECT_EQ(f.kind(), failure_kind::tasking_error);
    EXPECT_EQ(f.message(), "tasking::activate_tasks: Failure during activation");
    EXPECT_STREQ(f.what(), f.message().c_str());
  }
}

TEST(failure, any_exception_crosses_as_a_kind_and_a_message) {
  // Throwing the named parameter copies it with its own type, and as_failure runs inside the
  // handler because current_exception is null once the handler is left.
  const auto crossed = [](auto&& thrown) {
    try {
      throw thrown;
    } catch (...) {
      return tasking::as_failure(std::current_exception());
    }
  };
  // A failure passes through with its kind and text unchanged, with no operation put in front.
  const failure own = crossed(failure(failure_kind::device_error, "No space left on device"));
  EXPECT_EQ(own.kind(), failure_kind::device_error);
  EXPECT_EQ(own.message(), "No space left on device");

  const failure no_memory = crossed(std::bad_alloc());
  EXPECT_EQ(no_memory.kind(), failure_kind::storage_error);

  const failure other = crossed(std::runtime_error("boom"));
  EXPECT_EQ(other.kind(), failure_kind::program_error);
  EXPECT_EQ(other.message(), "boom");

  // An int has no what(), so only the fallback kind is checked.
  const failure unknown = crossed(42);
  EXPECT_EQ(unknown.kind(), failure_kind::program_error);
}

}  // namespace
