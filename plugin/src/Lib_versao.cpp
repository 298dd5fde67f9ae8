// Versions: a file's version and comparisons of dot-separated versions.
//
// A shared library carries its version in its real file name
// (libsqlite3.so.0 -> libsqlite3.so.0.8.6); that is what GetVersion reads.
// ELF files have no standard version resource to read instead.
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Lib.h"

namespace {

// The leading decimal number of one component; 0 when blank or not a number.
int64_t NumeroComponente(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (v < (int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
  return v;
}

// The first n components of a dotted version; missing ones are 0.
std::vector<int64_t> Componentes(const std::string& versao, size_t n) {
  std::vector<int64_t> out(n, 0);
  size_t inicio = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t ponto = versao.find('.', inicio);
    const size_t fim = ponto == std::string::npos ? versao.size() : ponto;
    out[k] = NumeroComponente(std::string_view(versao).substr(inicio, fim - inicio));
    if (ponto == std::string::npos) break;
    inicio = ponto + 1;
  }
  return out;
}

int32_t Compara(const std::string& a, const std::string& b, size_t n) {
  const auto x = Componentes(a, n);
  const auto y = Componentes(b, n);
  for (size_t k = 0; k < n; ++k)
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
  return 0;
}

}  // namespace

std::string GetVersion(const std::string& arquivo) {
  char real[PATH_MAX];
  if (realpath(CaminhoReal(arquivo).c_str(), real) == nullptr) return {};
  const std::string nome(real);
  const size_t barra = nome.find_last_of('/');
  const std::string base = nome.substr(barra == std::string::npos ? 0 : barra + 1);
  const size_t so = base.rfind(".so.");
  if (so == std::string::npos) return {};
  const std::string numeros = base.substr(so + 4);
  // Only digits and single dots between them: "1.2.3", not "1..2" or "1.x".
  if (numeros.empty() || numeros.front() == '.' || numeros.back() == '.' ||
      numeros.find("..") != std::string::npos ||
      numeros.find_first_not_of("0123456789.") != std::string::npos)
    return {};
  const auto c = Componentes(numeros, 4);
  return std::to_string(c[0]) + "." + std::to_string(c[1]) + "." + std::to_string(c[2]) + "." +
         std::to_string(c[3]);
}

std::string VersaoArquivo(const std::string& arquivo) { return GetVersion(arquivo); }

std::string strBuildInfo() { return GetVersion("/proc/self/exe"); }

int32_t ComparaVersaoStr(const std::string& a, const std::string& b) { return Compara(a, b, 5); }

bool ComparaVersaoMinima(const std::string& minima, const std::string& versao) {
  return Compara(versao, minima, 4) >= 0;
}
