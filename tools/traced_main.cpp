// The demonstration program traced: the same run, the same output, with the
// runtime's trace on from the start of the controller to its end, written to
// the file its one argument names (Chrome trace-event JSON, tasking/trace.h).
// `make timeline` draws it.
//
//   traced_main TRACE.json

#include <cstdio>

#include "main/program_entry.h"
#include "tasking/trace.h"

namespace {

const char* trace_path = nullptr;
bool trace_written = false;

void write_trace() {
  tasking::trace::stop();
  trace_written = tasking::trace::write_json(trace_path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: traced_main TRACE.json\n", stderr);
    return 2;
  }
  trace_path = argv[1];
  const int status = run_program(tasking::trace::start, write_trace);
  if (!trace_written) {
    std::fprintf(stderr, "traced_main: cannot write %s\n", trace_path);
    return status == 0 ? 2 : status;
  }
  return status;
}
