#!/usr/bin/env python3
"""An X- or Ymodem receiver (CRC mode) on standard input and output that asks
for the first block once and then waits long before it asks again, so that a
sender that starts only at a repeated request shows in the log.

    xyreceiver.py LOG --ymodem          files named by the sender's headers
    xyreceiver.py LOG --xmodem NAME     one file under NAME

Files go to the current folder. LOG gets one line per event, with the seconds
since the start: "ask" (the first request), "ask after noise" (a request
that answers bytes which were no block, as lrzsz's receivers do at once),
"ask after a zmodem request" (such noise from a sender that tired of
waiting), "ask after waiting" (the timed repeat, after ASK_AGAIN seconds of
silence), "header NAME SIZE", "block N", "eot", "done", "cancelled", "timeout".
"""
import binascii
import os
import select
import sys
import time

SOH, STX, EOT, ACK, NAK, CAN = 0x01, 0x02, 0x04, 0x06, 0x15, 0x18
ASK = b"C"
ASK_AGAIN = 60.0   # seconds of silence before the request is repeated
BLOCK_WAIT = 60.0  # seconds a started transfer may stay silent
BYTE_WAIT = 10.0   # seconds within one block

start = time.monotonic()
log = open(sys.argv[1], "a", buffering=1)
pending = b""


def note(what):
    log.write("%.3f %s\n" % (time.monotonic() - start, what))


def send(data):
    os.write(1, data)


def read(n, wait):
    """n bytes, or fewer when nothing came for wait seconds."""
    global pending
    while len(pending) < n:
        ready, _, _ = select.select([0], [], [], wait)
        if not ready:
            break
        chunk = os.read(0, 65536)
        if not chunk:
            break
        pending += chunk
    got, pending = pending[:n], pending[n:]
    return got


def drain():
    """Whatever the line holds until it was quiet for a tenth of a second."""
    got = b""
    while True:
        byte = read(1, 0.1)
        if not byte:
            return got
        got += byte


def block(first):
    """One block: (number, data); None for a bad one. first is its lead byte."""
    size = 1024 if first == STX else 128
    rest = read(2 + size + 2, BYTE_WAIT)
    if len(rest) < 2 + size + 2 or rest[0] ^ rest[1] != 0xFF:
        return None
    data = rest[2:2 + size]
    if binascii.crc_hqx(data, 0) != (rest[-2] << 8 | rest[-1]):
        return None
    return rest[0], data


def receive(ymodem, name):
    """Receives one file (or a Ymodem header first); returns False at the end
    of a Ymodem batch."""
    expected = 0 if ymodem else 1
    out = None
    size = None
    asked = time.monotonic()
    waiting_first = True
    send(ASK)
    note("ask")
    repeats = 0
    while True:
        if waiting_first:
            lead = read(1, max(0.0, asked + ASK_AGAIN - time.monotonic()))
        else:
            lead = read(1, BLOCK_WAIT)
        if not lead:
            if waiting_first and time.monotonic() - asked < ASK_AGAIN:
                continue
            if waiting_first and repeats < 2:
                repeats += 1
                note("ask after waiting")
                asked = time.monotonic()
                send(ASK)
                continue
            note("timeout")
            sys.exit(2)
        lead = lead[0]
        if lead in (SOH, STX):
            got = block(lead)
            if got is None:
                drain()
                send(ASK if waiting_first else bytes([NAK]))
                continue
            number, data = got
            if number == (expected - 1) % 256 and not waiting_first:
                send(bytes([ACK]))  # a repeat of a block already taken
                continue
            if number != expected % 256:
                note("block %d out of order" % number)
                send(bytes([CAN, CAN]))
                sys.exit(3)
            waiting_first = False
            if ymodem and expected == 0:
                fields = data.split(b"\0", 1)
                if not fields[0]:
                    note("done")
                    send(bytes([ACK]))
                    return False
                filename = os.path.basename(fields[0].decode("latin-1"))
                info = fields[1].split(b"\0", 1)[0].split()
                size = int(info[0]) if info else None
                note("header %s %s" % (filename, size))
                out = open(filename, "wb")
                expected = 1
                send(bytes([ACK]))
                send(ASK)  # the data of the file now
                continue
            if out is None:
                out = open(name, "wb")
            out.write(data)
            note("block %d" % expected)
            expected += 1
            send(bytes([ACK]))
        elif lead == EOT and not waiting_first:
            if out is not None:
                if size is not None:
                    out.truncate(size)
                out.close()
            note("eot")
            send(bytes([ACK]))
            return ymodem
        elif lead == CAN:
            if read(1, 1.0) == bytes([CAN]):
                note("cancelled")
                sys.exit(4)
        else:
            # No block: what the line holds goes, and a receiver that waits
            # for the first block asks at once.
            noise = bytes([lead]) + drain()
            if waiting_first:
                # lrzsz's Ymodem sender that waited twenty seconds in vain
                # tries a Zmodem request (ZPAD ZDLE ...), noise here too.
                zmodem = b"*\x18" in noise or b"rz\r" in noise
                note("ask after %s %s" % ("a zmodem request" if zmodem else "noise", noise[:24].hex()))
                asked = time.monotonic()
                send(ASK)
            else:
                send(bytes([NAK]))


def main():
    ymodem = sys.argv[2] == "--ymodem"
    name = None if ymodem else sys.argv[3]
    while receive(ymodem, name):
        pass
    if not ymodem:
        note("done")


main()
