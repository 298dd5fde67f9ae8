// Whole-path benchmark of a sale: this program stands where the switch
// stands (it creates the module's answer queue, answers its presence
// requests and writes terminal requests to its request queue), starts
// zuvnorvask on the switch root of the environment (ZUVAN_DIR,
// ZUVAN_QUEUE_DIR, prepared by venda_bench.sh) and measures approved sales
// against a host peer over HTTPS, for each number C of sales outstanding:
//   - the module: sales per second, the 50th, 99th and 99.9th percentile
//     of the time from writing a request to reading its answer, and the
//     module's CPU time (user + system, /proc) per sale;
//   - the floor: the same figures for a bare mbed TLS client posting the
//     same text to the same peer on C kept-alive connections (piso_tls.h),
//     with this process's CPU time per post;
//   - the composite floor: the CPU time of every step a sale cannot avoid,
//     each measured bare with C threads: the terminal queues' datagram
//     round trip with the sale's sizes (piso_fila.h, the answering side's
//     CPU), the log's insert and rewrite under their byte-0 locks
//     (piso_log.h) and the bare TLS post above; their sum per sale;
// and the ratios. A soak then runs many sales at 16 outstanding with the
// module's RSS sampled every 10 000 sales, and checks that every sale was
// answered once, approved, with an NSU of its own that the day's log holds
// once.
//
//   venda_bench --module PATH --port N --ca PEM [--host 127.0.0.1] [--path /norvask]
//               [--sales N] [--levels 1,4,16,64] [--soak N] [--floor-posts N] [--host-pid PID]
//               [--zuvlog PATH --company CODE]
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
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "medidas.h"
#include "piso_fila.h"
#include "piso_log.h"
#include "piso_tls.h"
#include "vxpr/vx_errno.h"

namespace {

using Relogio = std::chrono::steady_clock;
constexpr int kLimiteSeg = 3600;   // the whole run; only a hang reaches it
constexpr int kParadoSeg = 60;     // no answer for this long: a sale is lost
constexpr int kAmostraRss = 10000;

struct Opcoes {
  std::string modulo, ca, zuvlog, empresa = "EMPBENCH";
  DestinoTls destino;
  int vendas = 5000;
  int posts_piso = 0;   // 0: max(vendas, 20000), so that its CPU time is well above the clock's tick
  std::vector<int> niveis{1, 4, 16, 64};
  int soak = 0;
  pid_t host_pid = 0;
};

[[noreturn]] void Falha(const char* texto) {
  std::fprintf(stderr, "venda_bench: %s\n", texto);
  std::exit(1);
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

// The switch side: both queues, presence answers, and a watch that wakes a
// blocked read at the run's limit or when no answer came for too long.
class Switch {
 public:
  Switch() {
    VX_PdvNomeFilas(263, nome_pedidos_, sizeof nome_pedidos_, nome_respostas_, sizeof nome_respostas_);
    if (VX_MsgQueueCreate(&respostas_, nome_respostas_, VX_MSGQUEUE_MODE_KIND) != VX_SUCCESS)
      Falha("cannot create the answer queue");
    Progresso();
    vigia_ = std::thread([this] {
      const auto limite = Relogio::now() + std::chrono::seconds(kLimiteSeg);
      std::unique_lock<std::mutex> l(m_);
      while (!cv_.wait_for(l, std::chrono::seconds(1), [this] { return fim_; })) {
        const auto parado = std::chrono::seconds(kParadoSeg);
        if (Relogio::now() > limite || Relogio::now() - Relogio::time_point(Relogio::duration(progresso_.load())) > parado) {
          esgotado_ = true;
          VX_MsgQueueWake(respostas_);
          return;
        }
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
  // The next answer (presence requests are answered here).
  std::string Le() {
    for (;;) {
      size_t n = 0;
      const int rc = VX_MsgQueueRead(respostas_, buf_, sizeof buf_, &n);
      if (rc == VX_NEGREQUEST) {
        if (pedidos_ != nullptr) VX_MsgQueueWriteControl(pedidos_, VX_MSGQUEUE_PRESENCE_ANSWER);
        continue;
      }
      if (rc == VX_SUCCESS) {
        Progresso();
        return std::string(reinterpret_cast<char*>(buf_), n);
      }
      if (esgotado_) Falha("no answer for too long (a sale is lost) or the run's time limit reached");
      if (rc == VX_EINTR) continue;
      Falha("answer read failed");
    }
  }

 private:
  void Progresso() { progresso_.store(Relogio::now().time_since_epoch().count()); }

  char nome_pedidos_[VX_MSGQUEUE_NAME_MAX + 1], nome_respostas_[VX_MSGQUEUE_NAME_MAX + 1];
  FilaMsg* respostas_ = nullptr;
  FilaMsg* pedidos_ = nullptr;
  uint8_t buf_[MQ_MAX_MESSAGE];
  std::thread vigia_;
  std::mutex m_;
  std::condition_variable cv_;
  bool fim_ = false;
  std::atomic<bool> esgotado_{false};
  std::atomic<Relogio::rep> progresso_{0};
};

// An answer as read: 2-byte route, the 30-byte header, typed fields.
uint8_t CodigoResp(const std::string& a) { return a.size() > 4 ? static_cast<uint8_t>(a[4]) : 255; }
uint8_t Trn(const std::string& a) { return a.size() > 5 ? static_cast<uint8_t>(a[5]) : 0; }
std::string Terminal(const std::string& a) { return a.size() >= 14 ? std::string(a.data() + 6, 8) : std::string(); }
uint8_t Seq(const std::string& a) { return a.size() > 17 ? static_cast<uint8_t>(a[17]) : 0; }

// The data of the answer's field of the type, or empty.
std::string Campo(const std::string& a, char tipo) {
  size_t p = 32;
  while (p + 2 <= a.size()) {
    const auto len = static_cast<uint8_t>(a[p]);
    if (len == 1 && static_cast<uint8_t>(a[p + 1]) == 'X' && p + 5 <= a.size()) {
      const size_t n = static_cast<uint8_t>(a[p + 2]) | static_cast<uint8_t>(a[p + 3]) << 8;
      if (n == 0 || p + 4 + n > a.size()) break;
      if (a[p + 4] == tipo) return a.substr(p + 5, n - 1);
      p += 4 + n;
      continue;
    }
    if (len == 0 || p + 1 + len > a.size()) break;
    if (a[p + 1] == tipo) return a.substr(p + 2, len - 1);
    p += 1 + len;
  }
  return std::string();
}

const char kTrilha[] = ";6036010000000001=2512?";

// What a run of sales saw besides its figures.
struct Registro {
  std::unordered_set<std::string> nsus;   // MMDD + NSU of every approved sale
  int duplicadas = 0;                     // answers for no sale outstanding, or a repeated NSU
  int sem_nsu = 0;                        // approved without a confirmation reference
  size_t tam_resposta = 0;                // bytes of the last approved answer as read (route included)
};

// C slots, each with one sale outstanding; a slot sends its next sale when
// its answer arrives. amostra (when given) is called after every
// kAmostraRss answers.
Carga Vendas(Switch& sw, int total, int concorrencia, pid_t modulo, pid_t host_pid, Registro* reg,
             const std::function<void(int)>& amostra = nullptr) {
  Carga c;
  std::vector<Relogio::time_point> envio(concorrencia);
  std::vector<uint8_t> seq(concorrencia, 0);
  std::vector<bool> pendente(concorrencia, false);
  std::unordered_map<std::string, int> slot;
  std::vector<std::string> terminais(concorrencia);
  for (int i = 0; i < concorrencia; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "BNCH%04d", i % 10000);
    terminais[i] = t;
    slot[t] = i;
  }
  static uint8_t seq_base = 0;   // sequence bytes differ from one run to the next
  for (auto& s : seq) s = seq_base;
  seq_base = static_cast<uint8_t>(seq_base + 37);
  int enviadas = 0, recebidas = 0;
  auto envia = [&](int s) {
    envio[s] = Relogio::now();
    pendente[s] = true;
    sw.Envia(Mensagem(1, 32, terminais[s].c_str(), ++seq[s], {"1500", kTrilha, ""}));
    ++enviadas;
  };
  const double cpu0 = CpuProcessoS(modulo), host0 = host_pid > 0 ? CpuProcessoS(host_pid) : 0;
  const auto inicio = Relogio::now();
  for (int s = 0; s < concorrencia && enviadas < total; ++s) envia(s);
  while (recebidas < enviadas) {
    const std::string a = sw.Le();
    if (Trn(a) != 32) continue;   // broadcasts and the like
    auto it = slot.find(Terminal(a));
    if (it == slot.end()) continue;
    const int s = it->second;
    if (!pendente[s] || Seq(a) != seq[s]) {
      ++reg->duplicadas;
      continue;
    }
    pendente[s] = false;
    c.latencias_ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - envio[s]).count());
    if (CodigoResp(a) != 0) {
      ++c.falhas;
    } else {
      reg->tam_resposta = a.size();
      const std::string z = Campo(a, 'Z');
      if (z.size() < 10) {
        ++reg->sem_nsu;
      } else if (!reg->nsus.insert(z.substr(0, 10)).second) {
        ++reg->duplicadas;
      }
    }
    ++recebidas;
    if (amostra && recebidas % kAmostraRss == 0) amostra(recebidas);
    if (enviadas < total) envia(s);
  }
  c.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  c.cpu_s = CpuProcessoS(modulo) - cpu0;
  c.cpu_host_s = host_pid > 0 ? CpuProcessoS(host_pid) - host0 : 0;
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

// Every NSU answered is in the day's log once, and the log holds no other
// sale: the listing of zuvlog, NSU first on each line, kind in the third
// column. Returns the faults found (0: none); texto says what they are.
int ConfereLog(const Opcoes& o, const Registro& reg, std::string* texto) {
  const std::string cmd = o.zuvlog + " " + o.empresa;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *texto = "zuvlog did not start";
    return 1;
  }
  std::map<std::string, int> vistos;   // NSU -> sale records with it
  char linha[256];
  int vendas_log = 0;
  while (std::fgets(linha, sizeof linha, p) != nullptr) {
    char nsu[16], status[16], tipo[16];
    if (std::sscanf(linha, "%15s %15s %15s", nsu, status, tipo) != 3 || std::strlen(nsu) != 6 ||
        std::strspn(nsu, "0123456789") != 6)
      continue;
    if (std::strcmp(tipo, "32") != 0) continue;
    ++vistos[nsu];
    ++vendas_log;
  }
  const int st = pclose(p);
  std::unordered_set<std::string> respondidas;
  for (const std::string& z : reg.nsus) respondidas.insert(z.substr(4, 6));
  int faltas = 0, repetidas = 0, sobras = 0;
  for (const std::string& n : respondidas) {
    auto it = vistos.find(n);
    if (it == vistos.end()) ++faltas;
    else if (it->second != 1) ++repetidas;
  }
  for (const auto& [n, k] : vistos)
    if (respondidas.count(n) == 0) sobras += k;
  std::ostringstream s;
  s << vendas_log << " sale records in the log for " << respondidas.size() << " NSUs answered: " << faltas
    << " missing, " << repetidas << " more than once, " << sobras << " not answered"
    << (st != 0 ? " (zuvlog failed)" : "");
  *texto = s.str();
  return faltas + repetidas + sobras + (st != 0 ? 1 : 0);
}

std::vector<int> Niveis(const std::string& v) {
  std::vector<int> r;
  std::stringstream s(v);
  std::string x;
  while (std::getline(s, x, ',')) {
    const int n = std::atoi(x.c_str());
    if (n < 1 || n > 64) Falha("levels are from 1 to 64 outstanding");
    r.push_back(n);
  }
  if (r.empty()) Falha("no level given");
  return r;
}

void Linha(const char* nome, const char* unidade, const char* por, const Carga& c) {
  std::printf("  %-6s %9.1f %-7s p50 %7.3f  p99 %7.3f  p99.9 %7.3f ms   CPU %7.1f us/%s   host CPU %6.1f us   %s\n",
              nome, c.Taxa(), unidade, Percentil(c.latencias_ms, 0.50), Percentil(c.latencias_ms, 0.99),
              Percentil(c.latencias_ms, 0.999), c.CpuPorPedidoUs(), por, c.HostPorPedidoUs(),
              c.falhas != 0 ? "FAILURES" : "");
}

// The datagrams of a sale as the queues carry them: the kind framing (4
// bytes) before the request, and before the answer with its route prefix.
constexpr size_t kEnquadramento = 4;

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Opcoes o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--module") o.modulo = v;
    else if (a == "--host") o.destino.host = v;
    else if (a == "--port") o.destino.porta = std::atoi(v.c_str());
    else if (a == "--path") o.destino.caminho = v;
    else if (a == "--ca") o.destino.ca = v;
    else if (a == "--sales") o.vendas = std::atoi(v.c_str());
    else if (a == "--levels") o.niveis = Niveis(v);
    else if (a == "--soak") o.soak = std::atoi(v.c_str());
    else if (a == "--floor-posts") o.posts_piso = std::atoi(v.c_str());
    else if (a == "--host-pid") o.host_pid = std::atoi(v.c_str());
    else if (a == "--zuvlog") o.zuvlog = v;
    else if (a == "--company") o.empresa = v;
    else Falha("bad argument");
  }
  if (o.modulo.empty() || o.destino.ca.empty() || o.destino.porta <= 0 || o.vendas < 1 || o.vendas > 200000 ||
      o.soak < 0 || o.soak > 200000 || o.posts_piso < 0 || o.posts_piso > 1000000)
    Falha("usage: --module PATH --port N --ca PEM [--sales N] [--levels 1,4,16,64] [--soak N] [--host-pid PID] "
          "[--zuvlog PATH]");
  if (o.destino.host != "127.0.0.1" && o.destino.host != "::1") Falha("the host must be a loopback address");

  Switch sw;
  const pid_t modulo = IniciaModulo(o.modulo);
  sw.EsperaModulo();
  Registro reg;

  // The company's opening, then a warm-up.
  sw.Envia(Mensagem(1, 1, "BNCH0000", 1, {}));
  for (;;) {
    const std::string a = sw.Le();
    if (Trn(a) == 1) {
      if (CodigoResp(a) != 0) Falha("terminal opening refused");
      break;
    }
  }
  const Carga aquece = Vendas(sw, 200, 1, modulo, 0, &reg);
  if (aquece.falhas != 0) Falha("warm-up sales were not approved (is the host answering \"00\"?)");
  const long rss_ocioso = MemoriaKb(modulo, "VmRSS:");

  const size_t tam_pedido = Mensagem(1, 32, "BNCH0000", 1, {"1500", kTrilha, ""}).size() + kEnquadramento;
  const size_t tam_resposta = reg.tam_resposta + kEnquadramento;
  const char* raiz = std::getenv("ZUVAN_DIR");
  const char* filas = std::getenv("ZUVAN_QUEUE_DIR");
  if (raiz == nullptr || filas == nullptr) Falha("ZUVAN_DIR and ZUVAN_QUEUE_DIR must be set");

  struct Nivel {
    int c;
    Carga m, p, fila, log;
    long rss;
    // The composite floor: CPU per sale of the steps no sale can avoid.
    double Composto() const { return fila.CpuPorPedidoUs() + log.CpuPorPedidoUs() + p.CpuPorPedidoUs(); }
  };
  std::vector<Nivel> res;
  int falhas = 0;
  for (int c : o.niveis) {
    // Floor first, then the module after a warm-up of its own at this level
    // (its pool grows to C connections): both measured in steady state.
    Nivel n{c, {}, {}, {}, {}, 0};
    const int posts = o.posts_piso > 0 ? o.posts_piso : std::max(o.vendas, 20000);
    n.p = PisoTls(o.destino, posts, c, o.host_pid);
    n.fila = PisoFila(filas, posts, c, tam_pedido, tam_resposta);
    n.log = PisoLog(raiz, posts, c);
    const Carga a = Vendas(sw, std::max(100, 4 * c), c, modulo, 0, &reg);
    n.m = Vendas(sw, o.vendas, c, modulo, o.host_pid, &reg);
    n.rss = MemoriaKb(modulo, "VmRSS:");
    falhas += a.falhas + n.m.falhas + n.p.falhas + n.fila.falhas + n.log.falhas;
    res.push_back(n);
  }

  std::vector<std::pair<int, long>> rss_soak;
  Carga soak;
  if (o.soak > 0) {
    soak = Vendas(sw, o.soak, 16, modulo, o.host_pid, &reg,
                  [&](int feitas) { rss_soak.emplace_back(feitas, MemoriaKb(modulo, "VmRSS:")); });
    falhas += soak.falhas;
  }

  sw.Envia(std::string());
  const int fim_modulo = EsperaFim(modulo, 60);
  std::string log_texto = "not checked (no --zuvlog)";
  int log_faltas = 0;
  if (!o.zuvlog.empty()) log_faltas = ConfereLog(o, reg, &log_texto);

  std::printf("whole-path sale benchmark: %d sales per level (floor: %d posts), read pause 0, host peer answering at once\n"
              "(module: zuvnorvask from request write to answer read; floor: bare mbed TLS client, same text,\n"
              " same peer, C kept-alive connections; CPU: user + system of the module / of the floor client)\n"
              "composite floor per sale: queue round trip (%zu-byte request, %zu-byte answer datagrams; CPU of the\n"
              " answering side) + log insert and rewrite under byte-0 locks (CPU) + bare TLS post (CPU)\n",
              o.vendas, o.posts_piso > 0 ? o.posts_piso : std::max(o.vendas, 20000), tam_pedido, tam_resposta);
  for (const Nivel& n : res) {
    std::printf("C=%d outstanding\n", n.c);
    Linha("module", "sales/s", "sale", n.m);
    Linha("floor", "posts/s", "post", n.p);
    Linha("queue", "trips/s", "trip", n.fila);
    Linha("log", "sales/s", "sale", n.log);
    const double p50m = Percentil(n.m.latencias_ms, 0.50), p50p = Percentil(n.p.latencias_ms, 0.50);
    const double p99m = Percentil(n.m.latencias_ms, 0.99), p99p = Percentil(n.p.latencias_ms, 0.99);
    std::printf("  ratio  rate %.3f   p99 %.2f   p50 added %+.3f ms   CPU %.2f   module RSS %ld kB\n",
                n.p.Taxa() > 0 ? n.m.Taxa() / n.p.Taxa() : 0, p99p > 0 ? p99m / p99p : 0, p50m - p50p,
                n.p.CpuPorPedidoUs() > 0 ? n.m.CpuPorPedidoUs() / n.p.CpuPorPedidoUs() : 0, n.rss);
    std::printf("  composite floor %.1f us/sale (queue %.1f + log %.1f + TLS %.1f)   module CPU / composite %.2f\n",
                n.Composto(), n.fila.CpuPorPedidoUs(), n.log.CpuPorPedidoUs(), n.p.CpuPorPedidoUs(),
                n.Composto() > 0 ? n.m.CpuPorPedidoUs() / n.Composto() : 0);
    if (n.c == 16) {
      const bool taxa = n.m.Taxa() >= 0.8 * n.p.Taxa() && n.m.Taxa() >= 1000;
      const bool p99 = p99m <= 1.5 * p99p, p50 = p50m - p50p <= 1.0;
      const bool cpu = n.m.CpuPorPedidoUs() <= 2 * n.p.CpuPorPedidoUs();
      std::printf("  targets at 16: rate >= 0.8 x floor and >= 1000/s: %s; p99 <= 1.5 x floor: %s; "
                  "p50 added <= 1 ms: %s; CPU <= 2 x floor: %s\n",
                  taxa ? "met" : "NOT met", p99 ? "met" : "NOT met", p50 ? "met" : "NOT met", cpu ? "met" : "NOT met");
      const double cm = n.m.CpuPorPedidoUs();
      std::printf("  sale path at 16: CPU <= 2.5 x composite floor: %s; CPU <= 3.5 x bare client: %s; rate >= 0.5 x "
                  "floor: %s; p50 added <= 0.5 ms: %s\n",
                  cm <= 2.5 * n.Composto() ? "met" : "NOT met", cm <= 3.5 * n.p.CpuPorPedidoUs() ? "met" : "NOT met",
                  n.m.Taxa() >= 0.5 * n.p.Taxa() ? "met" : "NOT met", p50m - p50p <= 0.5 ? "met" : "NOT met");
    }
  }
  if (o.soak > 0) {
    std::printf("soak: %d sales at 16 outstanding: %.1f sales/s, p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, "
                "CPU %.1f us/sale\n",
                o.soak, soak.Taxa(), Percentil(soak.latencias_ms, 0.5), Percentil(soak.latencias_ms, 0.99),
                Percentil(soak.latencias_ms, 0.999), soak.CpuPorPedidoUs());
    std::printf("  RSS (kB): idle after warm-up %ld;", rss_ocioso);
    for (const auto& [n, kb] : rss_soak) std::printf(" %dk %ld;", n / 1000, kb);
    std::printf("\n");
    if (rss_soak.size() >= 2) {
      const long d = rss_soak.back().second - rss_soak.front().second;
      std::printf("  RSS after %d minus after %d: %+ld kB (target <= +2048 kB): %s\n", rss_soak.back().first,
                  rss_soak.front().first, d, d <= 2048 ? "met" : "NOT met");
    }
  }
  std::printf("sales not approved: %d; answers for no sale outstanding or repeated NSUs: %d; approved without NSU: "
              "%d\n",
              falhas, reg.duplicadas, reg.sem_nsu);
  std::printf("log: %s\n", log_texto.c_str());
  std::printf("module exit status after the empty message: %d\n", fim_modulo);
  return falhas == 0 && reg.duplicadas == 0 && reg.sem_nsu == 0 && log_faltas == 0 ? 0 : 1;
}
