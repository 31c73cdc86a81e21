#!/usr/bin/env python3
"""The cost of the trace, in one run: bench/trace_cost (the runtime as it is,
the trace off and on) beside bench/trace_cost_untraced (the same runtime
built without the trace's hooks: the runtime as it was before them), the
three in alternation, REPS times each; the table gives the medians.

    trace_report.py BUILD_DIR [--quick]

Rows: a round trip (call_simple to a task waiting in accept_call, unpinned),
a cycle of a periodic delay_until loop (1 ms period; CPU time of the loop's
thread, and the mean lateness), and the recording hook alone (trace on).
The cost per event with the trace on is the round trip's extra time divided
by the events it records. Besides the medians, the least of the runs: the
machine's other load only ever adds to a run's figures.
"""
import statistics
import subprocess
import sys


def run(binary, *args):
    out = subprocess.run([binary, *map(str, args)], capture_output=True, text=True, check=True,
                         timeout=120).stdout.split()
    return [float(v) for v in out]


def main():
    build = sys.argv[1]
    quick = "--quick" in sys.argv
    reps = 3 if quick else 9
    trips = 20000 if quick else 200000
    cycles = 200 if quick else 1000
    traced, untraced = f"{build}/bench/trace_cost", f"{build}/bench/trace_cost_untraced"
    rows = {k: [] for k in ("rt_untraced", "rt_off", "rt_on", "p_untraced", "p_off", "p_on",
                            "event")}
    for _ in range(reps):
        rows["rt_untraced"].append(run(untraced, "round_trip", "off", trips))
        rows["rt_off"].append(run(traced, "round_trip", "off", trips))
        rows["rt_on"].append(run(traced, "round_trip", "on", trips))
        rows["p_untraced"].append(run(untraced, "periodic", "off", cycles, 1000))
        rows["p_off"].append(run(traced, "periodic", "off", cycles, 1000))
        rows["p_on"].append(run(traced, "periodic", "on", cycles, 1000))
        rows["event"].append(run(traced, "event", 200000))
    med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in rows.items()}
    least = {k: [min(r[i] for r in v) for i in range(3)] for k, v in rows.items()}

    def pct(x, base):
        return f"{(x / base - 1) * 100:+.1f} %"

    u, off, on = med["rt_untraced"], med["rt_off"], med["rt_on"]
    pu, poff, pon = med["p_untraced"], med["p_off"], med["p_on"]
    per_event = (on[0] - off[0]) / on[2] if on[2] else float("nan")
    print(f"trace cost, medians of {reps} runs each, in alternation")
    print("| measurement | no hooks (before) | trace off | trace on |")
    print("|---|---|---|---|")
    print(f"| round trip, wall ns | {u[0]:.0f} | {off[0]:.0f} ({pct(off[0], u[0])}) | "
          f"{on[0]:.0f} ({pct(on[0], u[0])}) |")
    print(f"| round trip, CPU ns (process) | {u[1]:.0f} | {off[1]:.0f} ({pct(off[1], u[1])}) | "
          f"{on[1]:.0f} ({pct(on[1], u[1])}) |")
    print(f"| round trip, events recorded | 0 | 0 | {on[2]:.1f} |")
    print(f"| periodic cycle (1 ms), CPU ns (thread) | {pu[1]:.0f} | {poff[1]:.0f} "
          f"({pct(poff[1], pu[1])}) | {pon[1]:.0f} ({pct(pon[1], pu[1])}) |")
    print(f"| periodic cycle, mean lateness ns | {pu[0]:.0f} | {poff[0]:.0f} | {pon[0]:.0f} |")
    print(f"| periodic cycle, events recorded | 0 | 0 | {pon[2]:.1f} |")
    print(f"| one event, hook alone, ns (wall / CPU) | | | {med['event'][0]:.1f} / "
          f"{med['event'][1]:.1f} |")
    print(f"| one event within a round trip, ns | | | {per_event:.1f} |")
    # The least of the runs: the cost with the least disturbance from the
    # machine's other load, which only ever adds.
    lu, loff, lon = least["rt_untraced"], least["rt_off"], least["rt_on"]
    lpu, lpoff, lpon = least["p_untraced"], least["p_off"], least["p_on"]
    print()
    print(f"least of {reps} runs")
    print("| measurement | no hooks (before) | trace off | trace on |")
    print("|---|---|---|---|")
    print(f"| round trip, wall ns | {lu[0]:.0f} | {loff[0]:.0f} ({pct(loff[0], lu[0])}) | "
          f"{lon[0]:.0f} ({pct(lon[0], lu[0])}) |")
    print(f"| round trip, CPU ns (process) | {lu[1]:.0f} | {loff[1]:.0f} ({pct(loff[1], lu[1])}) "
          f"| {lon[1]:.0f} ({pct(lon[1], lu[1])}) |")
    print(f"| periodic cycle (1 ms), CPU ns (thread) | {lpu[1]:.0f} | {lpoff[1]:.0f} "
          f"({pct(lpoff[1], lpu[1])}) | {lpon[1]:.0f} ({pct(lpon[1], lpu[1])}) |")
    print(f"| one event, hook alone, ns (wall) | | | {least['event'][0]:.1f} |")


if __name__ == "__main__":
    main()
