// The runtime's side of the trace (trace.h): the events its operations
// record, each one line at the place it happens. Off, a hook is one relaxed
// load of a flag and a branch; built with TASKING_NO_TRACE (the benchmark's
// baseline), nothing at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace tasking::internal::trace {

enum class kind : std::uint8_t {
  exists,          // a task alive when tracing started; text: its name
  created,         // task created by `other`; text: its name
  activated,       // its body starts
  terminated,      // its thread ends
  call_offered,    // task calls entry `entry` of `other`, in form `a` (call_form)
  call_queued,     // ... and the call waits in that entry's queue
  call_accepted,   // task (the owner) takes the call of `other` on `entry`
  call_completed,  // task (the owner) ends the call of `other`; `a`: 0, or 1 + the
                   // failure_kind the caller raises (its accept body failed)
  call_released,   // ... ends it with TASKING_ERROR as it completes, unserved
                   // (queued) or abandoned (accepted); `a` as above
  call_withdrawn,  // task (the caller) gives its call to `other` up; `a`: 1 when
                   // the caller's cancellation withdrew it, else 0
  call_refused,    // task's call to `other` is refused: not callable; `a`: 1 when
                   // refused by a handle whose task's master has completed
  selected,        // task's accept or select took position `a` (0: none)
  wait_begin,      // task starts a wait in state `a`, deadline `b`
  wait_end,        // ... and ends it; `b`: lateness past the deadline
  failure,         // task's body (other == 0) or rendezvous ended by kind `a`
  cancelled,       // task cancelled (newly) by `other`; `a`: a cancel_cause
  scope_deadline,  // task's master `a` reached its deadline: its tasks are cancelled
  entry_named,     // task's entry `entry` is named; text: its name
  text,            // the next characters of the text of the event before
};

// The form of an entry call, in a call_offered event's `a`.
enum class call_form : std::uint8_t {
  simple = 0,       // waits until served
  timed = 1,        // withdrawn at its deadline unless accepted by then
  conditional = 2,  // withdrawn unless accepted at once
};

// Why a task was cancelled, in a cancelled event's `a`.
enum class cancel_cause : std::uint8_t {
  task = 0,            // tasking::cancel of the task or of an ancestor; `other` called it
  master = 1,          // its master (a scope) was cancelled; `other` called cancel_master
  deadline = 2,        // its master (a scope) reached its deadline
  sibling_failed = 3,  // a task of its scope, which fails together, failed
};

#ifdef TASKING_NO_TRACE
constexpr bool compiled_in = false;
#else
constexpr bool compiled_in = true;
#endif

// Whether tracing is on. Relaxed: an event just before or after start or
// stop may be recorded or not.
extern std::atomic<bool> on;

void record(kind k, task_id subject, task_id other, std::int32_t entry, std::int64_t a,
            std::int64_t b, std::string_view text);

inline bool active() {
  if constexpr (!compiled_in) return false;
  return on.load(std::memory_order_relaxed);
}

inline void event(kind k, task_id subject, task_id other = nullptr, std::int32_t entry = 0,
                  std::int64_t a = 0, std::int64_t b = 0) {
  if (active()) [[unlikely]]
    record(k, subject, other, entry, a, b, {});
}

// A failure that ended `t`'s body (`caller` null) or a rendezvous with `caller`.
inline void failure_event(task_id t, task_id caller, failure_kind k, std::string_view message) {
  if (active()) [[unlikely]]
    record(kind::failure, t, caller, 0, static_cast<std::int64_t>(k), 0, message);
}

// A call of `caller` on entry `entry` of the task whose serial is `owner`,
// in `form`, that the task's handle refused before the runtime saw it (the
// task had completed; `gone`: its master too, and its record is freed,
// which is why the owner comes as its serial): offered and refused at once.
void record_handle_refusal(task_id caller, std::uint64_t owner, std::int32_t entry, call_form form,
                           bool gone);
inline void handle_refusal(task_id caller, std::uint64_t owner, std::int32_t entry, call_form form,
                           bool gone) {
  if (active()) [[unlikely]]
    record_handle_refusal(caller, owner, entry, form, gone);
}

// The name of each entry of `t` (names[e - 1]), when it has names.
void record_entry_names(task_id t, const std::string* names, std::int32_t count);
inline void entry_names(task_id t, const std::string* names, std::int32_t count) {
  if (active()) [[unlikely]]
    record_entry_names(t, names, count);
}

// The position `index` a select of the running task took, on entry `e`.
void record_selected(std::int32_t index, std::int32_t e);
inline void selected(std::int32_t index, std::int32_t e) {
  if (active()) [[unlikely]]
    record_selected(index, e);
}

// A wait of `t` in `state`, until `deadline` (INT64_MAX: none), from the
// construction to the destruction of this object; the end records the
// lateness past a deadline.
class wait_scope {
 public:
  wait_scope(task_id t, task_states state, std::int64_t deadline = INT64_MAX)
      : t_(active() ? t : nullptr), state_(state), deadline_(deadline) {
    if (t_ != nullptr) [[unlikely]]
      record(kind::wait_begin, t_, nullptr, 0, static_cast<std::int64_t>(state_), deadline_, {});
  }
  ~wait_scope() { close(); }
  // Ends the wait here rather than at the end of the scope.
  void close() {
    if (t_ != nullptr) [[unlikely]]
      end();
    t_ = nullptr;
  }
  wait_scope(const wait_scope&) = delete;
  wait_scope& operator=(const wait_scope&) = delete;

 private:
  void end();
  task_id t_;
  task_states state_;
  std::int64_t deadline_;
};

}  // namespace tasking::internal::trace
