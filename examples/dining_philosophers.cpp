// Five philosophers round a table, a fork between each two, and a waiter who
// seats a philosopher only when both forks beside him are free. The waiter's
// entries are families, one member per philosopher: philosopher i calls
// sit_down(i) and stand_up(i), and the waiter's guard per member opens
// sit_down(i) exactly while forks i and i+1 are free. So no two neighbours
// eat at once, nobody waits for a fork while holding one, and the table
// cannot deadlock. The waiter ends by its terminate alternative once every
// philosopher has left.

#include <array>
#include <atomic>
#include <chrono>

#include "example.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;

constexpr int seats = 5;
constexpr int meals = 4;  // per philosopher

struct sit_down : tasking::entry_family<seats, void()> {};
struct stand_up : tasking::entry_family<seats, void()> {};
using waiter = tasking::task<sit_down, stand_up>;

int right_of(int i) {
  return (i + 1) % seats;
}

void program() {
  std::array<std::atomic<bool>, seats> eating{};  // each philosopher's own flag
  std::atomic<int> neighbours_together{0};        // times one found a neighbour eating
  int served = 0;                                 // the waiter's, read after the scope
  {
    tasking::scope scope;
    const waiter w = scope.spawn<waiter>("waiter", [&served](waiter::server& self) {
      std::array<bool, seats> fork_free;
      fork_free.fill(true);
      const auto forks_free = [&](int i) { return fork_free[i] && fork_free[right_of(i)]; };
      while (!self.select(tasking::when(forks_free, tasking::accept<sit_down>([&](int i) {
                                          fork_free[i] = fork_free[right_of(i)] = false;
                                          ++served;
                                        })),
                          tasking::accept<stand_up>(
                              [&](int i) { fork_free[i] = fork_free[right_of(i)] = true; }),
                          tasking::or_terminate)
                  .terminated) {
      }
      example::say("waiter: ", served, " meals served, the table is cleared");
    });
    for (int i = 0; i < seats; ++i) {
      scope.spawn<tasking::task<>>("philosopher", [w, i, &eating, &neighbours_together] {
        for (int meal = 0; meal < meals; ++meal) {
          w.call<sit_down>(i);
          eating[i] = true;
          if (eating[(i + seats - 1) % seats] || eating[right_of(i)]) ++neighbours_together;
          real_time::delay_for(2ms);  // eats
          eating[i] = false;
          w.call<stand_up>(i);
          real_time::delay_for(1ms);  // thinks
        }
        example::say("philosopher ", i, ": ate ", meals, " times");
      });
    }
  }
  example::say("no two neighbours ate at once: ", neighbours_together.load() == 0 ? "yes" : "NO");
}

}  // namespace

int main() {
  return example::run(program);
}
