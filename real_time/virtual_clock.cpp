/*
 * Ties virtual time to an object's lifetime; the runtime's monitor does the work.
 */
#include "real_time/virtual_clock.h"

#include "tasking/internal/monitor.h"

namespace real_time {

virtual_clock::virtual_clock() : virtual_clock(nullptr, nullptr) {}

virtual_clock::virtual_clock(instant_observer observer, void* context) {
  tasking::internal::start_virtual_clock(observer, context);
}

virtual_clock::~virtual_clock() {
  // Not reached when the start raised, as no object then exists.
  tasking::internal::stop_virtual_clock();
}

}  // namespace real_time
