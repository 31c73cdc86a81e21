// Entry families on the typed layer: a call names its member and the body
// gets it; an accept takes one member or any; a select's guard per member
// leaves the closed members' calls queued; a member outside the family is
// refused before anything is offered or accepted.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crew.h"
#include "tasking/typed_tasks.h"

namespace {

using namespace std::chrono_literals;
using tasking::failure_kind;
using test_support::await_queued;
using test_support::await_state;
using test_support::failure_raised;

struct put : tasking::entry_of<void(int)> {};
struct slot : tasking::entry_family<3, int(tasking::in<int>)> {};
struct bell : tasking::entry_family<2, void()> {};
using board = tasking::task<put, slot, bell>;
using plain = tasking::task<>;

TEST(entry_family, members_are_raw_entries_after_the_entries_before_them) {
  static_assert(board::entry_count == 1 + 3 + 2);
  static_assert(board::index_of<put>() == 1);
  static_assert(board::index_of<slot>() == 2);
  static_assert(board::index_of<bell>() == 5);
  EXPECT_EQ(board::index_of<slot>(2), 4);
  EXPECT_EQ(board::index_of<bell>(1), 6);
}

TEST(entry_family, a_call_names_its_member_and_the_body_gets_it) {
  // One member accepted by name, then any member, then any member with no
  // body; and the timed and conditional calls on a member.
  std::vector<std::pair<int, int>> served;  // member, argument
  std::vector<int> results;
  std::optional<int> timed;
  {
    tasking::scope scope;
    const board b = scope.spawn<board>("board", [&](board::server& self) {
      const auto body = [&](int member, int value) {
        served.emplace_back(member, value);
        return 10 * member + value;
      };
      self.accept<slot>(2, body);
      self.accept<slot>(body);
      self.accept<slot>(body);
      self.accept<bell>();
      self.accept<bell>(1);
    });
    results.push_back(b.call<slot>(2, 5));
    results.push_back(b.call<slot>(0, 6));
    await_state(b.id(), tasking::task_states::acceptor_sleep);
    timed = b.call_for<slot>(1h, 1, 7);
    b.call<bell>(0);
    await_state(b.id(), tasking::task_states::acceptor_sleep);
    EXPECT_TRUE(b.try_call<bell>(1));
  }
  EXPECT_EQ(served, (std::vector<std::pair<int, int>>{{2, 5}, {0, 6}, {1, 7}}));
  EXPECT_EQ(results, (std::vector<int>{25, 6}));
  EXPECT_EQ(timed, 17);
}

TEST(entry_family, a_guard_per_member_leaves_the_closed_members_calls_queued) {
  // A call waits on each member of slot. With member 0 closed, the select
  // serves 1, then 2, lowest open member first, and 0 stays queued until an
  // accept of member 0 alone takes it.
  std::vector<tasking::selected> outcomes;
  std::vector<int> members;
  std::int32_t still_queued_on_0 = -1;
  {
    tasking::scope scope;
    const board b = scope.spawn<board>("board", [&](board::server& self) {
      for (int m = 0; m < 3; ++m)
        await_queued(self.id(), board::index_of<slot>(m), 1);
      for (int i = 0; i < 2; ++i) {
        outcomes.push_back(self.select(tasking::accept<put>([](int) {}),
                                       tasking::when([](int member) { return member != 0; },
                                                     tasking::accept<slot>([&](int member, int) {
                                                       members.push_back(member);
                                                       return 0;
                                                     }))));
      }
      still_queued_on_0 = tasking::queued_calls(self.id(), board::index_of<slot>(0));
      self.accept<slot>(0, [&](int member, int) {
        members.push_back(member);
        return 0;
      });
    });
    for (int m = 0; m < 3; ++m)
      scope.spawn<plain>("caller", [b, m] { b.call<slot>(m, 0); });
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].index, 2);
  EXPECT_EQ(outcomes[0].member, 1);
  EXPECT_EQ(outcomes[1].index, 2);
  EXPECT_EQ(outcomes[1].member, 2);
  EXPECT_EQ(still_queued_on_0, 1);
  EXPECT_EQ(members, (std::vector<int>{1, 2, 0}));
}

TEST(entry_family, a_member_outside_the_family_raises_constraint_error) {
  std::vector<std::optional<tasking::failure>> refused;   // the caller's
  std::vector<std::optional<tasking::failure>> in_owner;  // the owner's
  {
    tasking::scope scope;
    const board b = scope.spawn<board>("board", [&](board::server& self) {
      in_owner.push_back(failure_raised([&] { self.accept<slot>(3, [](int, int) { return 0; }); }));
      in_owner.push_back(failure_raised([&] { self.select(tasking::accept<bell>(-1)); }));
      self.accept<put>();
    });
    refused.push_back(failure_raised([&] { b.call<slot>(3, 1); }));
    refused.push_back(failure_raised([&] { b.call<bell>(-1); }));
    refused.push_back(failure_raised([&] { (void)b.call_for<bell>(1ms, 2u); }));
    refused.push_back(failure_raised([] { (void)board::index_of<slot>(3); }));
    b.call<put>(1);  // the owner went on after its refused accepts
  }
  refused.insert(refused.end(), in_owner.begin(), in_owner.end());
  ASSERT_EQ(refused.size(), 6u);
  for (const auto& f : refused) {
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind(), failure_kind::constraint_error);
    EXPECT_NE(f->message_view().find("entry family member out of range"), std::string::npos);
  }
}

}  // namespace

namespace {

// The count of waiting calls, from the owner (in a guard) and from a handle,
// per entry, per member and per family.
TEST(entry_family, the_count_of_waiting_calls_reads_each_queue_and_opens_a_guard) {
  struct go : tasking::entry_of<void()> {};
  using counted = tasking::task<go, put, slot>;
  std::vector<std::int32_t> seen;  // put, slot, slot 1, slot 2, in the owner
  std::vector<int> batch;
  tasking::scope scope;
  const counted c = scope.spawn<counted>("counted", [&](counted::server& self) {
    self.accept<go>([&] {
      seen = {self.queued<put>(), self.queued<slot>(), self.queued<slot>(1), self.queued<slot>(2)};
    });
    // Served only once two calls wait: a batch of two.
    self.select(tasking::when(self.queued<put>() >= 2,
                              tasking::accept<put>([&](int v) { batch.push_back(v); })),
                tasking::accept<go>());
    self.accept<put>([&](int v) { batch.push_back(v); });
    self.accept<go>();  // the batch is complete
    for (int i = 0; i < 3; ++i)
      self.accept<slot>([](int member, int v) { return member + v; });
  });
  tasking::scope callers;
  for (int v : {1, 2}) {
    callers.spawn<plain>("put", [c, v] { c.call<put>(v); });
    await_queued(c.id(), counted::index_of<put>(), v);
  }
  for (int member : {1, 1, 2}) {
    callers.spawn<plain>("slot", [c, member] { (void)c.call<slot>(member, 0); });
  }
  await_queued(c.id(), counted::index_of<slot>(2), 1);
  await_queued(c.id(), counted::index_of<slot>(1), 2);
  EXPECT_EQ(c.queued<put>(), 2);
  EXPECT_EQ(c.queued<slot>(), 3);
  EXPECT_EQ(c.queued<slot>(0), 0);
  c.call<go>();
  EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 3, 2, 1}));
  c.call<go>();  // served once both puts have been
  EXPECT_EQ(batch, (std::vector<int>{1, 2}));
  EXPECT_EQ(failure_raised([&] { (void)c.queued<slot>(3); })->kind(),
            failure_kind::constraint_error);
}

}  // namespace
