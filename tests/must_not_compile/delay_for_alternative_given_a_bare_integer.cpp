// expect: or_delay_for takes a std::chrono duration
#include "common.h"

void misuse(calculator::server& self) {
  self.select(tasking::accept<put>([](int) {}), tasking::or_delay_for(1000, [] {}));
}
