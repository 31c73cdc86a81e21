// expect: a guard per member goes with an accept of any member of an entry family
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::when([](int) { return true; }, tasking::accept<put>([](int) {})));
}
