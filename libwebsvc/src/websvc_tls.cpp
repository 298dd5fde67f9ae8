// TLS client over mbed TLS 2.28.
#include "libwebsvc/websvc_tls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/debug.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "libwebsvc/tcpip.h"
#include "libwebsvc/websvc_trace.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

struct TlsCaSet {
  mbedtls_x509_crt chain;
};

struct TlsClientCert {
  mbedtls_x509_crt chain;
  mbedtls_pk_context key;
};

// Bytes read from the socket ahead of what the TLS library asked for. The
// library asks for a record's 5-byte header and then for its body; one
// receive into this buffer usually takes both, which saves a system call per
// record. Only ciphertext lands here, and the whole object is wiped on free.
constexpr size_t kAhead = 4096;

struct TlsConn {
  int sock;
  int timeout;            // seconds, used by the receive callback
  int transport_error;    // 0, or what the last callback failure was
  size_t ahead_pos;       // unread bytes of ahead are [ahead_pos, ahead_end)
  size_t ahead_end;
  unsigned char ahead[kAhead];
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
};

static_assert(TLS_NO_TRUST_STORE == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED - TLS_CODE_OFFSET);

namespace {

constexpr size_t kMaxDirName = 257;
constexpr size_t kRecvMax = 32767;

// Adds the certificates of one file to chain; true when at least one of
// them loaded. Each file that fails gets its own trace line.
bool ParseCaFile(mbedtls_x509_crt* chain, const char* path, int* last_error) {
  int rc = mbedtls_x509_crt_parse_file(chain, path);
  if (rc == 0) return true;
  // A positive result counts certificates of a bundle that did not parse;
  // the bundle's good certificates were added all the same.
  *last_error = rc < 0 ? rc : MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
  websvc::Trace(0, "HTTP-SRV", "Falha (%d) na carga do arquivo %s", rc, path);
  return rc > 0;
}

TlsCaSet* NewCaSet() {
  auto* set = static_cast<TlsCaSet*>(VX_Malloc(sizeof(TlsCaSet)));
  if (set != nullptr) mbedtls_x509_crt_init(&set->chain);
  return set;
}

// Hands over a set that holds at least one certificate, else frees it.
int FinishCaSet(TlsCaSet* set, bool loaded, int last_error, TlsCaSet** out) {
  if (!loaded || set->chain.version == 0) {
    TLS_FreeCaSet(set);
    return last_error - TLS_CODE_OFFSET;
  }
  *out = set;
  return 0;
}

void DebugLine(void*, int level, const char*, int, const char* text) {
  int trace_level = 8;
  if (level == 1) {
    // The expected transport failures (a time-out or close seen by the
    // callbacks) are not worth an operator's attention.
    bool expected = std::strstr(text, "returned -76") != nullptr ||
                    std::strstr(text, "returned -78") != nullptr ||
                    std::strstr(text, "returned -30672") != nullptr;
    trace_level = expected ? 8 : 1;
  }
  if (!websvc::TraceOn(trace_level)) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  websvc::Trace(trace_level, "MBEDSSL", "%.*s", static_cast<int>(n), text);
}

int SendCallback(void* ctx, const unsigned char* buf, size_t len) {
  auto* c = static_cast<TlsConn*>(ctx);
  int rc = websvc::SendAll(c->sock, buf, len, c->timeout);
  if (rc < 0) {
    c->transport_error = rc;
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  return static_cast<int>(len);
}

// The TLS library's code for a failed socket read (rc from RecvSome).
int RecvFailed(TlsConn* c, int rc) {
  if (rc == TCP_ERR_TIMEOUT) {
    c->transport_error = TLS_TRANSPORT_TIMEOUT;
    // Reported as the TLS time-out so that a handshake that times out has
    // the TLS library's own time-out code.
    return MBEDTLS_ERR_SSL_TIMEOUT;
  }
  c->transport_error = rc == TCP_ERR_CLOSED ? TLS_TRANSPORT_CLOSED : rc;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

int RecvCallback(void* ctx, unsigned char* buf, size_t len, uint32_t) {
  auto* c = static_cast<TlsConn*>(ctx);
  if (len > kRecvMax) len = kRecvMax;
  if (c->ahead_pos == c->ahead_end && len < kAhead) {
    int got = websvc::RecvSome(c->sock, c->ahead, kAhead, c->timeout);
    if (got <= 0) return RecvFailed(c, got);
    c->ahead_pos = 0;
    c->ahead_end = static_cast<size_t>(got);
  }
  if (c->ahead_pos < c->ahead_end) {
    size_t n = c->ahead_end - c->ahead_pos;
    if (n > len) n = len;
    std::memcpy(buf, c->ahead + c->ahead_pos, n);
    c->ahead_pos += n;
    return static_cast<int>(n);
  }
  // A large read (a long record's body) goes straight to the library.
  int rc = websvc::RecvSome(c->sock, buf, len, c->timeout);
  return rc > 0 ? rc : RecvFailed(c, rc);
}

void FreeState(TlsConn* c) {
  mbedtls_ssl_free(&c->ssl);
  mbedtls_ssl_config_free(&c->conf);
  mbedtls_ctr_drbg_free(&c->drbg);
  mbedtls_entropy_free(&c->entropy);
  c->~TlsConn();
  VX_Free(c);
}

}  // namespace

void TLS_SetDebugThreshold(int level) {
  // The library formats every line up to its threshold before the callback
  // sees it, a dozen lines per request at its level 2. Those lines reach the
  // trace only at level 8 (DebugLine): while the trace takes nothing above
  // level 7 when the threshold is set, they stop at the library instead.
  if (level > 1 && !websvc::TraceOn(8)) level = 1;
  mbedtls_debug_set_threshold(level);
}

int TLS_LoadCaDir(const char* dir, TlsCaSet** out) {
  VX_FRAME("libwebsvc/tls", "TLS_LoadCaDir", "libwebsvc\\src\\websvc_tls");
  *out = nullptr;
  if (dir == nullptr || std::strlen(dir) > kMaxDirName) {
    websvc::Trace(0, "HTTP-SRV", "Falha (%d) na carga do arquivo %s",
                  MBEDTLS_ERR_X509_BAD_INPUT_DATA, dir ? dir : "(null)");
    return MBEDTLS_ERR_X509_BAD_INPUT_DATA - TLS_CODE_OFFSET;
  }
  DIR* d = opendir(dir);
  if (d == nullptr) {
    websvc::Trace(0, "HTTP-SRV", "Falha (%d) na carga do arquivo %s",
                  MBEDTLS_ERR_X509_FILE_IO_ERROR, dir);
    return MBEDTLS_ERR_X509_FILE_IO_ERROR - TLS_CODE_OFFSET;
  }
  TlsCaSet* set = NewCaSet();
  if (set == nullptr) {
    closedir(d);
    return MBEDTLS_ERR_X509_ALLOC_FAILED - TLS_CODE_OFFSET;
  }
  bool loaded = false;
  int last_error = MBEDTLS_ERR_X509_FILE_IO_ERROR;
  // File by file, so that each bad file is named in the trace and one bad
  // file does not hide the others.
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    char path[kMaxDirName + 1 + 256 + 1];
    std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (ParseCaFile(&set->chain, path, &last_error)) loaded = true;
  }
  closedir(d);
  return FinishCaSet(set, loaded, last_error, out);
}

int TLS_LoadCaFile(const char* file, TlsCaSet** out) {
  VX_FRAME("libwebsvc/tls", "TLS_LoadCaFile", "libwebsvc\\src\\websvc_tls");
  *out = nullptr;
  if (file == nullptr) return MBEDTLS_ERR_X509_BAD_INPUT_DATA - TLS_CODE_OFFSET;
  TlsCaSet* set = NewCaSet();
  if (set == nullptr) return MBEDTLS_ERR_X509_ALLOC_FAILED - TLS_CODE_OFFSET;
  int last_error = MBEDTLS_ERR_X509_FILE_IO_ERROR;
  bool loaded = ParseCaFile(&set->chain, file, &last_error);
  return FinishCaSet(set, loaded, last_error, out);
}

int TLS_LoadSystemCa(TlsCaSet** out) {
  // The bundle is one parse; the directory holds the same certificates
  // several times over (by name and by hash), so it is only the fall-back.
  struct stat st{};
  if (stat(TLS_SYSTEM_CA_FILE, &st) == 0 && S_ISREG(st.st_mode) && TLS_LoadCaFile(TLS_SYSTEM_CA_FILE, out) == 0)
    return 0;
  return TLS_LoadCaDir(TLS_SYSTEM_CA_DIR, out);
}

void TLS_FreeCaSet(TlsCaSet* set) {
  if (set == nullptr) return;
  mbedtls_x509_crt_free(&set->chain);
  VX_Free(set);
}

int TLS_LoadClientCert(const char* cert_file, const char* key_file, const char* password,
                       TlsClientCert** out) {
  VX_FRAME("libwebsvc/tls", "TLS_LoadClientCert", "libwebsvc\\src\\websvc_tls");
  *out = nullptr;
  auto* c = static_cast<TlsClientCert*>(VX_Malloc(sizeof(TlsClientCert)));
  if (c == nullptr) return MBEDTLS_ERR_X509_ALLOC_FAILED - TLS_CODE_OFFSET;
  mbedtls_x509_crt_init(&c->chain);
  mbedtls_pk_init(&c->key);
  int rc = mbedtls_x509_crt_parse_file(&c->chain, cert_file);
  if (rc == 0) rc = mbedtls_pk_parse_keyfile(&c->key, key_file, password);
  if (rc != 0) {
    websvc::Trace(0, "HTTP-SRV", "Falha (%d) na carga do arquivo %s", rc,
                  c->chain.version == 0 ? cert_file : key_file);
    TLS_FreeClientCert(c);
    return (rc < 0 ? rc : MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT) - TLS_CODE_OFFSET;
  }
  *out = c;
  return 0;
}

void TLS_FreeClientCert(TlsClientCert* cert) {
  if (cert == nullptr) return;
  mbedtls_pk_free(&cert->key);
  mbedtls_x509_crt_free(&cert->chain);
  VX_Free(cert);
}

int TLS_Handshake(int sock, int timeout, const TlsCaSet* ca, const TlsClientCert* cert,
                  const char* host, TlsConn** out) {
  *out = nullptr;
  void* mem = VX_MallocFlags(sizeof(TlsConn), VX_MEM_ZERO | VX_MEM_WIPE);
  if (mem == nullptr) {
    TCP_Disconnect(sock);
    return MBEDTLS_ERR_SSL_ALLOC_FAILED - TLS_CODE_OFFSET;
  }
  auto* c = new (mem) TlsConn{};
  c->sock = sock;
  c->timeout = timeout;
  mbedtls_entropy_init(&c->entropy);
  mbedtls_ctr_drbg_init(&c->drbg);
  mbedtls_ssl_config_init(&c->conf);
  mbedtls_ssl_init(&c->ssl);

  int rc = mbedtls_ctr_drbg_seed(&c->drbg, mbedtls_entropy_func, &c->entropy, nullptr, 0);
  if (rc == 0) {
    rc = mbedtls_ssl_config_defaults(&c->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT);
  }
  if (rc == 0) {
    // TLS 1.2 at least: the older versions are not fit to carry card data,
    // and a server that offers nothing newer fails the handshake.
    mbedtls_ssl_conf_min_version(&c->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_rng(&c->conf, mbedtls_ctr_drbg_random, &c->drbg);
    // The TLS library formats every debug line before handing it over; with
    // no trace that would take one, the callback stays out of the way.
    if (websvc::TraceOn(1) || websvc::TraceOn(8)) mbedtls_ssl_conf_dbg(&c->conf, DebugLine, nullptr);
    if (ca != nullptr) {
      mbedtls_ssl_conf_authmode(&c->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
      mbedtls_ssl_conf_ca_chain(&c->conf, const_cast<mbedtls_x509_crt*>(&ca->chain), nullptr);
    } else {
      mbedtls_ssl_conf_authmode(&c->conf, MBEDTLS_SSL_VERIFY_NONE);
    }
    if (cert != nullptr) {
      rc = mbedtls_ssl_conf_own_cert(&c->conf, const_cast<mbedtls_x509_crt*>(&cert->chain),
                                     const_cast<mbedtls_pk_context*>(&cert->key));
    }
  }
  if (rc == 0) rc = mbedtls_ssl_setup(&c->ssl, &c->conf);
  if (rc == 0) rc = mbedtls_ssl_set_hostname(&c->ssl, host);
  if (rc == 0) {
    mbedtls_ssl_set_bio(&c->ssl, c, SendCallback, nullptr, RecvCallback);
    do {
      rc = mbedtls_ssl_handshake(&c->ssl);
    } while (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE);
  }
  if (rc != 0) {
    uint32_t flags = mbedtls_ssl_get_verify_result(&c->ssl);
    if (flags != 0 && flags != 0xFFFFFFFFu) {
      char info[256];
      int n = mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
      if (n < 0) info[0] = '\0';
      for (char* p = info; *p; ++p) {
        if (*p == '\n') *p = ' ';
      }
      websvc::Trace(0, "HTTP-SRV", "Falha no SSL <%s> - erro=<%u - %s>", host ? host : "", flags,
                    info);
    }
    TCP_Disconnect(sock);
    FreeState(c);
    return rc - TLS_CODE_OFFSET;
  }
  websvc::Trace(7, "HTTP-SRV", "Conexao segura efetuada - %s - %s",
                mbedtls_ssl_get_version(&c->ssl), mbedtls_ssl_get_ciphersuite(&c->ssl));
  // A connection whose server was not checked is the operator's choice, but
  // every one of them is left on record.
  if (ca == nullptr) {
    websvc::Trace(1, "HTTP-SRV", "Conexao sem verificacao do certificado do servidor <%s> - %s",
                  host ? host : "", mbedtls_ssl_get_version(&c->ssl));
  }
  *out = c;
  return 0;
}

int TLS_Write(TlsConn* c, const void* data, size_t length, int timeout) {
  c->timeout = timeout;
  c->transport_error = 0;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < length) {
    int rc = mbedtls_ssl_write(&c->ssl, p + done, length - done);
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (rc < 0) {
      if (rc == MBEDTLS_ERR_NET_SEND_FAILED && c->transport_error != 0) return c->transport_error;
      return rc - TLS_CODE_OFFSET;
    }
    done += static_cast<size_t>(rc);
  }
  return 0;
}

int TLS_Read(TlsConn* c, void* buffer, size_t size, int timeout, size_t* received) {
  *received = 0;
  c->timeout = timeout;
  c->transport_error = 0;
  for (;;) {
    int rc = mbedtls_ssl_read(&c->ssl, static_cast<unsigned char*>(buffer), size);
    if (rc > 0) {
      *received = static_cast<size_t>(rc);
      return 0;
    }
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return TLS_TRANSPORT_CLOSED;
    if (c->transport_error != 0) return c->transport_error;
    return rc - TLS_CODE_OFFSET;
  }
}

// Bytes read ahead count too: whatever the peer sent past the answer makes
// the connection unfit to carry another request.
size_t TLS_Pending(const TlsConn* c) {
  return mbedtls_ssl_get_bytes_avail(&c->ssl) + (c->ahead_end - c->ahead_pos);
}

int TLS_Socket(const TlsConn* c) { return c ? c->sock : -1; }

void TLS_Close(TlsConn* c) {
  if (c == nullptr) return;
  TCP_Disconnect(c->sock);
  FreeState(c);
}
