// The shared id store: one 32-bit cell, read by an atomic load and written by
// a compare-and-swap loop, so neither operation ever blocks or takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

// The outcome of one try at writing a cell.
struct try_write_result {
  bool succeeded;
  std::int32_t seen;  // `expected` on success, the value found on failure
};

// One atomic 32-bit load.
std::int32_t lock_free_read_32(const std::atomic<std::int32_t>& cell);

// Makes `desired` the value of `cell` if it holds `expected`. When `desired`
// equals `expected` it succeeds at once and writes nothing.
try_write_result lock_free_try_write_32(std::atomic<std::int32_t>& cell, std::int32_t expected,
                                        std::int32_t desired);

class p {
 public:
  std::int32_t get() const;
  void set(std::int32_t n);

 private:
  static_assert(std::atomic<std::int32_t>::is_always_lock_free,
                "the store needs a lock-free 32-bit atomic");
  // Starts at 0; the program reads it only after a worker has stored an id.
  std::atomic<std::int32_t> value{0};
};
