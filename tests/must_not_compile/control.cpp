// expect: (compiles)
// Every form the other cases misuse, used rightly: the harness compiles it.
#include "common.h"

int run() {
  tasking::scope scope;
  const calculator c = scope.spawn<calculator>("calc", [n = 0](calculator::server& self) mutable {
    self.accept<exchange>([](int given, int& written) { return written = given; });
    self.accept<put>();
    self.select(tasking::when(n > 0, tasking::accept<put>([&](int v) { n = v; })),
                tasking::accept<take>([&] { return n; }), tasking::or_else([] {}));
    while (!self.select(tasking::accept<put>([&](int v) { n = v; }),
                        tasking::when(n > 0, tasking::or_delay_for(1000, [&] { n = 0; })),
                        tasking::when(n == 0, tasking::or_terminate))
                .terminated) {
    }
  });
  int written = 0;
  const int result = c.call<exchange>(1, written);
  c.call<put>(2);
  return result + c.call<take>();
}
