// Line classification of profile files (see profile_texto.h).
#include "profile_texto.h"

#include <cstring>

namespace profile_texto {

namespace {

inline bool Branco(char c) { return c == ' ' || c == '\t'; }
inline bool Aspa(char c) { return c == '"' || c == '\''; }
// Only ASCII A to Z fold, by adding 32; bytes above 0x7F, such as Windows-1252 accented letters,
// stay as they are, so MesmoNome compares them with case.
inline char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

Linha Classifica(std::string_view raw) {
  Linha l{Tipo::kInvalida, raw, {}, {}, 0};
  // The length is checked first, so an over-long line is kInvalida even when it would otherwise be
  // a header or key line.
  if (raw.size() > kMaxLinha) return l;
  size_t n = raw.size();
  size_t i = 0;
  while (i < n && (Branco(raw[i]) || raw[i] == '\x1A')) ++i;
  // A line holding only spaces, tabs and 0x1A is blank too.
  if (i == n || raw[i] == ';') {
    l.tipo = Tipo::kBranco;
    return l;
  }
  if (raw[i] == '[') {
    // rfind searches the whole line, so "[a]b]" gives the name "a]b" and text after the last ']'
    // is ignored; j == i + 1 is "[]", an empty name.
    size_t j = raw.rfind(']');
    if (j == std::string_view::npos || j <= i + 1) return l;
    l.tipo = Tipo::kSecao;
    l.nome = raw.substr(i + 1, j - i - 1);
    return l;
  }
  // The first '=' splits the line, so in "k==b=" the value is "=b="; a line starting with '='
  // gives an empty key.
  size_t e = raw.find('=', i);
  if (e == std::string_view::npos) return l;
  size_t kend = e;
  while (kend > i && Branco(raw[kend - 1])) --kend;
  size_t vs = e + 1;
  while (vs < n && Branco(raw[vs])) ++vs;
  size_t ve = n;
  while (ve > vs && Branco(raw[ve - 1])) --ve;
  l.tipo = Tipo::kChave;
  l.nome = raw.substr(i, kend - i);
  l.valor = raw.substr(vs, ve - vs);
  // Offset of the trimmed value in bruta: for "  a = b " the value "b" starts at 6; for "x=" it is
  // 2, the line's end.
  l.inicio_valor = vs;
  return l;
}

}  // namespace

Texto Analisa(std::string_view b) {
  Texto t;
  // With no line ending in the text, fim_linha keeps its CR LF default.
  bool fim_conhecido = false;
  size_t p = 0;
  while (p < b.size()) {
    size_t q = b.find_first_of("\r\n", p);
    // A last line without an ending is still classified; text ending in an ending adds no empty
    // line, because p reaches the size.
    if (q == std::string_view::npos) {
      t.linhas.push_back(Classifica(b.substr(p)));
      break;
    }
    size_t fim = q + 1;
    std::string_view este = b[q] == '\n' ? "\n" : "\r";
    if (b[q] == '\r' && q + 1 < b.size() && b[q + 1] == '\n') {
      este = "\r\n";
      fim = q + 2;
    }
    if (!fim_conhecido) {
      t.fim_linha = este;
      fim_conhecido = true;
    }
    t.linhas.push_back(Classifica(b.substr(p, q - p)));
    p = fim;
  }
  return t;
}

std::string_view SemAspas(std::string_view v) {
  // Both ends must be the same quote: "'a\"" and a single "\"" come back unchanged.
  if (v.size() >= 2 && Aspa(v.front()) && v.front() == v.back()) return v.substr(1, v.size() - 2);
  return v;
}

bool MesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  return true;
}

Faixa PrimeiraOcorrencia(const Texto& t, std::string_view secao) {
  Faixa f;
  const size_t n = t.linhas.size();
  size_t i = 0;
  if (secao.empty()) {
    f.achou = true;
  } else {
    while (i < n && !(t.linhas[i].tipo == Tipo::kSecao && MesmoNome(t.linhas[i].nome, secao))) ++i;
    if (i == n) return f;
    f.achou = true;
    // Stepping past the header keeps the scan below from stopping on it.
    f.inicio = i++;
  }
  while (i < n && t.linhas[i].tipo != Tipo::kSecao) ++i;
  // Any later header ends the range, even one of the same name, so its keys are never found.
  f.fim = i;
  return f;
}

size_t AchaChave(const Texto& t, const Faixa& f, std::string_view chave) {
  if (!f.achou) return std::string_view::npos;
  for (size_t i = f.inicio; i < f.fim; ++i)
    if (t.linhas[i].tipo == Tipo::kChave && MesmoNome(t.linhas[i].nome, chave)) return i;
  return std::string_view::npos;
}

}  // namespace profile_texto
