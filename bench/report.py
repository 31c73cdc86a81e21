#!/usr/bin/env python3
"""Prints the runtime's figures beside their baselines, with the ratios.

Reads what bench/run left in one folder: round_trips.json; the Google
Benchmark JSON files of entries_bench, tasks_bench, clock_bench and
lines_bench (median of the repetitions, real time); lateness.json; the
strace -c summaries of the periodic loop and of both programs; program-N.json
and handwritten-N.json (medians over N). Every ratio is runtime / baseline from the same run, so
below 1.0 the runtime is faster or cheaper. Rows with a target say whether it
was met; rows without one are there to compare. Exits with status 0 whether
or not a target is met.

Usage: report.py RESULTS_DIR
"""

import json
import os
import re
import sys


def load(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load_benchmarks(folder):
    """Median real time in ns of every Google Benchmark run."""
    runs = {}
    for name in ("entries_bench", "tasks_bench", "clock_bench", "lines_bench"):
        data = load(folder, name + ".json")
        if data is None:
            continue
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            runs[b["run_name"]] = b["real_time"] * scale
    return runs


def median_runs(folder, prefix):
    """The median of each figure over PREFIX-1.json, PREFIX-2.json, ..."""
    runs = []
    while (r := load(folder, f"{prefix}-{len(runs) + 1}.json")) is not None:
        runs.append(r)
    if not runs:
        return None
    return {k: sorted(r[k] for r in runs)[len(runs) // 2] for k in runs[0]}


def strace_calls(folder, name):
    """Calls per system call, and their total, from an strace -c summary."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    calls = {}
    total = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]) and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
            elif fields and fields[-1] == "total":
                total = int(fields[3])
    calls["total"] = total or sum(calls.values())
    return calls


def fmt_ns(ns):
    if ns is None:
        return "missing"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.0f} ns"


class Table:
    def __init__(self):
        self.rows = []

    def ratio(self, label, runtime, baseline, limit=None, fmt=fmt_ns):
        """A row runtime / baseline; `limit` is the target ratio, if any."""
        if runtime is None or baseline is None or baseline == 0:
            # A target without its figures is not met either: say so.
            self.rows.append((label, fmt(runtime) if runtime is not None else "missing",
                              fmt(baseline) if baseline is not None else "missing", "",
                              "" if limit is None else f"<= {limit:g}",
                              "" if limit is None else "NOT MEASURED"))
            return
        r = runtime / baseline
        target = "" if limit is None else f"<= {limit:g}"
        verdict = "" if limit is None else ("ok" if r <= limit else "MISSED")
        self.rows.append((label, fmt(runtime), fmt(baseline), f"{r:.2f}", target, verdict))

    def figure(self, label, value, text, limit=None, exact=False):
        """A row with an absolute figure against an absolute target."""
        if value is None:
            self.rows.append((label, "missing", "", "", "", ""))
            return
        if exact:
            target, ok = f"= {limit:g}", value == limit
        elif limit is not None:
            target, ok = f"<= {limit:g}", value <= limit
        else:
            target, ok = "", None
        verdict = "" if ok is None else ("ok" if ok else "MISSED")
        self.rows.append((label, text, "", "", target, verdict))

    def heading(self, text):
        self.rows.append((text, "", "", "", "", ""))

    def print(self):
        head = ("figure", "runtime", "baseline", "ratio", "target", "")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
        print(line(head))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print(line(r))


PLACEMENTS = ("pinned", "two_cpus", "all_cpus", "one_core")
IMPLS = ("runtime", "runtime_term", "condvar", "atomic_wait", "futex", "futex_spin", "pure_spin", "go_channel")


def go_status(folder):
    """What became of the Go baselines: built, not installed, or a failed build."""
    path = os.path.join(folder, "go-status.txt")
    if not os.path.exists(path):
        return "no record of the Go build"
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


def round_trip_tables(rt, go):
    """The placement-by-implementation matrix with the load beside each."""
    by = {(r["placement"], r["impl"]): r for r in rt["round_trips"]}
    placements = [p for p in PLACEMENTS if any(k[0] == p for k in by)]
    print(f"Round trips, medians over the repetitions (pinned, two_cpus and one_core on CPUs "
          f"{rt['cpus']}, the least busy when the run started); sleeps are voluntary context "
          f"switches per trip; yields, spins, met and beside (a partner found on the "
          f"waiter's own CPU) the runtime's own wait counts per trip:")
    print(f"  {'placement':<10} {'implementation':<14} {'p50':>10} {'p99':>10} {'CPU/trip':>10} "
          f"{'sleeps':>7} {'yields':>7} {'spins':>7} {'met':>7} {'beside':>7}")
    for p in placements:
        load = by.get((p, "load"))
        if load is not None:
            print(f"  {p:<10} load of the window: {load['others_busy']:.1f} other CPUs busy, "
                  f"load average {load['loadavg']:.1f}")
        for i in IMPLS:
            r = by.get((p, i))
            if r is None:
                if i == "go_channel":
                    print(f"  {p:<10} {i:<14} skipped ({go})")
                continue
            counts = (f"{r['yields']:>7.3f} {r['spins']:>7.3f} {r['spins_met']:>7.3f} "
                      f"{r.get('beside', 0):>7.3f}" if i.startswith("runtime") else "")
            print(f"  {p:<10} {i:<14} {fmt_ns(r['p50_ns']):>10} {fmt_ns(r['p99_ns']):>10} "
                  f"{fmt_ns(r['cpu_ns']):>10} {r['sleeps']:>7.3f} {counts}".rstrip())
    print()
    callers = rt.get("callers", [])
    if callers:
        print("K callers on one owner, unpinned, per call: wall time, CPU time of the whole "
              "process, sleeps (voluntary context switches); twin: the calls by hand on K threads "
              "and a server thread (a lock-free ring, futex waits after a 10 us spin), whether it "
              "served every call once, and its CPU per call over Go's; spins, met and beside (a "
              "partner found on the waiter's own CPU): the runtime's; load: the other CPUs busy "
              "over the K's runs, and the load average as they began:")
        cols = lambda name: f"{name:>10} {'CPU':>10} {'sleeps':>7}"
        print(f"  {'K':>3} {cols('runtime')} {cols('twin')} {'served':>6} {'twin/Go':>7} "
              f"{cols('condvar')} {cols('Go')} {'spins':>7} {'met':>7} {'beside':>7} {'load':>5} "
              f"{'avg':>5}")
        for c in callers:
            def cells(name):
                wall, cpu = c.get(f"{name}_wall_ns"), c.get(f"{name}_cpu_ns")
                if wall is None:
                    return f"{'skipped':>10} {'':>10} {'':>7}"
                return f"{fmt_ns(wall):>10} {fmt_ns(cpu):>10} {c[f'{name}_sleeps']:>7.3f}"
            served = {True: "ok", False: "WRONG"}.get(c.get("twin_served_once"), "")
            go_cpu, twin_cpu = c.get("go_cpu_ns"), c.get("twin_cpu_ns")
            twin_go = f"{twin_cpu / go_cpu:.2f}" if go_cpu and twin_cpu is not None else ""
            load = (f" {c['others_busy']:>5.1f} {c['loadavg']:>5.1f}" if "others_busy" in c
                    else "")
            print(f"  {c['k']:>3} {cells('runtime')} {cells('twin')} {served:>6} {twin_go:>7} "
                  f"{cells('condvar')} {cells('go')} {c.get('spins', 0):>7.3f} "
                  f"{c.get('spins_met', 0):>7.3f} {c.get('beside', 0):>7.3f}{load}")
        print()
    return by


PIPELINE_PLACEMENTS = ("all_cpus", "own_cpus", "two_cpus", "one_core")


def pipeline_table(pl, go):
    """The pipeline's runs with the load beside each placement."""
    by = {(r["placement"], r["impl"]): r for r in pl["pipeline"]}
    print(f"Three-stage pipeline of {pl['items']} items, medians; counts per item:")
    print(f"  {'placement':<10} {'implementation':<12} {'wall':>10} {'CPU':>10} {'sleeps':>7} "
          f"{'spins':>7} {'met':>7}  sum")
    for p in PIPELINE_PLACEMENTS:
        load = by.get((p, "load"))
        if load is None:
            continue
        print(f"  {p:<10} load of the window: {load['others_busy']:.1f} other CPUs busy, "
              f"load average {load['loadavg']:.1f}")
        for i in ("runtime", "runtime_term", "cv_twin", "go"):
            r = by.get((p, i))
            if r is None:
                print(f"  {p:<10} {i:<12} skipped ({go})")
                continue
            print(f"  {p:<10} {i:<12} {fmt_ns(r['wall_ns']):>10} {fmt_ns(r['cpu_ns']):>10} "
                  f"{r['sleeps']:>7.3f} {r['spins']:>7.3f} {r['spins_met']:>7.3f}  "
                  f"{'ok' if r['sum_ok'] else 'WRONG'}")
    print()
    return by


def main():
    folder = sys.argv[1]
    t = Table()

    go = go_status(folder)
    rt = load(folder, "round_trips.json")
    if rt is not None:
        by = round_trip_tables(rt, go)
        get = lambda p, i, k: by[(p, i)][k] if (p, i) in by else None
        t.heading("round trips, pinned one thread per CPU")
        t.ratio("  p50 / futex 10 us spin", get("pinned", "runtime", "p50_ns"),
                get("pinned", "futex_spin", "p50_ns"), 1.5)
        t.ratio("  p99 / futex 10 us spin", get("pinned", "runtime", "p99_ns"),
                get("pinned", "futex_spin", "p99_ns"), 3.0)
        t.ratio("  CPU per trip / futex 10 us spin", get("pinned", "runtime", "cpu_ns"),
                get("pinned", "futex_spin", "cpu_ns"))
        t.heading("round trips, two CPUs shared")
        t.ratio("  p50 / futex 10 us spin", get("two_cpus", "runtime", "p50_ns"),
                get("two_cpus", "futex_spin", "p50_ns"), 2.0)
        t.ratio("  p99 / futex 10 us spin", get("two_cpus", "runtime", "p99_ns"),
                get("two_cpus", "futex_spin", "p99_ns"))
        t.ratio("  CPU per trip / futex 10 us spin", get("two_cpus", "runtime", "cpu_ns"),
                get("two_cpus", "futex_spin", "cpu_ns"))
        t.heading("round trips, all CPUs (unpinned, beside the machine's other load)")
        t.ratio("  p99 / futex 10 us spin", get("all_cpus", "runtime", "p99_ns"),
                get("all_cpus", "futex_spin", "p99_ns"), 3.0)
        t.ratio("  p50 / Go channel", get("all_cpus", "runtime", "p50_ns"),
                get("all_cpus", "go_channel", "p50_ns"), 1.0)
        t.ratio("  p50 / futex 10 us spin", get("all_cpus", "runtime", "p50_ns"),
                get("all_cpus", "futex_spin", "p50_ns"))
        t.ratio("  CPU per trip / futex 10 us spin", get("all_cpus", "runtime", "cpu_ns"),
                get("all_cpus", "futex_spin", "cpu_ns"))
        t.heading("round trips, one core")
        for base in ("futex", "condvar"):
            t.ratio(f"  p50 / {base}", get("one_core", "runtime", "p50_ns"),
                    get("one_core", base, "p50_ns"), 1.2)
            t.ratio(f"  CPU per trip / {base}", get("one_core", "runtime", "cpu_ns"),
                    get("one_core", base, "cpu_ns"), 1.2)
        t.ratio("  p99 / futex", get("one_core", "runtime", "p99_ns"),
                get("one_core", "futex", "p99_ns"))
        # The guide's server loop (a selective wait with a terminate
        # alternative) against the plain accept, in every placement.
        t.heading("round trips, owner at a terminate alternative / owner in accept_call")
        for p in PLACEMENTS:
            if (p, "runtime_term") not in by:
                continue
            for figure, key in (("p50", "p50_ns"), ("p99", "p99_ns")):
                t.ratio(f"  {p}, {figure}", get(p, "runtime_term", key), get(p, "runtime", key),
                        1.2)
            t.ratio(f"  {p}, CPU per trip", get(p, "runtime_term", "cpu_ns"),
                    get(p, "runtime", "cpu_ns"))
        callers = rt.get("callers", [])
        if callers:
            t.heading("K callers on one owner, unpinned (CPU per call)")
            for c in callers:
                t.ratio(f"  K={c['k']}, CPU per call / Go fan-in", c["runtime_cpu_ns"],
                        c.get("go_cpu_ns"), 2.0)
            for c in callers:
                t.ratio(f"  K={c['k']}, CPU per call / condvar server", c["runtime_cpu_ns"],
                        c["condvar_cpu_ns"], 1.0)
            # What one thread per caller reaches at best, beside the runtime and Go.
            for c in callers:
                t.ratio(f"  K={c['k']}, CPU per call / futex+spin fan-in twin",
                        c["runtime_cpu_ns"], c.get("twin_cpu_ns"))
            served = (None if any("twin_served_once" not in c for c in callers) else
                      all(c["twin_served_once"] for c in callers))
            t.figure("  fan-in twin, every call served once", served, "yes" if served else "no",
                     True, exact=True)
            first = callers[0]["runtime_cpu_ns"]
            worst = max(c["runtime_cpu_ns"] for c in callers)
            t.ratio("  largest CPU per call over K / at K=1", worst, first)
            for c in callers:
                t.ratio(f"  K={c['k']}, time per call / Go fan-in", c["runtime_wall_ns"],
                        c.get("go_wall_ns"))

    pl = load(folder, "pipeline.json")
    if pl is not None:
        pby = pipeline_table(pl, go)
        pget = lambda p, i: pby[(p, i)]["wall_ns"] if (p, i) in pby else None
        t.heading(f"three-stage pipeline of {pl['items']} items (wall time)")
        # Go's stages are placed by its own scheduler: its unpinned run is its
        # best, and the one both placements are held against.
        for p, label in (("all_cpus", "unpinned"), ("own_cpus", "one stage per CPU")):
            t.ratio(f"  {label} / Go, unpinned", pget(p, "runtime"), pget("all_cpus", "go"), 2.0)
            t.ratio(f"  {label} / condvar twin", pget(p, "runtime"), pget(p, "cv_twin"), 1.0)
            t.figure(f"  {label}, every item arrived", pby.get((p, "runtime"), {}).get("sum_ok"),
                     "yes" if pby.get((p, "runtime"), {}).get("sum_ok") else "no", True,
                     exact=True)
        t.heading(f"three-stage pipeline, servers at terminate alternatives / in accept_call")
        pcpu = lambda p, i: pby[(p, i)]["cpu_ns"] if (p, i) in pby else None
        for p in PIPELINE_PLACEMENTS:
            if (p, "runtime_term") not in pby:
                continue
            t.ratio(f"  {p}, wall time", pget(p, "runtime_term"), pget(p, "runtime"), 1.2)
            t.ratio(f"  {p}, CPU time", pcpu(p, "runtime_term"), pcpu(p, "runtime"))
            ok = pby[(p, "runtime_term")].get("sum_ok")
            t.figure(f"  {p}, every item arrived", ok, "yes" if ok else "no", True, exact=True)

    runs = load_benchmarks(folder)
    ns = lambda name: runs.get(name)
    t.heading("one call, one poll, one line, one clock reading")
    t.ratio("  poll, nothing pending / mutex + 3 heads", ns("BM_poll_nothing_pending"),
            ns("BM_poll_baseline"))
    t.ratio("  clock / clock_gettime", ns("BM_clock"), ns("BM_clock_gettime"), 1.1)
    t.ratio("  put_line / write(2)", ns("BM_put_line"), ns("BM_write"), 1.1)
    t.heading("task life / pthread_create + pthread_join")
    for n, limit in ((10, 1.5), (100, None), (1000, 1.2), (5000, 1.2)):
        t.ratio(f"  {n} tasks", ns(f"BM_task_life/tasks:{n}/real_time"),
                ns(f"BM_pthread_life/tasks:{n}/real_time"), limit)

    lateness = load(folder, "lateness.json")
    if lateness is not None:
        sets = {(s["loop"], s["workers"]): s for s in lateness["sets"]}
        for n in sorted({s["workers"] for s in lateness["sets"]}):
            rt_set, base = sets.get(("delay_until", n)), sets.get(("clock_nanosleep", n))
            if rt_set is None or base is None:
                continue
            limit = lambda x: x if n == 100 else None
            t.heading(f"{n} periodic worker(s) at 10 ms / clock_nanosleep threads")
            t.ratio("  lateness p50", rt_set["median_ns"], base["median_ns"], limit(1.1))
            t.ratio("  lateness p99", rt_set["p99_ns"], base["p99_ns"], limit(1.1))
            t.ratio("  CPU per cycle", rt_set["cpu_per_cycle_ns"], base["cpu_per_cycle_ns"],
                    limit(1.2))
            t.figure("  early wake-ups", rt_set["early"], str(rt_set["early"]), 0, exact=True)
            t.figure("  last deadline error", rt_set["deadline_error_ns"],
                     f"{rt_set['deadline_error_ns']} ns", 0, exact=True)

    cycles_path = os.path.join(folder, "strace-cycles.txt")
    if os.path.exists(cycles_path):
        with open(cycles_path, encoding="utf-8") as f:
            cycles = int(f.read())
        per_cycle = {}
        for loop in ("delay_until", "clock_nanosleep"):
            full = strace_calls(folder, f"strace-{loop}-{cycles}.txt")
            empty = strace_calls(folder, f"strace-{loop}-0.txt")
            if full and empty:
                per_cycle[loop] = (full["total"] - empty["total"]) / cycles
        t.heading(f"one periodic loop, {cycles} cycles, strace -c")
        if "delay_until" in per_cycle:
            rt_calls = per_cycle["delay_until"]
            t.figure("  system calls per cycle", rt_calls, f"{rt_calls:.3f}", 1.0)
            t.ratio("  system calls per cycle / clock_nanosleep", rt_calls,
                    per_cycle.get("clock_nanosleep"), fmt=lambda v: f"{v:.3f}")

    program, hand = median_runs(folder, "program"), median_runs(folder, "handwritten")
    if program is not None and hand is not None:
        t.heading("whole program / hand-written std::thread version, side by side (medians)")
        t.figure("  exit status", program["exit_status"], str(program["exit_status"]), 0,
                 exact=True)
        t.ratio("  CPU time (user + system)", program["cpu_ms"], hand["cpu_ms"], 1.05,
                fmt=lambda v: f"{v:.1f} ms")
        t.ratio("  peak RSS", program["peak_rss_kib"], hand["peak_rss_kib"], 1.05,
                fmt=lambda v: f"{v / 1024:.2f} MiB")
        t.ratio("  wall time", program["wall_s"], hand["wall_s"], fmt=lambda v: f"{v:.2f} s")
        p_calls = strace_calls(folder, "strace-program.txt")
        h_calls = strace_calls(folder, "strace-handwritten.txt")
        if p_calls and h_calls:
            t.ratio("  system calls (strace -f -c)", p_calls["total"], h_calls["total"],
                    fmt=lambda v: f"{v}")

    print("Ratios, runtime / baseline, in the same run:")
    t.print()
    met = sum(1 for r in t.rows if r[5] == "ok")
    missed = [r[0].strip() for r in t.rows if r[5] == "MISSED"]
    unmeasured = [r[0].strip() for r in t.rows if r[5] == "NOT MEASURED"]
    print()
    print(f"targets: {met} met, {len(missed)} missed, {len(unmeasured)} not measured")


if __name__ == "__main__":
    main()
