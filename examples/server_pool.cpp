// A pool of server tasks that end by the terminate alternative. Four clients
// send requests to three servers: each request goes to the first server free
// to take it at once (a conditional call), or else waits on one server in
// turn. No server has a stop entry: each waits at a select with a terminate
// alternative, and once the clients have ended and the main procedure leaves
// the pool's scope, nothing can call the servers any more, so all three end.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "example.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;

constexpr int servers = 3;
constexpr int clients = 4;
constexpr int requests_each = 6;

struct square : tasking::entry_of<std::int64_t(tasking::in<std::int32_t>)> {};
using server = tasking::task<square>;

void program() {
  std::atomic<std::int64_t> total{0};
  std::atomic<int> at_once{0};
  {
    tasking::scope pool;
    std::array<server, servers> pool_of;
    for (int i = 0; i < servers; ++i) {
      pool_of[i] = pool.spawn<server>("server", [i, served = 0](server::server& self) mutable {
        while (!self.select(tasking::accept<square>([&](std::int32_t x) {
                              ++served;
                              real_time::delay_for(2ms);  // the work
                              return std::int64_t{x} * x;
                            }),
                            tasking::or_terminate)
                    .terminated) {
        }
        example::say("server ", i, ": served ", served,
                     " requests, then ended by its terminate alternative");
      });
    }
    {
      tasking::scope callers;
      for (int c = 0; c < clients; ++c) {
        callers.spawn<tasking::task<>>("client", [c, pool_of, &total, &at_once] {
          for (int r = 1; r <= requests_each; ++r) {
            const std::int32_t x = c * requests_each + r;
            std::optional<std::int64_t> result;
            for (const server& s : pool_of)
              if ((result = s.try_call<square>(x))) break;
            if (result) {
              ++at_once;
            } else {
              result = pool_of[(c + r) % servers].call<square>(x);
            }
            total += *result;
          }
        });
      }
    }  // the clients have ended
    example::say("clients: ", clients * requests_each, " requests answered (", at_once.load(),
                 " by a server free at once), sum of squares ", total.load());
  }  // every server ends at its terminate alternative
  example::say("main: the pool's scope is left, every server has ended");
}

}  // namespace

int main() {
  return example::run(program);
}
