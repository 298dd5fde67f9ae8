// The module information record, the migration of the switch's shared host
// settings into the module's channel file, and the two URL name variables.
//
// The migration copies [rede_263] of config/ComunicWebService.ini into
// config/Norvask/Comunic.ini on every call while the latter's
// [webservice] versaoconfigurador is 0: the key belongs to the switch
// configuration tool, which sets it once it maintains the file itself, so
// the library never writes it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Lib.h"
#include "Zuvan_ini.h"
#include "info.h"

char* NomeURLPadrao = nullptr;
char* NomeURLLogon = nullptr;

namespace {

// Copies text into a fixed-width field, cut so that the field's last byte
// stays its NUL. The record was zero-filled, so shorter texts end there too.
template <size_t N>
void Texto(char (&campo)[N], std::string_view texto) {
  std::memcpy(campo, texto.data(), std::min(texto.size(), N - 1));
}

char* StringVazia() { return static_cast<char*>(std::calloc(1, 1)); }

// The module's host settings, taken over from the switch's shared file
// while the configuration tool does not maintain the module's own.
//
// A shared file with the network's section states the host settings whole:
// a key it lacks means an empty setting, copied as such. Without that
// section (or without the file) the shared file states nothing, and
// copying empty values would leave the module with no host at its next
// start, authorising nothing: a value the module's file already holds then
// stays, and only the values it lacks are written (empty), so a new
// module file still gets its keys.
void MigraConfiguracao(TZuvanIni& compartilhado, TZuvanIni& modulo) {
  if (modulo.LeInt("webservice", "versaoconfigurador", 0) != 0) return;
  const std::string secao = "rede_" + std::to_string(INFO_CODIGO_REDE);
  const bool temSecao = compartilhado.ExisteSetor(secao);
  const auto copia = [&](const char* secaoModulo, const char* chave, const std::string& valor) {
    if (!temSecao && !Trim(modulo.LeVar(secaoModulo, chave, "")).empty()) return;
    modulo.GravaVar(secaoModulo, chave, valor);
  };
  copia("proxy", "endereco", Trim(compartilhado.LeVar(secao, "endereco_proxy", "")));
  copia("proxy", "porta", Trim(compartilhado.LeVar(secao, "porta_proxy", "")));
  const std::string url = Trim(compartilhado.LeVar(secao, "url", ""));
  copia("webservice", "url", conv_binario_zonado(Codifica(url)));
}

std::string Resumo(TZuvanIni& modulo) {
  const std::string url = Trim(modulo.LeVar("webservice", "url", ""));
  if (url.empty()) return "Sem configura\xE7\xE3o";
  return "Driver de comunica\xE7\xE3o embutido (TCP/IP)\n\n"
         "Endereco Proxy:   " + Trim(modulo.LeVar("proxy", "endereco", "")) + "\n"
         "Porta Proxy: " + Trim(modulo.LeVar("proxy", "porta", "")) + "\n\n"
         "URL prim\xE1rio: " + Decodifica(conv_zonado_binario(url));
}

}  // namespace

void IniciaInfo() {
  if (NomeURLPadrao == nullptr) NomeURLPadrao = StringVazia();
  if (NomeURLLogon == nullptr) NomeURLLogon = StringVazia();
}

void FinalizaInfo() {
  FinalizaCallBack();
  std::free(NomeURLPadrao);
  std::free(NomeURLLogon);
  NomeURLPadrao = nullptr;
  NomeURLLogon = nullptr;
}

namespace info {

void ObtemInformacoes(TInfoModulo& info) {
  std::memset(&info, 0, sizeof info);
  Texto(info.Versao, "1.0.0.3");
  Texto(info.NomeModulo, "Norvask");
  Texto(info.Descricao, "Configurador da rede Norvask.\n\n\n\n\n\n(Zuvan)");
  info.Campo319 = -1;
  info.CodigoRede = INFO_CODIGO_REDE;
  info.Campo323 = 0;
  info.Campo325 = 100;
  info.NumeroTelas = 1;
  Texto(info.TituloTela1, "Estabelecimento");
  info.Campo427 = 1;
  info.Campo429 = 0;
  Texto(info.ClasseTela1, "TFormEstabelecimento_NEG263");
  Texto(info.TituloJanela, "Configurador Norvask.");
  info.Campo10387 = 256;
  info.Campo10416 = 0;
  info.Campo10418 = 0;
  info.Campo10420 = 0;
  info.EnderecoNomeURLPadrao = &NomeURLPadrao;
  info.EnderecoNomeURLLogon = &NomeURLLogon;

  const std::string raiz = LerRaizPathZuvan(NomeExecutavel());
  // The module's file lies in a directory of its own, which no INI write
  // creates.
  CriaDiretorios(raiz + "/Config/Norvask");
  TZuvanIni compartilhado(raiz, "", "ComunicWebService");
  TZuvanIni modulo(raiz, "", "Norvask/Comunic");
  MigraConfiguracao(compartilhado, modulo);
  Texto(info.Resumo, Resumo(modulo));
}

}  // namespace info
