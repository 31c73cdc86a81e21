#!/usr/bin/env python3
"""Runs tests/trace_program, reads the trace it wrote and checks its events,
in order: the tracks and their names, the calls and their rendezvous, the
flow from each call to its accept, the failure, the periodic delays, and
that the slices of every track nest.

    trace_test.py TRACE_PROGRAM JSON_FILE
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


def main():
    program, path = sys.argv[1], sys.argv[2]
    run = subprocess.run([program, path], capture_output=True, text=True, timeout=50)
    check(run.returncode == 0 and run.stderr == "",
          "the program failed: %d %s" % (run.returncode, run.stderr))
    with open(path) as f:
        trace = json.load(f)
    events = trace["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events
             if e["ph"] == "M" and e["name"] == "thread_name"}
    tid = {name.rsplit(" #", 1)[0]: t for t, name in names.items()}
    for task in ("main_task", "server", "ticker"):
        check(task in tid, "no track for %s: %s" % (task, names))
    main_t, server_t, ticker_t = tid["main_task"], tid["server"], tid["ticker"]
    check(names[main_t] == "main_task #1", "the environment task is not #1")

    def on(track, ph, name=None):
        found = [e for e in events if e["tid"] == track and e["ph"] == ph and
                 (name is None or e["name"].startswith(name))]
        return sorted(found, key=lambda e: e["ts"])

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
    calls = on(main_t, "X", "call server.1")
    meetings = on(server_t, "X", "rendezvous entry 1")
    check(len(calls) == 2 and len(meetings) == 2,
          "%d calls, %d rendezvous" % (len(calls), len(meetings)))
    starts = [e for e in events if e["ph"] == "s"]
    finishes = {e["id"]: e for e in events if e["ph"] == "f"}
    check(len(starts) == 2 and len(finishes) == 2, "flows: %s" % starts)
    for call, meeting, flow in zip(calls, meetings, sorted(starts, key=lambda e: e["ts"])):
        check(call["args"]["owner"] == names[server_t] and call["args"]["outcome"] == "completed",
              "call: %s" % call)
        check(meeting["args"]["caller"] == "main_task #1", "rendezvous: %s" % meeting)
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

    # On every track, slices nest.
    for track in names:
        stack = []
        for s in sorted(on(track, "X"), key=lambda e: (e["ts"], -e["dur"])):
            end = s["ts"] + s["dur"]
            # Times are rounded to the nanosecond: a slice that starts where
            # the one before ended may seem to start a little inside it.
            while stack and stack[-1] <= s["ts"] + 0.002:
                stack.pop()
            check(not stack or end <= stack[-1] + 0.002,
                  "slices overlap on %s: %s" % (names[track], s))
            stack.append(end)
    check(trace["otherData"]["dropped_events"] == 0, "events were dropped")
    check_picture(path, names)
    print("trace_test: %d events checked, and their picture" % len(events))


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
