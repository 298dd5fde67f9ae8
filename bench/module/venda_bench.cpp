// Whole-path benchmark of a sale: this program stands where the switch
// stands (it creates the module's answer queue, answers its presence
// requests and writes terminal requests to its request queue), starts
// zuvnorvask on the switch root of the environment (ZUVAN_DIR,
// ZUVAN_QUEUE_DIR, prepared by venda_bench.sh) and measures, for approved
// sales against the host stand-in over HTTPS:
//   - sales per second with C sales outstanding, and the 50th and 99th
//     percentile of the time from writing the request to reading its answer;
//   - the module's resident memory idle and its peak under that load;
// and, as the floor, the host stand-in's own rate for the same POST over
// new HTTPS connections (as the module makes them) from a bare mbed TLS
// client with the same concurrency. It prints the figures and the ratios.
//
//   venda_bench --module PATH --host 127.0.0.1 --port N --path /norvask --ca PEM
//               [--sales N] [--concurrency C]
//
// Every wait is bounded; the module is stopped (empty message) at the end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "vxpr/vx_errno.h"

namespace {

using Relogio = std::chrono::steady_clock;
constexpr int kLimiteSeg = 600;  // the whole run; only a hang reaches it

struct Opcoes {
  std::string modulo, host = "127.0.0.1", caminho = "/norvask", ca;
  int porta = 0;
  int vendas = 400;
  int concorrencia = 4;
};

[[noreturn]] void Falha(const char* texto) {
  std::fprintf(stderr, "venda_bench: %s\n", texto);
  std::exit(1);
}

long RssKb(pid_t pid, const char* campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind(campo, 0) == 0) return std::atol(l.c_str() + std::strlen(campo));
  return -1;
}

double Percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string Mensagem(uint8_t classe, uint8_t codigo, const char* terminal, uint8_t seq,
                     const std::vector<std::string>& dados) {
  std::string d;
  for (const auto& s : dados) d += s + std::string(1, '\0');
  std::string m(30, '\0');
  m[2] = static_cast<char>(classe);
  m[3] = static_cast<char>(codigo);
  std::memcpy(&m[4], terminal, std::min<size_t>(std::strlen(terminal), 8));
  std::memcpy(&m[12], "001", 3);
  m[15] = static_cast<char>(seq);
  std::memcpy(&m[20], "EMPBENCH", 8);
  m[28] = static_cast<char>(d.size() & 0xFF);
  m[29] = static_cast<char>(d.size() >> 8);
  return m + d;
}

// The switch side: both queues, presence answers, a deadline that wakes a
// blocked read.
class Switch {
 public:
  Switch() {
    VX_PdvNomeFilas(263, nome_pedidos_, sizeof nome_pedidos_, nome_respostas_, sizeof nome_respostas_);
    if (VX_MsgQueueCreate(&respostas_, nome_respostas_, VX_MSGQUEUE_MODE_KIND) != VX_SUCCESS)
      Falha("cannot create the answer queue");
    vigia_ = std::thread([this] {
      std::unique_lock<std::mutex> l(m_);
      if (!cv_.wait_for(l, std::chrono::seconds(kLimiteSeg), [this] { return fim_; })) {
        esgotado_ = true;
        VX_MsgQueueWake(respostas_);
      }
    });
  }
  ~Switch() {
    {
      std::lock_guard<std::mutex> l(m_);
      fim_ = true;
    }
    cv_.notify_all();
    vigia_.join();
    if (pedidos_ != nullptr) VX_MsgQueueClose(pedidos_);
    VX_MsgQueueClose(respostas_);
  }
  void EsperaModulo() {
    const auto fim = Relogio::now() + std::chrono::seconds(60);
    while (VX_MsgQueueOpen(&pedidos_, nome_pedidos_, VX_MSGQUEUE_MODE_KIND) != VX_SUCCESS) {
      pedidos_ = nullptr;
      if (Relogio::now() > fim) Falha("the module's request queue did not appear");
      usleep(20 * 1000);
    }
  }
  void Envia(const std::string& m) {
    if (VX_MsgQueueWrite(pedidos_, m.data(), m.size()) != VX_SUCCESS) Falha("request write failed");
  }
  // The next answer (presence requests are answered here); empty at the
  // deadline.
  std::string Le() {
    for (;;) {
      size_t n = 0;
      const int rc = VX_MsgQueueRead(respostas_, buf_, sizeof buf_, &n);
      if (rc == VX_NEGREQUEST) {
        if (pedidos_ != nullptr) VX_MsgQueueWriteControl(pedidos_, VX_MSGQUEUE_PRESENCE_ANSWER);
        continue;
      }
      if (rc == VX_SUCCESS) return std::string(reinterpret_cast<char*>(buf_), n);
      if (esgotado_) Falha("time limit reached waiting for answers");
      if (rc == VX_EINTR) continue;
      Falha("answer read failed");
    }
  }

 private:
  char nome_pedidos_[VX_MSGQUEUE_NAME_MAX + 1], nome_respostas_[VX_MSGQUEUE_NAME_MAX + 1];
  FilaMsg* respostas_ = nullptr;
  FilaMsg* pedidos_ = nullptr;
  uint8_t buf_[MQ_MAX_MESSAGE];
  std::thread vigia_;
  std::mutex m_;
  std::condition_variable cv_;
  bool fim_ = false;
  std::atomic<bool> esgotado_{false};
};

// An answer as read: 2-byte route, then the terminal message.
uint8_t CodigoResp(const std::string& a) { return a.size() > 4 ? static_cast<uint8_t>(a[4]) : 255; }
uint8_t Trn(const std::string& a) { return a.size() > 5 ? static_cast<uint8_t>(a[5]) : 0; }
std::string Terminal(const std::string& a) { return a.size() >= 14 ? std::string(a.data() + 6, 8) : std::string(); }

const char kTrilha[] = ";6036010000000001=2512?";

struct Carga {
  double segundos = 0;
  std::vector<double> latencias_ms;
  int recusadas = 0;
};

// C slots, each with one sale outstanding; a slot sends its next sale when
// its answer arrives.
Carga Vendas(Switch& sw, int total, int concorrencia) {
  Carga c;
  std::vector<Relogio::time_point> envio(concorrencia);
  std::vector<uint8_t> seq(concorrencia, 0);
  std::vector<std::string> terminais(concorrencia);
  for (int i = 0; i < concorrencia; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "BNCH%04d", i % 10000);
    terminais[i] = t;
  }
  int enviadas = 0, recebidas = 0;
  auto envia = [&](int s) {
    envio[s] = Relogio::now();
    sw.Envia(Mensagem(1, 32, terminais[s].c_str(), ++seq[s], {"1500", kTrilha, ""}));
    ++enviadas;
  };
  const auto inicio = Relogio::now();
  for (int s = 0; s < concorrencia && enviadas < total; ++s) envia(s);
  while (recebidas < enviadas) {
    const std::string a = sw.Le();
    if (Trn(a) != 32) continue;   // broadcasts and the like
    const std::string t = Terminal(a);
    int s = -1;
    for (int i = 0; i < concorrencia; ++i)
      if (terminais[i] == t) s = i;
    if (s < 0) continue;
    c.latencias_ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - envio[s]).count());
    if (CodigoResp(a) != 0) ++c.recusadas;
    ++recebidas;
    if (enviadas < total) envia(s);
  }
  c.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  return c;
}

// The floor: the same kind of POST from a bare mbed TLS client, one new
// connection per request (the module keeps no connection between sales).
class ClienteTls {
 public:
  explicit ClienteTls(const Opcoes& o) : o_(o) {
    mbedtls_ssl_config_init(&conf_);
    mbedtls_x509_crt_init(&ca_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_entropy_init(&entropia_);
    if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropia_, nullptr, 0) != 0 ||
        mbedtls_x509_crt_parse_file(&ca_, o.ca.c_str()) != 0 ||
        mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0)
      Falha("TLS client set-up failed");
    mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&conf_, &ca_, nullptr);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
  }
  ~ClienteTls() {
    mbedtls_ssl_config_free(&conf_);
    mbedtls_x509_crt_free(&ca_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropia_);
  }
  // One POST; true when the answer was HTTP 200.
  bool Post(const std::string& corpo) {
    mbedtls_net_context net;
    mbedtls_ssl_context ssl;
    mbedtls_net_init(&net);
    mbedtls_ssl_init(&ssl);
    bool ok = false;
    const std::string porta = std::to_string(o_.porta);
    if (mbedtls_net_connect(&net, o_.host.c_str(), porta.c_str(), MBEDTLS_NET_PROTO_TCP) == 0 &&
        mbedtls_ssl_setup(&ssl, &conf_) == 0 && mbedtls_ssl_set_hostname(&ssl, o_.host.c_str()) == 0) {
      mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
      int rc;
      while ((rc = mbedtls_ssl_handshake(&ssl)) == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
      }
      if (rc == 0) {
        const std::string pedido = "POST " + o_.caminho + " HTTP/1.1\r\nHost: " + o_.host + ":" + porta +
                                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
        size_t feito = 0;
        while (feito < pedido.size()) {
          rc = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(pedido.data()) + feito,
                                 pedido.size() - feito);
          if (rc <= 0) break;
          feito += static_cast<size_t>(rc);
        }
        std::string resposta;
        unsigned char buf[4096];
        while (feito == pedido.size()) {
          rc = mbedtls_ssl_read(&ssl, buf, sizeof buf);
          if (rc > 0) {
            resposta.append(reinterpret_cast<char*>(buf), static_cast<size_t>(rc));
            continue;
          }
          if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
          break;   // close notify, end of stream or an error
        }
        ok = resposta.rfind("HTTP/1.", 0) == 0 && resposta.compare(9, 3, "200") == 0 &&
             resposta.find("COD_MSG=0210") != std::string::npos;
        mbedtls_ssl_close_notify(&ssl);
      }
    }
    mbedtls_ssl_free(&ssl);
    mbedtls_net_free(&net);
    return ok;
  }

 private:
  const Opcoes& o_;
  mbedtls_ssl_config conf_;
  mbedtls_x509_crt ca_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_entropy_context entropia_;
};

Carga Piso(const Opcoes& o, int total) {
  Carga c;
  std::mutex m;
  std::atomic<int> proximo{0}, falhas{0};
  std::vector<std::thread> ts;
  const auto inicio = Relogio::now();
  for (int i = 0; i < o.concorrencia; ++i) {
    ts.emplace_back([&] {
      ClienteTls cli(o);
      int n;
      while ((n = proximo.fetch_add(1)) < total) {
        char corpo[512];
        // The module's 0200 layout, with a card of the test range.
        std::snprintf(corpo, sizeof corpo,
                      "buffer=COD_MSG=0200,BIT_003=002000,BIT_004=000000001500,BIT_011=%06d,BIT_012=120000,"
                      "BIT_013=0101,BIT_022=021,BIT_035=6036010000000001=2512,BIT_041=BNCH0000,"
                      "BIT_042=123456789012345,BIT_048=00500201,",
                      n % 1000000);
        const auto t0 = Relogio::now();
        const bool ok = cli.Post(corpo);
        const double ms = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
        std::lock_guard<std::mutex> l(m);
        c.latencias_ms.push_back(ms);
        if (!ok) ++falhas;
      }
    });
  }
  for (auto& t : ts) t.join();
  c.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  c.recusadas = falhas.load();
  return c;
}

pid_t IniciaModulo(const std::string& caminho) {
  const pid_t pid = fork();
  if (pid == 0) {
    const char* saida = std::getenv("VENDA_BENCH_SAIDA_MODULO");
    if (saida != nullptr) {
      FILE* f = std::freopen(saida, "w", stdout);
      if (f != nullptr) dup2(fileno(stdout), 2);
    }
    execl(caminho.c_str(), caminho.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int EsperaFim(pid_t pid, int limite_seg) {
  const auto fim = Relogio::now() + std::chrono::seconds(limite_seg);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (Relogio::now() > fim) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    usleep(20 * 1000);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Opcoes o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--module") o.modulo = v;
    else if (a == "--host") o.host = v;
    else if (a == "--port") o.porta = std::atoi(v.c_str());
    else if (a == "--path") o.caminho = v;
    else if (a == "--ca") o.ca = v;
    else if (a == "--sales") o.vendas = std::atoi(v.c_str());
    else if (a == "--concurrency") o.concorrencia = std::atoi(v.c_str());
    else Falha("bad argument");
  }
  if (o.modulo.empty() || o.ca.empty() || o.porta <= 0 || o.vendas < 1 || o.vendas > 100000 ||
      o.concorrencia < 1 || o.concorrencia > 64)
    Falha("usage: --module PATH --port N --ca PEM [--host H] [--path P] [--sales N] [--concurrency C]");
  if (o.host != "127.0.0.1" && o.host != "::1") Falha("the host must be a loopback address");

  Switch sw;
  const pid_t modulo = IniciaModulo(o.modulo);
  sw.EsperaModulo();

  // The company's opening, then a warm-up, then the idle figure.
  sw.Envia(Mensagem(1, 1, "BNCH0000", 1, {}));
  for (;;) {
    const std::string a = sw.Le();
    if (Trn(a) == 1) {
      if (CodigoResp(a) != 0) Falha("terminal opening refused");
      break;
    }
  }
  const long rss_inicio = RssKb(modulo, "VmRSS:");
  const Carga aquece = Vendas(sw, 20, 1);
  if (aquece.recusadas != 0) Falha("warm-up sales were not approved (is the host answering \"00\"?)");
  usleep(300 * 1000);
  const long rss_ocioso = RssKb(modulo, "VmRSS:");

  std::atomic<bool> amostrando{true};
  std::atomic<long> rss_pico{0};
  std::thread amostra([&] {
    while (amostrando) {
      rss_pico = std::max(rss_pico.load(), RssKb(modulo, "VmRSS:"));
      usleep(20 * 1000);
    }
  });
  const Carga m = Vendas(sw, o.vendas, o.concorrencia);
  amostrando = false;
  amostra.join();
  const long hwm = RssKb(modulo, "VmHWM:");

  sw.Envia(std::string());
  const int fim_modulo = EsperaFim(modulo, 60);

  const Carga p = Piso(o, o.vendas);

  const double taxa_m = m.latencias_ms.size() / m.segundos;
  const double taxa_p = p.latencias_ms.size() / p.segundos;
  std::printf("whole-path sale benchmark: %d sales, %d outstanding, read pause 0, host answering at once\n",
              o.vendas, o.concorrencia);
  std::printf("  module   : %8.1f sales/s   p50 %7.2f ms   p99 %7.2f ms   (%d not approved)\n", taxa_m,
              Percentil(m.latencias_ms, 0.50), Percentil(m.latencias_ms, 0.99), m.recusadas);
  std::printf("  floor    : %8.1f posts/s   p50 %7.2f ms   p99 %7.2f ms   (bare HTTPS client to the host stand-in, "
              "%d failed)\n",
              taxa_p, Percentil(p.latencias_ms, 0.50), Percentil(p.latencias_ms, 0.99), p.recusadas);
  std::printf("  ratio    : module rate / floor rate = %.3f;  module p50 / floor p50 = %.2f;  p99 / p99 = %.2f\n",
              taxa_m / taxa_p, Percentil(m.latencias_ms, 0.50) / Percentil(p.latencias_ms, 0.50),
              Percentil(m.latencias_ms, 0.99) / Percentil(p.latencias_ms, 0.99));
  std::printf("  memory   : RSS after opening %ld kB, idle after warm-up %ld kB, peak under load %ld kB "
              "(VmHWM %ld kB); peak / idle = %.2f\n",
              rss_inicio, rss_ocioso, rss_pico.load(), hwm, rss_ocioso > 0 ? double(rss_pico) / rss_ocioso : 0.0);
  std::printf("  module exit status after the empty message: %d\n", fim_modulo);
  return m.recusadas == 0 && p.recusadas == 0 ? 0 : 1;
}
