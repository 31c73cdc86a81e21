// expect: this task has no such entry
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<elsewhere>([] {}));
}
