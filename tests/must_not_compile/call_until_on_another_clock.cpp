// expect: call_until takes a time point of real_time::steady_clock, not of another clock
#include "common.h"

void misuse(const calculator& c) {
  (void)c.call_until<put>(std::chrono::steady_clock::now() + std::chrono::milliseconds(20), 1);
}
