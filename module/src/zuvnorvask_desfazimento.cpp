// The terminal's undo request.
#include "norvask/zuvnorvask_desfazimento.h"

#include <cstring>

#include <mbedtls/platform_util.h>

#include "basico/busca.h"
#include "basico/nbibllog.h"
#include "norvask/comunic.h"
#include "norvask/zuvnorvask_desfaz.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_trace.h"

namespace {

// One backward search of a day; ends itself when it goes out of scope.
class Busca {
 public:
  Busca(const char* empresa, const char* mmdd) {
    if (VX_LogIniciaBusca(nullptr, &b_, empresa, nullptr, mmdd, nullptr, 1, 0) != VX_SUCCESS) b_ = nullptr;
  }
  ~Busca() {
    if (b_ != nullptr) VX_LogFinalizaBusca(nullptr, b_);
  }
  Busca(const Busca&) = delete;
  Busca& operator=(const Busca&) = delete;

  // The terminal's last record that is not an opening; false when none.
  bool Ultimo(const uint8_t* msg, RegistroTrn* reg, ExtensaoTrn* ext) {
    if (b_ == nullptr) return false;
    while (VX_LogLeBusca(nullptr, b_, reg, ext) == VX_SUCCESS) {
      if (std::memcmp(reg->terminal, msg + 4, 8) == 0 && std::memcmp(reg->empresa, msg + 20, 8) == 0 &&
          reg->tipo != TIPO_ABERTURA)
        return true;
    }
    return false;
  }
  int Grava(RegistroTrn* reg, const ExtensaoTrn* ext) { return VX_LogGravaBusca(nullptr, b_, reg, ext, 0); }

 private:
  BuscaLog* b_ = nullptr;
};

struct Registros {
  RegistroTrn reg{};
  ExtensaoTrn ext{};
  ~Registros() {
    mbedtls_platform_zeroize(&reg, sizeof reg);
    mbedtls_platform_zeroize(&ext, sizeof ext);
  }
};

// Works on the record the search found; the search is still open.
void Desfaz(Busca* busca, Registros* r, const uint8_t* msg) {
  if (r->reg.status == TRN_EM_ANDAMENTO) return;  // still at the host: no answer
  if (r->reg.status == TRN_AGUARDA_CONFIRMACAO && sequencia_desfaz_confere(msg[15], r->reg.sequencia)) {
    EnviaRecebeHostDesfaz(norvask_info_http(), &r->reg);
    r->reg.status = TRN_DESFEITA;
    if (busca->Grava(&r->reg, &r->ext) != VX_SUCCESS)
      NORVASK_TRACE("trata_desfazimento", NORVASK_UNIDADE, "Erro regrava desfazimento");
    responde_cabecalho(msg);
    return;
  }
  responde(RESP_RECUSADA, "Trn nao existe", "FF", msg);
}

}  // namespace

void trata_desfazimento(EmpresaRede* e, const uint8_t* msg) {
  VX_FRAME("ZUVNORVASK", "trata_desfazimento", NORVASK_UNIDADE);
  if (e == nullptr) return;
  char empresa[9] = {};
  std::memcpy(empresa, e->codigo, 8);
  Registros r;
  for (int dias = 0; dias < 2; ++dias) {
    char mmdd[5];
    data_mmdd(mmdd, dias);
    Busca busca(empresa, mmdd);
    if (busca.Ultimo(msg, &r.reg, &r.ext)) {
      Desfaz(&busca, &r, msg);
      return;
    }
  }
  responde(RESP_RECUSADA, "Trn nao existe", "FF", msg);
}
