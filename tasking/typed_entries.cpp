/*
 * Turns misuse that the typed entry templates detect at run time into failures, for the caller or
 * the owner.
 */
#include "tasking/typed_entries.h"

#include "tasking/failure.h"

namespace tasking::typed_detail {

void refuse_call() {
  try {
    // Raised only to be caught below, which gives std::current_exception() something to hand over.
    raise(failure_kind::program_error, "tasking::accept",
          "the call's parameter block is not this entry's");
  } catch (...) {
    // The caller receives the failure; the owner did nothing wrong and goes on.
    try {
      exceptional_complete_rendezvous(std::current_exception());
    } catch (const failure&) {
    }
  }
}

void raise_no_call_served() {
  raise(failure_kind::program_error, "tasking::server::call_deadline",
        "called outside an accept body");
}

// With five members, -1 and 5 both end here.
void raise_member_out_of_range(const char* operation) {
  raise(failure_kind::constraint_error, operation, "entry family member out of range");
}

// Raised before the select waits, so no call has been accepted yet.
void raise_several_tails_open() {
  raise(failure_kind::program_error, "tasking::server::select",
        "more than one else, delay or terminate alternative is open");
}

}  // namespace tasking::typed_detail
