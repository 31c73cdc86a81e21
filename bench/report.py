#!/usr/bin/env python3
"""Prints the ratios of the runtime's figures to their baselines.

Reads what bench/run left in one folder: the Google Benchmark JSON files of
entries_bench, tasks_bench, clock_bench and lines_bench (median of the
repetitions, real time), lateness.json and program.json. Every ratio is
runtime / baseline from the same run, so below 1.0 the runtime is faster.
Exits with status 0 whether or not a target is met: the table says which.

Usage: report.py RESULTS_DIR
"""

import json
import os
import sys


def load_benchmarks(folder):
    """Median real time in ns, and the counters, of every benchmark run."""
    runs = {}
    for name in ("entries_bench", "tasks_bench", "clock_bench", "lines_bench"):
        with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            runs[b["run_name"]] = dict(b, real_ns=b["real_time"] * scale)
    return runs


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.1f} ns"


class Table:
    def __init__(self):
        self.rows = []

    def ratio(self, label, runtime_ns, baseline_ns, limit=None):
        """A row runtime / baseline; `limit` is the target ratio, if any."""
        if runtime_ns is None or baseline_ns is None:
            self.rows.append((label, "missing", "", "", "", ""))
            return
        r = runtime_ns / baseline_ns
        target = "" if limit is None else f"<= {limit:g}"
        verdict = "" if limit is None else ("ok" if r <= limit else "MISSED")
        self.rows.append((label, fmt_ns(runtime_ns), fmt_ns(baseline_ns), f"{r:.2f}", target,
                          verdict))

    def figure(self, label, value, unit, limit=None, exact=False):
        """A row with an absolute figure against an absolute target."""
        if value is None:
            self.rows.append((label, "missing", "", "", "", ""))
            return
        if exact:
            target, ok = f"= {limit:g}", value == limit
        elif limit is not None:
            target, ok = f"<= {limit:g} {unit}", value <= limit
        else:
            target, ok = "", None
        verdict = "" if ok is None else ("ok" if ok else "MISSED")
        self.rows.append((label, f"{value:g} {unit}", "", "", target, verdict))

    def print(self):
        head = ("figure", "runtime", "baseline", "ratio", "target", "")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
        print(line(head))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print(line(r))


def main():
    folder = sys.argv[1]
    runs = load_benchmarks(folder)
    ns = lambda name: runs[name]["real_ns"] if name in runs else None
    t = Table()

    condvar = ns("BM_condvar_round_trip/real_time")
    futex = ns("BM_futex_round_trip/spin_us:0/real_time")
    futex_spin = ns("BM_futex_round_trip/spin_us:10/real_time")
    for path in ("accept_call", "selective_wait"):
        rt = ns(f"BM_rendezvous/{path}/real_time")
        t.ratio(f"round trip, {path} / condvar", rt, condvar, 1.0)
        t.ratio(f"round trip, {path} / futex", rt, futex)
        t.ratio(f"round trip, {path} / futex 10us spin", rt, futex_spin, 2.0)
    t.ratio("poll, nothing pending / mutex + 3 heads", ns("BM_poll_nothing_pending"),
            ns("BM_poll_baseline"))
    for n in (1, 2, 4, 8):
        t.ratio(f"throughput, {n} caller(s) / condvar (time per batch)",
                ns(f"BM_rendezvous_throughput/callers:{n}/real_time"),
                ns(f"BM_condvar_throughput/callers:{n}/real_time"))
    t.ratio("clock / clock_gettime", ns("BM_clock"), ns("BM_clock_gettime"), 1.1)
    t.ratio("put_line / write(2)", ns("BM_put_line"), ns("BM_write"), 1.1)
    for n in (1, 100, 1000):
        t.ratio(f"task life, {n} task(s) / pthread", ns(f"BM_task_life/tasks:{n}/real_time"),
                ns(f"BM_pthread_life/tasks:{n}/real_time"), 1.3 if n == 1000 else None)
    per_100 = ns("BM_task_life/tasks:100/real_time")
    per_1000 = ns("BM_task_life/tasks:1000/real_time")
    if per_100 is not None and per_1000 is not None:
        t.ratio("task life per task, 1000 / 100", per_1000 / 1000, per_100 / 100, 1.0)

    with open(os.path.join(folder, "lateness.json"), encoding="utf-8") as f:
        loops = json.load(f)["loops"]
    by = {(l["loop"], l["period_ns"]): l for l in loops}
    for period in sorted({l["period_ns"] for l in loops}):
        ms = period // 1_000_000
        rt, base = by.get(("delay_until", period)), by.get(("clock_nanosleep", period))
        if rt is None or base is None:
            continue
        for key, name in (("median_ns", "median"), ("p99_ns", "p99")):
            t.ratio(f"lateness {ms} ms, {name} / clock_nanosleep", rt[key], base[key], 1.1)
        t.ratio(f"lateness {ms} ms, max / clock_nanosleep", rt["max_ns"], base["max_ns"])
        t.figure(f"lateness {ms} ms, early wake-ups", rt["early"], "", 0, exact=True)
        t.figure(f"lateness {ms} ms, last deadline error", rt["deadline_error_ns"], "ns", 0,
                 exact=True)

    with open(os.path.join(folder, "program.json"), encoding="utf-8") as f:
        program = json.load(f)
    t.figure("whole program, exit status", program["exit_status"], "", 0, exact=True)
    t.figure("whole program, CPU time (user + system)", round(program["cpu_ms"], 1), "ms", 9)
    t.figure("whole program, peak RSS", round(program["peak_rss_kib"] * 1024 / 1e6, 2), "MB", 4)
    t.figure("whole program, wall time", round(program["wall_s"], 2), "s")

    print()
    print("Sleeps per call (voluntary context switches; 0 = no sleep and wake-up):")
    for name in ("BM_rendezvous/accept_call/real_time", "BM_rendezvous/selective_wait/real_time",
                 "BM_condvar_round_trip/real_time", "BM_futex_round_trip/spin_us:0/real_time",
                 "BM_futex_round_trip/spin_us:10/real_time"):
        if name in runs:
            b = runs[name]
            print(f"  {name.removesuffix('/real_time'):<42} caller {b['caller_sleeps']:.3f}"
                  f"  owner {b['owner_sleeps']:.3f}  ({fmt_ns(b['real_ns'])} per call)")
    print()
    print("Ratios, runtime / baseline, in the same run (medians of the repetitions):")
    t.print()


if __name__ == "__main__":
    main()
