#!/usr/bin/env python3
"""Norvask host stand-in: answers the host protocol with scripted answers.

It plays the card network's authorisation host for tests and the demonstration
installation. It is written apart from the module on purpose (Python, standard
library only, no shared code), so that it checks the module's client from the
outside: what it accepts is the wire text, not our own codec.

Command line
------------
    norvask_host.py [--port N] [--bind ADDR] [--cert FILE --key FILE]
                    [--rules FILE] [--journal FILE] [--path PATH]
                    [--strict] [--lifetime SECONDS] [--verbose]

    --port N        TCP port; 0 (the default) takes an ephemeral port.
    --bind ADDR     loopback address to listen on: 127.0.0.1 (default) or ::1.
                    Any address that is not loopback is refused.
    --cert, --key   PEM certificate chain and private key: serve HTTPS (TLS 1.2
                    or later). Without them the server speaks plain HTTP. For
                    the module's mbed TLS client, name the host in the
                    certificate's subjectAltName also as DNS:127.0.0.1: that
                    client matches DNS names and the CN, not IP entries.
    --rules FILE    JSON rules file (below). Re-read whenever its size or
                    modification time changes, so a test may rewrite it (write
                    a temporary file and rename it) between two exchanges.
                    Without rules every message is approved.
    --journal FILE  append one line per message received (below).
    --path PATH     answer only this URL path (others get 404); any path by
                    default.
    --strict        answer 400 to a request whose text breaks the message
                    layout (see "check=" in the journal) instead of answering it.
    --lifetime S    stop by itself after S seconds (0, the default: never), a
                    safety net for test harnesses.
    --verbose       also print each journal line on stderr.

The first line on stdout is "PORT <n>" (flushed) once the socket listens, then
"READY" after the server loop runs. SIGTERM and SIGINT stop it cleanly
(exit status 0).

Protocol
--------
Requests: POST, body "buffer=" + "COD_MSG=dddd," + "BIT_%03d=%s," per field
(the form field's value is taken as it is; %XX escapes are decoded when present).
Answers: HTTP 200, body of items "COD_MSG=dddd" and "BIT_%03d=%s" separated by
';'. The answer code is the request code + 10 (0800->0810, 0200->0210,
0100->0110, 0202->0212, 0420->0430). The answer echoes bits 3, 4, 11, 12, 13,
41 and 42 of the request, carries bit 39 (response code, "00" by default) and a
host reference in bit 127 (9 digits; the request's own bit 127 for 0202; none
for 0430). 0810 carries a 16-character bit 52. A BIN query (0100 with bit 3
"999000") carries bit 48 "005002" + the card kind in two digits (kind 2 by
default).

Rules file
----------
A JSON list of rules (or an object {"rules": [...]}). The first rule whose
"match" conditions all hold is applied; no rule: approve. Example:

    [
      {"match": {"msg": "0200", "pan_suffix": "0051"}, "code": "51",
       "display": "SALDO INSUFICIENTE"},
      {"match": {"msg": "0200", "amount": 9999}, "code": "F9"},
      {"match": {"msg": "0200", "amount": "000000007777"},
       "receipt": "LINHA 1@LINHA 2@"},
      {"match": {"msg": "0100", "proc": "999000", "pan_prefix": "606282"},
       "card_kind": 1},
      {"match": {"msg": "0202"}, "times": 2, "mismatch": ["11"]},
      {"match": {"msg": "0200", "amount": 500}, "delay": 40},
      {"match": {"msg": "0420"}, "http_status": 503},
      {"match": {"msg": "0800"}, "bit52": "SHORTKEY15CHARS"}
    ]

Match conditions (all optional, all must hold):
    msg         message code ("0800", "0200", "0202", "0420", "0100")
    proc        bit 3 (processing code), e.g. "999000" for BIN queries
    pan_prefix, pan_suffix
                leading / trailing digits of the card number in bit 35
    amount      bit 4, as a number of cents (500) or its 12-digit text
    nsu         bit 11; terminal: bit 41; establishment: bit 42
Actions (all optional):
    code        bit 39 ("00", "51", "F9", ...)
    display     bit 62 = "D" + text (terminal display)
    receipt     bit 62 = "F" + text ('@' separates receipt lines)
    bit62       bit 62 raw (display and receipt and bit62 exclude each other)
    card_kind   bit 48 = "005002%02d"
    bit48       bit 48 raw
    bit52       bit 52 of an 0810 answer (default "0123456789ABCDEF")
    ref         bit 127 (host reference)
    set         {"<field number>" or "COD_MSG": text or null}: set or drop
                answer items after everything else (null drops the item)
    mismatch    list of echoed fields ("11", "41", "42", "3", "4") to answer
                with a changed value, so the answer no longer matches
    http_status answer this HTTP status (e.g. 500) instead of an answer text
    delay       seconds to wait before answering (e.g. past the client's
                time-out); the message is journaled on arrival
    malformed   true: answer 200 with a text that holds no answer items
    body        answer 200 with exactly this text
    close       true: close the connection without any answer
    times       apply this rule at most this many times (counted from the
                last load of the rules file), then skip it

Journal
-------
One line per request, appended and flushed at once:

    <UTC time ISO-8601> <code> <item> ... check=<ok|reason> -> <outcome>

<code> is the message code, or "----" when the request had none. Items are
"BIT_nnn=value" in the order received. The card number in bit 35 is written
first 6 / last 4 digits with '*' between and the rest of the track is dropped;
bit 52 (PIN digest, working key) is written as '*' of its length; any other
run of 12 or more digits outside the fields known to carry none is masked the
same way. Spaces, '%' and non-printable bytes in values are written %XX.
check= tells whether the request text has the layout its message code asks
for: "ok", or the first fault found, e.g. "no-buffer-field", "no-final-comma",
"missing-bit-041", "unexpected-bit-045", "field-order", "bad-bit-004",
"empty-bit-052", "bin-query-with-48-or-52", "bit-090-nsu", "unknown-code".
<outcome> is e.g. "0210 39=00 ref=000000001 rule=2", "http 503", "close",
"delay 40 then 0210 39=00 ...". A test counts 0200 posts with
    awk '$2 == "0200"' journal
"""

import argparse
import ipaddress
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024
MAX_DELAY = 600.0
DEFAULT_BIT52 = "0123456789ABCDEF"
DEFAULT_BIN_CARD_KIND = 2

# Fields of each request, in the order the client must write them. Bits 48 and
# 52 are optional: they are left out when empty (a sale without PIN, a BIN
# query).
REQUEST_LAYOUT = {
    "0800": ([3, 11, 12, 13, 41, 42], set()),
    "0200": ([3, 4, 11, 12, 13, 22, 35, 41, 42, 48, 52], {22, 48, 52}),
    "0202": ([3, 4, 11, 12, 13, 39, 41, 42, 127], set()),
    "0420": ([3, 4, 11, 12, 13, 41, 42, 90], set()),
    "0100": ([3, 11, 12, 13, 22, 35, 41, 42, 48, 52], {48, 52}),
}

# Fields echoed in every answer (when the request carried them).
ECHOED = [3, 4, 11, 12, 13, 41, 42]

# Fields whose values never carry card data; every other field is masked
# defensively when it holds a long digit run.
PLAIN_FIELDS = {3, 4, 11, 12, 13, 22, 39, 41, 42, 127}

RULE_KEYS = {"match", "code", "display", "receipt", "bit62", "card_kind", "bit48",
             "bit52", "ref", "set", "mismatch", "http_status", "delay",
             "malformed", "body", "close", "times", "comment"}
MATCH_KEYS = {"msg", "proc", "pan_prefix", "pan_suffix", "amount", "nsu",
              "terminal", "establishment"}


class RulesError(Exception):
    pass


# ---------------------------------------------------------------- rules ----

def _check_rule(i, r):
    if not isinstance(r, dict):
        raise RulesError("rule %d is not an object" % i)
    unknown = set(r) - RULE_KEYS
    if unknown:
        raise RulesError("rule %d: unknown keys %s" % (i, sorted(unknown)))
    m = r.get("match", {})
    if not isinstance(m, dict):
        raise RulesError("rule %d: match is not an object" % i)
    unknown = set(m) - MATCH_KEYS
    if unknown:
        raise RulesError("rule %d: unknown match keys %s" % (i, sorted(unknown)))
    for k, v in m.items():
        if k == "amount":
            if isinstance(v, bool) or not isinstance(v, (int, str)) or \
                    (isinstance(v, str) and not v.isdigit()):
                raise RulesError("rule %d: amount must be cents or digits" % i)
        elif not isinstance(v, str):
            raise RulesError("rule %d: match %s must be text" % (i, k))
    if sum(1 for k in ("display", "receipt", "bit62") if k in r) > 1:
        raise RulesError("rule %d: display, receipt and bit62 exclude each other"
                         " (an answer carries one bit 62)" % i)
    for k in ("code", "display", "receipt", "bit62", "bit48", "bit52", "ref", "body"):
        if k in r and not isinstance(r[k], str):
            raise RulesError("rule %d: %s must be text" % (i, k))
    if "card_kind" in r and (not isinstance(r["card_kind"], int) or
                             not 0 <= r["card_kind"] <= 99):
        raise RulesError("rule %d: card_kind must be 0..99" % i)
    if "http_status" in r and (not isinstance(r["http_status"], int) or
                               not 100 <= r["http_status"] <= 599):
        raise RulesError("rule %d: http_status must be 100..599" % i)
    if "delay" in r and (not isinstance(r["delay"], (int, float)) or
                         not 0 <= r["delay"] <= MAX_DELAY):
        raise RulesError("rule %d: delay must be 0..%d seconds" % (i, MAX_DELAY))
    if "times" in r and (not isinstance(r["times"], int) or r["times"] < 0):
        raise RulesError("rule %d: times must be a count" % i)
    if "set" in r:
        s = r["set"]
        if not isinstance(s, dict):
            raise RulesError("rule %d: set must be an object" % i)
        for k, v in s.items():
            if k != "COD_MSG" and not (k.isdigit() and 1 <= int(k) <= 128):
                raise RulesError("rule %d: set key %r is not a field" % (i, k))
            if v is not None and not isinstance(v, str):
                raise RulesError("rule %d: set %s must be text or null" % (i, k))
    if "mismatch" in r:
        mm = r["mismatch"]
        if not isinstance(mm, list) or any(str(x).lstrip("0") not in
                                           ("3", "4", "11", "41", "42") for x in mm):
            raise RulesError("rule %d: mismatch lists fields 3, 4, 11, 41, 42" % i)


def load_rules(path):
    with open(path, "r", encoding="utf-8") as f:
        data = json.load(f)
    if isinstance(data, dict):
        data = data.get("rules", [])
    if not isinstance(data, list):
        raise RulesError("rules must be a list")
    for i, r in enumerate(data):
        _check_rule(i, r)
    return data


class RuleBook:
    """Holds the rules and their use counts; reloads when the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.rules = []
        self.used = []
        self.stamp = None
        if path:
            self.rules = load_rules(path)  # a bad file at start-up is fatal
            self.used = [0] * len(self.rules)
            self.stamp = self._stamp()

    def _stamp(self):
        try:
            st = os.stat(self.path)
            return (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            return None

    def _maybe_reload(self):
        if not self.path:
            return
        stamp = self._stamp()
        if stamp is None or stamp == self.stamp:
            return
        try:
            rules = load_rules(self.path)
        except (OSError, ValueError, RulesError) as e:
            # Keep answering with the previous rules: a half-written file must
            # not turn every answer into an approval.
            sys.stderr.write("norvask-host: rules not reloaded: %s\n" % e)
            self.stamp = stamp
            return
        self.rules, self.used, self.stamp = rules, [0] * len(rules), stamp

    def choose(self, msg):
        """Returns (index, rule) of the first rule that applies, or (None, {})."""
        with self.lock:
            self._maybe_reload()
            for i, r in enumerate(self.rules):
                if "times" in r and self.used[i] >= r["times"]:
                    continue
                if matches(r.get("match", {}), msg):
                    self.used[i] += 1
                    return i, r
        return None, {}


def card_number(fields):
    track = fields.get(35, "")
    if track.startswith(";"):
        track = track[1:]
    m = re.match(r"\d*", track)
    return m.group(0)


def matches(cond, msg):
    f = msg.fields
    for k, v in cond.items():
        if k == "msg" and msg.code != v:
            return False
        if k == "proc" and f.get(3) != v:
            return False
        if k == "pan_prefix" and not card_number(f).startswith(v):
            return False
        if k == "pan_suffix" and not (card_number(f) and card_number(f).endswith(v)):
            return False
        if k == "amount":
            a = f.get(4, "")
            if not a.isdigit() or int(a) != int(v):
                return False
        if k == "nsu" and f.get(11) != v:
            return False
        if k == "terminal" and f.get(41) != v:
            return False
        if k == "establishment" and f.get(42) != v:
            return False
    return True


# -------------------------------------------------------------- request ----

class HostMessage:
    def __init__(self):
        self.code = None
        self.items = []     # [(field number, value)] in order received
        self.fields = {}    # field number -> value (first occurrence)
        self.problem = None  # first layout problem found, or None


def decode_body(body):
    """Takes the message text out of a form body; returns (text, problem)."""
    text = body.decode("latin-1")
    problem = None
    form = None
    for part in text.split("&"):
        if part.startswith("buffer="):
            form = part[len("buffer="):]
            break
    if form is None:
        if text.startswith("COD_MSG="):
            form, problem = text, "no-buffer-field"
        else:
            return None, "no-buffer-field"
    if "%" in form:
        form = urllib.parse.unquote(form, encoding="latin-1")
    return form, problem


def parse_request(body):
    msg = HostMessage()
    text, problem = decode_body(body)
    msg.problem = problem
    if text is None:
        return msg
    if not text.endswith(","):
        msg.problem = msg.problem or "no-final-comma"
    parts = text.split(",")
    if parts and parts[-1] == "":
        parts.pop()
    if not parts or not parts[0].startswith("COD_MSG="):
        msg.problem = msg.problem or "no-COD_MSG"
    for p in parts:
        if p.startswith("COD_MSG="):
            if msg.code is None:
                msg.code = p[len("COD_MSG="):]
            else:
                msg.problem = msg.problem or "repeated-COD_MSG"
            continue
        m = re.fullmatch(r"BIT_(\d{3})=(.*)", p, re.S)
        if not m:
            msg.problem = msg.problem or "bad-item"
            continue
        n, v = int(m.group(1)), m.group(2)
        msg.items.append((n, v))
        if n in msg.fields:
            msg.problem = msg.problem or ("repeated-bit-%03d" % n)
        else:
            msg.fields[n] = v
        if v == "":
            msg.problem = msg.problem or ("empty-bit-%03d" % n)
    if msg.problem is None and msg.code is not None:
        msg.problem = check_layout(msg)
    return msg


# A reversal's bit 90 as it must be: "0200", the NSU, MMDD, hhmmss, 22 zeros.
BIT90_SOUND = (r"0200(\d{6})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])"
               r"([01]\d|2[0-3])[0-5]\d[0-5]\d0{22}")


FORMATS = {3: r"\d{6}", 4: r"\d{12}", 11: r"\d{6}", 12: r"\d{6}", 13: r"\d{4}",
           22: r"\d{3}", 39: r"[0-9A-Z]{2}", 41: r".{1,8}", 42: r".{1,15}",
           52: r".{16}", 127: r".{1,9}", 90: BIT90_SOUND,
           35: r";?\d{11,19}[=D].*"}


def check_layout(msg):
    """Checks the request against its message's field table; None when sound."""
    layout = REQUEST_LAYOUT.get(msg.code)
    if layout is None:
        return "unknown-code"
    order, optional = layout
    got = [n for n, _ in msg.items]
    for n in got:
        if n not in order:
            return "unexpected-bit-%03d" % n
    if got != sorted(got, key=order.index):
        return "field-order"
    for n in order:
        if n not in optional and n not in msg.fields:
            return "missing-bit-%03d" % n
    for n, v in msg.fields.items():
        fmt = FORMATS.get(n)
        if fmt and not re.fullmatch(fmt, v, re.S):
            return "bad-bit-%03d" % n
    if msg.code == "0100" and msg.fields.get(3) == "999000" and \
            (48 in msg.fields or 52 in msg.fields):
        return "bin-query-with-48-or-52"
    if msg.code == "0420" and msg.fields[90][4:10] != msg.fields[11]:
        return "bit-090-nsu"
    if 48 in msg.fields and not bit48_sound(msg.fields[48]):
        return "bad-bit-048"
    return None


def bit48_sound(v):
    i = 0
    while i < len(v):
        if len(v) - i < 6 or not v[i:i + 6].isdigit():
            return False
        ln = int(v[i + 3:i + 6])
        if ln < 1 or i + 6 + ln > len(v):
            return False
        i += 6 + ln
    return True


# -------------------------------------------------------------- masking ----

def mask_digits(d):
    if len(d) >= 13:
        return d[:6] + "*" * (len(d) - 10) + d[-4:]
    return "*" * len(d)


def escape(v):
    out = []
    for ch in v:
        o = ord(ch)
        if ch in " %" or o < 0x21 or o > 0x7e:
            out.append("%%%02X" % (o & 0xff))
        else:
            out.append(ch)
    return "".join(out)


def masked_value(n, v, fields=None):
    if n == 35:
        pan = card_number({35: v})
        return mask_digits(pan) if pan else "*" * len(v)
    if n == 52:
        return "*" * len(v)
    if n in PLAIN_FIELDS and len(v) <= 15:
        return escape(v)
    if n == 90 and fields is not None:
        # 42 digits could hide a card number; written as is only when its NSU
        # is the request's own bit 11 and the date and time are real ones.
        m = re.fullmatch(BIT90_SOUND, v)
        if m and m.group(1) == fields.get(11):
            return escape(v)
    if n == 48 and bit48_sound(v) and all(
            t in ("001", "002", "003", "004", "005", "006") and len(val) <= 12
            for t, val in bit48_items(v)):
        return escape(v)
    # Anything else (an unknown field, or a known one that is not what it
    # should be) may hold a card number: a long digit run is never written
    # whole.
    return escape(re.sub(r"\d{12,}", lambda m: mask_digits(m.group(0)), v))


def bit48_items(v):
    """(tag, value) pairs of a bit 48 that bit48_sound accepted."""
    i = 0
    while i < len(v):
        ln = int(v[i + 3:i + 6])
        yield v[i:i + 3], v[i + 6:i + 6 + ln]
        i += 6 + ln


def journal_items(msg):
    return " ".join("BIT_%03d=%s" % (n, masked_value(n, v, msg.fields))
                    for n, v in msg.items)


class Journal:
    def __init__(self, path, verbose):
        self.lock = threading.Lock()
        self.f = open(path, "a", encoding="ascii") if path else None
        self.verbose = verbose

    def write(self, line):
        with self.lock:
            if self.f:
                self.f.write(line + "\n")
                self.f.flush()
            if self.verbose:
                sys.stderr.write(line + "\n")
                sys.stderr.flush()

    def close(self):
        with self.lock:
            if self.f:
                self.f.close()
                self.f = None


# --------------------------------------------------------------- answers ----

class Host:
    def __init__(self, args):
        self.rules = RuleBook(args.rules)
        self.journal = Journal(args.journal, args.verbose)
        self.path = args.path
        self.strict = args.strict
        self.stop = threading.Event()
        self.ref_lock = threading.Lock()
        self.next_ref = 1

    def new_ref(self):
        with self.ref_lock:
            r = self.next_ref
            self.next_ref = self.next_ref % 999999999 + 1
        return "%09d" % r


def changed(v):
    """A value of the same length that differs from v."""
    if not v:
        return "X"
    last = v[-1]
    if last.isdigit():
        rep = str((int(last) + 1) % 10)
    else:
        rep = "0" if last != "0" else "1"
    return v[:-1] + rep


def build_answer(host, msg, rule):
    """Returns the answer items [(key, value)] for a request and its rule."""
    f = msg.fields
    code = msg.code if msg.code and re.fullmatch(r"\d{4}", msg.code) else "0000"
    ans_code = "%04d" % ((int(code) + 10) % 10000)
    items = {}
    for n in ECHOED:
        if n in f:
            items[n] = f[n]
    now = datetime.now()
    items.setdefault(12, now.strftime("%H%M%S"))
    items.setdefault(13, now.strftime("%m%d"))
    items[39] = rule.get("code", "00")
    for n in rule.get("mismatch", []):
        n = int(n)
        items[n] = changed(items.get(n, ""))
    if code == "0800":
        items[52] = rule.get("bit52", DEFAULT_BIT52)
    if "card_kind" in rule:
        items[48] = "005002%02d" % rule["card_kind"]
    elif code == "0100" and f.get(3) == "999000":
        items[48] = "005002%02d" % DEFAULT_BIN_CARD_KIND
    if "bit48" in rule:
        items[48] = rule["bit48"]
    if "display" in rule:
        items[62] = "D" + rule["display"]
    elif "receipt" in rule:
        items[62] = "F" + rule["receipt"]
    elif "bit62" in rule:
        items[62] = rule["bit62"]
    if ans_code != "0430":
        if "ref" in rule:
            items[127] = rule["ref"]
        elif code == "0202" and 127 in f:
            items[127] = f[127]
        else:
            items[127] = host.new_ref()
    out = {"COD_MSG": ans_code}
    out.update(("BIT_%03d" % n, items[n]) for n in sorted(items))
    for k, v in rule.get("set", {}).items():
        key = "COD_MSG" if k == "COD_MSG" else "BIT_%03d" % int(k)
        if v is None:
            out.pop(key, None)
        else:
            out[key] = v
    return out


def answer_text(items):
    return ";".join("%s=%s" % kv for kv in items.items())


def answer_summary(items, ri):
    s = items.get("COD_MSG", "----")
    for key, label in (("BIT_039", "39"), ("BIT_011", "11"), ("BIT_127", "ref"),
                       ("BIT_048", "48"), ("BIT_062", "62")):
        if key in items:
            s += " %s=%s" % (label, escape(items[key]))
    if "BIT_052" in items:
        s += " 52=" + "*" * len(items["BIT_052"])
    return s + (" rule=%d" % ri if ri is not None else "")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "NorvaskHost/1.0"
    sys_version = ""
    timeout = 30  # an idle kept-alive connection is closed after this
    # Small writes leave at once: with Nagle's rule a write that follows an
    # unacknowledged one waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        # The TLS handshake runs here, in the connection's own thread, so a
        # client that stalls in it holds up nobody else.
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def log_message(self, fmt, *args):
        pass  # the journal is the record; request lines add nothing

    def _send(self, status, body, ctype="text/plain; charset=windows-1252"):
        # Head and body in one write (one TLS record, one segment): a body
        # sent after its head would wait some 40 ms for the client's delayed
        # acknowledgement of the head.
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        head = getattr(self, "_headers_buffer", [])  # none for HTTP/0.9
        if head:
            head.append(b"\r\n")
        self._headers_buffer = []
        self.wfile.write(b"".join(head) + body)
        self.wfile.flush()

    def _read_body(self):
        te = self.headers.get("Transfer-Encoding", "")
        if te.lower() == "chunked":
            body = b""
            while True:
                line = self.rfile.readline(100)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size < 0 or len(body) + size > MAX_BODY:
                    return None
                if size == 0:
                    while self.rfile.readline(1000) not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline(10)
        n = int(self.headers.get("Content-Length", "0"))
        if n < 0 or n > MAX_BODY:
            return None
        return self.rfile.read(n)

    def do_GET(self):
        self._not_allowed()

    def do_PUT(self):
        self._not_allowed()

    def _not_allowed(self):
        self.close_connection = True
        self._send(405, b"method not allowed\n")

    def do_POST(self):
        host = self.server.host
        stamp = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
        path = urllib.parse.urlsplit(self.path).path
        try:
            body = self._read_body()
        except ValueError:
            body = None
        if body is None:
            host.journal.write("%s ---- check=bad-body -> http 413" % stamp)
            self.close_connection = True
            self._send(413, b"bad body\n")
            return
        msg = parse_request(body)
        code = msg.code if msg.code and re.fullmatch(r"\d{4}", msg.code) else "----"
        head = "%s %s" % (stamp, code)
        items = journal_items(msg)
        if items:
            head += " " + items
        head += " check=" + (msg.problem or "ok")
        if host.path and path != host.path:
            host.journal.write(head + " -> http 404 path=" + escape(path))
            self._send(404, b"not found\n")
            return
        if code == "----" or (host.strict and msg.problem):
            host.journal.write(head + " -> http 400")
            self._send(400, b"bad request\n")
            return

        ri, rule = host.rules.choose(msg)
        rtag = " rule=%d" % ri if ri is not None else ""
        if rule.get("close"):
            host.journal.write(head + " -> close" + rtag)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        delay = float(rule.get("delay", 0))
        prefix = " -> delay %g then " % delay if delay else " -> "
        if "http_status" in rule:
            status = rule["http_status"]
            host.journal.write(head + prefix + "http %d%s" % (status, rtag))
            payload, ctype = b"erro\n", "text/plain"
        elif "body" in rule or rule.get("malformed"):
            text = rule.get("body", "<html><body>Erro interno</body></html>")
            host.journal.write(head + prefix + "body %d bytes%s" % (len(text), rtag))
            status, payload, ctype = 200, text.encode("cp1252", "replace"), \
                "text/html; charset=windows-1252"
        else:
            ans = build_answer(host, msg, rule)
            host.journal.write(head + prefix + answer_summary(ans, ri))
            status, ctype = 200, "text/plain; charset=windows-1252"
            payload = answer_text(ans).encode("cp1252", "replace")
        if delay and host.stop.wait(delay):
            self.close_connection = True
            return  # stopping: do not answer
        if status >= 300:
            self.close_connection = True
        try:
            self._send(status, payload, ctype)
        except OSError:
            self.close_connection = True  # the client gave up (time-out)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, family, host, tls):
        self.address_family = family
        self.host = host
        self.tls = tls
        super().__init__(addr, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls is not None:
            sock.settimeout(Handler.timeout)
            sock = self.tls.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # Clients that drop a connection or fail the handshake are routine here.
        exc = sys.exc_info()[1]
        if isinstance(exc, (OSError, ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Norvask host stand-in")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--rules")
    ap.add_argument("--journal")
    ap.add_argument("--path")
    ap.add_argument("--strict", action="store_true")
    ap.add_argument("--lifetime", type=float, default=0)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("port_pos", nargs="?", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.port_pos is not None:
        args.port = args.port_pos

    try:
        ip = ipaddress.ip_address(args.bind)
    except ValueError:
        ip = None
    if ip is None or not ip.is_loopback:
        sys.stderr.write("norvask-host: refusing to listen on %s: loopback only\n" % args.bind)
        return 2
    if bool(args.cert) != bool(args.key):
        sys.stderr.write("norvask-host: --cert and --key go together\n")
        return 2
    if not 0 <= args.port <= 65535:
        sys.stderr.write("norvask-host: bad port\n")
        return 2

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.minimum_version = ssl.TLSVersion.TLSv1_2
        tls.load_cert_chain(args.cert, args.key)
    try:
        host = Host(args)
    except (OSError, ValueError, RulesError) as e:
        sys.stderr.write("norvask-host: %s\n" % e)
        return 2
    family = socket.AF_INET6 if ip.version == 6 else socket.AF_INET
    try:
        server = Server((str(ip), args.port), family, host, tls)
    except OSError as e:
        sys.stderr.write("norvask-host: cannot listen on %s port %d: %s\n"
                         % (ip, args.port, e))
        return 2
    print("PORT %d" % server.server_address[1], flush=True)

    stopping = threading.Event()

    def on_signal(signum, frame):
        stopping.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    loop = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                            daemon=True)
    loop.start()
    print("READY", flush=True)
    deadline = time.monotonic() + args.lifetime if args.lifetime > 0 else None
    while not stopping.is_set():
        wait = 0.5 if deadline is None else min(0.5, deadline - time.monotonic())
        if wait <= 0:
            break
        stopping.wait(wait)
    host.stop.set()          # wakes delayed answers: they are dropped
    server.shutdown()
    server.server_close()
    host.journal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
