// expect: an accept with no body cannot give the entry's result
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<take>());
}
