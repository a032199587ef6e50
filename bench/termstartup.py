#!/usr/bin/env python3
"""Start-up to a visible window, as scripts/bench-terminal measures it: the
shared terminal harness's own step (bench_term.py startup), imported from
the folder given first, with the rest of the arguments passed to it.

  termstartup.py HARNESS_DIR [--reps N] [--terms urxvt,xterm] [--extra NAME=TEMPLATE ...]
                             [--json FILE] [--log FILE]

A terminal that ends before it is stopped (one that fails to start, or
closes at once) leaves no process group to signal; the harness would end
with ProcessLookupError there and lose the run's rows. Such a run is
counted as one whose window was not found, and the others go on.
"""
import os, sys


def main():
    if len(sys.argv) < 2 or not os.path.isfile(os.path.join(sys.argv[1], "bench_term.py")):
        sys.exit(__doc__)
    sys.path.insert(0, sys.argv[1])
    import bench_term

    signal_group = os.killpg

    def killpg(pgid, sig):
        try:
            signal_group(pgid, sig)
        except ProcessLookupError:
            pass  # the group has ended already: nothing left to stop

    bench_term.os.killpg = killpg
    sys.argv = [bench_term.__file__, "startup"] + sys.argv[2:]
    bench_term.main()


if __name__ == "__main__":
    main()
