// Cancellation under load, mixed with every form of call and accept: callers
// mix call_simple, conditional and timed calls; one owner mixes accept_call,
// polls, blocking, timed and terminate selective accepts; the test's thread
// cancels callers, and the owner, at points that fall among them. Every call
// must end exactly once as its caller saw it, and the owner's log must agree:
// served (taken by the owner exactly once), or withdrawn, cancelled or
// refused (never taken). A cancelled caller's call is never taken and then
// reported cancelled, nor released while in rendezvous; nothing hangs.
//
// STRESS_SCALE=<n> in the environment multiplies the rounds for a local soak.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crew.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::accept_list;
using tasking::failure;
using tasking::failure_kind;
using tasking::select_mode;
using tasking::selection;
using tasking::task_id;
using test_support::crew;

constexpr int rounds = 200;
constexpr int callers = 3;
constexpr int calls_each = 150;

int scale() {
  const char* text = std::getenv("STRESS_SCALE");
  const int n = text != nullptr ? std::atoi(text) : 1;
  return n > 0 ? n : 1;
}

enum class outcome : std::uint8_t { none, served, withdrawn, cancelled, refused, wrong };

struct request {
  int caller = 0;
  int seq = 0;
  int reply = -1;
};

struct round_log {
  std::array<std::array<outcome, calls_each>, callers> seen{};
  std::array<std::array<std::atomic<int>, calls_each>, callers> taken{};
};

// One call of `caller`, in the form its seq picks; its outcome as seen.
outcome call_once(task_id owner, int caller, int seq) {
  request r{caller, seq};
  const tasking::entry_index e = seq % 2 + 1;
  try {
    bool served = true;
    switch ((seq + caller) % 4) {
      case 0:
        tasking::call_simple(owner, e, &r);
        break;
      case 1:
        served = tasking::conditional_call(owner, e, &r);
        break;
      case 2:
        served = tasking::timed_call_for(owner, e, &r, (seq % 3) * 20'000);
        break;
      default:
        served = tasking::timed_call_until(owner, e, &r, real_time::clock() + 30'000);
        break;
    }
    if (!served) return outcome::withdrawn;
    return r.reply == seq * 2 + caller ? outcome::served : outcome::wrong;
  } catch (const tasking::cancelled&) {
    return outcome::cancelled;
  } catch (const failure& f) {
    if (f.kind() == failure_kind::tasking_error) return outcome::refused;
    return outcome::wrong;
  }
}

// The owner's loop: each turn accepts in another form, until cancelled or
// its terminate alternative is taken.
void serve(round_log& log) {
  constexpr accept_alternative both[] = {{false, 1}, {false, 2}};
  const accept_list list{both, 2};
  const auto body = [&log](void* data) {
    auto* r = static_cast<request*>(data);
    log.taken[r->caller][r->seq].fetch_add(1, std::memory_order_relaxed);
    r->reply = r->seq * 2 + r->caller;
    tasking::complete_rendezvous();
  };
  try {
    for (int turn = 0;; ++turn) {
      selection s;
      switch (turn % 5) {
        case 0:
          s.uninterpreted_data = tasking::accept_call(turn % 2 + 1);
          s.index = 1;
          break;
        case 1:
          s = tasking::selective_wait(list, select_mode::else_mode);
          break;
        case 2:
          s = tasking::selective_wait(list, select_mode::blocking_mode);
          break;
        case 3:
          s = tasking::selective_wait_for(list, 25'000);
          break;
        default:
          s = tasking::selective_wait(list, select_mode::terminate_mode);
          break;
      }
      if (s.terminated) return;
      if (s.index != 0) body(s.uninterpreted_data);
    }
  } catch (const tasking::cancelled&) {
  }
}

TEST(cancel_stress, every_call_has_exactly_one_outcome) {
  std::mt19937 random(22);
  std::array<int, 6> totals{};
  for (int round = 0; round < rounds * scale(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    round_log log;
    std::array<task_id, callers> caller_ids{};
    {
      crew tasks("cancel_stress");
      const task_id owner = tasks.add(2, [&log] { serve(log); });
      for (int c = 0; c < callers; ++c) {
        caller_ids[c] = tasks.add(0, [&log, owner, c] {
          for (int seq = 0; seq < calls_each; ++seq) {
            log.seen[c][seq] = call_once(owner, c, seq);
            if (log.seen[c][seq] == outcome::cancelled) return;  // it sticks
          }
        });
      }
      tasks.activate();
      // Cancel each caller, and in some rounds the owner first, after a
      // pause that lets some calls through.
      std::vector<task_id> victims(caller_ids.begin(), caller_ids.end());
      if (round % 3 == 0) victims.insert(victims.begin() + round % callers, owner);
      for (task_id t : victims) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        tasking::cancel(t);
      }
      tasking::cancel(owner);
    }
    for (int c = 0; c < callers; ++c) {
      for (int seq = 0; seq < calls_each; ++seq) {
        const outcome o = log.seen[c][seq];
        const int taken = log.taken[c][seq].load();
        ASSERT_NE(o, outcome::wrong) << "caller " << c << " seq " << seq;
        ++totals[static_cast<int>(o)];
        if (o == outcome::served) {
          ASSERT_EQ(taken, 1) << "served caller " << c << " seq " << seq;
        } else {
          ASSERT_EQ(taken, 0) << "not served (" << static_cast<int>(o) << ") caller " << c
                              << " seq " << seq;
        }
      }
    }
  }
  // The mix reached every outcome (each comes hundreds of times a run).
  for (const outcome o :
       {outcome::served, outcome::withdrawn, outcome::cancelled, outcome::refused})
    EXPECT_GT(totals[static_cast<int>(o)], 0) << static_cast<int>(o);
}

}  // namespace
