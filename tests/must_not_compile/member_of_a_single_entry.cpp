// expect: only an accept on an entry family names a member
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<put>(1, [](int) {}));
}
