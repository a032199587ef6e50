#!/usr/bin/python3
"""A hostile mail server for the mail sender's tests, on 127.0.0.1.

smtp_hostile.py <mode>: prints its port on one line and serves until its
standard input closes; each connection gets what the mode says, and what
the server did is appended to its standard error.

  drip   a greeting that never ends: one "220-" line every 0.3 s
  flood  a greeting that never ends: "220-" lines as fast as they go
  slow   every reply in time, each 0.9 s late: "220", then "250" for
         every command, so that only the call's whole time bounds it
"""
import socket
import sys
import threading
import time

mode = sys.argv[1]


def serve(conn):
    conn.settimeout(60)
    sent = 0
    try:
        if mode in ("drip", "flood"):
            while True:
                conn.sendall(b"220-still greeting\r\n")
                sent += 1
                if mode == "drip":
                    time.sleep(0.3)
        else:
            time.sleep(0.9)
            conn.sendall(b"220 slow.invalid\r\n")
            f = conn.makefile("rb")
            for line in f:
                time.sleep(0.9)
                conn.sendall(b"354 go on\r\n" if line.strip().upper() == b"DATA" else b"250 ok\r\n")
    except OSError:
        pass
    finally:
        sys.stderr.write(f"{mode}: {sent} lines\n")
        sys.stderr.flush()
        conn.close()


def accept(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
threading.Thread(target=accept, args=(listener,), daemon=True).start()
sys.stdin.read()
