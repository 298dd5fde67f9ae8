// Alerts for the switch operator: each one a 264-byte message file (short
// module name, 8 bytes; text, 256 bytes; both zero-padded) dropped into the
// switch's tmp directory as arq_0000.msg .. arq_0249.msg. The file is written
// whole under a temporary name and then renamed without replacement to the
// first free number, so the switch never sees half a message and an unread
// alert is never overwritten; no lock is needed.
#include <cstdio>
#include <cstring>

#include "biblzuvan/bz_nome_zuv.h"
#include "monitor_internal.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_path.h"

namespace {

constexpr const char kDirTmp[] = "/zuvan/./tmp";
constexpr int kMaxArquivos = 250;
constexpr size_t kTamNome = 8;
constexpr size_t kTamTexto = 256;

void NomeCurto(char* out, size_t size) {
  const int rede = VX_BasicoRede();
  const char* nome = VX_BasicoNomeModulo();
  char padrao[16];
  if (nome != nullptr && nome[0] != '\0') {
    snprintf(padrao, sizeof padrao, "%.15s", nome);
  } else if (rede >= 0 && rede <= 999999999) {
    snprintf(padrao, sizeof padrao, "%03d", rede);
  } else {
    snprintf(padrao, sizeof padrao, "Desconhecido");
  }
  BZ_LeNomeZuvCurto(rede, padrao, out, size);
}

}  // namespace

namespace monitor {

int EscreveMensagem(const char* text) {
  uint8_t registro[kTamNome + kTamTexto] = {};
  char curto[64];
  NomeCurto(curto, sizeof curto);
  memcpy(registro, curto, strnlen(curto, kTamNome));
  if (text != nullptr) memcpy(registro + kTamNome, text, strnlen(text, kTamTexto));

  VX_DirCreateChain("/zuvan/./tmp/");
  VX_FILE f{};
  char temp[VX_PATH_MAX];
  int rc = VX_FileTemp(&f, nullptr, temp, sizeof temp, kDirTmp, nullptr, "arq_", 6, ".tmp");
  if (rc != VX_SUCCESS) return rc;
  rc = VX_FileWrite(&f, registro, sizeof registro);
  const int rc_close = VX_FileClose(&f);
  if (rc == VX_SUCCESS) rc = rc_close;
  if (rc == VX_SUCCESS) {
    for (int i = 0; i < kMaxArquivos; ++i) {
      char final_name[64];
      snprintf(final_name, sizeof final_name, "%s/arq_%04d.msg", kDirTmp, i);
      rc = VX_FileRename(temp, final_name, 0);
      if (rc == VX_SUCCESS) return VX_SUCCESS;
      if (rc != VX_EEXIST) break;
    }
  }
  // All 250 names taken, or a failure: the alert is lost.
  VX_FileDelete(temp, 0);
  return rc == VX_SUCCESS ? VX_ENOSPC : rc;
}

}  // namespace monitor
