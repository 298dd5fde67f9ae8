#!/usr/bin/env python3
"""Checks the Norvask host stand-in as its users drive it: a real process on
loopback, over HTTPS with a certificate made by openssl and over plain HTTP."""

import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "norvask_host.py")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, HERE)
import norvask_host  # noqa: E402  (pure helpers: masking, layout check)

PAN = "6062821234567890"
TRACK = PAN + "=25121010000012345"
PIN = "A1B2C3D4E5F60718"
WAIT = 20  # generous bound for anything that should be immediate


def sale(nsu="000101", amount="000000001000", pan=PAN, pin=PIN, extra=""):
    t = ("COD_MSG=0200,BIT_003=002000,BIT_004=%s,BIT_011=%s,BIT_012=101010,"
         "BIT_013=0521,BIT_022=021,BIT_035=%s=25121010000012345,BIT_041=PDV00001,"
         "BIT_042=000000000012345,BIT_048=00500201," % (amount, nsu, pan))
    if pin:
        t += "BIT_052=%s," % pin
    return "buffer=" + t + extra


def opening(nsu="000100"):
    return ("buffer=COD_MSG=0800,BIT_003=000000,BIT_011=%s,BIT_012=101010,"
            "BIT_013=0521,BIT_041=PDV00001,BIT_042=000000000012345," % nsu)


def confirmation(nsu="000101", ref="000000777"):
    return ("buffer=COD_MSG=0202,BIT_003=002000,BIT_004=000000001000,BIT_011=%s,"
            "BIT_012=101010,BIT_013=0521,BIT_039=00,BIT_041=PDV00001,"
            "BIT_042=000000000012345,BIT_127=%s," % (nsu, ref))


def reversal(nsu="000101", nsu90=None):
    return ("buffer=COD_MSG=0420,BIT_003=002000,BIT_004=000000001000,BIT_011=%s,"
            "BIT_012=101010,BIT_013=0521,BIT_041=PDV00001,BIT_042=000000000012345,"
            "BIT_090=0200%s0521101010%s," % (nsu, nsu90 or nsu, "0" * 22))


def bin_query(nsu="000102", pan=PAN, extra=""):
    return ("buffer=COD_MSG=0100,BIT_003=999000,BIT_011=%s,BIT_012=101010,"
            "BIT_013=0521,BIT_022=021,BIT_035=%s=2512101,BIT_041=PDV00001,"
            "BIT_042=000000000012345,%s" % (nsu, pan, extra))


def items(body):
    """Answer text -> {key: value}, as the client reads items."""
    out = {}
    for it in body.split(";"):
        if it:
            k, _, v = it.partition("=")
            out[k] = v
    return out


RULES = [
    {"match": {"msg": "0200", "pan_suffix": "0051"}, "code": "51",
     "display": "SALDO INSUFICIENTE"},
    {"match": {"msg": "0200", "amount": 9999}, "code": "F9"},
    {"match": {"msg": "0200", "amount": "000000007777"}, "receipt": "LINHA 1@LINHA 2@"},
    {"match": {"msg": "0200", "amount": 5003}, "http_status": 503},
    {"match": {"msg": "0200", "amount": 5004}, "malformed": True},
    {"match": {"msg": "0200", "amount": 5005}, "close": True},
    {"match": {"msg": "0200", "amount": 5006}, "delay": 300},
    {"match": {"msg": "0200", "amount": 5007}, "set": {"39": "0", "127": None}},
    {"match": {"msg": "0202", "nsu": "000301"}, "times": 2, "mismatch": ["11"]},
    {"match": {"msg": "0100", "proc": "999000", "pan_prefix": "606283"}, "card_kind": 1},
    {"match": {"msg": "0800", "terminal": "PDV00015"}, "bit52": "SHORTKEY15CHARS"},
]


def make_certs(d):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
        "-out", "ca.pem", "-days", "2", "-subj", "/CN=Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key",
        "-out", "srv.csr", "-subj", "/CN=localhost")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf")


class HostProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [sys.executable, SCRIPT, "--lifetime", "300", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.fullmatch(r"PORT (\d+)\n", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("no PORT line: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))
        self.proc.stdout.readline()  # READY

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(WAIT)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()


class NorvaskHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        make_certs(d)
        cls.rules = os.path.join(d, "rules.json")
        with open(cls.rules, "w") as f:
            json.dump(RULES, f)
        cls.journal = os.path.join(d, "journal.txt")
        cls.tls = HostProcess("--cert", os.path.join(d, "srv.pem"),
                              "--key", os.path.join(d, "srv.key"),
                              "--rules", cls.rules, "--journal", cls.journal)
        cls.ctx = ssl.create_default_context(cafile=os.path.join(d, "ca.pem"))
        cls.plain_journal = os.path.join(d, "plain.txt")
        cls.plain_rules = os.path.join(d, "plain.json")
        with open(cls.plain_rules, "w") as f:
            f.write("[]")
        cls.plain = HostProcess("--strict", "--path", "/norvask", "--rules",
                                cls.plain_rules, "--journal", cls.plain_journal)

    @classmethod
    def tearDownClass(cls):
        cls.tls.stop()
        cls.plain.stop()
        cls.tmp.cleanup()

    def post_tls(self, body, timeout=WAIT):
        c = http.client.HTTPSConnection("127.0.0.1", self.tls.port,
                                        context=self.ctx, timeout=timeout)
        try:
            c.request("POST", "/any/path", body.encode("latin-1"),
                      {"Content-Type": "application/x-www-form-urlencoded"})
            r = c.getresponse()
            return r.status, r.read().decode("cp1252")
        finally:
            c.close()

    def post_plain(self, body, path="/norvask"):
        c = http.client.HTTPConnection("127.0.0.1", self.plain.port, timeout=WAIT)
        try:
            c.request("POST", path, body.encode("latin-1"),
                      {"Content-Type": "text/html"})
            r = c.getresponse()
            return r.status, r.read().decode("cp1252")
        finally:
            c.close()

    def journal_lines(self, path):
        with open(path, encoding="ascii") as f:
            return f.read().splitlines()

    # ------------------------------------------------------------------

    def test_opening_answers_0810_with_working_key(self):
        st, body = self.post_tls(opening("000100"))
        self.assertEqual(st, 200)
        a = items(body)
        self.assertEqual(body.split(";")[0], "COD_MSG=0810")
        self.assertEqual((a["BIT_039"], a["BIT_011"], a["BIT_041"], a["BIT_042"]),
                         ("00", "000100", "PDV00001", "000000000012345"))
        self.assertEqual(len(a["BIT_052"]), 16)
        self.assertRegex(a["BIT_127"], r"^\d{9}$")
        # A rule can hand out a key of the wrong length.
        st, body = self.post_tls(opening().replace("PDV00001", "PDV00015"))
        self.assertEqual(items(body)["BIT_052"], "SHORTKEY15CHARS")

    def test_sale_outcomes_by_rule(self):
        cases = [  # (amount, pan, 39, 62)
            ("000000001000", PAN, "00", None),
            ("000000001000", "6062821234560051", "51", "DSALDO INSUFICIENTE"),
            ("000000009999", PAN, "F9", None),
            ("000000007777", PAN, "00", "FLINHA 1@LINHA 2@"),
        ]
        for amount, pan, code, b62 in cases:
            with self.subTest(amount=amount, pan=pan[-4:]):
                st, body = self.post_tls(sale("000201", amount, pan))
                self.assertEqual(st, 200)
                a = items(body)
                self.assertEqual(a["COD_MSG"], "0210")
                self.assertEqual(a["BIT_039"], code)
                self.assertEqual(a.get("BIT_062"), b62)
                self.assertEqual((a["BIT_011"], a["BIT_004"], a["BIT_012"], a["BIT_013"]),
                                 ("000201", amount, "101010", "0521"))
                self.assertIn("BIT_127", a)
                self.assertNotIn("BIT_052", a)
        # Distinct host references for distinct answers.
        refs = {items(self.post_tls(sale("000202"))[1])["BIT_127"] for _ in range(3)}
        self.assertEqual(len(refs), 3)

    def test_failures_the_client_must_survive(self):
        st, body = self.post_tls(sale(amount="000000005003"))
        self.assertEqual(st, 503)
        st, body = self.post_tls(sale(amount="000000005004"))
        self.assertEqual(st, 200)
        self.assertNotIn("BIT_011", body)
        self.assertNotIn("COD_MSG", body)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError,
                                ssl.SSLError)):
            self.post_tls(sale(amount="000000005005"))
        st, body = self.post_tls(sale(amount="000000005007"))
        a = items(body)
        self.assertEqual(a["BIT_039"], "0")
        self.assertNotIn("BIT_127", a)

    def test_delay_outlasts_client_and_blocks_nobody(self):
        with self.assertRaises(socket.timeout):
            self.post_tls(sale("000401", "000000005006"), timeout=0.5)
        # Another client is answered while the delayed answer still waits.
        st, body = self.post_tls(sale("000402"))
        self.assertEqual((st, items(body)["BIT_011"]), (200, "000402"))
        lines = [l for l in self.journal_lines(self.journal) if "BIT_011=000401" in l]
        self.assertEqual(len(lines), 1)
        self.assertIn("-> delay 300 then 0210", lines[0])

    def test_confirmation_mismatch_then_match(self):
        got = [items(self.post_tls(confirmation("000301", "000000777"))[1])
               for _ in range(3)]
        self.assertEqual([a["COD_MSG"] for a in got], ["0212"] * 3)
        self.assertEqual([a["BIT_011"] for a in got], ["000302", "000302", "000301"])
        self.assertEqual({a["BIT_127"] for a in got}, {"000000777"})

    def test_reversal_answers_0430_without_reference(self):
        st, body = self.post_tls(reversal("000501"))
        a = items(body)
        self.assertEqual((st, a["COD_MSG"], a["BIT_039"], a["BIT_011"]),
                         (200, "0430", "00", "000501"))
        self.assertNotIn("BIT_127", a)

    def test_bin_query_card_kinds(self):
        a = items(self.post_tls(bin_query("000601"))[1])
        self.assertEqual((a["COD_MSG"], a["BIT_048"]), ("0110", "00500202"))
        a = items(self.post_tls(bin_query("000602", pan="6062831234567890"))[1])
        self.assertEqual(a["BIT_048"], "00500201")
        # A fleet authorisation (not a BIN query) gets no card kind by default.
        fleet = bin_query("000603", extra="BIT_048=001011%s002008%s00500202,"
                          % ("12345678901", "00012345")).replace("999000", "391000")
        st, body = self.post_tls(fleet)
        a = items(body)
        self.assertEqual((a["COD_MSG"], a["BIT_039"]), ("0110", "00"))
        self.assertNotIn("BIT_048", a)
        self.assertIn("check=ok", self.journal_lines(self.journal)[-1])

    def test_layout_checks_and_strict_mode(self):
        st, body = self.post_plain(sale("000701"))
        self.assertEqual((st, items(body)["BIT_011"]), (200, "000701"))
        bad = [
            (bin_query("000702", extra="BIT_052=%s," % PIN), "bin-query-with-48-or-52"),
            (sale("000703").replace("BIT_035=", "BIT_036="), "unexpected-bit-036"),
            (reversal("000704", nsu90="000999"), "bit-090-nsu"),
            (sale("000705").rstrip(","), "no-final-comma"),
            (sale("000706").replace("BIT_012=101010,", "") + "BIT_012=101010,",
             "field-order"),
            (opening().replace("BIT_041=PDV00001,", ""), "missing-bit-041"),
        ]
        for body, reason in bad:
            with self.subTest(reason=reason):
                st, _ = self.post_plain(body)
                self.assertEqual(st, 400)
                self.assertIn("check=" + reason, self.journal_lines(self.plain_journal)[-1])
        st, _ = self.post_plain(sale("000707"), path="/other")
        self.assertEqual(st, 404)
        self.assertRegex(self.journal_lines(self.plain_journal)[-1], r"-> http 404")

    def test_keep_alive_and_rules_reload(self):
        c = http.client.HTTPSConnection("127.0.0.1", self.tls.port,
                                        context=self.ctx, timeout=WAIT)
        try:
            codes = []
            for nsu in ("000801", "000802"):
                c.request("POST", "/", sale(nsu, "000000004242").encode())
                codes.append(items(c.getresponse().read().decode())["BIT_039"])
            self.assertEqual(codes, ["00", "00"])
        finally:
            c.close()
        # Same process, new rules: plain HTTP server rereads its file.
        tmp = self.plain_rules + ".new"
        with open(tmp, "w") as f:
            json.dump([{"match": {"amount": 4242}, "code": "05"}], f)
        os.replace(tmp, self.plain_rules)
        self.assertEqual(items(self.post_plain(sale("000803", "000000004242"))[1])
                         ["BIT_039"], "05")
        # A broken rewrite keeps the rules in force.
        with open(tmp, "w") as f:
            f.write('[{"match": {"amount": 4242}, "cod": "06"}]')
        os.replace(tmp, self.plain_rules)
        self.assertEqual(items(self.post_plain(sale("000804", "000000004242"))[1])
                         ["BIT_039"], "05")

    def test_journal_counts_and_never_holds_card_data(self):
        before = self.journal_lines(self.journal)
        self.post_tls(opening("000900"))
        for nsu in ("000901", "000902"):
            self.post_tls(sale(nsu))
        self.post_tls(confirmation("000901"))
        self.post_tls(reversal("000902"))
        # An unexpected field carrying a card number is masked too.
        self.post_tls(sale("000903", extra="BIT_045=B%s^NAME," % PAN))
        new = self.journal_lines(self.journal)[len(before):]
        codes = [l.split(" ")[1] for l in new]
        self.assertEqual([codes.count(c) for c in ("0800", "0200", "0202", "0420")],
                         [1, 3, 1, 1])
        with open(self.journal, encoding="ascii") as f:
            text = f.read()
        for secret in (PAN, TRACK, "25121010000012345", PIN):
            self.assertNotIn(secret, text)
        self.assertIn("BIT_035=606282******7890 ", new[1])
        self.assertIn("BIT_052=**************** ", new[1])
        self.assertIn("BIT_045=B606282******7890^NAME", new[-1])
        self.assertIn("check=unexpected-bit-045", new[-1])

    def test_masking_table(self):
        cases = [
            (35, ";" + TRACK, "606282******7890"),
            (35, "4111111111111111D2512", "411111******1111"),
            (35, "garbage", "*******"),
            (52, PIN, "*" * 16),
            (4, "000000001000", "000000001000"),
            (48, "0010111234567890100200800012345", "0010111234567890100200800012345"),
            (48, "099019" + "4111111111111111999", "099019" + "*" * 15 + "1999"),
            (90, "0200" "000101" "0521" "101010" + "0" * 22,
             "0200" "000101" "0521" "101010" + "0" * 22),
            (90, "0200" + "4111111111111111" + "0" * 22, "020041" + "*" * 32 + "0000"),
            (41, "PDV 0001", "PDV%200001"),
            (62, "x4111111111111111y", "x411111******1111y"),
        ]
        for n, v, want in cases:
            with self.subTest(field=n, value=v[:8]):
                self.assertEqual(norvask_host.masked_value(n, v, {11: "000101"}), want)


class AnswerWriteTest(unittest.TestCase):
    """An answer whose body follows its head in a second write waits for the
    client's delayed acknowledgement: some 40 ms on every exchange."""

    def handler(self, version="HTTP/1.1"):
        writes = []

        class Recorder:
            def write(self, b):
                writes.append(bytes(b))

            def flush(self):
                pass

        h = norvask_host.Handler.__new__(norvask_host.Handler)
        h.wfile = Recorder()
        h.request_version = version
        h.requestline = "POST /norvask " + version
        h.command = "POST"
        return h, writes

    def test_head_and_body_leave_in_one_write(self):
        for status, body in ((200, b"COD_MSG=0210;BIT_039=00"), (503, b"erro\n")):
            with self.subTest(status=status):
                h, writes = self.handler()
                h._send(status, body)
                self.assertEqual(len(writes), 1)
                head, sep, rest = writes[0].partition(b"\r\n\r\n")
                self.assertEqual(sep, b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 %d " % status))
                self.assertIn(b"\r\nContent-Length: %d" % len(body), head)
                self.assertEqual(rest, body)
        # HTTP/0.9 has no head at all: the body alone, still one write.
        h, writes = self.handler("HTTP/0.9")
        h._send(200, b"x")
        self.assertEqual(writes, [b"x"])


class CommandLineTest(unittest.TestCase):
    def run_host(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True,
                              text=True, timeout=WAIT)

    def test_refuses_non_loopback_and_bad_rules(self):
        for addr in ("0.0.0.0", "::", "192.0.2.1", "localhost"):
            with self.subTest(addr=addr):
                r = self.run_host("--bind", addr)
                self.assertEqual(r.returncode, 2)
                self.assertIn("loopback only", r.stderr)
                self.assertEqual(r.stdout, "")
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            json.dump([{"match": {"msg": "0200"}, "displya": "x"}], f)
            f.flush()
            r = self.run_host("--rules", f.name)
            self.assertEqual(r.returncode, 2)
            self.assertIn("unknown keys", r.stderr)

    def test_sigterm_stops_with_an_answer_pending(self):
        with tempfile.TemporaryDirectory() as d:
            rules = os.path.join(d, "r.json")
            with open(rules, "w") as f:
                json.dump([{"delay": 300}], f)
            journal = os.path.join(d, "j.txt")
            try:
                h = HostProcess("--bind", "::1", "--rules", rules, "--journal", journal)
                fam, addr = socket.AF_INET6, "::1"
            except RuntimeError:  # no IPv6 loopback here
                h = HostProcess("--rules", rules, "--journal", journal)
                fam, addr = socket.AF_INET, "127.0.0.1"
            s = socket.socket(fam, socket.SOCK_STREAM)
            s.settimeout(WAIT)
            s.connect((addr, h.port))
            body = opening().encode()
            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                      % (len(body), body))
            # Stop only once the request is in: the answer is then pending.
            for _ in range(WAIT * 20):
                if os.path.exists(journal):
                    with open(journal) as f:
                        if "-> delay 300" in f.read():
                            break
                time.sleep(0.05)
            self.assertEqual(h.stop(), 0)
            try:
                self.assertEqual(s.recv(100), b"")  # dropped, not answered
            except ConnectionResetError:
                pass
            s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
