// expect: cancel_at takes a time point of real_time::steady_clock
#include "common.h"

void misuse() {
  tasking::scope scope;
  scope.cancel_at(std::chrono::seconds(1));
}
