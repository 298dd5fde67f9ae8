// Secure files as the companion library opens them. The first byte picks
// the password's length (0 to 10) and whether the rest is taken as the
// file's bytes as they stand (a damaged file, another password's) or as
// INI text that is coded with the password first (so that the run reaches
// past the decoding into the values and section list).
//
// What must hold: the file opens exactly when its text in clear under the
// password holds no control bytes but tab, line ends and 0x1A (otherwise
// the answer is the content error, or the size error); then the section
// list is the one the in-memory reader finds, in order, a list into a small
// buffer holds whole names only, and every value comes back as that reader
// finds it, cut and terminated within a buffer of exactly 2025 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dir_fuzz.h"
#include "mkmem_codigo.h"
#include "profile/profile.h"
#include "securefile/mkmem.h"

namespace {

// The rule the library states for a text in clear.
bool PareceTexto(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string arquivo = DirFuzz("fuzz-mkmem").Em("seguro.ini");
  const bool codifica = (data[0] & 0x80) != 0;
  size_t tam_senha = (data[0] & 0x7F) % 11;
  if (tam_senha > size - 1) tam_senha = size - 1;
  std::string senha(reinterpret_cast<const char*>(data + 1), tam_senha);
  senha = senha.substr(0, strnlen(senha.c_str(), senha.size()));
  std::string texto(reinterpret_cast<const char*>(data + 1 + tam_senha), size - 1 - tam_senha);
  const mkmem::Chave chave = mkmem::FazChave(senha.c_str());
  std::string bytes = texto;
  if (codifica) mkmem::Codifica(chave, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  if (profile::ReplaceFile(arquivo, bytes) != 0) abort();
  // What the file holds in clear under this password.
  std::string plano = bytes;
  mkmem::Decodifica(chave, reinterpret_cast<uint8_t*>(plano.data()), plano.size());
  if (codifica && plano != texto) abort();

  const int16_t h = AbrirArquivo(arquivo.c_str(), senha.c_str());
  if (h < 0) {
    if (h != SECUREFILE_ERR_CONTENT && h != SECUREFILE_ERR_SIZE) abort();
    if (PareceTexto(plano)) abort();
    return 0;
  }
  if (!PareceTexto(plano)) abort();

  // A small buffer: only whole names, each ended inside it.
  std::vector<char> poucos(1 + size % 200, '\x7F');
  const int32_t n = LerArquivoSecs(h, poucos.data(), static_cast<int32_t>(poucos.size()));
  size_t pos = 0;
  for (int32_t i = 0; i < n; ++i) {
    const size_t tam = strnlen(poucos.data() + pos, poucos.size() - pos);
    if (pos + tam >= poucos.size()) abort();
    pos += tam + 1;
  }
  // A buffer that holds them all: the sections the reader finds, in order.
  const std::vector<std::string> secoes = profile::TextSections(plano);
  std::vector<char> todas(65536);
  const int32_t m = LerArquivoSecs(h, todas.data(), static_cast<int32_t>(todas.size()));
  if (m < 0 || static_cast<size_t>(m) != secoes.size()) abort();
  pos = 0;
  for (const std::string& s : secoes) {
    if (s != todas.data() + pos) abort();
    pos += s.size() + 1;
  }
  for (const std::string& s : secoes) {
    for (const std::string& k : profile::TextKeys(plano, s)) {
      std::vector<char> valor(SECUREFILE_VALUE_SIZE, '\x7F');
      const int32_t lidos = LerArquivoVar(h, s.c_str(), k.c_str(), valor.data(), "padrao");
      if (lidos < 0 || lidos >= SECUREFILE_VALUE_SIZE || valor[static_cast<size_t>(lidos)] != '\0') abort();
      std::string esperado;
      profile::TextGet(plano, s, k, esperado);
      if (esperado.substr(0, SECUREFILE_VALUE_SIZE - 1) != valor.data()) abort();
    }
  }
  if (FecharArquivo(h) != 0) abort();
  return 0;
}
