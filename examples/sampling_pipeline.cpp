// A periodic sampling pipeline. The sampler reads a value every 10 ms on a
// drift-free schedule (tasking::periodic, which also counts its late cycles)
// and hands it to the filter with a timed call: a sample the filter cannot
// take within 4 ms is dropped, so the sampler never falls behind its
// schedule. The filter averages what it gets; every eighth sample
// it recalibrates for 25 ms, during which samples are dropped. It waits for
// each sample with a timed accept and, after 100 ms without one, concludes
// that the sampler has stopped, and ends.

#include <chrono>
#include <cstdint>

#include "example.h"
#include "tasking/periodic.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;

constexpr int samples = 40;
constexpr auto period = 10ms;
constexpr auto hand_over_limit = 4ms;
constexpr auto recalibration = 25ms;
constexpr auto silence = 100ms;

struct sample : tasking::entry_of<void(tasking::in<std::int32_t>)> {};
using filter = tasking::task<sample>;

void program() {
  int dropped = 0;  // written by the sampler, read after the scope
  int taken = 0;    // written by the filter, read after the scope
  {
    tasking::scope scope;
    const filter f = scope.spawn<filter>("filter", [&taken](filter::server& self) {
      std::int64_t sum = 0;
      int recalibrations = 0;
      for (bool sampler_stopped = false; !sampler_stopped;) {
        self.select(tasking::accept<sample>([&](std::int32_t value) {
                      sum += value;
                      ++taken;
                    }),
                    tasking::or_delay_for(silence, [&] { sampler_stopped = true; }));
        if (!sampler_stopped && taken % 8 == 0) {
          ++recalibrations;
          real_time::delay_for(recalibration);  // not accepting: samples are dropped
        }
      }
      example::say("filter: ", taken, " samples taken, mean ", taken > 0 ? sum / taken : 0,
                   ", recalibrated ", recalibrations, " times; no sample for ", silence.count(),
                   " ms: the sampler has stopped");
    });
    scope.spawn<tasking::task<>>("sampler", [f, &dropped] {
      tasking::periodic every(period);
      for (int i = 0; i < samples; ++i) {
        const std::int32_t value = 100 + (i * 37) % 21 - 10;  // 90..110
        if (!f.call_for<sample>(hand_over_limit, value)) ++dropped;
        every.wait();
      }
      example::say("sampler: ", samples, " samples every ", period.count(), " ms, ", dropped,
                   " dropped when the filter could not take them within ", hand_over_limit.count(),
                   " ms");
      example::say("sampler: ", every.late_cycles(), " of ", samples,
                   " cycles woke more than 1 ms late, the latest by ",
                   every.worst_lateness() / 1000, " us");
    });
  }
  example::say("every sample taken or dropped: ", taken + dropped == samples ? "yes" : "NO");
}

}  // namespace

int main() {
  return example::run(program);
}
