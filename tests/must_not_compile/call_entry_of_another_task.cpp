// expect: this task has no such entry
#include "common.h"

void misuse(const calculator& c) {
  c.call<elsewhere>();
}
