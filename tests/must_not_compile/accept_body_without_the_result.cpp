// expect: the accept body does not take this entry's parameters or does not return its result
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<take>([] {}));
}
