// A trace of the runtime: what every task did, when, and with whom, written
// as Chrome trace-event JSON (Perfetto and chrome://tracing open it).
//
//   tasking::trace::start();
//   ... the program runs ...
//   tasking::trace::stop();
//   tasking::trace::write_json("run.json");
//
// What is recorded, while tracing is on: a task created, activated (its body
// starts), terminated, cancelled (by whom, and why: a cancel of it or of an
// ancestor, its master cancelled, its master's deadline); a master's
// deadline reached; an entry call offered (caller, owner, entry, and its
// form: simple, timed or conditional), queued, accepted, and how it ended:
// completed; failed (served, but the caller raises a failure: its accept
// body's, or TASKING_ERROR when its owner ended in the rendezvous);
// withdrawn (at its deadline, or at once when conditional); cancelled
// (withdrawn by its caller's cancellation); or refused (its owner had
// completed, or completed with the call still queued; a typed handle's
// call on a task that has completed is recorded the same, even after the
// task's master has completed); the position a select or an accept
// took; every wait of a task (for a call, a caller, a delay, its
// dependents, its chain) from its start to its end, with the deadline of a
// timed wait and the lateness at wake-up; a failure that ended a body or a
// rendezvous, with its kind and message (its first 100 characters); the
// names of a typed task's entries (typed_entries.h), at its creation.
//
// Costs. Off (the default), each place that could record tests one relaxed
// atomic flag. On, each event reads the monotonic clock and writes one
// 64-byte record into a buffer of the recording thread's own: no lock and
// no allocation per event. A buffer is made of blocks of 4095 events
// (256 KiB, their pages mapped at once); a thread takes its first block at
// its first event, and its next one when a block is full, from a reserve of
// 64 blocks (16 MiB) that start() maps, or maps one itself once the reserve
// is used up. A thread keeps at most 1 Mi events (64 MiB); later ones are
// dropped and counted, and write_json says how many. The buffers live until
// the process ends; the buffer of a thread that has ended is taken over by
// the next thread that records, so a program holds as many buffers as it
// had recording threads at once.
//
// The file. One track per task (its thread id is the task's number, as in
// snapshot.h, and it is named "<name> #<number>", as the view names it:
// "main_task #1"), and one per thread that is not a task but calls, an
// adopted thread (tasks.h: adopt_thread), named "thread N" (N counts the
// threads adopted, from 1; its thread id is N plus 2^30): on the owner's
// track a slice per rendezvous, from the accept to the end of the call
// ("rendezvous deposit", a typed entry named by its type; "rendezvous entry
// 2" for a raw one); on the caller's a slice per call, from its offer to its
// end ("call buffer.deposit", its args: form, outcome, and whether it was
// served; a failed one its "failure", the kind the caller raises; one a
// handle refused after the task's master had completed "gone": true), and
// on every task's track a slice per wait; a flow arrow from
// each call's offer to its accept; an instant event for everything else:
// "created", "activated", "terminated", "failure <KIND>" (in a body or a
// rendezvous), "cancelled" (its cause, and who cancelled when a task did),
// "scope deadline" (on the track of the master's owner), "call withdrawn",
// "call refused" and "call cancelled" (a call not served, on its caller's
// track where it ended, with the call's args).
// The tracks' names come first; then every event in order of time (its
// "ts"), and at one time a slice before the slices it holds and before the
// instants and flows of that time. Times are in microseconds from the
// first recorded event, on the real clock; the deadlines and lateness of
// waits are on real_time::clock(), which under a virtual clock
// (real_time/virtual_clock.h) is virtual time and then does not match the
// events' times. Slices on one track are nested: a slice that would
// end after the one that holds it stretches its holder.
#pragma once

#if __cplusplus < 202002L
#error "the tasking runtime needs C++20 or later: compile with -std=c++20"
// A header that does not exist ends the compilation here, before the
// errors that C++17 would give the rest.
#include <the_tasking_runtime_needs_cpp20>
#endif

#include <cstdint>

namespace tasking::trace {

// Begins recording: only the events from now on are written. Fills the
// reserve of blocks up again (mapping them takes some milliseconds). Records, for
// every task alive now, its name and number, so that a trace started late
// still names every track.
void start();

// Ends recording. Threads in the middle of an event finish it.
void stop();

// Whether events are being recorded: after start, before stop.
bool enabled();

// Writes every event recorded since the last start to `path` as one JSON
// object {"traceEvents": [...], ...}, in the order above. May be called while
// tasks run (it writes what their buffers hold then). Returns false when the
// file cannot be written.
bool write_json(const char* path);

// The events held in every thread's buffer (since the process started).
std::uint64_t recorded_events();

// The events dropped because a thread's buffer was full.
std::uint64_t dropped_events();

}  // namespace tasking::trace
