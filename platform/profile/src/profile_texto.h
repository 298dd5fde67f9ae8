// The lines of a profile file, classified with the same rules as the
// runtime's INI parser, so that both sides agree on every section, key and
// value of a file.
//
//  - Lines end at LF, CR or CR LF; the first ending met is the file's line
//    ending (CR LF when the file has none).
//  - Spaces, tabs and 0x1A at the start of a line are skipped; then nothing
//    or ';' is a blank or comment line, '[' a section header (the name is
//    everything up to the last ']', untrimmed; no ']' or an empty name makes
//    it invalid), anything else a key line when it holds '=' (the key trimmed
//    of trailing blanks, the value of blanks at both ends), else invalid.
//  - A line longer than the runtime's line buffer (20480 bytes) is invalid.
//  - Key lines before the first header belong to the section "".
//
// Views point into the caller's text, which must outlive the Texto.
#ifndef PROFILE_PROFILE_TEXTO_H
#define PROFILE_PROFILE_TEXTO_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace profile_texto {

inline constexpr size_t kMaxLinha = 20480;

enum class Tipo { kSecao, kChave, kBranco, kInvalida };

struct Linha {
  Tipo tipo;
  std::string_view bruta;  // the line without its ending
  std::string_view nome;   // header: section name; key line: the key
  std::string_view valor;  // key line: the value as written (quotes kept)
  size_t inicio_valor;     // key line: where the value starts in bruta
};

struct Texto {
  std::vector<Linha> linhas;
  std::string_view fim_linha = "\r\n";
};

Texto Analisa(std::string_view bytes);

// One pair of enclosing quotes (" or ') removed from a value of at least two
// characters.
std::string_view SemAspas(std::string_view valor);

// Names compared without regard to ASCII case.
bool MesmoNome(std::string_view a, std::string_view b);

// The lines of the first occurrence of a section: [inicio, fim). For a named
// section inicio is its header; for "" it is 0 and there is no header. A
// named section that does not exist gives found == false.
struct Faixa {
  bool achou = false;
  size_t inicio = 0;
  size_t fim = 0;
};
Faixa PrimeiraOcorrencia(const Texto& t, std::string_view secao);

// The first matching key line inside a range (its index), or npos.
size_t AchaChave(const Texto& t, const Faixa& f, std::string_view chave);

}  // namespace profile_texto

#endif
