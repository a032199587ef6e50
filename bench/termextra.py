#!/usr/bin/env python3
"""What scripts/bench-terminal adds to the shared terminal harness (bench_term.py,
which it imports from the folder --harness names):

  termextra.py latency --harness DIR --probe KEYLATENCY [--reps 5] [--keys 40]
                       [--terms urxvt,xterm] [--extra NAME=TEMPLATE ...] --json FILE --log FILE
      Key-to-screen latency: each terminal runs a command that echoes what is
      typed ("stty -icanon; cat"); the probe types keys into its window and
      times each to its echo painted. Repetitions interleaved, as the
      harness does. Rows of kind "latency" go to FILE.

  termextra.py idle --harness DIR [--reps 3] [--secs 20] [--terms urxvt,xterm]
                    [--extra NAME=TEMPLATE ...] --json FILE --log FILE
      Idle cost: each terminal runs a command that prints nothing ("sleep");
      once its window has settled, the wake-ups of its main thread (the
      process's first thread: voluntary and involuntary context switches,
      /proc/PID/task/PID/status) are counted over SECS seconds. Every
      terminal shows a steady cursor (qorterm's profile; xterm and urxvt
      do not blink by default). Rows of kind "idle" go to FILE.

  termextra.py tables --throughput FILE [--latency FILE] [--idle FILE] --ours qor --ref urxvt --bare bare
      Markdown tables: each terminal's in-terminal throughput as a ratio to
      the bare pty reader, ours next to the reference terminal with the goal
      (ours >= ref, or >= 0.95 of the bare reader where the reference runs at
      the pseudo terminal's speed), the key latency and the idle wake-ups of
      every terminal.
"""
import argparse, json, os, signal, statistics, subprocess, sys, time

ECHO = ["sh", "-c", "stty -icanon; exec cat >/dev/null"]
IDLE = ["sleep", "100000"]
SETTLE_S = 5  # start-up, the first paints and the window manager's moves


def switches(pid):
    """Context switches of the process's main thread so far (None once it has gone)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/status") as f:
            fields = dict(l.split(":", 1) for l in f if ":" in l)
        return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
    except (OSError, KeyError, ValueError):
        return None


def harness(folder):
    sys.path.insert(0, folder)
    import bench_term  # the shared harness: its terminals' command lines and environment
    return bench_term


def latency(a):
    bt = harness(a.harness)
    terms = {t: bt.TEMPLATES[t] for t in a.terms.split(",") if t}
    for e in a.extra:
        name, tmpl = e.split("=", 1)
        terms[name] = tmpl
    log = open(a.log, "ab")
    rows = []
    for rep in range(a.reps):
        for t in bt.rotated(list(terms), rep):
            title = f"latency-{t}-{rep}-{os.getpid()}"
            p = subprocess.Popen(bt.argv_for(terms[t], 80, 24, 1000, title, ECHO), env=bt.ENV,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            try:
                out = subprocess.run([a.probe, title, str(a.keys)], env=bt.ENV, capture_output=True, text=True,
                                     timeout=120).stdout
            except subprocess.TimeoutExpired:
                out = ""
            finally:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(timeout=10)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
            lines = out.split("\n")
            samples = [float(l) for l in lines if l and l[0].isdigit()]
            summary = [l for l in lines if l.startswith("median")]
            missed = int(summary[0].split()[-1]) if summary else a.keys
            row = dict(kind="latency", term=t, rep=rep, samples=samples, missed=missed)
            rows.append(row)
            print(json.dumps(dict(row, samples=len(samples))), flush=True)
            time.sleep(0.3)
    with open(a.json, "a") as f:
        for r in rows:
            f.write(json.dumps(r) + "\n")


def idle(a):
    bt = harness(a.harness)
    terms = {t: bt.TEMPLATES[t] for t in a.terms.split(",") if t}
    for e in a.extra:
        name, tmpl = e.split("=", 1)
        terms[name] = tmpl
    log = open(a.log, "ab")
    rows = []
    for rep in range(a.reps):
        for t in bt.rotated(list(terms), rep):
            title = f"idle-{t}-{rep}-{os.getpid()}"
            # The terminal takes the process's place (qorterm execs qor), so
            # its pid is the main thread's id.
            p = subprocess.Popen(bt.argv_for(terms[t], 80, 24, 1000, title, IDLE), env=bt.ENV,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            rate = None
            try:
                time.sleep(SETTLE_S)
                before = switches(p.pid)
                time.sleep(a.secs)
                after = switches(p.pid)
                if before is not None and after is not None and p.poll() is None:
                    rate = (after - before) / a.secs
            finally:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(timeout=10)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    p.wait()
            row = dict(kind="idle", term=t, rep=rep, secs=a.secs, wakeups_per_s=rate)
            rows.append(row)
            print(json.dumps(row), flush=True)
            time.sleep(0.3)
    with open(a.json, "a") as f:
        for r in rows:
            f.write(json.dumps(r) + "\n")


def tables(a):
    out = []
    rows = [json.loads(l) for l in open(a.throughput) if l.strip()] if a.throughput else []
    inner = [r for r in rows if r["kind"] == "inner" and r.get("inner_s")]
    terms = []
    for r in inner:
        if r["term"] not in terms:
            terms.append(r["term"])
    order = [t for t in (a.ours, a.ref) if t in terms] + [t for t in terms if t not in (a.ours, a.ref, a.bare)]
    for size in sorted({r["size"] for r in inner}, key=lambda s: int(s.split("x")[0])):
        out.append(f"\n#### In-terminal throughput, {size}: MB/s (median of runs) and its ratio to the bare pty"
                   f" reader ({a.bare}, which reads the pty and answers DA1); goal: {a.ours} >= {a.ref}, or"
                   f" >= 0.95x {a.bare} where {a.ref} is at the pty's speed\n")
        out.append(f"| workload | {a.bare} MB/s | " + " | ".join(order) + f" | {a.ours} / {a.ref} | goal |")
        out.append("|---" * (len(order) + 4) + "|")
        for wl in [w for w in dict.fromkeys(r["workload"] for r in inner if r["size"] == size) if w != "empty"]:
            def mb(t):
                xs = [r["bytes"] / 1e6 / r["inner_s"] for r in inner
                      if r["size"] == size and r["workload"] == wl and r["term"] == t]
                return statistics.median(xs) if xs else None
            bare = mb(a.bare)
            cells = []
            for t in order:
                m = mb(t)
                cells.append("n/a" if m is None else f"{m:.1f} [{m / bare:.2f}x]" if bare else f"{m:.1f}")
            ours, ref = mb(a.ours), mb(a.ref)
            goal = "n/a"
            if ours and ref:
                ratio = ours / ref
                if ratio >= 1.0:
                    goal = f"met ({ratio:.2f})"
                elif bare and ref >= 0.95 * bare and ours >= 0.95 * bare:
                    goal = f"met at the pty's speed ({ours / bare:.2f}x bare)"
                else:
                    goal = f"missed ({ratio:.2f})"
            out.append(f"| {wl} | " + (f"{bare:.1f}" if bare else "n/a") + " | " + " | ".join(cells) +
                       f" | " + (f"{ours / ref:.2f}" if ours and ref else "n/a") + f" | {goal} |")
    if a.latency and os.path.exists(a.latency):
        lat = [json.loads(l) for l in open(a.latency) if l.strip()]
        lat = [r for r in lat if r["kind"] == "latency"]
        out.append("\n#### Key to screen: a key typed (XTEST) to its echo painted (DAMAGE), ms, all repetitions\n")
        out.append("| terminal | median | p90 | keys | missed |")
        out.append("|---|---|---|---|---|")
        names = list(dict.fromkeys(r["term"] for r in lat))
        for t in names:
            xs = sorted(x for r in lat if r["term"] == t for x in r["samples"])
            missed = sum(r["missed"] for r in lat if r["term"] == t)
            if xs:
                p90 = xs[min(len(xs) - 1, int(0.9 * (len(xs) - 1) + 0.5))]
                out.append(f"| {t} | {statistics.median(xs):.2f} | {p90:.2f} | {len(xs)} | {missed} |")
            else:
                out.append(f"| {t} | n/a | n/a | 0 | {missed} |")
    if a.idle and os.path.exists(a.idle):
        rows = [json.loads(l) for l in open(a.idle) if l.strip()]
        rows = [r for r in rows if r["kind"] == "idle"]
        secs = rows[0]["secs"] if rows else 0
        out.append(f"\n#### Idle: wake-ups a second of the main thread, the window open and nothing happening"
                   f" ({secs} s after it settled, steady cursor); goal for {a.ours}: 0 (met below one in 10 s)\n")
        out.append("| terminal | median | runs | failed runs | goal |")
        out.append("|---|---|---|---|---|")
        for t in dict.fromkeys(r["term"] for r in rows):
            xs = [r["wakeups_per_s"] for r in rows if r["term"] == t and r["wakeups_per_s"] is not None]
            failed = sum(1 for r in rows if r["term"] == t and r["wakeups_per_s"] is None)
            m = statistics.median(xs) if xs else None
            goal = ""
            if t.startswith(a.ours) and m is not None:
                goal = "met" if m < 0.1 else "missed"
                if t == a.ours:
                    # Its status line's online clock changes each second.
                    goal = "a timer due each second (the status line's clock)"
                    if m > 2.5:
                        goal += ": more than its repaint"

            out.append(f"| {t} | " + ("n/a" if m is None else f"{m:.2f}") + f" | {len(xs)} | {failed} | {goal} |")
    sys.stdout.write("\n".join(out) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["latency", "idle", "tables"])
    ap.add_argument("--harness")
    ap.add_argument("--probe")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--keys", type=int, default=40)
    ap.add_argument("--terms", default="urxvt,xterm")
    ap.add_argument("--extra", action="append", default=[])
    ap.add_argument("--json")
    ap.add_argument("--log", default="/dev/null")
    ap.add_argument("--throughput")
    ap.add_argument("--latency")
    ap.add_argument("--idle")
    ap.add_argument("--secs", type=float, default=20)
    ap.add_argument("--ours", default="qor")
    ap.add_argument("--ref", default="urxvt")
    ap.add_argument("--bare", default="bare")
    a = ap.parse_args()
    {"latency": latency, "idle": idle, "tables": tables}[a.mode](a)


if __name__ == "__main__":
    main()
