// The end of the process: the fatal exits with their texts, and the plain end.
#include "basico/sai_erro.h"

#include <unistd.h>

#include <cstdio>

#include "basico/monitor.h"
#include "basico/rot_aux.h"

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
}  // namespace

// Codes 1 to 9 pick kFatal[0] to kFatal[8]; any other code gives null, which sai_erro_fatal shows
// as the bare text "ERRO".
const char* texto_erro_fatal(int codigo) {
  if (codigo < 1 || codigo > 9) return nullptr;
  return kFatal[codigo - 1];
}

void sai_erro_fatal(int codigo) {
  const char* t = texto_erro_fatal(codigo);
  env_lin_status(t ? t : "ERRO");
  encerra_processo(codigo);
}

// The audit trail and stdout are flushed first because _exit skips stdio flushing and atexit
// handlers, so anything still buffered would be lost.
void encerra_processo(int status) {
  VX_AuditDescarrega();
  fflush(stdout);
  _exit(status);
}
