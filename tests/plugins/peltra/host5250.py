#!/usr/bin/env python3
"""A fake 5250 host on 127.0.0.1 for the tests of the 5250 emulation.

    host5250.py [--environ 1572|2877] [--verdict FILE] [--accept-ms N]

It listens on a free port of 127.0.0.1 and prints "PORT <n>" on standard
output, takes one client, and negotiates Telnet as a 5250 host does (RFC
1205, RFC 2877): DO TERMINAL-TYPE and SEND until the client names a 5250
terminal type of the table below, DO NEW-ENVIRON and SEND VAR USERVAR (with
--environ 2877 first USERVAR "IBMRSEED" and eight seed bytes), then DO and
WILL END-OF-RECORD and BINARY. Records go both ways as Telnet records (IAC
doubled, IAC EOR after each).

Then it follows commands on standard input, one per line, and answers each
with one line on standard output:

    WAIT <ms>              READY <terminal type> <NAME=VALUE,...> | TIMEOUT
    SEND <hex>             a record (header included) -> OK
    RAW <hex>              bytes as they are, no framing -> OK
    EXPECT <hex> <ms>      the next client record -> OK | MISMATCH <hex> | TIMEOUT
    NEXT <ms>              RECORD <hex> | TIMEOUT
    SILENCE <ms>           OK | MISMATCH <hex>
    RUN <scenario> [arg...]   PASS | FAIL <step> <why>
    RECORDS <scenario> [arg]  HEX <hex> <hex> ... (the records the host sends)
    CLOSE                  ends the connection -> OK
    QUIT                   ends the host -> BYE

Scenarios are tables of steps ("send", record), ("expect", record),
("silence", ms) built with the assembler below. Every record the client
sends and the first mismatch go to the verdict file. Every wait is bounded.
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import threading
import time

IAC, DONT, DO, WONT, WILL, SB, SE, EOR = 255, 254, 253, 252, 251, 250, 240, 239
OPT_BINARY, OPT_TTYPE, OPT_EOR, OPT_NEWENVIRON = 0, 24, 25, 39
ENV_VAR, ENV_VALUE, ENV_ESC, ENV_USERVAR = 0, 1, 2, 3

# The 5250 terminal types (RFC 1205 and the emulation's table).
TERMINAL_TYPES = {
    "IBM-3179-2", "IBM-3196-A1", "IBM-5292-2", "IBM-5291-1", "IBM-5251-11", "IBM-3477-FC", "IBM-3477-FG",
    "IBM-3180-2", "IBM-5555-C01", "IBM-5555-B01",
}

# ---------------------------------------------------------------------------
# The assembler: records, commands, orders, EBCDIC text.

ESC = 0x04


def record(data=b"", opcode=0, flags=0, flowtype=0):
    """A 5250 record: the 10-byte header and the data."""
    data = bytes(data)
    n = len(data) + 10
    return bytes([n >> 8, n & 0xFF, 0x12, 0xA0, flowtype >> 8, flowtype & 0xFF, 4, flags, 0, opcode]) + data


def ebcdic(text, page="IBM037"):
    """Text in an EBCDIC page, through iconv."""
    out = subprocess.run(["iconv", "-f", "UTF-8", "-t", page], input=text.encode("utf-8"),
                         stdout=subprocess.PIPE, check=True, timeout=20)
    return out.stdout


def clear_unit():
    return bytes([ESC, 0x40])


def clear_unit_alternate(parm=0x00):
    return bytes([ESC, 0x20, parm])


def clear_format_table():
    return bytes([ESC, 0x50])


def wtd(cc1, cc2, *orders):
    return bytes([ESC, 0x11, cc1, cc2]) + b"".join(bytes(o) for o in orders)


def write_error_code(*parts):
    return bytes([ESC, 0x21]) + b"".join(bytes(p) for p in parts)


def sba(row, col):
    return bytes([0x11, row, col])


def ic(row, col):
    return bytes([0x13, row, col])


def ra(row, col, char):
    return bytes([0x02, row, col, char])


def soh(*header):
    return bytes([0x01, len(header)]) + bytes(header)


def sf(ffw, attr, length, fcws=()):
    out = bytes([0x1D, ffw >> 8, ffw & 0xFF])
    for fcw in fcws:
        out += bytes([fcw >> 8, fcw & 0xFF])
    return out + bytes([attr, length >> 8, length & 0xFF])


def sf_output(attr):
    return bytes([0x1D, attr, 0, 0])


def read_mdt(cc1=0x00, cc2=0x00):
    return bytes([ESC, 0x52, cc1, cc2])


def read_input(cc1=0x00, cc2=0x00):
    return bytes([ESC, 0x42, cc1, cc2])


def read_immediate():
    return bytes([ESC, 0x72])


def read_screen():
    return bytes([ESC, 0x62])


def save_screen():
    return bytes([ESC, 0x02])


def restore_screen(slot, table):
    return bytes([ESC, 0x12, slot, table])


def roll(direction_count, top, bottom):
    return bytes([ESC, 0x23, direction_count, top, bottom])


def query():
    return bytes([ESC, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00])


def negative(code):
    return record(code.to_bytes(4, "big"), opcode=0, flags=0x80)


# What the emulation answers.
QUERY_REPLY = record(bytes([0x00, 0x00, 0x88, 0x00, 0x3A, 0xD9, 0x70, 0x80, 0x06, 0x00, 0x01, 0x01, 0x00])
                     + bytes(16) + bytes([0x01]) + ebcdic("5251") + ebcdic("011")
                     + bytes([0x02, 0x00, 0x00, 0x00, 0x61, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10])
                     + bytes(10))

# ---------------------------------------------------------------------------
# Screens.

SIGNON_TITLE = "Sign On"
SIGNON_LABELS = ("User . . . . . . . .", "Password . . . . . .")


def signon_screen(page="IBM037", title=SIGNON_TITLE, system="SYSTEM:  FAKE5250"):
    """A sign-on screen: a title, two input fields (the second one does not
    display), the cursor in the first."""
    return (clear_unit()
            + wtd(0x00, 0x18,
                  sba(1, 35), sf_output(0x22), ebcdic(title, page), sf_output(0x20),
                  sba(2, 60), ebcdic(system, page),
                  sba(6, 17), ebcdic(SIGNON_LABELS[0], page),
                  sba(6, 52), sf(0x4000, 0x24, 10),
                  sba(7, 17), ebcdic(SIGNON_LABELS[1], page),
                  sba(7, 52), sf(0x4000, 0x27, 10),
                  ic(6, 53))
            + read_mdt())


def error_line(text="CPF1120 User QSECOFR does not exist."):
    return write_error_code(ebcdic(text))


def all_bytes_screen():
    """Every byte value on the screen from row 1 on (the orders' values with
    repeat to address), then the screen read back."""
    orders = [sba(1, 1)]
    for b in range(256):
        position = b  # 0-based position on the 80-column screen
        row, col = position // 80 + 1, position % 80 + 1
        if b in (0x01, 0x02, 0x04, 0x11, 0x13, 0x1D):
            orders.append(ra(row, col, b))
        else:
            orders.append(bytes([b]))
    return clear_unit() + wtd(0x00, 0x08, *orders) + read_screen()


def all_bytes_display():
    display = bytearray(24 * 80)
    display[0:256] = bytes(range(256))
    return bytes(display)


def bulk_records(total=1 << 20):
    """About `total` bytes of records full of 0xFF bytes, then the screen
    read back: (records, the screen's bytes)."""
    records = [record(clear_unit())]
    display = bytearray(24 * 80)
    size = len(records[0])
    n = 0
    while size < total:
        row = n % 24 + 1
        text = bytes([0xFF, 0xC1 + n % 9, 0xFF, 0xFF]) * 20
        records.append(record(wtd(0x00, 0x08, sba(row, 1), text)))
        display[(row - 1) * 80:row * 80] = text
        size += len(records[-1])
        n += 1
    records.append(record(read_screen()))
    return records, bytes(display)


# The aid bytes of the keys (the public 5250 aid table).
AIDS = dict([("Enter", 0xF1), ("Help", 0xF3), ("RollDown", 0xF4), ("RollUp", 0xF5), ("Print", 0xF6),
             ("RecordBackspace", 0xF8)]
            + [("F%d" % n, 0x30 + n) for n in range(1, 13)]
            + [("F%d" % n, 0xB0 + n - 12) for n in range(13, 25)])

# The menu: three input fields, the cursor in the first. Numeric only with
# right adjust and zero fill at 10/20 (5 positions), signed numeric at
# 11/20 (5), numeric only with right adjust and zero fill at 12/20 (3).
MENU_FIELDS = ((10, 20, 0x4305, 5), (11, 20, 0x4700, 5), (12, 20, 0x4305, 3))


def menu_screen(lock=False, read=True):
    """The menu after the sign-on; with lock, the keyboard stays locked (the
    host works) and no read follows."""
    orders = [sba(1, 36), sf_output(0x22), ebcdic("Main Menu"), sf_output(0x20),
              sba(24, 2), sf_output(0x3A), ebcdic("F3=Exit   F12=Cancel"), sf_output(0x20)]
    for row, col, ffw, length in MENU_FIELDS:
        orders += [sba(row, 2), ebcdic("Value . . ."), sba(row, col - 1), sf(ffw, 0x24, length)]
    return clear_unit() + wtd(0x20 if lock else 0x00, 0x00 if lock else 0x08, *orders) + (read_mdt() if read else b"")


def field_answer(cursor, aid, fields=()):
    """A put/get record answering a read of modified fields: the cursor, the
    aid, then per field SBA, row, column and its data."""
    data = bytes([cursor[0], cursor[1], aid])
    for (row, col), value in fields:
        data += bytes([0x11, row, col]) + value
    return record(data, opcode=3)


def numeric(digits, length, minus=False):
    """A numeric-only field right adjusted with zero fill; minus puts zone D
    on the last digit."""
    value = bytearray(ebcdic(digits.rjust(length, "0")))
    if minus:
        value[-1] = 0xD0 | (value[-1] & 0x0F)
    return bytes(value)


def scenario(name, *args):
    """The steps of a scenario."""
    arg = args[0] if args else None
    if name == "signon":
        return [("send", record(signon_screen(), opcode=3)), ("silence", 300)]
    if name == "signon-page":
        page = {"273": "IBM273", "500": "IBM500"}[arg]
        title = {"273": "Anmeldung Größe Übung", "500": "Écran d'accès Zürich ¦ ¢"}[arg]
        return [("send", record(signon_screen(page, title=title), opcode=3)), ("silence", 200)]
    if name == "query":
        return [("send", record(query())), ("expect", QUERY_REPLY)]
    if name == "wide":
        ruler = "".join(("....+....%d" % (i % 10))[:10] for i in range(1, 14)) + "..."
        return [("send", record(clear_unit_alternate(0x00)
                                + wtd(0x00, 0x08,
                                      sba(1, 55), sf_output(0x22), ebcdic("Work with Active Jobs"), sf_output(0x20),
                                      sba(3, 1), ebcdic(ruler[:132]),
                                      sba(5, 2), sf_output(0x3A), ebcdic("Opt  Subsystem/Job  User        Type  CPU %  Function"),
                                      sba(26, 2), sf_output(0x3A), ebcdic("F3=Exit   F5=Refresh   F12=Cancel"),
                                      sba(27, 120), ebcdic("LAST")))),
                ("silence", 200)]
    if name == "errorline":
        return [("send", record(signon_screen(), opcode=3)),
                ("send", record(error_line())), ("silence", 200)]
    if name == "two-answers":
        return [("send", record(signon_screen())),
                ("send", record(save_screen() + query())),
                ("expect", record(bytes([0x04, 0x12, 0x01, 0x01]), opcode=4)),
                ("expect", QUERY_REPLY)]
    if name == "bad-command":
        return [("send", record(clear_unit_alternate(0x40) + query())),
                ("expect", negative(0x10030105)), ("silence", 300)]
    if name == "all-bytes":
        return [("send", record(all_bytes_screen())),
                ("expect", record(all_bytes_display()))]
    if name == "bulk":
        records, display = bulk_records()
        return [("send", r) for r in records] + [("expect", record(display))]
    # Typed sign-on: user and password (which does not display) come back as
    # the two modified fields, the cursor after the password; the menu
    # follows.
    if name == "signon-answer":
        user, password = args
        answer = field_answer((7, 53 + len(password)), AIDS["Enter"],
                              (((6, 53), ebcdic(user)), ((7, 53), ebcdic(password))))
        return [("expect", answer), ("send", record(menu_screen(), opcode=3)), ("silence", 200)]
    # One character typed into the user field of a sign-on screen in a page.
    if name == "signon-char":
        page = {"273": "IBM273", "37": "IBM037"}.get(arg)
        # The euro mapping puts the host's 0x80 (the euro sign) at EBCDIC 0x9F.
        value = ebcdic("\u00e4", page) if page else bytes([0x9F])
        return [("expect", field_answer((6, 54), AIDS["Enter"], (((6, 53), value),))), ("silence", 200)]
    if name == "menu":
        return [("send", record(menu_screen(), opcode=3)), ("silence", 200)]
    # An aid key on the menu, nothing typed: the cursor in the first field;
    # then the host reads again.
    if name == "menu-aid":
        return [("expect", field_answer((10, 20), AIDS[arg])),
                ("send", record(read_mdt(), opcode=3)), ("silence", 100)]
    # Attn and System Request: empty packets with flags 0x40 and 0x04.
    if name in ("attn", "sysreq"):
        flags = 0x40 if name == "attn" else 0x04
        return [("expect", record(b"", opcode=0, flags=flags)),
                ("send", record(read_mdt(), opcode=3)), ("silence", 100)]
    # "12" and Field-, "34" and Field+, "7" and Field Exit into the menu's
    # fields, then Enter (the cursor back in the first field).
    # With "tab" the last field is left with Tab: "7" as typed.
    if name == "menu-fields":
        signed = ebcdic("  34")
        last = ebcdic("7") if arg == "tab" else numeric("7", 3)
        return [("expect", field_answer((10, 20), AIDS["Enter"],
                                        (((10, 20), numeric("12", 5, minus=True)),
                                         ((11, 20), signed),
                                         ((12, 20), last))))]
    # An error line while the menu shows; the keyboard waits for Reset.
    if name == "errorcode":
        return [("send", record(error_line("CPF0001 Value not valid.") + read_mdt(), opcode=3)), ("silence", 200)]
    # The menu with the keyboard locked (no read yet), then the read: what
    # was typed meanwhile arrives with the next Enter.
    if name == "menu-locked":
        return [("send", record(menu_screen(lock=True, read=False), opcode=3)), ("silence", 200)]
    if name == "read":
        return [("send", record(read_mdt(), opcode=3)), ("silence", 200)]
    # The host asks to start a program: the command line (hex of its UTF-8)
    # in an organizer field under the cursor, then a read of modified
    # fields. "pcommand-started" expects the Enter that follows a start,
    # "pcommand-refused" that nothing comes.
    if name in ("pcommand", "pcommand-started"):
        field = (ebcdic(" ") + bytes([0xFC, 0xD7, 0xC3, 0xD6, 0x40, 0x83, 0x80]) + ebcdic("~") + bytes([0x80])
                 + ebcdic("a" + bytes.fromhex(arg).decode("utf-8")))
        if name == "pcommand":
            screen = clear_unit() + wtd(0x00, 0x08, sba(5, 9), sf(0x4800, 0x24, 120), field) + read_mdt()
            return [("send", record(screen, opcode=3))]
        return [("expect", field_answer((5, 10), AIDS["Enter"], (((5, 10), field),)))]
    if name == "pcommand-refused":
        return [("silence", 500)]
    # Blinking text (attribute 0x2A, red and blinking): "screen" a whole
    # screen with a blinking message among steady text, "word" two
    # characters between attribute bytes on the screen shown.
    if name == "blink":
        if arg == "word":
            return [("send", record(wtd(0x00, 0x08, sba(4, 2), bytes([0x2A]) + ebcdic("HI") + bytes([0x20])))),
                    ("silence", 200)]
        screen = (clear_unit()
                  + wtd(0x00, 0x08,
                        sba(1, 30), sf_output(0x22), ebcdic("Work Station Messages"), sf_output(0x20),
                        sba(3, 2), sf_output(0x2A), ebcdic("Message queue QSYSOPR is full"), sf_output(0x20),
                        sba(6, 2), ebcdic("Press Enter to continue.")))
        return [("send", record(screen)), ("silence", 200)]
    if name == "typeahead-answer":
        return [("expect", field_answer((10, 22), AIDS["Enter"], (((10, 20), ebcdic("12")),)))]
    raise KeyError(name)


# ---------------------------------------------------------------------------
# The Telnet host.

def telnet_bytes(data):
    return bytes(data).replace(b"\xff", b"\xff\xff")


class HOST:
    def __init__(self, args):
        self.args = args
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.lock = threading.Condition()
        self.records = []          # client records not yet taken
        self.current = bytearray()  # the client record being received
        self.ttype = None
        self.ttype_asks = 0
        self.environ = None        # {name: value} once the client told it
        self.environ_refused = False
        self.sent_options = set()   # (verb, option) we sent
        self.agreed = set()         # (verb, option) the client sent
        self.closed = False
        self.verdict = open(args.verdict, "w") if args.verdict else None
        self.mismatch_logged = False

    def log(self, line):
        if self.verdict:
            self.verdict.write(line + "\n")
            self.verdict.flush()

    def mismatch(self, line):
        if not self.mismatch_logged:
            self.mismatch_logged = True
            self.log("FIRST MISMATCH " + line)

    # -- the connection

    def accept(self):
        self.listener.settimeout(self.args.accept_ms / 1000.0)
        try:
            self.conn, _ = self.listener.accept()
        except OSError:
            return False
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.reader, daemon=True).start()
        self.send_option(DO, OPT_TTYPE)
        return True

    def send(self, data):
        try:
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
        self.send(telnet_bytes(data) + bytes([IAC, EOR]))

    def reader(self):
        buf = bytearray()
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
            with self.lock:
                for b in chunk:
                    if state == "data":
                        if b == IAC:
                            state = "iac"
                        else:
                            self.current.append(b)
                    elif state == "iac":
                        if b == IAC:
                            self.current.append(IAC)
                            state = "data"
                        elif b == EOR:
                            rec = bytes(self.current)
                            self.current = bytearray()
                            self.records.append(rec)
                            self.log("IN " + rec.hex())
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

    def option(self, verb, option):
        self.agreed.add((verb, option))
        if verb == WILL:
            if option == OPT_TTYPE:
                self.send_option(DO, OPT_TTYPE)
                self.ask_ttype()
            elif option == OPT_NEWENVIRON:
                self.send_option(DO, OPT_NEWENVIRON)
                self.ask_environ()
            elif option in (OPT_EOR, OPT_BINARY):
                self.send_option(DO, option)
            else:
                self.send_option(DONT, option)
        elif verb == DO:
            if option in (OPT_EOR, OPT_BINARY):
                self.send_option(WILL, option)
            else:
                self.send_option(WONT, option)
        elif verb == WONT and option == OPT_NEWENVIRON:
            self.environ_refused = True
            self.negotiate_records()

    def ask_ttype(self):
        self.ttype_asks += 1
        self.send_sub(OPT_TTYPE, bytes([1]))

    def ask_environ(self):
        if self.args.environ == "2877":
            seed = bytes([0x41, 0x5A, 0x33, 0x7E, 0x10, 0x62, 0x4F, 0x58])
            body = bytes([1, ENV_USERVAR]) + b"IBMRSEED" + seed + bytes([ENV_VAR, ENV_USERVAR])
        else:
            body = bytes([1, ENV_VAR, ENV_USERVAR])
        self.send_sub(OPT_NEWENVIRON, body)

    def negotiate_records(self):
        for verb, option in ((DO, OPT_EOR), (WILL, OPT_EOR), (DO, OPT_BINARY), (WILL, OPT_BINARY)):
            self.send_option(verb, option)

    def subnegotiation(self, sub):
        if not sub:
            return
        if sub[0] == OPT_TTYPE and len(sub) > 1 and sub[1] == 0:
            name = sub[2:].decode("latin-1")
            self.log("TTYPE " + name)
            if name.upper() in TERMINAL_TYPES:
                self.ttype = name
                self.send_option(DO, OPT_NEWENVIRON)
            elif self.ttype_asks < 4:
                self.ask_ttype()
            else:
                self.mismatch("terminal type %r is no 5250" % name)
        elif sub[0] == OPT_NEWENVIRON and len(sub) > 1 and sub[1] == 0:
            self.environ = parse_environ(sub[2:])
            self.log("ENVIRON " + ",".join("%s=%s" % kv for kv in self.environ.items()))
            self.negotiate_records()

    def ready(self):
        needed = {(WILL, OPT_EOR), (DO, OPT_EOR), (WILL, OPT_BINARY), (DO, OPT_BINARY)}
        return (self.ttype is not None and (self.environ is not None or self.environ_refused)
                and needed <= self.agreed)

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

    def run_steps(self, steps):
        for i, (kind, value) in enumerate(steps):
            if kind == "send":
                self.send_record(value)
            elif kind == "expect":
                got = self.next_record(10000)
                if got is None:
                    self.mismatch("step %d: no record, expected %s" % (i, value.hex()))
                    return "FAIL %d timeout expected=%s" % (i, value.hex())
                if got != value:
                    self.mismatch("step %d: got %s expected %s" % (i, got.hex(), value.hex()))
                    return "FAIL %d got=%s expected=%s" % (i, got.hex(), value.hex())
            elif kind == "silence":
                got = self.next_record(value)
                if got is not None:
                    self.mismatch("step %d: got %s during silence" % (i, got.hex()))
                    return "FAIL %d got=%s" % (i, got.hex())
        return "PASS"

    def command(self, line):
        words = line.split()
        if not words:
            return None
        verb = words[0].upper()
        if verb == "WAIT":
            if self.conn is None and not self.accept():
                return "TIMEOUT"
            if not self.wait(self.ready, int(words[1])):
                return "TIMEOUT"
            env = ",".join("%s=%s" % kv for kv in sorted((self.environ or {}).items()))
            return "READY %s %s" % (self.ttype, env or "-")
        if self.conn is None:
            return "ERROR no client"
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
                self.mismatch("EXPECT got %s expected %s" % (got.hex(), want.hex()))
                return "MISMATCH " + got.hex()
            return "OK"
        if verb == "NEXT":
            got = self.next_record(int(words[1]))
            return "TIMEOUT" if got is None else "RECORD " + got.hex()
        if verb == "SILENCE":
            got = self.next_record(int(words[1]))
            return "OK" if got is None else "MISMATCH " + got.hex()
        if verb == "RUN":
            return self.run_steps(scenario(words[1], *words[2:]))
        if verb == "CLOSE":
            try:
                self.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return "OK"
        return "ERROR unknown command"


def parse_environ(body):
    """NAME=VALUE of an IS list (VAR or USERVAR, VALUE, ESC)."""
    out = {}
    name, value, target = None, None, None
    i = 0
    while i < len(body):
        b = body[i]
        if b in (ENV_VAR, ENV_USERVAR):
            if name is not None:
                out[name] = value if value is not None else ""
            name, value, target = "", None, "name"
        elif b == ENV_VALUE:
            value, target = "", "value"
        else:
            if b == ENV_ESC and i + 1 < len(body):
                i += 1
                b = body[i]
            if target == "name":
                name += chr(body[i])
            elif target == "value":
                value += chr(body[i])
        i += 1
    if name is not None:
        out[name] = value if value is not None else ""
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--environ", default="1572", choices=["1572", "2877"])
    parser.add_argument("--verdict")
    parser.add_argument("--accept-ms", type=int, default=30000)
    parser.add_argument("--records", help="print the records a scenario sends (hex, one a line) and end")
    args = parser.parse_args()
    if args.records:
        name, _, arg = args.records.partition(":")
        for kind, value in scenario(name, *([arg] if arg else [])):
            if kind == "send":
                print(value.hex())
        return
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
