// Planted faults, for the mutation suite (mutants/).
//
// TASKING_MUTANT(name) guards a fault planted at the place it would be made:
// a mutation build compiles the runtime with TASKING_MUTANT_NAME set to one
// fault's name, and that fault's guard alone is true. In every other build
// each guard is the constant false, and the compiler drops the fault. The
// names are those of mutants/mutants.txt, which says which tests catch each.
#pragma once

#if defined(TASKING_MUTANT_NAME)
#include <string_view>

namespace tasking::internal {
constexpr bool is_mutant(std::string_view name) {
  return name == TASKING_MUTANT_NAME;
}
}  // namespace tasking::internal

#define TASKING_MUTANT(name) (::tasking::internal::is_mutant(#name))
#else
#define TASKING_MUTANT(name) false
#endif

#include <time.h>

namespace tasking::internal {
// Holds a fault's window open for `ms` milliseconds, so that its detectors
// meet it on every run rather than now and then. Only a fault's guard calls
// it.
[[maybe_unused]] inline void hold_fault_window_open(long ms) {
  const timespec pause{0, ms * 1'000'000};
  nanosleep(&pause, nullptr);
}
}  // namespace tasking::internal
