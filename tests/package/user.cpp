// A user's program, as small as can be: one server task and one call.
#include <cstdio>

#include "tasking/typed_tasks.h"
#include "tasking/version.h"

struct twice : tasking::entry_of<int(tasking::in<int>)> {};
using doubler = tasking::task<twice>;

int main() {
  tasking::scope scope;
  const doubler d = scope.spawn<doubler>("doubler", [](doubler::server& self) {
    while (!self.select(tasking::accept<twice>([](int n) { return 2 * n; }), tasking::or_terminate)
                .terminated) {
    }
  });
  std::printf("user ok: %d, version %s\n", d.call<twice>(21), TASKING_VERSION_STRING);
}
