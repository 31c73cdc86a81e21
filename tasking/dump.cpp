#include "tasking/dump.h"

#include <fcntl.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tasking/failure.h"
#include "tasking/internal/monitor.h"
#include "tasking/os/thread.h"
#include "tasking/os/valgrind_annotations.h"
#include "tasking/snapshot.h"

namespace tasking {

namespace {

// The write end of the installed dump's pipe, -1 when none. Read by the
// handler: a lock-free atomic, safe there.
std::atomic<int> dump_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The printer's thread, and whether it waits for a byte: the monitor of
// blocked tasks counts it as known then. Between its read's return and the
// flag's it only reads the tasks' state, which changes nothing the monitor
// acts on.
os::checker_exempt_atomic<int> printer_thread{0};
os::checker_exempt_atomic<bool> printer_idle{false};

constexpr char dump_byte = 'd';
constexpr char stop_byte = 'q';

extern "C" void on_dump_signal(int) {
  const int saved = errno;
  const int fd = dump_pipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // Non-blocking: a full pipe has dumps pending already.
    [[maybe_unused]] const ssize_t n = ::write(fd, &dump_byte, 1);
  }
  errno = saved;
}

void write_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void refuse(const char* why) {
  raise(failure_kind::program_error, "tasking::dump_on_signal", why);
}

}  // namespace

namespace internal {

bool idle_dump_printer(int thread_id) {
  return thread_id == printer_thread.load(std::memory_order_acquire) &&
         printer_idle.load(std::memory_order_acquire);
}

}  // namespace internal

struct dump_on_signal::state {
  state(int signo, int fd) : signo_(signo), fd_(fd) {}
  static void printer(void* self);
  int signo_;
  int fd_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_ {};
  os::os_thread thread_;
};

dump_on_signal::dump_on_signal(int signo, int fd) : state_(new state(signo, fd)) {
  state& s = *state_;
  const auto give_up = [this](const char* why) {
    for (const int end : state_->pipe_)
      if (end >= 0) ::close(end);
    delete state_;
    refuse(why);
  };
  if (::pipe2(s.pipe_, O_CLOEXEC) != 0) give_up("no pipe");
  // Only the handler's end must never block.
  ::fcntl(s.pipe_[1], F_SETFL, O_NONBLOCK);
  int none = -1;
  if (!dump_pipe.compare_exchange_strong(none, s.pipe_[1], std::memory_order_relaxed)) {
    give_up("a dump is installed already");
  }
  // The first thread of the process but the main one may bring a
  // sanitizer's own threads with it, which the monitor of blocked tasks must
  // know: note them as the first activation does.
  const bool first = internal::first_thread_pending();
  std::vector<int> before;
  if (first) internal::list_threads_before(before);
  printer_thread.store(0, std::memory_order_relaxed);
  if (!s.thread_.start(&state::printer, &s, std::int64_t{256} * 1024)) {
    dump_pipe.store(-1, std::memory_order_relaxed);
    give_up("no thread");
  }
  printer_thread.wait(0, std::memory_order_acquire);
  if (first) internal::note_first_threads(before, {printer_thread.load(std::memory_order_acquire)});
  struct sigaction action {};
  action.sa_handler = on_dump_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(s.signo_, &action, &s.previous_) != 0) {
    const char stop = stop_byte;
    [[maybe_unused]] const ssize_t n = ::write(s.pipe_[1], &stop, 1);
    s.thread_.join();
    dump_pipe.store(-1, std::memory_order_relaxed);
    give_up("the signal cannot be handled");
  }
}

dump_on_signal::~dump_on_signal() {
  state& s = *state_;
  ::sigaction(s.signo_, &s.previous_, nullptr);
  dump_pipe.store(-1, std::memory_order_relaxed);
  // Blocks while the pipe is full of pending dumps; the printer drains it.
  const char stop = stop_byte;
  ::fcntl(s.pipe_[1], F_SETFL, 0);
  while (::write(s.pipe_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  s.thread_.join();
  ::close(s.pipe_[0]);
  ::close(s.pipe_[1]);
  delete state_;
}

void dump_on_signal::state::printer(void* self) {
  auto* d = static_cast<state*>(self);
  printer_thread.store(os::current_thread_id(), std::memory_order_release);
  printer_thread.notify_one();
  char bytes[64];
  for (;;) {
    printer_idle.store(true, std::memory_order_release);
    const ssize_t n = ::read(d->pipe_[0], bytes, sizeof bytes);
    printer_idle.store(false, std::memory_order_release);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bool stop = false;
    bool dump = false;
    for (ssize_t i = 0; i < n; ++i) {
      stop = stop || bytes[i] == stop_byte;
      dump = dump || bytes[i] == dump_byte;
    }
    if (dump) write_all(d->fd_, to_text(take_snapshot()));
    if (stop) return;
  }
}

}  // namespace tasking
