// Operation state, time, configuration reads and alerts of the log.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "basico/monitor.h"
#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

namespace {

std::atomic<int64_t (*)()> g_relogio{nullptr};
std::atomic<void (*)(const char*)> g_sink{nullptr};

constexpr const char* kConflog = "/zuvan/./config/conflog.ini";

void CopiaChave(char* out, const char* in, size_t n) {
  std::memset(out, 0, n + 1);
  if (in == nullptr) return;
  for (size_t i = 0; i < n && in[i] != '\0'; ++i) out[i] = in[i];
}

bool DoisDigitos(const char* p, int* v) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  *v = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

void Escreve(const char* funcao, const char* texto) {
  if (auto sink = g_sink.load()) sink(texto);
  VX_Alerta("NBIBLLOG", funcao, "basico\\nbibllog", __LINE__, texto);
}

// Local time of a second, kept per thread for the next operation of the
// same second (a busy switch makes many). localtime_r reads the time zone
// once per process too, so the kept answer is the one it would give.
struct tm HoraLocal(time_t agora) {
  thread_local time_t t_segundo = -1;
  thread_local struct tm t_hora {};
  if (agora != t_segundo) {
    localtime_r(&agora, &t_hora);
    t_segundo = agora;
  }
  return t_hora;
}

// The day of a record is this year's, unless that lies ahead of today by
// more than a day: then it is last year's (a record of 31/12 read on 01/01).
int OutroDia(time_t agora, const struct tm& hoje, int mes, int dia, time_t* quando_out,
             struct tm* t_out) {
  struct tm d = hoje;
  d.tm_mon = mes - 1;
  d.tm_mday = dia;
  d.tm_isdst = -1;
  time_t quando = mktime(&d);
  if (quando > agora + 86400) {
    d = hoje;
    d.tm_year -= 1;
    d.tm_mon = mes - 1;
    d.tm_mday = dia;
    d.tm_isdst = -1;
    quando = mktime(&d);
  }
  if (d.tm_mon != mes - 1 || d.tm_mday != dia) return VX_EINVAL;
  *quando_out = quando;
  *t_out = d;
  return VX_SUCCESS;
}

// n decimal digits of v (v >= 0), with leading zeros.
void Digitos(char* out, int v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

void VX_LogRelogioTeste(int64_t (*agora)()) { g_relogio = agora; }
void VX_LogAlertaTeste(void (*sink)(const char*)) { g_sink = sink; }

int64_t NblAgora() {
  if (auto f = g_relogio.load()) return f();
  return static_cast<int64_t>(time(nullptr));
}

int NblLeConfigInt(const char* secao, const char* chave, int def) {
  return VX_InifileGetInt(secao, chave, def, kConflog);
}

int NblPreparaEstado(LogHandle* h, EstadoLog* e, const char* empresa, const char* subchave,
                     const char* mmdd, int leitura) {
  std::memset(e, 0, sizeof *e);
  CopiaChave(e->empresa, empresa, 8);
  CopiaChave(e->subchave, subchave, 8);
  e->leitura = leitura;
  e->somente_leitura = h->somente_leitura;
  time_t agora = static_cast<time_t>(NblAgora());
  struct tm t = HoraLocal(agora);
  if (mmdd != nullptr && mmdd[0] != '\0') {
    int mes, dia;
    if (strnlen(mmdd, 4) < 4 || !DoisDigitos(mmdd, &mes) || !DoisDigitos(mmdd + 2, &dia) ||
        mes < 1 || mes > 12 || dia < 1 || dia > 31) {
      return VX_EINVAL;
    }
    // Today's records need no calendar work (and mktime, which looks at
    // the time zone files on every call, stays off the common path).
    if (mes != t.tm_mon + 1 || dia != t.tm_mday) {
      int rc = OutroDia(agora, t, mes, dia, &agora, &t);
      if (rc != VX_SUCCESS) return rc;
    }
  }
  e->data = agora;
  e->tm = t;
  Digitos(e->aaaammdd, (t.tm_year + 1900) % 10000, 4);
  Digitos(e->aaaammdd + 4, t.tm_mon + 1, 2);
  Digitos(e->aaaammdd + 6, t.tm_mday, 2);
  e->aaaammdd[8] = '\0';
  return VX_SUCCESS;
}

void NblAlerta(LogHandle* h, const char* funcao, int tipo, const char* caminho, const char* texto) {
  if (tipo != 0 && h != nullptr) {
    int64_t periodo = tipo == 1 ? 900 : 60;
    int64_t agora = NblAgora();
    std::string chave = std::to_string(tipo) + ":" + caminho;
    std::lock_guard<std::mutex> g(h->alertas_mutex);
    // Entries expire by time: drop the stale ones so the table stays small.
    for (auto it = h->alertas.begin(); it != h->alertas.end();) {
      if (agora - it->second >= 900) {
        it = h->alertas.erase(it);
      } else {
        ++it;
      }
    }
    auto it = h->alertas.find(chave);
    if (it != h->alertas.end() && agora - it->second < periodo) return;
    h->alertas[chave] = agora;
  }
  Escreve(funcao, texto);
}

void NblAlertaF(const char* funcao, const char* formato, ...) {
  char texto[600];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  Escreve(funcao, texto);
}
