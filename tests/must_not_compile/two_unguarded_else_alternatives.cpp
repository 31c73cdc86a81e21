// expect: need a guard each
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<put>([](int) {}), tasking::or_else([] {}), tasking::or_else([] {}));
}
