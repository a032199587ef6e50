#!/usr/bin/env python3
"""A Telnet host over TLS with a self-signed certificate, for the
end-to-end journeys.

    tlspeer.py PORT FOLDER

Makes FOLDER/self.pem and FOLDER/self.key (openssl: a self-signed
certificate for 127.0.0.1), listens on 127.0.0.1:PORT and, for each
connection, completes the TLS handshake, greets ("Welcome over TLS.") and
answers each line with "got <line>". Prints (flushed) "connect",
"handshake ok" or "handshake failed <reason>", "data <bytes>" for
everything the client sent (repr), "line <text>" and "closed <count>"
(the bytes of data received on the connection).
"""
import os
import socket
import ssl
import subprocess
import sys

port, folder = int(sys.argv[1]), sys.argv[2]
cert, key = os.path.join(folder, "self.pem"), os.path.join(folder, "self.key")


def say(text):
    print(text, flush=True)


def make_certificate():
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/O=qor tests/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)


def printable(data):
    # The text of a line without the Telnet commands around it.
    out, skip = [], 0
    for b in data:
        if skip:
            skip -= 1
        elif b == 255:
            skip = 2
        elif 32 <= b < 127:
            out.append(chr(b))
    return "".join(out)


def serve(raw, context):
    say("connect")
    count = 0
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        say("handshake failed %s" % e)
        say("closed 0")
        return
    say("handshake ok")
    try:
        conn.sendall(b"Welcome over TLS.\r\n")
        pending = b""
        while True:
            data = conn.recv(4096)
            if not data:
                break
            count += len(data)
            say("data %r" % data)
            pending += data
            while b"\r" in pending or b"\n" in pending:
                cut = min(i for i in (pending.find(b"\r"), pending.find(b"\n")) if i >= 0)
                line, pending = printable(pending[:cut]), pending[cut + 1:]
                if line:
                    say("line " + line)
                    conn.sendall(b"got " + line.encode() + b"\r\n")
    except (ssl.SSLError, OSError) as e:
        say("error %s" % e)
    finally:
        say("closed %d" % count)
        conn.close()


def main():
    make_certificate()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    say("listening")
    while True:
        raw, _ = listener.accept()
        raw.settimeout(120)
        serve(raw, context)


if __name__ == "__main__":
    main()
