// Printing the plug-in's records.
#include "impressao.h"

#include <cstddef>
#include <cstring>

#include "ferramenta.h"
#include "vcl/texto1252.h"

namespace cfzuvan {

namespace {

// Copies a fixed-size char field up to its first NUL. If the field has no NUL it takes all N
// bytes, so a field filled to its end is still read within bounds. For example, a char[8] holding
// "ABC\0..." gives "ABC", and one with 8 non-NUL bytes gives 8 characters.
template <size_t N>
std::string Campo(const char (&campo)[N]) {
  return std::string(campo, strnlen(campo, N));
}

// Bytes the plug-in must leave zero: everything outside the named fields.
size_t ReservadosNaoZero(const TInfoModulo& info) {
  // Each range is half-open, [de, ate): it runs from a reserved field's offset up to the next
  // named field's offset, and the last one runs to the end of the record.
  struct Faixa {
    size_t de, ate;
  };
  const Faixa faixas[] = {
      {offsetof(TInfoModulo, Reservado431), offsetof(TInfoModulo, ClasseTela1)},
      {offsetof(TInfoModulo, Reservado468), offsetof(TInfoModulo, TituloJanela)},
      {offsetof(TInfoModulo, Reservado10389), offsetof(TInfoModulo, Campo10416)},
      {offsetof(TInfoModulo, Reservado10438), sizeof(TInfoModulo)},
  };
  // The record is read as raw bytes and every non-zero byte counts once, so the result is a byte
  // count: two stray bytes in one range give 2.
  const auto* b = reinterpret_cast<const unsigned char*>(&info);
  size_t n = 0;
  for (const Faixa& f : faixas)
    for (size_t i = f.de; i < f.ate; ++i) n += b[i] != 0;
  return n;
}

// Prints one field line: the name left-aligned in 22 columns, the offset right-aligned in 5, then
// the value as Citado renders it.
void Texto(std::FILE* s, const char* nome, size_t offset, const std::string& valor) {
  std::fprintf(s, "  %-22s %5zu  %s\n", nome, offset, Citado(valor).c_str());
}

// The int16_t is widened to int to match %d.
void Numero(std::FILE* s, const char* nome, size_t offset, int16_t valor) {
  std::fprintf(s, "  %-22s %5zu  %d\n", nome, offset, static_cast<int>(valor));
}

// A string variable of the library through its address.
std::string Variavel(char** endereco) {
  // Tells apart a record that gives no address from an address whose variable holds null; only a
  // non-null string is read.
  if (endereco == nullptr) return "(sem endereco)";
  if (*endereco == nullptr) return "(nula)";
  return Citado(*endereco);
}

}  // namespace

// Fields are printed in a fixed order, each with its offsetof within TInfoModulo. Resumo appears
// twice: once quoted as a field, and again below split into lines.
void ImprimeInfoModulo(const TInfoModulo& info, std::FILE* s) {
  std::fprintf(s, "TInfoModulo (%zu bytes)\n", sizeof info);
  Texto(s, "versao", offsetof(TInfoModulo, Versao), Campo(info.Versao));
  Texto(s, "modulo", offsetof(TInfoModulo, NomeModulo), Campo(info.NomeModulo));
  Texto(s, "descricao", offsetof(TInfoModulo, Descricao), Campo(info.Descricao));
  Numero(s, "campo 319", offsetof(TInfoModulo, Campo319), info.Campo319);
  Numero(s, "rede", offsetof(TInfoModulo, CodigoRede), info.CodigoRede);
  Numero(s, "campo 323", offsetof(TInfoModulo, Campo323), info.Campo323);
  Numero(s, "campo 325", offsetof(TInfoModulo, Campo325), info.Campo325);
  Texto(s, "texto 327", offsetof(TInfoModulo, Texto327), Campo(info.Texto327));
  Numero(s, "telas", offsetof(TInfoModulo, NumeroTelas), info.NumeroTelas);
  Texto(s, "titulo da tela 1", offsetof(TInfoModulo, TituloTela1), Campo(info.TituloTela1));
  Numero(s, "campo 427", offsetof(TInfoModulo, Campo427), info.Campo427);
  Numero(s, "campo 429", offsetof(TInfoModulo, Campo429), info.Campo429);
  Texto(s, "classe da tela 1", offsetof(TInfoModulo, ClasseTela1), Campo(info.ClasseTela1));
  Texto(s, "titulo da janela", offsetof(TInfoModulo, TituloJanela), Campo(info.TituloJanela));
  Texto(s, "resumo", offsetof(TInfoModulo, Resumo), Campo(info.Resumo));
  Numero(s, "campo 10387", offsetof(TInfoModulo, Campo10387), info.Campo10387);
  Numero(s, "campo 10416", offsetof(TInfoModulo, Campo10416), info.Campo10416);
  Numero(s, "campo 10418", offsetof(TInfoModulo, Campo10418), info.Campo10418);
  Numero(s, "campo 10420", offsetof(TInfoModulo, Campo10420), info.Campo10420);
  // The record carries addresses of the library's char* variables. Variavel dereferences them, so
  // they must point to live variables when this runs.
  char** padrao = info.EnderecoNomeURLPadrao;
  char** logon = info.EnderecoNomeURLLogon;
  std::fprintf(s, "  %-22s %5zu  %s\n", "NomeURLPadrao", offsetof(TInfoModulo, EnderecoNomeURLPadrao),
               Variavel(padrao).c_str());
  std::fprintf(s, "  %-22s %5zu  %s\n", "NomeURLLogon", offsetof(TInfoModulo, EnderecoNomeURLLogon),
               Variavel(logon).c_str());
  // Counts the bytes in the reserved ranges that are not zero; a record from the plug-in is
  // expected to give 0.
  std::fprintf(s, "  bytes reservados diferentes de zero: %zu\n", ReservadosNaoZero(info));
  // The summary as the tool's screen shows it, line by line.
  std::fputs("Resumo:\n", s);
  std::string linha;
  // The appended "\n" makes the last line print even without a trailing line feed. For example,
  // "a\nb" prints "a" and "b", and an empty summary prints one empty line. Each line is converted
  // from Windows-1252 on its own.
  for (char c : Campo(info.Resumo) + "\n") {
    if (c != '\n') {
      linha.push_back(c);
      continue;
    }
    std::fprintf(s, "  %s\n", vcl::Utf8De1252(linha).c_str());
    linha.clear();
  }
}

// A null package prints a single line and nothing else.
void ImprimePacote(const TPackageInfo* p, std::FILE* s) {
  if (p == nullptr) {
    std::fputs("Pacote: sem descricao\n", s);
    return;
  }
  std::fprintf(s, "Pacote: %d unidades:", static_cast<int>(p->QuantidadeUnidades));
  // The counts come from the record: a count of zero or less prints no names, and each name is
  // printed as a C string.
  for (int32_t i = 0; i < p->QuantidadeUnidades; ++i) std::fprintf(s, " %s", p->Unidades[i]);
  std::fprintf(s, "\n  requer %d bibliotecas:", static_cast<int>(p->QuantidadeRequeridas));
  for (int32_t i = 0; i < p->QuantidadeRequeridas; ++i) std::fprintf(s, " %s", p->Requeridas[i]);
  std::fputc('\n', s);
}

// Walks consecutive NUL-terminated entries. It stops at an empty entry (two NULs in a row) or at
// the end of the buffer. strnlen is bounded by the bytes left, so a last entry without a NUL is
// still taken. For example, "A;1\0B;2\0\0" gives {"A;1", "B;2"}.
std::vector<std::string> EntradasDaLista(std::span<const char> buffer) {
  std::vector<std::string> r;
  for (size_t pos = 0; pos < buffer.size();) {
    const size_t n = strnlen(buffer.data() + pos, buffer.size() - pos);
    if (n == 0) break;
    r.emplace_back(buffer.data() + pos, n);
    // n + 1 skips the entry's terminator; past the end, the loop condition stops the walk.
    pos += n + 1;
  }
  return r;
}

std::vector<char> ListaDeImportacao(const std::string& arquivo) {
  std::vector<char> lista;
  size_t de = 0;
  while (de < arquivo.size()) {
    // A last line with no line feed runs to the end of the text.
    size_t ate = arquivo.find('\n', de);
    if (ate == std::string::npos) ate = arquivo.size();
    std::string linha = arquivo.substr(de, ate - de);
    // After the last line, de goes past size(), which ends the loop.
    de = ate + 1;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    // A NUL inside a line would end its entry early and start a false one.
    linha = linha.substr(0, linha.find('\0'));
    // Blank means only spaces or tabs. The check comes after the NUL cut, so a line that starts
    // with NUL becomes empty and is left out.
    if (linha.find_first_not_of(" \t") == std::string::npos) continue;
    // Each line is converted from UTF-8 to Windows-1252 and then closed with its own NUL.
    const std::string texto = vcl::Cp1252DeUtf8(linha);
    lista.insert(lista.end(), texto.begin(), texto.end());
    lista.push_back('\0');
  }
  // The extra NUL is the empty entry that closes the list, so empty input gives just {'\0'}.
  lista.push_back('\0');
  return lista;
}

}  // namespace cfzuvan
