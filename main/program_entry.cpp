/*
 * Brackets the controller with set-up and shutdown, and turns an escaping exception into a failure
 * report and exit status 1. The exception is held in an exception_ptr, so a failure of the
 * controller still lets the shutdown steps run before it is reported.
 */
#include "main/program_entry.h"

#include <exception>

#include "console/lines.h"
#include "main/main_procedure.h"
#include "real_time/clock.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

int run_program(void (*started)(), void (*ending)()) {
  std::exception_ptr escaped;
  try {
    real_time::initialize_clock();
    console::initialize_console();
    tasking::initialize_tasking();
    tasking::register_final_cleanup(console::close_standard_output);
    if (started != nullptr) started();
    try {
      main_procedure();
    } catch (...) {
      // Leaving main_procedure's scope has already waited for both workers.
      escaped = std::current_exception();
    }
    if (ending != nullptr) ending();
    tasking::finalize_global_tasks();
  } catch (...) {
    // Replaces a failure already held from the controller, so the later one is reported.
    escaped = std::current_exception();
  }
  if (escaped) {
    const tasking::failure f = tasking::as_failure(escaped);
    report_failure(tasking::full_name(f.kind()), f.message().c_str());
    return 1;
  }
  return 0;
}
