// The steps of the process entry: sets up the clock, the console and the
// tasking support, runs the controller, shuts the tasking support down and
// returns the exit status (0, or 1 after the failure report of a failure
// that escaped). Arguments, environment and standard input are never read.
#pragma once

// `started`, when given, runs once the tasking support is set up, before the
// controller; `ending` once the controller's scope has been left, before the
// tasking support is shut down (both on the environment task). The program
// itself passes neither; a traced run of it (tools/traced_main.cpp) turns
// the trace on and writes it there.
int run_program(void (*started)() = nullptr, void (*ending)() = nullptr);
