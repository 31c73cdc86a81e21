// What every example shares: the start and end of a program on the runtime,
// and a line of text out of pieces.
#pragma once

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "console/lines.h"
#include "real_time/clock.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace example {

// Sets the runtime up (this thread becomes the environment task), runs
// `program`, shuts the runtime down; a failure that escapes is reported on
// standard error and gives exit status 1.
template <typename Program>
int run(Program program) {
  real_time::initialize_clock();
  console::initialize_console();
  tasking::initialize_tasking();
  tasking::register_final_cleanup(console::close_standard_output);
  int status = 0;
  try {
    program();
  } catch (...) {
    const tasking::failure f = tasking::as_failure(std::current_exception());
    std::fprintf(stderr, "raised %s : %s\n", tasking::full_name(f.kind()), f.what());
    status = 1;
  }
  tasking::finalize_global_tasks();
  return status;
}

// Writes the pieces as one whole line.
template <typename... Pieces>
void say(const Pieces&... pieces) {
  std::ostringstream line;
  (line << ... << pieces);
  console::put_line(line.str());
}

}  // namespace example
