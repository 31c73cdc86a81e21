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

std::string_view name_in_signature(std::string_view signature) {
  const std::size_t head = signature.find("T = ");
  if (head == std::string_view::npos) return {};
  // The type runs to the first ';' or ']' outside its own brackets; its name
  // starts after the last "::" outside them.
  const std::size_t from = head + 4;
  std::size_t start = from;
  int depth = 0;
  std::size_t i = from;
  for (; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<' || c == '(' || c == '{') {
      ++depth;
    } else if (c == '>' || c == ')' || c == '}') {
      --depth;
    } else if (depth == 0 && (c == ';' || c == ']')) {
      break;
    } else if (depth == 0 && c == ':' && i + 1 < signature.size() && signature[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return signature.substr(start, i - start);
}

}  // namespace tasking::typed_detail
