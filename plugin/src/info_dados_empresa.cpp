// The companies' establishment codes in bulk: export, import and removal
// over the tool's buffer of "company;code" entries.
//
// Invariants a change must keep:
//  - nothing is written to the tool's buffer past its declared size: an
//    export appends an entry only while the entry, its NUL and the list's
//    closing NUL fit with a byte to spare, and the list stays closed (two
//    NULs) after every append;
//  - nothing is read from it past that size either: an import walks the
//    entries inside the buffer only;
//  - a company code taken from an import reaches a file path only when it
//    has 8 characters and can name a directory (no '/', '\\', "..");
//    anything else is passed over like a code of the wrong length;
//  - a company code beginning with '*' names no company here, though the
//    INI class reads it as the installation-wide file: given in the request
//    or in an import entry it is passed over (nothing read, written or
//    removed), so no import can set the fall-back code of every company and
//    no removal can touch the module's own settings;
//  - in a single-company installation the one company, "00000000", is the
//    installation-wide file, the file the form shows and saves.
#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Lib.h"
#include "Zuvan_ini.h"
#include "info.h"
#include "vcl/dialogo.h"

namespace {

enum Operacao : int16_t { kExporta = 0, kImporta = 1, kRemove = 2, kExportaTodas = 3 };

constexpr int16_t kResultadoInicial = -100;
constexpr size_t kTamanhoEmpresa = 8;
constexpr size_t kCodigoMax = 15;
const char kModulo[] = "Norvask";
// The company of a single-company installation.
const char kEmpresaUnica[] = "00000000";
const char kTitulo[] = "ATEN\xC7\xC3O";

// Results are 16-bit in the record; a count never wraps into a negative one.
int16_t Limita(int32_t n) { return static_cast<int16_t>(std::min<int32_t>(n, INT16_MAX)); }

std::span<char> Buffer(const TDadosCfg& pedido) {
  char* const buffer = pedido.Buffer;
  const int32_t tamanho = pedido.Tamanho;
  if (buffer == nullptr || tamanho <= 0) return {};
  return {buffer, static_cast<size_t>(tamanho)};
}

// A company code that the INI class would read as the installation-wide
// file.
bool Curinga(const std::string& empresa) { return !empresa.empty() && empresa[0] == '*'; }

// Which module INI file holds a company's code: the company's own, or in a
// single-company installation the installation-wide one for its company.
class Arquivos {
 public:
  explicit Arquivos(std::string raiz) : raiz_(std::move(raiz)), multi_(ZuvanMultiEmpresa(raiz_)) {}

  // The company to give the INI class ("" for the installation-wide file).
  std::string Empresa(const std::string& empresa) const {
    return !multi_ && empresa == kEmpresaUnica ? std::string() : empresa;
  }
  bool Geral(const std::string& empresa) const { return Empresa(empresa).empty(); }

  // The code stored for the company; "" for a company beginning with '*'.
  std::string Codigo(const std::string& empresa) const {
    if (Curinga(empresa)) return {};
    TZuvanIni ini(raiz_, Empresa(empresa), kModulo);
    return ini.LeVar("Geral", "CodigoEstabelecimento", "");
  }

  const std::string& Raiz() const { return raiz_; }
  bool Multi() const { return multi_; }

 private:
  std::string raiz_;
  bool multi_;
};

std::vector<std::string> ListaEmpresas(const Arquivos& arquivos, const TDadosCfg& pedido) {
  if (!arquivos.Multi()) return {kEmpresaUnica};
  const std::string empresa = Trim(std::string_view(pedido.Empresa, strnlen(pedido.Empresa, sizeof pedido.Empresa)));
  if (Curinga(empresa)) return {};
  if (empresa.size() == kTamanhoEmpresa) return {empresa};
  std::vector<std::string> lista;
  LerEmpresas(arquivos.Raiz(), lista);
  return lista;
}

void Exporta(TDadosCfg& pedido, const std::vector<std::string>& empresas, const Arquivos& arquivos, bool todas) {
  const std::span<char> buffer = Buffer(pedido);
  int32_t resultado = 0;
  pedido.Resultado = 0;
  // An empty list until the first entry, so a tool never reads what its
  // buffer held before.
  if (buffer.size() >= 2) buffer[0] = buffer[1] = '\0';
  size_t usados = 0;
  for (const std::string& empresa : empresas) {
    const std::string codigo = arquivos.Codigo(empresa);
    if (!todas && codigo.empty() && empresas.size() != 1) continue;
    std::string entrada = empresa;
    entrada.append(";").append(codigo);
    if (entrada.size() + usados + 2 >= buffer.size()) {
      pedido.Resultado = -1;
      return;
    }
    std::memcpy(buffer.data() + usados, entrada.data(), entrada.size());
    usados += entrada.size();
    buffer[usados++] = '\0';
    buffer[usados] = '\0';
    pedido.Resultado = Limita(++resultado);
  }
}

void Remove(TDadosCfg& pedido, const std::vector<std::string>& empresas, const Arquivos& arquivos) {
  int32_t resultado = 0;
  for (const std::string& empresa : empresas) {
    TZuvanIni ini(arquivos.Raiz(), arquivos.Empresa(empresa), kModulo);
    // [Geral] of the installation-wide file holds the module's own settings
    // (connections, pauses, reversals) beside the code: only the code goes.
    if (arquivos.Geral(empresa))
      ini.RemoveVar("Geral", "CodigoEstabelecimento");
    else
      ini.RemoveSec("Geral");
    ++resultado;
  }
  pedido.Resultado = Limita(resultado);
}

// Entries up to the empty one or the end of the buffer; an entry that the
// buffer's end cuts short counts, as its fields are read up to that end.
int32_t ContaEntradas(std::span<const char> buffer) {
  int32_t n = 0;
  for (size_t pos = 0; pos < buffer.size() && n < INT32_MAX;) {
    const size_t tam = strnlen(buffer.data() + pos, buffer.size() - pos);
    if (tam == 0) break;
    ++n;
    pos += tam + 1;
  }
  return n;
}

bool Pergunta(const std::string& texto, vcl::Icone icone) {
  return vcl::MostraCaixa(kTitulo, texto, icone, vcl::BotoesSimNao()) == 1;
}

void Avisa(const std::string& texto, vcl::Icone icone) {
  vcl::MostraCaixa(kTitulo, texto, icone, vcl::BotoesOk());
}

struct Atual {
  std::string empresa, codigo;
};

void Importa(TDadosCfg& pedido, const std::vector<std::string>& empresas, const Arquivos& arquivos) {
  const std::span<const char> buffer = Buffer(pedido);
  const int32_t n = ContaEntradas(buffer);
  int32_t resultado = n;
  pedido.Resultado = Limita(resultado);
  if (n == 0) return;

  std::vector<Atual> atuais;
  atuais.reserve(empresas.size());
  for (const std::string& e : empresas) atuais.push_back({e, arquivos.Codigo(e)});
  const bool permite_duplicados = PermiteDuplicidadeEstabelecimento(arquivos.Raiz());

  std::vector<std::string> codigos;  // the code of every entry so far
  for (int32_t k = 1; k <= n; ++k) {
    std::string empresa, codigo;
    PegaCampoDadosConfig(buffer, n, k, empresa, 1);
    PegaCampoDadosConfig(buffer, n, k, codigo, 2);
    codigos.push_back(codigo);

    bool ignora = false;
    if (!permite_duplicados && !codigo.empty()) {
      // The same new code given to an earlier entry of this import.
      for (int32_t i = 1; i < k; ++i) {
        if (!IgualSemCaixa(codigos[static_cast<size_t>(i - 1)], codigo)) continue;
        if (IgualSemCaixa(codigo, arquivos.Codigo(empresa))) break;
        std::string outra;
        PegaCampoDadosConfig(buffer, n, i, outra, 1);
        std::string pergunta = "CodigoEstabelecimento da empresa [";
        pergunta.append(empresa).append("] \xE9 igual ao da empresa [").append(outra);
        pergunta.append("], portanto ser\xE1 desconsiderado. Deseja continuar?");
        if (!Pergunta(pergunta, vcl::Icone::aviso)) {
          Avisa("A importa\xE7\xE3o n\xE3o foi efetuada completamente.", vcl::Icone::aviso);
          pedido.Resultado = Limita(resultado);
          return;
        }
        ignora = true;
        break;
      }
      // The new code already held by another registered company.
      if (!ignora) {
        const auto propria = std::find_if(atuais.begin(), atuais.end(),
                                          [&](const Atual& a) { return IgualSemCaixa(a.empresa, empresa); });
        if (propria != atuais.end() && !IgualSemCaixa(propria->codigo, codigo)) {
          const auto dona = std::find_if(atuais.begin(), atuais.end(),
                                         [&](const Atual& a) { return IgualSemCaixa(a.codigo, codigo); });
          if (dona != atuais.end()) {
            std::string pergunta = "CodigoEstabelecimento da empresa [";
            pergunta.append(empresa).append("] j\xE1 est\xE1 sendo usado pela empresa [").append(dona->empresa);
            pergunta.append("], portanto ser\xE1 desconsiderado. Deseja continuar?");
            if (!Pergunta(pergunta, vcl::Icone::pare)) {
              Avisa("A importa\xE7\xE3o n\xE3o foi efetuada completamente.", vcl::Icone::aviso);
              pedido.Resultado = Limita(resultado);
              return;
            }
            ignora = true;
          }
        }
      }
    }
    if (ignora) continue;

    if (empresa.size() != kTamanhoEmpresa || !CodigoEmpresaSeguro(empresa) || Curinga(empresa)) continue;
    if (codigo.size() > kCodigoMax) {
      Avisa("O CodigoEstabelecimento da empresa [" + empresa + "] possui mais de 15 d\xEDgitos, portanto ser\xE1 desconsiderado.",
            vcl::Icone::aviso);
    } else if (!CodigoEstabelecimentoValido(codigo)) {
      // The module would refuse the company with this code: it is not
      // stored, and not counted as applied.
      Avisa("C\xF3" "digo de Estabelecimento inv\xE1lido", vcl::Icone::aviso);
      continue;
    } else if (!codigo.empty()) {
      TZuvanIni ini(arquivos.Raiz(), arquivos.Empresa(empresa), kModulo);
      ini.GravaVar("Geral", "CodigoEstabelecimento", codigo);
    }
    pedido.Resultado = Limita(++resultado);
  }
  Avisa("A importa\xE7\xE3o foi finalizada.", vcl::Icone::informacao);
}

}  // namespace

std::string VerifCodEstabelecimento(const std::string& empresa) {
  TZuvanIni ini(LerRaizPathZuvan(NomeExecutavel()), empresa, kModulo);
  return ini.LeVar("Geral", "CodigoEstabelecimento", "");
}

namespace info {

void DadosEmpresa(TDadosCfg& pedido) {
  pedido.Resultado = kResultadoInicial;
  const Arquivos arquivos(LerRaizPathZuvan(NomeExecutavel()));
  const std::vector<std::string> empresas = ListaEmpresas(arquivos, pedido);
  switch (pedido.Operacao) {
    case kExporta:
      Exporta(pedido, empresas, arquivos, false);
      break;
    case kExportaTodas:
      Exporta(pedido, empresas, arquivos, true);
      break;
    case kRemove:
      Remove(pedido, empresas, arquivos);
      break;
    case kImporta:
      Importa(pedido, empresas, arquivos);
      break;
    default:
      break;  // an unknown operation leaves the result at -100
  }
}

}  // namespace info
