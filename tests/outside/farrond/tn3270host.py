#!/usr/bin/env python3
"""A TN3270 host on 127.0.0.1 for the tests of the 3270 emulation.

    tn3270host.py [--verdict FILE] [--accept-ms N] [--app] [--page 037|273|500|1047|1140]
                  [--files DIR]

It listens on a free port of 127.0.0.1 and prints "PORT <n>" on standard
output, takes one client and negotiates as RFC 2355 and RFC 1576 describe:
DO TN3270E first; when the client refuses it, traditional TN3270: DO
TERMINAL-TYPE and SEND until the client names "IBM-327[89]-[2-5]" with or
without "-E", then DO and WILL END-OF-RECORD and BINARY. Records go both
ways as Telnet records (IAC doubled, IAC EOR after each). With an "-E"
terminal type it sends Read Partition Query first and keeps the reply.

With --app (or the command APP on) it plays a small system: a logon panel
(title, user id, password that does not display, message line); Enter with
both filled shows the command panel (an output area, an input field at the
bottom whose commands are echoed in the output area, PF keys and PA keys
noted there, Clear redisplays, "LOGOFF" ends the connection).

Commands on standard input, one per line, each answered with one line:

    WAIT <ms>              READY <terminal type> TN3270E=refused|accepted | TIMEOUT
    QUERYREPLY             HEX <the client's query reply> | NONE
    SEND <hex>             an outbound record (command byte first) -> OK
    RAW <hex>              bytes as they are, no framing -> OK
    EXPECT <hex> <ms>      the next client record -> OK | MISMATCH <hex> | TIMEOUT
    NEXT <ms>              RECORD <hex> | TIMEOUT
    SILENCE <ms>           OK | MISMATCH <hex>
    COUNT                  COUNT <client records so far> <bytes of the last one>
    PANEL logon|command    sends that panel -> OK
    PANEL alert            the logon panel with a blinking message -> OK
    APP on|off             the system answers the client's records (or not) -> OK
    STATE                  STATE LOGON | STATE COMMAND <user> | STATE READY | STATE ENDED | STATE OFF
    CLOSE                  ends the connection -> OK
    QUIT                   ends the host -> BYE

With --files DIR the host runs the file-transfer program IND$FILE
(dfthost.py) over the files of DIR: "PANEL ready" shows a READY prompt
(an unformatted screen) on which a typed IND$FILE command starts a
transfer; the terminal's records then go to the transfer, not to the
queue of EXPECT and NEXT.

    FAULT <kind> [n] [text]  a fault of the next transfer (see dfthost.py) -> OK
    XFER <ms>              waits for the transfer's end: XFER <GET|PUT> <outcome> ms=<n> data_ms=<n> | TIMEOUT
                           (data_ms: from the data channel's Open to its Close acknowledged, without the host's file reading or writing)
    HOSTPUTTEXT <name> <page> <hex>  a text file of records: the UTF-8 text's lines in that page -> OK
    HOSTTEXT <name> <page> TEXT <hex of the records decoded, UTF-8, joined by LF> | NONE
    HOSTRECORDS <name>     RECORDS <hex of each record> ... | NONE
    BENCH GET|PUT <count> <size> [<host file>]  the reference of the benchmark: a data channel's Open, the
                           requests, its Close -> BENCH <seconds> | TIMEOUT (a reply missing or wrong)

Every client record goes to the verdict file ("IN <hex>"), every host
record too ("OUT <hex>"); the client's records also wait in a queue for
EXPECT and NEXT (the query reply excepted), whether or not the system
answers them. Every wait is bounded.
"""
import argparse
import codecs
import os
import socket
import subprocess
import sys
import threading
import time

import dfthost

IAC, DONT, DO, WONT, WILL, SB, SE, EOR = 255, 254, 253, 252, 251, 250, 240, 239
OPT_BINARY, OPT_TTYPE, OPT_EOR, OPT_TN3270E = 0, 24, 25, 40

# ---------------------------------------------------------------------------
# The assembler: commands, orders, addresses, attributes, EBCDIC text.

CMD_W, CMD_EW, CMD_EWA, CMD_EAU, CMD_RB, CMD_RM, CMD_RMA, CMD_WSF = 0xF1, 0xF5, 0x7E, 0x6F, 0xF2, 0xF6, 0x6E, 0xF3
WCC_RESTORE_RESETMDT = 0xC3   # reset MDT and keyboard restore (with the graphic bits)
WCC_ALARM = 0x04

AID_ENTER, AID_CLEAR, AID_PA1, AID_PA2, AID_SF = 0x7D, 0x6D, 0x6C, 0x6E, 0x88
PF_AIDS = [0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C,
           0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C]

CODES = bytes([0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
               0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
               0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
               0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F])

# Field attributes (before their graphic coding).
FA_PROTECT, FA_NUMERIC, FA_INTENSE, FA_NONDISPLAY, FA_MDT = 0x20, 0x10, 0x08, 0x0C, 0x01
COLS, ROWS = 80, 24


def addr12(a):
    return bytes([CODES[(a >> 6) & 0x3F], CODES[a & 0x3F]])


def decode_addr(b1, b2):
    if b1 & 0xC0 == 0:
        return ((b1 & 0x3F) << 8) | b2
    return ((b1 & 0x3F) << 6) | (b2 & 0x3F)


def pos(row, col):
    """The buffer address of a 0-based row and column."""
    return row * COLS + col


def sba(row, col):
    return bytes([0x11]) + addr12(pos(row, col))


def sf(attr):
    return bytes([0x1D, CODES[attr & 0x3F]])


def sfe(attr, color=None, highlight=None):
    pairs = [(0xC0, CODES[attr & 0x3F])]
    if color is not None:
        pairs.append((0x42, color))
    if highlight is not None:
        pairs.append((0x41, highlight))
    return bytes([0x29, len(pairs)]) + b"".join(bytes(p) for p in pairs)


def ic():
    return bytes([0x13])


def eua(row, col):
    return bytes([0x12]) + addr12(pos(row, col))


def ra(row, col, char):
    return bytes([0x3C]) + addr12(pos(row, col)) + bytes([char])


class PAGE:
    """Text in an EBCDIC page: Python's codecs where they have it, else iconv."""

    def __init__(self, number):
        self.number = number

    def encode(self, text):
        if self.number in ("037", "273", "500", "1140"):
            return text.encode("cp" + self.number)
        out = subprocess.run(["iconv", "-f", "UTF-8", "-t", "IBM" + self.number], input=text.encode("utf-8"),
                             stdout=subprocess.PIPE, check=True, timeout=20)
        return out.stdout

    def decode(self, data):
        if self.number in ("037", "273", "500", "1140"):
            return bytes(data).decode("cp" + self.number)
        out = subprocess.run(["iconv", "-f", "IBM" + self.number, "-t", "UTF-8"], input=bytes(data),
                             stdout=subprocess.PIPE, check=True, timeout=20)
        return out.stdout.decode("utf-8")


def read_fields(record):
    """The fields of a Read Modified (after AID and cursor): {address: data}."""
    fields = {}
    i, current = 3, None
    while i < len(record):
        if record[i] == 0x11 and i + 2 < len(record):
            current = decode_addr(record[i + 1], record[i + 2])
            fields[current] = bytearray()
            i += 3
        else:
            if current is not None:
                fields[current].append(record[i])
            i += 1
    return {a: bytes(d) for a, d in fields.items()}


# The query the host sends to an "-E" terminal: WSF, Read Partition Query.
READ_PARTITION_QUERY = bytes([CMD_WSF, 0x00, 0x05, 0x01, 0xFF, 0x02])

# The places of the panels' input fields (their first positions).
LOGON_USER = pos(5, 26)
LOGON_PASSWORD = pos(7, 26)
COMMAND_INPUT = pos(21, 7)
OUTPUT_FIRST, OUTPUT_LINES = 2, 18


class SYSTEM:
    """The panels and what the keys do to them."""

    def __init__(self, page):
        self.page = page
        self.state = "OFF"
        self.user = ""
        self.output = []
        self.message = ""

    def text(self, s):
        return self.page.encode(s)

    def logon_panel(self, message="", highlight=None):
        t = self.text
        return (bytes([CMD_EW, WCC_RESTORE_RESETMDT])
                + sba(0, 24) + sfe(FA_PROTECT | FA_INTENSE, color=0xF7) + t("SIMULATED 3270 HOST - LOGON")
                + sf(FA_PROTECT)
                + sba(2, 10) + sfe(FA_PROTECT, color=0xF5) + t("Enter your user id and password.")
                + sba(5, 10) + sf(FA_PROTECT) + t("USER ID  ===>")
                + sba(5, 25) + sfe(0, highlight=0xF4) + sba(5, 34) + sf(FA_PROTECT | FA_NUMERIC)
                + sba(7, 10) + sf(FA_PROTECT) + t("PASSWORD ===>")
                + sba(7, 25) + sfe(FA_NONDISPLAY, highlight=0xF4) + sba(7, 34) + sf(FA_PROTECT | FA_NUMERIC)
                + sba(20, 1) + sfe(FA_PROTECT | FA_INTENSE, color=0xF2, highlight=highlight) + t(message)
                + sba(22, 1) + sfe(FA_PROTECT, color=0xF6) + t("ENTER=LOGON  CLEAR=REDISPLAY")
                + sba(5, 26) + ic())

    def ready_panel(self):
        """The READY prompt of a line-mode system: an unformatted screen,
        the cursor on the second row."""
        return (bytes([CMD_EW, WCC_RESTORE_RESETMDT]) + sba(0, 0) + self.text("READY") + sba(1, 0) + ic())

    def command_panel(self):
        t = self.text
        title = "SIMULATED 3270 HOST - USER " + self.user
        out = (bytes([CMD_EW, WCC_RESTORE_RESETMDT])
               + sba(0, 1) + sfe(FA_PROTECT | FA_INTENSE, color=0xF7) + t(title)
               + sba(1, 1) + sfe(FA_PROTECT, color=0xF5) + t("-" * 78))
        for n, line in enumerate(self.output[-OUTPUT_LINES:]):
            out += sba(OUTPUT_FIRST + n, 1) + sfe(FA_PROTECT, color=0xF4) + t(line[:78])
        out += (sba(21, 1) + sfe(FA_PROTECT | FA_INTENSE, color=0xF1) + t("===>")
                + sba(21, 6) + sfe(0, color=0xF6) + sba(22, 0) + sf(FA_PROTECT | FA_NUMERIC)
                + sba(23, 1) + sfe(FA_PROTECT, color=0xF1)
                + t("ENTER=ECHO  PF3=NOTE  CLEAR=REDISPLAY  LOGOFF=END")
                + sba(21, 7) + ic())
        return out

    def echo(self, line):
        """The output area after a new line: the lines written again, the
        input field emptied, the keyboard restored."""
        self.output.append(line)
        t = self.text
        out = bytes([CMD_W, WCC_RESTORE_RESETMDT])
        for n, shown in enumerate(self.output[-OUTPUT_LINES:]):
            out += sba(OUTPUT_FIRST + n, 1) + sfe(FA_PROTECT, color=0xF4) + t(shown[:78].ljust(78))
        out += sba(21, 7) + eua(22, 0) + sba(21, 7) + ic()
        return out

    def answer(self, record):
        """The records the system sends for a client record, and whether
        the connection ends after them."""
        if not record:
            return [], False
        aid = record[0]
        if self.state == "LOGON":
            if aid == AID_CLEAR:
                return [self.logon_panel()], False
            if aid != AID_ENTER:
                return [self.logon_panel("KEY NOT ACTIVE")], False
            fields = read_fields(record)
            user = self.page.decode(fields.get(LOGON_USER, b"")).strip()
            password = self.page.decode(fields.get(LOGON_PASSWORD, b"")).strip()
            if not user or not password:
                return [self.logon_panel("ENTER USER ID AND PASSWORD")], False
            self.user = user.upper()
            self.state = "COMMAND"
            self.output = ["LOGON " + self.user + " ACCEPTED"]
            return [self.command_panel()], False
        if self.state == "COMMAND":
            if aid == AID_CLEAR:
                return [self.command_panel()], False
            if aid == AID_ENTER:
                text = self.page.decode(read_fields(record).get(COMMAND_INPUT, b"")).strip()
                if text.upper() == "LOGOFF":
                    self.state = "ENDED"
                    return [], True
                return [self.echo(text)], False
            if aid in PF_AIDS:
                return [self.echo("PF%d PRESSED" % (PF_AIDS.index(aid) + 1))], False
            if aid in (AID_PA1, AID_PA2):
                return [self.echo("PA%d PRESSED" % (1 if aid == AID_PA1 else 2))], False
        return [], False


# ---------------------------------------------------------------------------
# The Telnet host.

def telnet_bytes(data):
    return bytes(data).replace(b"\xff", b"\xff\xff")


TERMINAL_TYPES = {"IBM-3278-%d" % m for m in range(2, 6)} | {"IBM-3279-%d" % m for m in range(2, 6)}


class HOST:
    def __init__(self, args):
        self.args = args
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.send_lock = threading.Lock()
        self.lock = threading.Condition()
        self.records = []           # client records not yet taken
        self.count = 0              # client records so far
        self.last_length = 0
        self.current = bytearray()
        self.ttype = None
        self.ttype_asks = 0
        self.tn3270e = None         # "refused" or "accepted"
        self.sent_options = set()
        self.agreed = set()
        self.query_sent = False
        self.query_reply = None
        self.closed = False
        self.system = SYSTEM(PAGE(args.page))
        self.app = args.app
        self.dft = dfthost.DFTHOST(self, args.files) if args.files else None
        self.verdict = open(args.verdict, "w") if args.verdict else None

    def log(self, line):
        if self.verdict:
            self.verdict.write(line + "\n")
            self.verdict.flush()

    # -- the connection

    def accept(self):
        self.listener.settimeout(self.args.accept_ms / 1000.0)
        try:
            self.conn, _ = self.listener.accept()
        except OSError:
            return False
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.reader, daemon=True).start()
        self.send_option(DO, OPT_TN3270E)
        return True

    def send(self, data):
        try:
            with self.send_lock:
                self.conn.sendall(bytes(data))
        except OSError:
            pass

    def send_option(self, verb, option):
        if (verb, option) in self.sent_options:
            return
        self.sent_options.add((verb, option))
        self.send(bytes([IAC, verb, option]))

    def send_sub(self, option, body):
        self.send(bytes([IAC, SB, option]) + telnet_bytes(body) + bytes([IAC, SE]))

    def send_record(self, data):
        if self.verdict:
            self.log("OUT " + bytes(data).hex())
        self.send(telnet_bytes(data) + bytes([IAC, EOR]))

    def hang_up(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def reader(self):
        state = "data"
        sub = bytearray()
        while True:
            try:
                chunk = self.conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                with self.lock:
                    self.closed = True
                    self.lock.notify_all()
                return
            answers = []
            with self.lock:
                i, n = 0, len(chunk)
                while i < n:
                    if state == "data":
                        # A run of data bytes up to the next IAC at once,
                        # a doubled IAC taken as its byte on the way (a
                        # transfer's records carry whole files).
                        j = chunk.find(IAC, i)
                        while j >= 0 and j + 1 < n and chunk[j + 1] == IAC:
                            self.current += chunk[i:j + 1]
                            i = j + 2
                            j = chunk.find(IAC, i)
                        if j < 0:
                            self.current += chunk[i:]
                            break
                        self.current += chunk[i:j]
                        state = "iac"
                        i = j + 1
                        continue
                    b = chunk[i]
                    i += 1
                    if state == "iac":
                        if b == IAC:
                            self.current.append(IAC)
                            state = "data"
                        elif b == EOR:
                            answers.append(self.record(bytes(self.current)))
                            self.current = bytearray()
                            state = "data"
                        elif b in (DO, DONT, WILL, WONT):
                            state = b
                        elif b == SB:
                            sub = bytearray()
                            state = "sb"
                        else:
                            state = "data"
                    elif state in (DO, DONT, WILL, WONT):
                        self.option(state, b)
                        state = "data"
                    elif state == "sb":
                        if b == IAC:
                            state = "sbiac"
                        else:
                            sub.append(b)
                    elif state == "sbiac":
                        if b == SE:
                            self.subnegotiation(bytes(sub))
                            state = "data"
                        else:
                            sub.append(b)
                            state = "sb"
                self.lock.notify_all()
            for records, end in answers:
                for r in records:
                    self.send_record(r)
                if end:
                    self.hang_up()

    def record(self, rec):
        """A client record (under the lock): logged, counted, kept, and
        answered by the system when it plays."""
        if self.verdict:
            self.log("IN " + rec.hex())
        self.count += 1
        self.last_length = len(rec)
        if self.query_sent and self.query_reply is None and rec[:1] == bytes([AID_SF]):
            self.query_reply = rec
            if self.dft:
                self.dft.ddm = dfthost.ddm_size(rec) or 4096
            return [], False
        if self.dft and self.dft.active:
            # A run of requests takes it here and answers at once; else it
            # waits for the transfer's thread.
            nxt = self.dft.pumped(rec)
            if nxt is not None:
                return nxt, False
            self.dft.queue.append(rec)
            return [], False
        if self.dft and self.system.state == "READY" and rec[:1] == bytes([AID_ENTER]):
            # The typed line: the characters after AID and cursor, orders
            # left out.
            text = bytearray()
            i = 3
            while i < len(rec):
                if rec[i] == 0x11:
                    i += 3
                    continue
                text.append(rec[i])
                i += 1
            if self.dft.start(self.system.page.decode(bytes(text))):
                return [], False
            return [self.system.ready_panel()], False
        self.records.append(rec)
        if self.app and self.system.state in ("LOGON", "COMMAND"):
            return self.system.answer(rec)
        return [], False

    def option(self, verb, option):
        self.agreed.add((verb, option))
        if option == OPT_TN3270E:
            if verb in (WONT, DONT):
                self.tn3270e = "refused"
            else:
                # Only traditional TN3270 here: taken back at once.
                self.tn3270e = "accepted"
                self.send_option(DONT, OPT_TN3270E)
            self.send_option(DO, OPT_TTYPE)
            return
        if verb == WILL:
            if option == OPT_TTYPE:
                self.send_option(DO, OPT_TTYPE)
                self.ask_ttype()
            elif option in (OPT_EOR, OPT_BINARY):
                self.send_option(DO, option)
            else:
                self.send_option(DONT, option)
        elif verb == DO:
            if option in (OPT_EOR, OPT_BINARY):
                self.send_option(WILL, option)
            else:
                self.send_option(WONT, option)

    def ask_ttype(self):
        self.ttype_asks += 1
        self.send_sub(OPT_TTYPE, bytes([1]))

    def subnegotiation(self, sub):
        if len(sub) > 1 and sub[0] == OPT_TTYPE and sub[1] == 0:
            name = sub[2:].decode("latin-1")
            self.log("TTYPE " + name)
            base = name.upper()[:-2] if name.upper().endswith("-E") else name.upper()
            if base in TERMINAL_TYPES and self.ttype is None:
                self.ttype = name
                for verb, option in ((DO, OPT_EOR), (WILL, OPT_EOR), (DO, OPT_BINARY), (WILL, OPT_BINARY)):
                    self.send_option(verb, option)
            elif self.ttype is None and self.ttype_asks < 4:
                self.ask_ttype()

    def negotiated(self):
        needed = {(WILL, OPT_EOR), (DO, OPT_EOR), (WILL, OPT_BINARY), (DO, OPT_BINARY)}
        return self.ttype is not None and self.tn3270e is not None and needed <= self.agreed

    # -- the commands

    def wait(self, predicate, ms):
        end = time.monotonic() + ms / 1000.0
        with self.lock:
            while not predicate():
                left = end - time.monotonic()
                if left <= 0 or self.closed:
                    return predicate()
                self.lock.wait(min(left, 0.1))
            return True

    def next_record(self, ms):
        if not self.wait(lambda: bool(self.records), ms):
            return None
        with self.lock:
            return self.records.pop(0)

    def ready(self, ms):
        end = time.monotonic() + ms / 1000.0
        if not self.wait(self.negotiated, ms):
            return False
        if self.ttype.upper().endswith("-E") and not self.query_sent:
            with self.lock:
                self.query_sent = True
            self.send_record(READ_PARTITION_QUERY)
            left = max(0, end - time.monotonic()) * 1000
            if not self.wait(lambda: self.query_reply is not None, left):
                return False
        if self.app and self.system.state == "OFF":
            self.start_app()
        return True

    def start_app(self):
        with self.lock:
            self.system.state = "LOGON"
        self.send_record(self.system.logon_panel())

    def command(self, line):
        words = line.split()
        if not words:
            return None
        verb = words[0].upper()
        if verb == "WAIT":
            if self.conn is None and not self.accept():
                return "TIMEOUT"
            if not self.ready(int(words[1])):
                return "TIMEOUT"
            return "READY %s TN3270E=%s" % (self.ttype, self.tn3270e)
        if self.conn is None:
            return "ERROR no client"
        if verb == "QUERYREPLY":
            return "NONE" if self.query_reply is None else "HEX " + self.query_reply.hex()
        if verb == "SEND":
            self.send_record(bytes.fromhex(words[1]))
            return "OK"
        if verb == "RAW":
            self.send(bytes.fromhex(words[1]))
            return "OK"
        if verb == "EXPECT":
            want = bytes.fromhex(words[1])
            got = self.next_record(int(words[2]))
            if got is None:
                return "TIMEOUT"
            if got != want:
                self.log("MISMATCH got %s expected %s" % (got.hex(), want.hex()))
                return "MISMATCH " + got.hex()
            return "OK"
        if verb == "NEXT":
            got = self.next_record(int(words[1]))
            return "TIMEOUT" if got is None else "RECORD " + got.hex()
        if verb == "SILENCE":
            got = self.next_record(int(words[1]))
            return "OK" if got is None else "MISMATCH " + got.hex()
        if verb == "COUNT":
            with self.lock:
                return "COUNT %d %d" % (self.count, self.last_length)
        if verb == "PANEL":
            with self.lock:
                if words[1] == "logon":
                    self.system.state = "LOGON"
                    rec = self.system.logon_panel()
                elif words[1] == "alert":
                    self.system.state = "LOGON"
                    rec = self.system.logon_panel("SYSTEM GOING DOWN", highlight=0xF1)
                elif words[1] == "ready":
                    self.system.state = "READY"
                    rec = self.system.ready_panel()
                else:
                    self.system.state = "COMMAND"
                    self.system.user = self.system.user or "TESTER"
                    rec = self.system.command_panel()
            self.send_record(rec)
            return "OK"
        if verb == "APP":
            self.app = words[1].lower() == "on"
            if self.app and self.system.state == "OFF":
                self.start_app()
            return "OK"
        if verb == "STATE":
            with self.lock:
                s = self.system.state
                return "STATE COMMAND " + self.system.user if s == "COMMAND" else "STATE " + s
        if verb == "CLOSE":
            self.hang_up()
            return "OK"
        if self.dft:
            answer = self.dft_command(verb, words)
            if answer is not None:
                return answer
        return "ERROR unknown command"

    def dft_command(self, verb, words):
        dft = self.dft
        if verb == "FAULT":
            kind = words[1].lower()
            n = int(words[2]) if len(words) > 2 and words[2].isdigit() else 0
            text = words[-1].replace("_", " ") if kind == "error" else ""
            with self.lock:
                dft.fault = None if kind == "none" else (kind, n, text)
            return "OK"
        if verb == "XFER":
            if not dft.done.wait(int(words[1]) / 1000.0):
                return "TIMEOUT"
            return "XFER " + (dft.result or "NONE")
        if verb == "HOSTPUTTEXT":
            page = PAGE(words[2])
            text = bytes.fromhex(words[3]).decode("utf-8") if len(words) > 3 else ""
            dft.write_records(words[1], [page.encode(line) for line in text.split("\n")] if text else [])
            return "OK"
        if verb == "HOSTTEXT":
            records = dft.read_records(words[1])
            if records is None:
                return "NONE"
            page = PAGE(words[2])
            return "TEXT " + "\n".join(page.decode(r) for r in records).encode("utf-8").hex()
        if verb == "HOSTRECORDS":
            records = dft.read_records(words[1])
            return "NONE" if records is None else "RECORDS " + " ".join(r.hex() or "-" for r in records)
        if verb == "BENCH":
            seconds = dft.bench(words[1].upper(), int(words[2]), int(words[3]) if len(words) > 3 else 0,
                                words[4] if len(words) > 4 else None)
            return "TIMEOUT" if seconds is None else "BENCH %.6f" % seconds
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--verdict")
    parser.add_argument("--accept-ms", type=int, default=30000)
    parser.add_argument("--app", action="store_true")
    parser.add_argument("--page", default="037", choices=["037", "273", "500", "1047", "1140"])
    parser.add_argument("--files")
    args = parser.parse_args()
    host = HOST(args)
    print("PORT %d" % host.port, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if line.upper() == "QUIT":
            print("BYE", flush=True)
            break
        try:
            answer = host.command(line)
        except Exception as e:  # a wrong command must not end the host
            answer = "ERROR %s" % e
        if answer is not None:
            print(answer, flush=True)
    if host.conn:
        host.conn.close()


if __name__ == "__main__":
    main()
