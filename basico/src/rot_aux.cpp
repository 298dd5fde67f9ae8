#include "basico/rot_aux.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/console.h"
#include "basico/monitor.h"

namespace {
constexpr const char* kFatal[] = {
    "ERRO: Open do arquivo de log de transacoes",
    "ERRO: Criacao do arquivo de log de transacoes",
    "ERRO: Leitura do arquivo de log de transacoes",
    "ERRO: Gravacao do arquivo de log de transacoes",
    "ERRO: Alteracao do arquivo de log de transacoes",
    "ERRO: Close do arquivo de log de transacoes",
    "ERRO: Open do arquivo de erros",
    "ERRO: Gravacao do arquivo de erros",
    "ERRO: Criacao do Semaforo",
};
constexpr const char kFonte[] = "basico\\rot_aux";
}  // namespace

bool console_ativo() {
  const char* v = getenv("ZUTRACE");
  return v != nullptr && strcmp(v, "ON") == 0;
}

void erro_consist(const char* texto) {
  VX_AuditTextoF(AUDIT_CONSIST, "BASICO", "erro_consist", kFonte, __LINE__, "Erro Consistencia: %s\n",
                 texto ? texto : "");
}

void env_lin_status(const char* texto) {
  if (texto == nullptr) texto = "";
  if (console_ativo()) {
    // Row 22 of the operator's 80-column console: clear, message, clear again.
    console_printf("\033[%u;%uH%80s", 22u, 0u, "");
    console_printf("\033[%u;%uH>> ERRO: %s. Digite Enter.", 22u, 1u, texto);
    console_printf("\033[%u;%uH%80s", 22u, 0u, "");
  }
  VX_Alerta("BASICO", "env_lin_status", kFonte, __LINE__, texto);
}

const char* texto_erro_fatal(int codigo) {
  if (codigo < 1 || codigo > 9) return nullptr;
  return kFatal[codigo - 1];
}

void sai_erro_fatal(int codigo) {
  const char* t = texto_erro_fatal(codigo);
  env_lin_status(t ? t : "ERRO");
  VX_AuditDescarrega();
  fflush(stdout);
  _exit(codigo);
}

bool formata_valor(const char* digitos, char* out, size_t out_size) {
  if (digitos == nullptr || out == nullptr || out_size == 0) return false;
  while (*digitos == '0') ++digitos;
  size_t n = strlen(digitos);
  for (size_t i = 0; i < n; ++i)
    if (digitos[i] < '0' || digitos[i] > '9') return false;
  char cents[3] = {'0', '0', '\0'};
  if (n >= 2) {
    cents[0] = digitos[n - 2];
    cents[1] = digitos[n - 1];
  } else if (n == 1) {
    cents[1] = digitos[0];
  }
  const size_t int_len = n > 2 ? n - 2 : 0;
  const size_t need = (int_len == 0 ? 1 : int_len + (int_len - 1) / 3) + 3 + 1;
  if (need > out_size) return false;
  char* o = out;
  if (int_len == 0) {
    *o++ = '0';
  } else {
    for (size_t i = 0; i < int_len; ++i) {
      if (i > 0 && (int_len - i) % 3 == 0) *o++ = '.';
      *o++ = digitos[i];
    }
  }
  *o++ = ',';
  *o++ = cents[0];
  *o++ = cents[1];
  *o = '\0';
  return true;
}
