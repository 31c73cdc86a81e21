// Console lines: console::put_line of one of the program's lines to /dev/null
// against one write(2) of the same bytes, line feed included, to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "console/lines.h"

namespace {

constexpr std::string_view text = "1 loops";

// Opens /dev/null for writing; closes it when the benchmark is done.
class dev_null {
 public:
  dev_null() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~dev_null() {
    if (fd_ >= 0) close(fd_);
  }
  dev_null(const dev_null&) = delete;
  dev_null& operator=(const dev_null&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void BM_put_line(benchmark::State& state) {
  const dev_null out;
  if (out.fd() < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const int previous = console::output_descriptor();
  console::set_output_descriptor_for_testing(out.fd());
  for (auto _ : state)
    console::put_line(text);
  console::set_output_descriptor_for_testing(previous);
}
BENCHMARK(BM_put_line);

void BM_write(benchmark::State& state) {
  const dev_null out;
  if (out.fd() < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  char line[text.size() + 1];
  std::memcpy(line, text.data(), text.size());
  line[text.size()] = '\n';
  for (auto _ : state)
    benchmark::DoNotOptimize(write(out.fd(), line, sizeof line));
}
BENCHMARK(BM_write);

}  // namespace
