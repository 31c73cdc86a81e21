// expect: a task's body takes its task's server
#include "common.h"

void misuse(tasking::scope& scope) {
  scope.spawn<calculator>("calc", [] {});
}
