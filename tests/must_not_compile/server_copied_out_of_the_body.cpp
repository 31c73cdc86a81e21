// expect: deleted (function|constructor)
#include "common.h"

void misuse(calculator::server& self) {
  calculator::server copy = self;
  (void)copy;
}
