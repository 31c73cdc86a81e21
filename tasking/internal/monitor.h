// The runtime's monitor (tasking/quiescence.h): its start, the threads it
// knows besides the tasks', and the virtual clock's switch.
#pragma once

#include <vector>

#include "real_time/virtual_clock.h"
#include "tasking/tasks.h"

namespace tasking::internal {

// Around the first thread the runtime starts: the threads of the process
// before it, and after it with the ids of the threads it started (`started`,
// already running). The threads that appeared besides are the toolchain's
// (a sanitizer starts its own with the first thread); the monitor counts
// them as known. Then starts the monitor. Called by activate_tasks.
bool first_thread_pending();
void list_threads_before(std::vector<int>& before);
void note_first_threads(const std::vector<int>& before, const std::vector<int>& started);

// Starts the monitor if it does not run yet; false when no thread could be
// had for it.
bool start_monitor();

// A task has ended: on the virtual clock (or while a task waits in
// wait_until_blocked), the others may all be blocked now, with nobody going
// to sleep after them to tell the monitor.
void note_task_ended();

// The virtual clock's switch (real_time::virtual_clock).
void start_virtual_clock(real_time::virtual_clock::instant_observer observer, void* context);
void stop_virtual_clock();

}  // namespace tasking::internal
