#!/usr/bin/env python3
"""Runs one program of tests/trace_program, reads the trace it wrote and
checks its events: for every program, that the events after the tracks'
names are in order of time, that every call has its outcome and every
rendezvous its flow arrow from the call, and that the slices of every track
nest; then what the program did:

  calls    the tracks and their names, the calls and their rendezvous (a
           typed entry named by its type), the failure, the periodic delays,
           and the picture tools/timeline draws of it
  threads  a track per thread that is not a task, each call with its outcome
  marks    calls withdrawn and served, a cancellation and a scope's deadline
  unserved each call not served with its outcome and its mark on its
           caller's track: refused (on a task that has completed, or as its
           server completed with the call queued) or cancelled; a call left
           open by its owner's end failed

    trace_test.py TRACE_PROGRAM PROGRAM JSON_FILE
"""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TIMELINE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "tools", "timeline")


def fail(message):
    print("trace_test: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Trace:
    def __init__(self, path):
        with open(path) as f:
            self.data = json.load(f)
        self.events = self.data["traceEvents"]
        self.names = {e["tid"]: e["args"]["name"] for e in self.events
                      if e["ph"] == "M" and e["name"] == "thread_name"}
        self.tid = {name.rsplit(" #", 1)[0]: t for t, name in self.names.items()}

    def on(self, track, ph, name=None):
        found = [e for e in self.events if e["tid"] == track and e["ph"] == ph and
                 (name is None or e["name"].startswith(name))]
        return sorted(found, key=lambda e: e["ts"])


def check_every_trace(trace):
    events = trace.events
    # The tracks' names first, then every other event in order of time.
    timed = [e for e in events if e["ph"] != "M"]
    check(all(e["ph"] == "M" for e in events[:len(events) - len(timed)]),
          "a track's name after the events")
    for a, b in zip(timed, timed[1:]):
        check(a["ts"] <= b["ts"], "not in order of time: %s before %s" % (a, b))
    # Every call ends with its outcome; every rendezvous has its arrow.
    for call in (e for e in events if e["ph"] == "X" and e["name"].startswith("call ")):
        check("outcome" in call["args"], "a call without its outcome: %s" % call)
    starts = {e["id"]: e for e in events if e["ph"] == "s"}
    finishes = {e["id"]: e for e in events if e["ph"] == "f"}
    check(starts.keys() == finishes.keys(), "flows without both ends: %s %s" % (starts, finishes))
    meetings = [e for e in events if e["ph"] == "X" and e["name"].startswith("rendezvous")]
    check(len(meetings) == len(finishes), "%d rendezvous, %d flows" % (len(meetings), len(finishes)))
    for m in meetings:
        check(any(f["tid"] == m["tid"] and f["ts"] == m["ts"] for f in finishes.values()),
              "a rendezvous without its arrow: %s" % m)
    # On every track, slices nest.
    for track in trace.names:
        stack = []
        for s in sorted(trace.on(track, "X"), key=lambda e: (e["ts"], -e["dur"])):
            end = s["ts"] + s["dur"]
            # Times are rounded to the nanosecond: a slice that starts where
            # the one before ended may seem to start a little inside it.
            while stack and stack[-1] <= s["ts"] + 0.002:
                stack.pop()
            check(not stack or end <= stack[-1] + 0.002,
                  "slices overlap on %s: %s" % (trace.names[track], s))
            stack.append(end)
    check(trace.data["otherData"]["dropped_events"] == 0, "events were dropped")


def main():
    program, scenario, path = sys.argv[1], sys.argv[2], sys.argv[3]
    run = subprocess.run([program, scenario, path], capture_output=True, text=True, timeout=50)
    check(run.returncode == 0 and run.stderr == "",
          "the program failed: %d %s" % (run.returncode, run.stderr))
    trace = Trace(path)
    check_every_trace(trace)
    {"calls": check_calls, "threads": check_threads, "marks": check_marks,
     "unserved": check_unserved}[scenario](trace, path)
    print("trace_test: %s: %d events checked" % (scenario, len(trace.events)))


def check_calls(trace, path):
    events, names, tid, on = trace.events, trace.names, trace.tid, trace.on
    for task in ("main_task", "server", "ticker"):
        check(task in tid, "no track for %s: %s" % (task, names))
    main_t, server_t, ticker_t = tid["main_task"], tid["server"], tid["ticker"]
    check(names[main_t] == "main_task #1", "the environment task is not #1")

    # The server's life, in order.
    instants = [e["name"] for e in on(server_t, "i")]
    check(instants == ["created", "activated", "failure CONSTRAINT_ERROR",
                       "failure CONSTRAINT_ERROR", "terminated"],
          "server's instants: %s" % instants)
    rendezvous_failure, body_failure = on(server_t, "i", "failure")
    check(rendezvous_failure["args"] == {"message": "ask: no answer", "in": "rendezvous"},
          "the rendezvous failure: %s" % rendezvous_failure)
    check(body_failure["args"]["in"] == "body", "the body's failure: %s" % body_failure)

    # Two calls, each holding its rendezvous, joined by a flow arrow.
    calls = on(main_t, "X", "call server.ask")
    meetings = on(server_t, "X", "rendezvous ask")
    check(len(calls) == 2 and len(meetings) == 2,
          "%d calls, %d rendezvous" % (len(calls), len(meetings)))
    starts = [e for e in events if e["ph"] == "s"]
    finishes = {e["id"]: e for e in events if e["ph"] == "f"}
    check(len(starts) == 2 and len(finishes) == 2, "flows: %s" % starts)
    # The second call's accept body failed: the caller raised its failure.
    outcomes = [(c["args"]["outcome"], c["args"]["served"], c["args"].get("failure"))
                for c in calls]
    check(outcomes == [("completed", True, None), ("failed", True, "CONSTRAINT_ERROR")],
          "the calls' outcomes: %s" % outcomes)
    for call, meeting, flow in zip(calls, meetings, sorted(starts, key=lambda e: e["ts"])):
        check(call["args"]["owner"] == names[server_t], "call: %s" % call)
        check(meeting["args"]["caller"] == "main_task #1", "rendezvous: %s" % meeting)
        check(call["args"]["entry_name"] == "ask" and meeting["args"]["entry_name"] == "ask",
              "the entry's name: %s %s" % (call, meeting))
        check(call["ts"] <= meeting["ts"] and
              meeting["ts"] + meeting["dur"] <= call["ts"] + call["dur"] + 0.002,
              "the rendezvous %s is not within its call %s" % (meeting, call))
        arrow_end = finishes[flow["id"]]
        check(flow["tid"] == main_t and flow["ts"] == call["ts"], "flow start: %s" % flow)
        check(arrow_end["tid"] == server_t and arrow_end["ts"] == meeting["ts"],
              "flow end: %s" % arrow_end)
    check(calls[0]["ts"] + calls[0]["dur"] <= calls[1]["ts"], "the calls overlap")
    check(meetings[0]["ts"] > on(server_t, "i", "activated")[0]["ts"],
          "a rendezvous before the server's body started")

    # Three periodic delays two milliseconds apart, each woken after its deadline.
    delays = on(ticker_t, "X", "delay_sleep")
    check(len(delays) == 3, "ticker's delays: %s" % delays)
    deadlines = [d["args"]["deadline_us"] for d in delays]
    for a, b in zip(deadlines, deadlines[1:]):
        check(abs(b - a - 2000.0) < 0.01, "deadlines not one period apart: %s" % deadlines)
    for d in delays:
        check(d["args"]["lateness_us"] >= 0, "woken before its deadline: %s" % d)
        check(d["ts"] + d["dur"] >= d["args"]["deadline_us"] - 0.002, "ended early: %s" % d)

    check_picture(path, names)


def check_threads(trace, path):
    threads = sorted(n for n in trace.names.values() if n.startswith("thread "))
    check(threads == ["thread %d" % i for i in range(1, 5)],
          "the threads' tracks: %s" % trace.names)
    server = trace.tid["server"]
    callers = []
    for name in threads:
        track = [t for t, n in trace.names.items() if n == name][0]
        calls = trace.on(track, "X", "call ")
        check(len(calls) == 1 and calls[0]["name"] == "call server.ask" and
              calls[0]["args"]["outcome"] == "completed" and calls[0]["args"]["served"],
              "%s's calls: %s" % (name, calls))
        check(any(f["tid"] == track for f in trace.events if f["ph"] == "s"),
              "%s's call has no arrow" % name)
        callers.append(name)
    meetings = trace.on(server, "X", "rendezvous ask")
    check(sorted(m["args"]["caller"] for m in meetings) == callers,
          "the server served %s" % [m["args"] for m in meetings])


def check_marks(trace, path):
    main_t, sleeper, late = trace.tid["main_task"], trace.tid["sleeper"], trace.tid["late"]
    calls = [(c["args"]["form"], c["args"]["outcome"], c["args"]["served"])
             for c in trace.on(main_t, "X", "call server.ask")]
    check(calls == [("conditional", "withdrawn", False), ("timed", "withdrawn", False),
                    ("timed", "completed", True)], "the calls on ask: %s" % calls)
    withdrawn = [i["args"]["form"] for i in trace.on(main_t, "i", "call withdrawn")]
    check(withdrawn == ["conditional", "timed"], "withdrawn marks: %s" % withdrawn)
    cancelled = trace.on(sleeper, "i", "cancelled")
    check(len(cancelled) == 1 and cancelled[0]["args"] == {"cause": "cancel", "by": "main_task #1"},
          "the sleeper's cancellation: %s" % cancelled)
    check([i["args"]["in"] for i in trace.on(sleeper, "i", "failure TASKING.CANCELLED")] == ["body"],
          "the sleeper's body's end")
    deadline = trace.on(main_t, "i", "scope deadline")
    late_cancelled = trace.on(late, "i", "cancelled")
    check(len(deadline) == 1 and len(late_cancelled) == 1 and
          late_cancelled[0]["args"] == {"cause": "scope deadline"} and
          deadline[0]["ts"] <= late_cancelled[0]["ts"],
          "the scope's deadline: %s, then %s" % (deadline, late_cancelled))
    with tempfile.TemporaryDirectory() as d:
        svg = os.path.join(d, "trace.svg")
        run = subprocess.run([sys.executable, TIMELINE, "--trace", path, "--svg", svg],
                             capture_output=True, text=True, timeout=50)
        check(run.returncode == 0, "timeline --trace failed: %s" % run.stderr)
        classes = [e.get("class") for e in ET.parse(svg).getroot().iter()]
    for mark, count in (("cancelled", 2), ("withdrawn", 2), ("scope-deadline", 1)):
        check(classes.count(mark) == count, "%d %s marks drawn" % (classes.count(mark), mark))


# The unserved program's calls on each caller's track, in order: the
# callee, its entry, the call's form, its outcome, whether it was served,
# and its "failure" or, for a call that a handle refused once the callee's
# master had completed, "gone".
UNSERVED = {
    "main_task": [("ended", "ask", "simple", "refused", False, None),
                  ("ended", "ask", "conditional", "refused", False, None),
                  ("ended", "ask", "timed", "refused", False, None),
                  ("ended", "ask", "simple", "refused", False, "gone"),
                  ("abandoning", "1", "simple", "failed", True, "TASKING_ERROR"),
                  ("closing", "go", "simple", "completed", True, None)],
    "thread 1": [("ended", "ask", "simple", "refused", False, None)],
    "released_caller": [("closing", "ask", "simple", "refused", False, None)],
    "cancelled_caller": [("closing", "ask", "simple", "cancelled", False, None)],
}


def check_unserved(trace, path):
    for caller, expected in UNSERVED.items():
        check(caller in trace.tid, "no track for %s: %s" % (caller, trace.names))
        track = trace.tid[caller]
        calls = trace.on(track, "X", "call ")
        found = []
        for c in calls:
            a = c["args"]
            callee = a["owner"].rsplit(" #", 1)[0]
            entry = a.get("entry_name", str(a["entry"]))
            check(c["name"] == "call %s.%s" % (callee, entry), "a call's name: %s" % c)
            found.append((callee, entry, a["form"], a["outcome"], a["served"],
                          a.get("failure", "gone" if a.get("gone") else None)))
        check(found == expected, "%s's calls: %s" % (caller, found))
        # A mark for each call not served, where it ended (within its slice,
        # which the caller's wait past the end may stretch), with its args.
        marks = trace.on(track, "i", "call ")
        unserved = [c for c in calls if not c["args"]["served"]]
        check([(m["name"], m["args"]) for m in marks] ==
              [("call " + c["args"]["outcome"], c["args"]) for c in unserved] and
              all(c["ts"] <= m["ts"] <= c["ts"] + c["dur"] + 0.002 for m, c in zip(marks, unserved)),
              "%s's marks: %s" % (caller, marks))
    with tempfile.TemporaryDirectory() as d:
        svg = os.path.join(d, "trace.svg")
        run = subprocess.run([sys.executable, TIMELINE, "--trace", path, "--svg", svg],
                             capture_output=True, text=True, timeout=50)
        check(run.returncode == 0, "timeline --trace failed: %s" % run.stderr)
        classes = [e.get("class") for e in ET.parse(svg).getroot().iter()]
    for mark, count in (("refused", 6), ("call-cancelled", 1)):
        check(classes.count(mark) == count, "%d %s marks drawn" % (classes.count(mark), mark))
    for name in ("thread 1: 1 calls made", "main_task #1: 6 calls made"):
        check(name in run.stdout, "summary: %s" % run.stdout)


def check_picture(path, names):
    """tools/timeline --trace draws a lane per task, an arrow per call and the
    ticker's lateness."""
    with tempfile.TemporaryDirectory() as d:
        svg = os.path.join(d, "trace.svg")
        run = subprocess.run([sys.executable, TIMELINE, "--trace", path, "--svg", svg],
                             capture_output=True, text=True, timeout=50)
        check(run.returncode == 0, "timeline --trace failed: %s" % run.stderr)
        root = ET.parse(svg).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    by_class = {}
    for e in root.iter():
        by_class.setdefault(e.get("class"), []).append(e)
    lanes = sorted(e.text for e in by_class.get("lane", []))
    check(lanes == sorted(names.values()), "lanes %s, tasks %s" % (lanes, names))
    check(len(by_class.get("arrow", [])) == 2, "arrows: %d" % len(by_class.get("arrow", [])))
    check(len(by_class.get("lateness", [])) == 3, "lateness marks: %d"
          % len(by_class.get("lateness", [])))
    check(len(by_class.get("failure", [])) == 2, "failure marks")
    check(root.tag == ns + "svg", "not an SVG")
    check("server" in run.stdout and "2 calls drawn as arrows" in run.stdout,
          "summary: %s" % run.stdout)


if __name__ == "__main__":
    main()
