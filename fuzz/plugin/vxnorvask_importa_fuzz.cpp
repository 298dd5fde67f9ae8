// The plug-in's import of establishment codes (DadosEmpresa, operation 1)
// over a buffer the configuration tool filled from a file, on a switch root
// scripted afresh for every input: a multi-company installation with three
// registered companies, two of them with codes.
//
// Input: the first byte answers the import's questions (bit k answers the
// k-th: 1 yes, 0 no), the second picks the request's company field (blank
// or one of the companies), the rest is the buffer, handed over with its
// exact size so that a read past it is caught.
//
// What must hold: the result counts the entries and those applied, never
// more; nothing appears in the root outside the companies' folders; every
// folder made is one company's (8 characters, nothing that leaves its
// parent) and every code written is one of 1 to 15 characters on one line.
//
// The program links the plug-in's units only, never the module's
// libraries, as the plug-in is loaded.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dir_fuzz.h"
#include "info.h"
#include "profile/profile.h"
#include "vcl/dialogo.h"

namespace {

namespace fs = std::filesystem;

const char* const kEmpresas[] = {"LOJA0001", "LOJA0002", "LOJA0003"};
const char* const kCodigos[] = {"123456789012345", "ABC", ""};

std::string Raiz() { return DirFuzz("fuzz-importa").Em("Zuvan"); }

void Grava(const std::string& caminho, const std::string& bytes) {
  if (profile::ReplaceFile(caminho, bytes) != 0) abort();
}

// The installation every input starts from.
void Prepara() {
  static bool feita = false;
  const std::string raiz = Raiz();
  if (!feita) {
    fs::create_directories(raiz + "/config");
    const std::string dir = DirFuzz("fuzz-importa").caminho();
    setenv("CFZUVAN_DIR", dir.c_str(), 1);
    Grava(dir + "/CfZuvan.ini", "[config]\r\nraiz=" + raiz + "\r\n");
    Grava(raiz + "/config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MultiEmpresa\r\n");
    for (const char* e : kEmpresas)
      Grava(raiz + "/config/" + e + ".cnf", std::string("\x10\x01", 2) + std::string(686, '\0'));
    feita = true;
  }
  fs::remove_all(raiz + "/config/empresas");
  for (size_t i = 0; i < 3; ++i) {
    if (kCodigos[i][0] == '\0') continue;
    fs::create_directories(raiz + "/config/empresas/" + kEmpresas[i]);
    Grava(raiz + "/config/empresas/" + kEmpresas[i] + "/Norvask.ini",
          std::string("[Geral]\r\nCodigoEstabelecimento=") + kCodigos[i] + "\r\n");
  }
}

int32_t ContaEntradas(const std::vector<char>& b) {
  int32_t n = 0;
  for (size_t pos = 0; pos < b.size();) {
    const size_t tam = strnlen(b.data() + pos, b.size() - pos);
    if (tam == 0) break;
    ++n;
    pos += tam + 1;
  }
  return n;
}

std::vector<std::string> Nomes(const std::string& dir) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Prepara();
  const std::string raiz = Raiz();
  const size_t antes_raiz = Nomes(raiz).size(), antes_config = Nomes(raiz + "/config").size();

  vcl::DialogoRoteirizado& dialogo = vcl::DialogoHeadless();
  dialogo.caixas.clear();
  dialogo.respostas.clear();
  for (int bit = 0; bit < 8; ++bit) dialogo.respostas.push_back((data[0] >> bit & 1) != 0 ? 1 : 2);

  TDadosCfg pedido{};
  pedido.Operacao = 1;
  const uint8_t escolha = data[1] % 4;
  if (escolha < 3) std::memcpy(pedido.Empresa, kEmpresas[escolha], 8);
  std::vector<char> buffer(data + 2, data + size);
  pedido.Tamanho = static_cast<int32_t>(buffer.size());
  pedido.Buffer = buffer.empty() ? nullptr : buffer.data();
  info::DadosEmpresa(pedido);

  const int32_t n = ContaEntradas(buffer);
  if (pedido.Resultado < 0 || pedido.Resultado > std::min<int32_t>(2 * n, INT16_MAX)) abort();
  if (n < INT16_MAX && pedido.Resultado < n) abort();
  if (Nomes(raiz).size() != antes_raiz || Nomes(raiz + "/config").size() != antes_config) abort();
  if (fs::exists(raiz + "/config/empresas")) {
    for (const std::string& empresa : Nomes(raiz + "/config/empresas")) {
      if (empresa.size() != 8 || empresa == "..") abort();
      const std::string ini = raiz + "/config/empresas/" + empresa + "/Norvask.ini";
      const std::string codigo = profile::ReadString(ini, "Geral", "CodigoEstabelecimento", "");
      if (codigo.size() > 15 || codigo.find_first_of("\r\n") != std::string::npos) abort();
    }
  }
  return 0;
}
