#include "tasking/typed_entries.h"

#include "tasking/failure.h"

namespace tasking::typed_detail {

void refuse_call() {
  try {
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

void raise_several_tails_open() {
  raise(failure_kind::program_error, "tasking::server::select",
        "more than one else, delay or terminate alternative is open");
}

choice wait_for_choice(const accept_list& list, tail_kind tail, std::int64_t time) {
  selection chosen;
  switch (tail) {
    case tail_kind::none:
      chosen = selective_wait(list, select_mode::blocking_mode);
      break;
    case tail_kind::else_tail:
      chosen = selective_wait(list, select_mode::else_mode);
      break;
    case tail_kind::delay_for_tail:
      chosen = selective_wait_for(list, time);
      break;
    case tail_kind::delay_until_tail:
      chosen = selective_wait_until(list, time);
      break;
  }
  return {chosen.uninterpreted_data, chosen.index, false};
}

}  // namespace tasking::typed_detail
