// Entries under load: several callers and one owner that mixes accept_call
// with polls. Every call must be served exactly once, in order per caller,
// with nothing lost when the owner completes while calls are still queued.
//
// The size comes from `calls_per_caller`; STRESS_SCALE=<n> in the environment
// multiplies it for a local soak.

#include <gtest/gtest.h>

#include <sched.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>

#include "crew.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::entry_index;
using tasking::failure;
using tasking::failure_kind;
using tasking::select_mode;
using tasking::selection;
using tasking::task_id;
using tasking::task_states;

constexpr int calls_per_caller = 2000;
constexpr int completion_rounds = 100;
constexpr int callers = 4;
constexpr std::int32_t entry_num = 3;

int scale() {
  const char* text = std::getenv("STRESS_SCALE");
  const int n = text != nullptr ? std::atoi(text) : 1;
  return n > 0 ? n : 1;
}

using test_support::crew;

// The entry of call `seq` of `caller`: each caller walks the entries in its
// own pattern, so queues fill unevenly.
entry_index entry_of(int caller, int seq) {
  return (seq * (caller + 1) + seq / 7) % entry_num + 1;
}

// One call's parameter block; the owner's body writes the reply in place.
struct request {
  int caller = 0;
  int seq = 0;
  entry_index e = 0;
  int reply = -1;
};

// The owner's side: serves `limit` calls, then ends its body. One step in
// three is an accept_call on an entry that a caller is known to call next
// (so the wait always ends); the others poll all entries and, when nothing is
// queued, yield or sleep briefly.
struct owner_log {
  std::array<int, callers> next_seq{};  // per caller: the seq expected next
  int served = 0;
  int wrong = 0;  // calls taken from the wrong queue, out of order, or twice
};

void serve(owner_log& log, entry_index taken_on, void* data) {
  tasking::serve_rendezvous([&] {
    auto* r = static_cast<request*>(data);
    if (r == nullptr || r->caller < 0 || r->caller >= callers || r->e != taken_on ||
        r->seq != log.next_seq[r->caller]) {
      ++log.wrong;
      return;
    }
    ++log.next_seq[r->caller];
    ++log.served;
    r->reply = r->seq * 2 + 1;
  });
}

void run_owner(owner_log& log, int limit, int calls_each) {
  static constexpr accept_alternative all_entries[] = {{false, 1}, {false, 2}, {false, 3}};
  int next_caller = 0;
  for (int step = 0, empty = 0; log.served < limit && log.wrong == 0; ++step) {
    if (step % 3 == 0) {
      for (int tries = 0; tries < callers; ++tries, next_caller = (next_caller + 1) % callers) {
        if (log.next_seq[next_caller] < calls_each) {
          const entry_index e = entry_of(next_caller, log.next_seq[next_caller]);
          serve(log, e, tasking::accept_call(e));
          break;
        }
      }
      next_caller = (next_caller + 1) % callers;
      continue;
    }
    const selection chosen = tasking::selective_wait({all_entries, 3}, select_mode::else_mode);
    if (chosen.index != 0) {
      serve(log, all_entries[chosen.index - 1].s, chosen.uninterpreted_data);
    } else if (++empty % 8 == 0) {
      real_time::delay_for(20'000);  // a queued call must not cut this short or be lost
    } else {
      sched_yield();
    }
  }
}

// The callers' side: what each saw of its own calls.
struct caller_log {
  int served = 0;          // calls that returned, with the right reply
  int wrong_reply = 0;     // calls that returned without the owner's reply
  int tasking_errors = 0;  // calls refused because the owner completed
  int other_failures = 0;
};

void run_caller(caller_log& log, task_id owner, int caller, int calls_each) {
  for (int seq = 0; seq < calls_each; ++seq) {
    request r{caller, seq, entry_of(caller, seq), -1};
    try {
      tasking::call_simple(owner, r.e, &r);
    } catch (const failure& f) {
      if (f.kind() == failure_kind::tasking_error) {
        ++log.tasking_errors;
      } else {
        ++log.other_failures;
      }
      return;  // once the owner has completed, every later call fails alike
    }
    if (r.reply == seq * 2 + 1) {
      ++log.served;
    } else {
      ++log.wrong_reply;
    }
  }
}

TEST(entries_stress, every_call_is_served_once_in_order_per_caller) {
  const int calls_each = calls_per_caller * scale();
  owner_log served;
  std::array<caller_log, callers> seen{};
  crew tasks("stress");
  const task_id owner =
      tasks.add(entry_num, [&] { run_owner(served, callers * calls_each, calls_each); });
  for (int c = 0; c < callers; ++c) {
    tasks.add(0, [&, c] { run_caller(seen[c], owner, c, calls_each); });
  }
  tasks.activate();
  tasks.join();

  EXPECT_EQ(served.wrong, 0);
  EXPECT_EQ(served.served, callers * calls_each);
  for (int c = 0; c < callers; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(served.next_seq[c], calls_each);
    EXPECT_EQ(seen[c].served, calls_each);
    EXPECT_EQ(seen[c].wrong_reply, 0);
    EXPECT_EQ(seen[c].tasking_errors + seen[c].other_failures, 0);
  }
}

TEST(entries_stress, owner_completing_with_calls_queued_loses_none) {
  // Each round the owner serves fewer calls than are offered and completes
  // with callers queued, handing over, or about to call. Every call is then
  // served once or fails with TASKING_ERROR; the caller stops at its first
  // failure, so what it saw served must be exactly what the owner served.
  const int rounds = completion_rounds * scale();
  // More calls than any owner serves, so every caller meets the completion.
  constexpr int calls_each = 1000;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const int limit = (round * 37) % 200;
    owner_log served;
    std::array<caller_log, callers> seen{};
    std::array<task_id, callers> caller_tasks{};
    {
      crew tasks("stress");
      const task_id owner = tasks.add(entry_num, [&] { run_owner(served, limit, calls_each); });
      for (int c = 0; c < callers; ++c) {
        caller_tasks[c] = tasks.add(0, [&, c] { run_caller(seen[c], owner, c, calls_each); });
      }
      tasks.activate();
      // Sleeps between looks: a yield would give a CPU shared with busy
      // threads away for a whole time slice each time.
      for (const task_id t : caller_tasks)
        test_support::await_state(t, task_states::terminated);
      for (entry_index e = 1; e <= entry_num; ++e) {
        EXPECT_EQ(tasking::queued_calls(owner, e), 0) << "entry " << e;
      }
    }

    EXPECT_EQ(served.wrong, 0);
    EXPECT_EQ(served.served, limit);
    for (int c = 0; c < callers; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(seen[c].served, served.next_seq[c]);
      EXPECT_EQ(seen[c].wrong_reply, 0);
      EXPECT_EQ(seen[c].tasking_errors, 1);
      EXPECT_EQ(seen[c].other_failures, 0);
    }
    if (HasFailure()) break;
  }
}

}  // namespace
