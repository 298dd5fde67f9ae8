#!/usr/bin/env python3
"""Scripted stand-in for the Norvask host in the host-exchange tests.

An HTTPS (or, without --cert, HTTP) server on 127.0.0.1 that prints its
port on the first line of stdout and serves until killed. Every request
body is appended as one line to --log; the answer is line n of --answers
(n = requests logged before this one; the last line repeats), written as
"<status> <body>". With --connections, every connection accepted adds a
line to that file.
"""
import argparse
import sys
import threading

from servidor import serve_forever, tls_context

LOCK = threading.Lock()


def answer_for(body, args):
    with LOCK:
        try:
            with open(args.log, "rb") as f:
                n = f.read().count(b"\n")
        except FileNotFoundError:
            n = 0
        with open(args.log, "ab") as f:
            f.write(body.replace(b"\n", b" ") + b"\n")
        with open(args.answers, "rb") as f:
            lines = [l for l in f.read().split(b"\n") if l]
    line = lines[min(n, len(lines) - 1)] if lines else b"500 "
    status, _, text = line.partition(b" ")
    return int(status), text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--answers", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--connections")
    args = ap.parse_args()

    def answer(conn, f, head, body, state):
        status, text = answer_for(body, args)
        conn.sendall(b"HTTP/1.1 %d X\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                     % (status, len(text), text))
        return True

    def accepted():
        with LOCK, open(args.connections, "ab") as f:
            f.write(b"accepted\n")

    serve_forever(answer, tls_context(args.cert, args.key), accepted if args.connections else None)


if __name__ == "__main__":
    sys.exit(main())
