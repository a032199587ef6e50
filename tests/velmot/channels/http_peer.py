#!/usr/bin/python3
"""A scripted HTTP server for the HTTP client's tests.

Listens on 127.0.0.1 (or ::1 with --ipv6) on a free port, prints the port
on one line and serves until stdin closes. The path selects what it does;
every reply is written raw, so the tests control each byte. Digest answers
are checked with hashlib.
"""
import base64
import gzip
import hashlib
import socket
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER, PASSWORD = "ann", "s3cret:x"
NONCE, OPAQUE = "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41"


def digest_ok(header, method, algorithm):
    if not header.lower().startswith("digest "):
        return False
    fields = urllib.request.parse_http_list(header[7:])
    p = urllib.request.parse_keqv_list(fields)
    h = (lambda s: hashlib.sha256(s.encode()).hexdigest()) if algorithm.startswith("SHA-256") \
        else (lambda s: hashlib.md5(s.encode()).hexdigest())
    if p.get("username") != USER or p.get("nonce") != NONCE or p.get("opaque") != OPAQUE:
        return False
    if p.get("algorithm") != algorithm or p.get("qop") != "auth" or p.get("nc") != "00000001":
        return False
    cnonce = p.get("cnonce", "")
    if len(cnonce) < 16 or cnonce == "5f0c2a9e7d3b1864c0e2f9a7b3d5c1e8":
        return False
    ha1 = h(f"{USER}:{p['realm']}:{PASSWORD}")
    if algorithm.endswith("-sess"):
        ha1 = h(f"{ha1}:{NONCE}:{cnonce}")
    ha2 = h(f"{method}:{p['uri']}")
    return p.get("response") == h(f"{ha1}:{NONCE}:00000001:{cnonce}:auth:{ha2}")


import urllib.request  # noqa: E402  (parse_http_list, parse_keqv_list)


def reply(status, headers=(), body=b"", length=True):
    head = f"HTTP/1.1 {status}\r\n"
    for h in headers:
        head += h + "\r\n"
    if length:
        head += f"Content-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, raw):
        self.wfile.write(raw)
        self.wfile.flush()
        self.close_connection = True

    def request_text(self, body=b""):
        return (self.requestline + "\r\n" + str(self.headers)).encode() + body

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        self.send(reply("200 OK", ["Content-Type: text/plain"], self.request_text(b"BODY:" + body)))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        if self.path.startswith("http://"):
            # Proxy: the whole URL as target.
            if self.headers.get("Proxy-Authorization") != "Basic " + base64.b64encode(b"px:py").decode():
                return self.send(reply("407 Proxy Authentication Required", ['Proxy-Authenticate: Basic realm="p"']))
            return self.send(reply("200 OK", ["Content-Type: text/plain"], self.request_text()))
        if "Content-Length" in self.headers:
            body = self.rfile.read(int(self.headers["Content-Length"]))
            return self.send(reply("200 OK", ["Content-Type: text/plain"], self.request_text(b"BODY:" + body)))
        handler = getattr(self, "r_" + path.strip("/").replace("/", "_").replace("-", "_"), None)
        if handler is None:
            return self.send(reply("404 Not Found", ["Content-Type: text/plain"], b"no such page\r\n"))
        handler(path, query)

    # Plain answers.
    def r_echo(self, path, query):
        self.send(reply("200 OK", ["Content-Type: text/plain"], self.request_text()))

    def r_page(self, path, query):
        self.send(reply("200 OK", ["Content-Type: text/html"], b"<p>one</p>\r\n<p>two</p>\r\n"))

    def r_binary(self, path, query):
        self.send(reply("200 OK", ["Content-Type: application/octet-stream"], b"a\r\nb\r\n\x00\xff"))

    def r_noclose(self, path, query):
        # Content-Length tells the end; the connection stays open a while.
        self.wfile.write(reply("200 OK", ["Content-Type: text/plain"], b"done"))
        self.wfile.flush()
        time.sleep(10)
        self.close_connection = True

    def r_tillclose(self, path, query):
        self.send(reply("200 OK", ["Content-Type: text/plain"], b"no length, ends with the connection", False))

    def r_big(self, path, query):
        n = int(query.get("n", ["1048576"])[0])
        self.wfile.write(reply("200 OK", ["Content-Type: application/octet-stream", f"Content-Length: {n}"],
                               b"", False))
        block = bytes(range(256)) * 4096
        while n > 0:
            piece = block[:min(n, len(block))]
            self.wfile.write(piece)
            n -= len(piece)
        self.wfile.flush()
        self.close_connection = True

    # Framing.
    def r_chunked(self, path, query):
        self.send(reply("200 OK", ["Content-Type: text/plain", "Transfer-Encoding: chunked"],
                        b"5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n", False))

    def r_badchunk(self, path, query):
        size = query["size"][0].encode()
        self.send(reply("200 OK", ["Transfer-Encoding: chunked"], size + b"\r\nabc\r\n0\r\n\r\n", False))

    def r_lyingchunk(self, path, query):
        self.send(reply("200 OK", ["Transfer-Encoding: chunked"], b"a\r\nabcdefghijklmnop\r\n0\r\n\r\n", False))

    def r_cutchunk(self, path, query):
        self.send(reply("200 OK", ["Transfer-Encoding: chunked"], b"10\r\nabc", False))

    def r_short(self, path, query):
        self.send(reply("200 OK", ["Content-Type: text/plain", "Content-Length: 100"], b"only this", False))

    def r_longheader(self, path, query):
        self.send(reply("200 OK", ["X-Long: " + "a" * (1 << 20)], b"body"))

    def r_slow(self, path, query):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Slow: ")
        for _ in range(300):
            try:
                self.wfile.write(b"a")
                self.wfile.flush()
            except OSError:
                break
            time.sleep(0.1)
        self.close_connection = True

    def r_silent(self, path, query):
        time.sleep(3)
        self.close_connection = True

    def r_continue(self, path, query):
        self.send(b"HTTP/1.1 100 Continue\r\n\r\n" + reply("200 OK", ["Content-Type: text/plain"], b"after 100"))

    def r_continuechunked(self, path, query):
        # Two interim responses, the second with a header, then a chunked one.
        self.send(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Step: 2\r\n\r\n" +
                  reply("200 OK", ["Content-Type: text/plain", "Transfer-Encoding: chunked"],
                        b"5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", False))

    # gzip.
    def r_gzip(self, path, query):
        body = gzip.compress(b"zipped line\r\n" * 1000)
        self.send(reply("200 OK", ["Content-Type: text/plain", "Content-Encoding: gzip"], body))

    def r_gzipchunked(self, path, query):
        body = gzip.compress(b"zipped in chunks\n" * 100)
        framed = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 50]), body[i:i + 50]) for i in range(0, len(body), 50))
        self.send(reply("200 OK", ["Content-Encoding: gzip", "Transfer-Encoding: chunked"], framed + b"0\r\n\r\n",
                        False))

    def r_gzipshort(self, path, query):
        body = gzip.compress(b"x" * 1000)
        self.send(reply("200 OK", ["Content-Encoding: gzip", f"Content-Length: {len(body) + 10}"], body, False))

    def r_gzipcorrupt(self, path, query):
        body = bytearray(gzip.compress(b"y" * 5000))
        body[20:30] = b"\xff" * 10
        self.send(reply("200 OK", ["Content-Encoding: gzip"], bytes(body)))

    def r_bomb(self, path, query):
        self.send(reply("200 OK", ["Content-Encoding: gzip"], gzip.compress(b"\0" * (16 << 20), 9)))

    bombs = {}

    def r_bigbomb(self, path, query):
        # About a thousand to one: "mb" MiB of line ends as text, made once
        # per size a piece at a time.
        mb = int(query.get("mb", ["1024"])[0])
        if mb not in Handler.bombs:
            z = zlib.compressobj(9, zlib.DEFLATED, 31)
            piece = b"\r\n" * (1 << 19)
            Handler.bombs[mb] = b"".join(z.compress(piece) for _ in range(mb)) + z.flush()
        self.send(reply("200 OK", ["Content-Type: text/plain", "Content-Encoding: gzip"], Handler.bombs[mb]))

    # Authentication.
    def r_basic(self, path, query):
        want = "basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        if (self.headers.get("Authorization") or "").lower() == want.lower():
            return self.send(reply("200 OK", ["Content-Type: text/plain"], b"welcome"))
        self.send(reply("401 Unauthorized", ['WWW-Authenticate: Basic realm="test"'], b"who?"))

    def r_digest(self, path, query):
        algorithm = query.get("alg", ["MD5"])[0]
        if digest_ok(self.headers.get("Authorization") or "", "GET", algorithm):
            return self.send(reply("200 OK", ["Content-Type: text/plain"], b"digest welcome"))
        self.send(reply("401 Unauthorized", [
            'WWW-Authenticate: Basic realm="fallback"',
            f'WWW-Authenticate: Digest realm="test, realm", qop="auth-int, auth", algorithm={algorithm}, '
            f'nonce="{NONCE}", opaque="{OPAQUE}"'], b"who?"))

    # Redirects and cookies.
    def r_redir(self, path, query):
        headers = ["Location: " + query["to"][0]] + ["Set-Cookie: " + c for c in query.get("cookie", [])]
        self.send(reply("302 Found", headers, b""))

    def r_loop(self, path, query):
        self.send(reply("302 Found", ["Location: /loop"], b""))

    def r_dir_sub_start(self, path, query):
        self.send(reply("301 Moved", ["Location: ../sub/next?x=1"], b""))

    r_dir_sub_next = r_echo

    def r_bodylocation(self, path, query):
        # A redirect without a Location header whose body holds a line
        # that reads like one.
        self.send(reply("302 Found", ["Content-Type: text/plain"], b"Location: /echo\r\n"))

    def r_cookies(self, path, query):
        self.send(reply("302 Found", [
            "Location: /echo",
            "Set-Cookie: sid=ab=cd; Path=/",
            "Set-Cookie: lang=en; Path=/other",
            "Set-Cookie: evil=1; Domain=example.com",
            "Set-Cookie: sec=1; Secure",
            "Set-Cookie: old=1; Max-Age=0"], b""))


def main():
    family = socket.AF_INET6 if "--ipv6" in sys.argv else socket.AF_INET
    host = "::1" if family == socket.AF_INET6 else "127.0.0.1"

    class Server(ThreadingHTTPServer):
        address_family = family
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that hangs up early is part of the tests

    server = Server((host, 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
