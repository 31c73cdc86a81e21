// expect: or_delay_until takes a time point of .*a duration goes to or_delay_for
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<put>([](int) {}),
              tasking::or_delay_until(std::chrono::seconds(1), [] {}));
}
