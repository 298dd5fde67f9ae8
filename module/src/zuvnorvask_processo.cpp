// Process-wide settings of the module and the answers to the terminal.
#include "norvask/zuvnorvask_processo.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "basico/interpdv.h"
#include "basico/monitor.h"
#include "basico/nbibllog.h"
#include "norvask/zuvnorvask_recupera.h"
#include "norvask/zuvnorvask_resposta.h"
#include "vxpr/vx_inifile.h"

namespace {

InfoHttp g_info_http{};
std::atomic<bool> g_simulador{false};
int32_t g_console = 0;
constexpr int kPausaPadraoMs = 500;
// Read by norvask_pausa_leitura_ms and replaced only by norvask_le_pausa_leitura; relaxed order
// suffices for this lone value.
std::atomic<int> g_pausa_ms{kPausaPadraoMs};

// Each thread keeps its own date text. data_texto fills it on first use, and it is renewed only
// when atualiza_data_texto runs on that same thread.
thread_local char t_data_texto[16];

int Envia(void* msg, size_t n) { return EnviaMensagemPdv(msg, n); }

}  // namespace

InfoHttp* norvask_info_http() { return &g_info_http; }

bool norvask_simulador() { return g_simulador.load(std::memory_order_relaxed); }
void norvask_define_simulador(bool s) { g_simulador.store(s, std::memory_order_relaxed); }
int32_t* norvask_console() { return &g_console; }

int norvask_pausa_leitura_ms() { return g_pausa_ms.load(std::memory_order_relaxed); }

void norvask_le_pausa_leitura() {
  // Only a shorter pause may be chosen: a value out of range keeps the
  // default rather than turning the loop into a busy one or a stall.
  int v = VX_InifileGetInt("Geral", "PausaLeituraMs", kPausaPadraoMs, NORVASK_INI);
  if (v < 0 || v > kPausaPadraoMs) v = kPausaPadraoMs;
  g_pausa_ms.store(v, std::memory_order_relaxed);
}

void atualiza_data_texto() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  // MM/DD/YY is eight characters plus the terminator, well within the 16-byte buffer.
  strftime(t_data_texto, sizeof t_data_texto, "%m/%d/%y", &tm);
}

const char* data_texto() {
  if (t_data_texto[0] == '\0') atualiza_data_texto();
  return t_data_texto;
}

void data_mmdd(char out[5], int dias_antes) {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  // Noon of the day keeps the step back clear of daylight-saving changes.
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  // mktime normalises an out-of-range day: on March 1 with dias_antes 1, day 0 becomes the last
  // day of February, giving "0228" or "0229".
  tm.tm_mday -= dias_antes;
  tm.tm_isdst = -1;
  time_t d = mktime(&tm);
  struct tm r {};
  localtime_r(&d, &r);
  char texto[16];
  snprintf(texto, sizeof texto, "%02d%02d", r.tm_mon + 1, r.tm_mday);
  // Copies the four digits and their terminator, so out must hold five bytes.
  memcpy(out, texto, 5);
}

int responde(uint8_t codigo, const char* texto, const char* resposta, const uint8_t* req) {
  return responde_pdv(codigo, texto, resposta, req, Envia);
}

int responde_cabecalho(const uint8_t* req) {
  uint8_t msg[MSGPDV_CABECALHO];
  size_t n = monta_resposta_cabecalho(msg, req);
  return EnviaMensagemPdv(msg, n);
}

int envia_difusao_abertura() {
  uint8_t msg[36];
  size_t n = monta_difusao_abertura(msg);
  return EnviaMensagemPdv(msg, n);
}

int insere_trn(RegistroTrn* reg, const ExtensaoTrn* ext) {
  const int rc = VX_LogInsereCacheV(nullptr, reg->empresa, nullptr, reg, ext, nullptr, 0, LOG_DEST_NSU_Z, reg->nsu,
                                    LOG_DEST_MMDD_Z, reg->data, LOG_DEST_HHMMSS_Z, reg->hora, 0);
  // This process's workers own the record: recovery must never take it.
  if (rc == VX_SUCCESS) recupera_nota_insercao(reg->empresa, reg->data, reg->nsu);
  return rc;
}

// Installs this company's answer context for the enclosing scope; the destructor sets it back to
// null, so nothing keeps pointing at this object after it is gone.
ContextoRespEmpresa::ContextoRespEmpresa(EmpresaRede* e, const char* mmdd) {
  ctx_.estado_empresa = &e->estado;
  ctx_.cnf = e->cnf;
  // Only four bytes of mmdd are taken, and the copy is terminated here.
  memcpy(ctx_.data_log, mmdd, 4);
  ctx_.data_log[4] = '\0';
  ctx_.ticket_reduzido = e->ticket_reduzido;
  ctx_.envia = Envia;
  DefineContextoResp(&ctx_);
}

ContextoRespEmpresa::~ContextoRespEmpresa() { DefineContextoResp(nullptr); }

// _exit runs no atexit handlers and flushes no stdio buffers, so the audit and stdout are flushed
// first.
void norvask_encerra(int status) {
  VX_AuditDescarrega();
  fflush(stdout);
  _exit(status);
}
