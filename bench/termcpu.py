#!/usr/bin/env python3
"""Where the processor time of one in-terminal flood goes, thread by thread.

  termcpu.py --wl DIR --workload NAME --size COLSxROWS [--reps 3]
             --term NAME=TEMPLATE [--term NAME=TEMPLATE ...] [--xvfb PID]
             [--sched] [--json FILE]

Runs the workload's stream (DIR/NAME_COLSxROWS.bin, gen.py's files) with
`cat` inside each terminal, as the throughput benchmark's inner timing does
(raw mode, the file, then a DA1 request whose reply proves every byte was
parsed), and reports for each run:
  - the time from the start of `cat` to its end and to the DA1 reply;
  - for each thread of the terminal's process: user and system time,
    voluntary and involuntary context switches, read system calls and the
    bytes they read (/proc/PID/task/TID/stat, status and io before and
    after), and the same for `cat` and the X server (--xvfb PID);
  - with --sched (perf installed, run as root): from `perf sched` over the
    flood, each of those threads' and the kernel workers' time running,
    waiting to run (sched delay) and sleeping.
A template takes the harness's placeholders {cols} {rows} {sl} {title} and
ends where the command goes, e.g.
  "qor=build-bench/bench/qorterm build-bench/stage/bin/qor {cols} {rows} {sl} {title} --"
  "bare=build-bench/bench/barepty {cols} {rows} {sl} {title} -e"
Run it where the terminals can open a window (scripts/bench-terminal's
private Xvfb and environment); terminals are run in turn, repetitions
alternating, each with a time-out.
"""
import argparse, collections, json, os, shlex, shutil, signal, subprocess, sys, tempfile, time

TIMEOUT_S = 300  # one run: start, the flood, the end


def inner(a):
    """Runs inside the terminal: the flood, timed, with its threads' counts."""
    import termios, tty
    term = ancestor(os.getpid(), a.pid_names.split(","))
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    perf = None
    if a.sched_out:
        perf = subprocess.Popen(["perf", "sched", "record", "-a", "-o", a.sched_out],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # perf's start
    before, xbefore, cbefore = threads(term), threads(a.xvfb), os.times()
    t0 = time.perf_counter()
    subprocess.run(["cat", a.file], timeout=TIMEOUT_S)
    tcat = time.perf_counter()
    os.write(1, b"\x1b[c")
    reply, deadline = b"", time.monotonic() + 60
    import select
    while not reply.endswith(b"c") and time.monotonic() < deadline:
        if select.select([fd], [], [], 1.0)[0]:
            reply += os.read(fd, 64)
    t1 = time.perf_counter()
    after, xafter, cafter = threads(term), threads(a.xvfb), os.times()
    if perf:
        perf.send_signal(signal.SIGINT)
        try:
            perf.wait(timeout=60)
        except subprocess.TimeoutExpired:
            perf.kill()
    termios.tcsetattr(fd, termios.TCSANOW, saved)
    hz = os.sysconf("SC_CLK_TCK")
    out = dict(cat_s=tcat - t0, reply_s=t1 - t0 if reply.endswith(b"c") else None, term_pid=term,
               threads=delta(before, after, hz), xserver=delta(xbefore, xafter, hz),
               cat=dict(cpu_ms=1000 * (cafter.children_user + cafter.children_system
                                       - cbefore.children_user - cbefore.children_system)))
    with open(a.out, "w") as f:
        json.dump(out, f)


def ancestor(pid, names):
    """The nearest ancestor process whose name is one of names (0: none)."""
    while pid > 1:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        pid = int(stat[stat.rindex(")") + 2:].split()[1])
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() in names:
                    return pid
        except OSError:
            return 0
    return 0


def threads(pid):
    """Counts of each thread of pid now: tid -> dict."""
    res = {}
    if not pid:
        return res
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return res
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/stat") as f:
                stat = f.read()
            with open(base + "/status") as f:
                status = dict(l.split(":", 1) for l in f if ":" in l)
            with open(base + "/io") as f:
                io = dict(l.split(":", 1) for l in f if ":" in l)
        except OSError:
            continue  # gone meanwhile
        fields = stat[stat.rindex(")") + 2:].split()
        res[tid] = dict(name=stat[stat.index("(") + 1:stat.rindex(")")], utime=int(fields[11]), stime=int(fields[12]),
                        vol=int(status["voluntary_ctxt_switches"]), nonvol=int(status["nonvoluntary_ctxt_switches"]),
                        reads=int(io["syscr"]), read_bytes=int(io["rchar"]), writes=int(io["syscw"]))
    return res


def delta(before, after, hz):
    out = {}
    for tid, v in after.items():
        b = before.get(tid, dict(utime=0, stime=0, vol=0, nonvol=0, reads=0, read_bytes=0, writes=0))
        d = {k: v[k] - b[k] for k in ("utime", "stime", "vol", "nonvol", "reads", "read_bytes", "writes")}
        d["user_ms"], d["sys_ms"] = 1000 * d.pop("utime") / hz, 1000 * d.pop("stime") / hz
        if d["user_ms"] + d["sys_ms"] + d["vol"] + d["nonvol"] > 0:
            out[tid] = dict(name=v["name"], **d)
    return out


def sched_summary(data, tids):
    """Running, waiting to run and sleeping time (ms) of tids, cat and kernel workers in a perf sched file."""
    try:
        text = subprocess.run(["perf", "sched", "timehist", "-i", data], capture_output=True, text=True,
                              timeout=120).stdout
    except (OSError, subprocess.TimeoutExpired):
        return {}
    acc = collections.defaultdict(lambda: dict(run_ms=0.0, delay_ms=0.0, sleep_ms=0.0, switches=0))
    for line in text.splitlines()[3:]:
        f = line.split()
        if len(f) < 6 or "[" not in f[2]:
            continue
        name, rest = f[2].rsplit("[", 1)
        try:
            tid = int(rest.split("/")[0].rstrip("]"))
            sleep, delay, run = float(f[3]), float(f[4]), float(f[5])
        except ValueError:
            continue
        if tid in tids:
            key = f"{tids[tid]}:{tid}"
        elif name == "cat":
            key = "cat"
        elif name.startswith("kworker"):
            key = "kernel workers"
        else:
            continue
        s = acc[key]
        s["sleep_ms"] += sleep
        s["delay_ms"] += delay
        s["run_ms"] += run
        s["switches"] += 1
    return dict(acc)


def outer(a):
    terms = dict(t.split("=", 1) for t in a.term)
    cols, rows = map(int, a.size.split("x"))
    path = os.path.join(a.wl, f"{a.workload}_{a.size}.bin")
    if not os.path.isfile(path):
        sys.exit(f"termcpu: no stream {path}")
    tmp = tempfile.mkdtemp(prefix="termcpu-")
    results = []
    try:
        for rep in range(a.reps):
            names = list(terms)
            names = names[rep % len(names):] + names[:rep % len(names)]
            for name in names:
                out = os.path.join(tmp, f"{name}-{rep}.json")
                sched = os.path.join(tmp, f"{name}-{rep}.sched") if a.sched else None
                cmd = [sys.executable, os.path.abspath(__file__), "inner", "--file", path, "--out", out,
                       "--xvfb", str(a.xvfb), "--pid-names", a.pid_names] + (["--sched-out", sched] if sched else [])
                argv = shlex.split(terms[name].format(cols=cols, rows=rows, sl=a.sl, title=f"termcpu-{name}")) + cmd
                p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    p.wait(timeout=TIMEOUT_S)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)  # our own process group only
                    p.wait()
                if not os.path.exists(out):
                    print(f"{name} rep {rep}: no result", file=sys.stderr)
                    continue
                with open(out) as f:
                    r = json.load(f)
                r.update(term=name, rep=rep, workload=a.workload, size=a.size, bytes=os.path.getsize(path))
                if sched and os.path.exists(sched):
                    r["sched"] = sched_summary(sched, {int(t): v["name"] for t, v in r["threads"].items()})
                results.append(r)
                report(r)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)


def report(r):
    mb = r["bytes"] / 1e6
    reply = r["reply_s"]
    print(f"{r['term']} {r['workload']} {r['size']} rep {r['rep']}: cat {r['cat_s']:.3f} s, reply "
          + (f"{reply:.3f} s ({mb / reply:.1f} MB/s)" if reply else "none") + f"; cat {r['cat']['cpu_ms']:.0f} ms CPU")
    first = min((int(t) for t in r["threads"]), default=0)
    for tid, v in sorted(r["threads"].items(), key=lambda x: int(x[0])):
        label = "main" if int(tid) == first else v["name"]
        per = f", {v['read_bytes'] / v['reads']:.0f} B a read" if v["reads"] else ""
        print(f"  {label:16s} user {v['user_ms']:5.0f} sys {v['sys_ms']:5.0f} ms  switches {v['vol']}+{v['nonvol']}"
              f"  reads {v['reads']}{per}  writes {v['writes']}")
    for tid, v in r["xserver"].items():
        print(f"  {'X server':16s} user {v['user_ms']:5.0f} sys {v['sys_ms']:5.0f} ms  switches {v['vol']}+{v['nonvol']}")
    for key, s in sorted(r.get("sched", {}).items()):
        print(f"  sched {key:22s} run {s['run_ms']:6.1f}  waiting to run {s['delay_ms']:6.1f}  asleep {s['sleep_ms']:7.1f} ms")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd")
    o = sub.add_parser("run")
    o.add_argument("--wl", required=True)
    o.add_argument("--workload", required=True)
    o.add_argument("--size", default="200x50")
    o.add_argument("--reps", type=int, default=3)
    o.add_argument("--sl", type=int, default=10000)
    o.add_argument("--term", action="append", required=True, help="NAME=TEMPLATE")
    o.add_argument("--xvfb", type=int, default=0, help="the X server's process id")
    o.add_argument("--pid-names", default="qor,barepty,xterm,urxvt", help="process names of the terminals")
    o.add_argument("--sched", action="store_true")
    o.add_argument("--json")
    i = sub.add_parser("inner")
    i.add_argument("--file", required=True)
    i.add_argument("--out", required=True)
    i.add_argument("--xvfb", type=int, default=0)
    i.add_argument("--pid-names", required=True)
    i.add_argument("--sched-out")
    argv = sys.argv[1:]
    if argv and argv[0] not in ("run", "inner", "-h", "--help"):
        argv = ["run"] + argv
    a = ap.parse_args(argv)
    if a.cmd == "inner":
        inner(a)
    else:
        outer(a)


if __name__ == "__main__":
    main()
