// expect: or_delay_until takes a time point of real_time::steady_clock, not of another clock
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<put>([](int) {}),
              tasking::or_delay_until(std::chrono::steady_clock::now(), [] {}));
}
