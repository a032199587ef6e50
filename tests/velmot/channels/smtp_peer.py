#!/usr/bin/python3
"""A mail server for the mail sender's tests, on 127.0.0.1 or ::1.

Prints its port on one line and runs until its standard input closes.
Every accepted message is taken apart with python's own email parser and
written as <dir>/mail-<n>.txt ("key=value" lines: envelope, TLS state,
login, headers, and "part=type|filename|hex of the decoded bytes" per part)
and <dir>/mail-<n>.raw (the message as received).

--tls good|wronghost|untrusted   offer STARTTLS with that certificate
                                  (made with openssl in <dir>; the test CA
                                  is <dir>/ca.pem)
--cram                           also offer CRAM-MD5 (checked with hmac)
"""
import argparse
import asyncio
import base64
import email
import email.policy
import hashlib
import hmac
import os
import ssl
import subprocess
import sys
import threading
import logging
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"mailer"
PASSWORD = b"pa55-w0rd"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(d):
    """A test CA, a server certificate for localhost/127.0.0.1/::1, one for
    another name, and one from a CA the client does not know."""
    def key(name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f"{d}/{name}.key")

    def ca(name):
        key(name)
        openssl("req", "-x509", "-new", "-key", f"{d}/{name}.key", "-subj", f"/CN={name}", "-days", "2",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                "-out", f"{d}/{name}.pem")

    def leaf(name, ca_name, san):
        key(name)
        openssl("req", "-new", "-key", f"{d}/{name}.key", "-subj", f"/CN={name}", "-out", f"{d}/{name}.csr")
        with open(f"{d}/{name}.ext", "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca_name}.pem", "-CAkey",
                f"{d}/{ca_name}.key", "-CAcreateserial", "-days", "2", "-extfile", f"{d}/{name}.ext",
                "-out", f"{d}/{name}.pem")

    ca("ca")
    ca("otherca")
    leaf("good", "ca", "DNS:localhost,IP:127.0.0.1,IP:::1")
    leaf("wronghost", "ca", "DNS:mail.invalid")
    leaf("untrusted", "otherca", "DNS:localhost,IP:127.0.0.1,IP:::1")


class Handler:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        parts = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            parts.append({
                "type": part.get_content_type(),
                "filename": part.get_filename(),
                "hex": (part.get_payload(decode=True) or b"").hex(),
            })
        self.count += 1
        lines = [
            f"from={envelope.mail_from}",
            f"to={','.join(envelope.rcpt_tos)}",
            f"tls={int(session.ssl is not None)}",
            f"login={(getattr(session.auth_data, 'login', None) or b'').decode('latin-1')}",
            f"subject={msg['Subject']}",
            f"header_from={msg['From']}",
            f"header_to={msg['To']}",
            f"date={int(msg['Date'] is not None and msg['Date'].datetime is not None)}",
            f"defects={len(msg.defects)}",
        ] + [f"part={p['type']}|{p['filename'] or ''}|{p['hex']}" for p in parts]
        base = os.path.join(self.directory, f"mail-{self.count}")
        with open(base + ".raw", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".txt")
        return "250 2.0.0 accepted"


class CramHandler(Handler):
    async def auth_CRAM__MD5(self, server, args):
        challenge = b"<1896.697170952@peer.invalid>"
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        user, _, digest = answer.partition(b" ")
        want = hmac.new(PASSWORD, challenge, hashlib.md5).hexdigest().encode()
        ok = user == USER and hmac.compare_digest(digest, want)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(b"cram:" + user, b""))


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD:
        return AuthResult(success=True, auth_data=auth_data)
    return AuthResult(success=False, handled=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--ipv6", action="store_true")
    ap.add_argument("--tls", choices=["good", "wronghost", "untrusted"])
    ap.add_argument("--cram", action="store_true")
    a = ap.parse_args()
    # Refused handshakes are what some tests want: no tracebacks for them.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    context = None
    if a.tls:
        make_certs(a.dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{a.dir}/{a.tls}.pem", f"{a.dir}/{a.tls}.key")

    handler = (CramHandler if a.cram else Handler)(a.dir)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(handler, hostname="peer.invalid", tls_context=context, authenticator=authenticator,
                    auth_require_tls=context is not None, auth_exclude_mechanism=["PLAIN"], timeout=30,
                    loop=loop)

    host = "::1" if a.ipv6 else "127.0.0.1"
    server = loop.run_until_complete(loop.create_server(factory, host, 0))
    port = server.sockets[0].getsockname()[1]
    print(port, flush=True)

    def wait_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_stdin, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
