// HTTP/1.1 client: one request from URL to response body.
//
// A request owns one 4096-byte head buffer (request head first, response
// head after), one growing body buffer and its connection; only the body
// (and, for the raw method, the response head) outlive it, handed to the
// caller. Body sizes are checked against the 5 MiB limit before any memory
// is reserved for them.
#include <expat.h>
#include <jansson.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libwebsvc/httpmask.h"
#include "libwebsvc/httpparse.h"
#include "libwebsvc/pool.h"
#include "libwebsvc/tcpip.h"
#include "libwebsvc/webservice.h"
#include "libwebsvc/websvc_tls.h"
#include "libwebsvc/websvc_trace.h"
#include "vxpr/vx_clock.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

// A request head may fill all 4096 bytes; the buffer has one byte more for
// the NUL the formatter writes behind it.
constexpr size_t kHeadBuffer = 4096;
constexpr size_t kMaxHead = kHttpMaxHead;
constexpr size_t kRecvPiece = 32767;
constexpr size_t kFirstReserve = 2048;
constexpr size_t kHostMax = 256;
constexpr size_t kDestinationMax = 600;
constexpr size_t kJoinSendMax = 16384;   // head and body leave in one write up to this
constexpr const char kDefaultAgent[] = "Quorvelsoft HTTP 1.0";

struct Url {
  char host[kHostMax];       // for connecting (no brackets)
  char host_header[kHostMax + 2];
  int port;
  bool tls;
  const char* path;          // rest of the URL from '/' or '?' (or "/")
  size_t path_len;
  bool slash_before_path;    // the rest began with '?': write "/" first
};

struct Link {
  int sock = -1;
  TlsConn* tls = nullptr;
  bool from_pool = false;
};

struct Body {
  char* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
};

struct Request {
  HttpOptions opt;
  int method;
  const char* url_text;
  Url url;
  Link link;
  ConnectionPool* pool;
  char destination[kDestinationMax];
  char* head;                 // kHeadBuffer + 1 bytes
  bool recv_traced = false;   // a failed receive has traced its end already
  size_t head_fill;           // bytes in head (response side)
  Body body;
  int64_t sent = 0;
  int64_t received = 0;
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool PrefixNoCase(const char* s, size_t n, const char* prefix) {
  size_t pn = std::strlen(prefix);
  if (n < pn) return false;
  for (size_t i = 0; i < pn; ++i) {
    if (Lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

uint64_t NowNs() { return VX_ClockNow(); }
long SinceMs(uint64_t start) { return static_cast<long>(VX_ClockDiffMs(NowNs(), start)); }

void Event(const Request& r, int event, intptr_t value) {
  if (r.opt.event_callback) r.opt.event_callback(r.opt.event_data, event, value);
}

bool ParsePort(const char* p, size_t n, int* port) {
  if (n == 0 || n > 5) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

// Splits "host[:port]" (host may be a bracketed IPv6 address).
bool SplitHostPort(const char* p, size_t n, char* host, char* host_header, int* port) {
  size_t host_start = 0, host_len = 0, after = 0;
  if (n > 0 && p[0] == '[') {
    const char* close = static_cast<const char*>(std::memchr(p, ']', n));
    if (close == nullptr) return false;
    host_start = 1;
    host_len = static_cast<size_t>(close - p) - 1;
    after = static_cast<size_t>(close - p) + 1;
  } else {
    while (host_len < n && p[host_len] != ':') ++host_len;
    after = host_len;
  }
  if (host_len == 0 || host_len >= kHostMax) return false;
  std::memcpy(host, p + host_start, host_len);
  host[host_len] = '\0';
  size_t hh = after;   // the host as written, brackets included
  std::memcpy(host_header, p, hh);
  host_header[hh] = '\0';
  if (after < n) {
    if (p[after] != ':') return false;
    return ParsePort(p + after + 1, n - after - 1, port);
  }
  return true;
}

int ParseUrl(const char* text, Url* u) {
  if (text == nullptr) return HTTP_RC_URL;
  size_t n = std::strlen(text);
  while (n > 0 && Blank(*text)) { ++text; --n; }
  while (n > 0 && Blank(text[n - 1])) --n;
  *u = Url{};
  size_t p;
  if (PrefixNoCase(text, n, "https://")) {
    u->tls = true;
    u->port = 443;
    p = 8;
  } else if (PrefixNoCase(text, n, "http://")) {
    u->port = 80;
    p = 7;
  } else {
    return HTTP_RC_URL;
  }
  // The authority ends at the path or query; user information before an
  // at sign inside it is skipped (an at sign in the path is data).
  size_t end = p;
  while (end < n && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
  const char* at = static_cast<const char*>(std::memchr(text + p, '@', end - p));
  if (at != nullptr) p = static_cast<size_t>(at - text) + 1;
  if (!SplitHostPort(text + p, end - p, u->host, u->host_header, &u->port)) return HTTP_RC_URL;
  if (end < n) {
    u->path = text + end;
    u->path_len = n - end;
    u->slash_before_path = text[end] != '/';
  } else {
    u->path = "/";
    u->path_len = 1;
  }
  return HTTP_RC_OK;
}

// ---- connection ---------------------------------------------------------

int LinkSend(Request& r, const void* data, size_t n) {
  int timeout = r.opt.receive_timeout;
  if (r.link.tls != nullptr) return TLS_Write(r.link.tls, data, n, timeout);
  int rc = websvc::SendAll(r.link.sock, data, n, timeout);
  return rc < 0 ? rc : 0;
}

// One receive of at most n bytes: 0 with *got, or 10, 11 or a negative code.
int LinkRecv(Request& r, void* dst, size_t n, size_t* got) {
  *got = 0;
  if (n > kRecvPiece) n = kRecvPiece;
  int timeout = r.opt.receive_timeout;
  if (r.link.tls != nullptr) return TLS_Read(r.link.tls, dst, n, timeout, got);
  int rc = websvc::RecvSome(r.link.sock, dst, n, timeout);
  if (rc == TCP_ERR_TIMEOUT) return HTTP_RC_TIMEOUT;
  if (rc == TCP_ERR_CLOSED) return HTTP_RC_CLOSED;
  if (rc < 0) return rc;
  *got = static_cast<size_t>(rc);
  return 0;
}

void LinkClose(Request& r) {
  if (r.link.from_pool) PoolRemove(r.pool, r.link.tls ? TLS_Socket(r.link.tls) : r.link.sock);
  if (r.link.tls != nullptr) {
    TLS_Close(r.link.tls);
  } else if (r.link.sock >= 0) {
    TCP_Disconnect(r.link.sock);
  }
  r.link = Link{};
}

// Receive with the trace lines every piece gets.
int Receive(Request& r, char* dst, size_t n, size_t expected, size_t* got) {
  bool on = websvc::TraceOn(7);
  if (on) {
    websvc::Trace(7, "HTTP-RX",
                  "RecebeTCP - Tamanho: %zu - TamRecebe: %zu - _BufSaida->TamAlocado: %zu - "
                  "_BufSaida->Tamanho: %zu - Timeout: %d",
                  expected, n, r.body.capacity, r.body.length, r.opt.receive_timeout);
  }
  int rc = LinkRecv(r, dst, n, got);
  if (rc != 0) {
    websvc::Trace(7, "HTTP-RX", "FimRecebeTCP - rc: %d", rc);
    r.recv_traced = true;
    return rc;
  }
  r.received += static_cast<int64_t>(*got);
  if (on) {
    websvc::Trace(7, "HTTP-RX", "RecebeTCP - Recebido: %zu", *got);
    if (!r.opt.no_data_dumps) websvc::TraceRaw(7, "HTTP-RX", dst, *got);
  }
  return 0;
}

// ---- body buffer --------------------------------------------------------

// Makes room for total bytes (the NUL included): 13 past the limit, 14
// without memory.
int Reserve(Body& b, uint64_t total) {
  if (total > kHttpMaxBody) return HTTP_RC_TOOBIG;
  if (total <= b.capacity) return 0;
  uint64_t cap = b.capacity * 2;
  if (cap < total) cap = total;
  if (cap < kFirstReserve) cap = kFirstReserve;
  if (cap > kHttpMaxBody) cap = kHttpMaxBody;
  void* p = b.data == nullptr ? VX_Malloc(cap) : VX_Realloc(b.data, cap);
  if (p == nullptr) return HTTP_RC_NOMEM;
  b.data = static_cast<char*>(p);
  b.capacity = cap;
  return 0;
}

int Append(Body& b, const void* p, size_t n) {
  int rc = Reserve(b, static_cast<uint64_t>(b.length) + n + 1);
  if (rc != 0) return rc;
  std::memcpy(b.data + b.length, p, n);
  b.length += n;
  b.data[b.length] = '\0';
  return 0;
}

int ChunkSink(void* ctx, const uint8_t* data, size_t n) {
  return Append(*static_cast<Body*>(ctx), data, n) == 0 ? 0 : HTTP_PARSE_NOMEM;
}

void FreeBody(Body& b) {
  VX_Free(b.data);
  b = Body{};
}

// ---- response -----------------------------------------------------------

// Reads until the head buffer holds a complete head; *head_len is its size.
int ReadHead(Request& r, size_t* head_len) {
  for (;;) {
    size_t end = HttpFindHeadEnd(r.head, r.head_fill);
    if (end != 0) {
      *head_len = end;
      return 0;
    }
    if (r.head_fill >= kMaxHead) return HTTP_RC_HEADSIZE;
    size_t got = 0;
    int rc = Receive(r, r.head + r.head_fill, kMaxHead - r.head_fill, 0, &got);
    if (rc != 0) return rc;
    r.head_fill += got;
  }
}

struct BodyOutcome {
  bool close_delimited = false;
  bool stray_bytes = false;    // bytes beyond the framing, or a trailer left unread
};

// Reads the body that follows a head of head_len bytes in the head buffer.
int ReadBody(Request& r, const HttpResponseHead& h, size_t head_len, BodyOutcome* out) {
  const char* pre = r.head + head_len;
  size_t pre_len = r.head_fill - head_len;
  if (h.chunked) {
    int rc = Reserve(r.body, kFirstReserve);
    if (rc != 0) return rc;
    r.body.data[0] = '\0';
    HttpChunkDecoder d;
    HttpChunkInit(&d, kHttpMaxBody);
    size_t used = 0;
    int st = HttpChunkFeed(&d, reinterpret_cast<const uint8_t*>(pre), pre_len, &used, ChunkSink, &r.body);
    if (st == 1) {
      out->stray_bytes = used < pre_len;
      return 0;
    }
    if (st != 0) return st;
    // The data is complete once the zero-size chunk's line and its two bytes
    // are in; a trailer still open is not waited for (a silent or trickling
    // peer would hold the request), and the connection cannot be reused.
    if (HttpChunkBodyDone(&d)) {
      out->stray_bytes = true;
      return 0;
    }
    auto* piece = static_cast<char*>(VX_Malloc(kRecvPiece));
    if (piece == nullptr) return HTTP_RC_NOMEM;
    int result = 0;
    for (;;) {
      size_t got = 0;
      result = Receive(r, piece, kRecvPiece, 0, &got);
      if (result != 0) break;
      st = HttpChunkFeed(&d, reinterpret_cast<const uint8_t*>(piece), got, &used, ChunkSink, &r.body);
      if (st == 1) {
        out->stray_bytes = used < got;
        break;
      }
      if (st != 0) {
        result = st;
        break;
      }
      if (HttpChunkBodyDone(&d)) {
        out->stray_bytes = true;
        break;
      }
    }
    VX_Free(piece);
    return result;
  }
  if (h.has_length) {
    uint64_t want = h.content_length;
    int rc = Reserve(r.body, want + 1);   // 13 before any memory is taken
    if (rc != 0) return rc;
    size_t take = pre_len < want ? pre_len : static_cast<size_t>(want);
    std::memcpy(r.body.data, pre, take);
    r.body.length = take;
    out->stray_bytes = pre_len > take;
    while (r.body.length < want) {
      size_t got = 0;
      rc = Receive(r, r.body.data + r.body.length, static_cast<size_t>(want - r.body.length),
                   static_cast<size_t>(want), &got);
      if (rc != 0) {
        r.body.data[r.body.length] = '\0';
        return rc;
      }
      r.body.length += got;
    }
    r.body.data[r.body.length] = '\0';
    return 0;
  }
  // Neither length nor chunks: the body runs to the close.
  out->close_delimited = true;
  int rc = Reserve(r.body, kFirstReserve);
  if (rc != 0) return rc;
  rc = Append(r.body, pre, pre_len);
  if (rc != 0) return rc;
  for (;;) {
    size_t room = r.body.capacity - r.body.length - 1;
    if (room < kRecvPiece && r.body.capacity < kHttpMaxBody) {
      rc = Reserve(r.body, r.body.capacity * 2 > kHttpMaxBody ? kHttpMaxBody : r.body.capacity * 2);
      if (rc != 0) return rc;
      room = r.body.capacity - r.body.length - 1;
    }
    if (room == 0) {
      // The body fills the limit with its NUL: only the close may follow.
      // One byte is asked for, to tell the close from a body that is longer.
      char probe;
      size_t got = 0;
      rc = Receive(r, &probe, 1, 0, &got);
      if (rc == HTTP_RC_CLOSED) return 0;
      return rc != 0 ? rc : HTTP_RC_TOOBIG;
    }
    size_t got = 0;
    rc = Receive(r, r.body.data + r.body.length, room, 0, &got);
    if (rc == HTTP_RC_CLOSED) {
      r.body.data[r.body.length] = '\0';
      return 0;
    }
    if (rc != 0) {
      r.body.data[r.body.length] = '\0';
      return rc;
    }
    r.body.length += got;
    r.body.data[r.body.length] = '\0';
  }
}

bool BodyExpected(const HttpResponseHead& h, bool tunnel) {
  if (tunnel && (h.status == 200 || h.status == 201)) return false;
  if (h.status < 200 || h.status == 204 || h.status == 304) return false;
  if (!h.chunked && h.has_length && h.content_length == 0) return false;
  return true;
}

// Masked copy of text for the trace and the callback; null (and a trace
// line) when no copy can be made. Free with VX_Free.
char* MaskedCopy(const Request& r, const char* text, size_t n, bool headers) {
  auto* copy = static_cast<char*>(VX_Malloc(n + 1));
  if (copy == nullptr) {
    if (headers) websvc::Trace(7, "HTTP-TX", "Erro mascarando o Header - [%d]", static_cast<int>(n));
    else websvc::Trace(7, "HTTP-TX", "Erro mascarando a URL - [%u]", static_cast<unsigned>(n));
    return nullptr;
  }
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  HttpMaskText(copy, n, r.opt.mask_rules, headers);
  return copy;
}

struct ResponseInfo {
  HttpResponseHead head{};
  size_t head_len = 0;
  BodyOutcome body;
  bool body_read = false;
};

// Reads one full response (heads of status 100 are dropped).
int ReadResponse(Request& r, bool tunnel, ResponseInfo* info) {
  uint64_t start = NowNs();
  r.head_fill = 0;
  r.recv_traced = false;
  for (;;) {
    int rc = ReadHead(r, &info->head_len);
    if (rc != 0) return rc;
    if (HttpParseResponseHead(r.head, info->head_len, &info->head) != HTTP_PARSE_OK) return HTTP_RC_HEAD;
    if (info->head.status != 100) break;
    std::memmove(r.head, r.head + info->head_len, r.head_fill - info->head_len);
    r.head_fill -= info->head_len;
  }
  Event(r, HTTP_EV_RECV_MS, SinceMs(start));
  int rc = 0;
  if (BodyExpected(info->head, tunnel)) {
    info->body_read = true;
    rc = ReadBody(r, info->head, info->head_len, &info->body);
  } else {
    info->body.stray_bytes = r.head_fill > info->head_len;
  }
  if (websvc::TraceOn(7)) {
    if (rc != 0) {
      if (!r.recv_traced) websvc::Trace(7, "HTTP-RX", "FimRecebeTCP - rc: %d", rc);
    } else {
      websvc::Trace(7, "HTTP-RX",
                    "FimRecebeTCP - Tamanho: %zu - TamRecebe: %zu - _BufSaida->TamAlocado: %zu - "
                    "_BufSaida->Tamanho: %zu",
                    r.body.length, r.body.length, r.body.capacity, r.body.length);
    }
  }
  Event(r, HTTP_EV_RECV_MS, SinceMs(start));
  return rc;
}

// ---- request head -------------------------------------------------------

struct HeadWriter {
  char* buf;
  size_t len = 0;
  bool overflow = false;
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (overflow) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf + len, kHeadBuffer + 1 - len, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) > kHeadBuffer - len) {
      overflow = true;
      return;
    }
    len += static_cast<size_t>(n);
  }
  void AddRaw(const char* p, size_t n) {
    if (overflow) return;
    if (n > kHeadBuffer - len) {
      overflow = true;
      return;
    }
    std::memcpy(buf + len, p, n);
    len += n;
    buf[len] = '\0';
  }
  // The head's fixed texts and plain values go in as they are: formatting
  // each line cost more than the rest of the request's set-up.
  void AddStr(const char* p) { AddRaw(p, std::strlen(p)); }
  template <typename T>
  void AddNum(T v) {
    char n[24];
    const auto r = std::to_chars(n, n + sizeof n, v);
    AddRaw(n, static_cast<size_t>(r.ptr - n));
  }
};

const char* MethodName(int method) {
  switch (method) {
    case HTTP_GET: return "GET";
    case HTTP_POST: return "POST";
    case HTTP_PUT: return "PUT";
    case HTTP_DELETE: return "DELETE";
    case HTTP_PATCH: return "PATCH";
    default: return nullptr;
  }
}

bool HasBody(const HttpRequest* q) {
  return q != nullptr && q->body != nullptr && q->body_length > 0 && q->content_type != nullptr;
}

// Composes the request head (or the CONNECT head) into r.head.
int ComposeHead(Request& r, const HttpRequest* q, bool tunnel, size_t* len) {
  HeadWriter w{r.head};
  if (r.method == HTTP_RAW && !tunnel) {
    w.AddRaw(q->raw_head, q->raw_head_length);
    if (w.overflow) return HTTP_RC_HEADSIZE;
    *len = w.len;
    return 0;
  }
  const char* path_slash = r.url.slash_before_path ? "/" : "";
  int path_len = static_cast<int>(r.url.path_len);
  if (tunnel) {
    w.Add("CONNECT %s:%d %s\r\nPragma: no-cache\r\nProxy-Connection: Keep-Alive\r\n",
          r.url.host_header, r.url.port, "HTTP/1.1");
  } else if (r.opt.proxy != nullptr && r.opt.proxy[0] != '\0' && !r.url.tls) {
    w.Add("%s http://%s:%d%s%.*s %s\r\n", MethodName(r.method), r.url.host_header, r.url.port,
          path_slash, path_len, r.url.path, "HTTP/1.1");
  } else {
    w.Add("%s %s%.*s %s\r\n", MethodName(r.method), path_slash, path_len, r.url.path, "HTTP/1.1");
  }
  w.AddStr("Host: ");
  w.AddStr(r.url.host_header);
  if (r.url.port != 80 && r.url.port != 443) {
    w.AddStr(":");
    w.AddNum(r.url.port);
  }
  w.AddStr("\r\nAccept-Encoding: identity\r\nUser-Agent: ");
  w.AddStr(r.opt.user_agent ? r.opt.user_agent : kDefaultAgent);
  w.AddStr("\r\nConnection: Keep-Alive\r\n");
  if (!tunnel && HasBody(q)) {
    w.AddStr("Content-Type: ");
    if (r.opt.full_content_type != nullptr && r.opt.full_content_type[0] != '\0') {
      w.AddStr(r.opt.full_content_type);
    } else {
      w.AddStr(q->content_type);
      w.AddStr("; charset=utf-8");
    }
    w.AddStr("\r\nContent-Length: ");
    w.AddNum(q->body_length);
    w.AddStr("\r\n");
  }
  if (!tunnel && r.opt.extra_headers != nullptr) w.AddStr(r.opt.extra_headers);
  w.AddStr("\r\n");
  if (w.overflow) return HTTP_RC_HEADSIZE;
  *len = w.len;
  return 0;
}

// Traces and reports a head about to be sent, masked.
void ReportHead(Request& r, size_t len, const char* tag) {
  bool on = websvc::TraceOn(7);
  if (!on && r.opt.event_callback == nullptr) return;
  websvc::Trace(7, tag, "Header Http - Tamanho: %d", static_cast<int>(len));
  char* masked = MaskedCopy(r, r.head, len, true);
  if (masked == nullptr) return;
  websvc::TraceRaw(7, tag, masked, len);
  Event(r, HTTP_EV_REQUEST, reinterpret_cast<intptr_t>(masked));
  VX_Free(masked);
}

// ---- connecting ---------------------------------------------------------

int ConnectTcp(Request& r, const char* host, int port) {
  uint64_t start = NowNs();
  int s = TCP_ConnectEx(host, port, r.opt.connect_timeout);
  if (s < 0) {
    Event(r, HTTP_EV_STAGE, reinterpret_cast<intptr_t>("conn"));
    Event(r, HTTP_EV_STAGE_RC, s);
    return s;
  }
  Event(r, HTTP_EV_CONNECT_MS, SinceMs(start));
  // A request goes out as a few small writes (head, body, TLS records):
  // with Nagle's rule each one after the first waits for the peer's delayed
  // acknowledgement, some 40 ms a request.
  TCP_SetTcpNoDelay(s, 1);
  r.link.sock = s;
  return 0;
}

// The proxy's answer is read into info: a refusal is the request's answer
// (its head and body are reported and handed over like the server's).
int OpenTunnel(Request& r, ResponseInfo* info) {
  size_t len = 0;
  int rc = ComposeHead(r, nullptr, true, &len);
  if (rc != 0) return rc;
  ReportHead(r, len, "HTTP-TX");
  rc = LinkSend(r, r.head, len);
  if (rc != 0) return rc;
  r.sent += static_cast<int64_t>(len);
  rc = ReadResponse(r, true, info);
  if (rc == 0 && r.body.data != nullptr) Event(r, HTTP_EV_TUNNEL_BODY, reinterpret_cast<intptr_t>(r.body.data));
  if (rc != 0) return rc;
  if (info->head.status != 200 && info->head.status != 201) return HTTP_RC_STATUS + info->head.status;
  // Nothing may follow the proxy's answer before the server's first record.
  if (info->body.stray_bytes) return HTTP_RC_HEAD;
  FreeBody(r.body);
  *info = ResponseInfo{};   // the server's answer is still to come
  Event(r, HTTP_EV_SENT, 0);
  return 0;
}

int Connect(Request& r, ResponseInfo* info) {
  std::snprintf(r.destination, sizeof r.destination, "%s://%s:%d|%s", r.url.tls ? "https" : "http",
                r.url.host_header, r.url.port, r.opt.proxy ? r.opt.proxy : "");
  int sock = -1;
  TlsConn* tls = nullptr;
  if (r.pool != nullptr && PoolTake(r.pool, r.destination, &sock, &tls)) {
    r.link.sock = sock;
    r.link.tls = tls;
    r.link.from_pool = true;
    websvc::Trace(7, "HTTP-TX", "Socket de Saida Reaproveitado = <%d>", sock);
    return 0;
  }
  // Verification asked for without a trust store to verify against is a
  // refusal, never a connection that quietly checks nothing.
  if (r.url.tls && r.opt.verify_server && r.opt.trust_store == nullptr) {
    websvc::Trace(0, "HTTP-SRV", "Falha no SSL <%s> - sem certificados confiaveis", r.url.host);
    Event(r, HTTP_EV_STAGE, reinterpret_cast<intptr_t>("hand"));
    Event(r, HTTP_EV_STAGE_RC, TLS_NO_TRUST_STORE);
    return TLS_NO_TRUST_STORE;
  }
  int rc;
  if (r.opt.proxy != nullptr && r.opt.proxy[0] != '\0') {
    char host[kHostMax];
    char host_header[kHostMax + 2];
    int port = 8080;
    if (!SplitHostPort(r.opt.proxy, std::strlen(r.opt.proxy), host, host_header, &port)) {
      return HTTP_RC_URL;
    }
    Event(r, HTTP_EV_PROXY, 0);
    rc = ConnectTcp(r, host, port);
    if (rc == 0 && r.url.tls) rc = OpenTunnel(r, info);
  } else {
    rc = ConnectTcp(r, r.url.host, r.url.port);
  }
  if (rc != 0) return rc;
  if (r.url.tls) {
    uint64_t start = NowNs();
    const TlsCaSet* ca = r.opt.verify_server ? r.opt.trust_store : nullptr;   // checked above
    int sock_fd = r.link.sock;
    r.link.sock = -1;   // the handshake owns the socket from here
    rc = TLS_Handshake(sock_fd, r.opt.connect_timeout, ca, r.opt.client_certificate, r.url.host,
                       &r.link.tls);
    if (rc != 0) {
      Event(r, HTTP_EV_STAGE, reinterpret_cast<intptr_t>("hand"));
      Event(r, HTTP_EV_STAGE_RC, rc);
      return rc;
    }
    r.link.sock = sock_fd;
    Event(r, HTTP_EV_HANDSHAKE_MS, SinceMs(start));
  }
  websvc::Trace(7, "HTTP-TX", "Socket de Saida = <%d>", r.link.sock);
  return 0;
}

// ---- the request --------------------------------------------------------

int SendRequest(Request& r, const HttpRequest* q) {
  size_t len = 0;
  int rc = ComposeHead(r, q, false, &len);
  if (rc != 0) return rc;
  ReportHead(r, len, "HTTP-TX");
  uint64_t start = NowNs();
  bool body = HasBody(q);
  if (body && len + q->body_length <= kJoinSendMax) {
    // One write for a small request: a head and a body in separate segments
    // would wait on the peer's delayed acknowledgement.
    char joined[kJoinSendMax];
    std::memcpy(joined, r.head, len);
    std::memcpy(joined + len, q->body, q->body_length);
    rc = LinkSend(r, joined, len + q->body_length);
    std::memset(joined, 0, len + q->body_length);
  } else {
    rc = LinkSend(r, r.head, len);
    if (rc == 0 && body) rc = LinkSend(r, q->body, q->body_length);
  }
  if (rc != 0) {
    Event(r, HTTP_EV_STAGE, reinterpret_cast<intptr_t>("send"));
    Event(r, HTTP_EV_STAGE_RC, rc);
    return rc;
  }
  r.sent += static_cast<int64_t>(len + (body ? q->body_length : 0));
  Event(r, HTTP_EV_SEND_MS, SinceMs(start));
  Event(r, HTTP_EV_STAGE_RC, 0);
  Event(r, HTTP_EV_SENT, 0);
  return 0;
}

void TraceStart(Request& r, const HttpRequest* q) {
  const char* type = q ? q->content_type : nullptr;
  int body_len = q && q->body ? static_cast<int>(q->body_length) : 0;
  if (websvc::TraceOn(7) || r.opt.event_callback != nullptr) {
    websvc::Trace(7, "HTTP-TX",
                  "Executando requisicao HTTP - TipoDados: %s - TamDados: %d - Proxy:%s - URL:",
                  type ? type : "(null)", body_len, r.opt.proxy ? r.opt.proxy : "(null)");
    const char* url = r.url_text ? r.url_text : "";
    size_t n = std::strlen(url);
    char* masked = MaskedCopy(r, url, n, false);
    if (masked != nullptr) {
      websvc::TraceRaw(7, "HTTP-TX", masked, n);
      Event(r, HTTP_EV_REQUEST, reinterpret_cast<intptr_t>(masked));
      VX_Free(masked);
    }
  }
  if (!r.opt.no_data_dumps && q && q->body && q->body_length > 0) {
    websvc::TraceRaw(5, "HTTP-TX", static_cast<const char*>(q->body), q->body_length);
  }
}

int Run(Request& r, const HttpRequest* q, ResponseInfo* info) {
  int rc = ParseUrl(r.url_text, &r.url);
  if (rc != 0) return rc;
  rc = Connect(r, info);
  if (rc != 0) return rc;
  rc = SendRequest(r, q);
  if (rc != 0) return rc;
  rc = ReadResponse(r, false, info);
  if (rc != 0) {
    Event(r, HTTP_EV_STAGE, reinterpret_cast<intptr_t>("recv"));
    return rc;
  }
  int status = info->head.status;
  return (status == 200 || status == 201) ? 0 : HTTP_RC_STATUS + status;
}

void InitLibraries(bool json) {
  TCP_Initialize();
  TLS_SetDebugThreshold(2);
  if (json) json_set_alloc_funcs(VX_Malloc, VX_Free);
}

}  // namespace

int WebSvcInitialize(WebSvcTraceWriteFn write, WebSvcTraceLevelFn level) {
  VX_FRAME("libwebsvc", "WebSvcInitialize", "libwebsvc\\src\\httpclient");
  WebSvcTraceSetCallbacks(write, level);
  InitLibraries(true);
  websvc::Trace(1, "WEBSVC", "Biblioteca WebSvc inicializada - Versao: %s - Versao Expat: %s",
                kWebSvcVersion, XML_ExpatVersion());
  return 1;
}

int WebSvcInitializeHttp(WebSvcTraceWriteFn write, WebSvcTraceLevelFn level) {
  VX_FRAME("libwebsvc", "WebSvcInitializeHttp", "libwebsvc\\src\\httpclient");
  WebSvcTraceSetCallbacks(write, level);
  InitLibraries(false);
  websvc::Trace(1, "WEBSVC", "Biblioteca WebSvc HTTP inicializada - Versao: %s", kWebSvcVersion);
  return 1;
}

int ExecRequisicaoUrl(int method, const char* url, HttpRequest* request, HttpResponse* response,
                      HttpOptions* options, ConnectionPool* pool) {
  VX_FRAME("libwebsvc", "ExecRequisicaoUrl", "libwebsvc\\src\\httpclient");
  if (response != nullptr) {
    response->body = nullptr;
    response->body_length = 0;
    response->head = nullptr;
    response->head_length = 0;
  }
  if (MethodName(method) == nullptr && method != HTTP_RAW) return HTTP_RC_METHOD;
  if (method == HTTP_RAW &&
      (request == nullptr || request->raw_head == nullptr || request->raw_head_length == 0)) {
    return HTTP_RC_METHOD;
  }
  Request r;
  r.opt = options ? *options : HttpOptions{};
  if (r.opt.connect_timeout <= 0) r.opt.connect_timeout = 5;
  if (r.opt.receive_timeout <= 0) r.opt.receive_timeout = 15;
  r.method = method;
  r.url_text = url;
  r.pool = pool != nullptr ? pool : r.opt.pool;
  r.head = static_cast<char*>(VX_MallocFlags(kHeadBuffer + 1, VX_MEM_WIPE));   // wiped, not pre-zeroed
  if (r.head == nullptr) return HTTP_RC_NOMEM;
  r.head_fill = 0;
  TraceStart(r, request);

  ResponseInfo info;
  int rc = Run(r, request, &info);

  int level = rc != 0 ? 5 : 7;
  websvc::Trace(level, "HTTP-RX", "Retorno requisicao HTTP - RC: %d - TamDados: %d", rc,
                static_cast<int>(r.body.length));
  if (!r.opt.no_data_dumps && r.body.length > 0) {
    websvc::TraceRaw(5, "HTTP-RX", r.body.data, r.body.length);
  }
  if (info.head_len > 0 && (websvc::TraceOn(7) || r.opt.event_callback != nullptr)) {
    char* masked = MaskedCopy(r, r.head, info.head_len, true);
    if (masked != nullptr) {
      Event(r, HTTP_EV_RESPONSE_HEAD, reinterpret_cast<intptr_t>(masked));
      VX_Free(masked);
    }
  }
  if (!info.body_read || r.body.length == 0) Event(r, HTTP_EV_RESULT, rc);

  if (options != nullptr) {
    options->bytes_sent = r.sent;
    options->bytes_received = r.received;
  }
  bool hand_over = response != nullptr && (rc == 0 || response->keep_on_error);
  if (hand_over && r.body.data != nullptr) {
    response->body = r.body.data;
    response->body_length = r.body.length;
    r.body = Body{};
  }
  if (hand_over && method == HTTP_RAW && info.head_len > 0) {
    auto* h = static_cast<char*>(VX_Malloc(info.head_len + 1));
    if (h != nullptr) {
      std::memcpy(h, r.head, info.head_len);
      h[info.head_len] = '\0';
      response->head = h;
      response->head_length = info.head_len;
    }
  }
  FreeBody(r.body);

  bool reusable = rc == 0 && info.head.keep_alive && !info.body.close_delimited &&
                  !info.body.stray_bytes && r.pool != nullptr &&
                  (r.link.tls == nullptr || TLS_Pending(r.link.tls) == 0);
  if (reusable && (r.link.sock >= 0 || r.link.tls != nullptr)) {
    PoolReturn(r.pool, r.destination, r.link.tls ? TLS_Socket(r.link.tls) : r.link.sock, r.link.tls);
    r.link = Link{};
  } else {
    LinkClose(r);
  }
  VX_Free(r.head);
  return rc;
}
