#include "tasking/snapshot.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "tasking/internal/task_record.h"

namespace tasking {

namespace {

using internal::entry_call_record;

// What the walk keeps of a record beside its view: the links, still as
// pointers, turned into numbers once every record has been seen.
struct raw_links {
  task_id record = nullptr;
  task_id parent = nullptr;
  task_id activator = nullptr;
  task_id calls = nullptr;    // the owner of the call it waits in
  task_id serving = nullptr;  // the caller it serves
  std::vector<std::vector<task_id>> queued;
  bool counted_awake = false;  // counts in its parent's master
  bool terminate_now = false;  // told to terminate by its master
};

bool is_timed(task_states s) {
  return s == task_states::delay_sleep || s == task_states::acceptor_timed_sleep ||
         s == task_states::entry_caller_timed_sleep;
}

// Copies what `t` shows under its lock. A sleeping task's thread is blocked
// on t->l's condition variable, so the fields only it writes (its own call,
// the call it serves, its innermost master) hold still while the lock is held.
void copy_task(task_id t, task_view& v, raw_links& raw) NO_THREAD_SAFETY_ANALYSIS {
  os::os_lock_guard lock(t->l);
  v.number = t->serial;
  v.name.assign(image_of(t));
  v.state = t->state;
  v.master = t->master_of_task;
  v.callable = t->callable;
  raw.record = t;
  raw.parent = t->parent;
  raw.activator = t->activator;
  raw.counted_awake = t->counted_awake;
  raw.terminate_now = t->terminate_now;
  const bool asleep = internal::in_runtime_wait(t->state);
  if (asleep) v.master_within = t->master_within;
  if (is_timed(t->state)) v.deadline = t->wait_deadline;
  if (t->state == task_states::entry_caller_sleep ||
      t->state == task_states::entry_caller_timed_sleep) {
    const entry_call_record& c = t->own_call;
    v.call = entry_call_view{
        0, c.e, c.state.load(std::memory_order_relaxed) == internal::call_state::accepted};
    raw.calls = c.called_task;
  }
  if (t->state == task_states::acceptor_sleep || t->state == task_states::acceptor_timed_sleep) {
    // Published for the wait and cleared under t->l before the list (on the
    // owner's stack) goes away.
    if (const accept_list* open = t->open_accepts.load(std::memory_order_relaxed)) {
      for (std::int32_t i = 0; i < open->length; ++i)
        if (open->alternatives[i].s != 0) v.accepts.push_back(open->alternatives[i].s);
    }
    v.accepts_terminate = t->terminate_open;
  }
  if (asleep && t->call != nullptr) {
    v.serving = entry_call_view{0, t->call->e, true};
    raw.serving = t->call->self;
  }
  if (const std::string* names = t->entry_names.load(std::memory_order_acquire))
    v.entry_names.assign(names, names + t->entry_num);
  v.queued.resize(static_cast<std::size_t>(t->entry_num));
  raw.queued.resize(v.queued.size());
  for (entry_index e = 1; e <= t->entry_num; ++e) {
    for (const entry_call_record* c = t->entry_queues[e - 1].head; c != nullptr; c = c->next)
      raw.queued[static_cast<std::size_t>(e - 1)].push_back(c->self);
  }
  if (t->ended_by) {
    v.ended_by = t->ended_by->kind();
    v.ended_by_message.assign(t->ended_by->message_view());
  }
}

// Appends printf-style text to `out`.
template <typename... Args>
void append(std::string& out, const char* format, Args... args) {
  char buffer[160];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n > 0) out.append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

void append_task(std::string& out, const snapshot& s, task_number n) {
  append(out, "#%" PRIu64, n);
  if (const task_view* t = s.find(n)) {
    out += ' ';
    out += t->name;
  }
}

// Entry `e` of `owner` (numbered `owner` in the view): its name, or "entry E".
void append_entry(std::string& out, const task_view* owner, entry_index e) {
  if (owner != nullptr && e >= 1 && static_cast<std::size_t>(e) <= owner->entry_names.size()) {
    out += owner->entry_names[static_cast<std::size_t>(e - 1)];
  } else {
    append(out, "entry %d", e);
  }
}

void append_tasks(std::string& out, const snapshot& s, const std::vector<task_number>& tasks) {
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i != 0) out += ", ";
    append_task(out, s, tasks[i]);
  }
  if (tasks.empty()) out += "none";
}

void append_waits(std::string& out, const snapshot& s, const task_view& t) {
  switch (t.state) {
    case task_states::unactivated:
      out += "not yet activated";
      break;
    case task_states::runnable:
    case task_states::activating:
      out += "runs";
      break;
    case task_states::terminated:
      out += "ended";
      break;
    case task_states::entry_caller_sleep:
    case task_states::entry_caller_timed_sleep:
      if (t.call) {
        out += "calls ";
        append_entry(out, s.find(t.call->task), t.call->entry);
        out += " of ";
        append_task(out, s, t.call->task);
        if (t.call->accepted) out += " (accepted)";
      }
      break;
    case task_states::acceptor_sleep:
    case task_states::acceptor_timed_sleep:
      if (!t.entry_names.empty()) {
        out += "accepts ";
        for (std::size_t i = 0; i < t.accepts.size(); ++i) {
          if (i != 0) out += ", ";
          append_entry(out, &t, t.accepts[i]);
        }
      } else {
        out += t.accepts.size() == 1 ? "accepts entry " : "accepts entries ";
        for (std::size_t i = 0; i < t.accepts.size(); ++i)
          append(out, i == 0 ? "%d" : ", %d", t.accepts[i]);
      }
      if (t.accepts_terminate) out += t.accepts.empty() ? "terminate" : " or terminate";
      break;
    case task_states::delay_sleep:
      out += "delay";
      break;
    case task_states::master_completion_sleep:
      append(out, "its dependents of master %d: ", t.master_within);
      append_tasks(out, s, t.waits_for);
      break;
    case task_states::activator_sleep:
      out += "its chain: ";
      append_tasks(out, s, t.waits_for);
      break;
    case task_states::quiescence_sleep:
      out += "every other task to block";
      break;
  }
  if (t.deadline) {
    const real_time::Time_Span to_go = *t.deadline - s.taken_at;
    const double seconds = static_cast<double>(to_go < 0 ? -to_go : to_go) / 1e9;
    append(out, to_go >= 0 ? ", deadline in %.6f s" : ", deadline %.6f s ago", seconds);
  }
}

void append_line(std::string& out, const snapshot& s, const task_view& t, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  append_task(out, s, t.number);
  out += ' ';
  out += state_name(t.state);
  if (!t.callable) out += ", not callable";
  out += ": ";
  append_waits(out, s, t);
  if (t.serving) {
    out += "; serving ";
    append_entry(out, &t, t.serving->entry);
    out += " of ";
    append_task(out, s, t.serving->task);
  }
  bool any_queued = false;
  for (std::size_t e = 0; e < t.queued.size(); ++e) {
    if (t.queued[e].empty()) continue;
    out += any_queued ? ", " : "; queued: ";
    any_queued = true;
    append_entry(out, &t, static_cast<entry_index>(e + 1));
    out += ": ";
    append_tasks(out, s, t.queued[e]);
  }
  if (t.ended_by) {
    out += "; ended by ";
    out += full_name(*t.ended_by);
    if (!t.ended_by_message.empty()) {
      out += " : ";
      out += t.ended_by_message;
    }
  }
  out += '\n';
}

void append_subtree(std::string& out, const snapshot& s, const task_view& t, int depth) {
  append_line(out, s, t, depth);
  // The levels of t's masters that tasks depend on, lowest first.
  std::vector<master_level> levels;
  for (const task_view& c : s.tasks)
    if (c.parent == t.number && c.number != t.number) levels.push_back(c.master);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  for (master_level level : levels) {
    out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
    append(out, "master %d:\n", level);
    for (const task_view& c : s.tasks)
      if (c.parent == t.number && c.master == level) append_subtree(out, s, c, depth + 2);
  }
}

}  // namespace

const char* state_name(task_states s) {
  switch (s) {
    case task_states::unactivated:
      return "unactivated";
    case task_states::runnable:
      return "runnable";
    case task_states::terminated:
      return "terminated";
    case task_states::activator_sleep:
      return "activator_sleep";
    case task_states::acceptor_sleep:
      return "acceptor_sleep";
    case task_states::entry_caller_sleep:
      return "entry_caller_sleep";
    case task_states::delay_sleep:
      return "delay_sleep";
    case task_states::master_completion_sleep:
      return "master_completion_sleep";
    case task_states::acceptor_timed_sleep:
      return "acceptor_timed_sleep";
    case task_states::entry_caller_timed_sleep:
      return "entry_caller_timed_sleep";
    case task_states::quiescence_sleep:
      return "quiescence_sleep";
    case task_states::activating:
      return "activating";
  }
  return "unknown";
}

task_number number_of(task_id t) {
  return t->serial;
}

const task_view* snapshot::find(task_number n) const {
  const auto at = std::lower_bound(tasks.begin(), tasks.end(), n,
                                   [](const task_view& t, task_number m) { return t.number < m; });
  return at != tasks.end() && at->number == n ? &*at : nullptr;
}

snapshot take_snapshot() {
  snapshot s;
  s.taken_at = real_time::clock();
  std::vector<raw_links> raw;
  // Held shared for the walk: records are unlinked (and then freed) only
  // under it exclusively, so every record met in the list, and every record
  // one of them points to that is in the list too, stays alive.
  internal::rts_lock.lock_shared();
  std::size_t count = 0;
  for (task_id t = internal::all_tasks_list; t != nullptr; t = t->all_tasks_link)
    ++count;
  s.tasks.resize(count);
  raw.resize(count);
  std::size_t i = 0;
  for (task_id t = internal::all_tasks_list; t != nullptr; t = t->all_tasks_link, ++i)
    copy_task(t, s.tasks[i], raw[i]);
  internal::rts_lock.unlock_shared();

  // Links to numbers. A pointer is only compared, never followed: a record
  // outside the list (none should be) reads as no task.
  std::vector<std::pair<task_id, task_number>> numbers;
  numbers.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    numbers.emplace_back(raw[k].record, s.tasks[k].number);
  std::sort(numbers.begin(), numbers.end());
  const auto number = [&numbers](task_id t) -> task_number {
    const auto at =
        std::lower_bound(numbers.begin(), numbers.end(), std::make_pair(t, task_number{0}));
    return at != numbers.end() && at->first == t ? at->second : 0;
  };
  for (std::size_t k = 0; k < count; ++k) {
    task_view& v = s.tasks[k];
    v.parent = number(raw[k].parent);
    if (v.call) v.call->task = number(raw[k].calls);
    if (v.serving) v.serving->task = number(raw[k].serving);
    for (std::size_t e = 0; e < v.queued.size(); ++e) {
      for (task_id caller : raw[k].queued[e])
        v.queued[e].push_back(number(caller));
    }
  }
  // What masters and activators wait for: their dependents still counted
  // (awake, or told to terminate and not yet ended), and the tasks of their
  // chain that have started and not yet completed their activation.
  for (std::size_t k = 0; k < count; ++k) {
    task_view& v = s.tasks[k];
    for (std::size_t d = 0; d < count; ++d) {
      const task_view& dv = s.tasks[d];
      const bool alive = dv.state != task_states::terminated;
      if (v.state == task_states::master_completion_sleep && raw[d].parent == raw[k].record &&
          dv.master == v.master_within && alive && (raw[d].counted_awake || raw[d].terminate_now))
        v.waits_for.push_back(dv.number);
      if (v.state == task_states::activator_sleep && raw[d].activator == raw[k].record && alive &&
          dv.state != task_states::unactivated)
        v.waits_for.push_back(dv.number);
    }
  }
  // The walk met the newest first.
  std::reverse(s.tasks.begin(), s.tasks.end());
  for (task_view& v : s.tasks)
    std::sort(v.waits_for.begin(), v.waits_for.end());
  return s;
}

std::string to_text(const snapshot& s) {
  std::string out;
  append(out, "%zu tasks\n", s.tasks.size());
  for (const task_view& t : s.tasks) {
    if (t.parent == 0 || s.find(t.parent) == nullptr) append_subtree(out, s, t, 0);
  }
  return out;
}

}  // namespace tasking
