// expect: the arguments do not match the entry's parameters
#include "common.h"

void misuse(const calculator& c) {
  c.call<exchange>(1, 2);
}
