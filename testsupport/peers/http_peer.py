#!/usr/bin/env python3
"""Test peer for the web-service client: an HTTP/1.1 server on 127.0.0.1.

Prints its port on the first line of stdout, then serves until killed.
Paths choose the answer:
  /status/<n>     status n, Content-Length body "status <n>"
  /echo           200, the request head and body as the body
  /chunked        200, chunked body "hello, chunked world" in three chunks
  /close          200, body without length, delimited by the close
  /continue       a 100 head, then 200 with body "after continue"
  /conn           200, "<client port>:<request number on this connection>"
  /http10         HTTP/1.0 200 with Content-Length and no Connection header
  /huge           200 announcing 6 MiB of body
  /badlen         200 with Content-Length: -5
  /then-close     200 with Content-Length (keep-alive), then closes
  /count          200, the number of requests served so far (this one included)
  CONNECT         403 with the CONNECT head as the body
  /silent         reads the request and never answers
  /hangup         reads the request and closes without answering
  /reset-head     part of a head, then a reset (RST) instead of a close
  /reset-close    a head without length, part of the body, then a reset
  /reset-length   Content-Length 100, ten bytes of body, then a reset
  /reset-chunked  a chunked head, one chunk, then a reset
  /trailer-open   chunked body whose last chunk brings the start of a
                  trailer, then nothing more (the connection stays open)
  /size/<form>/<n>  200 with n bytes of body framed as "length", "chunked"
                  or "close"
"""
import struct
import argparse
import socket
import sys

from servidor import serve_forever, tls_context


COUNT = [0]   # requests served, all connections

# What the /reset-* paths send before the reset.
CUT_BY_RESET = {
    "/reset-head": b"HTTP/1.1 200 OK\r\nContent-",
    "/reset-close": b"HTTP/1.1 200 OK\r\n\r\ncut sh",
    "/reset-length": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
    "/reset-chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
}


def reset(conn):
    """Ends the connection with a reset instead of an orderly close."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def sized(w, form, n):
    data = b"x" * n
    if form == "length":
        w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
        w(data)
        return True
    if form == "chunked":
        w(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        step = 1 << 20
        for i in range(0, n, step):
            piece = data[i:i + step]
            w(b"%x\r\n%s\r\n" % (len(piece), piece))
        w(b"0\r\n\r\n")
        return True
    w(b"HTTP/1.1 200 OK\r\n\r\n")
    w(data)
    return False


def answer(conn, f, head, body, state):
    COUNT[0] += 1
    if head.startswith(b"CONNECT "):
        # Not a proxy: refuses the tunnel and shows what it was asked.
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: %d\r\n\r\n%s" % (len(head), head))
        return False
    target = head.split(b" ")[1].decode("latin-1")
    path = target.split("?")[0]
    if path.startswith("http://"):
        path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        path = path.split("?")[0]
    state["n"] += 1
    w = conn.sendall
    if path.startswith("/status/"):
        code = int(path.split("/")[2])
        text = ("status %d" % code).encode()
        w(b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n\r\n%s" % (code, len(text), text))
    elif path == "/echo":
        text = head + body
        w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: keep-alive\r\n\r\n%s" % (len(text), text))
    elif path == "/chunked":
        w(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
          b"7\r\nhello, \r\n7;ext=1\r\nchunked\r\n6\r\n world\r\n0\r\n\r\n")
    elif path == "/close":
        w(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
        w(b"first part, ")
        w(b"second part")
        return False
    elif path == "/continue":
        w(b"HTTP/1.1 100 Continue\r\n\r\n")
        w(b"HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nafter continue")
    elif path == "/conn":
        text = ("%d:%d" % (state["port"], state["n"])).encode()
        w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(text), text))
    elif path == "/then-close":
        w(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        return False
    elif path == "/count":
        text = str(COUNT[0]).encode()
        w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(text), text))
    elif path == "/http10":
        w(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
    elif path == "/huge":
        w(b"HTTP/1.1 200 OK\r\nContent-Length: 6291456\r\n\r\n")
    elif path == "/badlen":
        w(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n")
    elif path == "/silent":
        conn.recv(1)   # blocks until the client gives up
        return False
    elif path == "/hangup":
        return False
    elif path in CUT_BY_RESET:
        w(CUT_BY_RESET[path])
        reset(conn)
        return False
    elif path == "/trailer-open":
        w(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
          b"4\r\nbody\r\n0\r\nX-Trailer: 1\r\n")
        conn.recv(1)   # nothing more: blocks until the client goes
        return False
    elif path.startswith("/size/"):
        parts = path.split("/")
        return sized(w, parts[2], int(parts[3]))
    else:
        w(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--client-ca")
    a = ap.parse_args()
    serve_forever(answer, tls_context(a.cert, a.key, a.client_ca))


if __name__ == "__main__":
    sys.exit(main())
