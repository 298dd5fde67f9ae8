// Writing the channel file: URLs scrambled, the proxy in plain text. A file
// that the configuration tool keeps (versaoconfigurador above 0) is left
// alone, so a module's start-up never undoes what an operator set there.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "basico/canal.h"
#include "basico/monitor.h"
#include "canal_internal.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_trace.h"

namespace {

using canal::Falha;

// The first URL of a list and the one after its first '|' (empty when
// there is none).
std::string_view Primeira(const char* lista) {
  if (lista == nullptr) return {};
  std::string_view l(lista);
  return l.substr(0, l.find('|'));
}

std::string_view Segunda(const char* lista) {
  if (lista == nullptr) return {};
  std::string_view l(lista);
  size_t p = l.find('|');
  if (p == std::string_view::npos) return {};
  l.remove_prefix(p + 1);
  return l.substr(0, l.find('|'));
}

bool Vazio(const char* s) { return s == nullptr || s[0] == '\0'; }

// The pair of URLs written under url<sufixo> and url<sufixo>secundario.
struct ParUrls {
  char primaria[CANAL_URL_HEX_MAX + 1];
  char secundaria[CANAL_URL_HEX_MAX + 1];
  bool tem_secundaria;
};

bool Embaralha(std::string_view url, char* out) {
  char texto[CANAL_URL_MAX + 1];
  if (url.size() > CANAL_URL_MAX) return false;
  std::memcpy(texto, url.data(), url.size());
  texto[url.size()] = '\0';
  return CanalEmbaralhaUrl(texto, out, CANAL_URL_HEX_MAX + 1);
}

// Scrambles both URLs of a pair before anything is written, so that a URL
// too long for the file refuses the whole call instead of leaving half of
// it written.
bool MontaPar(const char* lista, const char* secundarias, ParUrls* par) {
  std::string_view sec = Vazio(secundarias) ? Segunda(lista) : Primeira(secundarias);
  if (!Embaralha(Primeira(lista), par->primaria)) return false;
  par->tem_secundaria = !sec.empty();
  if (par->tem_secundaria && !Embaralha(sec, par->secundaria)) return false;
  return true;
}

bool GravaPar(const char* sufixo, const ParUrls& par, const char* arquivo) {
  char chave[64];
  std::snprintf(chave, sizeof chave, "url%s", sufixo);
  if (VX_InifileWriteString(canal::kSecao, chave, par.primaria, arquivo) == 0) return false;
  if (!par.tem_secundaria) return true;
  std::snprintf(chave, sizeof chave, "url%ssecundario", sufixo);
  return VX_InifileWriteString(canal::kSecao, chave, par.secundaria, arquivo) != 0;
}

}  // namespace

int ConfiguraWebService(const char* servico, const char* primarias, const char* secundarias,
                        const char* logon, const char* logon_secundarias, const char* proxy_host,
                        const char* proxy_porta, const char* dir_certificados, char* erro,
                        size_t erro_tam) {
  VX_FRAME(canal::kModulo, "ConfiguraWebService", canal::kFonte);
  canal::Caminhos c;
  if (Vazio(servico) || Vazio(primarias) || Primeira(primarias).empty() ||
      !canal::MontaCaminhos(servico, &c)) {
    return Falha(erro, erro_tam, CANAL_RC_ARGUMENTO, "Nao foi fornecida uma URL de configuracao.");
  }
  if (!Vazio(dir_certificados)) {
    // This system installs its trust stores by hand; copying certificates
    // from elsewhere is not done, and the caller is told so in the trail.
    VX_AuditTextoF(AUDIT_TEXTO, canal::kModulo, "ConfiguraWebService", canal::kFonte, __LINE__,
                   "Diretorio de certificados %.200s ignorado: copia de certificados nao utilizada.",
                   dir_certificados);
  }
  if (VX_DirCreateChain(c.diretorio) != VX_SUCCESS) {
    return Falha(erro, erro_tam, CANAL_RC_ARQUIVO, "Arquivo de configuracao ausente.");
  }
  if (VX_InifileGetInt(canal::kSecao, "versaoconfigurador", 0, c.arquivo) > 0) return 0;

  ParUrls padrao{};
  ParUrls par_logon{};
  bool com_logon = !Vazio(logon) && !Primeira(logon).empty();
  if (!MontaPar(primarias, secundarias, &padrao) ||
      (com_logon && !MontaPar(logon, logon_secundarias, &par_logon))) {
    return Falha(erro, erro_tam, CANAL_RC_ARGUMENTO, "URL de configuracao com mais de %zu caracteres.",
                 CANAL_URL_MAX);
  }
  bool ok = GravaPar("", padrao, c.arquivo);
  if (ok && com_logon) ok = GravaPar("logon", par_logon, c.arquivo);
  if (ok && !Vazio(proxy_host)) {
    ok = VX_InifileWriteString("proxy", "endereco", proxy_host, c.arquivo) != 0 &&
         VX_InifileWriteString("proxy", "porta", proxy_porta != nullptr ? proxy_porta : "", c.arquivo) != 0;
  }
  if (!ok) return Falha(erro, erro_tam, CANAL_RC_GRAVACAO, "Falha ao gravar arquivo de configuracao.");
  return 0;
}
