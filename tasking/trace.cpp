#include "tasking/trace.h"

#include <sys/mman.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "real_time/clock.h"
#include "tasking/failure.h"
#include "tasking/internal/mutant.h"
#include "tasking/internal/task_record.h"
#include "tasking/internal/trace_hooks.h"
#include "tasking/snapshot.h"

namespace tasking {

namespace internal::trace {

std::atomic<bool> on{false};

namespace {

constexpr std::size_t text_room = 26;
constexpr std::size_t max_text_records = 4;  // a text keeps its first 104 characters

// One event, one cache line.
struct event_record {
  std::int64_t ts;
  std::int64_t a;
  std::int64_t b;
  std::uint32_t task;
  std::uint32_t other;
  std::int32_t entry;
  kind k;
  std::uint8_t text_length;
  char text[text_room];
};
static_assert(sizeof(event_record) == 64);

// Blocks of 256 KiB, mapped with their pages populated at once: a page
// fault per 4 KiB, taken in the middle of the events, would cost more than
// they do. start() maps a reserve of them, which threads take their blocks
// from; past the reserve a thread maps its next block itself.
constexpr std::size_t block_bytes = std::size_t{256} << 10;
constexpr std::uint32_t block_events = block_bytes / sizeof(event_record) - 1;
constexpr std::uint32_t max_blocks = 256;   // 64 MiB, 1 Mi events a thread
constexpr std::size_t reserve_blocks = 64;  // 16 MiB

// A block of one thread's events. Only that thread writes; `used` publishes
// each event to the writer of the file.
struct block {
  // Release by the recording thread after each event, acquire by the writer:
  // the events below it are complete.
  alignas(64) std::atomic<std::uint32_t> used{0};
  // The next block of its thread, set once, with release, before the thread
  // writes into it; while in the reserve, the next spare block.
  std::atomic<block*> next{nullptr};
  event_record events[block_events];
};
static_assert(sizeof(block) == block_bytes);

block* map_block() {
  void* memory = ::mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) block;
}

// The reserve: a stack of spare blocks. Blocks are pushed only when they are
// new (by start) and never come back once taken, so a pop cannot be fooled
// by a block that left and returned. Push with release, pop with acquire:
// the popper sees the pushed block's link.
std::atomic<block*> spare{nullptr};
std::atomic<std::size_t> spare_count{0};

void push_spare(block* b) {
  block* head = spare.load(std::memory_order_relaxed);
  do {
    b->next.store(head, std::memory_order_relaxed);
  } while (
      !spare.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
  spare_count.fetch_add(1, std::memory_order_relaxed);
}

block* new_block() {
  block* b = spare.load(std::memory_order_acquire);
  while (b != nullptr &&
         !spare.compare_exchange_weak(b, b->next.load(std::memory_order_relaxed),
                                      std::memory_order_acquire, std::memory_order_acquire)) {
  }
  if (b == nullptr) return map_block();
  spare_count.fetch_sub(1, std::memory_order_relaxed);
  b->next.store(nullptr, std::memory_order_relaxed);
  return b;
}

// One thread's buffer, on the list of every buffer; never freed.
struct thread_log {
  block* first = nullptr;
  block* current = nullptr;  // the recording thread's alone
  std::uint32_t blocks = 0;
  std::atomic<std::uint64_t> dropped{0};
  thread_log* next_log = nullptr;  // fixed before the log is published
};

// Pushed with release, read with acquire: a log reached from the head is
// complete.
std::atomic<thread_log*> all_logs{nullptr};
thread_local thread_log* own_log = nullptr;

// An event's time is a raw stamp: the processor's time-stamp counter where
// there is one (constant-rate on the machines whose kernel uses it as its
// clock source), a third of the cost of a clock reading; else the clock
// itself. The writer maps stamps to the clock through two pairs of
// readings, one taken by start and one when it writes.
#if defined(__x86_64__) || defined(__i386__)
inline std::int64_t stamp() {
  return static_cast<std::int64_t>(__rdtsc());
}
#else
inline std::int64_t stamp() {
  return real_time::clock();
}
#endif

// A stamp and the clock read together.
struct clock_pair {
  std::int64_t stamp = 0;
  real_time::Time time = 0;
};
clock_pair read_pair() {
  const std::int64_t before = stamp();
  const real_time::Time time = real_time::clock();
  const std::int64_t after = stamp();
  return {before + (after - before) / 2, time};
}

// Written by start, read by the writer (which skips the events stamped
// before it); a trace is written once recording has started.
std::atomic<std::int64_t> started_stamp{0};
std::atomic<real_time::Time> started_time{0};

// The logs of threads that have ended, which threads that record for the
// first time take over (events name their task, not their thread): a
// program that starts many short-lived tasks while tracing keeps as many
// logs as it had threads at once, not one per thread it ever started. The
// lock is taken at a thread's first event and at its end, never per event;
// it orders one thread's writes into a log before the next one's. Never
// destroyed, as threads may end after static destruction has begun.
struct idle_logs {
  os::os_mutex lock;
  std::vector<thread_log*> logs GUARDED_BY(lock);
};
idle_logs& idle() {
  static auto* const idle = new idle_logs;
  return *idle;
}

// Hands the thread's log on when the thread ends.
struct log_holder {
  log_holder() = default;
  log_holder(const log_holder&) = delete;
  log_holder& operator=(const log_holder&) = delete;
  ~log_holder() {
    if (own_log == nullptr) return;
    os::os_lock_guard lock(idle().lock);
    idle().logs.push_back(own_log);
    own_log = nullptr;
  }
};

thread_log* log_of_this_thread() {
  if (own_log == nullptr) [[unlikely]] {
    // Touched here only, so that the fast path reads a plain pointer.
    static thread_local log_holder holder;
    {
      os::os_lock_guard lock(idle().lock);
      if (!idle().logs.empty()) {
        own_log = idle().logs.back();
        idle().logs.pop_back();
        return own_log;
      }
    }
    auto* log = new thread_log;
    log->first = log->current = new_block();
    log->blocks = log->first != nullptr ? 1 : 0;
    log->next_log = all_logs.load(std::memory_order_relaxed);
    while (!all_logs.compare_exchange_weak(log->next_log, log, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    own_log = log;
  }
  return own_log;
}

// The next free record of this thread, or null when its buffer is full.
event_record* next_record(thread_log* log) {
  block* b = log->current;
  if (b == nullptr) [[unlikely]]
    return nullptr;  // its first block could not be had
  if (b->used.load(std::memory_order_relaxed) == block_events) [[unlikely]] {
    if (TASKING_MUTANT(full_block_ends_the_trace)) return nullptr;
    if (log->blocks == max_blocks) return nullptr;
    block* fresh = new_block();
    if (fresh == nullptr) return nullptr;
    ++log->blocks;
    b->next.store(fresh, std::memory_order_release);
    log->current = b = fresh;
  }
  return &b->events[b->used.load(std::memory_order_relaxed)];
}

void publish(thread_log* log) {
  block* b = log->current;
  b->used.store(b->used.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

// A track's number: a task's serial, or an adopted thread's number with this
// bit set (such a thread has no serial), so that every thread that calls has
// a track of its own.
constexpr std::uint32_t thread_bit = std::uint32_t{1} << 30;

namespace {

std::uint32_t number(task_id t) {
  if (t == nullptr) return 0;
  if (t->thread_number != 0) return thread_bit | t->thread_number;
  return static_cast<std::uint32_t>(t->serial);
}

}  // namespace

void fill_reserve() {
  while (spare_count.load(std::memory_order_relaxed) < reserve_blocks) {
    block* b = map_block();
    if (b == nullptr) return;
    push_spare(b);
  }
}

namespace {

// One event of track `subject` about track `other` (numbers as above).
void record_numbered(kind k, std::uint32_t subject, std::uint32_t other, std::int32_t entry,
                     std::int64_t a, std::int64_t b, std::string_view text) {
  thread_log* log = log_of_this_thread();
  const std::int64_t now = stamp();
  const std::size_t records =
      std::min(max_text_records, text.empty() ? 1 : (text.size() + text_room - 1) / text_room);
  for (std::size_t i = 0; i < records; ++i) {
    event_record* r = next_record(log);
    if (r == nullptr) {
      log->dropped.fetch_add(records - i, std::memory_order_relaxed);
      return;
    }
    r->ts = now;
    r->a = a;
    r->b = b;
    r->task = subject;
    r->other = other;
    r->entry = entry;
    r->k = i == 0 ? k : kind::text;
    const std::string_view part = text.substr(std::min(text.size(), i * text_room), text_room);
    r->text_length = static_cast<std::uint8_t>(part.size());
    if (!part.empty()) std::memcpy(r->text, part.data(), part.size());
    publish(log);
  }
}

}  // namespace

void record(kind k, task_id subject, task_id other, std::int32_t entry, std::int64_t a,
            std::int64_t b, std::string_view text) {
  // A created task's name is fixed at creation.
  if ((k == kind::created || k == kind::exists) && text.empty()) text = image_of(subject);
  record_numbered(k, number(subject), number(other), entry, a, b, text);
}

void record_handle_refusal(task_id caller, std::uint64_t owner, std::int32_t entry, call_form form,
                           bool gone) {
  const std::uint32_t c = number(caller);
  const auto o = static_cast<std::uint32_t>(owner);
  record_numbered(kind::call_offered, c, o, entry, static_cast<std::int64_t>(form), 0, {});
  record_numbered(kind::call_refused, c, o, entry, gone ? 1 : 0, 0, {});
}

void record_entry_names(task_id t, const std::string* names, std::int32_t count) {
  for (std::int32_t e = 1; e <= count; ++e)
    record(kind::entry_named, t, nullptr, e, 0, 0, names[e - 1]);
}

void record_selected(std::int32_t index, std::int32_t e) {
  record(kind::selected, current_task(), nullptr, e, index, 0, {});
}

void wait_scope::end() {
  const std::int64_t lateness = deadline_ == INT64_MAX ? 0 : real_time::clock() - deadline_;
  record(kind::wait_end, t_, nullptr, 0, static_cast<std::int64_t>(state_), lateness, {});
}

}  // namespace internal::trace

namespace trace {

namespace {

using internal::trace::block;
using internal::trace::event_record;
using internal::trace::kind;
using internal::trace::thread_bit;
using internal::trace::thread_log;

// An event as the writer reads it back, its text joined.
struct event {
  std::int64_t ts;
  std::int64_t a;
  std::int64_t b;
  std::uint32_t task;
  std::uint32_t other;
  std::int32_t entry;
  kind k;
  std::string text;
};

// The events stamped since `from`, their stamps mapped to the clock by the
// rate between `from` and `to`.
std::vector<event> collect(internal::trace::clock_pair from, internal::trace::clock_pair to) {
  const double rate = to.stamp > from.stamp ? static_cast<double>(to.time - from.time) /
                                                  static_cast<double>(to.stamp - from.stamp)
                                            : 1.0;
  const auto time_of = [&](std::int64_t s) {
    return from.time + static_cast<std::int64_t>(static_cast<double>(s - from.stamp) * rate);
  };
  const std::int64_t since = from.stamp;
  std::vector<event> events;
  for (thread_log* log = internal::trace::all_logs.load(std::memory_order_acquire); log != nullptr;
       log = log->next_log) {
    bool kept = false;  // whether the head of a text was kept
    for (const block* b = log->first; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
      const std::uint32_t used = b->used.load(std::memory_order_acquire);
      for (std::uint32_t i = 0; i < used; ++i) {
        const event_record& r = b->events[i];
        const std::string_view text(r.text, r.text_length);
        if (r.k == kind::text) {
          if (kept) events.back().text += text;
          continue;
        }
        kept = r.ts >= since;
        if (kept)
          events.push_back(
              {time_of(r.ts), r.a, r.b, r.task, r.other, r.entry, r.k, std::string(text)});
      }
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const event& x, const event& y) { return x.ts < y.ts; });
  return events;
}

// The pieces, one after another.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  ((out += pieces), ...);
  return out;
}

std::string escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += c;
    }
  }
  return out;
}

struct slice {
  std::int64_t start;
  std::int64_t end;
  std::string name;
  std::string args;  // the members of "args", JSON
};

struct open_call {
  std::int64_t offered = -1;  // -1: none
  std::size_t slice = 0;      // on the caller's track
  std::uint64_t flow = 0;
};

struct open_rendezvous {
  bool open = false;
  bool pending = false;  // accepted while the owner still waited: starts at its wake-up
  std::int64_t accepted = 0;
  std::uint32_t caller = 0;
  std::int32_t entry = 0;
  std::size_t slice = 0;
};

struct open_wait {
  std::int64_t start;
  std::int64_t state;
  std::int64_t deadline;
};

// Everything one task's track shows.
struct track {
  std::string name;
  std::map<std::int32_t, std::string> entry_names;  // of a typed task's entries
  std::vector<slice> slices;
  std::vector<slice> instants;  // start only
  std::vector<open_wait> waits;
  open_call call;
  open_rendezvous rendezvous;
};

const char* state_text(std::int64_t s) {
  return state_name(static_cast<task_states>(s));
}

const char* form_text(std::int64_t form) {
  switch (static_cast<internal::trace::call_form>(form)) {
    case internal::trace::call_form::simple:
      return "simple";
    case internal::trace::call_form::timed:
      return "timed";
    case internal::trace::call_form::conditional:
      return "conditional";
  }
  return "unknown";
}

const char* cause_text(std::int64_t cause) {
  switch (static_cast<internal::trace::cancel_cause>(cause)) {
    case internal::trace::cancel_cause::task:
      return "cancel";
    case internal::trace::cancel_cause::master:
      return "scope cancelled";
    case internal::trace::cancel_cause::deadline:
      return "scope deadline";
    case internal::trace::cancel_cause::sibling_failed:
      return "a task of its scope failed";
  }
  return "unknown";
}

// One item of the file's list, with what orders it.
struct item {
  std::int64_t ts;
  std::int64_t dur;  // -1 for an item that is not a slice
  std::string text;
};

class converter {
 public:
  explicit converter(std::vector<event> events) : events_(std::move(events)) {
    if (!events_.empty()) origin_ = events_.front().ts;
  }

  std::string json() {
    for (const event& e : events_)
      step(e);
    const std::int64_t last = events_.empty() ? 0 : events_.back().ts;
    std::string out = "{\"traceEvents\":[\n";
    bool first = true;
    const auto put = [&](const std::string& s) {
      if (!first) out += ",\n";
      first = false;
      out += s;
    };
    put(R"({"ph":"M","pid":1,"tid":0,"name":"process_name","args":{"name":"tasks"}})");
    std::vector<item> items;
    for (auto& [number, t] : tracks_) {
      const std::string tid = std::to_string(number);
      put(cat(R"({"ph":"M","pid":1,"tid":)", tid, R"(,"name":"thread_name","args":{"name":")",
              escaped(who(number)), R"("}})"));
      put(cat(R"({"ph":"M","pid":1,"tid":)", tid,
              R"(,"name":"thread_sort_index","args":{"sort_index":)", tid, "}}"));
      for (slice& s : t.slices)
        if (s.end < 0) s.end = last;
      nest(t.slices);
      for (const slice& s : t.slices) {
        items.push_back({s.start, s.end - s.start,
                         cat(R"({"ph":"X","pid":1,"tid":)", tid, R"(,"ts":)", micros(s.start),
                             R"(,"dur":)", span(s.end - s.start), R"(,"name":")", escaped(s.name),
                             R"(","args":{)", s.args, "}}")});
      }
      for (const slice& s : t.instants) {
        items.push_back(
            {s.start, -1,
             cat(R"({"ph":"i","s":"t","pid":1,"tid":)", tid, R"(,"ts":)", micros(s.start),
                 R"(,"name":")", escaped(s.name), R"(","args":{)", s.args, "}}")});
      }
    }
    items.insert(items.end(), flows_.begin(), flows_.end());
    // In order of time; at one time a slice before the slices it holds, and
    // slices before instants and flows.
    std::stable_sort(items.begin(), items.end(), [](const item& x, const item& y) {
      return x.ts != y.ts ? x.ts < y.ts : x.dur > y.dur;
    });
    for (const item& i : items)
      put(i.text);
    out += "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"dropped_events\":" +
           std::to_string(dropped_events()) + "}}\n";
    return out;
  }

 private:
  std::string micros(std::int64_t ts) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ts - origin_) / 1e3);
    return text;
  }
  static std::string span(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e3);
    return text;
  }
  // A track's name: "<task's name> #<number>", or "thread N" for a thread
  // that is not a task.
  std::string who(std::uint32_t n) {
    if ((n & thread_bit) != 0) return "thread " + std::to_string(n & ~thread_bit);
    const std::string& name = tracks_[n].name;
    return (name.empty() ? std::string("task") : name) + " #" + std::to_string(n);
  }
  // Entry `e` of `owner`: its name when it has one, else "entry <e>".
  std::string entry_text(std::uint32_t owner, std::int32_t e) {
    const std::map<std::int32_t, std::string>& names = tracks_[owner].entry_names;
    const auto at = names.find(e);
    return at != names.end() ? at->second : "entry " + std::to_string(e);
  }
  // The "entry" member of an event's args, and "entry_name" when it has one.
  std::string entry_args(std::uint32_t owner, std::int32_t e) {
    std::string args = R"("entry":)" + std::to_string(e);
    const std::map<std::int32_t, std::string>& names = tracks_[owner].entry_names;
    if (const auto at = names.find(e); at != names.end())
      args += R"(,"entry_name":")" + escaped(at->second) + "\"";
    return args;
  }
  void instant(std::uint32_t n, std::int64_t ts, std::string name, std::string args = {}) {
    tracks_[n].instants.push_back({ts, ts, std::move(name), std::move(args)});
  }
  std::size_t open_slice(std::uint32_t n, std::int64_t ts, std::string name, std::string args) {
    std::vector<slice>& s = tracks_[n].slices;
    s.push_back({ts, -1, std::move(name), std::move(args)});
    return s.size() - 1;
  }
  // Ends the caller's open call; a call served or not says so ("served"),
  // and one that was not gets a mark of its outcome on the caller's track.
  // `more`: further members of its args.
  void close_call(std::uint32_t caller, std::int64_t ts, const char* outcome, bool served,
                  const std::string& more = {}) {
    track& t = tracks_[caller];
    if (t.call.offered < 0) return;
    slice& s = t.slices[t.call.slice];
    s.end = ts;
    s.args += std::string(R"(,"outcome":")") + outcome + R"(","served":)" +
              (served ? "true" : "false") + more;
    if (!served) instant(caller, ts, std::string("call ") + outcome, s.args);
    t.call.offered = -1;
  }
  void start_rendezvous(std::uint32_t owner, std::int64_t ts) {
    open_rendezvous& r = tracks_[owner].rendezvous;
    r.pending = false;
    const std::string entry = entry_text(owner, r.entry);
    r.slice =
        open_slice(owner, ts, "rendezvous " + entry,
                   R"("caller":")" + escaped(who(r.caller)) + "\"," + entry_args(owner, r.entry));
    const open_call& c = tracks_[r.caller].call;
    if (c.offered >= 0) {
      const std::string id = std::to_string(c.flow);
      flows_.push_back({c.offered, -1,
                        R"({"ph":"s","cat":"call","name":"call","id":)" + id +
                            R"(,"pid":1,"tid":)" + std::to_string(r.caller) + R"(,"ts":)" +
                            micros(c.offered) + "}"});
      flows_.push_back({ts, -1,
                        R"({"ph":"f","bp":"e","cat":"call","name":"call","id":)" + id +
                            R"(,"pid":1,"tid":)" + std::to_string(owner) + R"(,"ts":)" +
                            micros(ts) + "}"});
    }
  }

  void step(const event& e) {
    track& t = tracks_[e.task];
    switch (e.k) {
      case kind::exists:
      case kind::created:
        t.name = e.text;
        if (e.k == kind::created)
          instant(e.task, e.ts, "created", R"("by":")" + escaped(who(e.other)) + "\"");
        break;
      case kind::entry_named:
        t.entry_names[e.entry] = e.text;
        break;
      case kind::activated:
        instant(e.task, e.ts, "activated");
        break;
      case kind::terminated:
        instant(e.task, e.ts, "terminated");
        break;
      case kind::call_offered: {
        t.call.offered = e.ts;
        t.call.flow = ++flow_count_;
        std::string owner = tracks_[e.other].name;
        if ((e.other & thread_bit) != 0 || owner.empty()) owner = who(e.other);
        const auto at = tracks_[e.other].entry_names.find(e.entry);
        const std::string entry =
            at != tracks_[e.other].entry_names.end() ? at->second : std::to_string(e.entry);
        t.call.slice =
            open_slice(e.task, e.ts, "call " + owner + "." + entry,
                       R"("owner":")" + escaped(who(e.other)) + "\"," +
                           entry_args(e.other, e.entry) + R"(,"form":")" + form_text(e.a) + "\"");
        break;
      }
      case kind::call_queued:
        instant(e.task, e.ts, "queued",
                R"("owner":")" + escaped(who(e.other)) + "\"," + entry_args(e.other, e.entry));
        break;
      case kind::call_accepted: {
        open_rendezvous& r = t.rendezvous;
        r = {true, !t.waits.empty(), e.ts, e.other, e.entry, 0};
        if (!r.pending) start_rendezvous(e.task, e.ts);
        break;
      }
      case kind::call_completed:
      case kind::call_released: {
        open_rendezvous& r = t.rendezvous;
        const bool served = r.open && r.caller == e.other;
        if (served) {
          if (r.pending) start_rendezvous(e.task, e.ts);
          t.slices[r.slice].end = e.ts;
          r.open = false;
        }
        // A call served that raises a failure in its caller failed (its
        // accept body failed, or its owner ended in the rendezvous); one
        // released unserved, as its owner completed, was refused.
        const bool failed = e.a != 0 && (e.k == kind::call_completed || served);
        close_call(e.other, e.ts,
                   failed                        ? "failed"
                   : e.k == kind::call_completed ? "completed"
                                                 : "refused",
                   served,
                   failed ? R"(,"failure":")" +
                                std::string(full_name(static_cast<failure_kind>(e.a - 1))) + "\""
                          : std::string());
        break;
      }
      case kind::call_withdrawn:
        close_call(e.task, e.ts, e.a != 0 ? "cancelled" : "withdrawn", false);
        break;
      case kind::call_refused:
        close_call(e.task, e.ts, "refused", false, e.a != 0 ? R"(,"gone":true)" : "");
        break;
      case kind::selected:
        instant(e.task, e.ts, "select",
                R"("position":)" + std::to_string(e.a) + "," + entry_args(e.task, e.entry));
        break;
      case kind::wait_begin:
        t.waits.push_back({e.ts, e.a, e.b});
        break;
      case kind::wait_end: {
        if (t.waits.empty()) break;
        const open_wait w = t.waits.back();
        t.waits.pop_back();
        std::string args = R"("state":")" + std::string(state_text(w.state)) + "\"";
        if (w.deadline != INT64_MAX) {
          args += R"(,"deadline_us":)" + micros(w.deadline) + R"(,"lateness_us":)" + span(e.b);
        }
        t.slices.push_back({w.start, e.ts, state_text(w.state), args});
        if (t.rendezvous.open && t.rendezvous.pending) start_rendezvous(e.task, e.ts);
        break;
      }
      case kind::failure:
        instant(e.task, e.ts, std::string("failure ") + full_name(static_cast<failure_kind>(e.a)),
                R"("message":")" + escaped(e.text) + R"(","in":")" +
                    (e.other == 0 ? "body" : "rendezvous") + "\"");
        break;
      case kind::cancelled: {
        std::string args = R"("cause":")" + std::string(cause_text(e.a)) + "\"";
        if (e.other != 0) args += R"(,"by":")" + escaped(who(e.other)) + "\"";
        instant(e.task, e.ts, "cancelled", args);
        break;
      }
      case kind::scope_deadline:
        instant(e.task, e.ts, "scope deadline", R"("master":)" + std::to_string(e.a));
        break;
      case kind::text:
        break;
    }
  }

  // Makes the slices of one track nest: a slice that ends after the one
  // holding it stretches its holder (and the holder's holders).
  static void nest(std::vector<slice>& slices) {
    std::stable_sort(slices.begin(), slices.end(), [](const slice& x, const slice& y) {
      return x.start != y.start ? x.start < y.start : x.end > y.end;
    });
    std::vector<std::size_t> holders;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      while (!holders.empty() && slices[holders.back()].end <= slices[i].start)
        holders.pop_back();
      for (const std::size_t h : holders)
        slices[h].end = std::max(slices[h].end, slices[i].end);
      holders.push_back(i);
    }
  }

  std::vector<event> events_;
  std::int64_t origin_ = 0;
  std::map<std::uint32_t, track> tracks_;
  std::vector<item> flows_;
  std::uint64_t flow_count_ = 0;
};

}  // namespace

void start() {
  internal::trace::fill_reserve();
  const internal::trace::clock_pair now = internal::trace::read_pair();
  internal::trace::started_time.store(now.time, std::memory_order_relaxed);
  internal::trace::started_stamp.store(now.stamp, std::memory_order_relaxed);
  internal::trace::on.store(true, std::memory_order_relaxed);
  internal::rts_lock.lock_shared();
  for (task_id t = internal::all_tasks_list; t != nullptr; t = t->all_tasks_link) {
    internal::trace::record(kind::exists, t, nullptr, 0, 0, 0, {});
    if (const std::string* names = t->entry_names.load(std::memory_order_acquire))
      internal::trace::record_entry_names(t, names, t->entry_num);
  }
  internal::rts_lock.unlock_shared();
}

void stop() {
  internal::trace::on.store(false, std::memory_order_relaxed);
}

bool enabled() {
  return internal::trace::active();
}

std::uint64_t recorded_events() {
  std::uint64_t n = 0;
  for (thread_log* log = internal::trace::all_logs.load(std::memory_order_acquire); log != nullptr;
       log = log->next_log) {
    for (const block* b = log->first; b != nullptr; b = b->next.load(std::memory_order_acquire))
      n += b->used.load(std::memory_order_acquire);
  }
  return n;
}

std::uint64_t dropped_events() {
  std::uint64_t n = 0;
  for (thread_log* log = internal::trace::all_logs.load(std::memory_order_acquire); log != nullptr;
       log = log->next_log)
    n += log->dropped.load(std::memory_order_relaxed);
  return n;
}

bool write_json(const char* path) {
  const std::string text =
      converter(collect({internal::trace::started_stamp.load(std::memory_order_relaxed),
                         internal::trace::started_time.load(std::memory_order_relaxed)},
                        internal::trace::read_pair()))
          .json();
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace trace

}  // namespace tasking
