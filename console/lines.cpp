#include "console/lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tasking/failure.h"

namespace console {
namespace {

// The standard output object. Its stream is file descriptor 1; it has no
// line or page length, so no line is ever broken and no page mark written.
struct output_object {
  int fd = STDOUT_FILENO;
  bool open = false;
};
output_object standard_output;

// One block write of `count` bytes. A short count continues with the rest
// (a signal may cut a write short); an error raises DEVICE_ERROR.
void write_buf(output_object& object, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(object.fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw tasking::failure(tasking::failure_kind::device_error, std::strerror(errno));
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void make_unbuffered(std::FILE* stream) {
  std::setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

void initialize_console() {
  if (standard_output.open) return;
  make_unbuffered(stdout);
  make_unbuffered(stderr);
  standard_output.open = true;
}

void put_line(std::string_view text) {
  std::size_t n = text.size();
  const char* start = text.data();
  if (n > max_block_line) {
    write_buf(standard_output, start, n - max_block_line);
    start += n - max_block_line;
    n = max_block_line;
  }
  char line[max_block_line + 1];
  // An empty view may carry no address at all, which memcpy must not see.
  if (n > 0) std::memcpy(line, start, n);
  line[n] = '\n';
  write_buf(standard_output, line, n + 1);
}

void close_standard_output() {
  // A line terminator would be due only for an unfinished line, and put_line
  // finishes every line it starts; the process's exit closes the streams.
  standard_output.open = false;
}

int output_descriptor() {
  return standard_output.fd;
}
void set_output_descriptor_for_testing(int fd) {
  standard_output.fd = fd;
}

}  // namespace console
