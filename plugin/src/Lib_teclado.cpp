// Keyboard filters for edit boxes: an accepted key passes unchanged, any
// other becomes 0, which the form layer reads as "key cancelled". The editing
// keys (backspace, tab, line feed, carriage return, escape) always pass, so
// a filtered box can still be edited and left.
#include "Lib.h"

namespace {

bool Controle(char k) { return k == 8 || k == 9 || k == 10 || k == 13 || k == 27; }
bool Digito(char k) { return k >= '0' && k <= '9'; }
bool Letra(char k) { return (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z'); }
bool Hexa(char k) { return Digito(k) || (k >= 'A' && k <= 'F') || (k >= 'a' && k <= 'f'); }

}  // namespace

void FiltraTecla(char& key, bool aceita) {
  if (!aceita && !Controle(key)) key = 0;
}

void SomenteNumeros(char& key) { FiltraTecla(key, Digito(key)); }
void SomenteNumerosEx(char& key, char extra) { FiltraTecla(key, Digito(key) || key == extra); }
void SomenteHexadecimalEx(char& key, char extra) { FiltraTecla(key, Hexa(key) || key == extra); }
void SomenteLetras(char& key) { FiltraTecla(key, Letra(key) || key == ' '); }
void SomenteLetrasNumeros(char& key) { FiltraTecla(key, Letra(key) || Digito(key)); }
void SomenteLetrasNumerosEspaco(char& key) { FiltraTecla(key, Letra(key) || Digito(key) || key == ' '); }
void SomenteAZ09(char& key) { SomenteLetrasNumerosEspaco(key); }

void TamanhoMaximoCampo(int32_t maximo, int32_t tamanho, char& key) {
  if (tamanho >= maximo && key != 8) key = 0;
}
