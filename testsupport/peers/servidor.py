"""What the test peers share: an HTTP/1.1 server on 127.0.0.1 that reads
each request whole and hands it to the peer's own answer function."""
import socket
import ssl
import threading


def read_request(f):
    """The head (bytes, up to its blank line) and the body (Content-Length
    bytes) of the next request on f; (None, None) when the stream ends
    before a head."""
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
    body = f.read(length) if length else b""
    return head, body


def tls_context(cert, key, client_ca=None):
    """A server context with cert and key (None without cert: plain HTTP);
    with client_ca it asks for a client certificate signed by it."""
    if not cert:
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(client_ca)
    return ctx


def _serve(conn, addr, ctx, answer):
    try:
        if ctx is not None:
            conn = ctx.wrap_socket(conn, server_side=True)
        f = conn.makefile("rb")
        state = {"n": 0, "port": addr[1]}
        while True:
            head, body = read_request(f)
            if head is None or not answer(conn, f, head, body, state):
                break
    except (OSError, ssl.SSLError, ValueError, IndexError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def serve_forever(answer, ctx, accepted=None):
    """Listens on an ephemeral 127.0.0.1 port, prints the port on the first
    line of stdout and serves until killed, each connection in a thread of
    its own: answer(conn, f, head, body, state) for each request, until it
    returns False or the client goes. state starts as {"n": 0, "port": the
    client's port} for each connection. accepted(), when given, is called
    once per connection as it is accepted."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    print(s.getsockname()[1], flush=True)
    while True:
        conn, addr = s.accept()
        if accepted is not None:
            accepted()
        threading.Thread(target=_serve, args=(conn, addr, ctx, answer), daemon=True).start()
