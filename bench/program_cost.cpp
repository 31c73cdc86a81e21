// The cost of one whole run of a program: its CPU time (user + system) and
// its peak resident memory, from getrusage(RUSAGE_CHILDREN) once it has been
// waited for, with the wall time of the run beside them. The program's
// standard output goes to /dev/null; its standard error is kept, so that a
// failure report shows.
//
// Usage: program_cost [--json FILE] PROGRAM

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* json = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--json") == 0) {
    json = argv[2];
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: %s [--json FILE] PROGRAM\n", argv[0]);
    return 2;
  }
  char* const program = argv[first];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* const child_argv[] = {program, nullptr};
  const double start = monotonic_seconds();
  pid_t pid;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "program_cost: cannot start %s: %s\n", program, std::strerror(rc));
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("program_cost: waitpid");
      return 1;
    }
  }
  const double wall = monotonic_seconds() - start;
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);

  const double user_ms = seconds_of(usage.ru_utime) * 1e3;
  const double system_ms = seconds_of(usage.ru_stime) * 1e3;
  const long peak_kib = usage.ru_maxrss;  // kibibytes on Linux
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf(
      "program %s: exit status %d, wall %.3f s, cpu %.1f ms (user %.1f, system %.1f), "
      "peak rss %ld KiB\n",
      program, exit_status, wall, user_ms + system_ms, user_ms, system_ms, peak_kib);
  if (json != nullptr) {
    std::FILE* out = std::fopen(json, "w");
    if (out == nullptr) {
      std::fprintf(stderr, "program_cost: cannot write %s\n", json);
      return 1;
    }
    std::fprintf(out,
                 "{\"exit_status\": %d, \"wall_s\": %.6f, \"user_ms\": %.3f, \"system_ms\": %.3f, "
                 "\"cpu_ms\": %.3f, \"peak_rss_kib\": %ld}\n",
                 exit_status, wall, user_ms, system_ms, user_ms + system_ms, peak_kib);
    std::fclose(out);
  }
  return exit_status == 0 ? 0 : 1;
}
