// expect: the arguments do not match the entry's parameters
#include "common.h"

void misuse(const calculator& c) {
  long written = 0;
  c.call<exchange>(1, written);
}
