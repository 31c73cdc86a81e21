// expect: (compiles)
// Every form the other cases misuse, used rightly: the harness compiles it.
#include "common.h"

// Spawns a calculator task whose body goes through the accept and select forms, while the caller
// makes entry calls of each form on its handle. The captured n is the state the body's
// alternatives share, and it decides which guards are open.
int run() {
  tasking::scope scope;
  const calculator c = scope.spawn<calculator>("calc", [n = 0](calculator::server& self) mutable {
    self.accept<exchange>([](int given, int& written) { return written = given; });
    // Allowed without a body because put returns void; the value is dropped, so n is still 0 at
    // the guard below.
    self.accept<put>();
    self.select(tasking::when(n > 0, tasking::accept<put>([&](int v) { n = v; })),
                tasking::accept<take>([&] { return n; }), tasking::or_else([] {}));
    self.accept<ring>(1);
    self.accept<ring>([](int) {});
    self.select(
        tasking::when([](int member) { return member == 0; }, tasking::accept<ring>()),
        tasking::accept<ring>(1, [](int) {}),
        tasking::or_delay_until(real_time::steady_clock::now() + std::chrono::seconds(1), [] {}));
    // The guards exclude each other: after a put of 3 only the delay is open, and its expiry sets
    // n to 0, which opens terminate on the next pass.
    while (!self.select(tasking::accept<put>([&](int v) { n = v; }),
                        tasking::when(
                            n > 0, tasking::or_delay_for(std::chrono::seconds(1), [&] { n = 0; })),
                        tasking::when(n == 0, tasking::or_terminate))
                .terminated) {
    }
  });
  int written = 0;
  // The body assigns given to written and returns it, so both written and result become 1.
  const int result = c.call<exchange>(1, written);
  c.call<put>(2);
  c.call<ring>(1);
  (void)c.try_call<ring>(0);
  (void)c.call_for<put>(std::chrono::milliseconds(20), 3);
  (void)c.call_until<put>(real_time::steady_clock::now() + std::chrono::milliseconds(20), 4);
  real_time::delay_for(std::chrono::milliseconds(1));
  real_time::delay_until(real_time::steady_clock::now());
  real_time::delay_for(real_time::milliseconds(1));  // the raw interface keeps its integers
  return result + c.call<take>();
}
