#include "main/p.h"

// Sequentially consistent throughout: a `get` made after a `save` call has
// returned must see that worker's id, and the rendezvous that orders the two
// is on other locks; full ordering keeps that reasoning local.

std::int32_t lock_free_read_32(const std::atomic<std::int32_t>& cell) {
  return cell.load(std::memory_order_seq_cst);
}

try_write_result lock_free_try_write_32(std::atomic<std::int32_t>& cell, std::int32_t expected,
                                        std::int32_t desired) {
  if (desired == expected) return {true, expected};
  const bool ok = cell.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
  return {ok, expected};
}

std::int32_t p::get() const {
  return lock_free_read_32(value);
}

void p::set(std::int32_t n) {
  std::int32_t expected = lock_free_read_32(value);
  for (;;) {
    const try_write_result attempt = lock_free_try_write_32(value, expected, n);
    if (attempt.succeeded) return;
    expected = attempt.seen;
  }
}
