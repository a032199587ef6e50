#!/usr/bin/env python3
"""A Hayes-style modem for the serial-line tests, on a pseudo terminal.

Prints the path of the line's end for the device, then plays the modem:
echo (ATE0/ATE1), OK and ERROR, ATS0=n auto-answer, ATH, "+++" with its
guard time, and the numbers below. Every command line it takes is printed
as "CMD <line>" and every escape as "ESCAPE"; a line "RING" on its standard
input rings the line, a line "DROP" loses the carrier of a call. Online, what the device sends comes back (a remote
host that echoes).

Numbers: 1 CONNECT 38400; 2 BUSY; 3 NO DIALTONE; 4 NO CARRIER; 5 CONNECT,
then the carrier is lost after 0.5 s; 6 BUSY on the first call, CONNECT on
later ones; 7 no answer at all. Anything else: NO ANSWER.
"""
import os
import select
import sys
import termios
import time
import tty

GUARD = 0.9


def main():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    echo = True
    online = False
    auto_answer = 0
    calls = {}
    line = b""
    drop_at = None
    last_rx = time.monotonic()
    plus = 0
    plus_at = 0.0

    def send(text):
        os.write(master, text.encode())

    def result(text):
        send("\r\n" + text + "\r\n")

    def command(cmd):
        nonlocal echo, online, auto_answer, drop_at
        print("CMD " + cmd, flush=True)
        up = cmd.upper().replace(" ", "")
        if not up.startswith("AT"):
            result("ERROR")
            return
        body = up[2:]
        if body.startswith("D"):
            number = "".join(c for c in body if c.isdigit())
            calls[number] = calls.get(number, 0) + 1
            last = number[-1:] if number else ""
            time.sleep(0.1)
            if last == "1" or (last == "6" and calls[number] > 1):
                result("CONNECT 38400")
                online = True
            elif last == "5":
                result("CONNECT 38400")
                online = True
                drop_at = time.monotonic() + 0.5
            elif last in ("2", "6"):
                result("BUSY")
            elif last == "3":
                result("NO DIALTONE")
            elif last == "4":
                result("NO CARRIER")
            elif last == "7":
                pass
            else:
                result("NO ANSWER")
            return
        if body in ("", "Z", "&F", "Z0", "Z1"):
            result("OK")
        elif body in ("E0", "E1"):
            echo = body == "E1"
            result("OK")
        elif body.startswith("S0="):
            auto_answer = int(body[3:] or "0")
            result("OK")
        elif body in ("H", "H0"):
            online = False
            result("OK")
        elif body == "O" and calls:
            online = True
            result("CONNECT 38400")
        else:
            result("ERROR")

    stdin_open = True
    while True:
        fds = [master] + ([sys.stdin] if stdin_open else [])
        ready, _, _ = select.select(fds, [], [], 0.05)
        now = time.monotonic()
        if drop_at is not None and now >= drop_at:
            drop_at = None
            online = False
            result("NO CARRIER")
        if plus == 3 and now - plus_at >= GUARD:
            plus = 0
            online = False
            print("ESCAPE", flush=True)
            result("OK")
        if sys.stdin in ready:
            ctl = sys.stdin.readline()
            if not ctl:
                stdin_open = False
            elif ctl.strip() == "RING":
                result("RING")
                if auto_answer > 0 and not online:
                    time.sleep(0.1)
                    result("CONNECT 38400")
                    online = True
            elif ctl.strip() == "DROP" and online:
                online = False
                result("NO CARRIER")
            elif ctl.strip() == "QUIT":
                return
        if master not in ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        if not data:
            return
        quiet = now - last_rx
        last_rx = now
        if online:
            for b in data:
                c = bytes([b])
                if c == b"+" and (plus > 0 or quiet >= GUARD):
                    plus += 1
                    plus_at = now
                    if plus > 3:
                        plus = 0
                    continue
                if plus:
                    os.write(master, b"+" * plus)
                    plus = 0
                os.write(master, c)
            continue
        for b in data:
            c = bytes([b])
            if echo:
                os.write(master, c)
            if c == b"\r":
                if line:
                    command(line.decode(errors="replace"))
                line = b""
            elif c != b"\n" and len(line) < 256:
                line += c


if __name__ == "__main__":
    main()
