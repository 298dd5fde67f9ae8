// Arbitrary bytes as a profile file, read through the private-profile
// functions into buffers of exact sizes (a write past one is caught) and
// then changed by one write.
//
// What must hold: every value and list read from the file is the one the
// in-memory reader finds, cut to the buffer and always terminated; a write
// that succeeds reads back as a reader takes the value (blanks and one pair
// of quotes stripped) and leaves every other value as it was; a write that
// fails leaves the file byte for byte.
//
// Input: the first byte gives the value's length and the size of the
// buffers, the value follows, the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dir_fuzz.h"
#include "profile/profile.h"
#include "profile_texto.h"

namespace {

bool TemNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A value as a reader takes it back from the line "k=value".
std::string Lido(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

using Valores = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;

Valores Todos(const std::string& texto) {
  Valores r;
  for (const std::string& s : profile::TextSections(texto)) {
    for (const std::string& k : profile::TextKeys(texto, s)) {
      std::string v;
      if (!profile::TextGet(texto, s, k, v)) abort();  // a listed key is found
      r.push_back({{s, k}, v});
    }
  }
  return r;
}

// Reads through the file into a buffer of exactly `tam` bytes.
std::string Le(const char* secao, const char* chave, uint32_t tam, const std::string& arquivo) {
  std::vector<char> out(tam, '\x7F');
  const uint32_t n = GetPrivateProfileStringA(secao, chave, "\x01", out.data(), tam, arquivo.c_str());
  if (n >= tam || out[n] != '\0') abort();
  return std::string(out.data(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string arquivo = DirFuzz("fuzz-profile").Em("perfil.ini");
  size_t tam_valor = data[0] % 64;
  if (tam_valor > size - 1) tam_valor = size - 1;
  const uint32_t tam = 1 + (data[0] >> 6) * 24;  // 1, 25, 49 or 73 bytes
  std::string valor(reinterpret_cast<const char*>(data + 1), tam_valor);
  for (char& c : valor)
    if (c == '\0') c = '_';
  const std::string texto(reinterpret_cast<const char*>(data + 1 + tam_valor), size - 1 - tam_valor);
  if (profile::ReplaceFile(arquivo, texto) != 0) abort();

  const Valores antes = Todos(texto);
  for (const auto& [nome, v] : antes) {
    if (TemNul(nome.first) || TemNul(nome.second)) continue;  // not askable through a C string
    const std::string lido = Le(nome.first.c_str(), nome.second.c_str(), tam, arquivo);
    if (lido != v.substr(0, tam - 1)) abort();
    if (profile::ReadString(arquivo, nome.first, nome.second, "\x01") != v.substr(0, 2047)) abort();
  }
  Le(nullptr, nullptr, tam, arquivo);
  char lista[4096];
  GetPrivateProfileSectionNamesA(lista, sizeof lista, arquivo.c_str());

  if (WritePrivateProfileStringA("fz", "fk", valor.c_str(), arquivo.c_str())) {
    if (profile::ReadString(arquivo, "fz", "fk", "\x01", 4096) != Lido(valor)) abort();
    std::string novo;
    if (profile::ReadFile(arquivo, novo) != 0) abort();
    for (const auto& [nome, v] : antes) {
      if (profile_texto::MesmoNome(nome.first, "fz") && profile_texto::MesmoNome(nome.second, "fk")) continue;
      std::string agora;
      if (!profile::TextGet(novo, nome.first, nome.second, agora) || agora != v) abort();
    }
  } else {
    std::string agora;
    if (profile::ReadFile(arquivo, agora) != 0 || agora != texto) abort();
  }
  return 0;
}
