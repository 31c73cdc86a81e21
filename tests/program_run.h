// Test helper: runs the built program as a user would. The child is started
// with fork and exec on the standard streams the test chose; its standard
// output is read as it arrives, each line stamped on the monotonic clock, its
// standard error collected, its exit awaited.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace program_run {

using nanoseconds = std::int64_t;

constexpr nanoseconds ms = 1'000'000;
constexpr nanoseconds s = 1'000 * ms;

inline nanoseconds now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return nanoseconds{ts.tv_sec} * s + ts.tv_nsec;
}

struct line {
  std::string text;
  nanoseconds at;  // since the program was started
};

struct run_result {
  std::vector<line> out;
  std::string unterminated;  // output after the last line end
  std::string err;
  int status = 0;             // as waitpid gives it
  nanoseconds exited_at = 0;  // since start: when its output streams closed
  bool timed_out = false;
};

inline void cloexec_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
}

// The child's side: the descriptors that become its standard input, output
// (-1 leaves descriptor 1 closed) and error, and how it takes SIGPIPE.
struct child_streams {
  int in;
  int out;
  int err;
  bool ignore_sigpipe = false;
};

// Starts `argv` (argv[0] the executable) with the environment `envp`. The
// test closes its copies of the child's descriptors afterwards.
inline pid_t start(std::vector<std::string> argv, char* const* envp, const child_streams& child) {
  std::vector<char*> args;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(child.in, STDIN_FILENO);
    if (child.out >= 0) {
      ::dup2(child.out, STDOUT_FILENO);
    } else {
      ::close(STDOUT_FILENO);
    }
    ::dup2(child.err, STDERR_FILENO);
    struct sigaction action = {};
    action.sa_handler = child.ignore_sigpipe ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args.data(), envp);
    ::_exit(127);
  }
  return pid;
}

// Reads `out` (-1 for none) and `err` until both close, or kills the child
// once `time_limit` has passed since `started`; then waits for it.
inline run_result collect(pid_t pid, nanoseconds started, int out, int err,
                          nanoseconds time_limit) {
  run_result result;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const nanoseconds left = started + time_limit - now();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left / ms) + 1);
    const nanoseconds at = now() - started;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      if (i == 1) {
        result.err.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      result.unterminated.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = result.unterminated.find('\n')) != std::string::npos;) {
        result.out.push_back({result.unterminated.substr(0, end), at});
        result.unterminated.erase(0, end + 1);
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  ::waitpid(pid, &result.status, 0);
  result.exited_at = now() - started;
  return result;
}

}  // namespace program_run
