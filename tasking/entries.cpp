#include "tasking/entries.h"

#include "tasking/internal/task_record.h"

namespace tasking {

using internal::call_state;
using internal::entry_call_record;
using internal::entry_queue;

namespace {

constexpr const char* not_callable_message = "entry call on a task that has completed";
constexpr const char* cancelled_message = "called task completed before accepting the call";
constexpr const char* abandoned_message = "called task completed during the rendezvous";

bool in_range(task_id t, entry_index e) {
  return e >= 1 && e <= t->entry_num;
}

entry_queue& queue_of(task_id t, entry_index e) REQUIRES(t->l) {
  return t->entry_queues[e - 1];
}

void enqueue(entry_queue& q, entry_call_record* call) {
  call->next = nullptr;
  call->prev = q.tail;
  if (q.tail != nullptr) {
    q.tail->next = call;
  } else {
    q.head = call;
  }
  q.tail = call;
}

entry_call_record* dequeue_head(entry_queue& q) {
  entry_call_record* call = q.head;
  if (call == nullptr) return nullptr;
  q.head = call->next;
  if (q.head != nullptr) {
    q.head->prev = nullptr;
  } else {
    q.tail = nullptr;
  }
  call->prev = call->next = nullptr;
  return call;
}

// Whether the caller's call has ended and it may leave call_simple.
bool call_ended(const entry_call_record* call) {
  const call_state s = call->state.load(std::memory_order_relaxed);
  return s == call_state::done || s == call_state::cancelled;
}

// Ends `call` as `final_state` under its caller's lock and wakes the caller if
// it sleeps for it. The caller may leave (and reuse the record) as soon as the
// lock is released, so nothing here touches the call afterwards.
void end_call(entry_call_record* call, call_state final_state) {
  task_id caller = call->self;
  caller->l.lock();
  // Relaxed suffices: the caller reads the state and the failure under this
  // same lock, which orders every write made before it.
  call->state.store(final_state, std::memory_order_relaxed);
  if (caller->state == task_states::entry_caller_sleep) caller->cv.signal();
  caller->l.unlock();
}

// Makes `call` the one `owner` serves.
void take(task_id owner, entry_call_record* call) REQUIRES(owner->l) {
  owner->call = call;
  call->state.store(call_state::accepted, std::memory_order_relaxed);
}

// The position (from 1) of the first alternative of `open` for entry `e`, or 0.
std::int32_t open_alternative_for(const accept_list& open, entry_index e) {
  for (std::int32_t i = 0; i < open.length; ++i) {
    if (open.alternatives[i].s == e) return i + 1;
  }
  return 0;
}

// The owner's parent is found at run time through its parent link, which the
// lock analysis cannot follow; these two keep the order (parent, then owner)
// in one place. The environment task has no parent.
void lock_parent_of(task_id owner) NO_THREAD_SAFETY_ANALYSIS {
  if (owner->parent != nullptr) owner->parent->l.lock();
}
void unlock_parent_of(task_id owner) NO_THREAD_SAFETY_ANALYSIS {
  if (owner->parent != nullptr) owner->parent->l.unlock();
}

// Offers the calling task's call to `owner`: refused when the owner is no
// longer callable, handed over when the owner waits in accept_call for this
// entry, queued otherwise. Returns false when refused.
bool task_do_or_queue(task_id owner, entry_call_record* call) {
  lock_parent_of(owner);
  owner->l.lock();
  bool offered = true;
  bool out_of_range = false;
  std::int32_t position = 0;
  if (!owner->callable) {
    offered = false;
  } else if (const accept_list* open = owner->open_accepts.load(std::memory_order_relaxed);
             open != nullptr && (position = open_alternative_for(*open, call->e)) != 0) {
    owner->chosen_index = position;
    owner->open_accepts.store(nullptr, std::memory_order_relaxed);
    take(owner, call);
    if (owner->state != task_states::runnable) owner->cv.signal();
  } else if (!in_range(owner, call->e)) {
    out_of_range = true;
  } else {
    enqueue(queue_of(owner, call->e), call);
  }
  owner->l.unlock();
  unlock_parent_of(owner);
  if (out_of_range) {
    raise(failure_kind::constraint_error, "tasking::call_simple", "entry index out of range");
  }
  return offered;
}

// Sleeps until the calling task's call has ended.
void wait_for_completion(task_id caller, entry_call_record* call) {
  caller->l.lock();
  caller->state = task_states::entry_caller_sleep;
  if (!call_ended(call)) {
    // A short rendezvous may end while this thread re-tests for a moment
    // (while the owner runs), or else while it offers the processor away.
    caller->l.unlock();
    // A call still queued waits for the calls before it too: its site keeps
    // a budget of its own.
    const os::spin_site site = call->state.load(std::memory_order_relaxed) == call_state::waiting
                                   ? os::spin_site::queued_call
                                   : os::spin_site::call;
    os::spin_then_yield(
        site, [call] { return call_ended(call); }, &call->called_task->cv);
    caller->l.lock();
  }
  while (!call_ended(call))
    caller->cv.wait(caller->l);
  caller->state = task_states::runnable;
  caller->l.unlock();
}

void local_complete_rendezvous(const failure* x) {
  task_id owner = self();
  entry_call_record* call = owner->call;
  if (call == nullptr) {
    raise(failure_kind::constraint_error, "tasking::complete_rendezvous",
          "no rendezvous in progress");
  }
  owner->call = nullptr;
  if (x != nullptr) {
    // Written before the call becomes done; end_call's lock publishes it.
    call->exception_to_raise.emplace(*x);
  }
  end_call(call, call_state::done);
}

// An owner serves one call at a time: accepting again inside an entry body
// would lose the outer caller, which would then never be released.
void check_not_serving(task_id owner, const char* operation) REQUIRES(owner->l) {
  if (owner->call != nullptr) {
    owner->l.unlock();
    raise(failure_kind::program_error, operation, "accept inside an entry body");
  }
}

}  // namespace

void call_simple(task_id task, entry_index e, void* uninterpreted_data) {
  task_id caller = self();
  if (task == caller) {
    // Nobody but the caller could accept it: the call would never end.
    raise(failure_kind::program_error, "tasking::call_simple",
          "entry call on the caller's own entry");
  }
  entry_call_record* call = &caller->own_call;
  call->state.store(call_state::waiting, std::memory_order_relaxed);
  call->e = e;
  call->uninterpreted_data = uninterpreted_data;
  call->called_task = task;
  call->exception_to_raise.reset();

  if (!task_do_or_queue(task, call)) {
    os::os_lock_guard own(caller->l);
    call->state.store(call_state::done, std::memory_order_relaxed);
    raise(failure_kind::tasking_error, "tasking::call_simple", not_callable_message);
  }
  wait_for_completion(caller, call);

  if (call->exception_to_raise) throw *call->exception_to_raise;
}

void* accept_call(entry_index e) {
  task_id owner = self();
  owner->l.lock();
  check_not_serving(owner, "tasking::accept_call");
  if (!in_range(owner, e)) {
    owner->l.unlock();
    raise(failure_kind::constraint_error, "tasking::accept_call", "entry index out of range");
  }
  if (entry_call_record* call = dequeue_head(queue_of(owner, e)); call != nullptr) {
    take(owner, call);
    owner->chosen_index = 1;
    owner->l.unlock();
    return call->uninterpreted_data;
  }

  // Publish the accept, wait for a caller to hand its call over, and
  // unpublish: the caller that takes it clears open_accepts, so nothing this
  // thread published outlives the wait (the list lives on this stack).
  const accept_alternative alternative{false, e};
  const accept_list open{&alternative, 1};
  owner->open_accepts.store(&open, std::memory_order_relaxed);
  owner->state = task_states::acceptor_sleep;
  const auto handed_over = [owner] {
    return owner->open_accepts.load(std::memory_order_relaxed) == nullptr;
  };
  // A caller may hand a call over while this thread re-tests for a moment,
  // or else while it offers the processor away; which caller is not known.
  owner->l.unlock();
  os::spin_then_yield(os::spin_site::accept, handed_over, nullptr);
  owner->l.lock();
  while (!handed_over())
    owner->cv.wait(owner->l);
  owner->state = task_states::runnable;
  void* data = owner->call->uninterpreted_data;
  owner->l.unlock();
  return data;
}

selection selective_wait(const accept_list& alternatives, select_mode mode) {
  if (mode != select_mode::else_mode) {
    raise(failure_kind::program_error, "tasking::selective_wait", "unsupported select mode");
  }
  task_id owner = self();
  owner->l.lock();
  check_not_serving(owner, "tasking::selective_wait");
  owner->chosen_index = 0;

  // select_task_entry_call: the lowest open position with a queued call wins.
  entry_call_record* call = nullptr;
  std::int32_t position = 0;
  for (std::int32_t i = 0; i < alternatives.length; ++i) {
    const entry_index s = alternatives.alternatives[i].s;
    if (s == 0) continue;
    if (!in_range(owner, s)) {
      owner->l.unlock();
      raise(failure_kind::constraint_error, "tasking::selective_wait", "entry index out of range");
    }
    call = dequeue_head(queue_of(owner, s));
    if (call != nullptr) {
      position = i + 1;
      break;
    }
  }

  if (call == nullptr) {
    owner->l.unlock();
    return {};
  }
  owner->chosen_index = position;
  if (alternatives.alternatives[position - 1].null_body) {
    owner->l.unlock();
    end_call(call, call_state::done);
    return {nullptr, position};
  }
  take(owner, call);
  owner->l.unlock();
  return {call->uninterpreted_data, position};
}

void complete_rendezvous() {
  local_complete_rendezvous(nullptr);
}

void exceptional_complete_rendezvous(const std::exception_ptr& x) {
  const failure f = as_failure(x);
  local_complete_rendezvous(&f);
  std::rethrow_exception(x);
}

std::int32_t queued_calls(task_id t, entry_index e) {
  os::os_lock_guard lock(t->l);
  if (!in_range(t, e)) return 0;
  std::int32_t n = 0;
  for (const entry_call_record* c = queue_of(t, e).head; c != nullptr; c = c->next)
    ++n;
  return n;
}

namespace internal {

void cancel_queued_entry_calls(task_id t) {
  // A call accepted but never completed (a body that left its rendezvous
  // open) is released too, or its caller would wait forever.
  if (entry_call_record* call = t->call; call != nullptr && !t->callable) {
    t->call = nullptr;
    call->exception_to_raise.emplace(failure_kind::tasking_error,
                                     "tasking::cancel_queued_entry_calls: ", abandoned_message);
    t->l.unlock();
    end_call(call, call_state::cancelled);
    t->l.lock();
  }
  for (entry_index e = 1; e <= t->entry_num; ++e) {
    while (entry_call_record* call = dequeue_head(queue_of(t, e))) {
      call->exception_to_raise.emplace(failure_kind::tasking_error,
                                       "tasking::cancel_queued_entry_calls: ", cancelled_message);
      t->l.unlock();
      end_call(call, call_state::cancelled);
      t->l.lock();
    }
  }
}

}  // namespace internal

}  // namespace tasking
