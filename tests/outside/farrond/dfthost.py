"""The host program IND$FILE of the TN3270 host simulator (tn3270host.py).

A terminal types "[TSO ]IND$FILE GET|PUT <name> [(]options[)]" on the
READY panel and presses Enter; the host program then moves the file in
DFT structured fields (WSF, structured field 0xD0) and checks each of the
terminal's replies byte for byte:

    GET  Open "FT:DATA" (the 35-byte form); per piece of the file a Set
         Cursor and a Data Insert in one record (the piece at most the
         terminal's DDM size less the field's 10 header bytes), each
         answered by a data acknowledgement with the record numbers 1, 2,
         ...; Close; then the final message.
    PUT  Open "FT:DATA" in the 41-byte form (with the record length); Get
         until the terminal answers end of file, each Get reply's record
         number the next in turn and its data within the DDM size less 27;
         Close; then the final message.
    final message: Open "FT:MSG", a Data Insert "TRANS03 File transfer
         complete$" (or the fault's text), Close.

Host files live in a folder: a binary file as its bytes (NAME), a text
file as EBCDIC records (NAME.records: each record a 2-byte big-endian
length and its bytes). The host program converts text as the real one
does: the transfer code to EBCDIC with asc2ft, back with ft2asc, CR LF
between records with CRLF, else records of LRECL (80) bytes.

An error reply of the terminal ends the data channel (Close) and brings
the final message "TRANS99 File transfer cancelled by the terminal$".

The data of a transfer without a fault, and the benchmark's reference
(BENCH), move in a pump: the host's reader thread checks each reply as
it comes and sends the next request itself, so that a round trip costs
the host one wake-up, the same in both; a transfer with a fault goes
record by record through the transfer's own thread.

Scripted faults for the next transfer (FAULT <kind> [n] [text]):
    readmodified n   PUT: after the n-th Get reply a Read Modified; the
                     terminal must send that reply again, byte for byte
    dupget n         PUT: the n-th Get twice, answered by two replies
    badinsert n      GET: the n-th Data Insert's length disagrees with its
                     field; the terminal must answer with the error reply
    silence n        after the n-th request nothing more
    drop n           after the n-th request the connection ends
    error TEXT       the final message is TEXT (blanks as "_")
    ignore           the command is not answered at all
"""
import os
import re
import threading
import time

# The transfer code (the host program's tables).
A2F = bytes([
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x4F, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x09, 0x0A, 0x1B,
    0x30, 0x31, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3A, 0x3B, 0x04, 0x14, 0x3E, 0xE1,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x80, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,
    0x9F, 0xA0, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
    0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDA, 0xDB,
    0xDC, 0xDD, 0xDE, 0xDF, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF])
F2A = bytes([
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x00, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x5D,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF])

CMD_WSF, CMD_RM = 0xF3, 0xF6
# A Get reply's bytes before its data.
DFT_GETHEADER = 17

OPEN_ACK = bytes.fromhex("880005d00009")
CLOSE_ACK = bytes.fromhex("880005d04109")
EOF_REPLY = bytes.fromhex("880009d046086904" "2200")


def data_ack(record):
    return bytes.fromhex("88000bd047056306") + record.to_bytes(4, "big")


def error_reply(request_high):
    return bytes([0x88, 0x00, 0x09, 0xD0, request_high, 0x08, 0x69, 0x04, 0x01, 0x00])


def is_error_reply(rec):
    return len(rec) == 10 and rec[:4] == bytes([0x88, 0x00, 0x09, 0xD0]) and rec[5:] == bytes([8, 0x69, 4, 1, 0])


# The host's fields.
def sf_open(name, record_size=None):
    """An Open: 35 bytes with the name at 28, or 41 with the record size at
    30 and the name at 34. (The bytes between carry the host program's
    open parameters; the terminal reads only the name and the size.)"""
    text = name.ljust(7).encode("ascii")
    if record_size is None:
        body = bytearray(35)
        body[28:35] = text
    else:
        body = bytearray(41)
        body[30:32] = record_size.to_bytes(2, "big")
        body[34:41] = text
    body[0:2] = len(body).to_bytes(2, "big")
    body[2:5] = bytes([0xD0, 0x00, 0x12])
    return bytes(body)


SF_CLOSE = bytes([0x00, 0x05, 0xD0, 0x41, 0x12])
SF_GET = bytes([0x00, 0x05, 0xD0, 0x46, 0x11])
SF_SETCURSOR = bytes([0x00, 0x05, 0xD0, 0x45, 0x11])


def sf_insert(data, declared=None):
    n = len(data) if declared is None else declared
    return (len(data) + 10).to_bytes(2, "big") + bytes([0xD0, 0x47, 0x04, 0xC0, 0x80, 0x61]) + \
        (n + 5).to_bytes(2, "big") + bytes(data)


def wsf(*fields):
    return bytes([CMD_WSF]) + b"".join(fields)


def ddm_size(query_reply):
    """LIMIN of the DDM query reply (0x81 0x95), or None."""
    i = 1
    while i + 4 <= len(query_reply):
        n = int.from_bytes(query_reply[i:i + 2], "big")
        if n < 4:
            break
        if query_reply[i + 2] == 0x81 and query_reply[i + 3] == 0x95 and n >= 10:
            return int.from_bytes(query_reply[i + 6:i + 8], "big")
        i += n
    return None


COMMAND = re.compile(r"(?:TSO\s+)?IND\$FILE\s+(GET|PUT)\s+(.*)", re.IGNORECASE)
OPTION_WORD = re.compile(r"^(ASCII|CRLF|APPEND|BINARY|NOCRLF|RECFM|LRECL|BLKSIZE|SPACE|TRACKS|CYLINDERS)\b",
                         re.IGNORECASE)


def parse_command(text):
    """The direction, host file name and options of a typed command, or
    None."""
    m = COMMAND.search(text)
    if not m:
        return None
    rest = m.group(2).strip()
    name_words, options = [], ""
    words = rest.split()
    for i, w in enumerate(words):
        if w.startswith("("):
            options = " ".join(words[i:]).strip("()")
            break
        if OPTION_WORD.match(w) and name_words:
            options = " ".join(words[i:])
            break
        name_words.append(w)
    name = " ".join(name_words)
    up = options.upper()
    lrecl = re.search(r"LRECL\s*\(?\s*(\d+)", up)
    return {
        "direction": m.group(1).upper(),
        "name": name,
        "options": options,
        "ascii": bool(re.search(r"\bASCII\b", up)),
        "crlf": bool(re.search(r"\bCRLF\b", up)),
        "append": bool(re.search(r"\bAPPEND\b", up)),
        "lrecl": int(lrecl.group(1)) if lrecl else 80,
    }


class STOP(Exception):
    """The transfer ends here (the reason in its text)."""


class PUMP:
    """A run of requests, each sent when the terminal has answered the one
    before, driven from the host's reader thread: step(reply) checks the
    reply there and gives the next request at once (None: the run is
    over), or raises STOP or TERMINALERROR to end the run. No record is
    handed from the reader to the transfer's thread and back: on a busy
    machine every such hand-over is one more wait for a processor."""

    def __init__(self, step, what):
        self.step = step
        self.what = what        # what is awaited, for a time-out's text
        self.error = None
        self.done = threading.Event()
        self.last = time.monotonic()


class DFTHOST:
    def __init__(self, host, folder):
        self.host = host
        self.folder = folder
        self.queue = []          # the terminal's records while a transfer runs
        self.active = False
        self.fault = None        # (kind, n, text) for the next transfer
        self.requests = 0
        self.result = None       # the last transfer's outcome line
        self.done = threading.Event()
        self.ddm = 4096
        self.pump = None         # the run of requests the reader drives

    # -- host files

    def path(self, name):
        base = re.sub(r"[^A-Za-z0-9.-]", "_", name.strip("'").upper())
        return os.path.join(self.folder, base or "_")

    def read_records(self, name):
        path = self.path(name) + ".records"
        if not os.path.exists(path):
            raw = self.read_binary(name)
            return None if raw is None else [raw[i:i + 80] for i in range(0, len(raw), 80)]
        data = open(path, "rb").read()
        out, i = [], 0
        while i + 2 <= len(data):
            n = int.from_bytes(data[i:i + 2], "big")
            out.append(data[i + 2:i + 2 + n])
            i += 2 + n
        return out

    def write_records(self, name, records, append=False):
        old = (self.read_records(name) or []) if append else []
        with open(self.path(name) + ".records", "wb") as f:
            for r in old + list(records):
                f.write(len(r).to_bytes(2, "big") + bytes(r))

    def read_binary(self, name):
        path = self.path(name)
        if os.path.exists(path):
            return open(path, "rb").read()
        if os.path.exists(path + ".records"):
            return b"".join(self.read_records(name))
        return None

    def write_binary(self, name, data, append=False):
        with open(self.path(name), "ab" if append else "wb") as f:
            f.write(data)

    # -- the exchange

    def take(self, ms):
        """The terminal's next record, or None after ms."""
        end = time.monotonic() + ms / 1000.0
        with self.host.lock:
            while not self.queue:
                left = end - time.monotonic()
                if left <= 0 or self.host.closed:
                    return None
                self.host.lock.wait(min(left, 0.1))
            return self.queue.pop(0)

    def send(self, record):
        self.requests += 1
        fault = self.fault
        self.host.send_record(record)
        if fault and fault[0] in ("silence", "drop") and self.requests >= fault[1]:
            if fault[0] == "drop":
                self.host.hang_up()
            raise STOP("SILENT" if fault[0] == "silence" else "DROPPED")

    def expect(self, want, what):
        got = self.take(60000)
        if got is None:
            raise STOP("TIMEOUT " + what)
        self.verify(got, want, what)

    def verify(self, got, want, what):
        if got != want:
            if is_error_reply(got):
                raise TERMINALERROR(got[4])
            self.host.log("MISMATCH %s got %s expected %s" % (what, got.hex(), want.hex()))
            raise STOP("MISMATCH %s %s %s" % (what, got.hex(), want.hex()))

    def pumped(self, rec):
        """A terminal's record (the reader thread, under the host's lock)
        to the running pump: the records to send next, or None when no
        pump runs."""
        pump = self.pump
        if pump is None:
            return None
        pump.last = time.monotonic()
        try:
            nxt = pump.step(rec)
        except (STOP, TERMINALERROR) as e:
            pump.error = e
            nxt = None
        if nxt is None:
            self.pump = None
            pump.done.set()
            return []
        self.requests += 1
        return [nxt]

    def run_pump(self, first, step, what):
        """Sends first, then what step gives for each reply (see PUMP),
        until the run is over; a reply missing for 60 s ends it with
        TIMEOUT, step's STOP or TERMINALERROR comes out here."""
        pump = PUMP(step, what)
        with self.host.lock:
            self.pump = pump
        self.requests += 1
        self.host.send_record(first)
        try:
            while not pump.done.wait(0.1):
                with self.host.lock:
                    if pump.done.is_set():
                        break
                    if self.host.closed or time.monotonic() - pump.last > 60:
                        raise STOP("TIMEOUT " + pump.what())
        finally:
            with self.host.lock:
                if self.pump is pump:
                    self.pump = None
        if pump.error is not None:
            raise pump.error

    def exchange(self, fields, want, what):
        self.send(wsf(*fields))
        self.expect(want, what)

    def message(self, text):
        self.exchange([sf_open("FT:MSG")], OPEN_ACK, "message-open")
        self.exchange([sf_insert(text.encode("latin-1"))], data_ack(1), "message")
        self.exchange([SF_CLOSE], CLOSE_ACK, "message-close")

    # -- the transfers

    def start(self, text):
        """A typed command (under the host's lock): True when it is an
        IND$FILE command the host takes."""
        cmd = parse_command(text)
        if cmd is None:
            return False
        self.host.log("INDFILE %s %s (%s)" % (cmd["direction"], cmd["name"], cmd["options"]))
        fault = self.fault
        if fault and fault[0] == "ignore":
            self.fault = None
            self.active = True  # the terminal's records go nowhere
            self.result = "IGNORED"
            self.done.set()
            return True
        self.active = True
        self.done.clear()
        self.requests = 0
        threading.Thread(target=self.run, args=(cmd,), daemon=True).start()
        return True

    def run(self, cmd):
        started = time.monotonic()
        result = "OK"
        final = "TRANS03 File transfer complete$"
        fault = self.fault
        if fault and fault[0] == "error":
            final = fault[2]
        data_ms = 0
        try:
            try:
                self.data_span = [0.0, 0.0]
                count = self.get(cmd) if cmd["direction"] == "GET" else self.put(cmd)
                data_ms = (self.data_span[1] - self.data_span[0]) * 1000
                result = "OK %d" % count
            except TERMINALERROR as e:
                result = "TERMINAL-ERROR %02x" % e.request
                self.host.send_record(wsf(SF_CLOSE))
                self.expect(CLOSE_ACK, "close after error")
                final = "TRANS99 File transfer cancelled by the terminal$"
            except NOFILE:
                result = "NOFILE"
                final = "TRANS34 Host file %s not found$" % cmd["name"]
            self.message(final)
            self.host.send_record(self.host.system.ready_panel())
        except TERMINALERROR as e:
            result = "TERMINAL-ERROR %02x" % e.request
        except STOP as e:
            result = str(e)
        finally:
            with self.host.lock:
                self.fault = None
                self.active = False
                self.queue.clear()
                self.result = "%s %s ms=%d data_ms=%.3f" % (cmd["direction"], result,
                                                          (time.monotonic() - started) * 1000, data_ms)
                self.host.log("XFER " + self.result)
            self.done.set()

    def get(self, cmd):
        if cmd["ascii"]:
            records = self.read_records(cmd["name"])
            if records is None:
                raise NOFILE()
            sep = b"\r\n" if cmd["crlf"] else b""
            data = b"".join(bytes(r).translate(F2A) + sep for r in records)
        else:
            data = self.read_binary(cmd["name"])
            if data is None:
                raise NOFILE()
        self.data_span[0] = time.monotonic()
        self.exchange([sf_open("FT:DATA")], OPEN_ACK, "open")
        piece = max(1, self.ddm - 10)
        fault = self.fault
        if fault is None and data:
            self.pump_inserts(data, piece, piece, (len(data) + piece - 1) // piece)
            self.exchange([SF_CLOSE], CLOSE_ACK, "close")
            self.data_span[1] = time.monotonic()
            return len(data)
        record = 1
        for at in range(0, len(data), piece):
            chunk = data[at:at + piece]
            declared = None
            if fault and fault[0] == "badinsert" and record == fault[1]:
                declared = len(chunk) + 100
            self.send(wsf(SF_SETCURSOR, sf_insert(chunk, declared)))
            self.expect(data_ack(record), "insert %d" % record)
            record += 1
        self.exchange([SF_CLOSE], CLOSE_ACK, "close")
        self.data_span[1] = time.monotonic()
        return len(data)

    def pump_inserts(self, data, stride, piece, count, fields=(SF_SETCURSOR,)):
        """count pieces of data (piece bytes from every stride-th), each
        in a Data Insert (after fields) of its own record, each answered
        by its data acknowledgement."""
        state = {"record": 1}

        def insert(record):
            at = (record - 1) * stride
            return wsf(*fields, sf_insert(data[at:at + piece]))

        def step(got):
            record = state["record"]
            self.verify(got, data_ack(record), "insert %d" % record)
            if record == count:
                return None
            state["record"] = record + 1
            return insert(record + 1)

        self.run_pump(insert(1), step, lambda: "insert %d" % state["record"])

    def pump_gets(self, room, wire, count=None):
        """Gets until the terminal answers end of file (or count Gets),
        each reply checked and its data added to wire."""
        state = {"record": 1}

        def step(got):
            record = state["record"]
            if count is None and got == EOF_REPLY:
                return None
            if is_error_reply(got):
                raise TERMINALERROR(got[4])
            wire.extend(self.check_get_reply(got, record, room))
            if record == count:
                return None
            state["record"] = record + 1
            return wsf(SF_GET)

        self.run_pump(wsf(SF_GET), step, lambda: "get %d" % state["record"])

    def put(self, cmd):
        self.data_span[0] = time.monotonic()
        self.exchange([sf_open("FT:DATA", cmd["lrecl"])], OPEN_ACK, "open")
        fault = self.fault
        wire = bytearray()
        record = 1
        room = self.ddm - 27
        if fault is None:
            self.pump_gets(room, wire)
        while fault is not None:
            twice = fault and fault[0] == "dupget" and record == fault[1]
            self.send(wsf(SF_GET))
            if twice:
                self.send(wsf(SF_GET))
            replies = [self.take(60000) for _ in range(2 if twice else 1)]
            ended = False
            for got in replies:
                if got is None:
                    raise STOP("TIMEOUT get %d" % record)
                if got == EOF_REPLY:
                    ended = True
                    continue
                if ended:
                    raise STOP("MISMATCH data after the end")
                if is_error_reply(got):
                    raise TERMINALERROR(got[4])
                data = self.check_get_reply(got, record, room)
                wire += data
                if fault and fault[0] == "readmodified" and record == fault[1]:
                    self.send(bytes([CMD_RM]))
                    self.expect(got, "resent %d" % record)
                record += 1
            if ended:
                break
        self.exchange([SF_CLOSE], CLOSE_ACK, "close")
        self.data_span[1] = time.monotonic()
        if cmd["ascii"]:
            ebcdic = bytes(wire).translate(A2F)
            if cmd["crlf"]:
                raw = bytes(wire)
                pieces = raw.split(b"\r\n")
                if pieces and pieces[-1] == b"":
                    pieces.pop()
                records, at = [], 0
                for p in pieces:
                    records.append(ebcdic[at:at + len(p)])
                    at += len(p) + 2
            else:
                n = max(1, cmd["lrecl"])
                records = [ebcdic[i:i + n] for i in range(0, len(ebcdic), n)]
            self.write_records(cmd["name"], records, cmd["append"])
        else:
            self.write_binary(cmd["name"], bytes(wire), cmd["append"])
        return len(wire)

    def check_get_reply(self, got, record, room):
        head = bytes([0xD0, 0x46, 0x05, 0x63, 0x06])
        ok = (len(got) >= 17 and got[0] == 0x88 and int.from_bytes(got[1:3], "big") == len(got) - 1
              and got[3:8] == head and int.from_bytes(got[8:12], "big") == record
              and got[12:15] == bytes([0xC0, 0x80, 0x61])
              and int.from_bytes(got[15:17], "big") == len(got) - 17 + 5
              and 0 < len(got) - 17 <= room)
        if not ok:
            self.host.log("MISMATCH get %d got %s" % (record, got[:32].hex()))
            raise STOP("MISMATCH get %d %s" % (record, got[:32].hex()))
        return got[17:]

    # -- the reference of the benchmark

    def bench(self, direction, count, size, name=None):
        """A transfer's data channel without the transfer: its Open (the
        form of a GET or a PUT), count requests as a transfer sends them
        (Set Cursor and Data Insert of size bytes: the pieces of the host
        file name when it is given, else zeros; or Get), each answered as
        in a transfer (a data acknowledgement with the record number, or a
        Get reply with up to size less 17 bytes of data) and checked as in
        one, and its Close: the exchanges of a transfer's data time (the
        Open and the Close on this thread, the requests in the pump), with
        the same bytes both ways (the benchmark's stand-in answers them).
        Seconds from the Open to the Close acknowledged, or None when a
        reply did not come or was not the transfer's."""
        with self.host.lock:
            self.active = True
            self.queue.clear()
        # A download's records as the transfer gets them, but one field
        # each (the Data Insert five bytes longer in place of the Set
        # Cursor), so that each is answered with one record.
        piece = size + len(SF_SETCURSOR)
        data = b""
        if direction == "GET":
            data = (self.read_binary(name) if name else None) or bytes(count * size + piece)
        t0 = time.monotonic()
        wire = bytearray()
        try:
            if count <= 0:
                return 0.0
            if direction == "GET":
                self.exchange([sf_open("FT:DATA")], OPEN_ACK, "open")
                self.pump_inserts(data, size, piece, count, fields=())
            else:
                self.exchange([sf_open("FT:DATA", 80)], OPEN_ACK, "open")
                self.pump_gets(size - DFT_GETHEADER, wire, count)
            self.exchange([SF_CLOSE], CLOSE_ACK, "close")
            return time.monotonic() - t0
        except (STOP, TERMINALERROR) as e:
            self.host.log("BENCH %s" % e)
            return None
        finally:
            with self.host.lock:
                self.active = False
                self.queue.clear()


class TERMINALERROR(Exception):
    def __init__(self, request):
        super().__init__("terminal error %02x" % request)
        self.request = request


class NOFILE(Exception):
    pass
