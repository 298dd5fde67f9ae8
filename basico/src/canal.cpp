// The channel table of the process and its set-up. Channels are made at
// start-up and never removed; requests on them run on many threads at once,
// so a channel record never moves once it is in the table (the table holds
// pointers) and the table's lock is held only to find or append one.
#include "basico/canal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <iterator>
#include <new>
#include <shared_mutex>
#include <vector>

#include "canal_internal.h"
#include "libwebsvc/contingencia.h"
#include "libwebsvc/websvc_tls.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_trace.h"

namespace {

using canal::Falha;

constexpr size_t kLeituraUrl = 1024;   // room to tell an over-long value from a whole one
constexpr int kConexoesPadrao = 1;
constexpr int kPoolVida = 2;           // seconds an idle pooled connection may stay

// Results that leave a URL aside for the block time, and those after which a
// request does not move on to the other URL (the host may have the message).
constexpr int kBloqueio[] = {2408, 2503, 2504, -107, -27624};
constexpr int kSemTroca[] = {-116, 10};

struct Estado {
  std::mutex inicializacao;           // InicializaWebService runs once at a time
  std::atomic<int> estado{CANAL_ESTADO_NENHUM};
  canal::Caminhos caminhos{};
  char* proxy = nullptr;              // "host:port" or "host"; null: direct
  HttpAttemptCallback tentativa = nullptr;
  int conexoes = kConexoesPadrao;
  char sim_primaria[256] = "";
  char sim_secundaria[256] = "";
  std::shared_mutex tabela;
  std::vector<CanalWebService*> canais;
};

Estado& G() {
  static Estado* e = new Estado();   // never destroyed: workers may outlive main
  return *e;
}

void LiberaCanal(CanalWebService* c) {
  if (c == nullptr) return;
  ContingencyDestroy(&c->contingencia);
  if (c->certificados != nullptr) TLS_FreeCaSet(c->certificados);
  VX_Free(c);
}

// The URL under key in the channel file, unscrambled; empty when absent or
// unreadable.
void LeUrl(const char* chave, char* out, size_t out_tam) {
  char hex[kLeituraUrl];
  out[0] = '\0';
  VX_InifileGetString(canal::kSecao, chave, "", hex, sizeof hex, G().caminhos.arquivo);
  if (hex[0] != '\0') CanalDesembaralhaUrl(hex, out, out_tam);
}

void ConfiguraSimulador(int rede) {
  Estado& g = G();
  int porta = VX_InifileGetInt("HTTP-SERVER", "porta", 80, "/zuvan/./config/simcomu.ini");
  if (porta <= 0) porta = 80;
  std::snprintf(g.sim_primaria, sizeof g.sim_primaria, "http://127.0.0.1:%d/SIMCOMU/IF%d", porta, rede);
  char secao[32];
  std::snprintf(secao, sizeof secao, "rede-%04d", rede);
  int sec = VX_InifileGetInt(secao, "porta", rede + 2000, "/zuvan/./config/simcomuhttp.ini");
  if (sec <= 0) sec = rede + 2000;   // a port that cannot be reached is no port
  std::snprintf(g.sim_secundaria, sizeof g.sim_secundaria, "http://127.0.0.1:%d", sec);
}

// Reads the proxy of the channel file. false when its copy cannot be kept.
bool LeProxy() {
  Estado& g = G();
  char host[256];
  char porta[32];
  VX_InifileGetString("proxy", "endereco", "", host, sizeof host, g.caminhos.arquivo);
  if (host[0] == '\0') return true;
  VX_InifileGetString("proxy", "porta", "", porta, sizeof porta, g.caminhos.arquivo);
  size_t n = std::strlen(host) + 1 + std::strlen(porta) + 1;
  char* p = static_cast<char*>(VX_Malloc(n));
  if (p == nullptr) return false;
  if (porta[0] != '\0') {
    std::snprintf(p, n, "%s:%s", host, porta);
  } else {
    std::snprintf(p, n, "%s", host);
  }
  VX_Free(g.proxy);
  g.proxy = p;
  return true;
}

bool Vazio(const char* s) { return s == nullptr || s[0] == '\0'; }

}  // namespace

int CriaCanal(int simulador, const char* sufixo, const char* nome, char* erro, size_t erro_tam) {
  VX_FRAME(canal::kModulo, "CriaCanal", canal::kFonte);
  Estado& g = G();
  if (sufixo == nullptr) sufixo = "";
  if (nome == nullptr) nome = "";
  int estado = g.estado.load(std::memory_order_acquire);
  if (estado == CANAL_ESTADO_NENHUM) {
    return Falha(erro, erro_tam, CANAL_RC_INTERNO, "Necessario realizar inicializacao antes.");
  }
  if (std::strlen(sufixo) > 32 || std::strlen(nome) >= sizeof(CanalWebService::nome)) {
    return Falha(erro, erro_tam, CANAL_RC_ARGUMENTO, "Argumento invalido.");
  }

  char primaria[256];
  char secundaria[256] = "";
  if (estado == CANAL_ESTADO_ARQUIVO) {
    char chave[64];
    std::snprintf(chave, sizeof chave, "url%s", sufixo);
    LeUrl(chave, primaria, sizeof primaria);
    if (primaria[0] == '\0') {
      return Falha(erro, erro_tam, CANAL_RC_SEM_URL,
                   "Arquivo de configuracao sem URL primaria configurada.");
    }
    std::snprintf(chave, sizeof chave, "url%ssecundario", sufixo);
    LeUrl(chave, secundaria, sizeof secundaria);
  } else if (estado == CANAL_ESTADO_SIMULADOR) {
    std::snprintf(primaria, sizeof primaria, "%s", g.sim_primaria);
    std::snprintf(secundaria, sizeof secundaria, "%s", g.sim_secundaria);
  } else {
    return Falha(erro, erro_tam, CANAL_RC_INTERNO,
                 "Erro interno: estado de inicializacao da configuracao WebService invalido.");
  }

  auto* c = static_cast<CanalWebService*>(VX_Malloc(sizeof(CanalWebService)));
  if (c == nullptr) return Falha(erro, erro_tam, CANAL_RC_MEMORIA, "Falha ao alocar memoria para dados. [0]");
  std::snprintf(c->nome, sizeof c->nome, "%s", nome);
  std::snprintf(c->url_primaria, sizeof c->url_primaria, "%s", primaria);
  std::snprintf(c->url_secundaria, sizeof c->url_secundaria, "%s", secundaria);

  char lista[sizeof primaria + 1 + sizeof secundaria];
  if (secundaria[0] != '\0') {
    std::snprintf(lista, sizeof lista, "%s|%s", primaria, secundaria);
  } else {
    std::snprintf(lista, sizeof lista, "%s", primaria);
  }
  ContingencyRules regras{};
  if (simulador) {
    // The simulator answers whatever it is sent: nothing is blocked and a
    // failure does not move the next request elsewhere. Empty lists (not
    // null, which would mean the library's defaults).
    regras.block_list = kBloqueio;
    regras.block_count = 0;
    regras.no_switch_list = kSemTroca;
    regras.no_switch_count = 0;
    regras.advance_on_failure = 0;
  } else {
    regras.block_list = kBloqueio;
    regras.block_count = static_cast<int>(std::size(kBloqueio));
    regras.no_switch_list = kSemTroca;
    regras.no_switch_count = static_cast<int>(std::size(kSemTroca));
    regras.advance_on_failure = 1;
  }
  if (g.conexoes > 1) {
    regras.pools = 1;
    regras.pool_size = g.conexoes;
    regras.pool_lifetime = kPoolVida;
  }
  if (ContingencyCreate(&c->contingencia, 1, kContingencyDefaultBlockTime, lista, &regras) != 1) {
    LiberaCanal(c);
    return Falha(erro, erro_tam, CANAL_RC_INTERNO, "Falha ao criar dados de contingencia.");
  }
  canal::Confianca confianca{};
  int rc = canal::CarregaConfianca(g.caminhos, sufixo, primaria, secundaria, &confianca, erro, erro_tam);
  if (rc != 0) {
    LiberaCanal(c);
    return rc;
  }
  c->certificados = confianca.certificados;
  c->verifica_servidor = confianca.verifica;

  // The channel joins the table only whole, so a request never sees one
  // without its contingency set.
  try {
    std::unique_lock lock(g.tabela);
    g.canais.push_back(c);
  } catch (const std::bad_alloc&) {
    LiberaCanal(c);
    return Falha(erro, erro_tam, CANAL_RC_MEMORIA, "Falha ao alocar memoria para dados. [1]");
  }
  return 0;
}

int InicializaWebService(const char* servico, int rede, int simulador, WebSvcTraceWriteFn escreve,
                         WebSvcTraceLevelFn nivel, HttpAttemptCallback tentativa, int conexoes,
                         char* erro, size_t erro_tam) {
  VX_FRAME(canal::kModulo, "InicializaWebService", canal::kFonte);
  Estado& g = G();
  std::lock_guard lock(g.inicializacao);
  if (g.estado.load(std::memory_order_acquire) != CANAL_ESTADO_NENHUM) {
    return Falha(erro, erro_tam, 0, "Inicializacao ja realizada.");
  }
  canal::Caminhos caminhos;
  if (Vazio(servico) || escreve == nullptr || nivel == nullptr ||
      !canal::MontaCaminhos(servico, &caminhos)) {
    return Falha(erro, erro_tam, CANAL_RC_ARGUMENTO, "Argumento invalido.");
  }
  WebSvcInitialize(escreve, nivel);
  if (VX_PathExists(caminhos.arquivo) != VX_SUCCESS) {
    return Falha(erro, erro_tam, CANAL_RC_ARQUIVO, "Arquivo de configuracao ausente.");
  }
  g.caminhos = caminhos;
  if (simulador) {
    ConfiguraSimulador(rede);
  } else if (!LeProxy()) {
    return Falha(erro, erro_tam, CANAL_RC_MEMORIA, "Falha ao alocar memoria para salvar o proxy.");
  }
  if (tentativa != nullptr) g.tentativa = tentativa;
  if (conexoes > 0) g.conexoes = conexoes;
  // Everything a request reads is in place before the state says so.
  g.estado.store(simulador ? CANAL_ESTADO_SIMULADOR : CANAL_ESTADO_ARQUIVO, std::memory_order_release);

  int rc = CriaCanal(simulador, "", "", erro, erro_tam);
  char descarte[160];
  if (CriaCanal(simulador, "logon", "logon", descarte, sizeof descarte) != 0) {
    // Without logon URLs the logon channel goes to the default URLs.
    CriaCanal(simulador, "", "logon", descarte, sizeof descarte);
  }
  return rc;
}

int RequisicaoCanal(const char* nome, const char* path, int timeout_recepcao, HttpRequest* request,
                    HttpResponse* response, void* dados_tentativa) {
  VX_FRAME(canal::kModulo, "RequisicaoCanal", canal::kFonte);
  Estado& g = G();
  if (g.estado.load(std::memory_order_acquire) == CANAL_ESTADO_NENHUM) return CANAL_RC_NAO_INICIALIZADO;
  if (nome == nullptr) nome = "";
  CanalWebService* canal = nullptr;
  {
    std::shared_lock lock(g.tabela);
    for (CanalWebService* c : g.canais) {
      if (std::strcmp(c->nome, nome) == 0) {
        canal = c;
        break;
      }
    }
    if (canal == nullptr) {
      for (CanalWebService* c : g.canais) {
        if (c->nome[0] == '\0') {
          canal = c;
          break;
        }
      }
    }
  }
  if (canal == nullptr) return CANAL_RC_MEMORIA;

  HttpOptions opcoes{};
  opcoes.proxy = g.proxy;
  opcoes.attempt_callback = g.tentativa;
  opcoes.contingency = canal->contingencia;
  opcoes.attempt_data = dados_tentativa;
  opcoes.receive_timeout = timeout_recepcao;
  // Channel bodies carry track 2 and the PIN digest; the module audits them
  // itself with the card masked, so the library never dumps them, whatever
  // trace level a handler asks for.
  opcoes.no_data_dumps = 1;
  // A TLS URL of a verifying channel is checked against its store; the
  // library refuses the connection rather than go on without one.
  opcoes.trust_store = canal->certificados;
  opcoes.verify_server = canal->verifica_servidor;
  return ExecRequisicao(HTTP_POST, path != nullptr ? path : "", request, response, &opcoes);
}

int CanalEstado() { return G().estado.load(std::memory_order_acquire); }

bool CanalSemVerificacao() {
  std::shared_lock lock(G().tabela);
  for (const CanalWebService* c : G().canais)
    if (c->verifica_servidor == 0) return true;
  return false;
}

size_t CanalQuantidade() {
  std::shared_lock lock(G().tabela);
  return G().canais.size();
}

bool CanalConsulta(size_t i, CanalWebService* out) {
  std::shared_lock lock(G().tabela);
  if (i >= G().canais.size()) return false;
  *out = *G().canais[i];
  return true;
}

void CanalReiniciaTeste() {
  Estado& g = G();
  std::lock_guard lock(g.inicializacao);
  std::unique_lock tabela(g.tabela);
  for (CanalWebService* c : g.canais) LiberaCanal(c);
  g.canais.clear();
  VX_Free(g.proxy);
  g.proxy = nullptr;
  g.tentativa = nullptr;
  g.conexoes = kConexoesPadrao;
  g.sim_primaria[0] = '\0';
  g.sim_secundaria[0] = '\0';
  g.estado.store(CANAL_ESTADO_NENHUM, std::memory_order_release);
}
