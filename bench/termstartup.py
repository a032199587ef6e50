#!/usr/bin/env python3
"""Start-up to a visible window, as scripts/bench-terminal measures it: the
shared terminal harness's own step (bench_term.py startup), imported from
the folder given first, with the rest of the arguments passed to it.

  termstartup.py HARNESS_DIR [--reps N] [--terms urxvt,xterm] [--extra NAME=TEMPLATE ...]
                             [--json FILE] [--log FILE]
  termstartup.py --table FILE [--terms urxvt,xterm,qor]

A terminal that ends before it is stopped (one that fails to start, or
closes at once) leaves no process group to signal; the harness would end
with ProcessLookupError there and lose the run's rows. Such a run is
counted as one whose window was not found, and the others go on.

When the harness stops a terminal (right after its window was found), the
processor time and the page faults of the terminal's processes so far are
read and added to the run's row in FILE: "cpu_ms" (user and system time of
the processes of the terminal's session, their ended children included, in
clock ticks of 10 ms) and "minflt". A busy machine stretches the wall time
of a start far more than the work done; these two say what the start cost.
--table prints their medians per terminal as a Markdown table.
"""
import json, os, statistics, sys

TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def session_usage(sid):
    """(cpu_ms, minflt) of the processes of session sid, with their reaped children."""
    cpu = flt = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) != sid:
            continue
        flt += int(fields[7]) + int(fields[8])
        cpu += sum(int(x) for x in fields[11:15])
    return round(cpu * TICK_MS), flt


def table(path, order):
    rows = [json.loads(l) for l in open(path) if l.strip()]
    rows = [r for r in rows if r.get("kind") == "startup" and r.get("cpu_ms") is not None and r.get("secs")]
    names = [t for t in order if any(r["term"] == t for r in rows)]
    names += sorted({r["term"] for r in rows} - set(names))
    print("\n#### Start-up: the work until the window was found (median of runs)\n")
    print("| terminal | processor ms | page faults | runs |")
    print("|---|---|---|---|")
    for t in names:
        mine = [r for r in rows if r["term"] == t]
        cpu = statistics.median(r["cpu_ms"] for r in mine)
        flt = statistics.median(r["minflt"] for r in mine)
        print(f"| {t} | {cpu:.0f} | {flt:.0f} | {len(mine)} |")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--table":
        order = sys.argv[4].split(",") if len(sys.argv) >= 5 and sys.argv[3] == "--terms" else []
        table(sys.argv[2], order)
        return
    if len(sys.argv) < 2 or not os.path.isfile(os.path.join(sys.argv[1], "bench_term.py")):
        sys.exit(__doc__)
    sys.path.insert(0, sys.argv[1])
    import bench_term

    signal_group = os.killpg
    usage = []  # (group, cpu_ms, minflt) of each run, in the order of the runs

    def killpg(pgid, sig):
        # The first signal of a run comes right after its window was found
        # (or after the harness gave up): what the start cost is read then.
        # A second one for the same group (its kill after a stop that was
        # not obeyed) belongs to the same run.
        if not usage or usage[-1][0] != pgid:
            usage.append((pgid,) + session_usage(pgid))
        try:
            signal_group(pgid, sig)
        except ProcessLookupError:
            pass  # the group has ended already: nothing left to stop

    bench_term.os.killpg = killpg
    args = sys.argv[2:]
    out = args[args.index("--json") + 1] if "--json" in args[:-1] else None
    before = 0
    if out and os.path.exists(out):
        with open(out) as f:
            before = sum(1 for _ in f)
    sys.argv = [bench_term.__file__, "startup"] + args
    bench_term.main()
    if not out:
        return
    # The harness appended one row a run, in the order of the runs.
    with open(out) as f:
        lines = f.readlines()
    for i in range(before, len(lines)):
        k = i - before
        if not lines[i].strip() or k >= len(usage):
            continue
        row = json.loads(lines[i])
        row["cpu_ms"], row["minflt"] = usage[k][1:]
        lines[i] = json.dumps(row) + "\n"
    with open(out, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
