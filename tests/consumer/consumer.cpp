// One task with one entry, called once from the main thread, and one typed
// task on the typed layer: the installed headers and library are all a user
// needs.

#include <cstdint>

#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"
#include "tasking/typed_tasks.h"

namespace {

using greet = tasking::entry<1, std::int32_t>;
struct doubled : tasking::entry_of<std::int32_t(tasking::in<std::int32_t>)> {};
using doubler = tasking::task<doubled>;
constexpr bool ready = true;

void body(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  greet::accept([](std::int32_t n) { console::put_line(n == 42 ? "consumer ok" : "wrong"); });
}

}  // namespace

int main() {
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  {
    tasking::master_scope master;
    const tasking::task_id t =
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1,
                             master.level(), body, nullptr, &ready, master.chain(), "greeter");
    master.activate();
    // The typed layer, from the installed headers too: 21 doubled is 42.
    tasking::scope scope;
    const doubler d = scope.spawn<doubler>("doubler", [](doubler::server& self) {
      self.accept<doubled>([](std::int32_t n) { return 2 * n; });
    });
    greet::call(t, d.call<doubled>(21));
  }
  tasking::finalize_global_tasks();
}
