// host_bench: the Norvask host as a benchmark needs it, a peer that costs
// little. It serves HTTPS over mbed TLS on loopback, keeps connections
// alive, and answers every POST at once with an approval (host_protocolo.h)
// written in one TLS record. Event loops on epoll (one by default), each
// with its own TLS configuration and random generator, serve as many
// connections at once as clients open.
//
//   host_bench --cert PEM --key PEM [--port N] [--bind 127.0.0.1|::1]
//              [--threads N] [--lifetime SECONDS]
//
// The first line on stdout is "PORT <n>", then "READY". SIGTERM or SIGINT
// (or the lifetime) stops it with status 0; on stop it prints
// "SERVED <answers> CONNECTIONS <accepted>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "host_protocolo.h"

namespace {

int g_parar = -1;   // eventfd: written once to stop every loop
std::atomic<uint32_t> g_referencia{0};
std::atomic<uint64_t> g_respostas{0}, g_conexoes{0};

void AoSinal(int) {
  const uint64_t um = 1;
  ssize_t n = write(g_parar, &um, sizeof um);   // async-signal-safe
  (void)n;
}

[[noreturn]] void Falha(const char* texto) {
  std::fprintf(stderr, "host_bench: %s\n", texto);
  std::exit(2);
}

struct Credencial {
  mbedtls_x509_crt cert;
  mbedtls_pk_context chave;
};

struct Conexao {
  mbedtls_net_context net;
  mbedtls_ssl_context ssl;
  bool apertou = false;          // handshake done
  bool fechar = false;           // close once the output is written
  bool quer_escrita = false;     // waiting for EPOLLOUT
  std::string entrada;           // decrypted bytes not yet answered
  std::string saida;             // answer bytes not yet taken by TLS
  size_t saida_pos = 0;
};

// One event loop: its epoll set, its TLS configuration and generator, its
// connections.
class Laco {
 public:
  Laco(const Credencial& c, int escuta) : escuta_(escuta) {
    mbedtls_entropy_init(&entropia_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_ssl_config_init(&conf_);
    if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropia_, nullptr, 0) != 0 ||
        mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0 ||
        mbedtls_ssl_conf_own_cert(&conf_, const_cast<mbedtls_x509_crt*>(&c.cert),
                                  const_cast<mbedtls_pk_context*>(&c.chave)) != 0)
      Falha("TLS server set-up failed");
    mbedtls_ssl_conf_min_version(&conf_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) Falha("epoll_create1 failed");
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = escuta_;
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, escuta_, &ev) != 0) Falha("epoll_ctl (listen) failed");
    ev.events = EPOLLIN;
    ev.data.fd = g_parar;
    if (epoll_ctl(ep_, EPOLL_CTL_ADD, g_parar, &ev) != 0) Falha("epoll_ctl (stop) failed");
  }
  ~Laco() {
    for (auto& [fd, c] : conexoes_) Libera(c);
    close(ep_);
    mbedtls_ssl_config_free(&conf_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropia_);
  }
  Laco(const Laco&) = delete;
  Laco& operator=(const Laco&) = delete;

  void Executa() {
    epoll_event evs[64];
    for (;;) {
      const int n = epoll_wait(ep_, evs, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        Falha("epoll_wait failed");
      }
      for (int i = 0; i < n; ++i) {
        const int fd = evs[i].data.fd;
        if (fd == g_parar) return;   // never read: every loop sees it
        if (fd == escuta_) {
          Aceita();
          continue;
        }
        auto it = conexoes_.find(fd);
        if (it != conexoes_.end() && !Avanca(it->second)) Fecha(it);
      }
    }
  }

 private:
  void Aceita() {
    for (;;) {
      const int fd = accept4(escuta_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;   // EAGAIN: another loop took it, or none left
      g_conexoes.fetch_add(1, std::memory_order_relaxed);
      const int um = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      Conexao& c = conexoes_[fd];
      mbedtls_net_init(&c.net);
      c.net.fd = fd;
      mbedtls_ssl_init(&c.ssl);
      if (mbedtls_ssl_setup(&c.ssl, &conf_) != 0) {
        Fecha(conexoes_.find(fd));
        continue;
      }
      mbedtls_ssl_set_bio(&c.ssl, &c.net, mbedtls_net_send, mbedtls_net_recv, nullptr);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) Fecha(conexoes_.find(fd));
    }
  }

  void Espera(int fd, Conexao& c, bool escrita) {
    if (c.quer_escrita == escrita) return;
    c.quer_escrita = escrita;
    epoll_event ev{};
    ev.events = escrita ? EPOLLOUT : EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
  }

  // Runs the connection as far as its socket allows; false to close it.
  bool Avanca(Conexao& c) {
    const int fd = c.net.fd;
    if (!c.apertou) {
      const int rc = mbedtls_ssl_handshake(&c.ssl);
      if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
        Espera(fd, c, rc == MBEDTLS_ERR_SSL_WANT_WRITE);
        return true;
      }
      if (rc != 0) return false;
      c.apertou = true;
    }
    for (;;) {
      // What is owed goes first; a client reads its answer before it sends
      // the next request on the connection.
      while (c.saida_pos < c.saida.size()) {
        const int rc = mbedtls_ssl_write(&c.ssl, reinterpret_cast<const unsigned char*>(c.saida.data()) + c.saida_pos,
                                         c.saida.size() - c.saida_pos);
        if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
          Espera(fd, c, rc == MBEDTLS_ERR_SSL_WANT_WRITE);
          return true;
        }
        if (rc < 0) return false;
        c.saida_pos += static_cast<size_t>(rc);
      }
      c.saida.clear();
      c.saida_pos = 0;
      if (c.fechar) {
        mbedtls_ssl_close_notify(&c.ssl);
        return false;
      }
      unsigned char buf[16384];
      const int rc = mbedtls_ssl_read(&c.ssl, buf, sizeof buf);
      if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
        Espera(fd, c, rc == MBEDTLS_ERR_SSL_WANT_WRITE);
        return true;
      }
      if (rc <= 0) return false;   // close notify, end of stream or an error
      c.entrada.append(reinterpret_cast<char*>(buf), static_cast<size_t>(rc));
      if (!Responde(c)) return false;
    }
  }

  // Answers every whole request received; false when the bytes cannot be
  // framed at all and nothing can be answered.
  bool Responde(Conexao& c) {
    size_t usado = 0;
    while (!c.fechar) {
      PedidoHttp p;
      const EstadoPedido e = LePedidoHttp(std::string_view(c.entrada).substr(usado), &p);
      if (e == EstadoPedido::kIncompleto) break;
      if (e == EstadoPedido::kInvalido) {
        c.saida += RespostaHttp(400, "bad request\n", true);
        c.fechar = true;
        break;
      }
      std::string texto;
      const std::string_view corpo = std::string_view(c.entrada).substr(usado + p.corpo_inicio, p.corpo_tamanho);
      if (!p.post) {
        c.saida += RespostaHttp(405, "method not allowed\n", true);
        c.fechar = true;
      } else if (!MontaResposta(corpo, g_referencia.fetch_add(1, std::memory_order_relaxed) + 1, time(nullptr),
                                &texto)) {
        c.saida += RespostaHttp(400, "bad request\n", p.fecha);
        c.fechar = p.fecha;
      } else {
        c.saida += RespostaHttp(200, texto, p.fecha);
        c.fechar = p.fecha;
        g_respostas.fetch_add(1, std::memory_order_relaxed);
      }
      usado += p.tamanho;
    }
    c.entrada.erase(0, usado);
    return true;
  }

  static void Libera(Conexao& c) {
    mbedtls_ssl_free(&c.ssl);
    mbedtls_net_free(&c.net);   // closes the socket
  }

  void Fecha(std::unordered_map<int, Conexao>::iterator it) {
    epoll_ctl(ep_, EPOLL_CTL_DEL, it->first, nullptr);
    Libera(it->second);
    conexoes_.erase(it);
  }

  int escuta_;
  int ep_ = -1;
  mbedtls_entropy_context entropia_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_ssl_config conf_;
  std::unordered_map<int, Conexao> conexoes_;
};

int Escuta(const std::string& endereco, int porta, int* porta_real) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int familia;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, endereco.c_str(), &v4->sin_addr) == 1) {
    // Loopback only: 127.0.0.0/8.
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) Falha("refusing to listen on an address that is not loopback");
    familia = AF_INET;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(porta));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, endereco.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) Falha("refusing to listen on an address that is not loopback");
    familia = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(porta));
    len = sizeof *v6;
  } else {
    Falha("bad --bind address");
  }
  const int s = socket(familia, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) Falha("socket failed");
  const int um = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(s, SOMAXCONN) != 0) Falha("cannot listen");
  sockaddr_storage eu{};
  socklen_t n = sizeof eu;
  getsockname(s, reinterpret_cast<sockaddr*>(&eu), &n);
  *porta_real = ntohs(familia == AF_INET ? reinterpret_cast<sockaddr_in*>(&eu)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&eu)->sin6_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, chave, endereco = "127.0.0.1";
  int porta = 0, lacos = 1;
  double vida = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--cert") cert = v;
    else if (a == "--key") chave = v;
    else if (a == "--port") porta = std::atoi(v.c_str());
    else if (a == "--bind") endereco = v;
    else if (a == "--threads") lacos = std::atoi(v.c_str());
    else if (a == "--lifetime") vida = std::atof(v.c_str());
    else Falha("usage: --cert PEM --key PEM [--port N] [--bind ADDR] [--threads N] [--lifetime S]");
  }
  if (argc % 2 == 0 || cert.empty() || chave.empty() || porta < 0 || porta > 65535 || lacos < 1 || lacos > 16)
    Falha("usage: --cert PEM --key PEM [--port N] [--bind ADDR] [--threads N] [--lifetime S]");
  signal(SIGPIPE, SIG_IGN);

  Credencial cred;
  mbedtls_x509_crt_init(&cred.cert);
  mbedtls_pk_init(&cred.chave);
  if (mbedtls_x509_crt_parse_file(&cred.cert, cert.c_str()) != 0 ||
      mbedtls_pk_parse_keyfile(&cred.chave, chave.c_str(), nullptr) != 0)
    Falha("cannot load the certificate or its key");

  g_parar = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_parar < 0) Falha("eventfd failed");
  struct sigaction sa {};
  sa.sa_handler = AoSinal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int porta_real = 0;
  const int escuta = Escuta(endereco, porta, &porta_real);
  std::printf("PORT %d\n", porta_real);
  std::fflush(stdout);
  {
    std::vector<std::unique_ptr<Laco>> ls;
    for (int i = 0; i < lacos; ++i) ls.push_back(std::make_unique<Laco>(cred, escuta));
    std::vector<std::thread> ts;
    for (auto& l : ls) ts.emplace_back([&l] { l->Executa(); });
    std::printf("READY\n");
    std::fflush(stdout);
    if (vida > 0) {
      // The safety net of a harness that dies without stopping the peer.
      std::thread([vida] {
        std::this_thread::sleep_for(std::chrono::duration<double>(vida));
        AoSinal(0);
      }).detach();
    }
    for (auto& t : ts) t.join();
  }
  close(escuta);
  mbedtls_pk_free(&cred.chave);
  mbedtls_x509_crt_free(&cred.cert);
  std::printf("SERVED %llu CONNECTIONS %llu\n", static_cast<unsigned long long>(g_respostas.load()),
              static_cast<unsigned long long>(g_conexoes.load()));
  return 0;
}
