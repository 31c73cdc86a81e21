#!/usr/bin/env python3
"""Tests for tools/timeline.

One real run of the program (about 8 s): the tool must keep every output line,
draw one mark per line and one tick per ideal deadline, shade only the cycles
that came earlier than the tolerance, and find the schedule kept. Then fast
cases on recordings built here, each breaking the schedule in one way (or not
at all), to show the checks catch it, and the controller's calls it places.

Usage: tests/timeline_test.py [PATH_TO_MAIN] [unittest options]
       (or MAIN_BINARY=PATH; default build/main in the repository)
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "tools", "timeline")
BINARY = os.environ.get("MAIN_BINARY") or os.path.join(ROOT, "build", "main")
if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
    BINARY = sys.argv.pop(1)

PERIOD = {"t": 1.0, "t2": 0.5}
LOOPS = {"t": " 1 loops\n", "t2": " 2 loops\n"}
LANE = {" 1 loops\n": "t", " 1\n": "t", " 2 loops\n": "t2",
        "Saved Id:  1\n": "controller", "Saved Id:  2\n": "controller"}


def run_tool(*args, timeout=30):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True,
                          timeout=timeout)


def write_recording(path, lines, exit_time, status):
    with open(path, "w", encoding="utf-8") as f:
        for t, text in lines:
            f.write(f"line {t:.6f} {json.dumps(text)}\n")
        f.write(f"exit {exit_time:.6f} {status}\n")


def read_recording(path):
    lines, status = [], None
    with open(path, encoding="utf-8") as f:
        for row in f:
            kind, _, rest = row.rstrip("\n").partition(" ")
            if kind == "line":
                t, _, text = rest.partition(" ")
                lines.append((float(t), json.loads(text)))
            elif kind == "exit":
                status = int(rest.split()[1])
    return lines, status


class SvgCheck(unittest.TestCase):
    def assert_svg_matches(self, svg_path, lines):
        """One mark per output line (right lane, time, text) and one tick per
        ideal deadline: a worker's first line + k periods, up to its last line."""
        root = ET.parse(svg_path).getroot()
        marks = sorted((e for e in root.iter() if e.get("class") == "mark"),
                       key=lambda e: int(e.get("data-index")))
        self.assertEqual(len(marks), len(lines))
        for i, (m, (t, text)) in enumerate(zip(marks, lines)):
            self.assertEqual(int(m.get("data-index")), i)
            self.assertEqual(m.get("data-text"), text)
            self.assertEqual(m.get("data-lane"), LANE.get(text, "other"))
            self.assertAlmostEqual(float(m.get("data-time")), t, places=5)
        for lane, period in PERIOD.items():
            arrivals = [t for t, text in lines if text == LOOPS[lane]]
            ticks = sorted((e for e in root.iter()
                            if e.get("class") == "tick" and e.get("data-lane") == lane),
                           key=lambda e: int(e.get("data-k")))
            self.assertEqual(len(ticks), len(arrivals), lane)
            for k, tick in enumerate(ticks):
                self.assertEqual(int(tick.get("data-k")), k)
                self.assertAlmostEqual(float(tick.get("data-time")),
                                       arrivals[0] + k * period, places=5)
        self.assertEqual(sum(1 for e in root.iter() if e.get("class") == "tick"),
                         sum(1 for _, text in lines if text in LOOPS.values()))
        self.assert_shading_is_early_beyond_tolerance(root, lines)

    def assert_shading_is_early_beyond_tolerance(self, root, lines):
        """In each lateness panel the shaded band reaches from the tolerance line
        to the bottom, and a cycle's point lies in it exactly when that cycle
        came earlier than the tolerance allows."""
        def of(cls, lane):
            return [e for e in root.iter()
                    if e.get("class") == cls and e.get("data-lane") == lane]

        for lane, period in PERIOD.items():
            panel, = of("panel", lane)
            band, = (e for e in of("break-band", lane) if float(e.get("data-from-ms")) < 0)
            top = float(band.get("y"))
            self.assertAlmostEqual(top + float(band.get("height")),
                                   float(panel.get("y")) + float(panel.get("height")), delta=0.2)
            tolerance = -float(band.get("data-to-ms"))
            grid, = (e for e in of("grid", lane) if float(e.get("data-ms")) == -tolerance)
            self.assertAlmostEqual(float(grid.get("y1")), top, delta=0.15)
            arrivals = [t for t, text in lines if text == LOOPS[lane]]
            points = sorted(of("late", lane), key=lambda e: int(e.get("data-k")))
            self.assertEqual(len(points), len(arrivals))
            for k, point in enumerate(points):
                late_ms = (arrivals[k] - arrivals[0] - k * period) * 1e3
                self.assertEqual(float(point.get("cy")) > top, late_ms < -tolerance,
                                 f"{lane} cycle {k}: {late_ms:.2f} ms")
        said = " ".join(e.text or "" for e in root.iter())
        self.assertIn("from the first line\u2019s arrival, so cycle 0 (hollow) is 0 by "
                      "construction", said)


class RealRun(SvgCheck):
    def test_real_run(self):
        if not (os.path.isfile(BINARY) and os.access(BINARY, os.X_OK)):
            self.skipTest(f"program not built: {BINARY} (pass its path or set MAIN_BINARY)")
        with tempfile.TemporaryDirectory() as tmp:
            svg, rec = os.path.join(tmp, "run.svg"), os.path.join(tmp, "run.rec")
            # Tolerances for a loaded machine (and a sanitizer build): the
            # schedule check itself is shown on recordings below.
            loaded = ("--early-tolerance-ms", "50", "--drift-limit-ms", "50",
                      "--late-limit-ms", "300")
            res = run_tool("--program", BINARY, "--svg", svg, "--save-recording", rec, *loaded,
                           timeout=90)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn("schedule OK", res.stdout)
            lines, status = read_recording(rec)
            self.assertEqual(status, 0)
            # What the program writes in one run, so no line got lost on the way.
            texts = [text for _, text in lines]
            n_t, n_t2 = texts.count(" 1 loops\n"), texts.count(" 2 loops\n")
            # 7 or 8 cycles of t; one fewer when t's first poll served save.
            self.assertIn(n_t, (6, 7, 8))
            # t2 is stopped at its first poll after t accepted stop.
            self.assertIn(n_t2 - 2 * n_t, (-1, 0))
            firsts = [next(t for t, s in lines if s == LOOPS[w]) for w in PERIOD]
            self.assertLess(abs(firsts[0] - firsts[1]), 0.2, "workers start together")
            for once in (" 1\n", "Saved Id:  1\n", "Saved Id:  2\n"):
                self.assertEqual(texts.count(once), 1, once)
            self.assert_svg_matches(svg, lines)
            for lane in PERIOD:
                m = re.search(rf"^{lane}\s+\S+\s+(\d+)\s", res.stdout, re.M)
                self.assertEqual(int(m.group(1)), texts.count(LOOPS[lane]), res.stdout)
            # The saved recording draws the same marks and ticks (and is judged
            # with the same tolerances: it is the same loaded run).
            svg2 = os.path.join(tmp, "again.svg")
            again = run_tool("--recording", rec, "--svg", svg2, *loaded)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assert_svg_matches(svg2, lines)


def program_like_run():
    """A recording shaped like a good run: lines 0.2-0.4 ms late, t2's save
    served at its 1.5 s cycle, t stopped at 6 s, t2 at 7 s."""
    base = 0.002
    lines = [(base + k * 1.0 + 0.0002 + 0.0001 * (k % 3), " 1 loops\n") for k in range(7)]
    lines += [(base + k * 0.5 + 0.00025 + 0.0001 * (k % 2), " 2 loops\n") for k in range(15)]
    lines += [(base + 1.001, "Saved Id:  1\n"), (base + 2.0008, " 1\n"),
              (base + 2.0009, "Saved Id:  2\n")]
    lines.sort()
    return lines, base + 7.5 + 0.011, 0


def shift(text, k, dt):
    """Move the k-th line equal to text by dt seconds."""
    def change(lines):
        idx = [i for i, (_, s) in enumerate(lines) if s == text][k]
        lines[idx] = (lines[idx][0] + dt, text)
        return lines
    return change


def grow(text, dt):
    """Make each cycle dt later than the one before."""
    def change(lines):
        seen = 0
        for i, (t, s) in enumerate(lines):
            if s == text:
                lines[i] = (t + seen * dt, s)
                seen += 1
        return lines
    return change


def insert(t, text):
    return lambda lines: sorted(lines + [(t, text)])


class Recordings(SvgCheck):
    # (case, change to the good run, exit status, what stderr must say; None = passes)
    CASES = [
        ("good run", lambda l: l, 0, None),
        ("one late hiccup is not drift", shift(" 2 loops\n", 13, 0.012), 0, None),
        ("line before its deadline", shift(" 2 loops\n", 5, -0.005), 0,
         "t2 cycle 5 came 4."),
        ("lateness grows each cycle", grow(" 2 loops\n", 0.0005), 0, "t2 drifts"),
        ("cycle missed its slot", shift(" 1 loops\n", 4, 0.3), 0, "t cycle 4 came 30"),
        ("line the program never writes", insert(3.1, " 3 loops\n"), 0,
         'not one of the program\'s lines: " 3 loops\\n"'),
        ("two lines run together", insert(3.2, " 1 lo 2 loops\n"), 0,
         "not one of the program's lines"),
        ("non-zero exit status", lambda l: l, 3, "exit status 3"),
        ("killed", lambda l: l, -9, "killed by signal 9"),
    ]

    def test_schedule_checks(self):
        for case, change, status, complaint in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as tmp:
                lines, exit_time, _ = program_like_run()
                lines = change(lines)
                rec, svg = os.path.join(tmp, "run.rec"), os.path.join(tmp, "run.svg")
                write_recording(rec, lines, exit_time, status)
                res = run_tool("--recording", rec, "--svg", svg)
                if complaint is None:
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertEqual(res.stderr, "")
                    self.assertIn("schedule OK", res.stdout)
                else:
                    self.assertEqual(res.returncode, 1, res.stdout)
                    self.assertIn(complaint, res.stderr)
                    self.assertIn("schedule BROKEN", res.stdout)
                self.assert_svg_matches(svg, lines)

    def test_requests_found_in_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            rec, svg = os.path.join(tmp, "run.rec"), os.path.join(tmp, "run.svg")
            write_recording(rec, *program_like_run())
            res = run_tool("--recording", rec, "--svg", svg)
            self.assertEqual(res.returncode, 0, res.stderr)
            # The controller's calls, each read off the line it follows.
            calls = [(e.get("data-call"), float(e.get("data-time")))
                     for e in ET.parse(svg).getroot().iter() if e.get("class") == "call"]
            self.assertEqual([name for name, _ in calls], ["t.start", "t2.start", "t.save",
                                                           "t2.save", "t.print", "t.stop",
                                                           "t2.stop"])
            base = 0.002
            for (name, t), want in zip(calls, [0.0002, 0.00025, 0.00025, 1.001, 1.50035,
                                               2.0009 + 4.0, 6.0002]):
                self.assertAlmostEqual(t, base + want, places=5, msg=name)
            for note in ("t served save at cycle 1 (1.000 s)",
                         "t2 served save at cycle 3 (1.500 s)",
                         "t served print at cycle 2 (2.000 s)",
                         "t accepted stop at cycle 6 (6.000 s), ended ~7.000 s",
                         "t2 accepted stop at cycle 14 (7.000 s), ended ~7.500 s"):
                self.assertIn(note, res.stdout)

    def test_bad_recording_is_a_tool_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            rec = os.path.join(tmp, "run.rec")
            with open(rec, "w") as f:
                f.write('line 0.1 " 1 loops\\n"\n')      # no exit record
            res = run_tool("--recording", rec, "--svg", os.path.join(tmp, "x.svg"))
            self.assertEqual(res.returncode, 2)
            self.assertIn("no exit record", res.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
