// Clock, CPU-time and machine-load readings shared by the benchmark tools.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// CPU time, user plus system, in nanoseconds: of the whole process (every
// thread) with RUSAGE_SELF, of the calling thread with RUSAGE_THREAD.
inline std::int64_t cpu_ns(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ns = [](const timeval& tv) {
    return std::int64_t{tv.tv_sec} * 1'000'000'000 + std::int64_t{tv.tv_usec} * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The process's voluntary context switches so far: each is a thread that
// blocked (slept in the kernel), whatever put it to sleep.
inline std::int64_t voluntary_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// Busy time per CPU in clock ticks, from /proc/stat; index CPU_SETSIZE holds
// the sum over every CPU.
inline std::vector<std::int64_t> busy_ticks() {
  std::vector<std::int64_t> busy(CPU_SETSIZE + 1, 0);
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return busy;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    int cpu = -1;
    long long user, nice, system, idle, iowait, irq, softirq, steal;
    if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice,
                    &system, &idle, &iowait, &irq, &softirq, &steal) == 9 &&
        cpu >= 0 && cpu < CPU_SETSIZE) {
      const std::int64_t b = user + nice + system + irq + softirq + steal;
      busy[static_cast<std::size_t>(cpu)] = b;
      busy[CPU_SETSIZE] += b;
    }
  }
  std::fclose(f);
  return busy;
}

// The load of a measuring window beside it: how many CPUs the rest of the
// machine kept busy on average (the machine's busy time less this process's
// CPU time, over the window's length), and the 1-minute load average as the
// window opened.
class load_window {
 public:
  load_window()
      : busy_(busy_ticks()[CPU_SETSIZE]), own_(cpu_ns(RUSAGE_SELF)), start_(monotonic_ns()) {
    double l = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &l) != 1) l = 0;
      std::fclose(f);
    }
    loadavg_ = l;
  }
  double loadavg() const { return loadavg_; }
  // Other CPUs busy, from the window's opening until now.
  double others_busy() const {
    const double ns_per_tick = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double machine = static_cast<double>(busy_ticks()[CPU_SETSIZE] - busy_) * ns_per_tick;
    const double own = static_cast<double>(cpu_ns(RUSAGE_SELF) - own_);
    const double window = static_cast<double>(monotonic_ns() - start_);
    return window > 0 ? std::max(0.0, (machine - own) / window) : 0;
  }

 private:
  std::int64_t busy_;
  std::int64_t own_;
  std::int64_t start_;
  double loadavg_ = 0;
};

// The CPUs of the process's mask, least busy first over a look of `ms`
// milliseconds.
inline std::vector<int> cpus_least_busy_first(int ms) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  const auto before = busy_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const auto after = busy_ticks();
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  const auto busy = [&](int c) {
    return after[static_cast<std::size_t>(c)] - before[static_cast<std::size_t>(c)];
  };
  std::stable_sort(cpus.begin(), cpus.end(), [&](int a, int b) { return busy(a) < busy(b); });
  return cpus;
}

inline cpu_set_t cpu_set_of(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int c : cpus)
    CPU_SET(c, &set);
  return set;
}

// Pins the calling thread to `cpus` (no change when it is empty).
inline void pin_calling_thread(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  const cpu_set_t set = cpu_set_of(cpus);
  sched_setaffinity(0, sizeof set, &set);
}

// Runs `program` with `args` on the CPUs of `cpus` (empty: the process's
// mask) and reads the numbers it prints on one line into `values`.
inline bool run_for_numbers(const char* program, const std::vector<std::string>& args,
                            const std::vector<int>& cpus, std::vector<long long>& values) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    pin_calling_thread(cpus);
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(fds[1]);
  char out[256] = {};
  const ssize_t n = read(fds[0], out, sizeof out - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  values.clear();
  const char* at = out;
  char* end = nullptr;
  for (long long v = std::strtoll(at, &end, 10); end != at; v = std::strtoll(at, &end, 10)) {
    values.push_back(v);
    at = end;
  }
  return true;
}

}  // namespace bench
