// The trust store of a channel whose URLs use TLS. Verification is on
// unless the channel file turns it off by name: the store is the channel's
// certificate directory when the file enables it, else the system's. A
// store that does not load is a refusal of the channel, never a channel
// that quietly verifies nothing.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "basico/canal.h"
#include "canal_internal.h"
#include "libwebsvc/websvc_tls.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_path.h"

namespace canal {

namespace {

bool Https(const char* url) { return url != nullptr && strncasecmp(url, "https:", 6) == 0; }

}  // namespace

int CarregaConfianca(const Caminhos& caminhos, const char* sufixo, const char* primaria,
                     const char* secundaria, Confianca* out, char* erro, size_t erro_tam) {
  out->certificados = nullptr;
  out->verifica = 1;
  if (!Https(primaria) && !Https(secundaria)) return 0;   // nothing to verify
  // Exactly "0": a value that is no number must not turn verification off.
  char verifica[16];
  VX_InifileGetString(kSecao, "verificacertificado", "1", verifica, sizeof verifica, caminhos.arquivo);
  if (std::strcmp(verifica, "0") == 0) {
    out->verifica = 0;
    return 0;
  }
  char dir[VX_PATH_MAX];
  char chave[64];
  std::snprintf(dir, sizeof dir, "%s%s/", caminhos.certificados, sufixo);
  std::snprintf(chave, sizeof chave, "certificadohabilitado%s", sufixo);
  int rc;
  if (VX_PathExists(dir) == VX_SUCCESS && VX_InifileGetInt(kSecao, chave, 0, caminhos.arquivo) != 0) {
    char real[VX_PATH_MAX];
    rc = VX_PathResolve(dir, real, sizeof real);
    if (rc == VX_SUCCESS) rc = TLS_LoadCaDir(real, &out->certificados);
    if (rc != 0) {
      return Falha(erro, erro_tam, CANAL_RC_CERTIFICADOS,
                   "Nenhum certificado confiavel carregado de %.150s (rc=%d).", dir, rc);
    }
    return 0;
  }
  rc = TLS_LoadSystemCa(&out->certificados);
  if (rc != 0) {
    return Falha(erro, erro_tam, CANAL_RC_CERTIFICADOS,
                 "Nenhum certificado confiavel carregado do sistema (%s) (rc=%d).", TLS_SYSTEM_CA_DIR, rc);
  }
  return 0;
}

}  // namespace canal
