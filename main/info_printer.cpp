/*
 * Runs a worker task that prints a line once per period and, between lines, answers requests from
 * other tasks. The public methods are thin entry calls on the task that create_in makes, so the
 * work itself happens in body on the worker's own thread. The worker first waits for start, which
 * delivers its id and period, then loops: print the line, poll once for a pending call, sleep
 * until the next planned time. Calls other than start are accepted only inside that loop.
 */
#include "main/info_printer.h"

#include "console/images.h"
#include "console/lines.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/internal/mutant.h"

namespace {

using start_entry = tasking::entry<1, std::int32_t, real_time::Time_Span>;
using print_entry = tasking::entry<2>;
using save_entry = tasking::entry<3>;
using stop_entry = tasking::entry<4>;

// The poll of every cycle: print, save, stop, in that order.
constexpr tasking::accept_alternative poll_alternatives[] = {
    {false, print_entry::index}, {false, save_entry::index}, {false, stop_entry::index}};
// A selection names its alternative by position in this list, counted from 1, not by entry number:
// save is entry 3 but position 2. Reordering the list means changing the switch in body too.
constexpr tasking::accept_list poll_list{poll_alternatives, 3};

// The first wait: for start, or for the end of the scope that declared the
// worker when nothing can start it any more (the controller failed before
// starting it, say).
constexpr tasking::accept_alternative start_alternative[] = {{false, start_entry::index}};
constexpr tasking::accept_list start_list{start_alternative, 1};

constexpr std::string_view loops_text = " loops";

}  // namespace

bool info_printer::body_ready = false;

info_printer::info_printer(std::string_view name, p& store_access)
    : name_(name), store_access_(store_access) {}

// The task receives a plain pointer to this object, so the object and the store it refers to must
// outlive the task.
void info_printer::create_in(tasking::master_scope& master) {
  task_ = tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size,
                               entry_count, master.level(), &info_printer::body, this, &body_ready,
                               master.chain(), name_);
}

void info_printer::start(std::int32_t id, real_time::Time_Span period) {
  start_entry::call(task_, id, period);
}
void info_printer::print() {
  print_entry::call(task_);
}
void info_printer::save() {
  save_entry::call(task_);
}
void info_printer::stop() {
  stop_entry::call(task_);
}

void info_printer::body(void* self) {
  // Declared first, so it is destroyed after the other locals, on the early return and on an
  // exception too.
  const tasking::task_body_scope completes_on_every_way_out;
  p& store = static_cast<info_printer*>(self)->store_access_;
  // The worker's state, touched only by this thread (accept bodies included).
  bool running = true;
  std::int32_t id = 0;
  real_time::Time_Span period = 0;

  tasking::complete_activation();

  const tasking::selection first =
      TASKING_MUTANT(before_fix_start)
          ? tasking::selection{tasking::accept_call(start_entry::index), 1}
          : tasking::selective_wait(start_list, tasking::select_mode::terminate_mode);
  if (first.terminated) return;
  start_entry::serve(first.uninterpreted_data,
                     [&](std::int32_t given_id, real_time::Time_Span given_period) {
                       // Copied out because the loop needs both values after the rendezvous with
                       // the caller is over.
                       id = given_id;
                       period = given_period;
                     });

  char image[console::max_image_length];
  const std::int32_t image_length = console::image_integer(id, image);
  const std::string_view id_text(image, static_cast<std::size_t>(image_length));
  char line[console::max_image_length + loops_text.size()];
  console::str_concat_2(line, id_text, loops_text);
  // A view into line, as id_text is into image, so both buffers must live as long as the loop. Id
  // 7 gives " 7" and then " 7 loops", 8 characters.
  const std::string_view loops_line(line, id_text.size() + loops_text.size());

  real_time::Time next_time = real_time::clock();
  while (running) {
    console::put_line(loops_line);
    // Takes at most one call per cycle and does not wait for one, so two pending calls need two
    // cycles.
    const tasking::selection chosen =
        tasking::selective_wait(poll_list, tasking::select_mode::else_mode);
    switch (chosen.index) {
      case 1:
        print_entry::serve(chosen.uninterpreted_data, [&] { console::put_line(id_text); });
        break;
      case 2:
        save_entry::serve(chosen.uninterpreted_data, [&] { store.set(id); });
        break;
      case 3:
        stop_entry::serve(chosen.uninterpreted_data, [&] { running = false; });
        break;
      default:
        break;  // nothing pending
    }
    // Counts from the planned time, not from the clock, so a late wake-up does not shift later
    // cycles. After stop, this last period is still waited out.
    next_time = real_time::add(next_time, period);
    real_time::delay_until(next_time);
  }
}
