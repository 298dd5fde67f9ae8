// Checks of communication settings typed by an operator.
#include "Lib.h"

namespace {

// Digits of a BIN range end: '?' stands for `curinga`; false for any other
// character that is not a digit.
bool DigitosBin(std::string& s, char curinga) {
  for (char& c : s) {
    if (c == '?') c = curinga;
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IPvalido(const std::string& texto) {
  size_t de = 0;
  for (int parte = 0; parte < 4; ++parte) {
    const size_t ponto = texto.find('.', de);
    if ((parte < 3) == (ponto == std::string::npos)) return false;
    const std::string p = texto.substr(de, ponto == std::string::npos ? std::string::npos : ponto - de);
    if (p.empty() || p.size() > 3 || !IsNumeric(p)) return false;
    if (p[0] == '0' && (p.size() > 1 || parte == 0)) return false;
    if (std::stoi(p) > 255) return false;
    de = ponto + 1;
  }
  return true;
}

bool VerificaRangeBins(const std::string& faixa) {
  const size_t traco = faixa.find('-');
  std::string inicio = Trim(faixa.substr(0, traco));
  std::string fim = traco == std::string::npos ? std::string() : Trim(faixa.substr(traco + 1));
  if (fim.empty()) fim = inicio;
  if (!DigitosBin(inicio, '0') || !DigitosBin(fim, '9')) return false;
  if (inicio.size() < 6 || inicio.size() > 9 || fim.size() > 9) return false;
  inicio.append(9 - inicio.size(), '0');
  fim.append(9 - fim.size(), '9');
  // Equal widths: the texts compare as the numbers do.
  return fim >= inicio && fim != "000000000";
}
