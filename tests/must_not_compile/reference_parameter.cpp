// expect: an entry parameter is a value type
#include "common.h"

struct by_reference : tasking::entry_of<void(int&)> {};
using holder = tasking::task<by_reference>;

void misuse(const holder& h, int& v) {
  h.call<by_reference>(v);
}
