// expect: call_until takes a time point of real_time::steady_clock
#include "common.h"

void misuse(const calculator& c) {
  (void)c.call_until<put>(real_time::clock() + 20000000, 1);
}
