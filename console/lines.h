// Whole-line output on standard output.
//
// Any thread may call put_line. A line of up to 512 characters goes to file
// descriptor 1 together with its line feed in one write system call, which the
// system does not interleave with another thread's write: lines from several
// threads mix only as whole lines. Standard output and standard error are
// switched to unbuffered mode at start-up, so nothing is ever held back. The
// output path takes no lock and allocates nothing; its buffers live on the
// calling thread's stack.
//
// A short write goes on with the rest of its bytes (the system may cut a
// write short at a signal); a write that fails raises DEVICE_ERROR with the C
// library's text for the current error number; a write interrupted by a
// signal before it wrote anything is made again, and nothing else is retried.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstddef>
#include <string_view>

namespace console {

// Longest text that put_line writes in one block with its terminator.
constexpr std::size_t max_block_line = 512;

// Binds the standard output object and makes standard output and standard
// error unbuffered. Later calls do nothing.
void initialize_console();

// Writes `text` and one line feed to standard output.
void put_line(std::string_view text);

// Closes the standard output object at the end of a run. put_line never
// leaves a line unfinished, so this writes nothing.
void close_standard_output();

// The output object's file descriptor, 1 unless a test redirects it.
int output_descriptor();
// Makes put_line write to `fd`, for a test that reads what it wrote (and
// that puts the descriptor it read before back when it is done).
void set_output_descriptor_for_testing(int fd);

}  // namespace console
