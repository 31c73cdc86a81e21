// The worker type: a task that, once started with an id and a period, writes
// " <id> loops" once per period and serves at most one request per cycle.
//
// Entries, in order: 1 start(id, period), accepted once before the loop;
// 2 print, 3 save, 4 stop, polled without waiting right after each cycle's
// line, print before save before stop. A worker never started ends by
// itself, without a line, when the scope that declared it is left. The schedule is drift-free: the
// k-th line is due at the first `clock` reading plus k periods. After accepting stop the worker
// sleeps one more period and terminates.
#pragma once

#include <cstdint>
#include <string_view>

#include "main/p.h"
#include "real_time/clock.h"
#include "tasking/tasks.h"

class info_printer {
 public:
  // The type's body-ready flag: set before any worker is created.
  static bool body_ready;
  static constexpr std::int32_t entry_count = 4;

  // Holds the name and the store; the task itself is created by create_in.
  // The object must outlive its task: declare it before the master_scope.
  info_printer(std::string_view name, p& store_access);

  // Creates the task on `master`'s activation chain; it runs once the chain
  // is activated.
  void create_in(tasking::master_scope& master);

  // Entry calls: each returns once the worker has run the entry's body.
  void start(std::int32_t id, real_time::Time_Span period);
  void print();
  void save();
  void stop();

  tasking::task_id task() const { return task_; }

 private:
  static void body(void* self);

  std::string_view name_;
  p& store_access_;
  tasking::task_id task_ = nullptr;
};
