// expect: call_for takes a std::chrono duration
#include "common.h"

void misuse(const calculator& c) {
  (void)c.call_for<put>(real_time::steady_clock::now(), 1);
}
