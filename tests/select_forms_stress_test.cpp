// The waits that give up, under load, mixed with the ones that do not:
// callers mix call_simple, conditional_call and timed calls (timeouts of 0 to
// 80 us, so that deadlines fall among accepts); one owner mixes accept_call,
// polls, blocking selective accepts and delay alternatives. Every call must
// end exactly once, as its caller saw it: served (and then taken by the
// owner exactly once, in order per caller), withdrawn (and never taken), or
// failed with TASKING_ERROR once the owner has completed. None is lost and
// nothing hangs.
//
// The size comes from `calls_per_caller`; STRESS_SCALE=<n> in the environment
// multiplies it for a local soak.

#include <gtest/gtest.h>

#include <sched.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crew.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::accept_list;
using tasking::entry_index;
using tasking::failure;
using tasking::failure_kind;
using tasking::select_mode;
using tasking::selection;
using tasking::task_id;
using tasking::task_states;
using test_support::crew;

constexpr int calls_per_caller = 1500;
constexpr int completion_rounds = calls_per_caller / 30;
constexpr int callers = 4;
constexpr std::int32_t entry_num = 3;

int scale() {
  const char* text = std::getenv("STRESS_SCALE");
  const int n = text != nullptr ? std::atoi(text) : 1;
  return n > 0 ? n : 1;
}

enum class call_form : std::uint8_t { simple, conditional, until, for_timeout };

// Each call's entry, form and timeout follow from (caller, seq), so that the
// owner knows which calls will surely come: the simple ones.
entry_index entry_of(int caller, int seq) {
  return (seq * (caller + 1) + seq / 7) % entry_num + 1;
}
call_form form_of(int caller, int seq) {
  return static_cast<call_form>((seq * 3 + caller + seq / 5) % 4);
}
real_time::Duration timeout_of(int seq) {
  return (seq % 5) * 20'000;
}

// One call's parameter block; the owner's body writes the reply in place.
struct request {
  int caller = 0;
  int seq = 0;
  entry_index e = 0;
  int reply = -1;
};

enum class outcome : std::uint8_t { none, served, withdrawn, failed, wrong_reply, other_failure };

// The owner's side: what it took, per caller and seq.
struct owner_log {
  explicit owner_log(int calls_each) {
    for (auto& t : taken)
      t.assign(static_cast<std::size_t>(calls_each), 0);
  }
  std::array<std::vector<char>, callers> taken;
  std::array<int, callers> last_taken{-1, -1, -1, -1};
  int served = 0;
  int wrong = 0;  // calls taken from the wrong queue, out of order, or twice
};

void serve(owner_log& log, entry_index taken_on, void* data) {
  tasking::serve_rendezvous([&] {
    auto* r = static_cast<request*>(data);
    if (r == nullptr || r->caller < 0 || r->caller >= callers || r->e != taken_on ||
        r->seq <= log.last_taken[r->caller] || log.taken[r->caller][r->seq] != 0) {
      ++log.wrong;
      return;
    }
    log.taken[r->caller][r->seq] = 1;
    log.last_taken[r->caller] = r->seq;
    ++log.served;
    r->reply = r->seq * 2 + 1;
  });
}

// The entry of a call that will surely come (a call_simple not yet taken),
// or 0 when none is left: only then may the owner wait without a deadline.
entry_index surely_coming(const owner_log& log, int calls_each, int& next_caller) {
  for (int tries = 0; tries < callers; ++tries) {
    const int c = next_caller;
    next_caller = (next_caller + 1) % callers;
    for (int seq = log.last_taken[c] + 1; seq < calls_each; ++seq) {
      if (form_of(c, seq) == call_form::simple) return entry_of(c, seq);
    }
  }
  return 0;
}

// Serves until `limit` calls were served or every caller has finished.
void run_owner(owner_log& log, int limit, int calls_each, const std::atomic<int>& callers_done) {
  static constexpr accept_alternative all_entries[] = {{false, 1}, {false, 2}, {false, 3}};
  const accept_list all{all_entries, 3};
  int next_caller = 0;
  for (int step = 0; log.served < limit && log.wrong == 0 && callers_done.load() < callers;
       ++step) {
    const entry_index coming = surely_coming(log, calls_each, next_caller);
    selection chosen{};
    accept_list list = all;
    std::array<accept_alternative, 3> some = {all_entries[0], all_entries[1], all_entries[2]};
    switch (step % 6) {
      case 0:
        if (coming != 0) {
          serve(log, coming, tasking::accept_call(coming));
          continue;
        }
        chosen = tasking::selective_wait_for(all, 50'000);
        break;
      case 1:
        chosen = coming != 0 ? tasking::selective_wait(all, select_mode::blocking_mode)
                             : tasking::selective_wait_for(all, 50'000);
        break;
      case 2:
        chosen = tasking::selective_wait_for(all, (step / 6 % 5) * 25'000);
        break;
      case 3:
        chosen = tasking::selective_wait(all, select_mode::else_mode);
        if (chosen.index == 0) sched_yield();
        break;
      case 4:
        chosen = tasking::selective_wait_until(all, real_time::clock() + 40'000);
        break;
      default:
        // One alternative closed in turn: calls on it wait for the other forms.
        some[static_cast<std::size_t>(step / 6 % 3)].s = 0;
        list = {some.data(), 3};
        chosen = tasking::selective_wait_for(list, 30'000);
        break;
    }
    if (chosen.index != 0)
      serve(log, list.alternatives[chosen.index - 1].s, chosen.uninterpreted_data);
  }
}

// The caller's side: the outcome of each of its calls.
void run_caller(std::vector<outcome>& seen, task_id owner, int caller, int calls_each) {
  for (int seq = 0; seq < calls_each; ++seq) {
    request r{caller, seq, entry_of(caller, seq), -1};
    bool served = false;
    try {
      switch (form_of(caller, seq)) {
        case call_form::simple:
          tasking::call_simple(owner, r.e, &r);
          served = true;
          break;
        case call_form::conditional:
          served = tasking::conditional_call(owner, r.e, &r);
          break;
        case call_form::until:
          served = tasking::timed_call_until(owner, r.e, &r, real_time::clock() + timeout_of(seq));
          break;
        case call_form::for_timeout:
          served = tasking::timed_call_for(owner, r.e, &r, timeout_of(seq));
          break;
      }
    } catch (const failure& f) {
      seen[seq] =
          f.kind() == failure_kind::tasking_error ? outcome::failed : outcome::other_failure;
      return;  // once the owner has completed, every later call fails alike
    }
    if (!served) {
      seen[seq] = r.reply == -1 ? outcome::withdrawn : outcome::wrong_reply;
    } else {
      seen[seq] = r.reply == seq * 2 + 1 ? outcome::served : outcome::wrong_reply;
    }
  }
}

// Checks one caller's outcomes against what the owner took: served exactly
// the calls taken; withdrawn ones (never a call_simple) never taken; a
// failure only as the last call made. Returns the number of failed calls.
int check_caller(const std::vector<outcome>& seen, const owner_log& log, int c) {
  int failed = 0;
  bool stopped = false;
  for (std::size_t seq = 0; seq < seen.size(); ++seq) {
    SCOPED_TRACE(seq);
    const bool taken = log.taken[c][seq] != 0;
    switch (seen[seq]) {
      case outcome::served:
        EXPECT_TRUE(taken);
        EXPECT_FALSE(stopped);
        break;
      case outcome::withdrawn:
        EXPECT_FALSE(taken);
        EXPECT_NE(form_of(c, static_cast<int>(seq)), call_form::simple);
        EXPECT_FALSE(stopped);
        break;
      case outcome::failed:
        EXPECT_FALSE(taken);
        ++failed;
        stopped = true;
        break;
      case outcome::none:
        // Not made: only after a failure.
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(taken);
        break;
      default:
        ADD_FAILURE() << "wrong reply or unexpected failure";
    }
    if (::testing::Test::HasFailure()) break;
  }
  return failed;
}

TEST(select_forms_stress, every_call_is_served_once_or_withdrawn) {
  const int calls_each = calls_per_caller * scale();
  owner_log log(calls_each);
  std::array<std::vector<outcome>, callers> seen;
  std::atomic<int> callers_done{0};
  crew tasks("stress");
  const task_id owner =
      tasks.add(entry_num, [&] { run_owner(log, callers * calls_each, calls_each, callers_done); });
  for (int c = 0; c < callers; ++c) {
    seen[c].assign(static_cast<std::size_t>(calls_each), outcome::none);
    tasks.add(0, [&, c] {
      run_caller(seen[c], owner, c, calls_each);
      ++callers_done;
    });
  }
  tasks.activate();
  tasks.join();

  EXPECT_EQ(log.wrong, 0);
  int served = 0;
  int withdrawn = 0;
  for (int c = 0; c < callers; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(check_caller(seen[c], log, c), 0);
    for (const outcome o : seen[c]) {
      served += o == outcome::served ? 1 : 0;
      withdrawn += o == outcome::withdrawn ? 1 : 0;
    }
  }
  EXPECT_EQ(served, log.served);
  EXPECT_EQ(served + withdrawn, callers * calls_each);
  RecordProperty("served", served);
  RecordProperty("withdrawn", withdrawn);
}

TEST(select_forms_stress, owner_completing_among_mixed_calls_loses_none) {
  // Each round the owner serves fewer calls than are offered and completes
  // with calls queued, timed callers asleep, or calls on their way. Every
  // caller then sees exactly one TASKING_ERROR, as its last call, and its
  // served calls are exactly those the owner took.
  const int rounds = completion_rounds * scale();
  constexpr int calls_each = 1000;  // more than any owner serves
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const int limit = (round * 37) % 200;
    owner_log log(calls_each);
    std::array<std::vector<outcome>, callers> seen;
    std::array<task_id, callers> caller_tasks{};
    std::atomic<int> callers_done{0};
    {
      crew tasks("stress");
      const task_id owner =
          tasks.add(entry_num, [&] { run_owner(log, limit, calls_each, callers_done); });
      for (int c = 0; c < callers; ++c) {
        seen[c].assign(calls_each, outcome::none);
        caller_tasks[c] = tasks.add(0, [&, c] {
          run_caller(seen[c], owner, c, calls_each);
          ++callers_done;
        });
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
    EXPECT_EQ(log.wrong, 0);
    EXPECT_EQ(log.served, limit);
    for (int c = 0; c < callers; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(check_caller(seen[c], log, c), 1);
    }
    if (HasFailure()) break;
  }
}

}  // namespace
