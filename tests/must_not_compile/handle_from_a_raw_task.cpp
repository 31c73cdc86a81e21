// expect: no matching
#include "common.h"

calculator misuse(tasking::task_id raw) {
  return calculator(raw);
}
