// A bounded buffer served by a task with guarded entries: two producers put
// numbered items, two consumers take them. The buffer accepts put only while
// it has room and take only while it holds an item, so neither side ever
// sees it full or empty; it ends once every item has passed through.

#include <array>
#include <cstdint>

#include "example.h"
#include "tasking/typed_tasks.h"

namespace {

constexpr int capacity = 4;
constexpr int producers = 2;
constexpr int consumers = 2;
constexpr int items_each = 10;  // per producer, and per consumer

struct put : tasking::entry_of<void(tasking::in<int>)> {};
struct take : tasking::entry_of<int()> {};
using buffer = tasking::task<put, take>;

void program() {
  std::array<std::int64_t, consumers> sums{};  // written by the consumers
  {
    tasking::scope scope;
    const buffer b = scope.spawn<buffer>("buffer", [](buffer::server& self) {
      std::array<int, capacity> ring{};
      int head = 0, count = 0, most = 0;
      for (int served = 0; served < 2 * producers * items_each; ++served) {
        self.select(tasking::when(count < capacity, tasking::accept<put>([&](int item) {
                                    ring[(head + count++) % capacity] = item;
                                    if (count > most) most = count;
                                  })),
                    tasking::when(count > 0, tasking::accept<take>([&] {
                                    const int item = ring[head];
                                    head = (head + 1) % capacity;
                                    --count;
                                    return item;
                                  })));
      }
      example::say("buffer: ", producers * items_each, " puts and ", consumers * items_each,
                   " takes served, at most ", most, " of ", capacity, " places used");
    });
    for (int p = 0; p < producers; ++p) {
      scope.spawn<tasking::task<>>("producer", [b, p] {
        for (int i = 1; i <= items_each; ++i)
          b.call<put>(p * 100 + i);
        example::say("producer ", p, ": put ", items_each, " items");
      });
    }
    for (int c = 0; c < consumers; ++c) {
      scope.spawn<tasking::task<>>("consumer", [b, c, &sums] {
        std::array<int, producers> last{};  // items of one producer come in order
        bool in_order = true;
        for (int i = 0; i < items_each; ++i) {
          const int item = b.call<take>();
          in_order = in_order && item % 100 > last[item / 100];
          last[item / 100] = item % 100;
          sums[c] += item;
        }
        example::say("consumer ", c, ": took ", items_each, " items",
                     in_order ? ", each producer's in order" : ", OUT OF ORDER");
      });
    }
  }  // leaving the scope waits for the buffer, the producers and the consumers
  std::int64_t put_sum = 0;
  for (int p = 0; p < producers; ++p)
    for (int i = 1; i <= items_each; ++i)
      put_sum += p * 100 + i;
  example::say("every item taken once: ", sums[0] + sums[1] == put_sum ? "yes" : "NO", " (sum ",
               sums[0] + sums[1], ")");
}

}  // namespace

int main() {
  return example::run(program);
}
