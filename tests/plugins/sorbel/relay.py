#!/usr/bin/python3
"""A line between two ends that spoils what it carries, for the transfer
tests: seeded bit flips, dropped and doubled bytes, injected CAN bytes, a
fixed delay and a throttle to a given rate, each direction on its own.
Each direction draws its faults from its own generator, so a seed names
the positions of the faults in each direction's bytes whatever order the
reads come in.

  relay.py [options] -- COMMAND...   standard input/output <-> COMMAND's
  relay.py [options] --fd N          standard input/output <-> descriptor N

"a" is the side of standard input/output, "b" the other. Faults are
counted per direction and stop after --max-faults; the relay ends when
either side closes, or after --limit seconds.
"""
import argparse
import os
import random
import select
import socket
import subprocess
import sys
import time

CAN = 0x18


class Direction:
    def __init__(self, name, src_fd, dst_fd, a):
        self.name, self.src, self.dst, self.a = name, src_fd, dst_fd, a
        self.rng = random.Random("%d-%s" % (a.seed, name))
        self.log = a.count_file
        self.queue = []  # (when, bytes)
        self.wire_free = 0.0
        self.faults = 0
        self.carried = 0
        self.active = a.dir in ("both", name)
        self.injected = False

    def note(self, what):
        # Written at once: the relay may be ended by a signal.
        if self.log:
            self.log.write("%s %d %s\n" % (self.name, self.carried, what))
            self.log.flush()

    def queued(self):
        return sum(len(b) for _, b in self.queue)

    def spoil(self, data):
        a = self.a
        if not self.active:
            return data
        out = bytearray()
        for b in data:
            self.carried += 1
            if a.can_at and not self.injected and self.carried >= a.can_at:
                self.injected = True
                out.append(CAN)
            if self.faults < a.max_faults and self.carried > a.skip:
                r = self.rng.random()
                if r < a.drop:
                    self.faults += 1
                    self.note("drop %02x" % b)
                    continue
                if r < a.drop + a.flip:
                    self.faults += 1
                    flipped = b ^ (1 << self.rng.randrange(8))
                    self.note("flip %02x>%02x" % (b, flipped))
                    b = flipped
                elif r < a.drop + a.flip + a.dup:
                    self.faults += 1
                    self.note("dup %02x" % b)
                    out.append(b)
            out.append(b)
        return bytes(out)

    def take(self, data, now):
        data = self.spoil(data)
        rate = self.a.rate
        for i in range(0, len(data), 32):
            piece = data[i:i + 32]
            when = now + self.a.delay / 1000.0
            if rate:
                start = max(self.wire_free, now)
                self.wire_free = start + len(piece) / rate
                when = max(when, self.wire_free)
            self.queue.append((when, piece))

    def deliver(self, now):
        while self.queue and self.queue[0][0] <= now:
            piece = self.queue.pop(0)[1]
            view = memoryview(piece)
            while view:
                try:
                    n = os.write(self.dst, view)
                except BlockingIOError:
                    select.select([], [self.dst], [], 0.05)
                    continue
                view = view[n:]

    def next_due(self):
        return self.queue[0][0] if self.queue else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--fd", type=int)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--dir", default="both", choices=["both", "a", "b"])
    p.add_argument("--drop", type=float, default=0)
    p.add_argument("--flip", type=float, default=0)
    p.add_argument("--dup", type=float, default=0)
    p.add_argument("--max-faults", type=int, default=1 << 30)
    p.add_argument("--skip", type=int, default=0, help="bytes carried before the first fault")
    p.add_argument("--can-at", type=int, default=0, help="a CAN before byte N")
    p.add_argument("--delay", type=float, default=0, help="milliseconds")
    p.add_argument("--rate", type=float, default=0, help="bytes per second")
    p.add_argument("--limit", type=float, default=600)
    p.add_argument("--count", help="a file for each fault (direction, position, what) and the totals at the end")
    p.add_argument("command", nargs="*")
    a = p.parse_args()
    a.count_file = open(a.count, "w") if a.count else None
    child = None
    if a.fd is not None:
        far = a.fd
    else:
        mine, theirs = socket.socketpair()
        child = subprocess.Popen(a.command, stdin=theirs.fileno(), stdout=theirs.fileno())
        theirs.close()
        far = mine.detach()
    for fd in (0, 1, far):
        os.set_blocking(fd, True)
        try:
            s = socket.socket(fileno=os.dup(fd))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
            s.close()
        except OSError:
            pass
    ab = Direction("a", 0, far, a)
    ba = Direction("b", far, 1, a)
    end = time.monotonic() + a.limit
    open_ends = True
    while open_ends and time.monotonic() < end:
        now = time.monotonic()
        waits = [d.next_due() for d in (ab, ba) if d.next_due() is not None]
        timeout = max(0.0, min(waits) - now) if waits else 0.2
        readers = [d.src for d in (ab, ba) if d.queued() < 4096]
        r, _, _ = select.select(readers, [], [], min(timeout, 0.2))
        now = time.monotonic()
        for d in (ab, ba):
            if d.src in r:
                data = os.read(d.src, 1024)
                if not data:
                    open_ends = False
                    break
                d.take(data, now)
        for d in (ab, ba):
            d.deliver(now)
    # What is still on the way is delivered before the ends close.
    for d in (ab, ba):
        while d.queue and time.monotonic() < end:
            time.sleep(max(0.0, d.queue[0][0] - time.monotonic()))
            d.deliver(time.monotonic())
    if a.count_file:
        a.count_file.write("carried %d %d faults %d %d\n" % (ab.carried, ba.carried, ab.faults, ba.faults))
        a.count_file.close()
    if child:
        try:
            os.close(far)
        except OSError:
            pass
        try:
            return child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
