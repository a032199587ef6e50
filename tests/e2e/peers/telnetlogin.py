#!/usr/bin/env python3
"""A Telnet host with a login, for the end-to-end journeys.

    telnetlogin.py PORT USER PASSWORD

Listens on 127.0.0.1:PORT; each connection is asked "login: " (the name
echoed by the host, which offers to echo) and "Password: " (not echoed),
then greeted with "Welcome to the test host, <name>." and a prompt "far$ "
after which every line is echoed back. Refuses every other Telnet option.
Prints (flushed, one per line) "connect", "user <name>", "password <text>",
"login ok" or "login incorrect", "line <text>" for each later line and
"closed"; names and passwords with their bytes escaped as Python shows
them.
"""
import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA = 1, 3

port, user, password = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()


def say(text):
    print(text, flush=True)


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def byte(self):
        while not self.pending:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError
            self.pending = data
        b, self.pending = self.pending[0], self.pending[1:]
        return b

    # The next data byte, with the Telnet commands before it answered.
    def data(self):
        while True:
            b = self.byte()
            if b != IAC:
                return b
            cmd = self.byte()
            if cmd == IAC:
                return IAC
            if cmd in (DO, DONT, WILL, WONT):
                opt = self.byte()
                if cmd == DO and opt not in (ECHO, SGA):
                    self.send(bytes((IAC, WONT, opt)))
                elif cmd == WILL:
                    self.send(bytes((IAC, DONT, opt)))
            elif cmd == SB:
                while not (self.byte() == IAC and self.byte() == SE):
                    pass

    def line(self, echo):
        got = b""
        while True:
            b = self.data()
            if b in (13, 10):
                if b == 13 and self.pending[:1] in (b"\n", b"\0"):
                    self.pending = self.pending[1:]
                return got
            if b == 0:
                continue
            got += bytes((b,))
            if echo:
                self.send(bytes((b,)))


def serve(sock):
    c = Conn(sock)
    say("connect")
    c.send(bytes((IAC, WILL, ECHO, IAC, WILL, SGA)))
    c.send(b"\r\nqor test host\r\n\r\nlogin: ")
    name = c.line(True)
    say("user %r" % name)
    c.send(b"\r\nPassword: ")
    given = c.line(False)
    say("password %r" % given)
    if name != user or given != password:
        say("login incorrect")
        c.send(b"\r\nLogin incorrect\r\n")
        return
    say("login ok")
    c.send(b"\r\nWelcome to the test host, " + name + b".\r\nfar$ ")
    while True:
        text = c.line(True)
        say("line %r" % text)
        c.send(b"\r\nfar$ ")


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        sock, _ = listener.accept()
        sock.settimeout(120)
        try:
            serve(sock)
        except (EOFError, OSError):
            pass
        finally:
            say("closed")
            sock.close()


if __name__ == "__main__":
    main()
