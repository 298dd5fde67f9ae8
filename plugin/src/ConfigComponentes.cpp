// The form translator.
#include "ConfigComponentes.h"

#include <utility>
#include <vector>

#include "Lib.h"
#include "profile/profile.h"

namespace {

// Writes a text of the language file, enclosed in double quotes: the
// profile writer puts a value on the line as given, and the reader strips one
// pair of quotes, so the text reads back exactly, blanks at either end
// included. A text with a line break cannot be held by one INI line; the
// profile writer refuses it and leaves the file as it was.
bool GravaTexto(const std::string& arquivo, const std::string& secao, const std::string& chave,
                const std::string& texto) {
  return profile::WriteString(arquivo, secao, chave, "\"" + texto + "\"");
}

std::string Junta(const std::vector<std::string>& linhas) {
  std::string r;
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (i > 0) r += "\r\n";
    r += linhas[i];
  }
  return r;
}

// Splits at CR LF, CR or LF; a break at the very end makes no empty item.
std::vector<std::string> Divide(const std::string& texto) {
  std::vector<std::string> r;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    const size_t fim = texto.find_first_of("\r\n", inicio);
    if (fim == std::string::npos) {
      r.push_back(texto.substr(inicio));
      break;
    }
    r.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + ((texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ? 2 : 1);
  }
  return r;
}

// The components whose caption (or text) is translated under their own name.
constexpr const char* kClassesTexto[] = {"TTabSheet", "TRadioButton", "TPanel",    "TLabel",
                                         "TButton",   "TSpeedButton", "TCheckBox", "TGroupBox",
                                         "TStaticText", "TEdit"};

}  // namespace

TInternacional::TInternacional(std::string arquivo_idioma, std::string titulo)
    : arquivo_idioma_(std::move(arquivo_idioma)), titulo_(std::move(titulo)) {}

std::string TInternacional::TextoML(const std::string& secao, const std::string& chave,
                                    const std::string& padrao) {
  const std::string nome_secao = titulo_ + "." + secao;
  try {
    std::string valor = profile::ReadString(arquivo_idioma_, nome_secao, chave, "");
    if (!valor.empty()) return valor;
    // A failed write leaves the file without the entry; the caller still
    // gets the default rather than a blank text.
    GravaTexto(arquivo_idioma_, nome_secao, chave, padrao);
    return padrao;
  } catch (...) {
    return {};
  }
}

std::string TInternacional::VerificaIdioma(const std::string& secao, const std::string& texto) const {
  try {
    const std::string raiz = LerRaizPathZuvan(NomeExecutavel());
    const std::string traducao =
        profile::ReadString(raiz + "/config/TabTraducao.ini", "CfZuvan", "NomeArqTraducao", "");
    const auto busca = [&](const std::string& chave) {
      return traducao.empty() ? std::string() : profile::ReadString(traducao, secao, chave, "");
    };
    const size_t hifen = texto.find('-');
    const std::string prefixo = hifen == std::string::npos ? std::string() : Minusculas(texto.substr(0, hifen + 1));
    if (prefixo == "sobre -" || prefixo == "acerca de -") {
      const size_t dois_pontos = texto.find(':');
      if (dois_pontos != std::string::npos) {
        const std::string parte = texto.substr(0, dois_pontos + 1);
        const std::string valor = busca(parte);
        return (valor.empty() ? parte : valor) + texto.substr(dois_pontos + 1);
      }
    } else if (texto.empty()) {
      return {};
    }
    const std::string valor = busca(texto);
    return valor.empty() ? texto : valor;
  } catch (...) {
    return texto;
  }
}

std::string TInternacional::TextoForm(const std::string& secao, const std::string& chave,
                                      const std::string& atual) {
  std::string resultado;
  try {
    resultado = profile::ReadString(arquivo_idioma_, secao, chave, "");
    if (!resultado.empty()) return resultado;
    resultado = VerificaIdioma("Geral", atual);
    if (!resultado.empty()) GravaTexto(arquivo_idioma_, secao, chave, resultado);
  } catch (...) {
    // What was obtained so far stands.
  }
  return resultado;
}

void TInternacional::Traduz(Componente& c, Parte parte, int indice, const std::string& secao,
                            const std::string& chave) {
  c.DefineTexto(parte, indice, TextoForm(secao, chave, c.Texto(parte, indice)));
}

void TInternacional::TraduzLista(Componente& c, Parte parte, const std::string& secao,
                                 const std::string& chave) {
  const int quantos = c.Conta(parte);
  std::vector<std::string> itens;
  if (quantos > 0) itens.reserve(static_cast<size_t>(quantos));
  for (int i = 0; i < quantos; ++i) itens.push_back(c.Texto(parte, i));
  c.DefineLista(parte, Divide(TextoForm(secao, chave, Junta(itens))));
}

void TInternacional::TextoMLForm(Componente& form) {
  const std::string secao = form.Name();
  Traduz(form, Parte::texto, 0, secao, form.Name());
  for (Componente* c : form.Components()) {
    if (c == nullptr) continue;
    const std::string nome = c->Name();
    // Every test that matches applies, in this order.
    if (c->InheritsFrom("TLabeledEdit")) Traduz(*c, Parte::rotulo, 0, secao, nome);
    if (c->InheritsFrom("TStringGrid"))
      for (int i = 0; i < c->Conta(Parte::celula_linha0); ++i)
        Traduz(*c, Parte::celula_linha0, i, secao, nome + "_Col" + std::to_string(i));
    if (c->InheritsFrom("TPageControl"))
      for (int i = 0; i < c->Conta(Parte::pagina); ++i)
        Traduz(*c, Parte::pagina, i, secao, nome + "_Pag" + std::to_string(i));
    for (const char* classe : kClassesTexto)
      if (c->InheritsFrom(classe)) Traduz(*c, Parte::texto, 0, secao, nome);
    if (c->InheritsFrom("TMainMenu")) Traduz(*c, Parte::texto, 0, secao, nome);
    if (c->InheritsFrom("TMenuItem")) Traduz(*c, Parte::texto, 0, secao, nome);
    if (c->InheritsFrom("TCheckListBox")) TraduzLista(*c, Parte::item, secao, nome);
    if (c->InheritsFrom("TMemo")) Traduz(*c, Parte::texto, 0, secao, nome);
    if (c->InheritsFrom("TTabSet"))
      for (int i = 0; i < c->Conta(Parte::aba); ++i)
        Traduz(*c, Parte::aba, i, secao, nome + "_Aba" + std::to_string(i));
    if (c->InheritsFrom("TListView"))
      for (int i = 0; i < c->Conta(Parte::coluna); ++i)
        Traduz(*c, Parte::coluna, i, secao, nome + "_Col" + std::to_string(i));
    if (c->InheritsFrom("TRadioGroup"))
      for (int i = 0; i < c->Conta(Parte::item); ++i) {
        // Index 0 stands for the group's own caption; its first item keeps its text.
        const std::string chave = nome + "_Rad" + std::to_string(i);
        if (i == 0)
          Traduz(*c, Parte::texto, 0, secao, chave);
        else
          Traduz(*c, Parte::item, i, secao, chave);
      }
  }
}
