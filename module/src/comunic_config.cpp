// The module's host settings and the set-up of its web-service channel. The
// host URL and proxy reach the channel layer only through its channel file,
// which CarregaInformacoesHttp writes at start-up.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/audit_registro.h"
#include "basico/canal.h"
#include "basico/console.h"
#include "basico/monitor.h"
#include "comunic_internal.h"
#include "norvask/comunic.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_path.h"

namespace {

constexpr const char kUnidade[] = "comunic";
constexpr const char kSimulador[] = "http://127.0.0.1:2263";
constexpr const char kFormulario[] = "application/x-www-form-urlencoded";

std::atomic<bool> g_nivel_aumentado{false};

bool IgualSemCaixa(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The trace level callback of the web-service library: only its levels 0
// and 1 (start-up and failures) reach AuditPrintf. Bodies, which carry card
// data, are traced at higher levels and so never leave the library.
int NivelTrace() { return 1; }

// Host connections kept open between messages: [Geral] ConexoesHost of the
// module's INI file, 1 to 256. One, the default, makes every message open
// its own connection and negotiate TLS; more give the channel a pool that
// keeps up to that many idle connections, each for at most 2 seconds. Any
// other value keeps one.
int ConexoesHost() {
  constexpr int kMax = 256;
  const int n = VX_InifileGetInt("Geral", "ConexoesHost", 1, NORVASK_INI);
  return n >= 1 && n <= kMax ? n : 1;
}

__attribute__((format(printf, 3, 4))) void Trace(const char* funcao, int linha, const char* formato, ...) {
  char texto[512];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  norvask_trace(funcao, kUnidade, linha, texto);
}

// The operator's word that a host URL is refused: the file (under the
// switch root), section and key to mend. The URL itself is not repeated:
// it may carry a user and password.
void AlertaUrl(const char* arquivo, const char* secao, const char* chave) {
  char texto[200];
  std::snprintf(texto, sizeof texto, "ERRO URL %s [%s] %s: usar HTTPS. Modulo nao iniciado", arquivo, secao, chave);
  VX_AlertaAudit("ZUVNORVASK", "CarregaInformacoesHttp", kUnidade, __LINE__, texto);
}

// Whether every entry of a URL list ("a|b|...", as the contingency set
// splits it) has the scheme https, compared without case. An empty list
// has none to refuse.
bool ListaHttps(const char* lista) {
  const char* p = lista;
  while (*p != '\0') {
    const char* fim = std::strchr(p, '|');
    const size_t n = fim != nullptr ? static_cast<size_t>(fim - p) : std::strlen(p);
    const char* dois_pontos = static_cast<const char*>(std::memchr(p, ':', n));
    if (dois_pontos == nullptr || !IgualSemCaixa(p, static_cast<size_t>(dois_pontos - p), "https")) return false;
    if (fim == nullptr) break;
    p = fim + 1;
  }
  return true;
}

}  // namespace

namespace comunic {

bool ConsoleLigado() {
  // Read once: the environment is not changed while workers run.
  static const bool ligado = [] {
    const char* v = std::getenv("ZUTRACE");
    return v != nullptr && std::strcmp(v, "OFF") != 0;
  }();
  return ligado;
}

}  // namespace comunic

bool LeAumentaNivelTrace() { return VX_InifileGetInt("Geral", "AumentaNivelTrace", 0, COMUNIC_INI) == 1; }

void DefineAumentaNivelTrace(bool ligado) { g_nivel_aumentado.store(ligado, std::memory_order_relaxed); }

int CarregaInformacoesHttp(int simulador, InfoHttp* info) {
  VX_FRAME("ZUVNORVASK", "CarregaInformacoesHttp", kUnidade);
  if (simulador) {
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->url, sizeof info->url, "%s", kSimulador);
    info->timeout = COMUNIC_TIMEOUT_PADRAO;
    std::snprintf(info->content_type, sizeof info->content_type, "text/html");
  } else {
    if (VX_PathExists(COMUNIC_INI) != VX_SUCCESS) {
      // The channel file keeps whatever it already holds.
      std::snprintf(info->content_type, sizeof info->content_type, "%s", kFormulario);
      if (info->timeout < 1) info->timeout = COMUNIC_TIMEOUT_PADRAO;
      return 1;
    }
    std::memset(info, 0, sizeof *info);
    char secao[16];
    std::snprintf(secao, sizeof secao, "rede_%.03d", NORVASK_REDE);
    // Read whole: a proxy cut to a field's width would name another host.
    VX_InifileGetString(secao, "endereco_proxy", "", info->proxy_host, sizeof info->proxy_host, COMUNIC_INI);
    VX_InifileGetString(secao, "porta_proxy", "", info->proxy_porta, sizeof info->proxy_porta, COMUNIC_INI);
    char url[sizeof info->url + 1];
    uint32_t n = VX_InifileGetString(secao, "url", "", url, sizeof url, COMUNIC_INI);
    const char* dois_pontos = std::strchr(url, ':');
    size_t esquema = dois_pontos != nullptr ? static_cast<size_t>(dois_pontos - url) : 0;
    if (dois_pontos != nullptr && IgualSemCaixa(url, esquema, "http")) {
      Trace("CarregaInformacoesHttp", __LINE__, "ERRO URL %s usar HTTPS.", COMUNIC_INI);
      AlertaUrl(COMUNIC_INI + 9, secao, "url");
      return 0;
    }
    // A URL longer than the channel file can hold would be cut into another
    // address: refused like any URL that is not https.
    if (dois_pontos == nullptr || !IgualSemCaixa(url, esquema, "https") || n >= sizeof info->url) {
      Trace("CarregaInformacoesHttp", __LINE__, "ERRO URL %s", COMUNIC_INI);
      AlertaUrl(COMUNIC_INI + 9, secao, "url");
      return 0;
    }
    std::memcpy(url, "https", 5);
    std::memcpy(info->url, url, n + 1);
    info->timeout = VX_InifileGetInt(secao, "timeout", COMUNIC_TIMEOUT_PADRAO, COMUNIC_INI);
    if (info->timeout < 1) info->timeout = COMUNIC_TIMEOUT_PADRAO;
    std::snprintf(info->content_type, sizeof info->content_type, "%s", kFormulario);
  }
  char erro[256] = "";
  int rc = ConfiguraWebService(COMUNIC_SERVICO, info->url, nullptr, nullptr, nullptr,
                               info->proxy_host[0] != '\0' ? info->proxy_host : nullptr,
                               info->proxy_porta[0] != '\0' ? info->proxy_porta : nullptr, nullptr, erro,
                               sizeof erro);
  if (rc != 0) {
    Trace("CarregaInformacoesHttp", __LINE__, "%s", erro);
    return 0;
  }
  return 1;
}

bool UrlsHostHttps() {
  VX_FRAME("ZUVNORVASK", "UrlsHostHttps", kUnidade);
  // The simulator's URLs are the local machine's, plain HTTP by design.
  if (CanalEstado() != CANAL_ESTADO_ARQUIVO) return true;
  char arquivo[64];
  std::snprintf(arquivo, sizeof arquivo, "config/%s/comunic.ini", COMUNIC_SERVICO);
  CanalWebService c{};
  for (size_t i = 0; CanalConsulta(i, &c); ++i) {
    // The module posts on the unnamed channel only (RequisicaoCanal with
    // an empty name): its URLs are the ones that can carry card data.
    if (c.nome[0] != '\0') continue;
    const char* chave = nullptr;
    if (!ListaHttps(c.url_primaria)) {
      chave = "url";
    } else if (!ListaHttps(c.url_secundaria)) {
      chave = "urlsecundario";
    }
    if (chave == nullptr) continue;
    Trace("UrlsHostHttps", __LINE__, "ERRO URL %s %s usar HTTPS.", arquivo, chave);
    AlertaUrl(arquivo, "webservice", chave);
    return false;
  }
  return true;
}

int inicializacomunicacaowebservice(int simulador) {
  VX_FRAME("ZUVNORVASK", "inicializacomunicacaowebservice", kUnidade);
  char erro[256] = "";
  int rc = InicializaWebService(COMUNIC_SERVICO, NORVASK_REDE, simulador, AuditPrintf, NivelTrace, nullptr,
                                ConexoesHost(), erro, sizeof erro);
  if (rc == CANAL_RC_CERTIFICADOS) {
    // The host's certificate could not be checked: the operator must fix the
    // trust store before any card data goes out.
    VX_AlertaAudit("ZUVNORVASK", "inicializacomunicacaowebservice", kUnidade, __LINE__, erro);
  } else if (rc != 0) {
    Trace("inicializacomunicacaowebservice", __LINE__, "%s", erro);
  }
  if (rc == 0 && CanalSemVerificacao()) {
    VX_AlertaAudit("ZUVNORVASK", "inicializacomunicacaowebservice", kUnidade, __LINE__,
                   "ATENCAO: verificacertificado=0 - o certificado do host NAO e verificado (somente laboratorio)");
  }
  return rc;
}

void AuditPrintf(int nivel, const char* tag, int tamanho, const char* texto) {
  if (texto == nullptr || tamanho < 0) tamanho = 0;
  if (texto == nullptr) texto = "";
  if (tag == nullptr) tag = "";
  if (g_nivel_aumentado.load(std::memory_order_relaxed)) {
    if (nivel > 7) return;
  } else {
    if (nivel > 1) return;
    if (comunic::ConsoleLigado()) {
      static const char kLinha[] =
          "---------------------------------------------------------------------------------------------";
      static_assert(sizeof kLinha == 94);
      console_printf("Audit | Nivel: %d | %s | %d | \r\n%.*s | \r\n%s\r\n", nivel, tag, tamanho, tamanho,
                     texto, kLinha);
    }
  }
  VX_AuditTexto(AUDIT_TEXTO, texto, static_cast<size_t>(tamanho), "ZUVNORVASK", "AuditPrintf", kUnidade,
                __LINE__);
}
