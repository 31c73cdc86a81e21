#include "main/main_procedure.h"

#include <cstdio>
#include <string_view>

#include "console/images.h"
#include "console/lines.h"
#include "main/info_printer.h"
#include "main/p.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

constexpr std::int32_t t_id = 1;
constexpr std::int32_t t2_id = 2;
constexpr real_time::Duration wait_before_stopping = 4'000'000'000;  // 4.0 seconds
constexpr std::string_view saved_id_text = "Saved Id: ";

// "Saved Id: " and the image of what the store holds, as one line.
void put_saved_id(const p& store) {
  char image[console::max_image_length];
  const std::int32_t image_length = console::image_integer(store.get(), image);
  constexpr std::size_t line_size = 21;
  static_assert(saved_id_text.size() + console::max_image_length <= line_size);
  char line[line_size];
  console::str_concat_2(line, saved_id_text, {image, static_cast<std::size_t>(image_length)});
  console::put_line({line, saved_id_text.size() + static_cast<std::size_t>(image_length)});
}

// Asks a worker to stop, if it still can be asked. A worker ends only by
// accepting stop or by failing itself, and leaving the scope waits for both
// workers: after a failure of the script, the one still running would
// otherwise keep the process from ever reporting it.
void stop_if_running(info_printer& worker) {
  try {
    worker.stop();
  } catch (const tasking::failure&) {
    // It has completed already (TASKING_ERROR), or failed while stopping.
  }
}

}  // namespace

void main_procedure() {
  // Everything the workers use is declared before the master, so that leaving
  // the master, which waits until both workers have terminated, comes first
  // on every way out.
  p store;
  info_printer t("t", store);
  info_printer t2("t2", store);
  tasking::master_scope master;

  info_printer::body_ready = true;
  t.create_in(master);
  t2.create_in(master);
  master.activate();

  t.start(t_id, real_time::seconds(1));
  t2.start(t2_id, real_time::milliseconds(500));
  try {
    t.save();
    put_saved_id(store);
    t2.save();
    t.print();
    put_saved_id(store);
    real_time::delay_for(wait_before_stopping);
    t.stop();
    t2.stop();
  } catch (...) {
    // Both workers are started and wait for nothing but stop: stop them, so
    // the scope can be left and the failure reported.
    stop_if_running(t);
    stop_if_running(t2);
    throw;
  }
}

void report_failure(const char* full_name, const char* message) {
  const auto put = [](const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c != '\r') std::fputc(*c, stderr);
    }
  };
  put("\nraised ");
  put(full_name);
  if (*message != '\0') {
    put(" : ");
    put(message);
  }
  put("\n");
}
