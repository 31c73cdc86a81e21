// expect: a call on an entry family names the member first
#include "common.h"

void misuse(const calculator& c) {
  c.call<ring>();
}
