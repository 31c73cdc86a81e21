// The shared id store: a 32-bit cell written by compare-and-swap.
//
// "Writes nothing" is shown by putting the cell on a read-only page: any store
// to it, a compare-and-swap included (it writes even when it fails), faults.

#include "main/p.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <thread>

namespace {

// One page holding a T, which the test can make read-only.
template <typename T>
class on_own_page {
 public:
  on_own_page() {
    size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    page_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page_ == MAP_FAILED) std::abort();
    object_ = new (page_) T();
  }
  ~on_own_page() {
    writable();
    object_->~T();
    ::munmap(page_, size_);
  }
  on_own_page(const on_own_page&) = delete;
  on_own_page& operator=(const on_own_page&) = delete;

  T& operator*() { return *object_; }
  T* operator->() { return object_; }
  void read_only() { ASSERT_EQ(::mprotect(page_, size_, PROT_READ), 0); }
  void writable() { ::mprotect(page_, size_, PROT_READ | PROT_WRITE); }

 private:
  std::size_t size_ = 0;
  void* page_ = nullptr;
  T* object_ = nullptr;
};

TEST(lock_free_try_write_32, desired_equal_to_expected_succeeds_without_writing) {
  on_own_page<std::atomic<std::int32_t>> cell;
  cell->store(5);
  cell.read_only();
  // The cell holds 5, not 3: a real compare-and-swap would fail, and fault.
  const try_write_result r = lock_free_try_write_32(*cell, 3, 3);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.seen, 3);
  EXPECT_EQ(lock_free_read_32(*cell), 5);
}

TEST(lock_free_try_write_32, writes_only_over_the_expected_value) {
  std::atomic<std::int32_t> cell{5};

  const try_write_result missed = lock_free_try_write_32(cell, 3, 9);
  EXPECT_FALSE(missed.succeeded);
  EXPECT_EQ(missed.seen, 5) << "a failed try reports the value it found";
  EXPECT_EQ(lock_free_read_32(cell), 5);

  const try_write_result hit = lock_free_try_write_32(cell, 5, 9);
  EXPECT_TRUE(hit.succeeded);
  EXPECT_EQ(hit.seen, 5);
  EXPECT_EQ(lock_free_read_32(cell), 9);
}

TEST(p, set_of_the_stored_value_returns_without_writing) {
  on_own_page<p> store;
  store->set(7);
  store.read_only();
  store->set(7);
  EXPECT_EQ(store->get(), 7);
}

TEST(p, read_only_page_catches_a_real_write) {
  // The check above can fail: a set that does write faults on that page.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        on_own_page<p> store;
        store->set(7);
        store.read_only();
        store->set(8);
      },
      "");
}

TEST(p, get_returns_the_last_value_set) {
  constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t high = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::int32_t first, second;
  } cases[] = {{1, 2}, {2, 1}, {0, -1}, {low, high}, {high, low}};
  for (const auto& c : cases) {
    p store;
    store.set(c.first);
    EXPECT_EQ(store.get(), c.first);
    store.set(c.second);
    EXPECT_EQ(store.get(), c.second) << "set(" << c.first << ") then set(" << c.second << ")";
  }
}

TEST(p, racing_sets_both_return_and_one_of_them_wins) {
  // Each round, two writers set different values on a fresh store at the same
  // moment while a reader polls it; values differing in both halves would show
  // a torn read.
  constexpr int rounds = 2000;
  constexpr std::int32_t a = 0x0000'7FFF;
  constexpr std::int32_t b = 0x7FFF'0000;
  const std::unique_ptr<p[]> stores(new p[rounds]);
  for (int r = 0; r < rounds; ++r)
    stores[r].set(a ^ b);

  std::barrier start_round(3);
  std::atomic<int> bad_reads{0};
  const auto writer = [&](std::int32_t v) {
    for (int r = 0; r < rounds; ++r) {
      start_round.arrive_and_wait();
      stores[r].set(v);
    }
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  std::thread reader([&] {
    for (int r = 0; r < rounds; ++r) {
      start_round.arrive_and_wait();
      for (int i = 0; i < 8; ++i) {
        const std::int32_t seen = stores[r].get();
        if (seen != a && seen != b && seen != (a ^ b)) bad_reads.fetch_add(1);
      }
    }
  });
  first.join();
  second.join();
  reader.join();

  EXPECT_EQ(bad_reads.load(), 0);
  int a_won = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::int32_t v = stores[r].get();
    ASSERT_TRUE(v == a || v == b) << "round " << r << " holds " << v;
    a_won += v == a;
  }
  // Not asserted: which writer wins is up to the machine.
  RecordProperty("first_writer_won", a_won);
}

}  // namespace
