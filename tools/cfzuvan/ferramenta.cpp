// The tool function and the console dialog service of the stand-in.
#include "ferramenta.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "vcl/texto1252.h"

namespace cfzuvan {

namespace {

// Guards g_respostas and g_saida. DefineNotificacoes and FuncaoFerramenta both take it, so
// notifications cannot interleave with each other or with a change of answers.
std::mutex g_trava;
RespostasNotificacao g_respostas;
std::FILE* g_saida = stdout;

// nenhum, and any value not listed, print as "nenhum".
const char* NomeIcone(vcl::Icone icone) {
  switch (icone) {
    case vcl::Icone::informacao:
      return "informacao";
    case vcl::Icone::aviso:
      return "aviso";
    case vcl::Icone::pare:
      return "pare";
    case vcl::Icone::pergunta:
      return "pergunta";
    case vcl::Icone::nenhum:
      break;
  }
  return "nenhum";
}

// Lower case without accents, in Windows-1252, for comparing an answer with
// a caption ("NAO", "nao" and "Não" are one answer).
std::string Dobra(std::string_view texto1252) {
  // Each byte of com is replaced by the letter at the same index of sem, so the two tables must
  // stay the same length and order.
  static const std::string_view com = "\xE0\xE1\xE2\xE3\xE7\xE9\xEA\xED\xF3\xF4\xF5\xFA\xC0\xC1\xC2\xC3\xC7\xC9\xCA\xCD\xD3\xD4\xD5\xDA";
  static const std::string_view sem = "aaaaceeiooouaaaaceeiooou";
  std::string r;
  for (char c : texto1252) {
    const size_t i = com.find(c);
    if (i != std::string_view::npos) c = sem[i];
    // Lowers ASCII letters after the accent mapping, so accented capitals end up as plain lower
    // case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    r.push_back(c);
  }
  return r;
}

// Only one or two digits count as a number. "0" and "00" give 0, while "100" is treated as a
// caption.
bool Numero(const std::string& s, int* n) {
  if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *n = std::stoi(s);
  return true;
}

// The button an answer names in this box, or 0.
int Botao(const std::string& resposta, const vcl::CaixaMensagem& caixa) {
  int n = 0;
  // A number outside the box's buttons gives 0 and is never tried as a caption. For example, "3"
  // on a two-button box closes it.
  if (Numero(resposta, &n)) return n >= 1 && n <= static_cast<int>(caixa.botoes.size()) ? n : 0;
  // The answer arrives in UTF-8 and the captions are in Windows-1252, so the answer is converted
  // before both are folded.
  const std::string alvo = Dobra(vcl::Cp1252DeUtf8(resposta));
  for (size_t i = 0; i < caixa.botoes.size(); ++i)
    if (Dobra(caixa.botoes[i]) == alvo) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

// Each printable byte, including those from 0x80 up, is converted from Windows-1252 to UTF-8 on
// its own.
std::string Citado(std::string_view texto1252) {
  std::string r = "\"";
  for (char c : texto1252) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      r += "\\n";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c == '\t') {
      r += "\\t";
    } else if (c == '"' || c == '\\') {
      r.push_back('\\');
      r.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", u);
      r += esc;
    } else {
      r += vcl::Utf8De1252(std::string_view(&c, 1));
    }
  }
  return r + "\"";
}

void DefineNotificacoes(const RespostasNotificacao& respostas, std::FILE* saida) {
  std::lock_guard<std::mutex> trava(g_trava);
  g_respostas = respostas;
  g_saida = saida;
}

void FuncaoFerramenta(int32_t indice, int32_t codigo, char* texto) {
  std::lock_guard<std::mutex> trava(g_trava);
  // The copy keeps the plug-in's original text, which is both what is printed first and the limit
  // on how long the answer may be.
  const std::string antes = texto != nullptr ? texto : "";
  std::fprintf(g_saida, "NOTIFICACAO %d %s", static_cast<int>(codigo), Citado(antes).c_str());
  // Index 0 is not printed.
  if (indice != 0) std::fprintf(g_saida, " (entrada %d)", static_cast<int>(indice));
  const std::optional<std::string>* resposta = nullptr;
  // Codes other than these are only printed; their buffer is left as the plug-in gave it.
  switch (codigo) {
    case 301:
    case 506:
      resposta = &g_respostas.empresa;
      break;
    case 501:
      resposta = &g_respostas.acesso;
      break;
    case 507:
      resposta = &g_respostas.selecao;
      break;
    default:
      break;
  }
  if (texto != nullptr && resposta != nullptr && resposta->has_value()) {
    // In place, never longer than the text the buffer holds.
    const std::string& valor = **resposta;
    // For example, the answer "NOVA EMPRESA" (12 characters) over the text "EMP01" (5) writes
    // "NOVA " and reports the cut at 5.
    const size_t n = std::min(valor.size(), antes.size());
    std::memcpy(texto, valor.data(), n);
    // n never exceeds the original text length, so the terminator lands no further than the old
    // one.
    texto[n] = '\0';
    std::fprintf(g_saida, " -> %s", Citado(texto).c_str());
    if (n < valor.size()) std::fprintf(g_saida, " (resposta cortada a %zu caracteres)", n);
  }
  std::fputc('\n', g_saida);
  std::fflush(g_saida);
}

bool RespostaValida(const std::string& resposta) {
  int n = 0;
  // An empty answer is rejected, and a number must be at least 1. Any other text is accepted here
  // and is matched against a box's captions only when a box is shown.
  return !resposta.empty() && (Numero(resposta, &n) ? n >= 1 : true);
}

int DialogoConsole::Mostra(const vcl::CaixaMensagem& caixa) {
  std::fprintf(saida_, "CAIXA [%s] %s: %s\n", NomeIcone(caixa.icone), Citado(caixa.titulo).c_str(),
               Citado(caixa.texto).c_str());
  std::string botoes;
  for (const auto& b : caixa.botoes) botoes += (botoes.empty() ? "" : " | ") + vcl::Utf8De1252(b);
  // With the script used up, each box takes its own default button.
  int escolhido = caixa.padrao;
  const char* origem = "padrao";
  if (!roteiro_.empty()) {
    // Each box uses up one script entry, even when that entry names none of its buttons.
    escolhido = Botao(roteiro_.front(), caixa);
    roteiro_.pop_front();
    origem = "roteiro";
  }
  // An invalid choice, including a default outside the buttons, shows "(fechada)" and returns 0.
  const bool valido = escolhido >= 1 && escolhido <= static_cast<int>(caixa.botoes.size());
  const std::string nome =
      valido ? vcl::Utf8De1252(caixa.botoes[static_cast<size_t>(escolhido - 1)]) : std::string("(fechada)");
  std::fprintf(saida_, "  botoes: %s -> %s (%s)\n", botoes.c_str(), nome.c_str(), origem);
  std::fflush(saida_);
  return valido ? escolhido : 0;
}

void DialogoConsole::Bipe() {
  std::fputs("BIPE\n", saida_);
  std::fflush(saida_);
}

}  // namespace cfzuvan
