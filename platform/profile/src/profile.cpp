// Profile-file reads and writes (see profile.h). Every call reads the file
// whole; a write builds the new text from the old lines and replaces the
// file in one rename, so lines it does not touch (comments, blank and
// invalid lines, layout) stay byte for byte as they were.
#include "profile/profile.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "caminho/caminho.h"
#include "profile_arquivo.h"
#include "profile_texto.h"

using namespace profile_texto;

namespace {

// Writers of one process take turns, so that two threads changing one file
// never lose each other's change between the read and the rename.
std::mutex g_escrita;

inline bool Branco(char c) { return c == ' ' || c == '\t'; }

bool TemQuebra(const char* s) { return s != nullptr && strpbrk(s, "\r\n") != nullptr; }

// A key the parser would read back as another key (split at '=', trimmed,
// taken for a comment or a header) cannot be written.
bool ChaveValida(std::string_view k) {
  if (k.find('=') != std::string_view::npos) return false;
  if (k.empty()) return true;
  char f = k.front(), l = k.back();
  return !(Branco(f) || f == '\x1A' || f == ';' || f == '[' || Branco(l));
}

// The value is written as given, as the platform's profile writer does: a
// reader then trims its blanks and strips one pair of surrounding quotes, so a
// caller that needs blanks or quotes kept writes the value in quotes itself
// (the language file's texts are written that way).
std::string LinhaNova(std::string_view chave, std::string_view valor) {
  std::string l(chave);
  l.push_back('=');
  l.append(valor);
  return l;
}

// The existing line with its indentation, key spelling, separator and
// trailing blanks kept; only the value changes.
std::string LinhaTrocada(const Linha& antiga, std::string_view valor) {
  std::string l(antiga.bruta.substr(0, antiga.inicio_valor));
  l.append(valor);
  l.append(antiga.bruta.substr(antiga.inicio_valor + antiga.valor.size()));
  return l;
}

// What a reader gets from a value written as given.
std::string ValorLido(std::string_view valor) {
  const std::string linha = LinhaNova("k", valor);
  const Texto t = Analisa(linha);
  return std::string(SemAspas(t.linhas.at(0).valor));
}

struct Arquivo {
  std::string bytes;
  Texto texto;
  int erro = 0;  // 0, ENOENT or the read error
};

void Carrega(const std::string& caminho, Arquivo& a) {
  a.erro = caminho.empty() ? ENOENT : profile_arquivo::Le(caminho, a.bytes);
  if (a.erro != 0) a.bytes.clear();
  a.texto = Analisa(a.bytes);
}

std::vector<std::string_view> NomesSecoes(const Texto& t) {
  std::vector<std::string_view> nomes;
  for (const Linha& l : t.linhas) {
    if (l.tipo != Tipo::kSecao) continue;
    bool repetida = false;
    for (std::string_view n : nomes) repetida = repetida || MesmoNome(n, l.nome);
    if (!repetida) nomes.push_back(l.nome);
  }
  return nomes;
}

std::vector<std::string_view> NomesChaves(const Texto& t, std::string_view secao) {
  std::vector<std::string_view> nomes;
  Faixa f = PrimeiraOcorrencia(t, secao);
  if (!f.achou) return nomes;
  for (size_t i = f.inicio; i < f.fim; ++i) {
    const Linha& l = t.linhas[i];
    if (l.tipo != Tipo::kChave) continue;
    bool repetida = false;
    for (std::string_view n : nomes) repetida = repetida || MesmoNome(n, l.nome);
    if (!repetida) nomes.push_back(l.nome);
  }
  return nomes;
}

// Names NUL-terminated one after another and one more NUL. A list that does
// not fit keeps the whole names that fit, and the result is size - 2.
uint32_t CopiaLista(const std::vector<std::string_view>& nomes, char* out, uint32_t size) {
  size_t total = 1;
  for (std::string_view n : nomes) total += n.size() + 1;
  if (total <= size) {
    size_t p = 0;
    for (std::string_view n : nomes) {
      memcpy(out + p, n.data(), n.size());
      p += n.size();
      out[p++] = '\0';
    }
    out[p] = '\0';
    if (nomes.empty() && size > 1) out[1] = '\0';  // an empty list still ends in two NULs
    return uint32_t(p);
  }
  memset(out, 0, size);
  size_t p = 0;
  for (std::string_view n : nomes) {
    if (p + n.size() + 2 > size) break;
    memcpy(out + p, n.data(), n.size());
    p += n.size() + 1;
  }
  return size >= 2 ? size - 2 : 0;
}

uint32_t CopiaValor(std::string_view v, char* out, uint32_t size) {
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  memcpy(out, v.data(), n);
  out[n] = '\0';
  return uint32_t(n);
}

// The new text of the file after one change. chave == nullptr removes every
// occurrence of the section; valor == nullptr removes the key from the
// section's first occurrence; otherwise the key's first line there takes the
// value (later duplicates, which no reader could see, go), or a new line is
// added after the section's last key, or the section is added at the end.
std::string Muda(const Texto& t, std::string_view secao, const char* chave, const char* valor) {
  std::string out;
  const std::string_view fim = t.fim_linha;
  auto poe = [&](std::string_view linha) { out.append(linha).append(fim); };
  const size_t n = t.linhas.size();

  if (chave == nullptr) {
    bool dentro = secao.empty();  // "" is the part before the first header
    for (const Linha& l : t.linhas) {
      if (l.tipo == Tipo::kSecao) dentro = MesmoNome(l.nome, secao);
      if (dentro && (l.tipo == Tipo::kSecao || l.tipo == Tipo::kChave)) continue;
      poe(l.bruta);
    }
    return out;
  }

  const Faixa f = PrimeiraOcorrencia(t, secao);
  const size_t alvo = AchaChave(t, f, chave);
  auto duplicada = [&](size_t i) {
    return f.achou && i >= f.inicio && i < f.fim && t.linhas[i].tipo == Tipo::kChave &&
           MesmoNome(t.linhas[i].nome, chave);
  };
  if (valor == nullptr || alvo != std::string_view::npos) {
    for (size_t i = 0; i < n; ++i) {
      if (i == alvo && valor != nullptr) {
        poe(LinhaTrocada(t.linhas[i], valor));
      } else if (!duplicada(i)) {
        poe(t.linhas[i].bruta);
      }
    }
    return out;
  }

  if (!f.achou) {
    for (const Linha& l : t.linhas) poe(l.bruta);
    poe("[" + std::string(secao) + "]");
    poe(LinhaNova(chave, valor));
    return out;
  }
  // After the section's last key line; in a section without keys right after
  // its header (or at the top for the part before the first header).
  size_t ponto = secao.empty() ? 0 : f.inicio + 1;
  for (size_t i = f.inicio; i < f.fim; ++i)
    if (t.linhas[i].tipo == Tipo::kChave) ponto = i + 1;
  for (size_t i = 0; i <= n; ++i) {
    if (i == ponto) poe(LinhaNova(chave, valor));
    if (i < n) poe(t.linhas[i].bruta);
  }
  return out;
}

// Whether the new text reads back as the change meant: the value as written,
// the key or the section gone. The rules of PodeGravar catch what a caller
// can get wrong; this catches whatever they miss (a rewritten line that
// outgrows the reader's line buffer through its old indentation, say).
bool Confere(std::string_view novo, std::string_view secao, const char* chave, const char* valor) {
  const Texto t = Analisa(novo);
  const Faixa f = PrimeiraOcorrencia(t, secao);
  if (chave == nullptr) return secao.empty() ? NomesChaves(t, secao).empty() : !f.achou;
  const size_t i = AchaChave(t, f, chave);
  if (valor == nullptr) return i == std::string_view::npos;
  return i != std::string_view::npos && SemAspas(t.linhas[i].valor) == ValorLido(valor);
}

// Whether every line the change writes reads back as written: line breaks
// would start new lines, a bad key would come back as another key, and a
// line longer than the reader's line buffer would be an invalid line.
bool PodeGravar(const char* secao, const char* chave, const char* valor) {
  if (TemQuebra(secao) || TemQuebra(chave) || TemQuebra(valor)) return false;
  if (chave != nullptr && !ChaveValida(chave)) return false;
  if (strlen(secao) + 2 > kMaxLinha) return false;
  if (chave != nullptr && valor != nullptr && LinhaNova(chave, valor).size() > kMaxLinha) return false;
  return true;
}

}  // namespace

std::string ProfileResolvePath(const char* file) {
  if (file == nullptr) return {};
  try {
    return caminho::Resolve(file);
  } catch (...) {
    return {};
  }
}

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                                  char* out, uint32_t size, const char* file) {
  if (out == nullptr || size == 0) return 0;
  if (default_value == nullptr) default_value = "";
  try {
    Arquivo a;
    Carrega(ProfileResolvePath(file), a);
    if (section == nullptr) return CopiaLista(NomesSecoes(a.texto), out, size);
    if (key == nullptr) return CopiaLista(NomesChaves(a.texto, section), out, size);
    const Faixa f = PrimeiraOcorrencia(a.texto, section);
    const size_t i = AchaChave(a.texto, f, key);
    if (i != std::string_view::npos) return CopiaValor(SemAspas(a.texto.linhas[i].valor), out, size);
  } catch (...) {
    // out of memory: as a missing value
  }
  if (section == nullptr || key == nullptr) return CopiaLista({}, out, size);
  return CopiaValor(default_value, out, size);
}

uint32_t GetPrivateProfileSectionNamesA(char* out, uint32_t size, const char* file) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, out, size, file);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr) {
    // All three null asks to flush a cache; there is none.
    if (key == nullptr && value == nullptr) return true;
    errno = EINVAL;
    return false;
  }
  if (file == nullptr || *file == '\0' || !PodeGravar(section, key, value)) {
    errno = EINVAL;
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(g_escrita);
    const std::string caminho = ProfileResolvePath(file);
    std::string bytes;
    const int erro = profile_arquivo::Le(caminho, bytes);
    if (erro == ENOENT && (key == nullptr || value == nullptr)) return true;  // nothing to remove
    if (erro != 0 && erro != ENOENT) {
      errno = erro;
      return false;
    }
    std::string novo = Muda(Analisa(bytes), section, key, value);
    if (!Confere(novo, section, key, value)) {
      errno = EINVAL;
      return false;
    }
    if (erro == 0 && novo == bytes) return true;
    const int rc = profile_arquivo::Regrava(caminho, novo);
    if (rc != 0) {
      errno = rc;
      return false;
    }
    return true;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

namespace profile {

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& default_value, uint32_t max_len) {
  std::string buf(size_t(max_len) + 1, '\0');
  uint32_t n = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(), buf.data(),
                                        max_len + 1, file.c_str());
  buf.resize(n);
  return buf;
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str());
}

bool DeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, file.c_str());
}

bool DeleteSection(const std::string& file, const std::string& section) {
  return WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str());
}

bool SectionExists(const std::string& file, const std::string& section) {
  try {
    Arquivo a;
    Carrega(ProfileResolvePath(file.c_str()), a);
    if (!section.empty()) return PrimeiraOcorrencia(a.texto, section).achou;
    return !NomesChaves(a.texto, section).empty();
  } catch (...) {
    return false;
  }
}

std::vector<std::string> Sections(const std::string& file) {
  std::vector<std::string> out;
  try {
    Arquivo a;
    Carrega(ProfileResolvePath(file.c_str()), a);
    for (std::string_view n : NomesSecoes(a.texto)) out.emplace_back(n);
  } catch (...) {
    out.clear();  // out of memory: as an unreadable file
  }
  return out;
}

std::vector<std::string> Keys(const std::string& file, const std::string& section) {
  std::vector<std::string> out;
  try {
    Arquivo a;
    Carrega(ProfileResolvePath(file.c_str()), a);
    for (std::string_view n : NomesChaves(a.texto, section)) out.emplace_back(n);
  } catch (...) {
    out.clear();  // out of memory: as an unreadable file
  }
  return out;
}

bool TextGet(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  const Texto t = Analisa(text);
  const size_t i = AchaChave(t, PrimeiraOcorrencia(t, section), key);
  if (i == std::string_view::npos) return false;
  value.assign(SemAspas(t.linhas[i].valor));
  return true;
}

std::vector<std::string> TextSections(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view n : NomesSecoes(Analisa(text))) out.emplace_back(n);
  return out;
}

std::vector<std::string> TextKeys(std::string_view text, std::string_view section) {
  std::vector<std::string> out;
  for (std::string_view n : NomesChaves(Analisa(text), section)) out.emplace_back(n);
  return out;
}

bool TextSet(std::string& text, const char* section, const char* key, const char* value) {
  if (section == nullptr || !PodeGravar(section, key, value)) return false;
  std::string novo = Muda(Analisa(text), section, key, value);
  if (!Confere(novo, section, key, value)) return false;
  text.swap(novo);
  return true;
}

int ReadFile(const std::string& path, std::string& bytes, size_t max_bytes) {
  return profile_arquivo::Le(path, bytes, max_bytes);
}

int ReplaceFile(const std::string& path, std::string_view bytes) { return profile_arquivo::Regrava(path, bytes); }

}  // namespace profile
