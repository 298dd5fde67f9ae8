// TLS glue over mbed TLS: CA sets, client certificates and client
// connections that run over the socket layer with time-outs. Failures are
// the TLS library's code minus 1000; a read that failed in the transport
// gives the transport's code instead (10 time-out, 11 closed, or the socket
// code), so a time-out looks the same with and without TLS.
#ifndef LIBWEBSVC_WEBSVC_TLS_H
#define LIBWEBSVC_WEBSVC_TLS_H

#include <cstddef>

struct TlsCaSet;        // a loaded set of CA certificates
struct TlsClientCert;   // a certificate with its private key
struct TlsConn;         // one client connection: socket and TLS state

enum : int {
  TLS_TRANSPORT_TIMEOUT = 10,
  TLS_TRANSPORT_CLOSED = 11,
  TLS_CODE_OFFSET = 1000,
  // A request that asks for verification without a trust store: the TLS
  // library's verification failure (-0x2700) as a code of this layer.
  TLS_NO_TRUST_STORE = -0x2700 - TLS_CODE_OFFSET,
};

// Loads every file of dir (not sub-directories) as certificates; each file
// that fails gets its own trace line. 0 with *out set, or a code when the
// directory cannot be read or no certificate loaded.
int TLS_LoadCaDir(const char* dir, TlsCaSet** out);
// Loads the certificates of one file (a single certificate or a bundle).
// 0 with *out set, or a code when the file cannot be read or none loaded.
int TLS_LoadCaFile(const char* file, TlsCaSet** out);
// The system's trust store (Debian ca-certificates): the bundle file when
// it is there, else every file of the directory. 0 or a code as above.
inline constexpr const char TLS_SYSTEM_CA_FILE[] = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr const char TLS_SYSTEM_CA_DIR[] = "/etc/ssl/certs";
int TLS_LoadSystemCa(TlsCaSet** out);
void TLS_FreeCaSet(TlsCaSet* set);

// Loads a certificate (chain) file and its private key file. 0 or a code.
int TLS_LoadClientCert(const char* cert_file, const char* key_file, const char* password,
                       TlsClientCert** out);
void TLS_FreeClientCert(TlsClientCert* cert);

// Client handshake on a connected socket, TLS 1.2 or later. With a CA set
// the server must verify against it; without one nothing is verified and
// the connection is traced as unverified (level 1). host is the server
// name (SNI and name check). 0 with *out owning sock, else a code and sock
// is closed.
int TLS_Handshake(int sock, int timeout, const TlsCaSet* ca, const TlsClientCert* cert,
                  const char* host, TlsConn** out);

// Writes all bytes: 0 or a code.
int TLS_Write(TlsConn* conn, const void* data, size_t length, int timeout);
// One read of at most size bytes: 0 with *received > 0, or a code.
int TLS_Read(TlsConn* conn, void* buffer, size_t size, int timeout, size_t* received);
// Bytes already decrypted and waiting in the TLS state.
size_t TLS_Pending(const TlsConn* conn);
int TLS_Socket(const TlsConn* conn);
// Disconnects the socket and frees everything.
void TLS_Close(TlsConn* conn);

// The debug threshold of the TLS library (process-wide). Above 1 only when
// the trace takes level 8 at the time of the call, since the library's lines
// of level 2 and up are traced at level 8.
void TLS_SetDebugThreshold(int level);

#endif
