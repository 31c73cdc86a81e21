// The view of every task: what each waits for, by its state, as a table
// and as the printer's tree of masters. Each test puts tasks in known waits
// (synchronising on their states and queues) and checks the view taken then.

#include "tasking/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "crew.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/quiescence.h"
#include "tasking/tasks.h"
#include "tasking/typed_tasks.h"

namespace {

using tasking::accept_alternative;
using tasking::failure_kind;
using tasking::number_of;
using tasking::select_mode;
using tasking::task_id;
using tasking::task_number;
using tasking::task_states;
using tasking::task_view;

using test_support::await;
using test_support::await_queued;
using test_support::await_state;
using test_support::crew;
using test_support::list_of;

// Looks the task up by its number. A task missing from the snapshot is recorded as a failure
// without ending the test, and the caller gets an empty view, so its later checks still have
// something to read.
const task_view& view_of(const tasking::snapshot& s, task_id t) {
  const task_view* v = s.find(number_of(t));
  EXPECT_NE(v, nullptr);
  // Static because the function returns a reference: a local view would be gone by the time the
  // caller read it.
  static const task_view none;
  return v != nullptr ? *v : none;
}

// The line of the printed view that starts (after its indent) with `#N`.
std::string line_of(const std::string& text, task_id t) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on "#" + string.
  std::string mark = "#";
  mark += std::to_string(number_of(t));
  // The trailing space ends the number, so that a search for `#1 ` does not stop at the line of
  // `#12 `.
  mark += " ";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // On a last line with no newline `end` is npos; the count is then far too large and substr
    // cuts it to the rest of the text.
    const std::string line = text.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(' ');
    // Compared only at the first non-blank, because a task's number also turns up inside other
    // tasks' lines, as a queued caller or as the target of a call.
    if (first != std::string::npos && line.compare(first, mark.size(), mark) == 0) return line;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  // With no such line the result is empty, so a search for expected words in it finds nothing and
  // the check fails.
  return {};
}

// Counts the leading spaces, which give the depth in the printed tree; an empty line gives npos.
std::size_t indent_of(const std::string& line) {
  return line.find_first_not_of(' ');
}

// Four tasks are brought to a known state each: an owner in a selective wait, a caller queued on
// it, a timed wait and a task ended by a failure. One snapshot is then checked twice, as a table
// and as text, before the waiting tasks are released.
TEST(snapshot, shows_what_each_task_waits_for) {
  constexpr real_time::Time_Span patience = real_time::seconds(30);
  crew tasks("snap");
  const task_id owner = tasks.add(3, [] {
    // Only entries 1 and 2 are open here, so the call on entry 3 stays queued until the test
    // itself calls entry 1.
    const std::vector<accept_alternative> first{{false, 1}, {false, 2}};
    tasking::selective_wait(list_of(first), select_mode::blocking_mode);
    tasking::complete_rendezvous();
    tasking::accept_call(3);
    tasking::complete_rendezvous();
  });
  const task_id caller = tasks.add(0, [owner] { tasking::call_simple(owner, 3, nullptr); });
  const task_id timed = tasks.add(1, [=] {
    const std::vector<accept_alternative> one{{false, 1}};
    // Index 0 means that no call was taken, and then there is no rendezvous to complete.
    if (tasking::selective_wait_for(list_of(one), patience).index != 0)
      tasking::complete_rendezvous();
  });
  const task_id failed =
      tasks.add(0, [] { tasking::raise(failure_kind::constraint_error, "body", "out of range"); });
  tasks.activate();
  await_state(owner, task_states::acceptor_sleep);
  await_queued(owner, 3, 1);
  // Being queued is not enough: a caller spins briefly before it sleeps, and the view is checked
  // for the sleeping state.
  await_state(caller, task_states::entry_caller_sleep);
  await_state(timed, task_states::acceptor_timed_sleep);
  await_state(failed, task_states::terminated);

  const tasking::snapshot s = tasking::take_snapshot();
  const task_view& o = view_of(s, owner);
  EXPECT_EQ(o.name, "snap");
  EXPECT_EQ(o.state, task_states::acceptor_sleep);
  EXPECT_EQ(o.accepts, (std::vector<tasking::entry_index>{1, 2}));
  EXPECT_FALSE(o.deadline);
  // One list per entry, empty ones included: entry 3's queue is at position 2, after the empty
  // queues of entries 1 and 2.
  EXPECT_EQ(o.queued, (std::vector<std::vector<task_number>>{{}, {}, {number_of(caller)}}));
  EXPECT_TRUE(o.callable);
  EXPECT_EQ(o.parent, number_of(tasking::self()));
  EXPECT_EQ(o.master, tasking::current_master());

  const task_view& c = view_of(s, caller);
  // Fatal, unlike the checks around it, because the next lines read through the optional.
  ASSERT_TRUE(c.call);
  EXPECT_EQ(c.call->task, number_of(owner));
  EXPECT_EQ(c.call->entry, 3);
  EXPECT_FALSE(c.call->accepted);

  const task_view& t = view_of(s, timed);
  ASSERT_TRUE(t.deadline);
  // The deadline was set before the snapshot, so at most 30 s remain. The lower bound of 25 s
  // leaves 5 s for a slow machine to get from the start of the wait to the snapshot.
  EXPECT_GT(*t.deadline - s.taken_at, patience - real_time::seconds(5));
  EXPECT_LE(*t.deadline - s.taken_at, patience);

  const task_view& f = view_of(s, failed);
  EXPECT_FALSE(f.callable);
  EXPECT_EQ(f.ended_by, failure_kind::constraint_error);
  EXPECT_EQ(f.ended_by_message, "body: out of range");

  const std::string text = tasking::to_text(s);
  const std::string env_line = line_of(text, tasking::self());
  EXPECT_EQ(indent_of(env_line), 0U) << text;
  EXPECT_NE(text.find(std::string("master ") + std::to_string(tasking::current_master()) + ":\n"),
            std::string::npos)
      << text;
  const std::string o_line = line_of(text, owner);
  EXPECT_GT(indent_of(o_line), indent_of(env_line)) << text;
  // The text leaves out the empty queues that the table keeps: entry 3 comes directly after
  // `queued:`.
  EXPECT_NE(o_line.find("acceptor_sleep: accepts entries 1, 2; queued: entry 3: #" +
                        std::to_string(number_of(caller)) + " snap"),
            std::string::npos)
      << o_line;
  EXPECT_NE(line_of(text, caller)
                .find(std::string("entry_caller_sleep: calls entry 3 of #") +
                      std::to_string(number_of(owner))),
            std::string::npos)
      << text;
  EXPECT_NE(line_of(text, timed).find("accepts entry 1, deadline in "), std::string::npos) << text;
  EXPECT_NE(
      line_of(text, failed)
          .find("terminated, not callable: ended; ended by CONSTRAINT_ERROR : body: out of range"),
      std::string::npos)
      << text;

  // Entry 1 ends the owner's selective wait, and its next accept takes the caller queued on entry
  // 3. The second call ends the timed wait early. Without the first, join would never return.
  tasking::call_simple(owner, 1, nullptr);
  tasking::call_simple(timed, 1, nullptr);
  tasks.join();
}

struct deposit : tasking::entry_of<void(tasking::in<int>)> {};
struct fetch : tasking::entry_of<int()> {};
// A family of three entries, indexed 0 to 2; the accepting body receives the index as its int.
struct sit_down : tasking::entry_family<3, void()> {};
using buffer = tasking::task<deposit, fetch, sit_down>;

// The buffer accepts `fetch` first, and nobody calls that until the end, so the deposit and the
// `sit_down` call both stay queued while the snapshot is taken.
TEST(snapshot, names_a_typed_task_s_entries_by_their_types) {
  tasking::scope scope;
  const buffer b = scope.spawn<buffer>("buffer", [](buffer::server& self) {
    self.accept<fetch>([] { return 1; });
    self.accept<deposit>([](int) {});
    self.accept<sit_down>(2, [](int) {});
  });
  const auto depositor = scope.spawn<tasking::task<>>("depositor", [b] { b.call<deposit>(5); });
  const auto sitter = scope.spawn<tasking::task<>>("sitter", [b] { b.call<sit_down>(2); });
  // `index_of` turns an entry type, and for a family its index too, into the entry number that the
  // untyped helper expects.
  await_queued(b.id(), buffer::index_of<deposit>(), 1);
  await_queued(b.id(), buffer::index_of<sit_down>(2), 1);
  // The callers too: a queued caller spins for a moment before it sleeps.
  tasking::wait_until_blocked();

  const tasking::snapshot s = tasking::take_snapshot();
  // Names follow the order of the task's entry list, with the family spread out: two single
  // entries and three members make five names.
  EXPECT_EQ(
      view_of(s, b.id()).entry_names,
      (std::vector<std::string>{"deposit", "fetch", "sit_down[0]", "sit_down[1]", "sit_down[2]"}));
  EXPECT_TRUE(view_of(s, depositor.id()).entry_names.empty());
  const std::string text = tasking::to_text(s);
  const std::string n = std::to_string(number_of(b.id()));
  const std::string d = std::to_string(number_of(depositor.id()));
  const std::string t = std::to_string(number_of(sitter.id()));
  EXPECT_NE(line_of(text, b.id())
                .find("acceptor_sleep: accepts fetch; queued: deposit: #" + d +
                      " depositor, sit_down[2]: #" + t + " sitter"),
            std::string::npos)
      << text;
  EXPECT_NE(line_of(text, depositor.id()).find("calls deposit of #" + n + " buffer"),
            std::string::npos)
      << text;
  EXPECT_NE(line_of(text, sitter.id()).find("calls sit_down[2] of #" + n + " buffer"),
            std::string::npos)
      << text;
  // Releases everything: after this fetch the buffer accepts the queued deposit, then
  // `sit_down[2]`, so all three tasks end and the scope can be left.
  EXPECT_EQ(b.call<fetch>(), 1);
}

// Builds a chain, client to relay to server, in which the relay is serving one call while its own
// waits in a queue, and beside it a parent blocked on a task of its own inner master.
TEST(snapshot, shows_a_master_waiting_for_its_dependents_and_a_call_made_while_serving) {
  // Atomic because the parent's thread sets it while the test's thread polls it; null means not
  // yet started.
  std::atomic<task_id> inner{nullptr};
  crew tasks("outer");
  // Takes the relay's call only once the test has called entry 2.
  const task_id server = tasks.add(2, [] {
    for (const tasking::entry_index e : {2, 1}) {
      tasking::accept_call(e);
      tasking::complete_rendezvous();
    }
  });
  const task_id relay = tasks.add(1, [server] {
    tasking::accept_call(1);
    tasking::call_simple(server, 1, nullptr);  // inside the body
    tasking::complete_rendezvous();
  });
  const task_id parent = tasks.add(0, [&inner] {
    crew children("inner");
    inner = children.start(1, [] {
      tasking::accept_call(1);
      tasking::complete_rendezvous();
    });
    // The parent blocks here until the inner task ends, which is the master completion wait the
    // test looks for.
    children.join();
  });
  const task_id client = tasks.add(0, [relay] { tasking::call_simple(relay, 1, nullptr); });
  tasks.activate();
  await([&] { return inner.load() != nullptr; });
  await_state(inner, task_states::acceptor_sleep);
  await_state(parent, task_states::master_completion_sleep);
  // The relay makes its call only after accepting the client's, so this state also shows that the
  // client's call has been accepted.
  await_state(relay, task_states::entry_caller_sleep);
  await_state(server, task_states::acceptor_sleep);
  await_queued(server, 1, 1);

  const tasking::snapshot s = tasking::take_snapshot();
  const task_view& p = view_of(s, parent);
  EXPECT_EQ(p.waits_for, std::vector<task_number>{number_of(inner)});
  // The master the parent is now inside is the one its inner task depends on, not the one the
  // parent itself belongs to.
  EXPECT_EQ(p.master_within, view_of(s, inner).master);
  EXPECT_EQ(view_of(s, inner).parent, number_of(parent));
  const task_view& r = view_of(s, relay);
  ASSERT_TRUE(r.call);
  EXPECT_EQ(r.call->task, number_of(server));
  EXPECT_EQ(r.call->accepted, false);
  // `call` is the relay's own outgoing call and `serving` the one it has accepted; both are set at
  // once here.
  ASSERT_TRUE(r.serving);
  EXPECT_EQ(r.serving->task, number_of(client));
  EXPECT_EQ(r.serving->entry, 1);
  const task_view& c = view_of(s, client);
  ASSERT_TRUE(c.call);
  EXPECT_TRUE(c.call->accepted);

  const std::string text = tasking::to_text(s);
  const std::string p_line = line_of(text, parent);
  const std::string i_line = line_of(text, inner);
  EXPECT_NE(p_line.find(std::string("its dependents of master ") + std::to_string(p.master_within) +
                        ": #" + std::to_string(number_of(inner)) + " inner"),
            std::string::npos)
      << text;
  EXPECT_GT(indent_of(i_line), indent_of(p_line)) << text;
  EXPECT_NE(line_of(text, relay)
                .find(std::string("; serving entry 1 of #") + std::to_string(number_of(client))),
            std::string::npos)
      << text;
  EXPECT_NE(line_of(text, client).find("(accepted)"), std::string::npos) << text;

  // The first call ends the inner task and so frees the parent. The second lets the server go on
  // to entry 1, which frees the relay, which then completes the client's rendezvous.
  tasking::call_simple(inner, 1, nullptr);
  tasking::call_simple(server, 2, nullptr);
  tasks.join();
}

}  // namespace
