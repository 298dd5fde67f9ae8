/*
 * Implements the TLS floor. Each thread owns a ClienteTls with its own mbed TLS configuration, CA
 * chain, generator and connection; it makes one untimed post and then posts the numbered sale
 * body. Post writes the whole request, reads until the headers are complete and the Content-Length
 * body has arrived, then judges the answer. An I/O error or a missing length drops the connection,
 * which the next Post reopens through Liga. Desliga frees and reinitializes the SSL and net
 * contexts so they can be set up again.
 */
#include "piso_tls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

namespace {

char Minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One client: its own configuration and generator (nothing shared between
// threads), one connection reopened only when the peer ends it.
class ClienteTls {
 public:
  // d is held by reference, so the DestinoTls must outlive the client; PisoTls's d outlives
  // EmThreads, which joins every thread before returning.
  explicit ClienteTls(const DestinoTls& d) : d_(d) {
    mbedtls_ssl_config_init(&conf_);
    mbedtls_x509_crt_init(&ca_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_entropy_init(&entropia_);
    mbedtls_net_init(&net_);
    mbedtls_ssl_init(&ssl_);
    // ok_ is true only when seeding, CA parsing and defaults all succeed. The conf calls below run
    // either way, but Post refuses to send when ok_ is false.
    ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropia_, nullptr, 0) == 0 &&
          mbedtls_x509_crt_parse_file(&ca_, d.ca.c_str()) == 0 &&
          mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&conf_, &ca_, nullptr);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
    // Major 3, minor 3 is TLS 1.2, so older protocol versions are refused.
    mbedtls_ssl_conf_min_version(&conf_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    // The fixed head is built once; each Post appends the body's byte count, the blank line and
    // the body.
    cabeca_ = "POST " + d.caminho + " HTTP/1.1\r\nHost: " + d.host + ":" + std::to_string(d.porta) +
              "\r\nAccept-Encoding: identity\r\nUser-Agent: Quorvelsoft HTTP 1.0\r\nConnection: Keep-Alive\r\n"
              "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: ";
  }
  ~ClienteTls() {
    Desliga();
    mbedtls_ssl_config_free(&conf_);
    mbedtls_x509_crt_free(&ca_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropia_);
  }
  ClienteTls(const ClienteTls&) = delete;
  ClienteTls& operator=(const ClienteTls&) = delete;

  // One POST on the kept connection (opened first when there is none); true
  // when the answer was HTTP 200 with an approved 0210.
  bool Post(const std::string& corpo) {
    if (!ok_) return false;
    if (!ligado_ && !Liga()) return false;
    const std::string pedido = cabeca_ + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    size_t feito = 0;
    while (feito < pedido.size()) {
      const int rc = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(pedido.data()) + feito,
                                       pedido.size() - feito);
      // WANT_READ and WANT_WRITE are retried at once, in a busy loop.
      if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
      if (rc <= 0) {
        Desliga();
        return false;
      }
      // A partial write advances feito, and the rest is written on the next pass.
      feito += static_cast<size_t>(rc);
    }
    std::string resposta;
    size_t fim_cab = std::string::npos, total = 0;
    unsigned char buf[4096];
    // Reads until the header end has been seen and total bytes (head, blank line and body) are
    // buffered.
    while (fim_cab == std::string::npos || resposta.size() < total) {
      const int rc = mbedtls_ssl_read(&ssl_, buf, sizeof buf);
      if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
      if (rc <= 0) {
        Desliga();
        return false;
      }
      resposta.append(reinterpret_cast<char*>(buf), static_cast<size_t>(rc));
      if (fim_cab == std::string::npos && (fim_cab = resposta.find("\r\n\r\n")) != std::string::npos) {
        std::string cab = resposta.substr(0, fim_cab);
        // A lowercased copy lets header names match whatever their case.
        for (char& c : cab) c = Minuscula(c);
        // The leading CRLF makes the match start at a line; 17 is the length of
        // "\r\ncontent-length:", and strtoul skips the following space. E.g. fim_cab 40 with
        // length 12 gives total 40+4+12=56.
        const size_t cl = cab.find("\r\ncontent-length:");
        if (cl == std::string::npos) {
          Desliga();
          return false;
        }
        total = fim_cab + 4 + std::strtoul(cab.c_str() + cl + 17, nullptr, 10);
        // The answer is still read to its end; the connection is dropped afterwards, and Liga
        // clears fecha_ on the next open.
        if (cab.find("\r\nconnection: close") != std::string::npos) fecha_ = true;
      }
    }
    if (fecha_) Desliga();
    // Approval needs status 200, and both COD_MSG=0210 and BIT_039=00 found from the header end
    // onward.
    return resposta.compare(0, 12, "HTTP/1.1 200") == 0 && resposta.find("COD_MSG=0210", fim_cab) != std::string::npos &&
           resposta.find("BIT_039=00", fim_cab) != std::string::npos;
  }

 private:
  bool Liga() {
    const std::string porta = std::to_string(d_.porta);
    if (mbedtls_net_connect(&net_, d_.host.c_str(), porta.c_str(), MBEDTLS_NET_PROTO_TCP) != 0) return false;
    // As the module's client: small writes leave at once.
    const int um = 1;
    setsockopt(net_.fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    if (mbedtls_ssl_setup(&ssl_, &conf_) != 0 || mbedtls_ssl_set_hostname(&ssl_, d_.host.c_str()) != 0) {
      Desliga();
      return false;
    }
    mbedtls_ssl_set_bio(&ssl_, &net_, mbedtls_net_send, mbedtls_net_recv, nullptr);
    int rc;
    // The handshake is retried while it only wants more I/O; any other nonzero code drops the
    // connection.
    while ((rc = mbedtls_ssl_handshake(&ssl_)) == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
    }
    if (rc != 0) {
      Desliga();
      return false;
    }
    ligado_ = true;
    fecha_ = false;
    return true;
  }
  void Desliga() {
    // close_notify is sent only after a completed handshake, since ligado_ is set only then.
    if (ligado_) mbedtls_ssl_close_notify(&ssl_);
    mbedtls_ssl_free(&ssl_);
    mbedtls_net_free(&net_);
    // Reinitializing lets the next Liga call mbedtls_ssl_setup on fresh contexts.
    mbedtls_ssl_init(&ssl_);
    mbedtls_net_init(&net_);
    ligado_ = false;
  }

  const DestinoTls& d_;
  bool ok_ = false, ligado_ = false, fecha_ = false;
  std::string cabeca_;
  mbedtls_ssl_config conf_;
  mbedtls_x509_crt ca_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_entropy_context entropia_;
  mbedtls_net_context net_;
  mbedtls_ssl_context ssl_;
};

// The module's 0200 text for a sale of the benchmark's card and terminal.
std::string CorpoVenda(int n) {
  char corpo[512];
  // BIT_011 is n mod 1000000 in six digits, so n=1234567 gives 234567.
  std::snprintf(corpo, sizeof corpo,
                "buffer=COD_MSG=0200,BIT_003=002000,BIT_004=000000001500,BIT_011=%06d,BIT_012=120000,"
                "BIT_013=0101,BIT_022=021,BIT_035=6036010000000001=2512,BIT_041=BNCH0000,"
                "BIT_042=123456789012345,BIT_048=00500201,",
                n % 1000000);
  return corpo;
}

}  // namespace

Carga PisoTls(const DestinoTls& d, int total, int concorrencia, pid_t host_pid) {
  return EmThreads(
      total, concorrencia,
      [&d](int i) -> Operacao {
        // shared_ptr keeps the client alive inside the returned closure, which EmThreads holds for
        // the whole run.
        auto cli = std::make_shared<ClienteTls>(d);
        // The connection is made, and has carried a post, before the clock
        // starts: the floor is the pooled steady state.
        if (!cli->Post(CorpoVenda(999999 - i))) return nullptr;
        return [cli](int n) { return cli->Post(CorpoVenda(n)); };
      },
      CpuProprioS, host_pid);
}
