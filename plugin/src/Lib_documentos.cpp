// Brazilian tax documents: CPF (persons, 11 digits) and CNPJ (companies, 14
// digits), each ending in two modulo-11 check digits. The second check digit
// is computed over the base and the first one, so both are checked in turn.
#include "Lib.h"

namespace {

// Modulo-11 digit over the digits, weights from the right starting at 2 and
// going up to `peso_maximo`, then back to 2.
int32_t DigitoModulo11(const std::string& digitos, int peso_maximo) {
  if (!IsNumeric(digitos)) return -1;
  int64_t soma = 0;
  int peso = 2;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    soma += static_cast<int64_t>(*it - '0') * peso;
    peso = peso == peso_maximo ? 2 : peso + 1;
  }
  const int resto = static_cast<int>(soma % 11);
  return resto < 2 ? 0 : 11 - resto;
}

// Whether the last two digits are the check digits of what precedes them.
bool DigitosConferem(const std::string& numero, int peso_maximo) {
  for (size_t base = numero.size() - 2; base < numero.size(); ++base)
    if (DigitoModulo11(numero.substr(0, base), peso_maximo) != numero[base] - '0') return false;
  return true;
}

std::string Formata(const std::string& texto, size_t digitos, const char* molde) {
  const std::string n = RemoveFormato(texto);
  if (n.empty() || n.size() > digitos || !IsNumeric(n)) return texto;
  const std::string cheio = CompletaZeroX(n, static_cast<int32_t>(digitos));
  std::string s;
  size_t k = 0;
  for (const char* m = molde; *m != '\0'; ++m) s.push_back(*m == '9' ? cheio[k++] : *m);
  return s;
}

}  // namespace

// CPF weights grow without wrapping (2 to 11 over the ten digits at most).
int32_t CalculaDigitoCPF(const std::string& digitos) { return DigitoModulo11(digitos, 1 << 30); }

int32_t CalculaDigitoCNPJ(const std::string& digitos) { return DigitoModulo11(digitos, 9); }

// Leading zeros add nothing to the weighted sum, so a CPF written without
// them checks the same as the padded one.
bool VerificaCPF(const std::string& texto) {
  const std::string n = RemoveFormato(texto);
  if (n.size() < 3 || n.size() > 11 || !IsNumeric(n)) return false;
  return DigitosConferem(n, 1 << 30);
}

bool VerificaCNPJ(const std::string& texto) {
  const std::string n = RemoveFormato(texto);
  if (n.size() != 14 || !IsNumeric(n) || n == "00000000000000") return false;
  return DigitosConferem(n, 9);
}

std::string FormataCPF(const std::string& texto) { return Formata(texto, 11, "999.999.999-99"); }

std::string FormataCNPJ(const std::string& texto) { return Formata(texto, 14, "99.999.999/9999-99"); }
