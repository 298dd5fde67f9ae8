// The module's company table and the registration of a company.
#include "norvask/zuvnorvask_empresa.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string>

#include "basico/monitor.h"
#include "basico/tabempresa.h"
#include "norvask/montahsbc.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

// The array and its counts. Only the main thread changes them, always under
// the write lock; workers read them only under the read lock.
std::shared_mutex g_trava_tabela;
void* g_tabela = nullptr;
int g_quantidade = 0;
int g_capacidade = 0;
bool (*g_cresce_teste)(int, int*, void**) = nullptr;

EntradaTabEmpresa* Entradas() { return static_cast<EntradaTabEmpresa*>(g_tabela); }

EmpresaRede* Procura(const char codigo[8]) {
  EntradaTabEmpresa* t = Entradas();
  for (int i = 0; i < g_quantidade; ++i)
    if (std::memcmp(t[i].codigo, codigo, 8) == 0) return t[i].empresa;
  return nullptr;
}

bool Cresce() {
  if (g_cresce_teste != nullptr) return g_cresce_teste(g_quantidade, &g_capacidade, &g_tabela);
  return AumentaMemTabEmpresaSeNecessario(g_quantidade, &g_capacidade, &g_tabela);
}

EmpresaRede* NovaEmpresa() {
  void* m = VX_Malloc(sizeof(EmpresaRede));
  return m != nullptr ? new (m) EmpresaRede : nullptr;
}

void LiberaEmpresa(EmpresaRede* e) {
  if (e == nullptr) return;
  VX_Free(e->cnf);
  VX_Free(e->produtos);
  e->~EmpresaRede();
  VX_Free(e);
}

// CodigoEstabelecimento of the company's own INI file, else of the
// module's; at most 15 characters. origem gets the file it came from.
void LeEstabelecimento(const char* codigo, char estab[16], char (&origem)[96]) {
  std::snprintf(origem, sizeof origem, "/zuvan/./config/empresas/%s/norvask.ini", codigo);
  std::memset(estab, 0, 16);
  VX_InifileGetString("Geral", "CodigoEstabelecimento", "", estab, 16, origem);
  if (estab[0] == '\0') {
    std::snprintf(origem, sizeof origem, "%s", NORVASK_INI);
    VX_InifileGetString("Geral", "CodigoEstabelecimento", "", estab, 16, NORVASK_INI);
  }
}

// The establishment code goes into every host message as it stands: one
// holding a byte that cannot travel in the form body would make each of
// them fail to build, so the company could never open. Such a code is
// refused here, with one alert per company and code (every message of the
// company comes back here while it is not registered).
bool EstabelecimentoValido(const char* codigo, const char* estab, const char* origem) {
  if (valor_host_valido(estab)) return true;
  static std::mutex trava;
  static std::set<std::string> avisados;
  std::string chave = std::string(codigo, 8) + '|' + estab;
  bool novo;
  {
    std::lock_guard<std::mutex> g(trava);
    novo = avisados.insert(chave).second;
  }
  if (novo) {
    char texto[200];
    std::snprintf(texto, sizeof texto, "Empresa %.8s: CodigoEstabelecimento invalido em %s", codigo, origem);
    VX_AlertaAudit("ZUVNORVASK", "abre_pdv", NORVASK_UNIDADE, __LINE__, texto);
  }
  return false;
}

uint8_t LeTicketReduzido(const char* codigo) {
  constexpr const char kZuvancfg[] = "/zuvan/./config/zuvancfg.ini";
  int v = VX_InifileGetInt(codigo, "HabilitaTicketReduzido", -1, kZuvancfg);
  if (v == -1) v = VX_InifileGetInt("Config", "HabilitaTicketReduzido", 0, kZuvancfg);
  return static_cast<uint8_t>(v);
}

}  // namespace

void empresas_inicializa() {
  std::unique_lock<std::shared_mutex> l(g_trava_tabela);
  if (g_tabela != nullptr) return;
  g_tabela = InicializaTabEmpresas(&g_quantidade, &g_capacidade, sizeof(EntradaTabEmpresa));
}

uint8_t empresa_estado(const char codigo[8], EmpresaRede** out) {
  EmpresaRede* e = Procura(codigo);
  if (out != nullptr) *out = e;
  return e != nullptr ? e->estado.load() : static_cast<uint8_t>(EMP_AUSENTE);
}

EmpresaRede* empresa_procura(const char codigo[8]) {
  std::shared_lock<std::shared_mutex> l(g_trava_tabela);
  return Procura(codigo);
}

bool empresa_codigo_valido(const char codigo[8]) {
  // Kept on purpose: '<' and '>' are refused with the other characters that
  // cannot stand in a file name on the switch's platform, since the code
  // names the company's files under config/.
  for (int i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(codigo[i]);
    if (c < 0x20 || c > 0x7E) return false;
    if (std::strchr("<>:\"/\\|?*", c) != nullptr) return false;
  }
  return true;
}

bool empresa_mantem(const void* entrada) {
  const auto* t = static_cast<const EntradaTabEmpresa*>(entrada);
  return t->empresa != nullptr && t->empresa->ativos.load() > 0;
}

void empresa_libera(void* entrada) {
  auto* t = static_cast<EntradaTabEmpresa*>(entrada);
  LiberaEmpresa(t->empresa);
  t->empresa = nullptr;
}

int empresas_acrescenta(EmpresaRede* e) {
  VX_FRAME("ZUVNORVASK", "abre_pdv", NORVASK_UNIDADE);
  std::unique_lock<std::shared_mutex> l(g_trava_tabela);
  if (g_tabela == nullptr) return 0;
  if (g_quantidade >= g_capacidade && !Cresce()) {
    NORVASK_TRACE("abre_pdv", NORVASK_UNIDADE, "Compactando tabela empresas...");
    CompactaTabEmpresas(empresa_mantem, empresa_libera, &g_quantidade, g_tabela);
  }
  if (g_quantidade >= g_capacidade) {
    NORVASK_TRACE("abre_pdv", NORVASK_UNIDADE, "Limite de empresas excedido");
    return 0;
  }
  EntradaTabEmpresa& t = Entradas()[g_quantidade];
  std::memset(&t, 0, sizeof t);
  std::memcpy(t.codigo, e->codigo, 8);
  t.empresa = e;
  ++g_quantidade;
  return 1;
}

int empresa_le_cnf(const char codigo[8], uint8_t* cnf) {
  std::memset(cnf, 0, EMP_CNF_TAMANHO);
  char caminho[64];
  std::snprintf(caminho, sizeof caminho, "/zuvan/./config/%.8s.cnf", codigo);
  VX_FILE f{};
  VX_FILE_OPTIONS opts{};
  VX_FileOptionsDefault(&opts);
  opts.flags = VX_FOPT_NOBUFFER;
  if (VX_FileOpen(&f, caminho, VX_FILE_READ | VX_FILE_OPEN_EXISTING, &opts) != VX_SUCCESS) return 0;
  size_t lidos = 0, total = 0;
  int rc = VX_SUCCESS;
  while (total < EMP_CNF_TAMANHO) {
    rc = VX_FileRead(&f, cnf + total, EMP_CNF_TAMANHO - total, &lidos);
    if (rc != VX_SUCCESS || lidos == 0) break;
    total += lidos;
  }
  VX_FileClose(&f);
  return rc == VX_SUCCESS && total >= 2 && le16(cnf) >= EMP_CNF_VERSAO_MIN ? 1 : 0;
}

int abre_pdv(EmpresaRede** out, const uint8_t* msg) {
  VX_FRAME("ZUVNORVASK", "abre_pdv", NORVASK_UNIDADE);
  *out = nullptr;
  const char* codigo = reinterpret_cast<const char*>(msg + 20);
  // A company already registered keeps its state: resetting an open company
  // to "opening required" here would leave it refused with nobody opening.
  if (EmpresaRede* e = Procura(codigo)) {
    *out = e;
    return 1;
  }
  // The code names files under config/: a code that is not a plain file
  // name is never registered.
  if (!empresa_codigo_valido(codigo)) return 0;
  char cod[9] = {};
  std::memcpy(cod, codigo, 8);

  EmpresaRede* e = NovaEmpresa();
  if (e == nullptr) return 0;
  std::memcpy(e->codigo, codigo, 8);
  char origem[96];
  LeEstabelecimento(cod, e->estab, origem);
  if (e->estab[0] != '\0' && !EstabelecimentoValido(cod, e->estab, origem)) {
    LiberaEmpresa(e);
    return 0;
  }
  e->cnf = static_cast<uint8_t*>(VX_Malloc(EMP_CNF_TAMANHO));
  if (e->estab[0] == '\0' || e->cnf == nullptr || empresa_le_cnf(codigo, e->cnf) != 1) {
    LiberaEmpresa(e);
    return 0;
  }
  e->ticket_reduzido = LeTicketReduzido(cod);
  e->estado.store(EMP_ABERTURA);
  // Kept on purpose: the table is grown or compacted only here, once the
  // company's files have been read, so a company that cannot be served
  // never costs a growth or drops the idle entries of others.
  if (empresas_acrescenta(e) != 1) {
    LiberaEmpresa(e);
    return 0;
  }
  *out = e;
  return 1;
}

int empresas_trabalhos_ativos() {
  std::shared_lock<std::shared_mutex> l(g_trava_tabela);
  int n = 0;
  for (int i = 0; i < g_quantidade; ++i) n += Entradas()[i].empresa->ativos.load();
  return n;
}

void empresas_contagem(int64_t* registradas, int64_t* abertas) {
  std::shared_lock<std::shared_mutex> l(g_trava_tabela);
  int64_t n = 0;
  for (int i = 0; i < g_quantidade; ++i) n += Entradas()[i].empresa->estado.load() == EMP_ABERTA ? 1 : 0;
  *registradas = g_quantidade;
  *abertas = n;
}

int empresas_quantidade() { return g_quantidade; }
int empresas_capacidade() { return g_capacidade; }

void empresas_crescimento_teste(bool (*cresce)(int, int*, void**)) { g_cresce_teste = cresce; }

void empresas_termina_teste() {
  std::unique_lock<std::shared_mutex> l(g_trava_tabela);
  for (int i = 0; i < g_quantidade; ++i) empresa_libera(&Entradas()[i]);
  VX_Free(g_tabela);
  g_tabela = nullptr;
  g_quantidade = g_capacidade = 0;
  g_cresce_teste = nullptr;
}
