// Typed entries: an entry's parameters and result written as a C++ signature,
// checked at compile time on the caller's side and on the owner's.
//
// An entry is a type of its own, derived from `entry_of<Result(Params...)>`:
//
//   struct deposit : tasking::entry_of<void(tasking::in<int>)> {};
//   struct fetch : tasking::entry_of<int()> {};
//   struct swap_in : tasking::entry_of<bool(tasking::in<int>, tasking::out<int>)> {};
//
// Each parameter has a mode: `in<T>` (or plain `T`) the body reads, `out<T>`
// the body writes, `in_out<T>` the body reads and writes. A caller passes an
// `in` parameter as a value (a temporary will do: it lives as long as the
// blocked call) and an `out` or `in_out` one as a variable of exactly that
// type; the body takes them as `const T&` and `T&`. The body's return value
// is the call's result. Two entries with the same signature are still two
// types, so a call or an accept names the one it means.
//
// A family of entries is one entry type with N members, numbered 0 to N-1,
// derived from `entry_family<N, Result(Params...)>`:
//
//   struct sit_down : tasking::entry_family<5, void()> {};
//
// Each member is an entry of its own (its own queue), all with the family's
// signature. A call names the member first (`w.call<sit_down>(i)`); a body
// takes the member's number first, then the parameters. An owner accepts one
// member (`accept<sit_down>(i, body)`) or any member (`accept<sit_down>(body)`,
// the members in order of preference 0 first), the latter with a guard per
// member if it wants (`when([&](int i) { ... }, accept<sit_down>(body))`). A
// member outside 0..N-1 raises CONSTRAINT_ERROR, in a call before anything is
// offered, in an accept or a select before anything is accepted.
//
// The parameter block. A call builds one block on the caller's stack: a
// reference to each argument (a copy of a small trivially copyable `in`
// one), the room for the result, and the entry's tag
// (the address of an object of its own per entry type). The runtime passes
// the block's address through untouched; the owner's body reads and writes
// the arguments in place and constructs the result in the block, which stays
// valid because the caller is blocked for the whole rendezvous. A timed
// call's block carries its deadline too (an entry with neither parameters
// nor result passes a block only then), which the body may read through its
// server (`call_deadline`). Nothing is
// allocated, and no lock is taken beyond the runtime's own. Before it runs a
// body the owner checks the tag: a call made through the raw interface with
// another block, or with none, on an entry that has parameters or a result is
// refused with PROGRAM_ERROR for the caller, and the owner goes on.
//
// The selective accept. A `select` (see typed_tasks.h: `server::select`) takes
// a list of alternatives, written in the order of preference:
//
//   accept<E>(body)            serve a call on E with `body`
//   accept<E>()                accept a call on E with no body (E has no result)
//   when(guard, alternative)   the alternative, closed unless `guard` holds
//   or_else(fn)                run fn when no open alternative has a call
//   or_delay_for(d, fn)        wait at most d (a std::chrono duration) for a
//                              call, then run fn
//   or_delay_until(t, fn)      wait until t (a real_time::steady_clock time
//                              point), then run fn
//   or_terminate               end when the task's master completes with no
//                              call to serve (the select reports `terminated`)
//
// Accept alternatives come first and at least one is written; after them at
// most one of the others, unless each of those is under a guard, in which case
// at most one may be open when the select runs (PROGRAM_ERROR otherwise).
// With no open else, delay or terminate alternative the select waits for a
// call. The first open accept alternative with a queued call wins, as with the
// raw `selective_wait`; a body that fails ends the rendezvous with the failure,
// which reaches the caller and goes on in the owner.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/tasks.h"

#if defined(__SANITIZE_THREAD__)
#define TASKING_TYPED_HAND_OFF_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TASKING_TYPED_HAND_OFF_CHECKED 1
#endif
#endif
#if defined(TASKING_TYPED_HAND_OFF_CHECKED)
#include <sanitizer/tsan_interface.h>
#endif

namespace tasking {

// Parameter modes.
template <typename T>
struct in {};
template <typename T>
struct out {};
template <typename T>
struct in_out {};

namespace typed_detail {

// How one parameter travels: what the caller passes and what the body takes.
template <typename P>
struct mode {
  static_assert(!std::is_reference_v<P>,
                "an entry parameter is a value type; write out<T> or in_out<T> for one the body "
                "writes");
  static_assert(!std::is_void_v<P>, "an entry parameter cannot be void");
  using caller_arg = const P&;
  using body_arg = const P&;
  // How the block holds it: a small value that copies like its bytes is
  // copied into the block, so that the owner reads it there and need not
  // fetch it from elsewhere on the caller's stack; anything else is
  // referred to in place.
  using stored =
      std::conditional_t<std::is_trivially_copyable_v<P> && sizeof(P) <= 16, P, const P&>;
};
template <typename T>
struct mode<in<T>> : mode<T> {};
template <typename T>
struct writable_mode {
  static_assert(!std::is_reference_v<T> && !std::is_const_v<T>,
                "out<T> and in_out<T> take a plain, non-const value type");
  using caller_arg = T&;
  using body_arg = T&;
  using stored = T&;
};
template <typename T>
struct mode<out<T>> : writable_mode<T> {};
template <typename T>
struct mode<in_out<T>> : writable_mode<T> {};

// The hand-off of a call's block, told to ThreadSanitizer when the program's
// own code is built with it. The runtime orders the owner's reads and writes
// of the block after the caller's and before the caller's return, and tells
// the sanitizer so through its own locks and atomics, whoever built it; the
// block's own annotations say it once more in the program's code, of the
// block alone: the caller releases the block as its call begins and acquires
// it as the call ends, the owner acquires it as the body begins and releases
// it as the body ends, so the sanitizer sees the order the rendezvous gives
// (and no more). Nothing in other builds.
#if defined(TASKING_TYPED_HAND_OFF_CHECKED)
inline constexpr bool hand_off_checked = true;
inline void release_block(void* block) {
  if (block != nullptr) __tsan_release(block);
}
inline void acquire_block(void* block) {
  if (block != nullptr) __tsan_acquire(block);
}
#else
inline constexpr bool hand_off_checked = false;
inline void release_block(void*) {}
inline void acquire_block(void*) {}
#endif

// The caller's side of the hand-off, for the whole call.
class caller_hand_off {
 public:
  explicit caller_hand_off(void* block) : block_(block) { release_block(block_); }
  ~caller_hand_off() { acquire_block(block_); }
  caller_hand_off(const caller_hand_off&) = delete;
  caller_hand_off& operator=(const caller_hand_off&) = delete;

 private:
  void* block_;
};
// The owner's side: the owner acquires the block as it takes the call, and
// this releases it as the body ends (before the rendezvous does).
class owner_hand_off {
 public:
  explicit owner_hand_off(void* block) : block_(block) {}
  ~owner_hand_off() { release_block(block_); }
  owner_hand_off(const owner_hand_off&) = delete;
  owner_hand_off& operator=(const owner_hand_off&) = delete;

 private:
  void* block_;
};

// Room for the body's result, in the caller's block.
template <typename R>
struct result_slot {
  static_assert(!std::is_reference_v<R>, "an entry returns a value, not a reference");
  std::optional<R> value;

  template <typename Body>
  void run(Body&& body) {
    value.emplace(std::forward<Body>(body)());
  }
  R take() { return std::move(*value); }
};
template <>
struct result_slot<void> {
  template <typename Body>
  void run(Body&& body) {
    std::forward<Body>(body)();
  }
  void take() {}
};

// The unique address that tags the blocks of entry type E.
template <typename E>
inline constexpr char entry_tag = 0;

// The deadline of a call that has none (a simple or conditional call).
inline constexpr real_time::Time no_deadline = std::numeric_limits<real_time::Time>::max();

// The deadline of the call whose body runs on this thread; null while no body
// runs. One slot per thread is enough: a body cannot accept again.
inline thread_local const real_time::Time* serving_deadline = nullptr;

// Publishes the deadline of the call being served for as long as it lives.
class serving {
 public:
  explicit serving(const real_time::Time* deadline)
      : outer_(std::exchange(serving_deadline, deadline)) {}
  ~serving() { serving_deadline = outer_; }
  serving(const serving&) = delete;
  serving& operator=(const serving&) = delete;

 private:
  const real_time::Time* outer_;
};

[[noreturn]] void raise_no_call_served();
[[noreturn]] void raise_member_out_of_range(const char* operation);

// The deadline of the call being served, as a time point.
inline real_time::steady_clock::time_point served_call_deadline() {
  if (serving_deadline == nullptr) [[unlikely]]
    raise_no_call_served();
  return real_time::steady_clock::time_point(real_time::steady_clock::duration(*serving_deadline));
}

// `member` as a member of a family of `size`, or CONSTRAINT_ERROR.
template <std::integral Member>
std::int32_t member_in(Member member, std::int32_t size, const char* operation) {
  if (std::cmp_less(member, 0) || std::cmp_greater_equal(member, size)) [[unlikely]]
    raise_member_out_of_range(operation);
  return static_cast<std::int32_t>(member);
}

// A call through the raw interface on a typed entry with a block that is not
// its own: ends the rendezvous with PROGRAM_ERROR for the caller; the owner
// goes on.
void refuse_call();

// What a conditional or timed call gives back: whether it was served, and
// the result when there is one.
template <typename R>
struct maybe {
  using type = std::optional<R>;
};
template <>
struct maybe<void> {
  using type = bool;
};

}  // namespace typed_detail

// The base of an entry type: its result and parameters, as the signature
// `Signature` writes them.
template <typename Signature>
struct entry_of;

// An entry with result R and parameters Params (each in<T>, out<T>,
// in_out<T> or a plain T).
template <typename R, typename... Params>
struct entry_of<R(Params...)> {
  using result_type = R;  // the call's result
  // The number of members of a family; 0 for a single entry.
  static constexpr std::int32_t family_size = 0;
  // Whether a call needs a parameter block at all.
  static constexpr bool has_block = sizeof...(Params) > 0 || !std::is_void_v<R>;

  // Aligned so that a block of up to 64 bytes lies in one cache line, which
  // the owner's reads and writes then move between the two threads once.
  struct alignas(64) parameter_block {
    const char* tag;                                                  // the entry's tag
    std::tuple<typename typed_detail::mode<Params>::stored...> args;  // the arguments
    typed_detail::result_slot<R> result;                              // the room for the result
    real_time::Time deadline = typed_detail::no_deadline;             // a timed call's deadline
  };

  // Whether a call may pass `Args` (checked before the call is made, for a
  // clear error).
  template <typename... Args>
  static constexpr bool callable_with =
      std::is_invocable_v<void (*)(typename typed_detail::mode<Params>::caller_arg...), Args...>;

  // Whether `Body` takes the parameters (after `Prefix`: a family's member)
  // and returns the result.
  template <typename Body, typename... Prefix>
  static constexpr bool body_fits = [] {
    if constexpr (!std::is_invocable_v<Body&, Prefix...,
                                       typename typed_detail::mode<Params>::body_arg...>) {
      return false;
    } else {
      using returned =
          std::invoke_result_t<Body&, Prefix..., typename typed_detail::mode<Params>::body_arg...>;
      if constexpr (std::is_void_v<R>) {
        return std::is_void_v<returned>;
      } else {
        return std::is_convertible_v<returned, R>;
      }
    }
  }();

  // Makes a call on tag E's entry with `raw`, a function that passes the
  // block's address to the runtime and tells whether the call was served;
  // returns the result (Withdrawable: whether `raw` may report the call
  // withdrawn). `deadline` is the one `raw` gives the call, for the body.
  template <typename E, bool Withdrawable, typename Raw>
  static auto make_call(Raw&& raw, real_time::Time deadline,
                        typename typed_detail::mode<Params>::caller_arg... args) {
    using given = std::conditional_t<Withdrawable, typename typed_detail::maybe<R>::type, R>;
    if constexpr (!has_block) {
      bool served = false;
      // A block only for a timed call, or for the sanitizer to see the
      // hand-off.
      if (deadline == typed_detail::no_deadline && !typed_detail::hand_off_checked) {
        served = raw(nullptr);
      } else {
        parameter_block block{&typed_detail::entry_tag<E>, {}, {}, deadline};
        const typed_detail::caller_hand_off hands(&block);
        served = raw(&block);
      }
      if constexpr (Withdrawable) {
        return given{served};
      } else {
        return;
      }
    } else {
      parameter_block block{&typed_detail::entry_tag<E>, {args...}, {}, deadline};
      const bool served = [&] {
        const typed_detail::caller_hand_off hands(&block);
        return raw(&block);
      }();
      if constexpr (!Withdrawable) {
        return block.result.take();
      } else if constexpr (std::is_void_v<R>) {
        return served;
      } else {
        return served ? given{block.result.take()} : given{};
      }
    }
  }

  // Runs `body` for an accepted call on tag E's entry whose block is
  // `uninterpreted_data`, and ends the rendezvous exactly once. `member`: a
  // family's member, which the body takes first (none for a single entry).
  template <typename E, typename Body, typename... Member>
  static void serve(void* uninterpreted_data, Body& body, Member... member) {
    static_assert(body_fits<Body, Member...>,
                  "the accept body does not take this entry's parameters or does not return its "
                  "result (a family's body takes the member's number first)");
    auto* block = static_cast<parameter_block*>(uninterpreted_data);
    typed_detail::acquire_block(block);
    if constexpr (!has_block) {
      // A block only from a timed call (or from any call of a program
      // built with ThreadSanitizer); one of the raw interface's, or none,
      // leaves the call without a deadline.
      const bool ours = block != nullptr && block->tag == &typed_detail::entry_tag<E>;
      const typed_detail::serving publishes(ours ? &block->deadline : &typed_detail::no_deadline);
      serve_rendezvous([&] {
        const typed_detail::owner_hand_off hands(ours ? block : nullptr);
        body(member...);
      });
    } else {
      if (block == nullptr || block->tag != &typed_detail::entry_tag<E>) {
        typed_detail::refuse_call();
        return;
      }
      const typed_detail::serving publishes(&block->deadline);
      serve_rendezvous([&] {
        const typed_detail::owner_hand_off hands(block);
        block->result.run([&]() -> decltype(auto) {
          return std::apply([&](auto&... a) -> decltype(auto) { return body(member..., a...); },
                            block->args);
        });
      });
    }
  }
};

// A family of N entries with one signature (see the top of this file).
template <std::int32_t N, typename Signature>
struct entry_family : entry_of<Signature> {
  static_assert(N >= 1, "an entry family has at least one member");
  static constexpr std::int32_t family_size = N;  // its members, 0 to N-1
};

// ---------------------------------------------------------------------------
// Alternatives of a select.

namespace typed_detail {

// Whether E is a family, and how many raw entries it takes.
template <typename E>
inline constexpr bool is_family_v = E::family_size > 0;
template <typename E>
inline constexpr std::int32_t width_v = is_family_v<E> ? E::family_size : 1;

// An accept alternative on E with a body, and one with none. OneMember: it
// accepts the one member `member` of a family; otherwise it accepts every
// member of a family (or the single entry).
template <typename E, typename Body, bool OneMember = false>
struct accept_alternative_of {
  using entry_type = E;
  static constexpr bool null_body = false;
  static constexpr bool one_member = OneMember;
  std::int32_t member;
  Body body;
};

template <typename E, bool OneMember = false>
struct null_accept_alternative {
  using entry_type = E;
  static constexpr bool null_body = true;
  static constexpr bool one_member = OneMember;
  std::int32_t member;
};

template <typename Fn>
struct else_alternative {
  Fn fn;
};
template <typename Fn>
struct delay_for_alternative {
  real_time::Duration timeout;
  Fn fn;
};
template <typename Fn>
struct delay_until_alternative {
  real_time::Time deadline;
  Fn fn;
};
struct terminate_alternative {};

// An alternative under one guard, and an accept of every member of a family
// under a guard per member (`guard(member)`).
template <typename Alternative>
struct guarded {
  bool open;
  Alternative alternative;
};
template <typename Guard, typename Alternative>
struct member_guarded {
  Guard guard;
  Alternative alternative;
};

template <typename A>
struct unguarded {
  using type = A;
  static constexpr bool is_guarded = false;
  static constexpr bool per_member = false;
};
template <typename A>
struct unguarded<guarded<A>> {
  using type = A;
  static constexpr bool is_guarded = true;
  static constexpr bool per_member = false;
};
template <typename G, typename A>
struct unguarded<member_guarded<G, A>> {
  using type = A;
  static constexpr bool is_guarded = false;
  static constexpr bool per_member = true;
};
template <typename A>
using inner_t = typename unguarded<std::remove_cvref_t<A>>::type;

template <typename A>
struct is_accept : std::false_type {};
template <typename E, typename Body, bool OneMember>
struct is_accept<accept_alternative_of<E, Body, OneMember>> : std::true_type {};
template <typename E, bool OneMember>
struct is_accept<null_accept_alternative<E, OneMember>> : std::true_type {};

// Whether an (unguarded) accept alternative takes any member of a family.
template <typename A>
constexpr bool takes_any_member() {
  if constexpr (is_accept<A>::value) {
    return is_family_v<typename A::entry_type> && !A::one_member;
  } else {
    return false;
  }
}

// The places alternative A takes in the raw list: one per entry it accepts.
template <typename A>
constexpr std::size_t slots_of() {
  using I = inner_t<A>;
  if constexpr (takes_any_member<I>()) {
    return static_cast<std::size_t>(I::entry_type::family_size);
  } else {
    return is_accept<I>::value ? 1 : 0;
  }
}
// Where each alternative's places begin in the raw list.
template <typename... As>
constexpr std::array<std::size_t, sizeof...(As)> first_slots() {
  std::array<std::size_t, sizeof...(As)> first{};
  std::size_t next = 0;
  std::size_t p = 0;
  ((first[p++] = next, next += slots_of<As>()), ...);
  return first;
}

enum class tail_kind : std::uint8_t {
  none,
  else_tail,
  delay_for_tail,
  delay_until_tail,
  terminate_tail,
};

template <typename A>
struct tail_of {
  static constexpr tail_kind kind = tail_kind::none;
};
template <typename Fn>
struct tail_of<else_alternative<Fn>> {
  static constexpr tail_kind kind = tail_kind::else_tail;
};

template <typename Fn>
struct tail_of<delay_for_alternative<Fn>> {
  static constexpr tail_kind kind = tail_kind::delay_for_tail;
};
template <typename Fn>
struct tail_of<delay_until_alternative<Fn>> {
  static constexpr tail_kind kind = tail_kind::delay_until_tail;
};
template <>
struct tail_of<terminate_alternative> {
  static constexpr tail_kind kind = tail_kind::terminate_tail;
};

template <typename A>
constexpr bool is_accept_v = is_accept<inner_t<A>>::value;
template <typename A>
constexpr bool is_tail_v = tail_of<inner_t<A>>::kind != tail_kind::none;

template <typename A>
bool is_open(const A& a) {
  if constexpr (unguarded<std::remove_cvref_t<A>>::is_guarded) {
    return a.open;
  } else {
    return true;
  }
}
// Whether member `m` of an alternative's family is open by its own guard.
template <typename A>
bool is_member_open(A& a, std::int32_t m) {
  if constexpr (unguarded<std::remove_cvref_t<A>>::per_member) {
    return static_cast<bool>(std::invoke(a.guard, m));
  } else {
    return true;
  }
}
template <typename A>
auto& inner(A& a) {
  using U = unguarded<std::remove_cvref_t<A>>;
  if constexpr (U::is_guarded || U::per_member) {
    return a.alternative;
  } else {
    return a;
  }
}

// Whether every accept alternative comes before every other one.
template <typename... As>
constexpr bool accepts_come_first() {
  bool tail_seen = false;
  bool ordered = true;
  ((is_accept_v<As> ? (ordered = ordered && !tail_seen) : (tail_seen = true)), ...);
  return ordered;
}

// Several else, delay or terminate alternatives only under guards.
template <typename... As>
constexpr bool tails_guarded() {
  constexpr std::size_t tails = (std::size_t{is_tail_v<As>} + ... + 0);
  constexpr std::size_t unguarded_tails =
      (std::size_t{is_tail_v<As> && !unguarded<std::remove_cvref_t<As>>::is_guarded} + ... + 0);
  return tails <= 1 || unguarded_tails == 0;
}

// The raw index of E among the entries Es... (a family's first member); 0
// when E is not among them.
template <typename E, typename... Es>
constexpr entry_index index_of() {
  entry_index found = 0;
  entry_index next = 1;
  ((found = (found == 0 && std::is_same_v<E, Es>) ? next : found, next += width_v<Es>), ...);
  return found;
}
template <typename E, typename... Es>
constexpr bool appears_once = (std::size_t{std::is_same_v<E, Es>} + ... + 0) == 1;
// The number of raw entries of a task with entries Es....
template <typename... Es>
constexpr std::int32_t entry_count_of = (width_v<Es> + ... + 0);

// The name a type's declaration gives it, read off `signature`, the
// compiler's name of a function template instantiated for it ("... [T =
// ns::deposit]" or "... [with T = ns::deposit; ...]"): "deposit", without
// the namespaces, classes or functions it is declared in. Empty when the
// signature names no "T = ".
std::string_view name_in_signature(std::string_view signature);
template <typename T>
std::string_view type_name() {
  return name_in_signature(__PRETTY_FUNCTION__);
}

// The names of a task's raw entries, entry 1 first: each entry's type name,
// and each member of a family its family's with its number
// ("sit_down[3]"). Built once per list of entries and never freed, as the
// views and traces of its tasks may read it until the process ends; null
// for a task with no entries.
template <typename E>
void add_names(std::string* names, std::size_t& at) {
  const std::string name(type_name<E>());
  if constexpr (is_family_v<E>) {
    for (std::int32_t m = 0; m < E::family_size; ++m)
      names[at++] = name + "[" + std::to_string(m) + "]";
  } else {
    names[at++] = name;
  }
}
template <typename... Es>
const std::string* entry_names() {
  if constexpr (entry_count_of<Es...> == 0) {
    return nullptr;
  } else {
    static const std::string* const names = [] {
      auto* table = new std::string[entry_count_of<Es...>];
      std::size_t at = 0;
      (add_names<Es>(table, at), ...);
      return table;
    }();
    return names;
  }
}

// What the runtime's select chose.
struct choice {
  void* uninterpreted_data;
  std::int32_t index;  // 0: none (the else or delay alternative is due)
  bool terminated;     // the terminate alternative was taken
};

// The raw select for the open tail (blocking when there is none); `time` is
// the delay alternative's timeout or deadline.
inline choice wait_for_choice(const accept_list& list, tail_kind tail, std::int64_t time) {
  selection chosen;
  switch (tail) {
    case tail_kind::none:
      chosen = selective_wait(list, select_mode::blocking_mode);
      break;
    case tail_kind::else_tail:
      chosen = selective_wait(list, select_mode::else_mode);
      break;
    case tail_kind::delay_for_tail:
      chosen = selective_wait_for(list, time);
      break;
    case tail_kind::delay_until_tail:
      chosen = selective_wait_until(list, time);
      break;
    case tail_kind::terminate_tail:
      chosen = selective_wait(list, select_mode::terminate_mode);
      break;
  }
  return {chosen.uninterpreted_data, chosen.index, chosen.terminated};
}
[[noreturn]] void raise_several_tails_open();

}  // namespace typed_detail

// What a select did: the position (from 1) of the accept alternative it
// served, or 0 when the else or delay alternative ran or the terminate
// alternative was taken; `terminated` says the latter, and the task's body
// must then return. `member`: the member served when that alternative is on
// an entry family (0 otherwise).
struct selected {
  std::int32_t index = 0;   // the accept alternative served, from 1; or 0
  bool terminated = false;  // the terminate alternative was taken
  std::int32_t member = 0;  // the family member served
};

// An accept alternative with a body: on a single entry, or on any member of a
// family (the body takes the member first).
template <typename E, typename Body>
requires(!std::integral<std::remove_cvref_t<Body>>)
    typed_detail::accept_alternative_of<E, std::decay_t<Body>> accept(Body&& body) {
  return {0, std::forward<Body>(body)};
}
// One member of a family, with a body (which takes the member first).
template <typename E, std::integral Member, typename Body>
typed_detail::accept_alternative_of<E, std::decay_t<Body>, true> accept(Member member,
                                                                        Body&& body) {
  static_assert(typed_detail::is_family_v<E>, "only an accept on an entry family names a member");
  return {typed_detail::member_in(member, E::family_size, "tasking::accept"),
          std::forward<Body>(body)};
}
// An accept alternative with no body, on an entry with no result: the call
// is ended as soon as it is accepted.
template <typename E>
typed_detail::null_accept_alternative<E> accept() {
  static_assert(std::is_void_v<typename E::result_type>,
                "an accept with no body cannot give the entry's result");
  return {0};
}
// One member of a family, with no body.
template <typename E, std::integral Member>
typed_detail::null_accept_alternative<E, true> accept(Member member) {
  static_assert(typed_detail::is_family_v<E>, "only an accept on an entry family names a member");
  static_assert(std::is_void_v<typename E::result_type>,
                "an accept with no body cannot give the entry's result");
  return {typed_detail::member_in(member, E::family_size, "tasking::accept")};
}
// `alternative`, closed unless `guard` holds when the select runs.
template <typename Alternative>
typed_detail::guarded<std::decay_t<Alternative>> when(bool guard, Alternative&& alternative) {
  using U = typed_detail::unguarded<std::decay_t<Alternative>>;
  static_assert(!U::is_guarded && !U::per_member,
                "one guard per alternative: combine the conditions");
  return {guard, std::forward<Alternative>(alternative)};
}
// An accept of any member of a family, each member open when guard(member)
// holds.
template <typename Guard, typename Alternative>
requires std::predicate<Guard&, std::int32_t>
    typed_detail::member_guarded<std::decay_t<Guard>, std::decay_t<Alternative>> when(
        Guard&& guard, Alternative&& alternative) {
  using U = typed_detail::unguarded<std::decay_t<Alternative>>;
  static_assert(!U::is_guarded && !U::per_member,
                "one guard per alternative: combine the conditions");
  static_assert(typed_detail::takes_any_member<std::decay_t<Alternative>>(),
                "a guard per member goes with an accept of any member of an entry family");
  return {std::forward<Guard>(guard), std::forward<Alternative>(alternative)};
}
// The else alternative: `fn` runs when no open alternative has a call.
template <typename Fn>
typed_detail::else_alternative<std::decay_t<Fn>> or_else(Fn&& fn) {
  return {std::forward<Fn>(fn)};
}
// The delay alternative with a timeout: waits at most `timeout` (a
// std::chrono duration) for a call, then runs `fn`.
template <typename Timeout, typename Fn>
typed_detail::delay_for_alternative<std::decay_t<Fn>> or_delay_for(const Timeout& timeout,
                                                                   Fn&& fn) {
  static_assert(real_time::is_duration_v<Timeout>,
                "or_delay_for takes a std::chrono duration (20ms, say); a deadline, a time point "
                "of real_time::steady_clock, goes to or_delay_until");
  if constexpr (real_time::is_duration_v<Timeout>) {
    return {real_time::nanoseconds_of(timeout), std::forward<Fn>(fn)};
  }
}
// The delay alternative with a deadline: waits until `deadline` (a time
// point of real_time::steady_clock) for a call, then runs `fn`.
template <typename Deadline, typename Fn>
typed_detail::delay_until_alternative<std::decay_t<Fn>> or_delay_until(const Deadline& deadline,
                                                                       Fn&& fn) {
  static_assert(!real_time::is_other_clock_time_point_v<Deadline>,
                "or_delay_until takes a time point of real_time::steady_clock, not of another "
                "clock: std::chrono::steady_clock and system_clock count from other epochs");
  static_assert(
      real_time::is_time_point_v<Deadline> || real_time::is_other_clock_time_point_v<Deadline>,
      "or_delay_until takes a time point of real_time::steady_clock; a duration goes "
      "to or_delay_for");
  if constexpr (real_time::is_time_point_v<Deadline>) {
    return {real_time::time_of(deadline), std::forward<Fn>(fn)};
  }
}
// The terminate alternative: the select ends, `terminated`, when the task's
// master completes and nothing can call the task any more.
inline constexpr typed_detail::terminate_alternative or_terminate{};

namespace typed_detail {

// The select of a task whose entries are Es..., over `alternatives`.
template <typename... Es, typename... As>
selected select_among(As&... alternatives) {
  constexpr std::size_t accepts = (std::size_t{is_accept_v<As>} + ... + 0);
  constexpr std::size_t tails = (std::size_t{is_tail_v<As>} + ... + 0);
  static_assert(accepts + tails == sizeof...(As),
                "a select takes accept, when, or_else, or_delay_for, or_delay_until and "
                "or_terminate alternatives only");
  static_assert(accepts >= 1, "a select needs at least one accept alternative");
  static_assert(accepts_come_first<As...>(),
                "the else, delay and terminate alternatives come after every accept alternative");
  static_assert(tails_guarded<As...>(),
                "several else, delay or terminate alternatives need a guard each, so that one "
                "at most is open");

  auto all = std::forward_as_tuple(alternatives...);
  // The raw list: one place per entry that an accept alternative accepts (a
  // family's members in order), the closed ones with entry 0; the open tail.
  constexpr std::array<std::size_t, sizeof...(As)> first_slot = first_slots<As...>();
  constexpr std::size_t slots = (slots_of<As>() + ... + 0);
  std::array<accept_alternative, slots> list{};
  tail_kind tail = tail_kind::none;
  std::int64_t time = 0;
  std::size_t tail_position = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto visit = [&]<std::size_t P>(std::integral_constant<std::size_t, P>) {
      auto& a = std::get<P>(all);
      using A = inner_t<decltype(a)>;
      if constexpr (is_accept<A>::value) {
        using E = typename A::entry_type;
        static_assert(appears_once<E, Es...>, "this task has no such entry");
        constexpr entry_index first = index_of<E, Es...>();
        if constexpr (takes_any_member<A>()) {
          const bool open = is_open(a);
          for (std::int32_t m = 0; m < E::family_size; ++m) {
            list[first_slot[P] + static_cast<std::size_t>(m)] = {
                A::null_body, open && is_member_open(a, m) ? first + m : 0};
          }
        } else {
          entry_index e = first;
          if constexpr (A::one_member) e += inner(a).member;
          list[first_slot[P]] = {A::null_body, is_open(a) ? e : 0};
        }
      } else if (is_open(a)) {
        if (tail != tail_kind::none) raise_several_tails_open();
        tail = tail_of<A>::kind;
        tail_position = P;
        if constexpr (tail_of<A>::kind == tail_kind::delay_for_tail) {
          time = inner(a).timeout;
        } else if constexpr (tail_of<A>::kind == tail_kind::delay_until_tail) {
          time = inner(a).deadline;
        }
      }
    };
    (visit(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::index_sequence_for<As...>{});

  const choice chosen =
      wait_for_choice({list.data(), static_cast<std::int32_t>(slots)}, tail, time);
  if (chosen.terminated) return {0, true, 0};

  // Run the chosen alternative's body: the accept alternative whose places
  // hold the chosen one, or the open tail.
  const std::size_t slot = static_cast<std::size_t>(chosen.index) - 1;
  selected result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto run = [&]<std::size_t P>(std::integral_constant<std::size_t, P>) {
      auto& a = inner(std::get<P>(all));
      using A = std::remove_cvref_t<decltype(a)>;
      if constexpr (is_accept<A>::value) {
        if (chosen.index == 0 || slot < first_slot[P] || slot >= first_slot[P] + slots_of<A>())
          return;
        using E = typename A::entry_type;
        std::int32_t member = 0;
        if constexpr (A::one_member) {
          member = a.member;
        } else {
          member = static_cast<std::int32_t>(slot - first_slot[P]);
        }
        result = {static_cast<std::int32_t>(P) + 1, false, member};
        if constexpr (!A::null_body) {
          if constexpr (is_family_v<E>) {
            E::template serve<E>(chosen.uninterpreted_data, a.body, member);
          } else {
            E::template serve<E>(chosen.uninterpreted_data, a.body);
          }
        }
      } else if constexpr (tail_of<A>::kind != tail_kind::terminate_tail) {
        if (chosen.index == 0 && tail_position == P && tail != tail_kind::none) std::invoke(a.fn);
      }
    };
    (run(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::index_sequence_for<As...>{});
  return result;
}

}  // namespace typed_detail

}  // namespace tasking
