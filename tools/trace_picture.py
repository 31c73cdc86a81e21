"""A picture of any trace in Chrome trace-event JSON, as the runtime writes it
(tasking/trace.h): one lane per track (per task), its slices stacked by
nesting (calls, rendezvous, waits), its instant events as marks, each flow
(a call to its accept) as an arrow from lane to lane, a mark for each call
not served (withdrawn, refused, cancelled) and each cancellation or scope
deadline, and for every task
that sleeps in delays with a deadline, a panel of the lateness of each
wake-up. Complete events ("X"), instants ("i"), flows ("s"/"f") and the
thread names ("M") are read; other events are left out.

Used by tools/timeline --trace FILE.
"""

import json
import math
from xml.sax.saxutils import escape, quoteattr

COLOURS = {
    "call": "#3f6fc4",
    "rendezvous": "#2e9e5b",
    "delay_sleep": "#e7c36b",
    "acceptor_sleep": "#c7d5ea",
    "acceptor_timed_sleep": "#aec4e6",
    "entry_caller_sleep": "#c5c9f2",
    "entry_caller_timed_sleep": "#aab0ee",
    "master_completion_sleep": "#d3d3d3",
    "activator_sleep": "#e0e0e0",
}
UNSERVED = "#a9bde3"  # a call withdrawn, refused or cancelled
LANE_ROW = 13
LEFT, RIGHT, WIDTH = 190, 30, 1400
PANEL = 70


class TraceError(Exception):
    pass


def colour(name):
    for key, value in COLOURS.items():
        if name == key or name.startswith(key + " "):
            return value
    return "#9a9a9a"


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise TraceError(f"cannot read {path}: {e}") from e
    events = data["traceEvents"] if isinstance(data, dict) else data
    if not isinstance(events, list):
        raise TraceError(f"{path}: no traceEvents")
    return events


class Model:
    def __init__(self, events):
        self.names, self.order = {}, {}
        self.slices, self.instants = {}, {}
        self.flows = {}
        for e in events:
            ph, tid = e.get("ph"), e.get("tid", 0)
            if ph == "M" and e.get("name") == "thread_name":
                self.names[tid] = e["args"]["name"]
            elif ph == "M" and e.get("name") == "thread_sort_index":
                self.order[tid] = e["args"]["sort_index"]
            elif ph == "X":
                self.slices.setdefault(tid, []).append(e)
            elif ph == "i":
                self.instants.setdefault(tid, []).append(e)
            elif ph in ("s", "f"):
                self.flows.setdefault(e["id"], {})[ph] = e
        tids = set(self.slices) | set(self.instants) | set(self.names) - {0}
        self.lanes = sorted(tids, key=lambda t: (self.order.get(t, t), t))
        times = [e["ts"] for t in self.slices.values() for e in t] + \
                [e["ts"] + e.get("dur", 0) for t in self.slices.values() for e in t] + \
                [e["ts"] for t in self.instants.values() for e in t]
        self.start = min(times) if times else 0.0
        self.end = max(times) if times else 1.0
        if self.end <= self.start:
            self.end = self.start + 1.0
        self.depth = {t: self.nest(self.slices.get(t, [])) for t in self.lanes}

    @staticmethod
    def nest(slices):
        """Gives each slice its depth in its lane; returns the lane's depth."""
        slices.sort(key=lambda e: (e["ts"], -e.get("dur", 0)))
        ends, deepest = [], 0
        for s in slices:
            while ends and ends[-1] <= s["ts"]:
                ends.pop()
            s["_depth"] = len(ends)
            deepest = max(deepest, len(ends) + 1)
            ends.append(s["ts"] + s.get("dur", 0))
        return deepest

    def name(self, tid):
        return self.names.get(tid, f"track {tid}")

    def lateness(self):
        """{tid: [(wake-up ts, lateness in us)]} for tasks with timed delays."""
        out = {}
        for tid, slices in self.slices.items():
            points = [(s["ts"] + s.get("dur", 0), s["args"]["lateness_us"]) for s in slices
                      if s["name"] == "delay_sleep" and "lateness_us" in s.get("args", {})]
            if len(points) >= 2:
                out[tid] = sorted(points)
        return out

    def summary(self):
        lines = []
        for tid in self.lanes:
            slices = self.slices.get(tid, [])
            calls = sum(1 for s in slices if s["name"].startswith("call "))
            meetings = sum(1 for s in slices if s["name"].startswith("rendezvous"))
            lines.append(f"{self.name(tid)}: {calls} calls made, {meetings} rendezvous served")
        for tid, points in self.lateness().items():
            late = [p[1] for p in points]
            lines.append(f"{self.name(tid)}: {len(late)} delays, lateness max "
                         f"{max(late) / 1000:.3f} ms, mean {sum(late) / len(late) / 1000:.3f} ms")
        arrows = sum(1 for f in self.flows.values() if "s" in f and "f" in f)
        lines.append(f"{arrows} calls drawn as arrows, {(self.end - self.start) / 1e6:.3f} s traced")
        return "\n".join(lines) + "\n"


def nice_step(span, count=10):
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 5, 10):
        if m * power >= raw:
            return m * power
    return 10 * power


def render(model, title):
    parts = []

    def add(tag, text=None, **attrs):
        a = "".join(f" {k.rstrip('_').replace('_', '-')}={quoteattr(str(v))}"
                    for k, v in attrs.items() if v is not None)
        parts.append(f"<{tag}{a}/>" if text is None else f"<{tag}{a}>{escape(text)}</{tag}>")

    span = model.end - model.start
    plot = WIDTH - LEFT - RIGHT

    def x(ts):
        return LEFT + (ts - model.start) / span * plot

    top = 56
    lane_top, y = {}, top
    for tid in model.lanes:
        lane_top[tid] = y
        y += max(1, model.depth[tid]) * LANE_ROW + 16
    lanes_end = y
    late = model.lateness()
    height = lanes_end + 30 + len(late) * (PANEL + 24) + 40

    add("rect", x=0, y=0, width=WIDTH, height=height, fill="white")
    add("text", title, x=LEFT, y=22, font_size=15, font_weight="bold", fill="#222")
    add("text", "lanes: one per task or thread; slices: calls (blue, pale when not served), rendezvous (green), waits (pale); "
        "arrows: a call to its accept; marks: created, activated, terminated, failure (red), "
        "call not served (orange), cancelled and scope deadline (purple)",
        x=LEFT, y=40, font_size=11, fill="#555")

    # The time axis and its grid.
    step = nice_step(span)
    tick = model.start
    while tick <= model.end:
        add("line", x1=f"{x(tick):.1f}", y1=top - 6, x2=f"{x(tick):.1f}", y2=lanes_end,
            stroke="#eee")
        add("text", f"{(tick - model.start) / 1e6:.6g} s", x=f"{x(tick):.1f}", y=lanes_end + 14,
            font_size=10, fill="#666", text_anchor="middle")
        tick += step

    for tid in model.lanes:
        ly = lane_top[tid]
        rows = max(1, model.depth[tid])
        add("line", x1=LEFT, y1=ly + rows * LANE_ROW + 8, x2=WIDTH - RIGHT,
            y2=ly + rows * LANE_ROW + 8, stroke="#ccc")
        add("text", model.name(tid), x=LEFT - 8, y=ly + 11, font_size=12, fill="#222",
            text_anchor="end", class_="lane")
        for s in model.slices.get(tid, []):
            x0, x1 = x(s["ts"]), x(s["ts"] + s.get("dur", 0))
            # A rendezvous of a few microseconds stays visible.
            least = 3.0 if s["name"].startswith("rendezvous") else 1.0
            add("rect", x=f"{x0:.2f}", y=ly + s["_depth"] * LANE_ROW, width=f"{max(x1 - x0, least):.2f}",
                height=LANE_ROW - 2, fill=colour(s["name"]) if s.get("args", {}).get("served", True)
                else UNSERVED, stroke="white", stroke_width=0.4, class_="slice")
        for i in model.instants.get(tid, []):
            xi = x(i["ts"])
            name = i["name"]
            if name.startswith("failure"):
                add("path", d=f"M{xi - 4:.1f},{ly - 2} l8,8 m0,-8 l-8,8", stroke="#c0392b",
                    stroke_width=2, class_="failure")
            elif name == "cancelled" or name == "scope deadline":
                # A task cancelled: a ring; a scope's deadline: a ring on a stem.
                add("circle", cx=f"{xi:.1f}", cy=ly + 4, r=4, fill="none", stroke="#8e44ad",
                    stroke_width=2, class_="cancelled" if name == "cancelled" else "scope-deadline")
                if name == "scope deadline":
                    add("line", x1=f"{xi:.1f}", y1=ly + 8, x2=f"{xi:.1f}", y2=ly + rows * LANE_ROW,
                        stroke="#8e44ad", stroke_width=2)
            elif name in ("call withdrawn", "call refused", "call cancelled"):
                # A call that was not served: a triangle at its end.
                add("path", d=f"M{xi - 4:.1f},{ly - 2} l8,0 l-4,7 Z", fill="#e67e22",
                    class_=name.split(" ", 1)[1] if name != "call cancelled" else "call-cancelled")
            elif name in ("created", "activated", "terminated"):
                shade = {"created": "#888", "activated": "#2e9e5b", "terminated": "#222"}[name]
                add("rect", x=f"{xi - 1.5:.1f}", y=ly - 3, width=3, height=rows * LANE_ROW + 4,
                    fill=shade, class_=name)

    # Arrows from each call to its accept.
    parts.append('<defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" '
                 'orient="auto"><path d="M0,0 L8,4 L0,8 Z" fill="#444"/></marker></defs>')
    for flow in model.flows.values():
        if "s" not in flow or "f" not in flow:
            continue
        s, f = flow["s"], flow["f"]
        if s["tid"] not in lane_top or f["tid"] not in lane_top:
            continue
        y0 = lane_top[s["tid"]] + LANE_ROW / 2
        y1 = lane_top[f["tid"]] + LANE_ROW / 2
        add("line", x1=f"{x(s['ts']):.2f}", y1=f"{y0:.1f}", x2=f"{x(f['ts']):.2f}", y2=f"{y1:.1f}",
            stroke="#444", stroke_width=1, marker_end="url(#head)", class_="arrow")

    # Lateness of each task's delays, one panel each.
    py = lanes_end + 30
    for tid, points in late.items():
        worst = max(max(p[1] for p in points), 1.0)
        mean = sum(p[1] for p in points) / len(points)
        add("text", f"lateness of {model.name(tid)}: {len(points)} wake-ups, max "
            f"{worst / 1000:.3f} ms, mean {mean / 1000:.3f} ms", x=LEFT, y=py + 10, font_size=11,
            fill="#222", class_="lateness-title")
        base = py + 16 + PANEL
        add("line", x1=LEFT, y1=base, x2=WIDTH - RIGHT, y2=base, stroke="#bbb")
        add("text", f"{worst / 1000:.3f} ms", x=LEFT - 8, y=py + 22, font_size=10, fill="#666",
            text_anchor="end")
        add("text", "0", x=LEFT - 8, y=base, font_size=10, fill="#666", text_anchor="end")
        for ts, lateness in points:
            add("circle", cx=f"{x(ts):.2f}", cy=f"{base - max(lateness, 0) / worst * PANEL:.1f}",
                r=2.5, fill="#b9770e", class_="lateness")
        py += PANEL + 24

    head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height:.0f}" '
            f'viewBox="0 0 {WIDTH} {height:.0f}" font-family="sans-serif">')
    return head + "\n" + "\n".join(parts) + "\n</svg>\n"
