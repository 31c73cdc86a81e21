// A dump on demand: the view of every task (snapshot.h), printed each time
// the process gets a signal the program names.
//
//   tasking::dump_on_signal dump(SIGQUIT);  // kill -QUIT <pid> prints the tasks
//
// The handler does only what is safe in a signal handler: it writes one byte
// to a pipe (saving errno). A thread of the runtime, started by the
// constructor and not a task, waits on that pipe and, for each byte, takes
// the snapshot and writes its text to `fd` in whole. Signals that come while
// it prints are folded into one more dump. The destructor restores the
// handler the signal had before and stops the thread. One dump may be
// installed at a time (PROGRAM_ERROR for a second); the signal's default
// action (SIGQUIT's core dump, say) no longer happens while it is installed.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <unistd.h>

namespace tasking {

// Prints the view of every task to `fd` at each `signo` while it lives.
class dump_on_signal {
 public:
  // Raises PROGRAM_ERROR when a dump is installed already, or when the
  // pipe, the handler or the thread cannot be had.
  explicit dump_on_signal(int signo, int fd = STDERR_FILENO);
  ~dump_on_signal();
  dump_on_signal(const dump_on_signal&) = delete;
  dump_on_signal& operator=(const dump_on_signal&) = delete;

 private:
  struct state;  // the pipe, the previous handler and the thread
  state* state_;
};

}  // namespace tasking
