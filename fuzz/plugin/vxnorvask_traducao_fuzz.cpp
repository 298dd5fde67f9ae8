// The plug-in's translation file, as an installation may hold it: the
// message table's load (CarregaMsg) and the form translator's lookups
// (VerificaIdioma) read arbitrary bytes as that file.
//
// What must hold: every message stays a text of at most 2047 bytes, and a
// message or caption is never blanked by the file.
//
// The program links the plug-in's units only, never the module's
// libraries, as the plug-in is loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConfigComponentes.h"
#include "dir_fuzz.h"
#include "msgmodulos.h"
#include "msgmodulos_tabela.h"
#include "profile/profile.h"

namespace {

std::string Traducao() { return DirFuzz("fuzz-traducao").Em("ESP_CfZuvan.ini"); }

void Prepara() {
  static bool feita = false;
  if (feita) return;
  const testsupport::DirTemp& dir = DirFuzz("fuzz-traducao");
  const std::string raiz = dir.Em("Zuvan");
  setenv("CFZUVAN_DIR", dir.caminho().c_str(), 1);
  dir.Escreve("CfZuvan.ini", "[config]\r\nraiz=" + raiz + "\r\n");
  dir.Escreve("Zuvan/config/TabTraducao.ini", "[CfZuvan]\r\nNomeArqTraducao=" + Traducao() + "\r\n");
  feita = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepara();
  if (profile::ReplaceFile(Traducao(), std::string(reinterpret_cast<const char*>(data), size)) != 0) abort();

  IniciaMsgModulos();
  CarregaMsg();
  for (int32_t n = 1; n <= NUM_MSG_MODULOS; ++n) {
    const char* texto = LeMensagens(n);
    const size_t tam = strnlen(texto, 2048);
    if (tam > 2047) abort();
    if (tam == 0 && Tabela_Msg_Padrao[static_cast<size_t>(n - 1)].texto[0] != '\0') abort();
  }

  const TInternacional tradutor(DirFuzz("fuzz-traducao").Em("idioma.ini"), "CfZuvan");
  for (const char* texto : {"&Salvar", "Sobre - Norvask: 1.0.0.3", "Acerca de - x", "Estabelecimento"}) {
    if (tradutor.VerificaIdioma("Geral", texto).empty()) abort();
  }
  return 0;
}
