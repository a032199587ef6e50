#!/usr/bin/env python3
"""A scripted login on a TCP port of the loopback device, as a Telnet
server with /bin/login shows it: "login: " (the name echoed by the
server), "Password: " (not echoed), then a welcome line and a prompt.

  telnetlogin.py --user NAME --password SECRET --record FILE
                 [--host 127.0.0.1] [--port 0] [--timeout 60]
                 [--gate FILE] [--logins 1]

Prints "PORT <number>" on standard output once it listens (port 0: one the
system chooses). Serves one connection at a time; a wrong login is told
"Login incorrect" and asked again, three times at most per connection.
After each attempt it appends a line of JSON to FILE:
  {"user": "...", "password": "...", "ok": true}
(the texts as received, undecoded bytes as \\u00XX). A good login gets
"Welcome to the test host, NAME." and the prompt "$ "; what follows is
echoed until the client goes. Exits 0 after the connection of the
--logins-th good login ended, 1 when the time-out passed first.

With --gate, each connection waits (within the time-out) until FILE is
there, takes it away and only then greets: the client's side can be made
ready for the prompt first.

What it does (a connection taken, the gate passed, the greeting sent, an
attempt, the connection's end) goes to standard error with the seconds
since it started, for the log of a test that failed.

The Telnet side: the server offers ECHO and SUPPRESS-GO-AHEAD (so the
client does not echo by itself), refuses every other option, drops
subnegotiations and takes CR NUL, CR LF, CR and LF as the end of an
answer. Loopback only; every wait is bounded by the time-out.
"""
import argparse
import json
import os
import select
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA = 1, 3


class Gone(Exception):
    pass


class Line:
    def __init__(self, sock, deadline):
        self.sock = sock
        self.deadline = deadline
        self.pending = b""
        self.after_cr = False

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            raise Gone()

    def gone(self):
        """Whether the client closed the connection (what it sent before
        is kept to be read)."""
        readable, _, _ = select.select([self.sock], [], [], 0)
        if not readable:
            return False
        try:
            self.sock.settimeout(0)
            chunk = self.sock.recv(4096)
        except (BlockingIOError, socket.timeout):
            return False
        except OSError:
            return True
        self.pending += chunk
        return not chunk

    def _byte(self):
        while not self.pending:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise Gone()
            self.sock.settimeout(min(left, 1.0))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                raise Gone()
            if not chunk:
                raise Gone()
            self.pending = chunk
        b = self.pending[0]
        self.pending = self.pending[1:]
        return b

    def _data_byte(self):
        """The next byte of data, Telnet commands answered or dropped."""
        while True:
            b = self._byte()
            if b != IAC:
                return b
            cmd = self._byte()
            if cmd == IAC:
                return IAC
            if cmd in (DO, DONT, WILL, WONT):
                opt = self._byte()
                if cmd == DO and opt not in (ECHO, SGA):
                    self.send(bytes([IAC, WONT, opt]))
                elif cmd == WILL:
                    self.send(bytes([IAC, DONT, opt]))
            elif cmd == SB:
                last = 0
                while True:
                    c = self._byte()
                    if last == IAC and c == SE:
                        break
                    last = 0 if (last == IAC and c == IAC) else c

    def answer(self, echo):
        """One answer up to its line end, without the line end."""
        got = bytearray()
        while True:
            b = self._data_byte()
            if self.after_cr:
                self.after_cr = False
                if b in (0, 10):
                    continue
            if b in (13, 10):
                self.after_cr = b == 13
                if echo:
                    self.send(b"\r\n")
                return bytes(got)
            if b in (8, 127):
                if got:
                    got.pop()
                    if echo:
                        self.send(b"\b \b")
                continue
            got.append(b)
            if echo:
                self.send(bytes([b]) if b != IAC else bytes([IAC, IAC]))


START = time.monotonic()


def say(what):
    sys.stderr.write("%.3f %s\n" % (time.monotonic() - START, what))
    sys.stderr.flush()


def text(data):
    return data.decode("latin-1")


def record(path, entry):
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")
        f.flush()
        os.fsync(f.fileno())


def serve(conn, args, deadline):
    line = Line(conn, deadline)
    line.send(bytes([IAC, WILL, ECHO, IAC, WILL, SGA]))
    if args.gate:
        # A client that goes before the gate opens does not take it: on a
        # busy machine another test's probe of a port it thought free can
        # be the first connection here, and the client the gate is meant
        # for comes next.
        while not os.path.exists(args.gate):
            if time.monotonic() >= deadline or line.gone():
                raise Gone()
            time.sleep(0.05)
        os.unlink(args.gate)
        say("gate passed")
    line.send(b"\r\nqor test host\r\n\r\n")
    say("greeted")
    for _ in range(3):
        line.send(b"login: ")
        user = line.answer(echo=True)
        line.send(b"Password: ")
        password = line.answer(echo=False)
        ok = user == args.user.encode() and password == args.password.encode()
        record(args.record, {"user": text(user), "password": text(password), "ok": ok})
        say("attempt by %r: %s" % (text(user), "good" if ok else "refused"))
        if ok:
            line.send(b"\r\nWelcome to the test host, " + user + b".\r\n$ ")
            try:
                while True:
                    line.answer(echo=True)
                    line.send(b"$ ")
            except Gone:
                return True
        line.send(b"\r\nLogin incorrect\r\n")
    return False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--timeout", type=float, default=60.0)
    p.add_argument("--gate", default="")
    p.add_argument("--logins", type=int, default=1)
    args = p.parse_args()
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        sys.exit("loopback only")
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    deadline = time.monotonic() + args.timeout
    with socket.socket(family, socket.SOCK_STREAM) as srv:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((args.host, args.port))
        srv.listen(4)
        print("PORT %d" % srv.getsockname()[1], flush=True)
        good = 0
        while time.monotonic() < deadline:
            srv.settimeout(max(0.1, min(1.0, deadline - time.monotonic())))
            try:
                conn, _ = srv.accept()
            except socket.timeout:
                continue
            say("connection taken")
            with conn:
                try:
                    if serve(conn, args, deadline):
                        good += 1
                        if good >= args.logins:
                            return 0
                except Gone:
                    say("connection gone (closed, failed or out of time)")
    say("out of time")
    return 1


if __name__ == "__main__":
    sys.exit(main())
