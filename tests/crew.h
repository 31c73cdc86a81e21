// Test helpers: a crew of tasks whose bodies run scripts, and waits on the
// runtime's own observable states.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace test_support {

// Tasks whose bodies run scripts, under a master of their own: entered on
// construction, completed by join() or on destruction. Declare a crew after
// everything its scripts use.
class crew {
 public:
  explicit crew(std::string_view name = "crew") : name_(name) {}

  // Creates a task with `entries` entries whose body runs `script` once its
  // activation is complete; it starts at the next activate().
  tasking::task_id add(std::int32_t entries, std::function<void()> script) {
    scripts_.push_back(std::move(script));
    return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, entries,
                                master_->level(), &body, &scripts_.back(), &body_ready,
                                master_->chain(), name_);
  }
  void activate() { master_->activate(); }
  tasking::task_id start(std::int32_t entries, std::function<void()> script) {
    const tasking::task_id t = add(entries, std::move(script));
    activate();
    return t;
  }
  // Waits until every task of the crew has terminated.
  void join() { master_.reset(); }

 private:
  static void body(void* script) {
    const tasking::task_body_scope completes;
    tasking::complete_activation();
    (*static_cast<std::function<void()>*>(script))();
  }

  static constexpr bool body_ready = true;
  std::string_view name_;
  std::deque<std::function<void()>> scripts_;  // stable addresses, outlive the master
  std::optional<tasking::master_scope> master_{std::in_place};
};

// Polls `condition` until it holds.
template <typename Condition>
void await(Condition condition) {
  while (!condition())
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

inline void await_state(tasking::task_id t, tasking::task_states s) {
  await([&] { return tasking::state_of(t) == s; });
}

inline void await_queued(tasking::task_id t, tasking::entry_index e, std::int32_t n) {
  await([&] { return tasking::queued_calls(t, e) == n; });
}

// The calling thread's id, as the kernel knows it.
inline pid_t thread_id() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread `tid` of this process sleeps in the kernel (state S of
// /proc): where a test holds a lock the thread is known to take next, the
// thread is then blocked on that lock.
inline bool sleeps_in_kernel(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The state follows the command name, which ends with the last ')'.
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// The failure that `operation` raises, or none when it returns.
template <typename Operation>
std::optional<tasking::failure> failure_raised(Operation&& operation) {
  try {
    operation();
  } catch (const tasking::failure& f) {
    return f;
  } catch (const tasking::cancelled& c) {
    return tasking::failure(c.kind(), c.message_view());
  }
  return std::nullopt;
}

// The kind of failure that `operation` raises, or none when it returns.
template <typename Operation>
std::optional<tasking::failure_kind> failure_of(Operation&& operation) {
  const std::optional<tasking::failure> f = failure_raised(std::forward<Operation>(operation));
  if (!f) return std::nullopt;
  return f->kind();
}

inline tasking::accept_list list_of(const std::vector<tasking::accept_alternative>& alternatives) {
  return {alternatives.data(), static_cast<std::int32_t>(alternatives.size())};
}

}  // namespace test_support
