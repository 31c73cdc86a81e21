// Tests of the task facility: creation, activation, completion and masters.
//
// The test thread is the environment task. Every test declares its tasks in
// its own master_scope, after everything the tasks use, and synchronises on
// the states the runtime reports (state_of) rather than on sleeps; a short
// delay inside a body only widens the window in which a wrong runtime would
// show itself, it never decides what is asserted.

#include "tasking/tasks.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alloc_hooks.h"
#include "real_time/clock.h"
#include "real_time/delays.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/internal/task_record.h"

namespace {

using tasking::failure_kind;
using tasking::master_level;
using tasking::master_scope;
using tasking::task_id;
using tasking::task_states;

// The entry through which a test lets a blocked body go on.
using release_entry = tasking::entry<1>;

constexpr bool ready = true;

// Creates a task on `master`'s chain with the settings the program uses.
task_id create(master_scope& master, tasking::task_body body, void* arg, std::string_view name,
               std::int32_t entry_num = 0, std::int64_t stack_size = tasking::unspecified_size,
               const bool* body_ready = &ready) {
  return tasking::create_task(tasking::unspecified_priority, stack_size, entry_num, master.level(),
                              body, arg, body_ready, master.chain(), name);
}

// Polls until `t` is in state `s`; false if it does not get there in 20 s.
bool reaches(task_id t, task_states s) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tasking::state_of(t) != s) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Checks that `f` raises the runtime failure `kind` with `message`. Only
// records a test failure otherwise, so that the test goes on to release the
// tasks it started instead of leaving its master with them blocked.
template <typename F>
void expect_failure(F&& f, failure_kind kind, std::string_view message) {
  try {
    f();
    ADD_FAILURE() << "nothing raised; expected \"" << message << '"';
  } catch (const tasking::failure& x) {
    EXPECT_EQ(x.kind(), kind) << x.message();
    EXPECT_EQ(x.message(), message);
  }
}

// Runs `f` with file descriptors 1 and 2 sent to a temporary file and returns
// what was written to either meanwhile.
template <typename F>
std::string output_of(F&& f) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(fileno(file.get()), 1);
  dup2(fileno(file.get()), 2);
  struct restore {
    int out, err;
    ~restore() {
      std::fflush(stdout);
      std::fflush(stderr);
      dup2(out, 1);
      dup2(err, 2);
      close(out);
      close(err);
    }
  };
  {
    const restore back{saved_out, saved_err};
    f();
  }
  std::string written;
  std::rewind(file.get());
  for (int c; (c = std::fgetc(file.get())) != EOF;)
    written.push_back(static_cast<char>(c));
  return written;
}

// A body that only records that it ran.
void record_run_body(void* arg) {
  const tasking::task_body_scope completes;
  static_cast<std::atomic<bool>*>(arg)->store(true);
  tasking::complete_activation();
}

// ---------------------------------------------------------------------------
// Activation

TEST(activation, an_empty_chain_and_a_master_without_dependents_return_at_once) {
  const master_level outer = tasking::current_master();
  const real_time::Time start = real_time::clock();
  {
    master_scope master;
    EXPECT_EQ(master.level(), outer + 1);
    master.activate();
    master.activate();
    EXPECT_EQ(master.chain().head, nullptr);
    EXPECT_EQ(tasking::state_of(tasking::self()), task_states::runnable);
  }
  EXPECT_LT(real_time::clock() - start, real_time::seconds(1));
  EXPECT_EQ(tasking::current_master(), outer);
}

constexpr int chain_length = 8;

struct activation_chain_run {
  std::array<task_id, chain_length> tasks{};
  std::array<std::atomic<bool>, chain_length> activated{};
  std::atomic<int> unstarted_seen{0};  // siblings a body found without a thread
};

struct activation_member {
  activation_chain_run* run;
  int index;
};

// At entry, looks at every sibling of the chain: each must have its thread by
// now. Then takes a while over its set-up (longer the later it was created)
// before it completes its activation.
void activation_body(void* arg) {
  const tasking::task_body_scope completes;
  const auto& me = *static_cast<activation_member*>(arg);
  for (task_id sibling : me.run->tasks) {
    if (tasking::state_of(sibling) == task_states::unactivated) ++me.run->unstarted_seen;
  }
  real_time::delay_for(real_time::milliseconds(5 * (me.index + 1)));
  me.run->activated[me.index] = true;
  tasking::complete_activation();
}

TEST(activation, returns_after_every_task_has_completed_activation_and_starts_all_threads_first) {
  activation_chain_run run;
  std::array<activation_member, chain_length> members{};
  {
    master_scope master;
    for (int i = 0; i < chain_length; ++i) {
      members[i] = {&run, i};
      run.tasks[i] = create(master, activation_body, &members[i], "member");
    }
    for (task_id t : run.tasks)
      EXPECT_EQ(tasking::state_of(t), task_states::unactivated);
    master.activate();
    for (int i = 0; i < chain_length; ++i)
      EXPECT_TRUE(run.activated[i]) << "task " << i;
    EXPECT_EQ(master.chain().head, nullptr);
  }
  EXPECT_EQ(run.unstarted_seen, 0) << "a body began before every thread of its chain existed";
}

// One unready body among ready ones: activation refuses the whole chain.
TEST(activation, a_body_not_ready_fails_with_program_error_and_starts_nothing) {
  const bool not_ready = false;
  std::atomic<bool> ran{false};
  {
    master_scope master;
    const task_id before = create(master, record_run_body, &ran, "ready");
    const task_id unready =
        create(master, record_run_body, &ran, "unready", 0, tasking::unspecified_size, &not_ready);
    const task_id after = create(master, record_run_body, &ran, "ready too");
    expect_failure([&] { master.activate(); }, failure_kind::program_error,
                   "tasking::activate_tasks: Some tasks have not been elaborated");
    for (task_id t : {before, unready, after}) {
      EXPECT_EQ(tasking::state_of(t), task_states::unactivated);
      EXPECT_TRUE(tasking::is_callable(t));
    }
  }  // the master disposes of the three without waiting for them
  EXPECT_FALSE(ran);
}

struct start_failure_member {
  std::atomic<bool> activated{false};
  std::atomic<bool> finished{false};
};

// Takes a while before completing its activation, so that an activation that
// reported the failed start at once would be seen; then waits to be released
// and takes a while again before it ends, so that a master that did not wait
// for it would be seen.
void slow_member_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& me = *static_cast<start_failure_member*>(arg);
  real_time::delay_for(real_time::milliseconds(50));
  me.activated = true;
  tasking::complete_activation();
  release_entry::accept([] {});
  real_time::delay_for(real_time::milliseconds(50));
  me.finished = true;
}

TEST(activation, a_thread_that_cannot_start_fails_after_the_rest_of_the_chain_has_activated) {
  // No address space holds a stack this large.
  constexpr std::int64_t unmappable = std::int64_t{1} << 60;
  start_failure_member first, never, third;
  {
    master_scope master;
    const task_id a = create(master, slow_member_body, &first, "first", 1);
    const task_id b = create(master, slow_member_body, &never, "never", 1, unmappable);
    const task_id c = create(master, slow_member_body, &third, "third", 1);
    expect_failure([&] { master.activate(); }, failure_kind::tasking_error,
                   "tasking::activate_tasks: Failure during activation");
    // The others had completed their activation before the failure came.
    EXPECT_TRUE(first.activated);
    EXPECT_TRUE(third.activated);
    // The one without a thread is gone for good; the others run on.
    EXPECT_EQ(tasking::state_of(b), task_states::terminated);
    EXPECT_FALSE(tasking::is_callable(b));
    ASSERT_TRUE(reaches(a, task_states::acceptor_sleep));
    ASSERT_TRUE(reaches(c, task_states::acceptor_sleep));
    release_entry::call(a);
    release_entry::call(c);
  }  // still their master: it waits for both
  EXPECT_TRUE(first.finished);
  EXPECT_TRUE(third.finished);
  EXPECT_FALSE(never.activated);
}

enum class early_end { returns_at_once, returns_after_a_while, completes_then_returns };

void early_end_body(void* arg) {
  const tasking::task_body_scope completes;
  switch (*static_cast<const early_end*>(arg)) {
    case early_end::returns_at_once:
      return;
    case early_end::returns_after_a_while:  // the activator is asleep by then
      real_time::delay_for(real_time::milliseconds(30));
      return;
    case early_end::completes_then_returns:
      tasking::complete_task();
      return;
  }
}

TEST(activation, a_body_that_ends_before_completing_activation_fails_with_tasking_error) {
  for (early_end how : {early_end::returns_at_once, early_end::returns_after_a_while,
                        early_end::completes_then_returns}) {
    SCOPED_TRACE(static_cast<int>(how));
    std::atomic<bool> sibling_ran{false};
    std::atomic<bool> next_ran{false};
    master_scope master;
    create(master, record_run_body, &sibling_ran, "sibling");
    const task_id early = create(master, early_end_body, &how, "early");
    expect_failure([&] { master.activate(); }, failure_kind::tasking_error,
                   "tasking::activate_tasks: Failure during activation");
    EXPECT_TRUE(sibling_ran);
    EXPECT_FALSE(tasking::is_callable(early));
    // The failure is reported once: the activator's next chain activates.
    create(master, record_run_body, &next_ran, "next");
    EXPECT_NO_THROW(master.activate());
    EXPECT_TRUE(next_ran);
  }
}

// ---------------------------------------------------------------------------
// Creation

TEST(creation, a_name_keeps_its_first_256_characters) {
  const std::string long_name = [] {
    std::string s;
    for (int i = 0; i < 300; ++i)
      s.push_back(static_cast<char>('a' + i % 26));
    return s;
  }();
  const std::string_view with_nul("a\0b", 3);
  const struct {
    std::string_view name;
    std::string_view image;
  } cases[] = {
      {"t", "t"},
      {"t2", "t2"},
      {"", ""},
      {with_nul, with_nul},
      {std::string_view(long_name).substr(0, 255), std::string_view(long_name).substr(0, 255)},
      {std::string_view(long_name).substr(0, 256), std::string_view(long_name).substr(0, 256)},
      {std::string_view(long_name).substr(0, 257), std::string_view(long_name).substr(0, 256)},
      {long_name, std::string_view(long_name).substr(0, 256)},
  };
  master_scope master;  // never activated: the master disposes of the tasks
  for (const auto& c : cases) {
    const task_id t = create(master, record_run_body, nullptr, c.name);
    EXPECT_EQ(tasking::image_of(t), c.image) << "name of " << c.name.size() << " characters";
  }
}

struct stack_probe {
  std::int64_t recorded = 0;    // the task's stack size as the runtime holds it
  std::size_t thread_size = 0;  // the stack the thread actually runs on
  bool frame_in_stack = false;
};

void stack_probe_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& probe = *static_cast<stack_probe*>(arg);
  probe.recorded = tasking::stack_size_of(tasking::self());
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      const auto base = reinterpret_cast<std::uintptr_t>(low);
      probe.thread_size = size;
      probe.frame_in_stack = frame >= base && frame < base + size;
    }
    pthread_attr_destroy(&attr);
  }
  tasking::complete_activation();
}

TEST(creation, a_stack_size_is_the_default_or_at_least_the_minimum_and_the_thread_gets_it) {
  constexpr std::int64_t mib = 1024 * 1024;
  const struct {
    std::int64_t requested;
    std::int64_t expected;
  } cases[] = {
      {tasking::unspecified_size, tasking::default_stack_size},
      {-1, tasking::minimum_stack_size},
      {0, tasking::minimum_stack_size},
      {1, tasking::minimum_stack_size},
      {tasking::minimum_stack_size - 1, tasking::minimum_stack_size},
      {tasking::minimum_stack_size, tasking::minimum_stack_size},
      {mib + 4096, mib + 4096},
      {8 * mib, 8 * mib},
  };
  std::vector<stack_probe> probes(std::size(cases));
  {
    master_scope master;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const task_id t =
          create(master, stack_probe_body, &probes[i], "stack", 0, cases[i].requested);
      EXPECT_EQ(tasking::stack_size_of(t), cases[i].expected) << "requested " << cases[i].requested;
    }
    master.activate();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].requested);
    EXPECT_EQ(probes[i].recorded, cases[i].expected);
    EXPECT_GE(static_cast<std::int64_t>(probes[i].thread_size), cases[i].expected);
    EXPECT_TRUE(probes[i].frame_in_stack);
  }
}

TEST(creation, for_a_master_already_completed_fails_with_program_error) {
  master_level left;
  {
    master_scope master;
    left = master.level();
  }
  std::atomic<bool> ran{false};
  tasking::activation_chain chain;
  expect_failure(
      [&] {
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0, left,
                             record_run_body, &ran, &ready, chain, "late");
      },
      failure_kind::program_error, "tasking::create_task: create task after awaiting termination");
  EXPECT_EQ(chain.head, nullptr);
  EXPECT_EQ(tasking::current_master(), left - 1);
}

TEST(creation, no_memory_for_the_record_fails_with_storage_error_and_links_nothing) {
  std::atomic<bool> first_ran{false};
  std::atomic<bool> refused_ran{false};
  {
    master_scope master;
    const task_id first = create(master, record_run_body, &first_ran, "first", 4);
    std::exception_ptr raised;
    {
      const alloc_hooks::failing_allocations no_memory;
      try {
        create(master, record_run_body, &refused_ran, "refused", 4);
      } catch (...) {
        raised = std::current_exception();  // examined once memory is back
      }
    }
    ASSERT_NE(raised, nullptr) << "create_task succeeded without memory";
    try {
      std::rethrow_exception(raised);
    } catch (const tasking::failure& f) {
      EXPECT_EQ(f.kind(), failure_kind::storage_error);
      EXPECT_EQ(f.message(), std::string("tasking::create_task: ") + std::bad_alloc().what());
    } catch (const std::exception& x) {
      ADD_FAILURE() << "raised " << x.what() << " instead of a STORAGE_ERROR failure";
    }
    EXPECT_EQ(master.chain().head, first);
    // The chain is intact: it activates, and the master completes.
    master.activate();
    EXPECT_TRUE(first_ran);
  }
  EXPECT_FALSE(refused_ran);
}

// ---------------------------------------------------------------------------
// Masters

TEST(masters, a_task_never_activated_never_runs_and_is_not_waited_for) {
  const master_level outer = tasking::current_master();
  std::atomic<bool> ran{false};
  task_id never = nullptr;
  try {
    master_scope master;
    never = create(master, record_run_body, &ran, "never", 1);
    EXPECT_EQ(tasking::state_of(never), task_states::unactivated);
    EXPECT_TRUE(tasking::is_callable(never));
    throw std::runtime_error("scope left before its tasks were activated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_NE(never, nullptr);
  EXPECT_FALSE(ran);
  EXPECT_EQ(tasking::current_master(), outer);
}

// A task of the master that calls a task created for the same master and
// never activated: the master must release the call (TASKING_ERROR) before it
// waits for the caller, which would otherwise wait for ever, and so would the
// master.
struct never_activated_callee {
  task_id callee = nullptr;
  std::atomic<bool> refused{false};
};

void call_the_never_activated_body(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  auto& run = *static_cast<never_activated_callee*>(arg);
  try {
    release_entry::call(run.callee);
  } catch (const tasking::failure& x) {
    run.refused = x.kind() == failure_kind::tasking_error;
  }
}

TEST(masters, a_call_on_a_task_never_activated_is_released_before_the_master_waits) {
  never_activated_callee run;
  std::atomic<bool> ran{false};
  {
    master_scope master;
    // On a chain of its own, which nothing activates.
    tasking::activation_chain never;
    run.callee =
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1,
                             master.level(), record_run_body, &ran, &ready, never, "never");
    const task_id caller = create(master, call_the_never_activated_body, &run, "caller");
    master.activate();
    ASSERT_TRUE(reaches(caller, task_states::entry_caller_sleep));
  }
  EXPECT_TRUE(run.refused);
  EXPECT_FALSE(ran);
}

struct family {
  std::atomic<task_id> child{nullptr};
  std::atomic<bool> child_finished{false};
  std::atomic<bool> child_finished_when_parent_left{false};
  // Written by the parent, read by the test after the parent has terminated.
  master_level before = 0, inside = 0, after = 0;
};

void family_child_body(void* arg) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  release_entry::accept([] {});
  real_time::delay_for(real_time::milliseconds(30));  // its master waits through this too
  static_cast<family*>(arg)->child_finished = true;
}

void family_parent_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& f = *static_cast<family*>(arg);
  tasking::complete_activation();
  f.before = tasking::current_master();
  {
    master_scope master;
    f.inside = tasking::current_master();
    f.child = create(master, family_child_body, &f, "child", 1);
    master.activate();
  }
  f.child_finished_when_parent_left = f.child_finished.load();
  f.after = tasking::current_master();
}

TEST(masters, complete_master_waits_until_each_dependent_has_terminated) {
  const master_level outer = tasking::current_master();
  family f;
  {
    master_scope master;
    const task_id parent = create(master, family_parent_body, &f, "parent");
    master.activate();
    ASSERT_TRUE(reaches(parent, task_states::master_completion_sleep));
    const task_id child = f.child;
    ASSERT_TRUE(reaches(child, task_states::acceptor_sleep));
    // The child lives, so its master is still being completed.
    EXPECT_EQ(tasking::state_of(parent), task_states::master_completion_sleep);
    release_entry::call(child);
  }
  EXPECT_TRUE(f.child_finished_when_parent_left);
  // The parent runs in the master above its own, and its scope's is one more.
  EXPECT_EQ(f.before, outer + 2);
  EXPECT_EQ(f.inside, f.before + 1);
  EXPECT_EQ(f.after, f.before);
  EXPECT_EQ(tasking::current_master(), outer);
}

struct thrower {
  enum kind { runtime_error, runtime_failure, not_an_exception_class } what;
  std::atomic<bool> threw{false};
};

void throwing_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& me = *static_cast<thrower*>(arg);
  tasking::complete_activation();
  me.threw = true;
  switch (me.what) {
    case thrower::runtime_error:
      throw std::runtime_error("runtime_error out of a body");
    case thrower::runtime_failure:
      tasking::raise(failure_kind::tasking_error, "throwing_body", "failure out of a body");
    case thrower::not_an_exception_class:
      throw 42;
  }
}

TEST(masters, a_body_ended_by_an_exception_writes_nothing_and_terminates_normally) {
  thrower throwers[] = {
      {thrower::runtime_error}, {thrower::runtime_failure}, {thrower::not_an_exception_class}};
  bool master_left = false;
  const std::string written = output_of([&] {
    {
      master_scope master;
      for (thrower& t : throwers)
        create(master, throwing_body, &t, "thrower");
      master.activate();
    }
    master_left = true;
  });
  EXPECT_EQ(written, "");
  EXPECT_TRUE(master_left);
  for (const thrower& t : throwers)
    EXPECT_TRUE(t.threw) << t.what;
}

// A tree of tasks: each node is a task whose body declares its own master for
// its children. A node takes a ticket as its last step, after its master; a
// leaf takes a while first, so that a master that did not wait for its
// children would take its ticket before theirs.
constexpr int tree_fan_out = 2;
constexpr int tree_depth = 3;  // levels of tasks below the test's master

struct tree_node {
  std::atomic<int>* tickets = nullptr;
  std::vector<tree_node*> children;
  master_level expected_within = 0;
  master_level within = 0;  // written by the node's task before it ends
  master_level inner = 0;
  int ticket = 0;
};

void tree_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& node = *static_cast<tree_node*>(arg);
  tasking::complete_activation();
  node.within = tasking::current_master();
  if (!node.children.empty()) {
    master_scope master;
    node.inner = master.level();
    for (tree_node* child : node.children)
      create(master, tree_body, child, "node");
    master.activate();
  } else {
    real_time::delay_for(real_time::milliseconds(20));
  }
  node.ticket = ++*node.tickets;
}

TEST(masters, nested_masters_terminate_inner_tasks_first) {
  std::atomic<int> tickets{0};
  std::vector<std::unique_ptr<tree_node>> nodes;
  std::vector<tree_node*> roots;
  const master_level outer = tasking::current_master();
  // Builds the subtree of `depth` levels under a node whose master is `master`.
  const auto grow = [&](auto& self, int depth, master_level master) -> tree_node* {
    nodes.push_back(std::make_unique<tree_node>());
    tree_node* node = nodes.back().get();
    node->tickets = &tickets;
    node->expected_within = master + 1;
    if (depth > 1) {
      for (int i = 0; i < tree_fan_out; ++i) {
        node->children.push_back(self(self, depth - 1, node->expected_within + 1));
      }
    }
    return node;
  };
  for (int i = 0; i < tree_fan_out; ++i)
    roots.push_back(grow(grow, tree_depth, outer + 1));
  {
    master_scope master;
    for (tree_node* root : roots)
      create(master, tree_body, root, "root");
    master.activate();
  }
  EXPECT_EQ(tickets, static_cast<int>(nodes.size()));
  for (const auto& node : nodes) {
    EXPECT_EQ(node->within, node->expected_within);
    if (!node->children.empty()) {
      EXPECT_EQ(node->inner, node->within + 1);
    }
    for (const tree_node* child : node->children) {
      EXPECT_LT(child->ticket, node->ticket) << "a task left its master before its child ended";
    }
  }
  EXPECT_EQ(tasking::current_master(), outer);
}

// ---------------------------------------------------------------------------
// A thread the runtime did not start, adopted

void serve_one_call(void*) {
  const tasking::task_body_scope completes;
  tasking::complete_activation();
  release_entry::accept([] {});
}

// Adopted, the thread delays, enters a master and starts a task for it, and
// exits with the master still open: its exit completes that master, waiting
// for the task as a scope's end does, and then frees the thread's record.
TEST(adopted_thread, acts_as_a_task_and_its_exit_completes_the_master_it_left_open) {
  const std::int32_t adopted_before = tasking::internal::adopted_threads();
  EXPECT_EQ(tasking::adopt_thread(), tasking::self());  // already the environment task
  std::atomic<task_id> adopted{nullptr};
  std::atomic<task_id> worker{nullptr};
  bool same_task_again = false;
  master_level level = 0;
  std::thread own([&] {
    const task_id me = tasking::adopt_thread();
    same_task_again = tasking::adopt_thread() == me && tasking::self() == me;
    real_time::delay_for(real_time::milliseconds(1));
    tasking::enter_master();
    level = tasking::current_master();
    tasking::activation_chain chain;
    const task_id w =
        tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 1, level,
                             serve_one_call, nullptr, &ready, chain, "worker");
    tasking::activate_tasks(chain);
    worker = w;
    adopted = me;
  });
  while (adopted.load() == nullptr)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(reaches(adopted, task_states::master_completion_sleep));
  EXPECT_EQ(tasking::internal::adopted_threads(), adopted_before + 1);
  release_entry::call(worker);
  own.join();
  EXPECT_TRUE(same_task_again);
  EXPECT_EQ(level, tasking::library_task_level + 1);
  EXPECT_EQ(tasking::internal::adopted_threads(), adopted_before);
}

}  // namespace
