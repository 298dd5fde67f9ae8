// zuvlog: lists the transactions of one day of a company from the switch's
// transaction log, one line each: NSU, status, kind, amount, response code,
// date, time and the card number masked to its first 6 and last 4 digits.
//
//   zuvlog [-r ROOT] [-d MMDD] COMPANY
//   zuvlog [-r ROOT] -p
//
// ROOT defaults to $ZUVAN_DIR (else /Zuvan); MMDD to today. The record
// layout is the network module's main record (built in below); the log's
// files, layout and numbering come from ROOT/config/conflog.ini as for the
// module itself.
//
// -p lists instead the reversals that wait in the module's store for the
// host's acknowledgement, oldest first: company, date and NSU of the
// transaction, amount, posts made so far, time since it was stored, and the
// card number masked as the transaction log keeps it (the store holds no
// card number). The store is read without its lock and never changed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "basico/busca.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "norvask/zuvnorvask_reenvio.h"
#include "norvask/zuvnorvask_reenvio_arquivo.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_path.h"

namespace {

// The module's 214-byte transaction record (offset, width).
struct Campo { int pos, tam; };
constexpr int kPrincipal = 214;
constexpr int kExtensao = 452;
constexpr Campo kStatus{29, 1}, kTipo{30, 1}, kResposta{38, 3}, kData{45, 5},
    kHora{50, 7}, kCartao{57, 20}, kValor{112, 13};

int Nunca(const void*) { return 0; }

void Texto(const uint8_t* r, Campo c, char* out) {
  int n = 0;
  while (n < c.tam - 1 && r[c.pos + n] >= 0x20 && r[c.pos + n] < 0x7F) {
    out[n] = static_cast<char>(r[c.pos + n]);
    ++n;
  }
  out[n] = '\0';
}

// First 6 and last 4 characters of the card number; the rest as '*'. The
// module keeps the number as taken from the track, so it may begin with the
// track's ';' and may already be masked: both are read past. The clear text
// never leaves the record buffer, which the caller wipes.
void Mascara(const uint8_t* r, char* out) {
  const uint8_t* c = r + kCartao.pos;
  int tam = kCartao.tam;
  if (tam > 0 && c[0] == ';') {
    ++c;
    --tam;
  }
  int n = 0;
  while (n < tam && ((c[n] >= '0' && c[n] <= '9') || c[n] == '*')) ++n;
  for (int i = 0; i < n; ++i) out[i] = (i < 6 || i >= n - 4) ? static_cast<char>(c[i]) : '*';
  out[n] = '\0';
}

constexpr char kUso[] = "uso: zuvlog [-r RAIZ] [-d MMDD] EMPRESA\n       zuvlog [-r RAIZ] -p\n";

// The reversals pending in the store; h reads the transactions' cards.
int ListaPendentes(LogHandle* h) {
  char caminho[VX_PATH_MAX];
  if (VX_PathResolve(REENVIO_ARQUIVO, caminho, sizeof caminho) != VX_SUCCESS) {
    std::fprintf(stderr, "zuvlog: caminho do arquivo de reenvio\n");
    return 1;
  }
  std::vector<ReversaoPendente> pendentes;
  if (!ArquivoReenvio::Le(caminho, 263, &pendentes)) {
    std::fprintf(stderr, "zuvlog: %s ilegivel ou nao e um arquivo de reenvio\n", caminho);
    return 1;
  }
  std::printf("%-8s %-4s %-6s %13s %10s %7s %s\n", "EMPRESA", "DATA", "NSU", "VALOR", "TENTATIVAS", "IDADE",
              "CARTAO");
  const long agora = static_cast<long>(time(nullptr));
  for (const auto& p : pendentes) {
    char valor[14], cartao[21] = "-";
    Texto(reinterpret_cast<const uint8_t*>(&p.reg), kValor, valor);
    uint8_t r[kPrincipal];
    if (VX_LogLeCache(h, p.empresa, nullptr, r, nullptr, p.nsu, p.mmdd) == VX_SUCCESS) Mascara(r, cartao);
    std::memset(r, 0, sizeof r);
    const long idade = agora > p.guardado ? agora - static_cast<long>(p.guardado) : 0;
    char texto_idade[48];
    std::snprintf(texto_idade, sizeof texto_idade, "%ldh%02ldm", idade / 3600, (idade / 60) % 60);
    std::printf("%-8s %-4s %-6s %13s %10u %7s %s\n", p.empresa, p.mmdd, p.nsu, valor, p.tentativas, texto_idade,
                cartao);
  }
  std::printf("%zu desfazimento(s) pendente(s)\n", pendentes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* raiz = getenv("ZUVAN_DIR");
  if (raiz == nullptr || raiz[0] == '\0') raiz = "/Zuvan";
  const char* mmdd = nullptr;
  bool pendentes = false;
  int opt;
  while ((opt = getopt(argc, argv, "r:d:p")) != -1) {
    if (opt == 'r') raiz = optarg;
    else if (opt == 'd') mmdd = optarg;
    else if (opt == 'p') pendentes = true;
    else {
      std::fprintf(stderr, "%s", kUso);
      return 2;
    }
  }
  if (optind != argc - (pendentes ? 0 : 1)) {
    std::fprintf(stderr, "%s", kUso);
    return 2;
  }
  const char* empresa = pendentes ? nullptr : argv[optind];
  if (chdir(raiz) != 0) {
    std::perror(raiz);
    return 1;
  }
  // The module's definition (company and network fields of the common
  // record), its extensions never read.
  DefinicaoLog d = VX_LogDefinicaoModulo("dat", kPrincipal, "263", kExtensao, 199, Nunca, 263, kCartao.pos,
                                         kCartao.tam, -1, 0);
  d.somente_leitura = 1;   // never locks or writes the switch's files
  LogHandle* h = nullptr;
  if (VX_LogInicializa(&h) != VX_SUCCESS || VX_LogDefine(h, &d, sizeof d) != VX_SUCCESS) {
    std::fprintf(stderr, "zuvlog: definicao da log falhou\n");
    return 1;
  }
  if (pendentes) {
    const int rc = ListaPendentes(h);
    VX_LogFinaliza(h);
    BZ_ArqCacheFinaliza();   // its closer thread must be stopped before exit
    return rc;
  }
  BuscaLog* b = nullptr;
  int rc = VX_LogIniciaBusca(h, &b, empresa, nullptr, mmdd, nullptr, 0, 0);
  if (rc != VX_SUCCESS) {
    std::fprintf(stderr, "zuvlog: nenhum registro (%s)\n", VX_ErrorName(rc));
    VX_LogFinaliza(h);
    BZ_ArqCacheFinaliza();   // its closer thread must be stopped before exit
    return rc == VX_ENOENT || rc == VX_ENODATA ? 0 : 1;
  }
  std::printf("%-6s %-6s %-4s %13s %-4s %-4s %-6s %s\n", "NSU", "STATUS", "TIPO", "VALOR", "RESP",
              "DATA", "HORA", "CARTAO");
  uint8_t r[kPrincipal];
  int n = 0;
  while ((rc = VX_LogLeBusca(h, b, r, nullptr)) == VX_SUCCESS) {
    char resp[4], data[5], hora[7], valor[14], cartao[21];
    Texto(r, kResposta, resp);
    Texto(r, kData, data);
    Texto(r, kHora, hora);
    Texto(r, kValor, valor);
    Mascara(r, cartao);
    unsigned status = r[kStatus.pos], tipo = r[kTipo.pos];
    std::memset(r, 0, sizeof r);
    std::printf("%-6s %6u %4u %13s %-4s %-4s %-6s %s\n", VX_LogBuscaNsu(b), status, tipo, valor, resp,
                data, hora, cartao);
    ++n;
  }
  VX_LogFinalizaBusca(h, b);
  VX_LogFinaliza(h);
  BZ_ArqCacheFinaliza();   // its closer thread must be stopped before exit
  std::printf("%d registro(s)\n", n);
  return rc == VX_FINISHED ? 0 : 1;
}
