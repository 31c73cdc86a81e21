/*
 * Starts and joins pthreads whose entry point reads its routine and argument back from the
 * os_thread object, and gets kernel thread ids from gettid and /proc/self/task.
 */
#include "tasking/os/thread.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tasking::os {
void* os_thread::trampoline(void* self) {
  auto* t = static_cast<os_thread*>(self);
  t->routine_(t->arg_);
  return nullptr;
}

bool os_thread::start(start_routine routine, void* arg, std::int64_t stack_size) {
  // The sign test comes first, since a negative size would turn huge in the unsigned cast; the
  // second test matters where size_t is narrower than 64 bits.
  if (stack_size <= 0 ||
      static_cast<std::uint64_t>(stack_size) > std::numeric_limits<std::size_t>::max()) {
    return false;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  routine_ = routine;
  arg_ = arg;
  bool ok = pthread_attr_setstacksize(&attr, static_cast<std::size_t>(stack_size)) == 0 &&
            pthread_create(&handle_, &attr, trampoline, this) == 0;
  pthread_attr_destroy(&attr);
  started_ = ok;
  return ok;
}
void os_thread::join() {
  if (!started_) return;
  int rc = pthread_join(handle_, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "tasking::os: pthread_join failed: %s\n", std::strerror(rc));
    std::abort();
  }
  // Makes a repeated join return early, as joining a pthread twice is undefined.
  started_ = false;
}

bool is_main_thread() {
  // Linux: the main thread's id is the process's.
  return syscall(SYS_gettid) == getpid();
}

int current_thread_id() {
  return static_cast<int>(syscall(SYS_gettid));
}

bool list_thread_ids(std::vector<int>& ids) {
  ids.clear();
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    // Keeps only names that are wholly a number: "." and ".." leave end at the start, so they are
    // skipped.
    if (end != entry->d_name && *end == '\0') ids.push_back(static_cast<int>(id));
  }
  closedir(dir);
  return true;
}

}  // namespace tasking::os
