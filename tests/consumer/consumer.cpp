// One task with one entry, called once from the main thread: the installed
// headers and library are all a user needs.

#include <cstdint>

#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"

namespace {

using greet = tasking::entry<1, std::int32_t>;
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
    greet::call(t, 42);
  }
  tasking::finalize_global_tasks();
}
