#!/usr/bin/python3
"""A SEAlink peer for the tests, written from the protocol's description:
both roles on standard input and output, with faults on demand.

  sealink_peer.py send FILE... [options]     send a batch, then end it
  sealink_peer.py receive FOLDER [options]   receive a batch into FOLDER
  sealink_peer.py expect-upload FILE --name N
      prints (hex) the byte stream a sender without faults sends for FILE
      and the end of the batch, against a receiver that asks for CRC
  sealink_peer.py expect-download LENGTH
      prints (hex) what a receiver answers to such a sender in Overdrive

Exit code 0 when the batch went through, 1 otherwise. --gate PATH: once
started, the peer creates PATH.ready and says nothing until PATH exists (so
that the time it takes to start counts against no time-out of the other
side). --rx-log keeps every
byte received, for golden traces. --timing (receiving) adds a line per file:
the monotonic times (s) at which its first and its last data block were
complete, and the number of data blocks taken.
"""
import argparse
import binascii
import os
import select
import struct
import sys
import time

SOH, EOT, ACK, BS, NAK, CAN, CRCREQ, SUB = 0x01, 0x04, 0x06, 0x08, 0x15, 0x18, 0x43, 0x1A
ABORT = bytes([CAN] * 8 + [BS] * 8 + [CAN] * 4 + [BS] * 4)
DOS_EPOCH = 315532800


def log(*args):
    print("peer:", *args, file=sys.stderr, flush=True)


class Line:
    def __init__(self, second_ms, rx_log):
        self.unit = second_ms / 1000.0
        self.buf = bytearray()
        self.rx_log = open(rx_log, "wb") if rx_log else None
        os.set_blocking(0, True)

    def get(self, seconds):
        """A byte within seconds (scaled), or None."""
        if not self.buf:
            r, _, _ = select.select([0], [], [], seconds * self.unit)
            if not r:
                return None
            data = os.read(0, 65536)
            if not data:
                raise EOFError()
            if self.rx_log:
                self.rx_log.write(data)
                self.rx_log.flush()
            self.buf += data
        b = self.buf[0]
        del self.buf[0]
        return b

    def ready(self):
        return bool(self.buf) or bool(select.select([0], [], [], 0)[0])

    def put(self, data):
        view = memoryview(bytes(data))
        while view:
            n = os.write(1, view)
            view = view[n:]

    def sleep(self, seconds):
        time.sleep(seconds * self.unit)


def crc16(data):
    return binascii.crc_hqx(bytes(data), 0)


def block(n, data, crc):
    data = bytes(data).ljust(128, bytes([SUB]))
    out = bytes([SOH, n & 0xFF, 255 - (n & 0xFF)]) + data
    if crc:
        return out + struct.pack(">H", crc16(data))
    return out + bytes([sum(data) & 0xFF])


def local_stamp(mtime):
    """Local clock reading of mtime, in seconds from 1980-01-01."""
    tm = time.localtime(mtime)
    stamp = int(mtime) + tm.tm_gmtoff - DOS_EPOCH
    return stamp if 0 < stamp < 2 ** 32 else 0


def from_stamp(stamp):
    return int(time.mktime(time.gmtime(stamp + DOS_EPOCH)[:8] + (-1,)))


def header(length, stamp, name, noack):
    h = bytearray(128)
    struct.pack_into("<II", h, 0, length, stamp)
    raw = name.encode()[:16]
    h[8:8 + len(raw)] = raw
    h[25:40] = b"SEAlink/SYSV  \0"
    h[40] = 1 if noack else 0
    return bytes(h)


class Abort(Exception):
    pass


def drain(line):
    """Sends the abort and takes what still comes (the other side's abort)
    for a while, so that the log holds it."""
    try:
        line.put(ABORT)
        while line.get(20) is not None:
            pass
    except (OSError, EOFError):
        pass


# ---------------------------------------------------------------------------
# Sender


class Sender:
    def __init__(self, line, args):
        self.line, self.a = line, args
        self.crc = True

    def packet(self, wait):
        """(kind, number) of the next ACK/NAK packet, or None."""
        c = self.line.get(wait)
        if c is None:
            return None
        if c == CAN:
            if self.line.get(2) == CAN:
                raise Abort("receiver cancelled")
            return None
        if c not in (ACK, NAK, CRCREQ):
            return ("junk", c)
        n = self.line.get(5)
        m = self.line.get(5)
        if n is None or m is None or m != 255 - n:
            return ("junk", c)
        return (c, n)

    def full(self, n, near):
        return near - ((near - n) & 0xFF)

    def send_file(self, path, name=None):
        if path:
            data = open(path, "rb").read()
            st = os.stat(path)
            name = name if name is not None else os.path.basename(path)
            total = (len(data) + 127) // 128 + 1
        else:
            data, total = b"", 0
        window = self.a.window
        overdrive = self.a.overdrive and window > 1
        # The first request decides the check mode.
        deadline = 0
        while True:
            p = self.packet(30)
            if p is None:
                deadline += 1
                if deadline > 10:
                    raise Abort("no request")
                continue
            if p[0] in (CRCREQ, NAK):
                self.crc = p[0] == CRCREQ
                break
        if total == 0:
            self.line.put([EOT])
            for _ in range(10):
                p = self.packet(10)
                if p and p[0] == ACK:
                    return True
                self.line.put([EOT])
            raise Abort("end of batch not acknowledged")
        hdr = header(len(data), self.a.stamp if self.a.stamp is not None else local_stamp(st.st_mtime), name, overdrive)
        for _ in range(10):
            self.line.put(block(0, hdr, self.crc))
            p = self.packet(10)
            if p and p[0] == ACK and p[1] == 0:
                break
        else:
            raise Abort("header not acknowledged")
        acked, nxt, naks, dups = 0, 1, 0, set()
        eot_sent = 0
        quiet = 0
        while acked < total:
            while nxt < total and (overdrive or nxt <= acked + window):
                if self.a.cancel_at and nxt > self.a.cancel_at:
                    raise Abort("cancel on demand")
                chunk = data[(nxt - 1) * 128:nxt * 128]
                if self.a.early_eot and nxt == total - 1 and not eot_sent:
                    self.line.put([EOT])  # an EOT before the last block: to be ignored
                    eot_sent = 1
                self.line.put(block(nxt, chunk, self.crc))
                if nxt in self.a.dup_block and nxt not in dups:
                    dups.add(nxt)
                    self.line.put(block(nxt, chunk, self.crc))
                if overdrive:
                    acked = nxt
                nxt += 1
                if overdrive and self.line.ready():
                    break
            if nxt == total and acked >= total - 1:
                self.line.put([EOT])
                nxt += 1
            p = self.packet(0 if (overdrive and nxt < total) else 10)
            if p is None:
                if overdrive and nxt < total:
                    continue
                quiet += 1
                if quiet > 6:
                    raise Abort("receiver silent")
                if nxt > total:
                    nxt = total  # the EOT again
                continue
            quiet = 0
            kind, n = p
            if kind == ACK:
                acked = max(acked, self.full(n, nxt))
                naks = 0
            elif kind in (NAK, CRCREQ) and nxt > total and self.full(n, nxt) <= 1:
                acked = total  # the next file is asked for: the EOT's ACK was lost
            elif kind in (NAK, CRCREQ):
                naks += 1
                if naks > 10:
                    raise Abort("too many NAKs")
                nxt = max(self.full(n, nxt), 1)
                acked = min(acked, nxt - 1)
        return True

    def run(self, files):
        try:
            for f in files:
                self.send_file(f, self.a.name)
                self.line.sleep(1)
            self.send_file(None)
            return 0
        except (Abort, EOFError) as e:
            log("send:", e)
            drain(self.line)
            return 1


# ---------------------------------------------------------------------------
# Receiver


class Receiver:
    def __init__(self, line, args):
        self.line, self.a = line, args
        self.crc = not args.checksum
        # The number of the EOT that finished the last file.
        self.last_eot = None

    def request(self, expected):
        self.line.put([CRCREQ if self.crc else NAK, expected & 0xFF, 255 - (expected & 0xFF)])

    def ack(self, n):
        if self.a.silent:
            return
        self.line.put([ACK, n & 0xFF, 255 - (n & 0xFF)])

    def read_block(self, wait):
        data = bytearray()
        for _ in range(128):
            c = self.line.get(wait)
            if c is None:
                return None
            data.append(c)
        if self.crc:
            hi, lo = self.line.get(wait), self.line.get(wait)
            if hi is None or lo is None or (hi << 8 | lo) != crc16(data):
                return None
        else:
            s = self.line.get(wait)
            if s is None or s != sum(data) & 0xFF:
                return None
        return bytes(data)

    def receive_file(self, folder, number):
        expected, total, length, name, stamp = 1, None, None, None, 0
        out = bytearray()
        overdrive = False
        tries = 0
        naked, dropped = set(), set()
        first = last = None
        blocks = 0
        # Blocks before anything of this file: the last file's, which its
        # sender sends again for a request of ours that reached it late
        # (a request repeated after a spoiled block it then ignored).
        leftovers = False
        while True:
            if self.a.silent:
                if self.line.get(30) is None:
                    raise Abort("silent and nothing came")
                continue
            tries += 1
            if tries > 20:
                raise Abort("no block")
            if tries == 10 and expected == 1:
                self.crc = False
            self.request(expected)
            while True:
                c = self.line.get(30)
                if c is None:
                    break
                if c == CAN:
                    if self.line.get(30) == CAN:
                        raise Abort("sender cancelled")
                    break
                if c == EOT:
                    if total is not None and expected != total:
                        continue
                    if name is None and expected == 1 and leftovers and self.last_eot is not None:
                        # The EOT behind them is the last file's again, not
                        # the end of the batch: answered as that file's,
                        # and this file is asked for anew.
                        self.ack(self.last_eot)
                        leftovers = False
                        c = None
                        break
                    self.ack(expected)
                    if name is None and expected == 1:
                        return None
                    break
                if c != SOH:
                    continue
                n, m = self.line.get(5), self.line.get(5)
                if n is None or m is None:
                    break
                if m != 255 - n:
                    continue
                if name is None and expected == 1 and n not in (0, 1):
                    leftovers = True
                data = self.read_block(200 if overdrive else 5)
                if data is None:
                    break
                tries = 0
                if n == 0 and expected == 1:
                    length, stamp = struct.unpack_from("<II", data, 0)
                    raw = data[8:25].split(b"\0")[0]
                    name = os.path.basename(raw.decode("utf-8", "replace").replace("\\", "/")) or "noname"
                    if name in (".", ".."):
                        name = "noname"
                    overdrive = data[40] != 0
                    total = (length + 127) // 128 + 1
                    self.ack(0)
                    continue
                if n != expected & 0xFF:
                    if (n - expected) & 0xFF > 100:
                        self.ack(n)  # a repeat
                    continue
                if expected in self.a.nak_block and expected not in naked:
                    naked.add(expected)
                    break  # taken for bad: requested again
                out += data
                last = time.monotonic()
                first = first or last
                blocks += 1
                if not overdrive and not (expected in self.a.drop_ack and expected not in dropped):
                    self.ack(expected)
                dropped.add(expected)
                if self.a.cancel_at and expected >= self.a.cancel_at:
                    raise Abort("cancel on demand")
                expected += 1
            else:
                continue
            if c == EOT:
                break
        self.last_eot = expected
        if length is not None:
            out = out[:length]
        name = name or "sealink-download.dat"
        path = os.path.join(folder, "%d-%s" % (number, name) if self.a.numbered else name)
        with open(path, "wb") as f:
            f.write(out)
        if stamp:
            t = from_stamp(stamp)
            os.utime(path, (t, t))
        log("received", path, len(out))
        if self.a.timing and first is not None:
            with open(self.a.timing, "a") as f:
                f.write("%.6f %.6f %d\n" % (first, last, blocks))
        return path

    def run(self, folder):
        try:
            number = 0
            while True:
                if self.receive_file(folder, number) is None:
                    return 0
                number += 1
        except (Abort, EOFError) as e:
            log("receive:", e)
            drain(self.line)
            return 1


def wait_gate(path, limit=300.0):
    """Announces the peer ready and waits (bounded) for the go."""
    with open(path + ".ready", "w"):
        pass
    end = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > end:
            log("no go within %d s" % limit)
            return False
        time.sleep(0.01)
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode")
    p.add_argument("paths", nargs="*")
    p.add_argument("--second-ms", type=float, default=1000)
    p.add_argument("--rx-log")
    p.add_argument("--gate")
    p.add_argument("--timing")
    p.add_argument("--window", type=int, default=6)
    p.add_argument("--overdrive", type=int, default=1)
    p.add_argument("--name")
    p.add_argument("--stamp", type=int)
    p.add_argument("--early-eot", action="store_true")
    p.add_argument("--dup-block", type=int, action="append", default=[])
    p.add_argument("--nak-block", type=int, action="append", default=[])
    p.add_argument("--drop-ack", type=int, action="append", default=[])
    p.add_argument("--checksum", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--cancel-at", type=int, default=0)
    p.add_argument("--numbered", action="store_true")
    a = p.parse_args()
    if a.mode == "expect-upload":
        data = open(a.paths[0], "rb").read()
        st = os.stat(a.paths[0])
        stamp = a.stamp if a.stamp is not None else local_stamp(st.st_mtime)
        out = block(0, header(len(data), stamp, a.name or os.path.basename(a.paths[0]), True), True)
        for i in range((len(data) + 127) // 128):
            out += block(i + 1, data[i * 128:(i + 1) * 128], True)
        out += bytes([EOT, EOT])
        print(out.hex())
        return 0
    if a.mode == "expect-download":
        total = (int(a.paths[0]) + 127) // 128 + 1
        out = bytes([CRCREQ, 1, 0xFE, ACK, 0, 0xFF, ACK, total & 0xFF, 255 - (total & 0xFF),
                     CRCREQ, 1, 0xFE, ACK, 1, 0xFE])
        print(out.hex())
        return 0
    line = Line(a.second_ms, a.rx_log)
    if a.gate and not wait_gate(a.gate):
        return 1
    if a.mode == "send":
        return Sender(line, a).run(a.paths)
    if a.mode == "receive":
        return Receiver(line, a).run(a.paths[0])
    log("unknown mode", a.mode)
    return 2


if __name__ == "__main__":
    sys.exit(main())
