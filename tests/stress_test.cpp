// Stress of the runtime as a whole: many tasks in nested masters, callers on
// the entries of several owners, owners that accept with accept_call and poll
// with selective_wait, owners that complete with calls still queued or still
// to come, entry bodies that fail and owners that fail outside them, and
// delays with nothing to wait for between the calls.
//
// A run passes by finishing with every call accounted for: each call has
// exactly one outcome, recorded by its caller, that agrees with what its owner
// did:
//   served       the body ran exactly once and the call returned;
//   body failed  the body ran exactly once and the caller raised the body's
//                failure, same kind and same message;
//   refused      TASKING_ERROR because the owner had completed; the body
//                never ran.
// Each owner's tally fits its kind (a patient owner refuses nothing, an owner
// that quits after a budget served exactly that budget, ...); every task
// counts itself out on its way out of its body, and each master, once left,
// finds every task it created counted out. A caller left blocked, or a master
// that never returns, fails the test by its CTest timeout.
//
// Size: `stress_size` calls per caller, in `stress_rounds` rounds per case;
// STRESS_SCALE=<n> in the environment runs n times as many rounds, for a
// local soak.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::failure_kind;
using tasking::master_scope;
using tasking::task_id;

constexpr int stress_size = 32;   // calls per caller
constexpr int stress_rounds = 8;  // runs of each case
constexpr int top_groups = 2;     // groups created by the test itself
constexpr int group_depth = 2;    // each top group nests this many levels
constexpr int callers_per_group = 2;

int scale() {
  static const int value = [] {
    const char* text = std::getenv("STRESS_SCALE");
    const int n = text == nullptr ? 1 : std::atoi(text);
    return n < 1 ? 1 : n;
  }();
  return value;
}

// ---------------------------------------------------------------------------
// What a run is made of

enum class owner_kind : std::uint8_t {
  patient,        // serves every call made to it, then ends
  quits_early,    // ends normally once it has served `budget` calls
  dies_in_body,   // its first failing entry body ends its task
  fails_outside,  // once it has served `budget` calls, fails outside any body
};

// What the entry body of a call does.
enum class action : std::uint8_t { none, raise_failure, raise_std };

enum class outcome : std::uint8_t { none, served, body_failed, refused };

// Entry 1 of every owner is accepted with accept_call, from one feeder
// caller only; entries 2 to 4 are polled, from any caller.
constexpr tasking::entry_index feeder_entry = 1;
constexpr std::int32_t owner_entries = 4;
// The poll: entries 2, 3 and 4, with a closed alternative at position 2
// that must never be chosen.
constexpr tasking::accept_alternative poll_alternatives[] = {
    {false, 2}, {false, 0}, {false, 3}, {false, 4}};
constexpr tasking::accept_list poll_list{poll_alternatives, 4};
constexpr tasking::entry_index polled_entries[] = {2, 3, 4};

// The parameter block of a call, on the caller's stack; the owner reads it
// in place.
struct call_params {
  int id;
  int owner;
  tasking::entry_index entry;
  action act;
};

// One planned call and what became of it.
struct call_slot {
  int owner = 0;
  tasking::entry_index entry = 0;
  action act = action::none;
  std::atomic<int> bodies_run{0};  // by the owner
  std::atomic<int> outcomes{0};    // by the caller, once per call
  std::atomic<outcome> result{outcome::none};
};

struct run;

struct owner_task {
  run* r = nullptr;
  int index = 0;
  owner_kind kind = owner_kind::patient;
  int feeder_calls = 0;  // calls its feeder will make on entry 1
  int polled_calls = 0;  // calls the others will make on entries 2 to 4
  int budget = 0;        // for quits_early and fails_outside
  std::atomic<int>* parent_count = nullptr;
  task_id task = nullptr;
  // Written by the owner's thread, read after its master has been left.
  int served = 0;
  int body_failures = 0;
};

struct caller_task {
  run* r = nullptr;
  std::vector<int> calls;  // ids of the calls it makes, in order
  std::atomic<int>* parent_count = nullptr;
};

// A task whose body declares its own master for its callers and, unless it
// is the deepest, a nested group.
struct group_task {
  run* r = nullptr;
  std::vector<int> callers;
  int child = -1;
  std::atomic<int>* parent_count = nullptr;
  std::atomic<int> children_counted_out{0};
};

struct run {
  std::vector<call_slot> calls;
  std::vector<owner_task> owners;
  std::vector<caller_task> callers;
  std::vector<group_task> groups;
  std::atomic<int> created{0};
  std::atomic<int> counted_out{0};
  std::atomic<int> top_counted_out{0};  // tasks of the test's own master

  std::mutex complaints_lock;
  std::vector<std::string> complaints;

  run(int calls_n, int owners_n, int callers_n, int groups_n)
      : calls(calls_n), owners(owners_n), callers(callers_n), groups(groups_n) {}

  void complain(std::string what) {
    const std::lock_guard<std::mutex> hold(complaints_lock);
    complaints.push_back(std::move(what));
  }
};

// Counts a task out on every way out of its body; declared right after the
// body's task_body_scope, it runs just before the task completes.
class counted_out {
 public:
  counted_out(run& r, std::atomic<int>& parent) : r_(r), parent_(parent) {}
  ~counted_out() {
    ++parent_;
    ++r_.counted_out;
  }
  counted_out(const counted_out&) = delete;
  counted_out& operator=(const counted_out&) = delete;

 private:
  run& r_;
  std::atomic<int>& parent_;
};

constexpr bool ready = true;

task_id create(master_scope& master, run& r, tasking::task_body body, void* arg,
               std::int32_t entries, std::string_view name) {
  ++r.created;
  return tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, entries,
                              master.level(), body, arg, &ready, master.chain(), name);
}

// A delay that has nothing to wait for, one of three kinds by `step`.
void delay_without_wait(int step) {
  switch (step % 3) {
    case 0:
      real_time::delay_for(0);
      break;
    case 1:
      real_time::delay_for(-5);
      break;
    default:
      real_time::delay_until(real_time::add(real_time::clock(), -real_time::milliseconds(1)));
      break;
  }
}

// The failure a failing body raises for call `id`, and what its caller must
// raise in turn: a runtime failure keeps its kind, any other exception
// arrives as PROGRAM_ERROR with its what() text.
failure_kind body_kind(int id) {
  constexpr failure_kind kinds[] = {failure_kind::constraint_error, failure_kind::device_error,
                                    failure_kind::storage_error};
  return kinds[id % 3];
}
std::string body_message(int id) {
  return "stress body of call " + std::to_string(id);
}

failure_kind expected_kind(action act, int id) {
  return act == action::raise_std ? failure_kind::program_error : body_kind(id);
}

// ---------------------------------------------------------------------------
// Bodies

// Runs the body of an accepted call. A failing body's failure goes on in the
// owner, which checks it and carries on, or ends with it when it is of the
// kind that dies in a body.
void serve(owner_task& me, void* data, tasking::entry_index accepted) {
  run& r = *me.r;
  const auto& params = *static_cast<const call_params*>(data);
  const int id = params.id;
  if (params.owner != me.index || params.entry != accepted) {
    r.complain("call " + std::to_string(id) + " reached owner " + std::to_string(me.index) +
               " on entry " + std::to_string(accepted) + ", made for owner " +
               std::to_string(params.owner) + " entry " + std::to_string(params.entry));
  }
  ++me.served;
  try {
    tasking::serve_rendezvous([&] {
      ++r.calls[id].bodies_run;
      real_time::delay_for(0);
      // The caller is blocked for the whole rendezvous: its block is unchanged.
      if (params.id != id) r.complain("parameter block changed during the body of a call");
      switch (params.act) {
        case action::none:
          break;
        case action::raise_failure:
          throw tasking::failure(body_kind(id), body_message(id));
        case action::raise_std:
          throw std::runtime_error(body_message(id));
      }
    });
  } catch (const tasking::failure& f) {
    ++me.body_failures;
    if (f.kind() != body_kind(id) || f.message() != body_message(id)) {
      r.complain("owner " + std::to_string(me.index) +
                 " went on with another failure: " + f.message());
    }
    if (me.kind == owner_kind::dies_in_body) throw;
  } catch (const std::runtime_error& e) {
    ++me.body_failures;
    if (e.what() != body_message(id)) r.complain("owner went on with another exception");
    if (me.kind == owner_kind::dies_in_body) throw;
  }
}

// Accepts from its feeder with accept_call (whether the call comes first or
// the accept does), polls the others, and delays without waiting in
// between, until every call planned for it has been served or its kind
// makes it end first.
void owner_body(void* arg) {
  const tasking::task_body_scope completes;
  owner_task& me = *static_cast<owner_task*>(arg);
  const counted_out counted(*me.r, *me.parent_count);
  tasking::complete_activation();

  int feeder_left = me.feeder_calls;
  int polled_left = me.polled_calls;
  for (int step = 0; feeder_left + polled_left > 0; ++step) {
    if (me.served == me.budget) {
      if (me.kind == owner_kind::quits_early) return;
      if (me.kind == owner_kind::fails_outside) throw std::runtime_error("owner gives up");
    }
    if (feeder_left > 0 && (step % 2 == 0 || polled_left == 0)) {
      // The feeder calls nothing else, so its next call is sure to come.
      --feeder_left;
      serve(me, tasking::accept_call(feeder_entry), feeder_entry);
      delay_without_wait(step);
      continue;
    }
    const tasking::selection chosen =
        tasking::selective_wait(poll_list, tasking::select_mode::else_mode);
    if (chosen.index == 0) {
      // Nothing queued: let the callers run, and now and then sleep a
      // little so that idle owners do not crowd out the rest.
      if (step % 8 == 7) {
        real_time::delay_for(100'000);
      } else {
        delay_without_wait(step);
      }
      continue;
    }
    if (chosen.index < 1 || chosen.index > poll_list.length ||
        poll_alternatives[chosen.index - 1].s == 0) {
      me.r->complain("poll returned position " + std::to_string(chosen.index));
      continue;
    }
    --polled_left;
    serve(me, chosen.uninterpreted_data, poll_alternatives[chosen.index - 1].s);
  }
}

void caller_body(void* arg) {
  const tasking::task_body_scope completes;
  caller_task& me = *static_cast<caller_task*>(arg);
  run& r = *me.r;
  const counted_out counted(r, *me.parent_count);
  tasking::complete_activation();

  int step = 0;
  for (const int id : me.calls) {
    call_slot& slot = r.calls[id];
    call_params params{id, slot.owner, slot.entry, slot.act};
    outcome result = outcome::none;
    try {
      tasking::call_simple(r.owners[slot.owner].task, slot.entry, &params);
      result = outcome::served;
    } catch (const tasking::failure& f) {
      if (f.kind() == failure_kind::tasking_error) {
        result = outcome::refused;
      } else if (slot.act != action::none && f.kind() == expected_kind(slot.act, id) &&
                 f.message() == body_message(id)) {
        result = outcome::body_failed;
      } else {
        r.complain("call " + std::to_string(id) + " raised " + tasking::full_name(f.kind()) +
                   " : " + f.message());
      }
    } catch (...) {
      r.complain("call " + std::to_string(id) + " raised something other than a failure");
    }
    slot.result = result;
    ++slot.outcomes;
    delay_without_wait(step++);
  }
}

void group_body(void* arg) {
  const tasking::task_body_scope completes;
  group_task& me = *static_cast<group_task*>(arg);
  run& r = *me.r;
  const counted_out counted(r, *me.parent_count);
  tasking::complete_activation();

  int created = 0;
  {
    master_scope master;
    for (const int c : me.callers) {
      create(master, r, caller_body, &r.callers[c], 0, "caller");
      ++created;
    }
    if (me.child >= 0) {
      create(master, r, group_body, &r.groups[me.child], 0, "group");
      ++created;
    }
    master.activate();
  }
  if (me.children_counted_out != created) {
    r.complain("a group left its master with " + std::to_string(me.children_counted_out) +
               " of its " + std::to_string(created) + " tasks counted out");
  }
}

// ---------------------------------------------------------------------------
// Planning a run

// Which entry body fails, by call id: about one call in five.
action planned_action(int id) {
  if (id % 7 == 3) return action::raise_failure;
  if (id % 11 == 5) return action::raise_std;
  return action::none;
}

// Lays out the owners, the groups (each top group nests `group_depth`
// levels), one feeder per owner and `callers_per_group` general callers per
// group, and every call: a feeder calls its owner's entry 1, a general
// caller spreads its calls over every owner and polled entry.
void plan(run& r, const std::vector<owner_kind>& kinds, int calls_per_caller) {
  const int owners_n = static_cast<int>(kinds.size());
  const int groups_n = static_cast<int>(r.groups.size());
  int next_call = 0;
  const auto add_call = [&](caller_task& c, int owner, tasking::entry_index entry) {
    call_slot& slot = r.calls[next_call];
    slot.owner = owner;
    slot.entry = entry;
    slot.act = planned_action(next_call);
    c.calls.push_back(next_call);
    ++next_call;
    if (entry == feeder_entry) {
      ++r.owners[owner].feeder_calls;
    } else {
      ++r.owners[owner].polled_calls;
    }
  };

  for (int o = 0; o < owners_n; ++o) {
    r.owners[o].r = &r;
    r.owners[o].index = o;
    r.owners[o].kind = kinds[o];
    r.owners[o].parent_count = &r.top_counted_out;
  }
  for (int g = 0; g < groups_n; ++g) {
    group_task& group = r.groups[g];
    group.r = &r;
    const bool top = g % group_depth == 0;
    group.parent_count = top ? &r.top_counted_out : &r.groups[g - 1].children_counted_out;
    group.child = g % group_depth == group_depth - 1 ? -1 : g + 1;
  }
  int c = 0;
  for (int g = 0; g < groups_n; ++g) {
    for (int k = 0; k < callers_per_group; ++k, ++c) {
      caller_task& general = r.callers[c];
      general.r = &r;
      general.parent_count = &r.groups[g].children_counted_out;
      r.groups[g].callers.push_back(c);
      for (int j = 0; j < calls_per_caller; ++j) {
        add_call(general, (c * 3 + j) % owners_n, polled_entries[(c + 2 * j) % 3]);
      }
    }
  }
  for (int o = 0; o < owners_n; ++o, ++c) {
    caller_task& feeder = r.callers[c];
    const int g = o % groups_n;
    feeder.r = &r;
    feeder.parent_count = &r.groups[g].children_counted_out;
    r.groups[g].callers.push_back(c);
    for (int j = 0; j < calls_per_caller; ++j)
      add_call(feeder, o, feeder_entry);
  }
  for (owner_task& o : r.owners)
    o.budget = (o.feeder_calls + o.polled_calls) / 2;
}

// ---------------------------------------------------------------------------
// Checking a run

struct tally {
  int served = 0;
  int body_failed = 0;
  int refused = 0;
};

void check(run& r) {
  EXPECT_EQ(r.counted_out.load(), r.created.load()) << "tasks counted out after the test's master";
  std::vector<tally> by_owner(r.owners.size());
  for (std::size_t id = 0; id < r.calls.size(); ++id) {
    const call_slot& slot = r.calls[id];
    tally& t = by_owner[slot.owner];
    ASSERT_EQ(slot.outcomes.load(), 1) << "call " << id;
    const int bodies = slot.bodies_run.load();
    switch (slot.result.load()) {
      case outcome::served:
        ++t.served;
        EXPECT_EQ(bodies, 1) << "call " << id << " returned";
        EXPECT_TRUE(slot.act == action::none) << "call " << id << " returned from a failing body";
        break;
      case outcome::body_failed:
        ++t.body_failed;
        EXPECT_EQ(bodies, 1) << "call " << id << " raised its body's failure";
        break;
      case outcome::refused:
        ++t.refused;
        EXPECT_EQ(bodies, 0) << "call " << id << " was refused after its body ran";
        break;
      case outcome::none:
        ADD_FAILURE() << "call " << id << " ended in an unexpected way";
        break;
    }
  }
  for (std::size_t o = 0; o < r.owners.size(); ++o) {
    const owner_task& owner = r.owners[o];
    const tally& t = by_owner[o];
    const int planned = owner.feeder_calls + owner.polled_calls;
    SCOPED_TRACE("owner " + std::to_string(o));
    EXPECT_EQ(owner.served, t.served + t.body_failed);
    EXPECT_EQ(owner.body_failures, t.body_failed);
    switch (owner.kind) {
      case owner_kind::patient:
        EXPECT_EQ(t.refused, 0);
        EXPECT_EQ(owner.served, planned);
        break;
      case owner_kind::quits_early:
      case owner_kind::fails_outside:
        EXPECT_EQ(owner.served, owner.budget);
        EXPECT_EQ(t.refused, planned - owner.budget);
        break;
      case owner_kind::dies_in_body:
        EXPECT_EQ(t.body_failed, 1) << "the first failing body ends the owner";
        EXPECT_EQ(t.refused, planned - owner.served);
        break;
    }
  }
  for (const std::string& complaint : r.complaints)
    ADD_FAILURE() << complaint;
}

// ---------------------------------------------------------------------------
// The cases

struct stress_case {
  const char* name;
  std::vector<owner_kind> owners;
};

void PrintTo(const stress_case& c, std::ostream* os) {
  *os << c.name;
}

class stress : public testing::TestWithParam<stress_case> {};

TEST_P(stress, every_call_is_served_once_or_refused_and_every_master_waits_for_its_tasks) {
  const std::vector<owner_kind>& kinds = GetParam().owners;
  const int calls_per_caller = stress_size;
  const int owners_n = static_cast<int>(kinds.size());
  const int groups_n = top_groups * group_depth;
  const int general_n = groups_n * callers_per_group;
  const int callers_n = general_n + owners_n;

  for (int round = 0; round < stress_rounds * scale(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    run r(callers_n * calls_per_caller, owners_n, callers_n, groups_n);
    plan(r, kinds, calls_per_caller);
    {
      master_scope master;
      for (owner_task& o : r.owners) {
        o.task = create(master, r, owner_body, &o, owner_entries, "owner");
      }
      for (int g = 0; g < groups_n; g += group_depth) {
        create(master, r, group_body, &r.groups[g], 0, "group");
      }
      master.activate();
    }
    EXPECT_EQ(r.top_counted_out.load(), owners_n + top_groups)
        << "the test's master was left before its own tasks were counted out";
    check(r);
  }
}

INSTANTIATE_TEST_SUITE_P(
    owners, stress,
    testing::Values(
        stress_case{"patient", {owner_kind::patient, owner_kind::patient, owner_kind::patient}},
        stress_case{"completing_early",
                    {owner_kind::patient, owner_kind::quits_early, owner_kind::quits_early}},
        stress_case{"failing",
                    {owner_kind::patient, owner_kind::dies_in_body, owner_kind::fails_outside}},
        stress_case{"every_kind",
                    {owner_kind::patient, owner_kind::quits_early, owner_kind::dies_in_body,
                     owner_kind::fails_outside}}),
    [](const testing::TestParamInfo<stress_case>& info) { return info.param.name; });

}  // namespace
