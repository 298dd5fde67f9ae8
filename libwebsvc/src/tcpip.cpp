// Socket layer: connect with time-out, framed and raw send and receive,
// accepting on one or several listening sockets, and waits. Every wait goes
// through poll(), so descriptor numbers above 1024 are fine; the 1024 limit
// on watched sockets is kept only as a count. Sends never raise SIGPIPE.
#include "libwebsvc/tcpip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxpr/vx_memory.h"

namespace {

// pollfd and index arrays of this size live on the stack of each wait call.
constexpr int kMaxWatched = 1024;
constexpr int kRawMax = 32767;

// Per thread, so concurrent calls do not overwrite each other's errno.
thread_local int t_last_error = 0;

// Saves the current errno for TCP_GetError and passes the code through, so a failure path can be
// written as a single return.
int Fail(int code) {
  t_last_error = errno;
  return code;
}

// Converts seconds to poll() milliseconds: a negative value waits forever, and values above
// 2,000,000 s are capped at 2,000,000,000 ms, which stays below INT_MAX after the multiplication.
int PollMs(int timeout_seconds) {
  if (timeout_seconds < 0) return -1;
  if (timeout_seconds > 2000000) return 2000000000;
  return timeout_seconds * 1000;
}

// poll() restarted after signals with the remaining time.
int PollRetry(pollfd* fds, nfds_t n, int timeout_seconds) {
  // After each EINTR the elapsed time is taken from the remaining wait, so signals cannot stretch
  // the total past the time-out; an endless wait (-1) is left unchanged.
  int ms = PollMs(timeout_seconds);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int rc = poll(fds, n, ms);
    if (rc >= 0 || errno != EINTR) return rc;
    if (ms > 0) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      ms = spent >= ms ? 0 : ms - static_cast<int>(spent);
      start = now;
    }
  }
}

// Keeps errno, already saved by the caller, from being changed by close().
void CloseQuietly(int sock) {
  int saved = errno;
  close(sock);
  errno = saved;
}

// Resolves host into a socket address: a numeric address directly, else the
// first result of getaddrinfo.
bool Resolve(const char* host, int port, sockaddr_storage* out, socklen_t* len) {
  if (host == nullptr || *host == '\0' || port < 0 || port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  char service[8];
  std::snprintf(service, sizeof service, "%d", port);
  // A numeric address is tried first with no name lookup; only when that fails is the name
  // resolved. The service buffer holds at most "65535".
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(host, service, &hints, &res) != 0) {
    hints.ai_flags = AI_NUMERICSERV;
    res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0) return false;
  }
  if (res == nullptr) return false;
  std::memcpy(out, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  freeaddrinfo(res);
  return true;
}

bool SetBlocking(int sock, bool blocking) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(sock, F_SETFL, flags) == 0;
}

void SetFlag(int sock, int level, int name, int on) {
  int v = on ? 1 : 0;
  setsockopt(sock, level, name, &v, sizeof v);
}

// Only IPv4 peers give an address and port; any other family gives 0 for both.
uint32_t PeerAddress(const sockaddr_storage& ss, uint16_t* port) {
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    if (port) *port = ntohs(in->sin_port);
    return ntohl(in->sin_addr.s_addr);
  }
  if (port) *port = 0;
  return 0;
}

// SOCK_CLOEXEC keeps the accepted socket from leaking into child processes. Keep-alive is set on
// each accepted connection.
int AcceptOne(int listen_sock, uint32_t* peer, uint16_t* port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int s;
  do {
    s = accept4(listen_sock, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) return Fail(TCP_ERR_ACCEPT);
  SetFlag(s, SOL_SOCKET, SO_KEEPALIVE, 1);
  uint32_t a = PeerAddress(ss, port);
  if (peer) *peer = a;
  return s;
}

// The distinct valid sockets of a list, in list order, at most 1024.
int CollectWatched(const int* socks, int count, pollfd* fds, int* index_of) {
  int n = 0;
  for (int i = 0; socks != nullptr && i < count && n < kMaxWatched; ++i) {
    if (socks[i] < 1) continue;
    bool dup = false;
    for (int j = 0; j < n; ++j) dup = dup || fds[j].fd == socks[i];
    if (dup) continue;
    fds[n].fd = socks[i];
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    index_of[n] = i;
    ++n;
  }
  return n;
}

void SleepSeconds(int seconds) {
  timespec ts{seconds, 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits until one of the watched sockets (CollectWatched) is readable: the
// number watched, or TCP_ERR_TIMEOUT / TCP_ERR_SELECT. With none to watch,
// a bounded wait sleeps its time out and an endless one is an error.
int PollWatched(const int* socks, int count, pollfd* fds, int* index_of, int timeout) {
  const int n = CollectWatched(socks, count, fds, index_of);
  if (n == 0) {
    if (timeout < 0) return TCP_ERR_SELECT;
    SleepSeconds(timeout);
    return TCP_ERR_TIMEOUT;
  }
  const int rc = PollRetry(fds, static_cast<nfds_t>(n), timeout);
  if (rc < 0) return Fail(TCP_ERR_SELECT);
  if (rc == 0) return TCP_ERR_TIMEOUT;
  return n;
}

// Header size of a type, or 0 when the type is not supported.
int HeaderSize(int type) {
  switch (type) {
    case 1: case 2: case 3: case 4: return 2;
    case 5: case 6: case 8: case 9: case 12: case 13: case 14: return 4;
    case 7: return 0;
    case 90: return 8;
    default: return -1;
  }
}

// Writes the header for payload length n; false when n does not fit it.
bool EncodeHeader(int type, uint64_t n, uint8_t* h) {
  auto digits = [&](uint64_t v, uint8_t zero) {
    if (v > 9999) return false;
    for (int i = 3; i >= 0; --i) {
      h[i] = static_cast<uint8_t>(zero + v % 10);
      v /= 10;
    }
    return true;
  };
  switch (type) {
    case 1: case 2: {
      uint64_t v = type == 2 ? n + 2 : n;
      if (v > 0xFFFF) return false;
      h[0] = v & 0xFF; h[1] = (v >> 8) & 0xFF;
      return true;
    }
    case 3: case 4: {
      uint64_t v = type == 4 ? n + 2 : n;
      if (v > 0xFFFF) return false;
      h[0] = (v >> 8) & 0xFF; h[1] = v & 0xFF;
      return true;
    }
    case 5: return digits(n, '0');
    case 6: return digits(n + 4, '0');
    case 13: return digits(n, 0xF0);
    case 14: return digits(n + 4, 0xF0);
    case 8:
      if (n > 0xFFFFFFFFu) return false;
      for (int i = 0; i < 4; ++i) h[i] = (n >> (8 * i)) & 0xFF;
      return true;
    case 9:
      if (n > 0xFFFFFFFFu) return false;
      for (int i = 0; i < 4; ++i) h[3 - i] = (n >> (8 * i)) & 0xFF;
      return true;
    case 12:
      if (n > 0xFFFF) return false;
      h[0] = 0; h[1] = 0; h[2] = (n >> 8) & 0xFF; h[3] = n & 0xFF;
      return true;
    case 90: {
      uint64_t v = n + 6;
      if (v > 0xFFFF) return false;
      h[0] = v & 0xFF; h[1] = (v >> 8) & 0xFF;
      h[2] = 0x00; h[3] = 0x01; h[4] = 0x00; h[5] = 0x00; h[6] = 0x00; h[7] = 0x01;
      return true;
    }
    default: return false;
  }
}

// Payload length announced by a received header; -109 when malformed or
// when it announces less than its own size.
int64_t DecodeHeader(int type, const uint8_t* h) {
  auto digits = [&](uint8_t zero) -> int64_t {
    int64_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (h[i] < zero || h[i] > zero + 9) return TCP_ERR_HEADER;
      v = v * 10 + (h[i] - zero);
    }
    return v;
  };
  auto minus = [](int64_t v, int64_t own) -> int64_t {
    if (v < 0) return v;
    return v < own ? int64_t{TCP_ERR_HEADER} : v - own;
  };
  switch (type) {
    case 1: return h[0] | (h[1] << 8);
    case 2: return minus(h[0] | (h[1] << 8), 2);
    case 3: return (h[0] << 8) | h[1];
    case 4: return minus((h[0] << 8) | h[1], 2);
    case 5: return digits('0');
    case 6: return minus(digits('0'), 4);
    case 13: return digits(0xF0);
    case 14: return minus(digits(0xF0), 4);
    case 8: return int64_t(h[0]) | int64_t(h[1]) << 8 | int64_t(h[2]) << 16 | int64_t(h[3]) << 24;
    case 9: return int64_t(h[3]) | int64_t(h[2]) << 8 | int64_t(h[1]) << 16 | int64_t(h[0]) << 24;
    case 12:
      if (h[0] != 0 || h[1] != 0) return TCP_ERR_HEADER;
      return (h[2] << 8) | h[3];
    case 90:
      if (h[2] != 0x00 || h[3] != 0x01 || h[4] != 0x00 || h[5] != 0x00 || h[6] != 0x00 ||
          h[7] != 0x01)
        return TCP_ERR_HEADER;
      return minus(h[0] | (h[1] << 8), 6);
    default: return TCP_ERR_HEADER;
  }
}

// Reads exactly n bytes, each read preceded by a wait.
int RecvExact(int sock, uint8_t* p, size_t n, int timeout) {
  size_t got = 0;
  while (got < n) {
    int rc = websvc::RecvSome(sock, p + got, n - got, timeout);
    if (rc < 0) return rc;
    got += static_cast<size_t>(rc);
  }
  return 0;
}

}  // namespace

namespace websvc {

// Returns 1 when ready, 0 on time-out and -1 on error. Error or hang-up events also count as
// ready, and only an invalid descriptor is turned into EBADF.
int WaitSocket(int sock, short events, int timeout) {
  pollfd p{sock, events, 0};
  int rc = PollRetry(&p, 1, timeout);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  return 1;
}

// MSG_DONTWAIT keeps send() from blocking even on a blocking socket, and the time-out applies to
// each stall in POLLOUT. MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a
// signal. The result is clamped to INT_MAX.
int SendAll(int sock, const void* data, size_t length, int timeout) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(sock, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = WaitSocket(sock, POLLOUT, timeout);
      if (w == 0) return Fail(TCP_ERR_SENDTIMEOUT);
      if (w < 0) return Fail(TCP_ERR_SEND);
      continue;
    }
    return Fail(TCP_ERR_SEND);
  }
  return static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
}

int RecvSome(int sock, void* buffer, size_t size, int timeout) {
  // Bytes already queued are taken without a wait (a TLS record arrives in
  // one piece but is read in two); only an empty queue waits in poll().
  for (;;) {
    ssize_t n = recv(sock, buffer, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    // Only an orderly close (a read of 0 bytes) is the peer's end; a reset
    // is a failed receive, or an answer cut by it would pass for whole.
    if (n == 0) return TCP_ERR_CLOSED;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(TCP_ERR_RECV);
    int w = WaitSocket(sock, POLLIN, timeout);
    if (w == 0) return Fail(TCP_ERR_TIMEOUT);
    if (w < 0) return Fail(TCP_ERR_RECV);
  }
}

// A zero-timeout poll: nothing readable means the connection is still usable. If readable, a
// one-byte peek returning 0 (close) or data (stray bytes), or failing with an error other than
// EAGAIN, EWOULDBLOCK or EINTR, marks it dead.
bool IdleConnectionDead(int sock) {
  pollfd p{sock, POLLIN, 0};
  int rc = poll(&p, 1, 0);
  if (rc < 0) return true;
  if (rc == 0) return false;
  // Readable while idle: either the close (or a reset) or stray bytes; a
  // connection in either state cannot carry a fresh request.
  char c;
  ssize_t n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  return true;
}

}  // namespace websvc

extern "C" {

// Nothing to start on this platform: the socket library is always there.
int TCP_Initialize() { return 1; }
int TCP_Finalize() { return 1; }
int TCP_GetError() { return t_last_error; }
// A fixed version string returned as it is.
const char* TCP_Version() { return "0230"; }

// A blocking connect without a time-out; keep-alive is set on success.
int TCP_Connect(const char* host, int port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!Resolve(host, port, &ss, &len)) return Fail(TCP_ERR_RESOLVE);
  int s = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail(TCP_ERR_CONNECT);
  int rc;
  do {
    rc = connect(s, reinterpret_cast<sockaddr*>(&ss), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    t_last_error = errno;
    CloseQuietly(s);
    return TCP_ERR_CONNECT;
  }
  SetFlag(s, SOL_SOCKET, SO_KEEPALIVE, 1);
  return s;
}

// Connects without blocking and waits for writability up to timeout; the outcome of the connect is
// then read from SO_ERROR. The socket is switched back to blocking before it is returned. EINTR
// from connect() is handled as a connect still in progress.
int TCP_ConnectEx(const char* host, int port, int timeout) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!Resolve(host, port, &ss, &len)) return Fail(TCP_ERR_RESOLVE);
  int s = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return Fail(TCP_ERR_CONNECT);
  if (connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      t_last_error = errno;
      CloseQuietly(s);
      return TCP_ERR_CONNECT;
    }
    int w = websvc::WaitSocket(s, POLLOUT, timeout);
    if (w <= 0) {
      t_last_error = w == 0 ? ETIMEDOUT : errno;
      CloseQuietly(s);
      return w == 0 ? TCP_ERR_CONNTIMEOUT : TCP_ERR_CONNECT;
    }
    int err = 0;
    socklen_t elen = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) {
      t_last_error = err != 0 ? err : errno;
      CloseQuietly(s);
      return TCP_ERR_CONNECT;
    }
  }
  if (!SetBlocking(s, true)) {
    t_last_error = errno;
    CloseQuietly(s);
    return TCP_ERR_CONNECT;
  }
  SetFlag(s, SOL_SOCKET, SO_KEEPALIVE, 1);
  return s;
}

// With l_onoff set to 0, lingering is switched off and close() returns at once. Every other result
// is ignored, and 0 is returned for any socket.
int TCP_Disconnect(int sock) {
  if (sock < 0) return 0;
  linger l{0, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return 0;
}

// Returns a listening socket, IPv4 only: an empty address listens on all interfaces, a dotted
// address is used as given, and a name must resolve to IPv4. SO_REUSEADDR lets a restarted
// listener bind a port that still has connections in TIME_WAIT.
int TCP_AcceptConnection(const char* local_address, int port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (local_address == nullptr || *local_address == '\0') {
    in.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, local_address, &in.sin_addr) != 1) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (!Resolve(local_address, port, &ss, &len) || ss.ss_family != AF_INET) {
      return Fail(TCP_ERR_BIND);
    }
    in = *reinterpret_cast<sockaddr_in*>(&ss);
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail(TCP_ERR_SOCKET);
  SetFlag(s, SOL_SOCKET, SO_REUSEADDR, 1);
  if (bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    t_last_error = errno;
    CloseQuietly(s);
    return TCP_ERR_BIND;
  }
  if (listen(s, SOMAXCONN) != 0) {
    t_last_error = errno;
    CloseQuietly(s);
    return TCP_ERR_LISTEN;
  }
  return s;
}

int TCP_WaitConnection(int listen_sock, uint32_t* peer_address) {
  return AcceptOne(listen_sock, peer_address, nullptr);
}

// Waits with no time-out on two listeners. *ready_sock gets the listener that accepted, not the
// new connection.
int TCP_WaitDoubleConnection(int sock1, int sock2, uint32_t* peer_address, int* ready_sock) {
  int list[2] = {sock1, sock2};
  int index = -1;
  int s = TCP_WaitMultipleConnectionEx(list, 2, peer_address, &index, -1);
  if (s >= 0 && ready_sock) *ready_sock = list[index];
  return s;
}

int TCP_WaitMultipleConnection(const int* socks, int count, uint32_t* peer_address, int* index) {
  return TCP_WaitMultipleConnectionEx(socks, count, peer_address, index, -1);
}

// Accepts one connection. If the accept on the ready listener fails, *index and *peer_address are
// still set and TCP_ERR_ACCEPT is returned.
int TCP_WaitMultipleConnectionEx(const int* socks, int count, uint32_t* peer_address, int* index,
                                 int timeout) {
  TCP_ACCEPT_RESULT r{};
  int n = TCP_WaitMultipleConnectionSt(socks, count, &r, 1, timeout);
  if (n < 0) return n;
  if (index) *index = r.index;
  if (peer_address) *peer_address = r.address;
  if (r.socket < 0) return TCP_ERR_ACCEPT;
  return r.socket;
}

// Accepts at most one connection from each ready listener, up to max_results. Error or hang-up
// events also lead to an accept, and a failed accept is reported in its slot with socket -1. A
// null results array, or no listener accepted from, gives TCP_ERR_NOTREADY.
int TCP_WaitMultipleConnectionSt(const int* socks, int count, TCP_ACCEPT_RESULT* results,
                                 int max_results, int timeout) {
  static_assert(kMaxWatched <= 1024);
  pollfd fds[kMaxWatched];
  int index_of[kMaxWatched];
  const int n = PollWatched(socks, count, fds, index_of, timeout);
  if (n < 0) return n;
  int accepted = 0;
  for (int i = 0; i < n && accepted < max_results && results != nullptr; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    TCP_ACCEPT_RESULT& r = results[accepted++];
    r = TCP_ACCEPT_RESULT{};
    r.index = index_of[i];
    int s = AcceptOne(fds[i].fd, &r.address, &r.port);
    r.socket = s < 0 ? -1 : s;
  }
  return accepted == 0 ? TCP_ERR_NOTREADY : accepted;
}

int TCP_SendMessage(int sock, const void* data, int length, int header_type) {
  return TCP_SendMessageEx(sock, data, length, header_type, -1);
}

// Returns the payload length, not the bytes sent with the header. Limits come from EncodeHeader:
// type 5 takes at most 9999 bytes, and type 2 at most 65533.
int TCP_SendMessageEx(int sock, const void* data, int length, int header_type, int timeout) {
  int hs = HeaderSize(header_type);
  if (hs < 0 || length < 0 || (length > 0 && data == nullptr)) return TCP_ERR_HEADER;
  uint8_t header[8];
  if (hs > 0 && !EncodeHeader(header_type, static_cast<uint64_t>(length), header)) {
    return TCP_ERR_HEADER;
  }
  size_t total = static_cast<size_t>(hs) + static_cast<size_t>(length);
  // One buffer so that header and payload leave in one piece; it may hold
  // card data, so it comes from the wiping allocator.
  auto* buf = static_cast<uint8_t*>(VX_Malloc(total == 0 ? 1 : total));
  if (buf == nullptr) return TCP_ERR_NOMEM;
  if (hs > 0) std::memcpy(buf, header, static_cast<size_t>(hs));
  if (length > 0) std::memcpy(buf + hs, data, static_cast<size_t>(length));
  int rc = websvc::SendAll(sock, buf, total, timeout);
  // Wiped whether or not the send succeeded.
  std::memset(buf, 0, total);
  VX_Free(buf);
  return rc < 0 ? rc : length;
}

int TCP_ReceiveMessage(int sock, void* buffer, int size, uint16_t* length, int header_type) {
  return TCP_ReceiveMessageEx(sock, buffer, size, length, header_type, -1);
}

// The raw type returns what one read brings, at most 32767 bytes. Framed types read the whole
// header, check the announced length against size, then read exactly that many bytes. A close
// during the body gives TCP_ERR_SHORT, a close during the header TCP_ERR_CLOSED. *length is capped
// at 65535.
int TCP_ReceiveMessageEx(int sock, void* buffer, int size, uint16_t* length, int header_type,
                         int timeout) {
  int hs = HeaderSize(header_type);
  if (hs < 0 || size < 0 || (size > 0 && buffer == nullptr)) return TCP_ERR_HEADER;
  if (length) *length = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (hs == 0) {
    size_t want = static_cast<size_t>(size > kRawMax ? kRawMax : size);
    int rc = websvc::RecvSome(sock, out, want, timeout);
    if (rc < 0) return rc;
    if (length) *length = static_cast<uint16_t>(rc);
    return rc;
  }
  uint8_t header[8];
  int rc = RecvExact(sock, header, static_cast<size_t>(hs), timeout);
  if (rc < 0) return rc;
  int64_t n = DecodeHeader(header_type, header);
  if (n < 0) return static_cast<int>(n);
  if (n > size) return TCP_ERR_TOOBIG;
  rc = RecvExact(sock, out, static_cast<size_t>(n), timeout);
  if (rc == TCP_ERR_CLOSED) return TCP_ERR_SHORT;
  if (rc < 0) return rc;
  if (length) *length = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  return static_cast<int>(n);
}

// Time-outs and errors both give 0; error or hang-up events count as ready.
int TCP_WaitMessage(int sock, int timeout) {
  return websvc::WaitSocket(sock, POLLIN, timeout) == 1 ? 1 : 0;
}

// Returns 0 once any watched socket shows an event of any kind; time-outs and errors come back
// negative, with ready left all zero.
int TCP_WaitMultipleMessage(const int* socks, int* ready, int count, int timeout) {
  pollfd fds[kMaxWatched];
  int index_of[kMaxWatched];
  for (int i = 0; ready != nullptr && i < count; ++i) ready[i] = 0;
  const int n = PollWatched(socks, count, fds, index_of, timeout);
  if (n < 0) return n;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0 || ready == nullptr) continue;
    // A socket listed twice is watched once; every position showing it is set.
    for (int j = 0; j < count; ++j) {
      if (socks[j] == fds[i].fd) ready[j] = 1;
    }
  }
  return 0;
}

int TCP_SetKeepAlive(int sock, int on) {
  int v = on ? 1 : 0;
  return setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) == 0 ? 1 : Fail(0);
}

int TCP_SetTcpNoDelay(int sock, int on) {
  int v = on ? 1 : 0;
  return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 1 : Fail(0);
}

// Only tests for a non-negative number; it does not check that the descriptor is open.
int TCP_IsValidHandleTcp(const int* sock) { return sock != nullptr && *sock >= 0 ? 1 : 0; }

char* TCP_IPv4ToStr(char* buffer, uint32_t address) {
  std::snprintf(buffer, 16, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return buffer;
}

// buffer must hold 22 bytes: up to 15 for the address, a colon, 5 port digits and the terminator.
// The port is cut to 16 bits.
char* TCP_IPv4ToStrEx(char* buffer, uint32_t address, int port) {
  std::snprintf(buffer, 22, "%u.%u.%u.%u:%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port) & 0xFFFF);
  return buffer;
}

}  // extern "C"
