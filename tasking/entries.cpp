#include "tasking/entries.h"

#include <algorithm>
#include <string_view>

#include "tasking/internal/task_record.h"

namespace tasking {

using internal::call_state;
using internal::entry_call_record;
using internal::entry_queue;

namespace {

constexpr const char* not_callable_message = "entry call on a task that has completed";
constexpr const char* cancelled_message = "called task completed before accepting the call";
constexpr const char* abandoned_message = "called task completed during the rendezvous";

// A message built on the stack, cut at the longest a failure holds.
class message_text {
 public:
  message_text& operator<<(std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text_ - length_);
    std::copy_n(part.data(), n, text_ + length_);
    length_ += n;
    return *this;
  }
  std::string_view view() const { return {text_, length_}; }

 private:
  char text_[failure::max_message];
  std::size_t length_ = 0;
};

// The failure of a call that `owner` will not serve, refused at once or
// released from its queue. When the owner ended by a failure the text is the
// same whichever way the call learnt of it, and names that failure;
// otherwise it is `operation`'s own `text`.
failure refusal(task_id owner, std::string_view operation, std::string_view text)
    REQUIRES(owner->l) {
  if (!owner->ended_by) return failure(failure_kind::tasking_error, operation, text);
  const failure& cause = *owner->ended_by;
  message_text message;
  message << "tasking::call_simple: " << not_callable_message << " (" << image_of(owner)
          << " ended by " << full_name(cause.kind());
  if (!cause.message_view().empty()) message << " : " << cause.message_view();
  message << ")";
  return failure(failure_kind::tasking_error, message.view());
}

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
// longer callable (the call's exception_to_raise then says why), handed over
// when the owner waits in an accept for this entry, queued otherwise.
// Returns false when refused.
bool task_do_or_queue(task_id owner, entry_call_record* call) {
  lock_parent_of(owner);
  owner->l.lock();
  bool offered = true;
  bool out_of_range = false;
  std::int32_t position = 0;
  if (!owner->callable) {
    offered = false;
    call->exception_to_raise.emplace(
        refusal(owner, "tasking::call_simple: ", not_callable_message));
  } else if (const accept_list* open = owner->open_accepts.load(std::memory_order_relaxed);
             open != nullptr && (position = open_alternative_for(*open, call->e)) != 0) {
    owner->chosen_index = position;
    owner->open_accepts.store(nullptr, std::memory_order_relaxed);
    take(owner, call);
    if (owner->terminate_open) {
      // An owner asleep at a terminate alternative is awake again, and so
      // perhaps is its parent: the parent's lock, held here, orders both.
      // The owner carries the change further up once it runs (see
      // wait_for_call_or_terminate).
      owner->terminate_open = false;
      ++owner->awake_count;
      internal::count_awake_in_parent(owner);
    }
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

// A task whose terminate alternative has been taken is not callable: a wait
// for a call would be for ever.
void check_not_terminating(task_id owner, const char* operation) REQUIRES(owner->l) {
  if (owner->terminate_now) {
    owner->l.unlock();
    raise(failure_kind::program_error, operation,
          "accept after the terminate alternative was taken");
  }
}

// Publishes `open` as the owner's open accepts and sleeps until a caller has
// handed a call over for one of its alternatives; returns with the owner's
// lock held, the call being the owner's `call` and its position in
// `chosen_index`. The caller that takes the accept clears open_accepts, so
// nothing this thread published outlives the wait (the list lives on the
// owner's stack).
void wait_for_hand_over(task_id owner, const accept_list& open) REQUIRES(owner->l) {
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
}

// Publishes `open` and waits, asleep in its parent's counts, until a caller
// hands a call over (true: returns with the owner's lock held, as
// wait_for_hand_over does) or the owner's master takes the terminate
// alternative (false: returns holding no lock). Entered with the parent's
// lock and the owner's held; releases the parent's.
bool wait_for_call_or_terminate(task_id owner, const accept_list& open) NO_THREAD_SAFETY_ANALYSIS {
  owner->open_accepts.store(&open, std::memory_order_relaxed);
  owner->state = task_states::acceptor_sleep;
  owner->terminate_open = true;
  --owner->awake_count;
  const bool parent_count_changed = internal::count_awake_in_parent(owner);
  owner->l.unlock();
  unlock_parent_of(owner);
  if (parent_count_changed) internal::count_awake_upward(owner->parent);

  // A wait that may last until the scope ends: no spin.
  owner->l.lock();
  while (owner->open_accepts.load(std::memory_order_relaxed) != nullptr)
    owner->cv.wait(owner->l);
  owner->state = task_states::runnable;
  if (owner->terminate_now) {
    owner->terminate_open = false;
    owner->l.unlock();
    return false;
  }
  // The caller that handed the call over counted this task awake in its
  // parent; the rest of the way up is this thread's. Not the caller's: once
  // it lets go of the locks, this task may serve it, end, and have its record
  // and its parent's freed, while nothing keeps the caller from touching
  // them. This task's own ancestors live at least as long as it does. The
  // call and its position are this thread's to read; no other call can be
  // handed over meanwhile, as open_accepts is clear.
  owner->l.unlock();
  internal::count_awake_upward(owner->parent);
  owner->l.lock();
  return true;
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
    {
      os::os_lock_guard own(caller->l);
      call->state.store(call_state::done, std::memory_order_relaxed);
    }
    throw *call->exception_to_raise;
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

  check_not_terminating(owner, "tasking::accept_call");
  const accept_alternative alternative{false, e};
  const accept_list open{&alternative, 1};
  wait_for_hand_over(owner, open);
  void* data = owner->call->uninterpreted_data;
  owner->l.unlock();
  return data;
}

// The parent's lock is taken in terminate mode only, which the lock analysis
// cannot follow; unlock_all and the waits keep the pairs matched.
selection selective_wait(const accept_list& alternatives,
                         select_mode mode) NO_THREAD_SAFETY_ANALYSIS {
  task_id owner = self();
  // Waiting at a terminate alternative changes the owner's place in its
  // parent's counts, which the parent's lock guards: take it first.
  const bool terminate = mode == select_mode::terminate_mode;
  if (terminate) lock_parent_of(owner);
  owner->l.lock();
  const auto unlock_all = [owner, terminate]() NO_THREAD_SAFETY_ANALYSIS {
    owner->l.unlock();
    if (terminate) unlock_parent_of(owner);
  };
  if (owner->call != nullptr) {
    unlock_all();
    raise(failure_kind::program_error, "tasking::selective_wait", "accept inside an entry body");
  }
  if (terminate && owner->terminate_now) {
    // Its master has taken the alternative already.
    unlock_all();
    return {nullptr, 0, true};
  }
  owner->chosen_index = 0;

  // select_task_entry_call: the lowest open position with a queued call wins.
  entry_call_record* call = nullptr;
  std::int32_t position = 0;
  bool any_open = false;
  for (std::int32_t i = 0; i < alternatives.length; ++i) {
    const entry_index s = alternatives.alternatives[i].s;
    if (s == 0) continue;
    if (!in_range(owner, s)) {
      unlock_all();
      raise(failure_kind::constraint_error, "tasking::selective_wait", "entry index out of range");
    }
    any_open = true;
    call = dequeue_head(queue_of(owner, s));
    if (call != nullptr) {
      position = i + 1;
      break;
    }
  }

  if (call != nullptr) {
    owner->chosen_index = position;
    take(owner, call);
    if (terminate) unlock_parent_of(owner);
  } else if (mode == select_mode::else_mode) {
    unlock_all();
    return {};
  } else if (!any_open && !terminate) {
    // Nothing could ever be accepted: waiting would be for ever.
    unlock_all();
    raise(failure_kind::program_error, "tasking::selective_wait", "no open alternative");
  } else if (terminate) {
    if (!wait_for_call_or_terminate(owner, alternatives)) return {nullptr, 0, true};
    call = owner->call;
    position = owner->chosen_index;
  } else {
    // Every open alternative has been visited and found empty: wait for the
    // first call on any of them, handed over like accept_call's.
    check_not_terminating(owner, "tasking::selective_wait");
    wait_for_hand_over(owner, alternatives);
    call = owner->call;
    position = owner->chosen_index;
  }

  if (alternatives.alternatives[position - 1].null_body) {
    // Nothing to run: the call ends here.
    owner->call = nullptr;
    owner->l.unlock();
    end_call(call, call_state::done);
    return {nullptr, position};
  }
  owner->l.unlock();
  return {call->uninterpreted_data, position};
}

void complete_rendezvous() {
  local_complete_rendezvous(nullptr);
}

void exceptional_complete_rendezvous(const std::exception_ptr& x) {
  if (!x) {
    // Nothing to hand on: the caller and the owner both learn of the misuse
    // instead of the owner rethrowing nothing.
    const failure f(failure_kind::program_error,
                    "tasking::exceptional_complete_rendezvous: ", "no exception to hand on");
    local_complete_rendezvous(&f);
    throw f;
  }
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
    call->exception_to_raise.emplace(
        refusal(t, "tasking::cancel_queued_entry_calls: ", abandoned_message));
    t->l.unlock();
    end_call(call, call_state::cancelled);
    t->l.lock();
  }
  for (entry_index e = 1; e <= t->entry_num; ++e) {
    while (entry_call_record* call = dequeue_head(queue_of(t, e))) {
      call->exception_to_raise.emplace(
          refusal(t, "tasking::cancel_queued_entry_calls: ", cancelled_message));
      t->l.unlock();
      end_call(call, call_state::cancelled);
      t->l.lock();
    }
  }
}

}  // namespace internal

}  // namespace tasking
