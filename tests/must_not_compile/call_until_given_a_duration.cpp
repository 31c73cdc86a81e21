// expect: call_until takes a time point of real_time::steady_clock .*a duration goes to call_for
#include "common.h"

void misuse(const calculator& c) {
  (void)c.call_until<put>(std::chrono::milliseconds(20), 1);  // an instant in 1970
}
