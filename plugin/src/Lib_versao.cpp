// Version texts: comparisons of dot-separated version numbers.
#include "Lib.h"

#include <string_view>
#include <vector>

namespace {

// The leading decimal number of one component; 0 when blank or not a number.
int64_t NumeroComponente(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  int64_t v = 0;
  bool algum = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    algum = true;
    if (v < (int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
  }
  return algum ? v : 0;
}

// The first n components of a dotted version; missing ones are 0.
std::vector<int64_t> Componentes(const std::string& versao, size_t n) {
  std::vector<int64_t> out(n, 0);
  size_t inicio = 0;
  for (size_t k = 0; k < n && inicio <= versao.size(); ++k) {
    const size_t ponto = versao.find('.', inicio);
    const size_t fim = ponto == std::string::npos ? versao.size() : ponto;
    out[k] = NumeroComponente(std::string_view(versao).substr(inicio, fim - inicio));
    if (ponto == std::string::npos) break;
    inicio = ponto + 1;
  }
  return out;
}

}  // namespace

bool ComparaVersaoMinima(const std::string& minima, const std::string& versao) {
  const auto m = Componentes(minima, 4);
  const auto v = Componentes(versao, 4);
  for (size_t k = 0; k < 4; ++k)
    if (v[k] != m[k]) return v[k] > m[k];
  return true;
}
