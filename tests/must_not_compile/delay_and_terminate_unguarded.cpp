// expect: need a guard each
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<put>([](int) {}),
              tasking::or_delay_for(std::chrono::seconds(1), [] {}), tasking::or_terminate);
}
