// The audit writer: one file per module and day, named after the minute it
// was opened, records appended whole under one process-wide lock.
//
// Invariants kept under g_lock:
//  - g_arq is the open file or null; g_dia is the "MMDD" in its name;
//  - with no file, an opening is tried at most every 300 s (g_ultima_tentativa);
//  - every 1000th record re-reads the network's audit switch;
//  - a flush happens when 10 s passed since the last one or the clock went back;
//  - g_pendente tells that records were written after the last flush, so a
//    periodic check (VX_AuditDescarregaVencida) can write them out when no
//    further record comes to do it: the 10 s rule limits how often the file
//    is flushed, never how long a record waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "basico/audit_registro.h"
#include "monitor_internal.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_path.h"

namespace {

constexpr const char kAuditIni[] = "/zuvan/./config/audit.ini";
constexpr long kReaberturaSeg = 300;
constexpr long kFlushSeg = 10;
constexpr unsigned kVerificaCada = 1000;

std::mutex g_lock;
FILE* g_arq = nullptr;
char g_dia[16];
long g_ultima_tentativa = -1;  // -1: never tried
long g_ultimo_flush = 0;
unsigned g_registros = 0;
bool g_pendente = false;
long (*g_relogio)() = nullptr;
// Read without the lock by the module's metrics.
std::atomic<uint64_t> g_gravados{0};
std::atomic<uint64_t> g_falhas{0};

long Agora() { return g_relogio ? g_relogio() : static_cast<long>(time(nullptr)); }

// Plain trace record of level 20, module "AUDIT": the handler's level filter
// keeps it away from every destination, so a failing audit never recurses.
void Nota(const char* texto) {
  VX_TRACEMSG_TYPE t{"AUDIT", VX_TraceFrameCurrent()};
  VX_TRACEMSG r{};
  memcpy(r.tag, "VX_TRACEMSG", 12);
  r.type = &t;
  r.module = "AUDIT";
  r.function = texto;
  r.file = "basico\\monitor";
  r.level = VX_TRACE_LEVEL_EXCEPTION;
  VX_TraceDispatch(&r);
}

bool AuditLigado(int rede) {
  const int padrao = VX_InifileGetInt("Geral", "EstadoPadraoAudit", 1, kAuditIni);
  char chave[16];
  snprintf(chave, sizeof chave, "%d", rede);
  return VX_InifileGetInt("ControleAudit", chave, padrao, kAuditIni) != 0;
}

void Fecha() {
  if (g_arq != nullptr) fclose(g_arq);
  g_arq = nullptr;
  g_pendente = false;
}

// Makes each missing directory of path (a directory, not a file) with 0750:
// audit files hold terminal and host traffic.
int CriaDiretorio(const char* dir) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string parte = p.substr(0, i);
    if (mkdir(parte.c_str(), 0750) != 0 && errno != EEXIST) return VX_ErrorFromSystem(errno);
  }
  return VX_SUCCESS;
}

int CriaHandleAudit(int rede, long agora) {
  if (rede < 0 || rede > 999) return VX_EINVAL;
  char dir_cfg[VX_PATH_MAX];
  VX_InifileGetString("Geral", "DiretorioAudit", "/zuvan/./audit", dir_cfg, sizeof dir_cfg, kAuditIni);
  if (!AuditLigado(rede)) return VX_EACCES;
  g_ultima_tentativa = agora;
  char dir[VX_PATH_MAX];
  int rc = VX_PathResolve(dir_cfg, dir, sizeof dir);
  if (rc == VX_SUCCESS) rc = CriaDiretorio(dir);
  if (rc != VX_SUCCESS) {
    Nota("Nao conseguiu criar arquivo de audit.");
    return rc;
  }
  time_t t = agora;
  struct tm tm;
  localtime_r(&t, &tm);
  char nome[VX_PATH_MAX + 32];
  snprintf(nome, sizeof nome, "%s/%02d%02d%02d%02d.%03d", dir, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, rede);
  char resolvido[VX_PATH_MAX];
  if (VX_PathResolve(nome, resolvido, sizeof resolvido) != VX_SUCCESS) {
    Nota("Nao conseguiu criar arquivo de audit.");
    return VX_ENAMETOOLONG;
  }
  const int fd = open(resolvido, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    Nota("Nao conseguiu criar arquivo de audit.");
    return VX_ErrorFromSystem(errno);
  }
  g_arq = fdopen(fd, "ab");
  if (g_arq == nullptr || fseek(g_arq, 0, SEEK_END) != 0) {
    if (g_arq == nullptr) close(fd);
    Fecha();
    Nota("Nao conseguiu reposicionar arquivo de audit.");
    return VX_EIO;
  }
  snprintf(g_dia, sizeof g_dia, "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
  g_registros = 0;
  g_ultimo_flush = agora;
  return VX_SUCCESS;
}

// Writes v (0..99) as two digits at p: every record needs its time and
// the day of its file, and these are the only numbers formatted per record.
void DoisDigitos(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "MMDD" of tm, as the file's name holds it.
void Dia(const struct tm& tm, char (&dia)[16]) {
  DoisDigitos(dia, tm.tm_mon + 1);
  DoisDigitos(dia + 2, tm.tm_mday);
  dia[4] = '\0';
}

// tm is agora in local time.
int GravacaoRegistro(int rede, long agora, const struct tm& tm, const std::string& registro) {
  if (g_arq == nullptr) {
    if (g_ultima_tentativa >= 0 && agora - g_ultima_tentativa < kReaberturaSeg &&
        agora >= g_ultima_tentativa)
      return VX_ETIMEDOUT;
    const int rc = CriaHandleAudit(rede, agora);
    if (rc != VX_SUCCESS) return rc;
  } else {
    if (++g_registros % kVerificaCada == 0 && !AuditLigado(rede)) {
      Fecha();
      return VX_EACCES;
    }
    char dia[16];
    Dia(tm, dia);
    if (strcmp(dia, g_dia) != 0) {
      Fecha();
      const int rc = CriaHandleAudit(rede, agora);
      if (rc != VX_SUCCESS) return rc;
    }
  }
  g_pendente = true;
  if (fwrite(registro.data(), 1, registro.size(), g_arq) != registro.size()) return VX_EFAULT;
  if (agora - g_ultimo_flush >= kFlushSeg || agora < g_ultimo_flush) {
    fflush(g_arq);
    g_ultimo_flush = agora;
    g_pendente = false;
  }
  return VX_SUCCESS;
}

// Wipes a string's storage before it is released: records may hold
// terminal messages.
struct Apagavel {
  std::string s;
  ~Apagavel() {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
  }
};

}  // namespace

namespace monitor {

int GravaAudit(const VX_TRACEMSG*, const TRACE_GRAVAAUDIT_T* a) {
  const int rede = VX_BasicoRede();
  const long agora = Agora();
  time_t t = agora;
  struct tm tm;
  localtime_r(&t, &tm);
  char hhmmss[9];
  DoisDigitos(hhmmss, tm.tm_hour);
  hhmmss[2] = ':';
  DoisDigitos(hhmmss + 3, tm.tm_min);
  hhmmss[5] = ':';
  DoisDigitos(hhmmss + 6, tm.tm_sec);
  hhmmss[8] = '\0';
  Apagavel registro;
  AuditMontaRegistro(registro.s, hhmmss, a->kind, a->data, a->length, a->masks, a->mask_count,
                     a->head.frame);
  std::lock_guard<std::mutex> g(g_lock);
  const int rc = GravacaoRegistro(rede, agora, tm, registro.s);
  // A trail the operator switched off loses nothing; any other failure
  // loses this record.
  if (rc == VX_SUCCESS)
    g_gravados.fetch_add(1, std::memory_order_relaxed);
  else if (rc != VX_EACCES)
    g_falhas.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

void AuditReinicia() {
  std::lock_guard<std::mutex> g(g_lock);
  Fecha();
  g_ultima_tentativa = -1;
  g_registros = 0;
}

}  // namespace monitor

void VX_AuditDescarrega() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_arq != nullptr) fflush(g_arq);
  g_pendente = false;
}

bool VX_AuditDescarregaVencida() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_arq == nullptr || !g_pendente) return false;
  const long agora = Agora();
  if (agora - g_ultimo_flush < kFlushSeg && agora >= g_ultimo_flush) return false;
  fflush(g_arq);
  g_ultimo_flush = agora;
  g_pendente = false;
  return true;
}

void VX_AuditContadores(uint64_t* gravados, uint64_t* falhas) {
  *gravados = g_gravados.load(std::memory_order_relaxed);
  *falhas = g_falhas.load(std::memory_order_relaxed);
}

void VX_AuditRelogioTeste(long (*agora)()) {
  std::lock_guard<std::mutex> g(g_lock);
  g_relogio = agora;
}
