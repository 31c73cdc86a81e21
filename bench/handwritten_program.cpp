// The program's script written by hand on std::thread, std::mutex and
// std::condition_variable, as a user would without the tasking runtime: the
// baseline of the whole-program figures (CPU time, peak memory, system calls).
//
// The same lines at the same times: two workers, "t" (id 1, every second) and
// "t2" (id 2, every 500 ms), each writing " <id> loops" once per period and
// serving at most one request per period (print, save, stop) from a one-slot
// mailbox; the controller blocks on each request until the worker has served
// it, as a rendezvous does. The shared store is one atomic integer written by
// compare-and-swap. Lines go out whole, one write(2) each.

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

void put_line(const char* text) {
  char line[64];
  const std::size_t n = std::strlen(text);
  std::memcpy(line, text, n);
  line[n] = '\n';
  if (write(1, line, n + 1) < 0) std::perror("write");
}

std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleep_until(std::int64_t t) {
  const timespec deadline{static_cast<time_t>(t / 1'000'000'000), t % 1'000'000'000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

std::atomic<std::int32_t> store{0};

void set_store(std::int32_t v) {
  std::int32_t old = store.load(std::memory_order_relaxed);
  // Relaxed: the controller reads the store only after the worker has
  // served the request, which the mailbox's mutex orders.
  while (!store.compare_exchange_weak(old, v, std::memory_order_relaxed)) {
  }
}

enum class request : std::uint8_t { none, print, save, stop };

class worker {
 public:
  worker(std::int32_t id, std::int64_t period_ns) : id_(id), period_ns_(period_ns) {}

  // Blocks until the worker has taken its start, as the start entry does.
  void start() {
    std::unique_lock lock(m_);
    started_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return start_taken_; });
  }

  // Blocks until the worker has served `r`.
  void call(request r) {
    std::unique_lock lock(m_);
    pending_ = r;
    cv_.wait(lock, [this] { return pending_ == request::none; });
  }

  void run() {
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [this] { return started_; });
      start_taken_ = true;
    }
    cv_.notify_all();
    char id_text[16];
    char loops[32];
    std::snprintf(id_text, sizeof id_text, " %d", id_);
    std::snprintf(loops, sizeof loops, " %d loops", id_);
    std::int64_t next = monotonic_ns();
    for (bool running = true; running;) {
      put_line(loops);
      request r;
      {
        const std::lock_guard lock(m_);
        r = pending_;
      }
      if (r == request::print) put_line(id_text);
      if (r == request::save) set_store(id_);
      if (r == request::stop) running = false;
      if (r != request::none) {
        {
          const std::lock_guard lock(m_);
          pending_ = request::none;
        }
        cv_.notify_all();
      }
      next += period_ns_;
      sleep_until(next);
    }
  }

 private:
  const std::int32_t id_;
  const std::int64_t period_ns_;
  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false;             // guarded by m_
  bool start_taken_ = false;         // guarded by m_
  request pending_ = request::none;  // guarded by m_
};

void put_saved_id() {
  char line[32];
  std::snprintf(line, sizeof line, "Saved Id:  %d", store.load(std::memory_order_relaxed));
  put_line(line);
}

}  // namespace

int main() {
  worker t(1, 1'000'000'000);
  worker t2(2, 500'000'000);
  std::thread tt([&] { t.run(); });
  std::thread tt2([&] { t2.run(); });
  t.start();
  t2.start();
  t.call(request::save);
  put_saved_id();
  t2.call(request::save);
  t.call(request::print);
  put_saved_id();
  sleep_until(monotonic_ns() + 4'000'000'000);
  t.call(request::stop);
  t2.call(request::stop);
  tt.join();
  tt2.join();
  return 0;
}
