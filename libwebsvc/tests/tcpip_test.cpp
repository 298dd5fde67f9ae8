/*
 * Tests libwebsvc's TCP functions over loopback: fixed answers and address formatting, every
 * message header type in both directions, refused types, sizes and headers, peer close, reset and
 * short payloads, wait time-outs, connect failures and time-outs, and accepting on several
 * listeners. Most tests build a Pair (a listener, a client and the accepted server end) and drive
 * one end through the library while reading or writing the other with raw recv and send. Results
 * are compared with the TCP_ERR_ names pinned by the static_asserts.
 */
#include "libwebsvc/tcpip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/processo.h"

// The socket functions' results are numbers their callers compare: each
// documented value is pinned here, and the tests below use the names.
static_assert(TCP_ERR_RECV == -101);
static_assert(TCP_ERR_SEND == -102);
static_assert(TCP_ERR_SOCKET == -103);
static_assert(TCP_ERR_BIND == -105);
static_assert(TCP_ERR_LISTEN == -106);
static_assert(TCP_ERR_CONNECT == -107);
static_assert(TCP_ERR_HEADER == -109);
static_assert(TCP_ERR_NOMEM == -110);
static_assert(TCP_ERR_ACCEPT == -111);
static_assert(TCP_ERR_SELECT == -112);
static_assert(TCP_ERR_NOTREADY == -113);
static_assert(TCP_ERR_SHORT == -114);
static_assert(TCP_ERR_TOOBIG == -115);
static_assert(TCP_ERR_CONNTIMEOUT == -116);
static_assert(TCP_ERR_RESOLVE == -117);
static_assert(TCP_ERR_TIMEOUT == -118);
static_assert(TCP_ERR_CLOSED == -119);
static_assert(TCP_ERR_SENDTIMEOUT == -120);

namespace {

// Reads back the port of a socket bound to port 0.
int ListenPort(int sock) {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  getsockname(sock, reinterpret_cast<sockaddr*>(&in), &len);
  return ntohs(in.sin_port);
}

// A connected pair over loopback: client from TCP_ConnectEx, server accepted.
struct Pair {
  int listener = -1, client = -1, server = -1;
  Pair() {
    listener = TCP_AcceptConnection("127.0.0.1", 0);
    client = TCP_ConnectEx("127.0.0.1", ListenPort(listener), 5);
    uint32_t peer = 0;
    server = TCP_WaitConnection(listener, &peer);
    EXPECT_EQ(peer, 0x7F000001u);
  }
  // Ends set to -1, as the reset test does with server, still go through TCP_Disconnect, which
  // returns 0 for a negative handle.
  ~Pair() {
    TCP_Disconnect(client);
    TCP_Disconnect(server);
    TCP_Disconnect(listener);
  }
};

// recv on a stream may return fewer bytes than asked, so it loops; on close or error it stops and
// returns only what arrived, so a missing byte shows as a shorter string.
std::string ReadAll(int sock, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(sock, &out[got], n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

TEST(Tcpip, FixedAnswers) {
  EXPECT_EQ(TCP_Initialize(), 1);
  EXPECT_EQ(TCP_Finalize(), 1);
  EXPECT_STREQ(TCP_Version(), "0230");
  char buf[22];
  EXPECT_STREQ(TCP_IPv4ToStrEx(buf, 0x0A000001, 443), "10.0.0.1:443");
  EXPECT_STREQ(TCP_IPv4ToStr(buf, 0xC0A8FF01), "192.168.255.1");
  EXPECT_STREQ(TCP_IPv4ToStrEx(buf, 0xFFFFFFFF, 65535), "255.255.255.255:65535");
  int s = 0;
  EXPECT_NE(TCP_IsValidHandleTcp(&s), 0);
  s = -1;
  EXPECT_EQ(TCP_IsValidHandleTcp(&s), 0);
  EXPECT_EQ(TCP_Disconnect(-5), 0);
}

TEST(Tcpip, Type6SendsLengthIncludingHeader) {
  Pair p;
  ASSERT_GE(p.client, 0);
  // Type 6 writes a four-digit ASCII length that counts its own header: 12 payload + 4 header =
  // 16, hence "0016"; the call returns the payload length, 12.
  EXPECT_EQ(TCP_SendMessageEx(p.client, "abcdefghijkl", 12, 6, 5), 12);
  EXPECT_EQ(ReadAll(p.server, 16), "0016abcdefghijkl");
}

// Every header type: the bytes on the wire, and the receive taking them back.
TEST(Tcpip, HeaderTypesRoundTrip) {
  struct Case {
    int type;
    std::string header;   // for a 5-byte payload
  } cases[] = {
      {1, std::string("\x05\x00", 2)},
      {2, std::string("\x07\x00", 2)},
      {3, std::string("\x00\x05", 2)},
      {4, std::string("\x00\x07", 2)},
      {5, "0005"},
      {6, "0009"},
      {8, std::string("\x05\x00\x00\x00", 4)},
      {9, std::string("\x00\x00\x00\x05", 4)},
      {12, std::string("\x00\x00\x00\x05", 4)},
      {13, "\xF0\xF0\xF0\xF5"},
      {14, "\xF0\xF0\xF0\xF9"},
      {90, std::string("\x0B\x00\x00\x01\x00\x00\x00\x01", 8)},
  };
  Pair p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case is checked both ways: the client's library send is read raw by the server, and the
    // server's library send is decoded by the client's library receive.
    ASSERT_EQ(TCP_SendMessageEx(p.client, "hello", 5, c.type, 5), 5);
    EXPECT_EQ(ReadAll(p.server, c.header.size() + 5), c.header + "hello");
    ASSERT_EQ(TCP_SendMessageEx(p.server, "world", 5, c.type, 5), 5);
    char buf[16] = {};
    uint16_t len = 0;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, c.type, 5), 5);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
  }
  // An empty message.
  ASSERT_EQ(TCP_SendMessageEx(p.server, "", 0, 3, 5), 0);
  char buf[4];
  // len starts at 9 to show the receive writes 0 for the empty message.
  uint16_t len = 9;
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, 3, 5), 0);
  EXPECT_EQ(len, 0);
}

TEST(Tcpip, BadHeadersAndSizes) {
  Pair p;
  char buf[200];
  uint16_t len = 0;
  for (int type : {0, 10, 11, 15, 91}) {
    EXPECT_EQ(TCP_SendMessageEx(p.client, "x", 1, type, 5), TCP_ERR_HEADER) << type;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, 10, &len, type, 5), TCP_ERR_HEADER) << type;
  }
  // A payload that cannot be written in the header's field is refused.
  std::vector<char> big(10000, 'x');
  // Type 5's field holds four digits, and 10000 needs five.
  EXPECT_EQ(TCP_SendMessageEx(p.client, big.data(), 10000, 5, 5), TCP_ERR_HEADER);

  // Type 3 announcing 300 into a 200-byte buffer: TCP_ERR_TOOBIG, payload left unread.
  std::string msg = std::string("\x01\x2C", 2) + std::string(300, 'p');
  ASSERT_EQ(send(p.server, msg.data(), msg.size(), 0), static_cast<ssize_t>(msg.size()));
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, 200, &len, 3, 5), TCP_ERR_TOOBIG);
  // The two type 7 reads return the 300 payload bytes as 200 (the buffer size) and then 100, with
  // 'p' first, so the TOOBIG receive took the 2-byte header and no payload.
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, 200, &len, 7, 5), 200);
  EXPECT_EQ(buf[0], 'p');
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, 200, &len, 7, 5), 100);

  // Headers that announce less than their own size, or a wrong fixed part.
  const std::pair<int, std::string> bad[] = {
      {2, std::string("\x01\x00", 2)}, {4, std::string("\x00\x01", 2)}, {6, "0003"},
      {14, "\xF0\xF0\xF0\xF2"}, {90, std::string("\x05\x00\x00\x01\x00\x00\x00\x01", 8)},
      {90, std::string("\x08\x00\x00\x02\x00\x00\x00\x01", 8)},
      {12, std::string("\x00\x01\x00\x01", 4)}, {5, "12a4"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.first);
    ASSERT_EQ(send(p.server, b.second.data(), b.second.size(), 0), static_cast<ssize_t>(b.second.size()));
    // Each bad header is written raw and must make the receive fail with TCP_ERR_HEADER;
    // SCOPED_TRACE names the type on failure.
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, 200, &len, b.first, 5), TCP_ERR_HEADER);
  }
}

TEST(Tcpip, PeerCloseAndShortPayload) {
  {
    Pair p;
    // The header announces more than the three bytes that follow before the write side closes, so
    // the receive ends with TCP_ERR_SHORT.
    ASSERT_EQ(send(p.server, "\x00\x0A" "abc", 5, 0), 5);
    shutdown(p.server, SHUT_WR);
    char buf[32];
    uint16_t len = 0;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, 3, 5), TCP_ERR_SHORT);
  }
  {
    Pair p;
    shutdown(p.server, SHUT_WR);
    char buf[32];
    uint16_t len = 0;
    // Closed with nothing sent: both a headerless read (type 7) and a header read (type 1) report
    // TCP_ERR_CLOSED.
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, 7, 5), TCP_ERR_CLOSED);
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, 1, 5), TCP_ERR_CLOSED);
  }
  // A reset is no close: the receive failed.
  for (int type : {7, 1}) {
    Pair p;
    // A linger of on with 0 seconds makes close send a reset instead of an orderly close.
    linger l{1, 0};
    ASSERT_EQ(setsockopt(p.server, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    close(p.server);
    // The descriptor is already closed, so Pair's destructor must not close it again.
    p.server = -1;
    char buf[32];
    uint16_t len = 0;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, type, 5), TCP_ERR_RECV) << type;
  }
}

TEST(Tcpip, WaitTimeouts) {
  Pair p;
  char buf[8];
  uint16_t len = 0;
  // Time-out 0 with nothing sent: TCP_ERR_TIMEOUT from the receive and 0 from TCP_WaitMessage;
  // after one byte arrives TCP_WaitMessage gives 1.
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &len, 7, 0), TCP_ERR_TIMEOUT);
  EXPECT_EQ(TCP_WaitMessage(p.client, 0), 0);
  ASSERT_EQ(send(p.server, "z", 1, 0), 1);
  EXPECT_EQ(TCP_WaitMessage(p.client, 5), 1);
  int socks[3] = {p.server, p.client, p.client};
  // Preset to 7 so each entry is shown to be written: 0 for the idle server end, 1 for each
  // listing of the client, which appears twice.
  int ready[3] = {7, 7, 7};
  EXPECT_EQ(TCP_WaitMultipleMessage(socks, ready, 3, 5), 0);
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(ready[1], 1);
  EXPECT_EQ(ready[2], 1);
  int none[2] = {-1, 0};
  // The same list gives TCP_ERR_SELECT with time-out -1 and TCP_ERR_TIMEOUT with time-out 0.
  EXPECT_EQ(TCP_WaitMultipleMessage(none, ready, 2, -1), TCP_ERR_SELECT);
  EXPECT_EQ(TCP_WaitMultipleMessage(none, ready, 2, 0), TCP_ERR_TIMEOUT);
}

TEST(Tcpip, ConnectFailures) {
  EXPECT_EQ(TCP_ConnectEx("", 80, 1), TCP_ERR_RESOLVE);
  EXPECT_EQ(TCP_Connect(nullptr, 80), TCP_ERR_RESOLVE);
  // Nothing is expected to listen on the port from testsupport::PortaLivre, so both connect calls
  // must get TCP_ERR_CONNECT.
  int port = testsupport::PortaLivre();
  EXPECT_EQ(TCP_ConnectEx("127.0.0.1", port, 2), TCP_ERR_CONNECT);
  EXPECT_EQ(TCP_Connect("127.0.0.1", port), TCP_ERR_CONNECT);
}

// A listener whose backlog is full never completes another handshake, so a
// connect to it runs into the time-out and must leave no descriptor behind.
TEST(Tcpip, ConnectTimeoutLeavesNoDescriptor) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  // Backlog 0; the loop opens up to 16 non-blocking connects and stops at the first whose socket
  // has nothing to read and is still not writable after 300 ms, meaning its handshake did not
  // complete.
  ASSERT_EQ(listen(l, 0), 0);
  int port = ListenPort(l);
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    in.sin_port = htons(static_cast<uint16_t>(port));
    connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in);
    fillers.push_back(s);
    full = TCP_WaitMessage(s, 0) == 0 && [&] {
      pollfd pf{s, POLLOUT, 0};
      return poll(&pf, 1, 300) == 0;
    }();
  }
  ASSERT_TRUE(full) << "the backlog never filled";
  // testsupport::DescritoresAbertos is read just before and after TCP_ConnectEx, so only that call
  // is compared and the fillers do not count.
  int before = testsupport::DescritoresAbertos();
  EXPECT_EQ(TCP_ConnectEx("127.0.0.1", port, 1), TCP_ERR_CONNTIMEOUT);
  EXPECT_EQ(testsupport::DescritoresAbertos(), before);
  for (int s : fillers) close(s);
  close(l);
}

TEST(Tcpip, AcceptOnSeveralListeners) {
  int a = TCP_AcceptConnection("127.0.0.1", 0);
  int b = TCP_AcceptConnection("", 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // List holds a -1 entry and a twice (indices 0 and 3); with no connect pending, time-out 0 gives
  // TCP_ERR_TIMEOUT.
  int list[4] = {a, -1, b, a};
  TCP_ACCEPT_RESULT res[4];
  EXPECT_EQ(TCP_WaitMultipleConnectionSt(list, 4, res, 4, 0), TCP_ERR_TIMEOUT);

  int c1 = TCP_ConnectEx("127.0.0.1", ListenPort(b), 5);
  int c2 = TCP_ConnectEx("127.0.0.1", ListenPort(a), 5);
  ASSERT_GE(c1, 0);
  ASSERT_GE(c2, 0);
  // Both are ready once both handshakes are queued.
  int got = 0;
  for (int tries = 0; tries < 50 && got < 2; ++tries) {
    // The two handshakes may be queued at different moments, so it retries, appending at res + got
    // with 4 - got slots left.
    int n = TCP_WaitMultipleConnectionSt(list, 4, res + got, 4 - got, 5);
    ASSERT_GT(n, 0);
    got += n;
  }
  ASSERT_EQ(got, 2);
  std::vector<int> indices = {res[0].index, res[1].index};
  std::sort(indices.begin(), indices.end());
  // Exactly two results, for a at index 0 and b at index 2; the second listing of a at index 3
  // yields no extra result.
  EXPECT_EQ(indices, (std::vector<int>{0, 2}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(res[i].socket, 0);
    EXPECT_EQ(res[i].address, 0x7F000001u);
    EXPECT_NE(res[i].port, 0);
    TCP_Disconnect(res[i].socket);
  }
  int c3 = TCP_ConnectEx("127.0.0.1", ListenPort(b), 5);
  uint32_t addr = 0;
  int ready = -1;
  // Only b has a pending connection (c3), so ready must name b and s is the accepted socket.
  int s = TCP_WaitDoubleConnection(a, b, &addr, &ready);
  EXPECT_GE(s, 0);
  EXPECT_EQ(ready, b);
  int none[1] = {-1};
  int index = 0;
  // A list holding only -1 gives TCP_ERR_SELECT.
  EXPECT_EQ(TCP_WaitMultipleConnection(none, 1, &addr, &index), TCP_ERR_SELECT);
  for (int x : {c1, c2, c3, s, a, b}) TCP_Disconnect(x);
}

}  // namespace
