// A companion library that misbehaves on purpose, for the plug-in's tests: it
// fills buffers to their last byte without a terminator, reports more section
// names than it wrote, and counts the calls it receives.
//
//   file name containing "negativo": AbrirArquivo gives -7;
//   file name containing "cheio":    handle 1, whose section list fills the
//                                    whole buffer with one unterminated name;
//   other names:                     handle 0, whose section list is "A", "B"
//                                    with a claimed count of 1000;
//   key "longo":                     the value fills all 2025 bytes, no NUL;
//   value "falha":                   EscreverArquivoVar gives 0.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace {
std::atomic<int32_t> g_aberturas{0}, g_fechamentos{0}, g_escritas{0}, g_tamanho_padrao{-1};
}

extern "C" {

__attribute__((visibility("default"))) int32_t MkMem(void) { return 0; }
__attribute__((visibility("default"))) int32_t OpMem(void) { return 0; }

__attribute__((visibility("default"))) int16_t AbrirArquivo(const char* file_name, const char*) {
  ++g_aberturas;
  if (std::strstr(file_name, "negativo") != nullptr) return -7;
  return std::strstr(file_name, "cheio") != nullptr ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t FecharArquivo(int16_t) {
  ++g_fechamentos;
  return 0;
}

__attribute__((visibility("default"))) int32_t LerArquivoVar(int16_t, const char* section, const char* key,
                                                             char* value, const char* default_value) {
  g_tamanho_padrao = static_cast<int32_t>(std::strlen(default_value));
  if (std::strcmp(key, "longo") == 0) {
    std::memset(value, 'v', 2025);
    return 2025;
  }
  const std::string v = std::string("valor:") + section + "/" + key;
  std::memcpy(value, v.c_str(), v.size() + 1);
  return static_cast<int32_t>(v.size());
}

__attribute__((visibility("default"))) int32_t LerArquivoSecs(int16_t handle, char* buffer, int32_t size) {
  if (handle == 1) {
    std::memset(buffer, 'S', static_cast<size_t>(size));
    return 3;
  }
  std::memcpy(buffer, "A\0B\0", 5);
  return 1000;
}

__attribute__((visibility("default"))) int32_t EscreverArquivoVar(const char*, const char*, const char*,
                                                                  const char*, const char* value) {
  ++g_escritas;
  return std::strcmp(value, "falha") == 0 ? 0 : 1;
}

// The test's window on the calls received.
__attribute__((visibility("default"))) int32_t Contagem(const char* nome) {
  const std::string n = nome;
  if (n == "aberturas") return g_aberturas;
  if (n == "fechamentos") return g_fechamentos;
  if (n == "escritas") return g_escritas;
  if (n == "tamanho_padrao") return g_tamanho_padrao;
  return -1;
}
}
