// Replaces the global allocation functions of a test binary, to count heap
// allocations and to make them fail on demand. Link alloc_hooks.cpp only into
// the binaries that need it.
#pragma once

#include <cstdint>

namespace alloc_hooks {

// Allocations made through operator new, by every thread, since start-up.
std::int64_t allocations();

// While set, every operator new (throwing or not) fails.
void fail_allocations(bool fail);

// Fails allocations for the lifetime of the object.
class failing_allocations {
 public:
  failing_allocations() { fail_allocations(true); }
  ~failing_allocations() { fail_allocations(false); }
  failing_allocations(const failing_allocations&) = delete;
  failing_allocations& operator=(const failing_allocations&) = delete;
};

}  // namespace alloc_hooks
