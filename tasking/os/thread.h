// Threads of the operating-system layer: start with a stack size, join, and
// the per-thread slot that names the running task.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

namespace tasking::os {

class os_thread {
 public:
  using start_routine = void (*)(void*);

  os_thread() = default;
  ~os_thread() = default;  // the owner joins the thread first
  os_thread(const os_thread&) = delete;
  os_thread& operator=(const os_thread&) = delete;

  // Starts a thread running `routine(arg)` on a stack of `stack_size` bytes.
  // The object must outlive the thread (join it before destroying it).
  // Returns false, and leaves this object without a thread, when the system
  // refuses (no memory for the stack, too many threads, a size it rejects).
  bool start(start_routine routine, void* arg, std::int64_t stack_size);
  // Waits for the thread to end and releases it. Does nothing without one.
  void join();
  bool started() const { return started_; }

 private:
  static void* trampoline(void* self);

  // Written before the thread starts, read by it: pthread_create orders both.
  start_routine routine_ = nullptr;
  void* arg_ = nullptr;
  pthread_t handle_{};
  bool started_ = false;
};

// Whether the calling thread is the process's main thread (the one that
// runs main).
bool is_main_thread();

// The calling thread's id in the kernel.
int current_thread_id();

// Fills `ids` with the ids of every thread of the process; false when the
// system does not say.
bool list_thread_ids(std::vector<int>& ids);

}  // namespace tasking::os
