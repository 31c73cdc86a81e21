// expect: cancel_after takes a std::chrono duration
#include "common.h"

void misuse() {
  tasking::scope scope;
  scope.cancel_after(1000);
}
