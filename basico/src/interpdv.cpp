// Terminal queues: start-up, reading and sending (see interpdv.h).
//
// Invariants kept here:
//  - only the reading thread (with the reading turn: its holder) touches
//    the request queue, except VX_PdvInterrompe, which only sets the
//    queue's wake-up event, and espera_vez_pdv, which only waits for the
//    turn;
//  - the answer queue, its must-reopen flag and every write on it are used
//    only under the writer lock, so a reopening never races a send;
//  - every buffer that held a terminal message is zeroed before it is freed
//    or handed back: requests carry tracks and PIN blocks.
#include "basico/interpdv.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/console.h"
#include "basico/monitor.h"
#include "basico/rot_aux.h"
#include "biblzuvan/msgqueue.h"
#include "mailslot/mailslot.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "BASICO";
constexpr const char kFonte[] = "basico\\interpdv";

struct Estado {
  bool iniciado = false;
  FilaMsg* escrita = nullptr;  // request queue: we read terminal requests here
  FilaMsg* leitura = nullptr;  // answer queue: we write answers here
  bool reabre = false;         // answer queue closed after a failed write
  uint32_t modo_escrita = VX_MSGQUEUE_MODE_KIND;
  uint32_t modo_leitura = VX_MSGQUEUE_MODE_KIND;
  bool inteira = false;        // trace whole messages, else the 30-byte header
  char nome_escrita[VX_MSGQUEUE_NAME_MAX + 1] = {};
  char nome_leitura[VX_MSGQUEUE_NAME_MAX + 1] = {};
};

Estado g;
VX_MUTEX g_trava;  // the writer lock, set up by the first start-up
bool g_trava_pronta = false;
std::atomic<bool> g_interrompido{false};

[[noreturn]] void Encerra(const char* texto) {
  env_lin_status(texto);
  VX_AuditDescarrega();
  fflush(stdout);
  _exit(1);
}

void Alerta(const char* funcao, int line, const char* formato, int valor) {
  char texto[128];
  snprintf(texto, sizeof texto, formato, valor);
  VX_Alerta(kModulo, funcao, kFonte, line, texto);
}

// The transform that the switch applies to every message in both directions.
// The switch side of this installation (tools/zuvswitch) exchanges messages
// in clear, so the transform keeps every byte; it stays a separate step so
// that a keyed transform can take its place without touching the callers.
void ProtegeMensagem(uint8_t* /*dados*/, size_t /*n*/) {}

// Service-field tags whose values are never card data.
bool TagDeServico(const char* s, size_t n) {
  static constexpr const char* kTags[] = {"ECHO:", "PERG:", "PRODC:", "CONSPRO:", "FUELCTRL:", "CONT:"};
  for (const char* t : kTags) {
    const size_t tl = strlen(t);
    if (n < tl) continue;
    bool igual = true;
    for (size_t i = 0; i < tl && igual; ++i) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      igual = c == t[i];
    }
    if (igual) return true;
  }
  return false;
}

// Audit record of a terminal message: the header only, or (build types 3
// and 5) the whole message. A request's positional strings hold the track
// and the PIN block, so in a whole trace of a received message every data
// string but the known service fields is overwritten with '*'.
void Rastreia(uint8_t tipo, const uint8_t* msg, size_t n, const char* funcao, int line) {
  if (!g.inteira || n <= PDV_CABECALHO) {
    VX_AuditGrava(tipo, msg, n < PDV_CABECALHO ? n : PDV_CABECALHO, nullptr, 0, kModulo, funcao,
                  kFonte, line);
    return;
  }
  if (tipo != AUDIT_PDV_RECEBIDA) {
    VX_AuditGrava(tipo, msg, n, nullptr, 0, kModulo, funcao, kFonte, line);
    return;
  }
  auto* copia = static_cast<uint8_t*>(VX_Malloc(n));
  if (copia == nullptr) {
    VX_AuditGrava(tipo, msg, PDV_CABECALHO, nullptr, 0, kModulo, funcao, kFonte, line);
    return;
  }
  memcpy(copia, msg, n);
  size_t p = PDV_CABECALHO;
  while (p < n) {
    size_t q = p;
    while (q < n && copia[q] != 0) ++q;
    if (!TagDeServico(reinterpret_cast<const char*>(copia + p), q - p)) memset(copia + p, '*', q - p);
    p = q + 1;
  }
  VX_AuditGrava(tipo, copia, n, nullptr, 0, kModulo, funcao, kFonte, line);
  memset(copia, 0, n);
  VX_Free(copia);
}

// One send with its retries: a message (controle 0) or an empty control
// message. Runs under the writer lock.
int EnviaPdvQueue(const uint8_t* dados, size_t n, int controle) {
  VX_FRAME(kModulo, "EnviaPdvQueue", kFonte);
  VX_MutexLock(&g_trava);
  int rc = VX_ENOTCONN;
  for (int tentativa = 0; tentativa < PDV_TENTATIVAS; ++tentativa) {
    if (tentativa > 0) poll(nullptr, 0, PDV_INTERVALO_MS);
    if (g.reabre || g.leitura == nullptr) {
      rc = VX_MsgQueueOpen(&g.leitura, g.nome_leitura, g.modo_leitura);
      if (rc != VX_SUCCESS) {
        g.leitura = nullptr;
        continue;
      }
      g.reabre = false;
    }
    rc = controle != 0 ? VX_MsgQueueWriteControl(g.leitura, controle)
                       : VX_MsgQueueWrite(g.leitura, dados, n);
    // The legacy framing has no control messages: nothing to send then.
    if (controle != 0 && rc == VX_ENOSYS) rc = VX_SUCCESS;
    if (rc == VX_SUCCESS) break;
    Alerta("EnviaPdvQueue", __LINE__, "Erro - DosWriteQueue %d", rc);
    VX_MsgQueueClose(g.leitura);
    g.leitura = nullptr;
    g.reabre = true;
  }
  VX_MutexUnlock(&g_trava);
  return rc;
}

}  // namespace

void inicia_comunicacao_pdv(const VX_BASICO_META* md, size_t tam) {
  VX_FRAME(kModulo, "inicia_comunicacao_pdv", kFonte);
  if (md == nullptr || tam != sizeof(VX_BASICO_META)) {
    // A programming error of the caller: the record cannot be read.
    VX_AlertaAudit(kModulo, "inicia_comunicacao_pdv", kFonte, __LINE__,
                   "TamMd == sizeof (VX_BASICO_META)");
    Encerra("TamMd == sizeof (VX_BASICO_META)");
  }
  if (VX_PdvNomeFilas(md->rede, g.nome_escrita, sizeof g.nome_escrita, g.nome_leitura,
                      sizeof g.nome_leitura) != VX_SUCCESS) {
    Alerta("inicia_comunicacao_pdv", __LINE__, "Falha na inicializacao da comunicacao interna (%d)",
           VX_EINVAL);
    Encerra("Falha na inicializacao da comunicacao interna");
  }
  g.inteira = md->tipo_compilacao == 3 || md->tipo_compilacao == 5;
  if (!g_trava_pronta) {
    if (VX_MutexInit(&g_trava, VX_MUTEX_RECURSIVE) != VX_SUCCESS) Encerra("Erro - VX_MutexInit");
    g_trava_pronta = true;
  }
  const bool legado = md->tipo_build != nullptr && strcmp(md->tipo_build, "legado") == 0;
  g.modo_escrita = legado ? VX_MSGQUEUE_MODE_LEGACY_READ : VX_MSGQUEUE_MODE_KIND;
  g.modo_leitura = legado ? VX_MSGQUEUE_MODE_LEGACY_WRITE : VX_MSGQUEUE_MODE_KIND;
  g_interrompido.store(false);

  const int rc = VX_MsgQueueCreate(&g.escrita, g.nome_escrita, g.modo_escrita);
  if (console_ativo()) {
    console_printf("DosCreateQueue WR (%s) rc %d\n", g.nome_escrita, rc);
    console_printf("Entrando loop DosOpenQueue RD (%s)\n", g.nome_leitura);
  }
  if (rc == VX_EPERM) {
    // The queue directory could let another user read terminal requests:
    // say which one and what it must be.
    g.escrita = nullptr;
    char texto[256];
    snprintf(texto, sizeof texto,
             "Diretorio de filas %.120s recusado: deve pertencer ao usuario do modulo, sem acesso de grupo e outros",
             MS_QueueDir());
    VX_AlertaAudit(kModulo, "inicia_comunicacao_pdv", kFonte, __LINE__, texto);
    Encerra(texto);
  }
  if (rc != VX_SUCCESS) {
    g.escrita = nullptr;
    Alerta("inicia_comunicacao_pdv", __LINE__, "Falha na inicializacao da comunicacao interna (%d)", rc);
    Encerra("Falha na inicializacao da comunicacao interna");
  }
  // The switch creates the answer queue; wait for it as long as it takes.
  VX_MutexLock(&g_trava);
  while (VX_MsgQueueOpen(&g.leitura, g.nome_leitura, g.modo_leitura) != VX_SUCCESS) {
    g.leitura = nullptr;
    poll(nullptr, 0, PDV_INTERVALO_MS);
  }
  g.reabre = false;
  g.iniciado = true;
  VX_MutexUnlock(&g_trava);
  EnviaPdvQueue(nullptr, 0, VX_MSGQUEUE_PRESENCE_REQUEST);
}

int recebe_pdv(void* buffer, size_t size) {
  VX_FRAME(kModulo, "recebe_pdv", kFonte);
  if (buffer == nullptr || size == 0) return 0;
  if (size > PDV_MAX_LEITURA) size = PDV_MAX_LEITURA;
  memset(buffer, 0, size);
  if (g.escrita == nullptr) return 0;
  auto* msg = static_cast<uint8_t*>(buffer);
  for (;;) {
    if (g_interrompido.load()) return 0;
    size_t n = 0;
    const int rc = VX_MsgQueueRead(g.escrita, msg, size, &n);
    if (rc == VX_SUCCESS) {
      ProtegeMensagem(msg, n);
      Rastreia(AUDIT_PDV_RECEBIDA, msg, n, "recebe_pdv", __LINE__);
      return static_cast<int>(n);
    }
    if (rc == VX_NEGREQUEST) {
      EnviaPdvQueue(nullptr, 0, VX_MSGQUEUE_PRESENCE_ANSWER);
      continue;
    }
    if (rc == VX_EINTR && g_interrompido.load()) return 0;
    Alerta("recebe_pdv", __LINE__, "Erro - VX_MsgQueueRead retornou %d", rc);
    // A cut message may hold part of a track: never leave it behind.
    memset(msg, 0, size);
    // A datagram over the queue's limit is consumed just like an oversized
    // message, so one bad writer must not stop the module.
    if (rc == VX_EMSGSIZE || rc == VX_EBADMSG || rc == VX_ENOBUFS) continue;
    Encerra("Erro critico de leitura em VX_MsgQueueRead");
  }
}

int espera_vez_pdv(int timeout_ms) {
  if (g.escrita == nullptr) return -1;
  const int rc = VX_MsgQueueWaitTurn(g.escrita, timeout_ms);
  if (rc == VX_SUCCESS) return 1;
  return rc == VX_ETIMEDOUT ? 0 : -1;
}

void cede_vez_pdv() {
  if (g.escrita != nullptr) VX_MsgQueueReleaseTurn(g.escrita);
}

int EnviaMensagemPdv(void* resposta, size_t tamanho) {
  VX_FRAME(kModulo, "EnviaMensagemPdv", kFonte);
  if (resposta == nullptr) return VX_EINVAL;
  auto* r = static_cast<uint8_t*>(resposta);
  // Without the reply channel the switch cannot route the answer.
  if (tamanho < PDV_OFS_CANAL + 3 || tamanho > PDV_MAX_LEITURA - 2) {
    memset(r, 0, tamanho);
    return tamanho > PDV_MAX_LEITURA - 2 ? VX_EMSGSIZE : VX_EINVAL;
  }
  if (!g.iniciado) {
    memset(r, 0, tamanho);
    return VX_ENOTCONN;
  }
  auto* buf = static_cast<uint8_t*>(VX_Malloc(tamanho + 2));
  if (buf == nullptr) {
    VX_Alerta(kModulo, "EnviaMensagemPdv", kFonte, __LINE__, "Erro - VX_MemMallocEx");
    Encerra("Erro - VX_MemMallocEx");
  }
  Rastreia(AUDIT_PDV_ENVIADA, r, tamanho, "EnviaMensagemPdv", __LINE__);
  unsigned rota = 0;
  for (size_t i = PDV_OFS_CANAL; i < PDV_OFS_CANAL + 3 && r[i] >= '0' && r[i] <= '9'; ++i)
    rota = rota * 10 + (r[i] - '0');
  buf[0] = static_cast<uint8_t>(rota & 0xFF);
  buf[1] = static_cast<uint8_t>(rota >> 8);
  memcpy(buf + 2, r, tamanho);
  ProtegeMensagem(buf, tamanho + 2);
  const int rc = EnviaPdvQueue(buf, tamanho + 2, 0);
  memset(buf, 0, tamanho + 2);
  VX_Free(buf);
  memset(r, 0, tamanho);
  return rc;
}

void VX_PdvInterrompe() {
  g_interrompido.store(true);
  if (g.escrita != nullptr) VX_MsgQueueWake(g.escrita);
}

void termina_comunicacao_pdv() {
  VX_MutexLock(&g_trava);
  if (g.leitura != nullptr) VX_MsgQueueClose(g.leitura);
  g.leitura = nullptr;
  if (g.escrita != nullptr) VX_MsgQueueClose(g.escrita);
  g.escrita = nullptr;
  g.reabre = false;
  g.iniciado = false;
  VX_MutexUnlock(&g_trava);
  g_interrompido.store(false);
}
