// A request fanned out to three replicas: the first answer wins and cancels
// the slower replicas, so the scope is left as soon as it arrives instead of
// when the slowest would have answered. One replica is stuck outside the
// runtime (on a condition variable, as on a socket) and sees the
// cancellation through its stop token. Then the same request with every
// replica slow: the scope's deadline cancels them all.
//
// Each replica is a joinable task: its result, or why it has none, is read
// with join() once the scope's tasks are done.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "example.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/typed_tasks.h"

namespace {

constexpr int replicas = 3;
constexpr std::array<const char*, replicas> names = {"replica 0", "replica 1", "replica 2"};

// A lookup that takes `latency` on the runtime's clock; replica 2 instead
// waits outside the runtime, for ever, unless its stop token is requested.
std::int32_t look_up(int replica, std::chrono::milliseconds latency, std::stop_token token) {
  if (replica == 2) {
    std::mutex m;
    std::condition_variable_any reply;
    std::unique_lock<std::mutex> lock(m);
    reply.wait(lock, token, [] { return false; });
    throw tasking::failure(tasking::failure_kind::tasking_error, "stopped waiting for its socket");
  }
  real_time::delay_for(latency);
  return 40 + replica;
}

// Fans the request out; the first answer cancels the scope, `deadline`
// cancels it when no answer comes in time. Reports each replica's end.
void fan_out(const std::array<std::chrono::milliseconds, replicas>& latency,
             std::chrono::milliseconds deadline) {
  const auto start = real_time::steady_clock::now();
  std::array<tasking::joinable<std::int32_t>, replicas> asked;
  std::atomic<int> first{-1};
  {
    tasking::scope request;
    request.cancel_after(deadline);
    for (int i = 0; i < replicas; ++i) {
      asked[i] =
          request.spawn_joinable(names[i], [i, &latency, &first, &request](std::stop_token token) {
            const std::int32_t answer = look_up(i, latency[i], token);
            int none = -1;
            if (first.compare_exchange_strong(none, i)) request.cancel();  // the slower ones
            return answer;
          });
    }
    for (int i = 0; i < replicas; ++i) {
      try {
        const std::int32_t answer = asked[i].join();
        example::say("replica ", i, ": answered ", answer, i == first.load() ? ", first" : "");
      } catch (const tasking::failure& f) {
        example::say("replica ", i, ": no answer (", f.what(), ")");
      }
    }
  }  // every replica has ended
  const bool in_time = real_time::steady_clock::now() - start < std::chrono::seconds(5);
  if (first.load() >= 0) {
    example::say("main: replica ", first.load(), " answered first; the scope was left ",
                 in_time ? "at once" : "late", ", the slower replicas cancelled");
  } else {
    example::say("main: no answer before the deadline; the scope was left ",
                 in_time ? "at once" : "late", ", every replica cancelled");
  }
}

void program() {
  const std::chrono::milliseconds hour = std::chrono::hours(1);
  // Replica 1 is fast, replica 0 slow, replica 2 stuck.
  fan_out({hour, std::chrono::milliseconds(5), hour}, std::chrono::seconds(30));
  // Every replica slow: the 30 ms deadline cancels them all.
  fan_out({hour, hour, hour}, std::chrono::milliseconds(30));
}

}  // namespace

int main() {
  return example::run(program);
}
