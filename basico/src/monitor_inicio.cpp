// Base library start-up: the first call of every network module. Nothing of
// the switch works without a root directory and a known identity, so every
// failure here ends the process with status 1 after an alert.
#include "basico/vx_basico.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "basico/console.h"
#include "basico/monitor.h"
#include "biblzuvan/bz_nome_zuv.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_exception.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "BASICO";
constexpr const char kFuncao[] = "VX_BasicoInicializaInterno";
constexpr const char kFonte[] = "basico\\monitor";

const char* Texto(const char* s) { return s != nullptr ? s : ""; }

[[noreturn]] void Falha(int line, const char* texto) {
  VX_AlertaAudit(kModulo, kFuncao, kFonte, line, texto);
  VX_AuditDescarrega();
  fflush(stdout);
  _exit(1);
}

// Without the switch root there is no place for an audit file or an alert:
// written now they would land in whatever directory the program was started
// from. The operator reads it on the console instead.
[[noreturn]] void FalhaSemRaiz(const char* texto) {
  console_printf("%s\n", texto);
  _exit(1);
}

bool PedeVersao(const VX_BASICO_META* md) {
  if (md->argv == nullptr) return false;
  for (int32_t i = 1; i < md->argc; ++i) {
    const char* a = md->argv[i];
    if (a == nullptr) break;
    if (strcmp(a, "-v") == 0 || strcmp(a, "--version") == 0) return true;
  }
  return false;
}

// The five description lines, exactly as the switch's tools expect them.
[[noreturn]] void ImprimeVersao(const VX_BASICO_META* md) {
  // The date is read as "YYYYMMDD"; a shorter text must not be read past
  // its end, so it is padded first.
  char data[9] = "        ";
  const char* d = Texto(md->data_build);
  memcpy(data, d, strnlen(d, 8));
  const char* tipo = Texto(md->tipo_build);
  const char letra = tipo[0] != '\0' ? tipo[0] : ' ';
  console_printf("Description: %s (%s; %s%c%c; %s; ID:%03d)\nVersion: %s - %.2s/%.2s/%.4s\n"
                 "Company Name: %s\nLegal Copyright: %s\nLegal Trademark: %s\n",
                 Texto(md->descricao), Texto(md->revisao), Texto(md->processador), 'd', letra,
                 Texto(md->compilador), md->rede, Texto(md->versao), data + 6, data + 4, data,
                 Texto(md->empresa), Texto(md->copyright), Texto(md->marca));
  // Nothing else of the process may run: no exit handlers, no audit flush.
  _exit(0);
}

}  // namespace

void VX_BasicoInicializaInterno(const VX_BASICO_META* md, size_t tam) {
  VX_FRAME(kModulo, kFuncao, kFonte);
  // The handler goes first so that the start-up's own alerts reach the
  // operator. Installing it touches no file.
  VX_BasicoTraceInstala();
  // A record of another size was built against another layout: none of its
  // fields can be trusted, not even the network number.
  if (md == nullptr || tam != sizeof(VX_BASICO_META))
    Falha(__LINE__, "ERRO: tamanho incorreto VX_BASICO_META");

  if (PedeVersao(md)) ImprimeVersao(md);

  // The network number comes with the record; the module's own name (the
  // one its alerts are signed with when the switch names no other) is what
  // the module declared before this call, never its program file's name.
  VX_BasicoRedeDefine(md->rede);

  const char* raiz = getenv("ZUVAN_DIR");
  if (raiz == nullptr) raiz = "/Zuvan";
  if (chdir(raiz) != 0) {
    const int err = VX_SYSFAIL(kModulo, kFuncao, "chdir", errno);
    char texto[160];
    snprintf(texto, sizeof texto, "ERRO: BZ_ZuvanPathChdir (%s)", VX_ErrorName(err));
    FalhaSemRaiz(texto);
  }

  char padrao[16];
  snprintf(padrao, sizeof padrao, "%03d", md->rede);
  char curto[64];
  BZ_LeNomeZuvCurto(md->rede, padrao, curto, sizeof curto);
  for (char* c = curto; *c != '\0'; ++c)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  char destino[96];
  snprintf(destino, sizeof destino, "erro/%s.dmp", curto);
  // A report whose directory is missing would be lost at the worst moment.
  VX_DirCreateChain("/zuvan/./erro/");
  int rc = VX_CrashReportConfigure(destino, VX_CRASH_REGISTERS | VX_CRASH_CALLSTACK);
  if (rc != VX_SUCCESS) {
    char texto[160];
    snprintf(texto, sizeof texto, "ERRO: VX_CrashReportConfigure (%s)", VX_ErrorName(rc));
    Falha(__LINE__, texto);
  }
  char cabecalho[VX_CRASH_HEADER_MAX + 1];
  snprintf(cabecalho, sizeof cabecalho, "%s_%c(%s)", Texto(md->processador), 'd',
           Texto(md->revisao));
  rc = VX_CrashReportHeader(cabecalho);
  if (rc != VX_SUCCESS) {
    char texto[160];
    snprintf(texto, sizeof texto, "ERRO: VX_CrashReportHeader (%s)", VX_ErrorName(rc));
    Falha(__LINE__, texto);
  }

  if (md->console != nullptr) *md->console = console_ativo() ? 1 : 0;
}
