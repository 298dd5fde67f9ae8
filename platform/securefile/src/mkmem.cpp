// The seven functions of the companion secure-file library.
//
// An open file is its decoded text, kept in a table whose index is the
// handle. One mutex guards the table and every text in it; readers copy what
// they need while holding it. Writing goes to the file, never to the open
// texts: a caller that wants to see its write closes and opens again.
#include "securefile/mkmem.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "caminho/caminho.h"
#include "mkmem_codigo.h"
#include "profile/profile.h"

namespace {

constexpr size_t kMaxAbertos = 1024;

struct Aberto {
  std::string texto;
  ~Aberto() { mkmem::Limpa(texto); }
};

std::mutex g_tabela;
std::vector<std::unique_ptr<Aberto>> g_abertos;  // null: a free handle

// Writers of this process take turns between reading and replacing a file.
std::mutex g_escrita;

// Under g_tabela.
Aberto* Pega(int16_t h) {
  if (h < 0 || size_t(h) >= g_abertos.size()) return nullptr;
  return g_abertos[size_t(h)].get();
}

// The password is refused, never cut, when it is longer than the key holds.
bool SenhaValida(const char* senha) {
  return senha != nullptr && strnlen(senha, SECUREFILE_MAX_PASSWORD + 1) <= size_t(SECUREFILE_MAX_PASSWORD);
}

int32_t CopiaTexto(const std::string& v, char* out) {
  size_t n = v.size() < size_t(SECUREFILE_VALUE_SIZE - 1) ? v.size() : size_t(SECUREFILE_VALUE_SIZE - 1);
  memcpy(out, v.data(), n);
  out[n] = '\0';
  return int32_t(n);
}

}  // namespace

extern "C" {

// The loader checks that these two exist; they do nothing.
int32_t MkMem(void) { return 0; }
int32_t OpMem(void) { return 0; }

int16_t AbrirArquivo(const char* file_name, const char* password) {
  if (file_name == nullptr || *file_name == '\0' || password == nullptr) return SECUREFILE_ERR_ARGUMENT;
  if (!SenhaValida(password)) return SECUREFILE_ERR_PASSWORD;
  try {
    auto novo = std::make_unique<Aberto>();
    mkmem::Chave k = mkmem::FazChave(password);
    int rc = mkmem::Carrega(caminho::Resolve(file_name), k, novo->texto);
    explicit_bzero(&k, sizeof k);
    if (rc != 0) return int16_t(rc);
    std::lock_guard<std::mutex> lock(g_tabela);
    for (size_t i = 0; i < g_abertos.size(); ++i) {
      if (!g_abertos[i]) {
        g_abertos[i] = std::move(novo);
        return int16_t(i);
      }
    }
    if (g_abertos.size() >= kMaxAbertos) return SECUREFILE_ERR_TABLE;
    g_abertos.push_back(std::move(novo));
    return int16_t(g_abertos.size() - 1);
  } catch (...) {
    return SECUREFILE_ERR_SIZE;
  }
}

int32_t FecharArquivo(int16_t handle) {
  std::lock_guard<std::mutex> lock(g_tabela);
  if (Pega(handle) == nullptr) return SECUREFILE_ERR_ARGUMENT;
  g_abertos[size_t(handle)].reset();
  return 0;
}

int32_t LerArquivoVar(int16_t handle, const char* section, const char* key, char* value,
                      const char* default_value) {
  if (value == nullptr) return SECUREFILE_ERR_ARGUMENT;
  const std::string padrao = default_value != nullptr ? default_value : "";
  try {
    std::string v;
    bool achou = false;
    bool valido = false;
    {
      std::lock_guard<std::mutex> lock(g_tabela);
      const Aberto* a = Pega(handle);
      valido = a != nullptr;
      if (valido && section != nullptr && key != nullptr) achou = profile::TextGet(a->texto, section, key, v);
    }
    int32_t n = CopiaTexto(achou ? v : padrao, value);
    mkmem::Limpa(v);
    return valido ? n : SECUREFILE_ERR_ARGUMENT;
  } catch (...) {
    CopiaTexto(padrao, value);
    return SECUREFILE_ERR_SIZE;
  }
}

int32_t LerArquivoSecs(int16_t handle, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  try {
    std::vector<std::string> nomes;
    {
      std::lock_guard<std::mutex> lock(g_tabela);
      const Aberto* a = Pega(handle);
      if (a == nullptr) return 0;
      nomes = profile::TextSections(a->texto);
    }
    // Whole names only, each with its NUL, never past size bytes; the count
    // says how many arrived.
    size_t p = 0;
    int32_t n = 0;
    for (const std::string& nome : nomes) {
      if (p + nome.size() + 1 > size_t(size)) break;
      memcpy(buffer + p, nome.c_str(), nome.size() + 1);
      p += nome.size() + 1;
      ++n;
    }
    if (p < size_t(size)) buffer[p] = '\0';
    return n;
  } catch (...) {
    return 0;
  }
}

int32_t EscreverArquivoVar(const char* file_name, const char* password, const char* section, const char* key,
                           const char* value) {
  if (file_name == nullptr || *file_name == '\0' || section == nullptr || !SenhaValida(password)) return 0;
  try {
    const std::string caminho = caminho::Resolve(file_name);
    mkmem::Chave k = mkmem::FazChave(password);
    std::lock_guard<std::mutex> lock(g_escrita);
    std::string texto;
    bool ok = mkmem::Carrega(caminho, k, texto) == 0 && profile::TextSet(texto, section, key, value) &&
              mkmem::Grava(caminho, k, texto) == 0;
    mkmem::Limpa(texto);
    explicit_bzero(&k, sizeof k);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
