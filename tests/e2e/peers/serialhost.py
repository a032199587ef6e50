#!/usr/bin/env python3
"""A Hayes-style modem with a host behind it, on the far end of a serial
line (one end of a socat pty pair), for the end-to-end journeys.

    serialhost.py LINE USER PASSWORD FOLDER

Command mode: commands echoed, "OK" to AT, ATZ, ATE0/1, ATH, ATS..., ATX...;
ATD<number> answers "CONNECT 38400" after a moment. Online, the host asks
"login: " (echoed) and "Password: " (not echoed), greets the user and
shows the prompt "$ "; the command "sz NAME" sends FOLDER/NAME with lrzsz's
sz over the line. "+++" with a second of quiet before and after goes back
to command mode ("OK"). Prints (flushed) "CMD <line>", "CONNECT <number>",
"user <name>", "password <text>", "login ok" or "login incorrect",
"command <line>", "sz exit <status>", "ESCAPE", "HANGUP".
"""
import os
import select
import subprocess
import sys
import termios
import time
import tty

GUARD = 0.9

line_path, user, password, folder = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4]


def say(text):
    print(text, flush=True)


def main():
    fd = os.open(line_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)

    def send(data):
        os.write(fd, data)

    def result(text):
        send(b"\r\n" + text + b"\r\n")

    echo = True
    online = False
    host = None  # "user", "password", "shell" while online
    typed = b""
    name = b""
    cmd = b""
    plus, plus_at, last_rx = 0, 0.0, time.monotonic()

    def command(text):
        nonlocal echo, online, host
        say("CMD " + text.decode(errors="replace"))
        up = text.upper().replace(b" ", b"")
        if not up.startswith(b"AT"):
            result(b"ERROR")
            return
        body = up[2:]
        if body.startswith(b"D"):
            number = bytes(c for c in body if chr(c).isdigit())
            time.sleep(0.3)
            result(b"CONNECT 38400")
            say("CONNECT " + number.decode())
            online = True
            host = "user"
            send(b"\r\nqor serial host\r\n\r\nlogin: ")
            return
        if body in (b"E0", b"E1"):
            echo = body == b"E1"
        elif body in (b"H", b"H0"):
            say("HANGUP")
            online = False
            host = None
        result(b"OK")

    def online_byte(c):
        nonlocal host, typed, name
        if host == "user":
            if c in b"\r\n":
                if c == b"\r":
                    name = typed
                    typed = b""
                    say("user %r" % name)
                    send(b"\r\nPassword: ")
                    host = "password"
            else:
                typed += c
                send(c)
        elif host == "password":
            if c in b"\r\n":
                if c == b"\r":
                    given = typed
                    typed = b""
                    say("password %r" % given)
                    if name == user and given == password:
                        say("login ok")
                        send(b"\r\nWelcome to the serial host, " + name + b".\r\n$ ")
                        host = "shell"
                    else:
                        say("login incorrect")
                        send(b"\r\nLogin incorrect\r\n\r\nlogin: ")
                        host = "user"
            else:
                typed += c
        elif host == "shell":
            if c in b"\r\n":
                if c == b"\r":
                    line = typed.decode(errors="replace").strip()
                    typed = b""
                    say("command " + line)
                    send(b"\r\n")
                    words = line.split()
                    if len(words) == 2 and words[0] == "sz" and "/" not in words[1]:
                        rc = subprocess.run(["sz", words[1]], stdin=fd, stdout=fd, cwd=folder,
                                            stderr=subprocess.DEVNULL, timeout=300).returncode
                        say("sz exit %d" % rc)
                        send(b"\r\n")
                    elif line:
                        send(b"unknown command\r\n")
                    send(b"$ ")
            elif c in (b"\x7f", b"\x08"):
                if typed:
                    typed = typed[:-1]
                    send(b"\x08 \x08")
            else:
                typed += c
                send(c)

    while True:
        ready, _, _ = select.select([fd], [], [], 0.05)
        now = time.monotonic()
        if plus == 3 and now - plus_at >= GUARD:
            plus = 0
            online = False
            host = None
            say("ESCAPE")
            result(b"OK")
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            time.sleep(0.1)
            continue
        if not data:
            time.sleep(0.1)
            continue
        quiet = now - last_rx
        last_rx = now
        for b in data:
            c = bytes([b])
            if online:
                if c == b"+" and (plus > 0 or quiet >= GUARD):
                    plus += 1
                    plus_at = now
                    if plus > 3:
                        plus = 0
                    continue
                if plus:
                    for _ in range(plus):
                        online_byte(b"+")
                    plus = 0
                online_byte(c)
                continue
            if echo:
                send(c)
            if c == b"\r":
                if cmd:
                    command(cmd)
                cmd = b""
            elif c != b"\n" and len(cmd) < 256:
                cmd += c


if __name__ == "__main__":
    main()
