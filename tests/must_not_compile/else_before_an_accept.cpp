// expect: come after every accept alternative
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::or_else([] {}), tasking::accept<put>([](int) {}));
}
