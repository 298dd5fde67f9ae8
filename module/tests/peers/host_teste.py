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
import socket
import ssl
import sys
import threading

LOCK = threading.Lock()


def read_request(f):
    head = b""
    while True:
        line = f.readline(65537)
        if not line:
            return None, None
        head += line
        if line in (b"\r\n", b"\n"):
            break
    length = 0
    for line in head.split(b"\r\n")[1:]:
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1].strip())
    return head, f.read(length) if length else b""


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


def serve(conn, ctx, args):
    if args.connections:
        with LOCK, open(args.connections, "ab") as f:
            f.write(b"accepted\n")
    try:
        if ctx is not None:
            conn = ctx.wrap_socket(conn, server_side=True)
        f = conn.makefile("rb")
        while True:
            head, body = read_request(f)
            if head is None:
                break
            status, text = answer_for(body, args)
            conn.sendall(b"HTTP/1.1 %d X\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                         % (status, len(text), text))
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--answers", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--connections")
    args = ap.parse_args()
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, ctx, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
