// zuvswitch: stands in for the switch for one network. It creates the
// network's answer queue, waits until the module has created its request
// queue, answers the module's presence requests, sends the terminal requests
// it is given and prints every answer decoded.
//
// Output lines begin with a word that scripts can look for: READY, MODULE,
// SENT, PRESENCE, ANSWER / FIELD / BAD / END (one answer), TIMEOUT, ERROR.
// Exit status: 0 when the expected answers arrived (or, with --serve, when
// the time ran out), 1 when the time ran out first, 2 for a usage error, 3
// when a queue failed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "pedido_pdv.h"
#include "resposta_pdv.h"
#include "vxpr/vx_errno.h"

namespace {

const char kUso[] =
    "usage: zuvswitch --net N [--legacy] [--send 'key=value ...'] [--file PATH]\n"
    "                 [--wait-answers N] [--timeout SECONDS] [--serve]\n"
    "  --net N           network number (263 for Norvask)\n"
    "  --legacy          legacy queue framing (modules built as \"legado\")\n"
    "  --send SPEC       a terminal request, repeatable, sent in order:\n"
    "                    class= code= term= chan= seq= emp= fmt= w16= w18= data=... hex=...\n"
    "                    (%XX in a value is the byte XX; see pedido_pdv.h)\n"
    "  --file PATH       requests, one SPEC per line ('#' starts a comment)\n"
    "  --wait-answers N  answers to wait for (default: one per request)\n"
    "  --timeout S       give up after S seconds (default 10; 0 with --serve: never)\n"
    "  --serve           keep answering presence and printing answers until the time-out\n";

// rede -1 means --net was not given. esperadas -1 means "one per request" and is replaced once all
// requests are known.
struct Opcoes {
  int rede = -1;
  bool legado = false;
  std::vector<std::string> pedidos;
  long esperadas = -1;
  long timeout_s = 10;
  bool serve = false;
};

// Adds a newline if it is missing and flushes every line, so a reader on a pipe sees each line as
// it is printed.
void Linha(const std::string& s) {
  fputs(s.c_str(), stdout);
  if (s.empty() || s.back() != '\n') fputc('\n', stdout);
  fflush(stdout);
}

// Skips blank lines and lines whose first non-blank character is '#'. Other lines are kept whole
// and appended after the requests already collected, in command-line order.
bool LeArquivo(const char* caminho, std::vector<std::string>* out) {
  std::ifstream f(caminho);
  if (!f) return false;
  std::string l;
  while (std::getline(f, l)) {
    const size_t c = l.find_first_not_of(" \t\r");
    if (c == std::string::npos || l[c] == '#') continue;
    out->push_back(l);
  }
  return true;
}

// Decimal only. Overflow makes strtol return LONG_MIN or LONG_MAX, and both fail every range check
// used here.
bool LeNumero(const char* s, long min, long max, long* out) {
  char* fim = nullptr;
  const long v = strtol(s, &fim, 10);
  if (fim == s || *fim != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Returns 0 or 2, and --help exits 0. A numeric option whose value does not parse falls through to
// the bad-argument branch. Requests stay as text here and are built in main.
int Opcoes_(int argc, char** argv, Opcoes* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool tem = i + 1 < argc;
    long v = 0;
    if (a == "--net" && tem && LeNumero(argv[i + 1], 0, 46655, &v)) {
      o->rede = static_cast<int>(v);
      ++i;
    } else if (a == "--legacy") {
      o->legado = true;
    } else if (a == "--send" && tem) {
      o->pedidos.push_back(argv[++i]);
    } else if (a == "--file" && tem) {
      if (!LeArquivo(argv[++i], &o->pedidos)) {
        fprintf(stderr, "zuvswitch: cannot read %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--wait-answers" && tem && LeNumero(argv[i + 1], 0, 1000000, &v)) {
      o->esperadas = v;
      ++i;
    } else if (a == "--timeout" && tem && LeNumero(argv[i + 1], 0, 86400, &v)) {
      o->timeout_s = v;
      ++i;
    } else if (a == "--serve") {
      o->serve = true;
    } else if (a == "-h" || a == "--help") {
      fputs(kUso, stdout);
      exit(0);
    } else {
      fprintf(stderr, "zuvswitch: bad argument '%s'\n%s", a.c_str(), kUso);
      return 2;
    }
  }
  if (o->rede < 0) {
    fprintf(stderr, "zuvswitch: --net is required\n%s", kUso);
    return 2;
  }
  // With no deadline, a run without --serve could wait forever for the module or the answers, so
  // that combination is refused.
  if (o->timeout_s == 0 && !o->serve) {
    fprintf(stderr, "zuvswitch: --timeout 0 only with --serve\n");
    return 2;
  }
  if (o->esperadas < 0) o->esperadas = static_cast<long>(o->pedidos.size());
  return 0;
}

// Ends a blocking queue read at the deadline by setting the reader's wake-up
// event. Stopped early when the work is done.
class Vigia {
 public:
  // With zero seconds no thread starts: passou() stays false and esgotado() never becomes true.
  // Otherwise the thread sleeps until the deadline or until Para. At the deadline it sets
  // esgotado_ before waking the reader, so main sees the flag when the interrupted read returns.
  Vigia(FilaMsg* fila, long segundos) : fila_(fila) {
    if (segundos <= 0) return;
    fim_ = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    t_ = std::thread([this] {
      std::unique_lock<std::mutex> l(m_);
      if (!cv_.wait_until(l, fim_, [this] { return parar_; })) {
        esgotado_ = true;
        VX_MsgQueueWake(fila_);
      }
    });
  }
  ~Vigia() { Para(); }
  // Stops the thread; after this it never touches the queue again.
  void Para() {
    {
      std::lock_guard<std::mutex> l(m_);
      parar_ = true;
    }
    cv_.notify_all();
    if (t_.joinable()) t_.join();
  }
  bool esgotado() const { return esgotado_.load(); }
  // Checks the clock directly; main uses it while polling for the request queue, before any read
  // is blocked. After Para it returns false.
  bool passou() const {
    return t_.joinable() && std::chrono::steady_clock::now() >= fim_;
  }

 private:
  FilaMsg* fila_;
  std::chrono::steady_clock::time_point fim_{};
  std::mutex m_;
  std::condition_variable cv_;
  bool parar_ = false;
  // Atomic because the watchdog thread writes it while main reads it.
  std::atomic<bool> esgotado_{false};
  std::thread t_;
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  Opcoes o;
  if (int rc = Opcoes_(argc, argv, &o); rc != 0) return rc;

  // All requests are built before any queue exists, so a bad description exits with 2 having
  // created nothing.
  std::vector<PedidoPdv> pedidos(o.pedidos.size());
  for (size_t i = 0; i < o.pedidos.size(); ++i) {
    std::string erro;
    if (!MontaPedidoPdv(o.pedidos[i], &pedidos[i], &erro)) {
      fprintf(stderr, "zuvswitch: request %zu: %s\n", i + 1, erro.c_str());
      return 2;
    }
  }

  char nome_pedidos[VX_MSGQUEUE_NAME_MAX + 1], nome_respostas[VX_MSGQUEUE_NAME_MAX + 1];
  VX_PdvNomeFilas(o.rede, nome_pedidos, sizeof nome_pedidos, nome_respostas, sizeof nome_respostas);
  // The switch reads what the module writes and the other way round.
  const uint32_t modo_leitura = o.legado ? VX_MSGQUEUE_MODE_LEGACY_READ : VX_MSGQUEUE_MODE_KIND;
  const uint32_t modo_escrita = o.legado ? VX_MSGQUEUE_MODE_LEGACY_WRITE : VX_MSGQUEUE_MODE_KIND;

  FilaMsg* respostas = nullptr;
  // The switch creates the answer queue; the request queue belongs to the module and is only
  // opened.
  int rc = VX_MsgQueueCreate(&respostas, nome_respostas, modo_leitura);
  if (rc != VX_SUCCESS) {
    Linha(std::string("ERROR creating ") + nome_respostas + ": " + VX_ErrorName(rc));
    return 3;
  }
  Linha(std::string("READY answer-queue=") + nome_respostas);

  // Started before the wait for the module, so that wait and the answer loop share one deadline.
  Vigia vigia(respostas, o.timeout_s);
  FilaMsg* pedidos_fila = nullptr;
  for (;;) {
    rc = VX_MsgQueueOpen(&pedidos_fila, nome_pedidos, modo_escrita);
    if (rc == VX_SUCCESS) break;
    pedidos_fila = nullptr;
    // A missing or refusing queue means the module is not up yet; it is polled every 100 ms. Any
    // other error ends the run with 3.
    if (rc != VX_ENOENT && rc != VX_ECONNREFUSED) {
      Linha(std::string("ERROR opening ") + nome_pedidos + ": " + VX_ErrorName(rc));
      vigia.Para();
      VX_MsgQueueClose(respostas);
      return 3;
    }
    if (vigia.passou()) {
      Linha(std::string("TIMEOUT waiting for ") + nome_pedidos);
      vigia.Para();
      VX_MsgQueueClose(respostas);
      return o.serve ? 0 : 1;
    }
    usleep(100 * 1000);
  }
  Linha(std::string("MODULE request-queue=") + nome_pedidos);

  int status = 0;
  // Each request is echoed before it is written. A failed write stops the remaining requests, and
  // status 3 skips the read loop.
  for (auto& p : pedidos) {
    Linha(EcoPedidoPdv(p));
    rc = VX_MsgQueueWrite(pedidos_fila, p.bytes.data(), p.bytes.size());
    // Requests carry tracks and PIN blocks: wipe them once sent.
    memset(p.bytes.data(), 0, p.bytes.size());
    for (auto& t : p.textos) memset(t.data(), 0, t.size());
    if (rc != VX_SUCCESS) {
      Linha(std::string("ERROR sending: ") + VX_ErrorName(rc));
      status = 3;
      break;
    }
  }

  long recebidas = 0;
  std::vector<uint8_t> buf(MQ_MAX_MESSAGE);
  // Without --serve the loop stops after esperadas answers, and with 0 it never reads.
  while (status == 0 && (o.serve || recebidas < o.esperadas)) {
    size_t n = 0;
    rc = VX_MsgQueueRead(respostas, buf.data(), buf.size(), &n);
    // A presence request is answered at once and not counted as an answer.
    if (rc == VX_NEGREQUEST) {
      Linha("PRESENCE request");
      const int r2 = VX_MsgQueueWriteControl(pedidos_fila, VX_MSGQUEUE_PRESENCE_ANSWER);
      Linha(std::string("PRESENCE answered rc=") + VX_ErrorName(r2));
      continue;
    }
    if (rc == VX_EINTR && vigia.esgotado()) {
      Linha("TIMEOUT after " + std::to_string(recebidas) + " answers");
      status = o.serve ? 0 : 1;
      break;
    }
    if (rc != VX_SUCCESS) {
      Linha(std::string("BAD read: ") + VX_ErrorName(rc));
      // These errors skip only the one message; any other error ends the run with 3.
      if (rc == VX_EMSGSIZE || rc == VX_EBADMSG || rc == VX_ENOBUFS) continue;
      status = 3;
      break;
    }
    std::string texto;
    DecodificaRespostaPdv(buf.data(), n, &texto);
    Linha(texto);
    ++recebidas;
  }
  // The watchdog is stopped before the queue it may wake is closed.
  vigia.Para();
  VX_MsgQueueClose(pedidos_fila);
  VX_MsgQueueClose(respostas);
  return status;
}
