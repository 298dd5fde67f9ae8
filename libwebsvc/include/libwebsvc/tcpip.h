// The socket layer of the web-service library: the exported TCP_ functions.
//
// A socket is a descriptor number (0 or more); every failure is one of the
// negative TCP_ERR_ codes below. Time-outs are whole seconds, -1 waits
// without limit. Nothing here writes to the trace: callers turn the codes
// into their own records.
#ifndef LIBWEBSVC_TCPIP_H
#define LIBWEBSVC_TCPIP_H

#include <cstddef>
#include <cstdint>

enum : int {
  TCP_ERR_RECV = -101,         // receive failed (or the wait before it)
  TCP_ERR_SEND = -102,         // send failed (or the wait before it)
  TCP_ERR_SOCKET = -103,       // a listening socket cannot be created
  TCP_ERR_BIND = -105,
  TCP_ERR_LISTEN = -106,
  TCP_ERR_CONNECT = -107,      // refused, unreachable, or error after connecting
  TCP_ERR_HEADER = -109,       // unsupported header type or malformed header
  TCP_ERR_NOMEM = -110,        // no memory for the outgoing message
  TCP_ERR_ACCEPT = -111,
  TCP_ERR_SELECT = -112,       // wait failed, or nothing to wait on without a time-out
  TCP_ERR_NOTREADY = -113,     // no listening socket was ready
  TCP_ERR_SHORT = -114,        // fewer payload bytes than announced
  TCP_ERR_TOOBIG = -115,       // announced payload larger than the caller's buffer
  TCP_ERR_CONNTIMEOUT = -116,
  TCP_ERR_RESOLVE = -117,
  TCP_ERR_TIMEOUT = -118,      // wait time-out
  TCP_ERR_CLOSED = -119,       // the peer closed the connection
  TCP_ERR_SENDTIMEOUT = -120,  // the socket did not become writable in time
};

// Message header types of send and receive (n is the payload length).
enum : int {
  TCP_HDR_LE16 = 1,        // 2 bytes, n, little-endian
  TCP_HDR_LE16_INCL = 2,   // 2 bytes, n + 2, little-endian
  TCP_HDR_BE16 = 3,        // 2 bytes, n, network order
  TCP_HDR_BE16_INCL = 4,   // 2 bytes, n + 2, network order
  TCP_HDR_ASCII4 = 5,      // 4 decimal digits, n
  TCP_HDR_ASCII4_INCL = 6, // 4 decimal digits, n + 4
  TCP_HDR_RAW = 7,         // no header; receive takes what one read delivers
  TCP_HDR_LE32 = 8,        // 4 bytes, n, little-endian
  TCP_HDR_BE32 = 9,        // 4 bytes, n, network order
  TCP_HDR_ZBE16 = 12,      // 2 zero bytes, then n in network order
  TCP_HDR_EBCDIC4 = 13,    // 4 EBCDIC decimal digits, n
  TCP_HDR_EBCDIC4_INCL = 14,  // 4 EBCDIC decimal digits, n + 4
  TCP_HDR_TYPE90 = 90,     // n + 6 (LE16), 00, 01 00, 00 00, 01
};

// One accepted connection of TCP_WaitMultipleConnectionSt.
struct TCP_ACCEPT_RESULT {
  int32_t socket;     // -1 when that accept failed
  int32_t index;      // position of the listening socket in the list
  uint32_t address;   // peer IPv4 address, host order
  uint16_t port;      // peer port
  uint16_t reserved;
};
static_assert(sizeof(TCP_ACCEPT_RESULT) == 16);
static_assert(offsetof(TCP_ACCEPT_RESULT, address) == 8);
static_assert(offsetof(TCP_ACCEPT_RESULT, port) == 12);

extern "C" {
int TCP_Initialize();
int TCP_Finalize();
int TCP_GetError();
const char* TCP_Version();

int TCP_Connect(const char* host, int port);
int TCP_ConnectEx(const char* host, int port, int timeout);
int TCP_Disconnect(int sock);

int TCP_AcceptConnection(const char* local_address, int port);
int TCP_WaitConnection(int listen_sock, uint32_t* peer_address);
int TCP_WaitDoubleConnection(int sock1, int sock2, uint32_t* peer_address, int* ready_sock);
int TCP_WaitMultipleConnection(const int* socks, int count, uint32_t* peer_address, int* index);
int TCP_WaitMultipleConnectionEx(const int* socks, int count, uint32_t* peer_address, int* index,
                                 int timeout);
int TCP_WaitMultipleConnectionSt(const int* socks, int count, TCP_ACCEPT_RESULT* results,
                                 int max_results, int timeout);

int TCP_SendMessage(int sock, const void* data, int length, int header_type);
int TCP_SendMessageEx(int sock, const void* data, int length, int header_type, int timeout);
int TCP_ReceiveMessage(int sock, void* buffer, int size, uint16_t* length, int header_type);
int TCP_ReceiveMessageEx(int sock, void* buffer, int size, uint16_t* length, int header_type,
                         int timeout);

int TCP_WaitMessage(int sock, int timeout);
int TCP_WaitMultipleMessage(const int* socks, int* ready, int count, int timeout);

int TCP_SetKeepAlive(int sock, int on);
int TCP_SetTcpNoDelay(int sock, int on);
int TCP_IsValidHandleTcp(const int* sock);
char* TCP_IPv4ToStr(char* buffer, uint32_t address);
char* TCP_IPv4ToStrEx(char* buffer, uint32_t address, int port);
}

// Helpers the TLS glue and the HTTP client share with the exported functions.
namespace websvc {
// Waits until sock is readable (events POLLIN) or writable (POLLOUT) for
// timeout seconds (-1: no limit). 1 ready, 0 time-out, -1 failure.
int WaitSocket(int sock, short events, int timeout);
// Sends all bytes with MSG_NOSIGNAL, waiting up to timeout for each partial
// send: length, TCP_ERR_SENDTIMEOUT or TCP_ERR_SEND.
int SendAll(int sock, const void* data, size_t length, int timeout);
// One wait and one read of at most size bytes: bytes read, TCP_ERR_TIMEOUT,
// TCP_ERR_CLOSED or TCP_ERR_RECV.
int RecvSome(int sock, void* buffer, size_t size, int timeout);
// Zero-time check of an idle connection: true when the peer has closed it,
// reset it, or sent something nobody asked for.
bool IdleConnectionDead(int sock);
}  // namespace websvc

#endif
