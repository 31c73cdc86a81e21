// expect: call_for takes a std::chrono duration
#include "common.h"

void misuse(const calculator& c) {
  (void)c.call_for<put>(20, 1);  // 20 of what?
}
